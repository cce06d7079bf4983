// DatabaseDispatcher: the database subsystem of the library object. It owns
// the connection cache, the database-operation lock, the local-mode flag and
// the named serialisation mutexes shared with the service process, and runs
// CMediaLibrary::DatabaseOperation and its workers (dispatcher.cpp,
// *_worker.cpp). It reaches the library only through its LibraryContext.
//
// Thread-safety: DatabaseOperation takes the database-operation lock (a
// recursive lock) for a whole call; the workers, SearchWorkerEx and the
// collision helper expect it held. Configure takes it too. The cache is
// touched without it only at shutdown (CloseAllConnections), once the
// threads that use connections have stopped.
#ifndef QXML_DATA_DATABASE_DISPATCHER_H_
#define QXML_DATA_DATABASE_DISPATCHER_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "core/library_context.h"
#include "data/connection_cache.h"
#include "data/database_files.h"
#include "data/service_connection.h"
#include "platform/sync.h"
#include "qxml/base.h"
#include "qxml/record.h"

struct sqlite3;
struct sqlite3_stmt;
class CMediaLibraryRecord;

// The operations of CMediaLibrary::DatabaseOperation, shared by the local
// workers and the pipe request.
enum DBOperationCode : int {
  DBOP_INSERT = 1,
  DBOP_UPDATE = 2,
  DBOP_DELETE = 3,
  DBOP_QUERY = 4,
  DBOP_EXEC_SQL = 5,
  DBOP_COMMIT_ALL = 6,
  DBOP_SERVICE_QUERY = 7,
  DBOP_PREPARE_ASYNC_QUERY = 8,
  DBOP_DELETE_DB_FILE = 9,
};

namespace qxml {

// The requests other subsystems send to the service process through the
// pipe client (numbers of the pipe protocol; the resets have none there and
// travel as their own requests).
enum ServiceRequestCode : int {
  SVCREQ_UPDATE_WATCHING_STATUS = 8,      // a = media type, b = new folders to scan
  SVCREQ_PAUSE_ALL_SCAN_THREAD = 9,
  SVCREQ_RESUME_ALL_SCAN_THREAD = 10,
  SVCREQ_GET_LAST_BACKGROUND_FOLDER = 13,  // text receives the folder
  SVCREQ_RESET_ALL_DB = 1001,
  SVCREQ_RESET_ALL_DRIVE_DB = 1002,
};

class RowReader;

// Takes the rows of a query one at a time, straight from its statement
// (DatabaseDispatcher::QueryRows).
class QueryRowSink {
 public:
  // Once the statement is prepared, before the first step. A failure ends
  // the query with it.
  virtual HRESULT Begin() { return S_OK; }
  // The current row, read through reader. A failure ends the query with it;
  // the rows taken before stay taken.
  virtual HRESULT Row(const RowReader& reader) = 0;

 protected:
  ~QueryRowSink() = default;
};

class DatabaseDispatcher {
 public:
  explicit DatabaseDispatcher(LibraryContext* ctx);
  DatabaseDispatcher(const DatabaseDispatcher&) = delete;
  DatabaseDispatcher& operator=(const DatabaseDispatcher&) = delete;

  // CMediaLibrary::DatabaseOperation (see server/media_library.h).
  [[nodiscard]] HRESULT DatabaseOperation(DBOperationCode op, DBLocation location, DBKind kind,
                            ISQLQuery* query, IQueryResult** result, sqlite3_stmt** statement,
                            uint32_t maxRows, IMediaLibraryRecord** records, HRESULT* results,
                            uint32_t count, uint32_t flag, const WCHAR* text);

