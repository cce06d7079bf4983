// CMediaLibrary::NotifyRecordsCommitted (CommitBatcher) and the column extraction it shares
// with IAgent::GetMediaArraysFromResult.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "data/sql_query.h"
#include "scan/change_block.h"
#include "scan/commit_batcher.h"
#include "scan/commit_stop.h"

namespace {

// These values must match kNotifyInserted and kNotifyUpdated in scan/commit_batch.cpp, which are
// defined separately and passed in as plain numbers.
constexpr uint32_t kModeInserted = 0;
constexpr uint32_t kModeUpdated = 1;

// The query that reads back the key columns of new rows of a media table.
std::unique_ptr<CSQLQueryBasic> SpecificRowsQuery(uint32_t table,
                                                  const std::vector<std::u16string>& paths) {
  // The null default makes the reader in NotifyRecordsCommitted report failure instead of running
  // a query.
  switch (table) {
    case TF_PictureInfo:
      return std::make_unique<CQuerySpecificPictures>(paths);
    case TF_MusicInfo:
      return std::make_unique<CQuerySpecificMusics>(paths);
    case TF_VideoInfo:
      return std::make_unique<CQuerySpecificVideos>(paths);
    case TF_MediaPlayListInfo:
      return std::make_unique<CQuerySpecificMediaPlayLists>(paths);
    default:
      return nullptr;
  }
}

}  // namespace

namespace qxml {

// A null output pointer skips that column. The caller must give each array room for one element
// per record of the result; paths is cleared and grown here instead. A null result gives S_OK with
// count 0.
HRESULT CommitBatcher::GetMediaArraysFromResultEx(IQueryResult* result, uint32_t table,
                                                  int32_t* ids, std::vector<std::u16string>* paths,
                                                  int64_t* dates, int32_t* ratings,
                                                  uint32_t* watchBits, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (paths != nullptr) paths->clear();
  if (result == nullptr) return S_OK;
  const std::vector<MediaRowKeys> rows = ReadMediaRowKeys(result, table);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (ids != nullptr) ids[i] = rows[i].id;
    if (dates != nullptr) dates[i] = rows[i].date;
    if (ratings != nullptr) ratings[i] = rows[i].rating;
    if (watchBits != nullptr) watchBits[i] = rows[i].watchBits;
    if (paths != nullptr) paths->push_back(rows[i].path);
  }
  if (count != nullptr) *count = static_cast<uint32_t>(rows.size());
  return S_OK;
}

// Builds a block from the list that mode selects and offers it to the scan item sink first, then
// to the host callback. results must run parallel to that list. CommitBatch calls this before
// ReleaseAll, because the builders still read the records.
void CommitBatcher::NotifyRecordsCommitted(uint32_t mode, CRecordBatch* inserted,
                                           CRecordBatch* updated, int32_t location,
                                           const HRESULT* results, uint32_t count) {
  if (mode != kModeInserted && mode != kModeUpdated) return;
  CRecordBatch* list = mode == kModeInserted ? inserted : updated;
  if (list == nullptr || results == nullptr) return;
  // The builders index both records and results up to n, so it must not exceed either length.
  const size_t n = std::min<size_t>(count, list->Count());
  if (std::count(results, results + n, S_OK) == 0) return;

  std::vector<MediaChangeEntry> entries;
  if (mode == kModeInserted) {
    entries = BuildInsertedEntries(list->records.data(), results, n,
                                   [&](uint32_t table, const std::vector<std::u16string>& paths,
                                       std::vector<MediaRowKeys>* rows) {
                                     std::unique_ptr<CSQLQueryBasic> query =
                                         SpecificRowsQuery(table, paths);
                                     if (query == nullptr) return false;
                                     IQueryResult* result = nullptr;
                                     const HRESULT hr =
                                         ctx_->Agent()->Query(query.get(), &result, location, 0);
                                     // A result is released even after a failed query. Success
                                     // with no result object returns true with rows empty, which
                                     // leads to placeholders as well.
                                     if (SUCCEEDED(hr) && result != nullptr)
                                       *rows = ReadMediaRowKeys(result, table);
                                     if (result != nullptr) result->Release();
                                     return SUCCEEDED(hr);
                                   });
  } else {
    entries = BuildUpdatedEntries(
        list->records.data(), results, n, location,
        [this](int mediaType, const WCHAR* folder) {
          return ctx_->Agent()->IsDisplayFolder(mediaType, folder);
        });
  }

  ScanNotifyInfo block;
  std::memset(&block, 0, sizeof(block));
  block.kind = mode == kModeInserted ? SCAN_NOTIFY_RECORDS_INSERTED : SCAN_NOTIFY_RECORDS_UPDATED;
  block.count = static_cast<uint32_t>(entries.size());
  // The block borrows the vector's storage, so entries must stay alive and unchanged until the
  // sink and the callback have returned. An update at location -1 can filter out all records,
  // which gives count 0 and a null pointer.
  block.entries = entries.empty() ? nullptr : entries.data();
  block.location = location;

  // Only the committing thread's own stop flag and the shutdown silence
  // the notice.
  if (qxml::IsCommitStopRequested() || IsClosing()) return;
  // With a sink set, an empty block ends here, and so does one whose delivery returns nonzero; a
  // return of zero passes the block on to the callback. Without a sink the callback gets it
  // directly.
  if (ctx_->GetScanItemSink() != nullptr) {
    if (block.count == 0 || ctx_->DeliverToScanItemSink(1, &block, 0)) return;
  }
  // The callback hears of updates even when none of them was reported.
  ctx_->FireCallback(HOST_CALLBACK_SCAN_PROGRESS, &block, 0);
}

}  // namespace qxml
