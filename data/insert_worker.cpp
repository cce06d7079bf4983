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
#include "data/sql_param.h"
#include "data/sql_query.h"
#include "data/sql_text.h"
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

// The identity of a row in the tables that keep one row per file (or per
// folder): the column and the value that name it, and a condition the
// stored row must meet besides. Empty column for any other record.
struct RowIdentity {
  const char16_t* column = nullptr;
  std::u16string value;
  const char16_t* extra = u"";
};

RowIdentity IdentityOf(CMediaLibraryRecord* record) {
  RowIdentity id;
  DWORD fieldId = 0;
  switch (record->GetTableFlag()) {
    case TF_PictureInfo:
      fieldId = FID_PictureInfo_mediaFullPath;
      break;
    case TF_VideoInfo:
      fieldId = FID_VideoInfo_mediaFullPath;
      break;
    case TF_MediaPlayListInfo:
      fieldId = FID_MediaPlayListInfo_mediaFullPath;
      break;
    case TF_ThumbnailSmall:
      fieldId = FID_ThumbnailSmall_mediaFullPath;
      break;
    case TF_ThumbnailMedium:
      fieldId = FID_ThumbnailMedium_mediaFullPath;
      break;
    case TF_ThumbnailLarge:
      fieldId = FID_ThumbnailLarge_mediaFullPath;
      break;
    case TF_ThumbnailMini:
      fieldId = FID_ThumbnailMini_mediaFullPath;
      break;
    case TF_PlaylistInfo: {
      // Folder rows (Type 100 and above) are one per folder name.
      DWORD type = 0;
      if (FAILED(record->GetFieldValue_DWORD(FID_PlaylistInfo_Type, &type)) || type < 100) {
        return id;
      }
      fieldId = FID_PlaylistInfo_mediaName;
      id.extra = u" AND \"Type\" >= 100";
      break;
    }
    default:
      return id;
  }
  const WCHAR* text = nullptr;
  DWORD cch = 0;
  if (FAILED(record->GetFieldValue_WSTR(fieldId, &text, &cch)) || text == nullptr) return id;
  id.column = fieldId == FID_PlaylistInfo_mediaName ? u"mediaName" : u"mediaFullPath";
  id.value = text;
  return id;
}

// The WHERE condition that finds the stored row of id, its value the one
// "?" in it (bound from id.value).
std::u16string IdentityCondition(const RowIdentity& id) {
  std::u16string cond;
  AppendSqlIdentifier(&cond, id.column);
  cond += u" = ?";
  cond += id.extra;
  return cond;
}

// INSERT INTO "table" (columns) SELECT values WHERE NOT EXISTS (the stored
// row): the existence test and the insert are one statement, which takes
// the file's write lock before it reads, so two connections (threads or
// processes) can never both insert the same file. The "?" of values come
// before the one of cond.
std::u16string BuildInsertIfAbsent(std::u16string_view table, std::u16string_view columns,
                                   std::u16string_view values, const std::u16string& cond) {
  std::u16string sql = u"INSERT INTO ";
  AppendSqlIdentifier(&sql, table);
  sql += u" (";
  sql += columns;
  sql += u") SELECT ";
  sql += values;
  sql += u" WHERE NOT EXISTS (SELECT 1 FROM ";
  AppendSqlIdentifier(&sql, table);
  sql += u" WHERE ";
  sql += cond;
  sql += u")";
  return sql;
}

// The key of the stored row that cond finds (its "?" bound to value) in
// *key, -1 when there is none. A failed read is an error, never "none".
HRESULT FindStoredKey(sqlite3* db, const TableDef& table, const std::u16string& cond,
                      const std::u16string& value, int32_t* key) {
  *key = -1;
  const WCHAR* column = qxml::KeyColumnName(table);
  if (column == nullptr) return E_FAIL;
  std::u16string sql = u"SELECT ";
  AppendSqlIdentifier(&sql, column);
  sql += u" FROM ";
  AppendSqlIdentifier(&sql, table.name);
  sql += u" WHERE ";
  sql += cond;
  sql += u" LIMIT 1";
  qxml::CachedStatement stmt;
  HRESULT hr = stmt.Prepare(db, sql);
  if (SUCCEEDED(hr)) hr = stmt.Bind({qxml::SqlParam::Text(value.data(), value.size())});
  if (FAILED(hr)) return hr;
  hr = qxml::StepWithRetry(db, stmt.address());
  if (hr == QXML_S_ROW) {
    *key = static_cast<int32_t>(sqlite3_column_int(stmt.get(), 0));
    return S_OK;
  }
  return hr;
}

