// Statement texts of the write workers; record and table lookups.
#include "data/dispatcher.h"

#include <sqlite3.h>

#include "data/connection_cache.h"
#include "data/record.h"
#include "data/schema.h"
#include "data/sql_text.h"
#include "qxml/media_library.h"
#include "qxml/result_codes.h"
#include "core/debug_log.h"

namespace qxml {

namespace {

// Builds the SQL texts of the write workers and brackets each write call. Table and key column
// names go through AppendSqlIdentifier, while a key is appended as decimal digits or left as a "?"
// parameter. An update or delete for a table without a key column yields an empty text, which a
// caller has to check for before running it. Once BeginWriteCall returned S_OK, the call has to
// reach FinishWriteCall, which commits if required and gives the connection back. The lookups at
// the end turn a media type into a record's id and a table flag into a name.
void AppendKeyClause(std::u16string* out, const WCHAR* keyColumn, int32_t key) {
  out->append(u" WHERE ");
  AppendSqlIdentifier(out, keyColumn);
  out->append(u" = ");
  // Key values are numbers the record holds, never text from outside.
  const std::string digits = std::to_string(key);
  out->append(digits.begin(), digits.end());
}

}  // namespace

std::u16string BuildInsertStatement(std::u16string_view table, std::u16string_view columns,
                                    std::u16string_view values) {
  std::u16string sql;
  // The fixed pieces take 25 units (12 + 2 + 10 + 1), so 32 leaves 7 for what AppendSqlIdentifier
  // adds to the name. A longer text would only reallocate.
  sql.reserve(table.size() + columns.size() + values.size() + 32);
  sql.append(u"INSERT INTO ");
  AppendSqlIdentifier(&sql, table);
  sql.append(u" (");
  sql.append(columns);
  sql.append(u") VALUES (");
  sql.append(values);
  sql.push_back(u')');
  return sql;
}

const WCHAR* KeyColumnName(const TableDef& table) {
  // Field id 0 marks a table without a key. This and a failed column lookup both give NULL, which
  // the builders turn into an empty text.
  if (table.keyFieldId == 0) return nullptr;
  const ColumnDef* col = GetColumnDef(table.keyFieldId);
  return col != nullptr ? col->name : nullptr;
}

namespace {

// "Update table SET assignments" into *sql; the key column's name, or NULL
// (nothing written) for a table without one.
const WCHAR* StartUpdate(const TableDef& table, std::u16string_view assignments,
                         std::u16string* sql) {
  // The key is looked up before anything is appended, so a table without one leaves *sql empty
  // instead of holding an UPDATE without WHERE, which would change every row.
  const WCHAR* keyColumn = KeyColumnName(table);
  if (keyColumn == nullptr) return nullptr;
  sql->reserve(assignments.size() + 64);
  sql->append(u"Update ");
  AppendSqlIdentifier(sql, table.name);
  sql->append(u" SET ");
  sql->append(assignments);
  return keyColumn;
}

}  // namespace

std::u16string BuildUpdateStatement(const TableDef& table, std::u16string_view assignments,
                                    int32_t key) {
  std::u16string sql;
  const WCHAR* keyColumn = StartUpdate(table, assignments, &sql);
  // With key 7 and key column _id the text ends in WHERE "_id" = 7.
  if (keyColumn != nullptr) AppendKeyClause(&sql, keyColumn, key);
  return sql;
}

std::u16string BuildBoundUpdateStatement(const TableDef& table,
                                         std::u16string_view assignments) {
  std::u16string sql;
  const WCHAR* keyColumn = StartUpdate(table, assignments, &sql);
  if (keyColumn == nullptr) return sql;
  sql.append(u" WHERE ");
  AppendSqlIdentifier(&sql, keyColumn);
  sql.append(u" = ?");
  return sql;
}

std::u16string BuildDeleteStatement(const TableDef& table, int32_t key) {
  const WCHAR* keyColumn = KeyColumnName(table);
  if (keyColumn == nullptr) return std::u16string();
  std::u16string sql = u"DELETE FROM ";
  AppendSqlIdentifier(&sql, table.name);
  AppendKeyClause(&sql, keyColumn, key);
  return sql;
}

HRESULT BeginWriteCall(ConnectionCache* cache, bool initialized, DBLocation location,
                       DBKind kind, IMediaLibraryRecord** records, HRESULT* results,
                       uint32_t count, sqlite3** db, const char16_t* openFailure) {
  *db = nullptr;
  // Filled before the checks, so that each early return below also leaves a defined value in every
  // entry.
  if (results != nullptr) {
    for (uint32_t i = 0; i < count; ++i) results[i] = E_FAIL;
  }
  if (!initialized) return QXML_E_NOT_INITIALIZED;
  // NULL records with count 0 pass: the connection is opened and the caller has nothing to write.
  if (records == nullptr && count != 0) return E_POINTER;
  if (FAILED(cache->OpenDBEx(db, location, kind))) {
    if (openFailure != nullptr) DebugLogW(openFailure);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT FinishWriteCall(ConnectionCache* cache, sqlite3* db, DBLocation location, DBKind kind,
                        IMediaLibraryRecord** records, HRESULT* results,
                        const std::vector<uint32_t>& written) {
  const HRESULT synced = cache->SyncAfterWrite(db);
  // A failed commit leaves either the transaction open with its writes
  // (they reach the file at the next commit) or, after a rollback, a new
  // transaction that has not written anything.
  if (FAILED(synced) && sqlite3_txn_state(db, nullptr) != SQLITE_TXN_WRITE) {
    // ExecSQLEx passes NULL records; that works because its written list is empty, so records is
    // not indexed.
    for (uint32_t i : written) {
      auto* record = dynamic_cast<CMediaLibraryRecord*>(records[i]);
      if (record != nullptr) record->SetRecordState(RS_FAILED);
      if (results != nullptr) results[i] = E_FAIL;
    }
  }
  // This has to follow the sqlite3_txn_state call, which still reads db. It runs whatever the
  // commit returned, and a commit failure takes precedence over the result of the give-back.
  const HRESULT closed = cache->CloseDBEx(db, location, kind, false);
  return FAILED(synced) ? synced : closed;
}

}  // namespace qxml

int32_t GetRecordIDByMediaType(IMediaLibraryRecord* rec, uint32_t mediaType) {
  if (rec == nullptr) return -1;
  DWORD fieldId = 0;
  switch (mediaType) {
    case MEDIA_TYPE_PICTURE: fieldId = FID_PictureInfo_id; break;
    case MEDIA_TYPE_MUSIC: fieldId = FID_MusicInfo_id; break;
    case MEDIA_TYPE_VIDEO: fieldId = FID_VideoInfo_id; break;
    case MEDIA_TYPE_PLAYLIST: fieldId = FID_MediaPlayListInfo_id; break;
    default: return -1;
  }
  DWORD value = 0;
  if (FAILED(rec->GetFieldValue_DWORD(fieldId, &value))) return -1;
  return static_cast<int32_t>(value);
}

std::u16string GetTableNameByType(uint32_t tableFlag) {
  // Only a single listed flag matches. A mask of two, such as 3 for PictureInfo and MusicInfo,
  // falls to the default and gives an empty name.
  switch (tableFlag) {
    case TF_PictureInfo:
    case TF_MusicInfo:
    case TF_VideoInfo:
    case TF_PlaylistInfo:
    case TF_VideoScene:
    case TF_MediaPlayListInfo:
    case TF_ThumbnailAlbumArt:
    case TF_ThumbnailSmall:
    case TF_ThumbnailMedium:
    case TF_ThumbnailLarge:
    case TF_ThumbnailMini:
    case TF_WatchingList: {
      const WCHAR* name = GetTableNameByFlag(tableFlag);
      return name != nullptr ? std::u16string(name) : std::u16string();
    }
    default:
      return std::u16string();
  }
}