  // The local workers; callers hold the database-operation lock. Each
  // refuses with QXML_E_NOT_INITIALIZED before IAgent::Initialize. The
  // write workers report each record's outcome in its state and its
  // results entry (E_FAIL until it succeeded); the call fails when the
  // commit after its writes failed (FinishWriteCall).
  [[nodiscard]] HRESULT InsertWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind);
  [[nodiscard]] HRESULT UpdateWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind);
  [[nodiscard]] HRESULT DeleteWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind);
  [[nodiscard]] HRESULT QueryWorker(ISQLQuery* query, IQueryResult** result, uint32_t maxRows,
                      DBLocation location, DBKind kind);
  // The query of QueryWorker with its rows handed to sink instead of made
  // into records: S_OK after the last row (also for none), else the
  // failure that ended it; *rows (may be NULL) counts the rows sink took.
  // At most maxRows rows (at least one is read).
  [[nodiscard]] HRESULT QueryRows(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                                  DBLocation location, DBKind kind, size_t* rows);
  // QueryRows under the database-operation lock, in local mode only
  // (E_FAIL otherwise), answering as QueryWorker does: QXML_E_NO_ROWS for
  // a successful query without rows.
  [[nodiscard]] HRESULT StreamQuery(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                                    DBLocation location, DBKind kind, size_t* rows);
  [[nodiscard]] HRESULT ExecSQLEx(ISQLQuery* query, DBLocation location, DBKind kind);
  // Operation 8: prepares the query's text on the connection of (location,
  // kind) into *statement, which the caller steps and finalizes.
  [[nodiscard]] HRESULT SearchWorkerEx(ISQLQuery* query, sqlite3_stmt** statement, DBLocation location,
                         DBKind kind);
  // A failed insert of a MusicInfo row whose path is stored already: merges
  // the watched states and writes the record over the stored row.
  [[nodiscard]] HRESULT InsertWorkerForCollisionHelper(sqlite3* db, CMediaLibraryRecord* record,
                                         DBLocation location, DBKind kind);

  // Reads the current row of statement into record (see data/query_worker.h)
  // and clears its dirty-table mask. E_FAIL for NULL arguments.
  [[nodiscard]] static HRESULT FetchData(sqlite3_stmt* statement, CMediaLibraryRecord* record);
  // The library's own record behind an interface pointer; NULL for NULL or
  // for a host's own implementation of the interface.
  static CMediaLibraryRecord* AsLibraryRecord(IMediaLibraryRecord* record);

  // Hands the database folder, template, [SQL Statement] list and
  // AlwaysSyncDB of the context to the connection cache (IAgent::Initialize).
  void ConfigureDatabaseConnections();
  // Commits and closes every cached connection (shutdown).
  HRESULT CloseAllConnections();
  // Opens the named serialisation mutexes (construction of the library).
  void CreateDBSerializationMutexes();
  // Closes them (destruction of the library).
  void CloseDBSerializationMutexes();

  // Local mode (IAgent::SetLocalDatabaseMode): the workers run here rather
  // than in the service.
  void SetLocalDatabaseMode(bool on) { m_bLocalDatabaseMode.store(on); }
  // The service connection's client (client mode); NULL while there is
  // none. The library object sets it when a connection is made and clears
  // it when the connection is closed.
  void SetServiceConnection(std::shared_ptr<ServiceConnection> connection);
  std::shared_ptr<ServiceConnection> GetServiceConnection() const;
  // True once local mode was set: database work runs in this process.
  bool IsLocalDatabaseMode() const { return m_bLocalDatabaseMode.load(); }
  // Sends one request to the service through the service connection:
  // E_FAIL without one. text (room textCap units, may be NULL) receives a
  // text answer. Any thread.
  [[nodiscard]] HRESULT ServiceRequest(ServiceRequestCode code, uint32_t a, uint32_t b,
                                       WCHAR* text, size_t textCap);

  ConnectionCache& DatabaseConnections() { return m_dbConnections; }
  CriticalSection& DatabaseOperationLock() { return m_csDatabaseOperation; }

 private:
  bool IsInitialized() const { return ctx_->IsInitialized(); }

  LibraryContext* const ctx_;
  // The members keep the names they had in the library object, so the
  // bodies read as before.
  CriticalSection m_csDatabaseOperation;         // held by DatabaseOperation for a whole call
  std::atomic<bool> m_bLocalDatabaseMode{false};  // set by SetLocalDatabaseMode
  // Connections per (DBLocation, DBKind); guarded by m_csDatabaseOperation,
  // except at shutdown (CloseAllConnections) once the worker threads ended.
  ConnectionCache m_dbConnections;
  // The named write mutex and the ten read mutexes shared with the service
  // process; closed by the library's destructor.
  DBSerializationMutexes m_dbSerializationMutexes;
  mutable std::mutex m_serviceLock;                      // guards the pointer below
  std::shared_ptr<ServiceConnection> m_pCPipeClient;  // copied for the length of a call
};

}  // namespace qxml

#endif  // QXML_DATA_DATABASE_DISPATCHER_H_
