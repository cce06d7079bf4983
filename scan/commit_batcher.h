// CommitBatcher: the commit subsystem of the scans. It writes the due lists
// of a record batch set (CMediaLibrary::CommitBatch, commit_batch.cpp) and
// tells the host what they changed (CMediaLibrary::NotifyRecordsCommitted,
// change_notify.cpp). It reaches the library only through its
// LibraryContext: the record and query methods, the settings, the database
// folder, the sinks and the host callback.
//
// Thread-safety: CommitBatch and NotifyRecordsCommitted run on the
// committing thread and keep no state between calls; the test hooks are set
// before use, never while a commit runs, so they need no lock.
#ifndef QXML_SCAN_COMMIT_BATCHER_H_
#define QXML_SCAN_COMMIT_BATCHER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "data/record_batch.h"
#include "qxml/base.h"

namespace qxml {

class CommitBatcher {
 public:
  explicit CommitBatcher(LibraryContext* ctx) : ctx_(ctx) {}
  CommitBatcher(const CommitBatcher&) = delete;
  CommitBatcher& operator=(const CommitBatcher&) = delete;

  // CMediaLibrary::CommitBatch (see server/media_library.h).
  void CommitBatch(RecordBatchSet* set, int32_t location, uint32_t flags, uint32_t threshold);
  // CMediaLibrary::NotifyRecordsCommitted (see server/media_library.h).
  void NotifyRecordsCommitted(uint32_t mode, CRecordBatch* inserted, CRecordBatch* updated,
                              int32_t location, const HRESULT* results, uint32_t count);
  // IAgent::GetMediaArraysFromResult plus the watching bits of each row.
  [[nodiscard]] static HRESULT GetMediaArraysFromResultEx(IQueryResult* result, uint32_t table, int32_t* ids,
                                            std::vector<std::u16string>* paths, int64_t* dates,
                                            int32_t* ratings, uint32_t* watchBits,
                                            uint32_t* count);
  // Test hooks of the disk-space wait: the free-byte query of the database
  // volume (empty: the real one) and the host thread's wait limit.
  void SetCommitDiskHooksForTest(std::function<bool(uint64_t*)> freeBytes, DWORD hostWaitMs);

 private:
  bool IsClosing() const { return ctx_->IsClosing(); }

  LibraryContext* const ctx_;
  // How long a commit on a host thread waits for disk space before it gives
  // up; test hook for the free-byte query.
  DWORD m_hostCommitDiskWaitMs = 30000;
  std::function<bool(uint64_t*)> m_commitFreeBytesForTest;
};

}  // namespace qxml

#endif  // QXML_SCAN_COMMIT_BATCHER_H_
