// The connection cache of the library object.
#include "data/connection_cache.h"
#include "data/catalogue_repair.h"

#include <sqlite3.h>

#include <iterator>

#include "data/connection.h"
#include "data/database_files.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/paths.h"

namespace qxml {

namespace {

// Ends the connection's transaction before a close; a connection that lost
// its transaction to an error has none to end. A failed end is logged
// where it fails; the close that follows gives the connection up anyway.
void EndOpenTransaction(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) (void)EndTransaction(db);
}

}  // namespace

ConnectionCache::ConnectionCache() = default;

ConnectionCache::~ConnectionCache() { CloseAllConnections(); }

void ConnectionCache::Configure(Settings settings) { settings_ = std::move(settings); }

bool ConnectionCache::DatabaseFileName(DBLocation location, DBKind kind,
                                       std::u16string* out) const {
  if (kind > 6) return false;
  WCHAR name[kMaxPathUnits];
  if (!BuildDatabaseFileName(settings_.databaseFolder.c_str(), name, location,
                             static_cast<int>(kind))) {
    return false;
  }
  *out = name;
  return true;
}

sqlite3* ConnectionCache::Find(DBLocation location, DBKind kind) const {
  const auto loc = connections_.find(location);
  if (loc == connections_.end()) return nullptr;
  const auto k = loc->second.find(kind);
  return k == loc->second.end() ? nullptr : k->second;
}

HRESULT ConnectionCache::CloseConnection(sqlite3* db) {
  checkpointer_.Forget(db);
  return CloseDB(db);
}

void ConnectionCache::Erase(DBLocation location, DBKind kind) {
  const auto loc = connections_.find(location);
  if (loc == connections_.end()) return;
  loc->second.erase(kind);
  if (loc->second.empty()) connections_.erase(loc);
}

bool ConnectionCache::IsCached(DBLocation location, DBKind kind) const {
  return Find(location, kind) != nullptr;
}

size_t ConnectionCache::ConnectionCount() const {
  size_t n = 0;
  for (const auto& loc : connections_) n += loc.second.size();
  return n;
}

HRESULT ConnectionCache::OpenDBEx(sqlite3** db, DBLocation location, DBKind kind) {
  if (db == nullptr) return E_POINTER;
  *db = Find(location, kind);
  if (*db != nullptr) return S_OK;

  std::u16string path;
  if (!DatabaseFileName(location, kind, &path)) return E_FAIL;
  // A missing file is made from the template; an existing one is kept.
  // In a read-only folder no copy is tried: there is no catalogue to open.
  // A failed copy shows as the open below failing.
  if (!FileExists(path) && !CanCreateFileBeside(path.c_str())) {
    DebugLogW(u"[QXMediaLibrary][OpenDBEx] The catalogue folder of %s is read-only: the "
              u"missing catalogue file cannot be made from the template",
              path);
    return E_FAIL;
  }
  SetAsideDamagedCatalogue(path);
  (void)CreateDatabaseFromTemplate(path.c_str(), FALSE);
  sqlite3* conn = nullptr;
  HRESULT hr = OpenDB(&conn, path.c_str());
  if (FAILED(hr)) return hr;
  try {
    // A read-only file is read as it is: its schema and journal mode are
    // whatever its writer left.
    if (!IsReadOnlyConnection(conn)) {
      if (FAILED(EnsureSchema(conn, settings_.statements))) {
        DebugLogW(u"[QXMediaLibrary][OpenDBEx] Failed to complete the schema of %s", path);
      }
      if (FAILED(SetPragma(conn))) {
        DebugLogW(u"[QXMediaLibrary][OpenDBEx] Failed to set the pragmas of %s", path);
      }
    }
    hr = BeginTransaction(conn);
    if (FAILED(hr)) {
      (void)CloseDB(conn);  // a connection without statements always closes
      DebugLogW(u"[QXMediaLibrary][OpenDBEx] Failed to begin transaction!");
      return hr;
    }
    if (!IsReadOnlyConnection(conn)) checkpointer_.Watch(conn);
    connections_[location][kind] = conn;
  } catch (...) {
    // A connection not yet in the cache would stay open for ever, its
    // transaction (the schema's write lock among them) with it.
    (void)CloseConnection(conn);
    throw;
  }
  *db = conn;
  return S_OK;
}

