// CMediaLibrary::DatabaseOperation (DatabaseDispatcher): the one entry of
// every record and query method of the library object; the wiring of the
// connection cache and the serialisation mutexes.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/record.h"
#include "core/debug_log.h"
#include "core/folders.h"
#include "core/paths.h"

namespace qxml {

HRESULT DatabaseDispatcher::DatabaseOperation(DBOperationCode op, DBLocation location,
                                              DBKind kind, ISQLQuery* query, IQueryResult** result,
                                              sqlite3_stmt** statement, uint32_t maxRows,
                                              IMediaLibraryRecord** records, HRESULT* results,
                                              uint32_t count, uint32_t flag, const WCHAR* text) {
  // All database work of the object is serialised here, local or remote.
  // The lock is recursive: the insert worker's collision handling comes
  // back through this function on the same thread.
  std::lock_guard<qxml::CriticalSection> guard(m_csDatabaseOperation);
  if (m_bLocalDatabaseMode.load() != 0) {
    switch (op) {
      case DBOP_INSERT:
        return InsertWorker(records, results, count, location, kind);
      case DBOP_UPDATE:
        return UpdateWorker(records, results, count, location, kind);
      case DBOP_DELETE:
        return DeleteWorker(records, results, count, location, kind);
      case DBOP_QUERY:
        return QueryWorker(query, result, maxRows, location, kind);
      case DBOP_EXEC_SQL:
        return ExecSQLEx(query, location, kind);
      case DBOP_COMMIT_ALL:
        return m_dbConnections.CommitAllConnections();
      case DBOP_PREPARE_ASYNC_QUERY:
        return SearchWorkerEx(query, statement, location, kind);
      case DBOP_DELETE_DB_FILE:
        return m_dbConnections.DeleteDBFile(location, kind);
      case DBOP_SERVICE_QUERY:  // only the service runs these
      default:
        return E_FAIL;
    }
  }
  if (std::shared_ptr<ServiceConnection> service = GetServiceConnection()) {
    // Committing, preparing an asynchronous query and deleting a file are
    // local operations; the pipe request refuses them without sending.
    if (op == DBOP_COMMIT_ALL || op == DBOP_PREPARE_ASYNC_QUERY || op == DBOP_DELETE_DB_FILE) {
      return E_FAIL;
    }
    return service->ForwardDatabaseOperation(op, location, kind, query, result, maxRows, records,
                                             results, count, flag, text);
  }
  DebugLogW(u"[CMediaLibrary][DatabaseOperation] Fail, no m_pCPipeClient");
  return E_FAIL;
}

void DatabaseDispatcher::SetServiceConnection(std::shared_ptr<ServiceConnection> connection) {
  std::lock_guard<std::mutex> guard(m_serviceLock);
  m_pCPipeClient = std::move(connection);
}

std::shared_ptr<ServiceConnection> DatabaseDispatcher::GetServiceConnection() const {
  std::lock_guard<std::mutex> guard(m_serviceLock);
  return m_pCPipeClient;
}

HRESULT DatabaseDispatcher::ServiceRequest(ServiceRequestCode code, uint32_t a, uint32_t b,
                                           WCHAR* text, size_t textCap) {
  if (text != nullptr && textCap > 0) text[0] = 0;
  std::shared_ptr<ServiceConnection> service = GetServiceConnection();
  if (service == nullptr) {
    DebugLogW(u"[CMediaLibrary][ServiceRequest] Fail, no m_pCPipeClient (request %d)",
              static_cast<int>(code));
    return E_FAIL;
  }
  return service->ForwardServiceRequest(static_cast<int>(code), a, b, text, textCap);
}

CMediaLibraryRecord* DatabaseDispatcher::AsLibraryRecord(IMediaLibraryRecord* record) {
  // Only records of this library carry the builders the workers need; a
  // host's own implementation of the interface is skipped.
  return dynamic_cast<CMediaLibraryRecord*>(record);
}

DatabaseDispatcher::DatabaseDispatcher(LibraryContext* ctx) : ctx_(ctx) {
  // The log copies run on one of the library's worker threads.
  if (ctx_ != nullptr) {
    m_dbConnections.Checkpointer().SetThreadHelpers(
        [ctx](std::unique_ptr<Thread>* slot, std::function<void()> body) {
          return ctx->StartWorkerThread(slot, std::move(body));
        },
        [ctx](std::unique_ptr<Thread>* slot, DWORD timeoutMs) {
          return ctx->StopWorkerThread(slot, timeoutMs);
        });
  }
}

void DatabaseDispatcher::ConfigureDatabaseConnections() {
  ConnectionCache::Settings s;
  s.databaseFolder = ctx_->DatabaseFolder();
  const std::u16string moduleFolder = GetModuleFolder();
  if (!moduleFolder.empty()) s.templatePath = PathJoin(moduleFolder, u"QXDB.db");
  s.statements = ctx_->SqlStatements();
  s.alwaysSyncDB = ctx_->Settings().AlwaysSyncDB != FALSE;
  std::lock_guard<CriticalSection> guard(m_csDatabaseOperation);
  m_dbConnections.Configure(std::move(s));
}

HRESULT DatabaseDispatcher::CloseAllConnections() {
  const HRESULT hr = m_dbConnections.CloseAllConnections();
  m_dbConnections.Checkpointer().Stop();
  return hr;
}

void DatabaseDispatcher::CreateDBSerializationMutexes() { m_dbSerializationMutexes.Create(); }

void DatabaseDispatcher::CloseDBSerializationMutexes() { m_dbSerializationMutexes.Close(); }

}  // namespace qxml
