// The cache of open connections of the library object: at most one open
// SQLite connection per database file, addressed by (DBLocation, DBKind).
//
// A file is created from the template on its first open, bootstrapped with
// the [SQL Statement] list once, switched to write-ahead logging, and kept
// open with a transaction begun until it is deleted, reset or the library
// shuts down. The data of a write reach the file when that transaction ends:
// after each write call when AlwaysSyncDB is set (SyncAfterWrite), else at
// CommitAllConnections, at a close and at shutdown.
//
// Thread-safety: none of its own. Every caller holds the library object's
// database-operation lock, except shutdown (CloseAllConnections) after the
// threads that use connections have stopped.
#ifndef QXML_DATA_CONNECTION_CACHE_H_
#define QXML_DATA_CONNECTION_CACHE_H_

#include <map>
#include <string>
#include <vector>

#include "data/log_checkpointer.h"
#include "qxml/base.h"
#include "qxml/record.h"

struct sqlite3;

namespace qxml {

class ConnectionCache {
 public:
  struct Settings {
    // The database folder (Windows form, with its final backslash).
    std::u16string databaseFolder;
    // The template database (Windows form); when empty,
    // GetTemplateDatabasePath() at the time of each copy.
    std::u16string templatePath;
    // The statements of [SQL Statement], in key order.
    std::vector<std::u16string> statements;
    // [Setting] AlwaysSyncDB: commit after each write call.
    bool alwaysSyncDB = true;
  };

  ConnectionCache();
  // Closes every connection (CloseAllConnections).
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // Sets the settings (IAgent::Initialize). Connections already open stay.
  void Configure(Settings settings);
  const Settings& settings() const { return settings_; }

  // The file name of an address: the database folder + "QXDB" + location
  // part + "_" + kind suffix + ".db". False for a location or kind that has
  // no file.
  [[nodiscard]] bool DatabaseFileName(DBLocation location, DBKind kind, std::u16string* out) const;

  // OpenDBEx: the cached connection of the address, or a new one: the file
  // is made from the template when missing, bootstrapped, given its pragmas
  // and a transaction, and cached. *db is NULL on failure (E_FAIL for an
  // address without a file name or a file that cannot be made or opened, or
  // the failure of the begin); nothing is cached then, and the next call
  // tries again. The connection belongs to the cache. A read-only file is
  // opened for reading (see OpenDB), neither bootstrapped nor given
  // pragmas; a missing file in a read-only folder fails (logged) without a
  // copy being tried.
  [[nodiscard]] HRESULT OpenDBEx(sqlite3** db, DBLocation location, DBKind kind);
  // CloseDBEx: gives a connection back. A cached address with reallyClose
  // false stays open: a transaction that only read is ended and begun again
  // (ReleaseIdleTransaction), one holding writes stays open. With
  // reallyClose the cached connection is committed, closed and removed (the
  // location entry too when it has no kind left); the close result, E_FAIL
  // when nothing was cached. An address that is not cached: db's
  // transaction is ended (its result not looked at) and db closed: S_OK,
  // E_FAIL for NULL.
  [[nodiscard]] HRESULT CloseDBEx(sqlite3* db, DBLocation location, DBKind kind, bool reallyClose);
  // After a write call: CommitTransaction when AlwaysSyncDB is set (the
  // workers' commit step); S_OK without it. S_OK or the failure (logged).
  [[nodiscard]] HRESULT SyncAfterWrite(sqlite3* db);
  // CommitAllConnections (DBOperationCode 6): ends every cached
  // connection's transaction and begins the next. S_OK when every commit
  // succeeded, else the first failure (each logged; the others are still
  // committed). The commit of a read-only file (see OpenDB) fails.
  [[nodiscard]] HRESULT CommitAllConnections();
  // CloseAllConnections: ends every cached transaction (the results not
  // looked at), closes every connection, empties the cache. S_OK.
  HRESULT CloseAllConnections();
  // DeleteDBFile (DBOperationCode 9): closes the address's cached
  // connection, then deletes its file with the -wal, -shm and -journal
  // companions. S_OK, or E_FAIL when the file could not be deleted (a
  // missing file included) or the address has no file name.
  [[nodiscard]] HRESULT DeleteDBFile(DBLocation location, DBKind kind);
  // IAgent::CreateDatabaseFromTemplate with the configured template. With
  // overwrite, a cached connection of that very file is closed first, so
  // the copy never replaces a file under an open connection.
  [[nodiscard]] HRESULT CreateDatabaseFromTemplate(const WCHAR* destination, BOOL overwrite);

  bool IsCached(DBLocation location, DBKind kind) const;
  size_t ConnectionCount() const;

  // Copies the logs of the cached writable connections into their files
  // (see LogCheckpointer); its thread is stopped by the cache's owner.
  LogCheckpointer& Checkpointer() { return checkpointer_; }

 private:
  sqlite3* Find(DBLocation location, DBKind kind) const;
  void Erase(DBLocation location, DBKind kind);
  // Closes a connection that may be cached: the checkpointer lets go of
  // its file first, so this close is the file's last.
  HRESULT CloseConnection(sqlite3* db);

  // Before the connections: it outlives every one of them.
  LogCheckpointer checkpointer_;
  Settings settings_;
  std::map<DBLocation, std::map<DBKind, sqlite3*>> connections_;
};

}  // namespace qxml

#endif  // QXML_DATA_CONNECTION_CACHE_H_
