// The insert worker of the library object (operation 1) and its handling of
// a music row whose path is stored already.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/dispatcher.h"
#include "data/record.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "data/watching_state.h"
#include "core/debug_log.h"

namespace {

// inWatchingList values of a MusicInfo row (data/watching_state.h): an
// iTunes row that meets a scanned row of the same path keeps its iTunes
// origin and takes the watched state of the scanned one.
[[nodiscard]] bool MergeWatchingState(int32_t a, int32_t b, DWORD* merged) {
  constexpr int32_t kOutside = WATCHING_STATE_SCANNED_OUTSIDE;
  constexpr int32_t kInside = WATCHING_STATE_SCANNED_INSIDE;
  constexpr int32_t kITunes = WATCHING_STATE_ITUNES_OUTSIDE;
  if ((a == kITunes && b == kOutside) || (a == kOutside && b == kITunes)) {
    *merged = WATCHING_STATE_ITUNES_OUTSIDE;
    return true;
  }
  if ((a == kITunes && b == kInside) || (a == kInside && b == kITunes)) {
    *merged = WATCHING_STATE_ITUNES_INSIDE;
    return true;
  }
  return false;
}

int32_t DwordOrMinusOne(IMediaLibraryRecord* record, DWORD fieldId) {
  DWORD value = 0;
  if (FAILED(record->GetFieldValue_DWORD(fieldId, &value))) return -1;
  return static_cast<int32_t>(value);
}

}  // namespace

namespace qxml {

HRESULT DatabaseDispatcher::InsertWorker(IMediaLibraryRecord** records, HRESULT* results,
                                         uint32_t count, DBLocation location, DBKind kind) {
  sqlite3* db = nullptr;
  const HRESULT begun =
      qxml::BeginWriteCall(&m_dbConnections, IsInitialized(), location, kind, records, results,
                           count, &db, u"[QXMediaLibrary][InsertWorker] Failed to open database");
  if (FAILED(begun)) return begun;

  std::vector<uint32_t> written;
  for (uint32_t i = 0; i < count; ++i) {
    CMediaLibraryRecord* record = AsLibraryRecord(records[i]);
    if (record == nullptr) continue;

    std::u16string columns, values;
    if (FAILED(record->BuildInsertColumnsAndValues(&columns, &values))) {
      DebugLogW(u"[QXMediaLibrary] [Insert] Fail to generate SQL command Para = %s, Value = %s \n",
                columns, values);
      record->SetRecordState(RS_FAILED);
      continue;
    }
    const WCHAR* table = GetTableNameByFlag(record->GetTableFlag());
    DebugLogW(u"[QXMediaLibrary] [Insert] Generate SQL command complete");
    if (table == nullptr) {
      DebugLogW(u"[QXMediaLibrary][InsertWorker] Error to find Record Type Name");
      record->SetRecordState(RS_FAILED);
      continue;
    }
    const std::u16string sql = qxml::BuildInsertStatement(table, columns, values);

    DWORD blobCount = 0;
    if (FAILED(record->GetBlobParamCount(&blobCount))) blobCount = 0;
    HRESULT hr;
    if (blobCount != 0) {
      hr = qxml::ExecCmd(db, sql.c_str(), record, true);
    } else {
      hr = qxml::ExecCmd(db, sql.c_str(), record, false);
      // A music row whose path is stored already may be merged into the
      // stored row; the insert counts as failed all the same.
      if (FAILED(hr)) (void)InsertWorkerForCollisionHelper(db, record, location, kind);
    }
    if (FAILED(hr)) {
      DebugLogW(u"[QXMediaLibrary] [InsertWorker] Fail to execute command %s \n", sql);
      record->SetRecordState(RS_FAILED);
    } else {
      if (results != nullptr) results[i] = S_OK;
      DebugLogW(u"[QXMediaLibrary][InsertWorker] Command complete");
      record->SetRecordState(RS_INSERTED);
      written.push_back(i);
    }
  }

  return qxml::FinishWriteCall(&m_dbConnections, db, location, kind, records, results, written);
}

HRESULT DatabaseDispatcher::InsertWorkerForCollisionHelper(sqlite3* db,
                                                           CMediaLibraryRecord* record,
                                                           DBLocation location, DBKind kind) {
  static constexpr char16_t kName[] = u"CMediaLibrary::InsertWorkerForCollisionHelper";
  DebugLogW(u"[%s] Enter\n", kName);
  if (db == nullptr || record == nullptr) return E_FAIL;
  HRESULT hr = E_FAIL;
  if (record->GetTableFlag() == TF_MusicInfo) {
    const int32_t newState = DwordOrMinusOne(record, FID_MusicInfo_inWatchingList);
    const WCHAR* path = nullptr;
    DWORD cch = 0;
    if (SUCCEEDED(record->GetFieldValue_WSTR(FID_MusicInfo_mediaFullPath, &path, &cch)) &&
        path != nullptr) {
      // The stored row is read through the dispatcher, which this thread
      // holds already (the lock is recursive).
      CSQLQuery query(SQLQK_MUSIC_BY_PATH, 0, 0, 0, path, nullptr, nullptr, nullptr, nullptr);
      IMediaLibraryRecord* stored = nullptr;
      ctx_->Agent()->QuerySingleRecord(&query, &stored, location, kind);
      if (stored != nullptr) {
        DWORD storedId = 0;
        const bool hasId = SUCCEEDED(stored->GetFieldValue_DWORD(FID_MusicInfo_id, &storedId));
        const int32_t oldState = DwordOrMinusOne(stored, FID_MusicInfo_inWatchingList);
        stored->Release();
        DWORD merged = 0;
        if (hasId && MergeWatchingState(newState, oldState, &merged)) {
          record->SetFieldValue_DWORD_Any(FID_MusicInfo_id, storedId);
          record->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, merged);
          DebugLogW(u"[%s] Update collision data\n", kName);
          // The stored row takes the record's values.
          ctx_->Agent()->UpdateRecord(record, location, kind);
          return S_OK;
        }
      }
    }
  }
  DebugLogW(u"[%s] Leave\n", kName);
  return hr;
}

}  // namespace qxml