HRESULT ConnectionCache::CloseDBEx(sqlite3* db, DBLocation location, DBKind kind,
                                   bool reallyClose) {
  sqlite3* cached = Find(location, kind);
  if (cached != nullptr) {
    if (!reallyClose) {
      // The connection stays open, but a transaction that only read would
      // hold an old snapshot (and in rollback-journal mode a shared lock)
      // against every other connection to the file until the next write.
      // A failure is logged where it happens; the connection stays usable.
      (void)ReleaseIdleTransaction(cached);
      return S_OK;
    }
    EndOpenTransaction(cached);
    const HRESULT hr = CloseConnection(cached);
    Erase(location, kind);
    return hr;
  }
  if (db == nullptr) return E_FAIL;
  EndOpenTransaction(db);
  return CloseConnection(db);
}

HRESULT ConnectionCache::SyncAfterWrite(sqlite3* db) {
  if (!settings_.alwaysSyncDB) return S_OK;
  return CommitTransaction(db);
}

HRESULT ConnectionCache::CommitAllConnections() {
  HRESULT result = S_OK;
  for (auto& loc : connections_) {
    for (auto& k : loc.second) {
      HRESULT hr = CommitTransaction(k.second);
      // The commit of a read-only file ends its read and nothing else:
      // none of the writes asked of it reached the file.
      if (SUCCEEDED(hr) && IsReadOnlyConnection(k.second)) {
        DebugLogW(u"[QXMediaLibrary][CommitAllConnections] The catalogue file %s is read-only: "
                  u"nothing can be committed to it",
                  ConnectionFilePath(k.second));
        hr = E_FAIL;
      }
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

HRESULT ConnectionCache::CloseAllConnections() {
  for (auto& loc : connections_) {
    for (auto& k : loc.second) {
      EndOpenTransaction(k.second);
      (void)CloseConnection(k.second);  // always S_OK for an open connection
    }
  }
  connections_.clear();
  return S_OK;
}

HRESULT ConnectionCache::DeleteDBFile(DBLocation location, DBKind kind) {
  // E_FAIL when no connection to the file is open, which is no error here.
  (void)CloseDBEx(nullptr, location, kind, true);
  std::u16string path;
  if (!DatabaseFileName(location, kind, &path)) return E_FAIL;
  return DeleteDatabaseFileSet(path) ? S_OK : E_FAIL;
}

HRESULT ConnectionCache::CreateDatabaseFromTemplate(const WCHAR* destination, BOOL overwrite) {
  if (overwrite && destination != nullptr) {
    // Windows paths name the same file whatever their a-z case.
    for (auto loc = connections_.begin(); loc != connections_.end();) {
      for (auto k = loc->second.begin(); k != loc->second.end();) {
        std::u16string path;
        if (DatabaseFileName(loc->first, k->first, &path) && EqualsNoCase(path, destination)) {
          EndOpenTransaction(k->second);
          (void)CloseConnection(k->second);  // always S_OK for an open connection
          k = loc->second.erase(k);
        } else {
          ++k;
        }
      }
      loc = loc->second.empty() ? connections_.erase(loc) : std::next(loc);
    }
  }
  // Without a configured template, the one beside the library's module.
  const std::u16string templatePath =
      settings_.templatePath.empty() ? GetTemplateDatabasePath() : settings_.templatePath;
  return qxml::CreateDatabaseFromTemplate(templatePath.c_str(), destination, overwrite);
}

}  // namespace qxml
