// CMediaLibrary::CommitBatch (CommitBatcher): writes the due lists of a
// record batch set.
#include <algorithm>
#include <vector>

#include "data/record.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "scan/commit_batcher.h"
#include "scan/commit_stop.h"
#include "core/debug_log.h"

namespace {

// The kinds a commit writes, in order; kind 5 (video scenes) is written by
// the scene step itself.
constexpr int kCommitKinds[] = {0, 1, 2, 3, 4, 6};
constexpr uint32_t kCommitWithoutNotice = 4;
// The modes of NotifyRecordsCommitted.
constexpr uint32_t kNotifyInserted = 0;
constexpr uint32_t kNotifyUpdated = 1;
// The disk-space wait checks the volume once a second and the stop flag
// ten times a second, so a stop ends it promptly.
constexpr DWORD kDiskCheckIntervalMs = 1000;
constexpr DWORD kStopPollMs = 100;

enum class DiskWait { kGoAhead, kStopped, kGaveUp };

size_t CountOf(CRecordBatch* list) { return list != nullptr ? list->Count() : 0; }

void MarkFailed(CRecordBatch* list) {
  if (list == nullptr) return;
  for (IMediaLibraryRecord* r : list->records) {
    if (auto* rec = dynamic_cast<CMediaLibraryRecord*>(r)) rec->SetRecordState(RS_FAILED);
  }
}

}  // namespace

namespace qxml {

void CommitBatcher::SetCommitDiskHooksForTest(std::function<bool(uint64_t*)> freeBytes,
                                              DWORD hostWaitMs) {
  m_commitFreeBytesForTest = std::move(freeBytes);
  m_hostCommitDiskWaitMs = hostWaitMs;
}

void CommitBatcher::CommitBatch(RecordBatchSet* set, int32_t location, uint32_t flags,
                                uint32_t threshold) {
  if (set == nullptr) return;
  CRecordBatch** lists = *set;
  size_t n[kRecordBatchSetSize];
  for (int i = 0; i < kRecordBatchSetSize; ++i) n[i] = CountOf(lists[i]);
  auto over = [&](int i) { return n[i] > threshold; };

  // Lists of large thumbnails (3) and album art (4) are written as soon as
  // they hold one record: their records are big.
  bool inserts = over(0) || over(1) || over(2) || over(6) || n[3] > 0 || n[4] > 0;
  const bool updates = over(7) || over(8) || over(9) || over(13) || n[10] > 0 || n[11] > 0;
  if (updates) inserts = true;
  if (!inserts) return;

  auto stopped = [&] { return qxml::IsCommitStopRequested() || IsClosing(); };
  auto freeBytes = [&](uint64_t* bytes) {
    if (m_commitFreeBytesForTest) return m_commitFreeBytesForTest(bytes);
    return qxml::GetDiskFreeBytes(ctx_->DatabaseFolder(), bytes);
  };

  // Wait while the database volume is nearly full. A scanning thread waits
  // until its stop flag or the shutdown; a host thread gives up after a
  // bounded time rather than hang its caller.
  const int64_t minFree = static_cast<int64_t>(ctx_->Settings().MinDiskSpaceInMB) * 1048576;
  const bool hostThread = qxml::CurrentCommitStopFlag() == nullptr;
  const uint64_t start = qxml::TickCountMs();
  DiskWait wait = DiskWait::kGoAhead;
  for (;;) {
    if (stopped()) {
      wait = DiskWait::kStopped;
      break;
    }
    uint64_t bytes = 0;
    // A volume that cannot be asked does not hold the write back.
    if (!freeBytes(&bytes)) break;
    if (minFree < 0 || bytes > static_cast<uint64_t>(minFree)) break;
    if (hostThread && qxml::TickCountMs() - start >= m_hostCommitDiskWaitMs) {
      wait = DiskWait::kGaveUp;
      break;
    }
    for (DWORD slept = 0; slept < kDiskCheckIntervalMs && !stopped(); slept += kStopPollMs) {
      qxml::SleepMs(kStopPollMs);
    }
  }
  if (wait == DiskWait::kGaveUp) {
    DebugLogW(u"[CMediaLibrary][CommitBatch] Database disk full, records not written");
    for (int k : kCommitKinds) {
      MarkFailed(lists[k]);
      if (updates) MarkFailed(lists[kBatchUpdateBase + k]);
    }
    return;
  }
  if (wait == DiskWait::kStopped || stopped()) return;

  const bool notify = (flags & kCommitWithoutNotice) == 0;
  std::vector<HRESULT> results;
  for (int k : kCommitKinds) {
    CRecordBatch* list = lists[k];
    if (list == nullptr || list->Empty()) continue;
    results.assign(list->Count(), E_FAIL);
    if (FAILED(list->InsertAll(results.data(), location, static_cast<DBKind>(k)))) {
      DebugLogW(u"[CMediaLibrary][CommitBatch] Insert of %u records failed", list->Count());
    }
    if (notify) {
      NotifyRecordsCommitted(kNotifyInserted, list, lists[kBatchUpdateBase + k], location,
                             results.data(), static_cast<uint32_t>(results.size()));
    }
    list->ReleaseAll();
  }
  if (!updates) return;
  for (int k : kCommitKinds) {
    CRecordBatch* list = lists[kBatchUpdateBase + k];
    if (list == nullptr || list->Empty()) continue;
    results.assign(list->Count(), E_FAIL);
    if (FAILED(list->UpdateAll(results.data(), location, static_cast<DBKind>(k)))) {
      DebugLogW(u"[CMediaLibrary][CommitBatch] Update of %u records failed", list->Count());
    }
    if (notify) {
      NotifyRecordsCommitted(kNotifyUpdated, lists[k], list, location, results.data(),
                             static_cast<uint32_t>(results.size()));
    }
    list->ReleaseAll();
  }
}

}  // namespace qxml