// Inserts record unless its file has a row already, which then takes the
// record's values (state 2, the record's key set to the row's). columns,
// placeholders and params are the record's bound insert lists. S_OK when
// the row was written either way.
HRESULT InsertOrMerge(sqlite3* db, CMediaLibraryRecord* record, const WCHAR* table,
                      const std::u16string& columns, const std::u16string& placeholders,
                      std::vector<qxml::SqlParam>* params, const RowIdentity& identity) {
  const std::u16string cond = IdentityCondition(identity);
  const TableDef* def = GetTableDefByFlag(record->GetTableFlag());
  int32_t key = -1;
  if (def != nullptr && sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE &&
      SUCCEEDED(FindStoredKey(db, *def, cond, identity.value, &key))) {
    // This connection holds the file's write lock already (it wrote in the
    // open transaction), so no other connection writes between the test
    // and a plain insert; the one statement below would first copy the new
    // row into a temporary table.
    if (key < 0) {
      const HRESULT hr = qxml::ExecBoundCmd(
          db, qxml::BuildInsertStatement(table, columns, placeholders), *params);
      if (FAILED(hr)) {
        DebugLogW(u"[QXMediaLibrary] [InsertWorker] Fail to insert the row of %s \n",
                  identity.value);
        return hr;
      }
      record->SetRecordState(RS_INSERTED);
      return S_OK;
    }
  } else {
    const std::u16string sql = BuildInsertIfAbsent(table, columns, placeholders, cond);
    params->push_back(qxml::SqlParam::Text(identity.value.data(), identity.value.size()));
    const HRESULT hr = qxml::ExecBoundCmd(db, sql, *params);
    if (FAILED(hr)) {
      DebugLogW(u"[QXMediaLibrary] [InsertWorker] Fail to execute command %s \n", sql);
      return hr;
    }
    if (sqlite3_changes(db) > 0) {
      record->SetRecordState(RS_INSERTED);
      return S_OK;
    }
    if (def != nullptr) (void)FindStoredKey(db, *def, cond, identity.value, &key);
  }
  // The file has its row already (another thread or process wrote it
  // first): the stored row takes the record's values.
  std::u16string assignments;
  if (key < 0 || FAILED(record->BuildUpdateParams(&assignments, params))) return E_FAIL;
  const std::u16string update = qxml::BuildBoundUpdateStatement(*def, assignments);
  if (update.empty()) return E_FAIL;
  params->push_back(qxml::SqlParam::Int(key));
  const HRESULT hr = qxml::ExecBoundCmd(db, update, *params);
  if (FAILED(hr)) {
    DebugLogW(u"[QXMediaLibrary] [InsertWorker] Fail to execute command %s \n", update);
    return hr;
  }
  DebugLogW(u"[QXMediaLibrary][InsertWorker] Row of %s stored already, updated", identity.value);
  record->SetFieldValue_DWORD_Any(def->keyFieldId, static_cast<DWORD>(key));
  record->SetRecordState(RS_UPDATED);
  return S_OK;
}

bool HasBlob(const std::vector<qxml::SqlParam>& params) {
  for (const qxml::SqlParam& p : params) {
    if (p.kind == qxml::SqlParam::kBlob) return true;
  }
  return false;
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
  // Every value is bound: records of the same columns share one statement
  // text, prepared once per connection.
  std::u16string columns, values;
  std::vector<qxml::SqlParam> params;
  for (uint32_t i = 0; i < count; ++i) {
    CMediaLibraryRecord* record = AsLibraryRecord(records[i]);
    if (record == nullptr) continue;

    if (FAILED(record->BuildInsertColumnsAndParams(&columns, &values, &params))) {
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
    const RowIdentity identity = IdentityOf(record);
    if (identity.column != nullptr) {
      const HRESULT hr = InsertOrMerge(db, record, table, columns, values, &params, identity);
      if (FAILED(hr)) {
        record->SetRecordState(RS_FAILED);
      } else {
        if (results != nullptr) results[i] = S_OK;
        written.push_back(i);
      }
      continue;
    }
    const std::u16string sql = qxml::BuildInsertStatement(table, columns, values);

    HRESULT hr;
    if (HasBlob(params)) {
      hr = qxml::ExecBoundCmd(db, sql, params);
    } else {
      hr = qxml::ExecBoundCmd(db, sql, params);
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
