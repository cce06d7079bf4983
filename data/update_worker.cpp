// The update worker of the library object (operation 2).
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
#include "core/debug_log.h"

namespace qxml {

HRESULT DatabaseDispatcher::UpdateWorker(IMediaLibraryRecord** records, HRESULT* results,
                                         uint32_t count, DBLocation location, DBKind kind) {
  sqlite3* db = nullptr;
  const HRESULT begun = qxml::BeginWriteCall(&m_dbConnections, IsInitialized(), location, kind,
                                             records, results, count, &db);
  if (FAILED(begun)) return begun;

  std::vector<uint32_t> written;
  // Every value is bound, the key last: parts of the same columns share one
  // statement text, prepared once per connection.
  std::u16string assignments;
  std::vector<qxml::SqlParam> params;
  for (uint32_t i = 0; i < count; ++i) {
    CMediaLibraryRecord* record = AsLibraryRecord(records[i]);
    if (record == nullptr) continue;

    // One part per table written since the record was made or read; a
    // record nobody wrote to has no part and is left as it is.
    std::vector<IMediaLibraryRecord*> parts;
    if (FAILED(record->SplitToSingleRecord(&parts, false))) {
      record->SetRecordState(RS_FAILED);
      continue;
    }
    bool allDone = !parts.empty();
    for (IMediaLibraryRecord* item : parts) {
      CMediaLibraryRecord* part = AsLibraryRecord(item);
      if (part == nullptr || FAILED(part->BuildUpdateParams(&assignments, &params))) {
        DebugLogW(u"[QXMediaLibrary] [Update] Fail to generate SQL command Para = %s\n",
                  assignments);
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      const TableDef* table = GetTableDefByFlag(part->GetTableFlag());
      if (table == nullptr) {
        DebugLogW(u"[QXMediaLibrary][UpdateWorker] Fail to find table name");
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      const int32_t key = part->GetPrimaryKeyValue();
      const std::u16string sql =
          key == -1 ? std::u16string() : qxml::BuildBoundUpdateStatement(*table, assignments);
      if (sql.empty()) {
        DebugLogW(u"[QXMediaLibrary][UpdateWorker] Failed: the updated entry is not found");
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      params.push_back(qxml::SqlParam::Int(key));
      if (FAILED(qxml::ExecBoundCmd(db, sql, params))) {
        DebugLogW(u"[QXMediaLibrary] [UpdateWorker] Fail to execute command %s \n", sql);
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      DebugLogW(u"[QXMediaLibrary] [UpdateWorker] Complete to execute command %s\n", sql);
      record->SetRecordState(RS_UPDATED);
    }
    for (IMediaLibraryRecord* item : parts) item->Release();
    // A record is reported done only when every one of its tables was
    // written: a record whose later part failed is not S_OK.
    if (allDone) {
      if (results != nullptr) results[i] = S_OK;
      written.push_back(i);
    }
  }

  return qxml::FinishWriteCall(&m_dbConnections, db, location, kind, records, results, written);
}

}  // namespace qxml
