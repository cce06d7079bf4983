// The statement texts of the write workers and the small lookups of records
// and tables that the database operations and their callers share.
//
// CMediaLibrary::DatabaseOperation and its workers are members of
// qxml::DatabaseDispatcher (data/database_dispatcher.h); their bodies live
// in data/dispatcher.cpp and data/*_worker.cpp. What is here is free of any
// object, so it can be tested on its own.
//
// Stateless; thread-safe.
#ifndef QXML_DATA_DISPATCHER_H_
#define QXML_DATA_DISPATCHER_H_

#include <string>
#include <string_view>
#include <vector>

#include "qxml/base.h"
#include "qxml/record.h"

struct TableDef;
struct sqlite3;

namespace qxml {

class ConnectionCache;

// INSERT INTO "table" (columns) VALUES (values). columns and values are the
// lists CMediaLibraryRecord::BuildInsertColumnsAndValues built.
std::u16string BuildInsertStatement(std::u16string_view table, std::u16string_view columns,
                                    std::u16string_view values);

// The key column of the table: the column of its entry in the key list
// (_id, ThumbnailID, or ID for ChannelInfo and EPGProgram); NULL for the
// tables that have none.
const WCHAR* KeyColumnName(const TableDef& table);

// Update "table" SET assignments WHERE "key" = key, addressing the row by the
// table's own key column. Empty when the table has no key column.
std::u16string BuildUpdateStatement(const TableDef& table, std::u16string_view assignments,
                                    int32_t key);
// The same with the key as the last "?" parameter (after those of
// assignments), so one text serves every row of the same columns.
std::u16string BuildBoundUpdateStatement(const TableDef& table,
                                         std::u16string_view assignments);
// DELETE FROM "table" WHERE "key" = key. Empty when the table has no key
// column.
std::u16string BuildDeleteStatement(const TableDef& table, int32_t key);

// The start of a write call (insert, update, delete) on records[0..count):
// every results[i] (when results is given) is set to E_FAIL, so a record the
// call does not write reports failure; then QXML_E_NOT_INITIALIZED when the
// library is not initialized, E_POINTER for NULL records with a count, and
// E_FAIL when the connection of (location, kind) does not open (openFailure,
// when given, goes to the debug log). On S_OK *db is the cached connection
// the call ends with FinishWriteCall. Caller holds the database-operation
// lock.
[[nodiscard]] HRESULT BeginWriteCall(ConnectionCache* cache, bool initialized, DBLocation location,
                       DBKind kind, IMediaLibraryRecord** records, HRESULT* results,
                       uint32_t count, sqlite3** db, const char16_t* openFailure = nullptr);

// The end of a write call (insert, update, delete, SQL) on db, the cached
// connection of (location, kind): with AlwaysSyncDB its transaction is
// committed, then the connection is given back. A commit that failed is the
// call's result, since the data did not reach the file. When that failure
// also rolled the transaction back, the call's writes are gone: each record
// records[i] for i in written (the records the call wrote) is marked failed,
// state -100 and, when results is given, results[i] E_FAIL. Otherwise the
// result of the give-back. Caller holds the database-operation lock.
[[nodiscard]] HRESULT FinishWriteCall(ConnectionCache* cache, sqlite3* db, DBLocation location, DBKind kind,
                        IMediaLibraryRecord** records, HRESULT* results,
                        const std::vector<uint32_t>& written);

}  // namespace qxml

// The record's _id read as a 32-bit field of the info table of mediaType:
// FieldId 2 (PictureInfo) for 1, 39 (MusicInfo) for 2, 78 (VideoInfo) for 4,
// 117 (MediaPlayListInfo) for 0x4000. -1 for any other type, a NULL record,
// and a record that holds no such value.
int32_t GetRecordIDByMediaType(IMediaLibraryRecord* rec, uint32_t mediaType);

// The name of the table of flag among the media, scene, thumbnail and
// watched-folder tables: 1 "PictureInfo", 2 "MusicInfo", 4 "VideoInfo",
// 8 "PlaylistInfo", 0x20 "VideoScene", 0x4000 "MediaPlayListInfo",
// 0x10000 "ThumbnailAlbumArt", 0x20000 "ThumbnailSmall", 0x40000
// "ThumbnailMedium", 0x80000 "ThumbnailLarge", 0x100000 "ThumbnailMini",
// 0x200000 "WatchingList"; "" for any other flag.
std::u16string GetTableNameByType(uint32_t tableFlag);

#endif  // QXML_DATA_DISPATCHER_H_
