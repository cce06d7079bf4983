// The delete worker of the library object (operation 3).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/dispatcher.h"
#include "data/record.h"
#include "data/schema.h"
#include "core/debug_log.h"

namespace qxml {

// Deletes each record's rows through the one cached connection that BeginWriteCall opens and
// FinishWriteCall gives back. A record is split into one part per table, each part becomes its own
// DELETE by key, and the record's results entry turns to S_OK only when all its parts ran. The
// indexes of those records go to FinishWriteCall, which can still mark them failed when the commit
// was rolled back. DatabaseOperation calls this with its lock held.
HRESULT DatabaseDispatcher::DeleteWorker(IMediaLibraryRecord** records, HRESULT* results,
                                         uint32_t count, DBLocation location, DBKind kind) {
  sqlite3* db = nullptr;
  const HRESULT begun = qxml::BeginWriteCall(&m_dbConnections, IsInitialized(), location, kind,
                                             records, results, count, &db);
  if (FAILED(begun)) return begun;

  std::vector<uint32_t> written;
  for (uint32_t i = 0; i < count; ++i) {
    CMediaLibraryRecord* record = AsLibraryRecord(records[i]);
    if (record == nullptr) continue;

    // A record is deleted from every table of its mask, addressed by the
    // key each part carries; only the keys are needed, so the wide values
    // are not copied.
    record->SetDirtyTableMask(record->GetTableFlag());
    std::vector<IMediaLibraryRecord*> parts;
    if (FAILED(record->SplitToSingleRecord(&parts, true))) {
      record->SetRecordState(RS_FAILED);
      continue;
    }
    // A record that splits into no parts is not done, and its result stays the E_FAIL that
    // BeginWriteCall stored.
    bool allDone = !parts.empty();
    for (IMediaLibraryRecord* item : parts) {
      CMediaLibraryRecord* part = AsLibraryRecord(item);
      const TableDef* table = part != nullptr ? GetTableDefByFlag(part->GetTableFlag()) : nullptr;
      const int32_t key = part != nullptr ? part->GetPrimaryKeyValue() : -1;
      // An empty text covers each case without an addressable row: no table, key -1, or a table
      // without a key column, for which BuildDeleteStatement returns nothing.
      const std::u16string sql =
          (table == nullptr || key == -1) ? std::u16string() : qxml::BuildDeleteStatement(*table, key);
      if (sql.empty()) {
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      if (FAILED(qxml::ExecCmd(db, sql.c_str(), nullptr, false))) {
        DebugLogW(u"[QXMediaLibrary] [Delete] Fail to execute command %s \n", sql);
        record->SetRecordState(RS_FAILED);
        allDone = false;
        break;
      }
      record->SetRecordState(RS_DELETED);
    }
    // The loop above leaves by break, so the parts are released here after a failure too.
    for (IMediaLibraryRecord* item : parts) item->Release();
    if (allDone) {
      if (results != nullptr) results[i] = S_OK;
      written.push_back(i);
    }
  }

  return qxml::FinishWriteCall(&m_dbConnections, db, location, kind, records, results, written);
}

}  // namespace qxml
