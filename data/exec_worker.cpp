// The SQL worker of the library object (operation 5).
#include <sqlite3.h>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/dispatcher.h"
#include "core/debug_log.h"

namespace qxml {

HRESULT DatabaseDispatcher::ExecSQLEx(ISQLQuery* query, DBLocation location, DBKind kind) {
  if (!IsInitialized()) return QXML_E_NOT_INITIALIZED;
  if (query == nullptr) return E_POINTER;
  sqlite3* db = nullptr;
  if (FAILED(m_dbConnections.OpenDBEx(&db, location, kind))) return E_FAIL;
  const WCHAR* sql = query->GetSQL();
  const HRESULT hr = qxml::ExecCmd(db, sql, nullptr, false);
  if (FAILED(hr)) {
    DebugLogW(u"[QXMediaLibrary] [ExecSQLEx] Fail to execute command %s \n", sql);
  }
  const HRESULT finished =
      qxml::FinishWriteCall(&m_dbConnections, db, location, kind, nullptr, nullptr, {});
  // A statement that failed is reported as such, not hidden behind the
  // give-back of the connection.
  return FAILED(hr) ? hr : finished;
}

}  // namespace qxml
