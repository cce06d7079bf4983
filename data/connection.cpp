// Connections, transactions, busy retries and result mapping.
#include "data/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "data/connection_observers.h"
#include "data/record.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "qxml/result_codes.h"
#include "core/debug_log.h"

namespace qxml {
namespace {

// Write-ahead log tuning (SetPragma).
constexpr long long kLogKeptBytes = 8ll << 20;

int PrimaryCode(int rc) { return rc & 0xFF; }

// What the library keeps beside each connection of OpenDB: its busy budget
// and its prepared statements, most recently used first. A statement taken
// out for a run stays in the cache, marked busy, so a run costs no change
// of the cache's shape.
struct CachedEntry {
  sqlite3_stmt* stmt;
  bool busy;
};
using StatementList = std::list<std::pair<std::string, CachedEntry>>;
struct ConnectionState {
  BusyRetry retry;
  // The path the connection was opened by, for the log.
  std::u16string path;
  StatementList statements;
  // Keyed by the texts held in statements.
  std::unordered_map<std::string_view, StatementList::iterator> byText;
};

// The states of the open connections, keyed by connection; entered by
// OpenDB, left by CloseDB. One lock guards the map and every state in it
// (statements are prepared, stepped and finalized outside it).
std::mutex g_statesMutex;
// An object, not a pointer to one that is never freed: a host that unloads
// the library gets its memory back (every connection is closed by then).
std::unordered_map<sqlite3*, ConnectionState>& States() {
  static std::unordered_map<sqlite3*, ConnectionState> states;
  return states;
}

// The path SetUnwritablePathForTest names; the flag spares every open the
// lock while no test has set one.
std::atomic<bool> g_unwritableSet{false};
std::mutex g_unwritableLock;
std::string g_unwritablePath;

bool IsUnwritableForTest(const std::string& path) {
  if (!g_unwritableSet.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_unwritableLock);
  return !g_unwritablePath.empty() && g_unwritablePath == path;
}

// The answers of access() that mean the file or folder may not be written;
// any other failure (a missing folder, say) is left to the open itself.
bool IsWriteRefusal(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Whether the process may write the file or, for a folder, make files in
// it. access() and not a trial open: closing a descriptor of a database
// file would drop the locks that other connections of this process hold on
// it.
bool MayWrite(const std::string& path, bool folder) {
  if (IsUnwritableForTest(path)) return false;
  if (faccessat(AT_FDCWD, path.c_str(), folder ? W_OK | X_OK : W_OK, AT_EACCESS) == 0) {
    return true;
  }
  return !IsWriteRefusal(errno);
}

// The URI of a POSIX path: every byte but the unreserved ones and '/' is
// %-escaped, so '?', '#' and '%' in a name stay part of it.
std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '.' || b == '_' || b == '~' || b == '/') {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[b >> 4]);
      uri.push_back(kHex[b & 0xF]);
    }
  }
  return uri;
}

// Reads the schema once, so a connection that cannot read is never handed
// out. SQLITE_OK, or the failing answer; a writer of another process
// holding the file is no reason to give up (reads retry as any other).
int ProbeRead(sqlite3* conn) {
  const int rc = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                              nullptr);
  return PrimaryCode(rc) == SQLITE_BUSY ? SQLITE_OK : rc;
}

int OpenByUri(const std::string& posix, const char* query, sqlite3** conn) {
  *conn = nullptr;
  const std::string uri = FileUri(posix) + query;
  const int rc = sqlite3_open_v2(
      uri.c_str(), conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK && *conn != nullptr) {
    sqlite3_close_v2(*conn);
    *conn = nullptr;
  }
  return rc;
}

// Whether the header of the connection's file names write-ahead logging
// (its write or read version 2). Read through SQLite's own file, since a
// descriptor of this process opened and closed on a database file would
// drop the locks its other connections hold on it.
bool HeaderSaysWal(sqlite3* conn) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  unsigned char header[100] = {};
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return false;
  return header[18] == 2 || header[19] == 2;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The read-only open of a file that this process may not write, or whose
// folder it may not write.
//
// SQLite's "mode=ro" takes the usual locks and sees every commit, those of
// writers in other processes included. It serves a file in rollback-
// journal mode (a hot -journal it cannot roll back fails the read rather
// than showing half a write) and a write-ahead-log file whose -wal and
// -shm both exist (a writer has it open, or crashed). A write-ahead-log
// file without both is another matter: SQLite needs the -shm index, and in
// a read-only folder it can neither make one nor do without; in a writable
// folder it would make a -wal and -shm with the read-only file's mode,
// which would refuse the writes of the next writer once the file is
// writable again. Such a file is opened "immutable": read as it stands,
// without locks, making nothing beside it. That is exact when there is no
// -wal (a clean close leaves none): every commit is in the file. A writer
// that comes later, from an account that may write the file, is not seen
// by the connection. A -wal left without its -shm (after a crash) cannot
// be read at all; its last commits are then missing from what the
// connection sees, which is logged.
//
// The file is first opened immutable (which touches nothing) to read its
// header. SQLITE_OK with *conn set, or the failing answer with *conn NULL.
int OpenReadOnly(const std::string& posix, const WCHAR* path, sqlite3** conn) {
  int rc = OpenByUri(posix, "?mode=ro&immutable=1", conn);
  if (rc != SQLITE_OK) return rc;
  const bool immutable = HeaderSaysWal(*conn) &&
                         !(EntryExists(posix + "-wal") && EntryExists(posix + "-shm"));
  if (!immutable) {
    sqlite3_close_v2(*conn);
    rc = OpenByUri(posix, "?mode=ro", conn);
    if (rc != SQLITE_OK) return rc;
  } else {
    struct stat st;
    if (stat((posix + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
      DebugLogW(u"[QXMediaLibrary][OpenDB] The write-ahead log of the read-only catalogue file "
                u"%s cannot be read without its -shm: its last commits are not seen",
                path);
    }
  }
  rc = ProbeRead(*conn);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(*conn);
    *conn = nullptr;
  }
  return rc;
}

// Takes the idle statement of text from db's cache (marked busy until it is
// put back); NULL when there is none.
sqlite3_stmt* TakeIdle(sqlite3* db, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_statesMutex);
  const auto state = States().find(db);
  if (state == States().end()) return nullptr;
  ConnectionState& s = state->second;
  const auto hit = s.byText.find(text);
  if (hit == s.byText.end() || hit->second->second.busy) return nullptr;
  hit->second->second.busy = true;
  s.statements.splice(s.statements.begin(), s.statements, hit->second);
  return hit->second->second.stmt;
}

// Puts a reset statement back into db's cache. The statement to finalize
// (this one when db has no cache or already holds another statement of the
// text, else the idle one pushed out beyond kStatementCacheSize), or NULL.
sqlite3_stmt* PutIdle(sqlite3* db, std::string text, sqlite3_stmt* stmt) {
  std::lock_guard<std::mutex> lock(g_statesMutex);
  const auto state = States().find(db);
  if (state == States().end()) return stmt;
  ConnectionState& s = state->second;
  const auto hit = s.byText.find(text);
  if (hit != s.byText.end()) {
    CachedEntry& entry = hit->second->second;
    if (entry.stmt != stmt) return stmt;
    entry.busy = false;
    return nullptr;
  }
  s.statements.emplace_front(std::move(text), CachedEntry{stmt, false});
  try {
    s.byText.emplace(s.statements.front().first, s.statements.begin());
  } catch (...) {
    s.statements.pop_front();  // not cached: the caller still owns the statement
    throw;
  }
  if (s.statements.size() <= kStatementCacheSize) return nullptr;
  // The least recently used statement that no run holds goes.
  for (auto it = std::prev(s.statements.end());; --it) {
    if (!it->second.busy) {
      sqlite3_stmt* out = it->second.stmt;
      s.byText.erase(it->first);
      s.statements.erase(it);
      return out;
    }
    if (it == s.statements.begin()) return nullptr;
  }
}

// Prepares the UTF-8 text; SQLITE_OK with *stmt set, or the SQLite answer.
int PrepareUtf8(sqlite3* db, const std::string& utf8, sqlite3_stmt** stmt) {
  *stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, utf8.data(), static_cast<int>(utf8.size()), stmt, nullptr);
  if (rc != SQLITE_OK && *stmt != nullptr) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  return rc;
}

// Runs one fixed statement (BEGIN, END) from the connection's cache with
// the busy retry of ExecWithRetry. False when the text cannot be prepared
// (then *rc is SQLite's answer).
bool StepFixed(sqlite3* db, const std::string& utf8, int* rc) {
  sqlite3_stmt* stmt = TakeIdle(db, utf8);
  if (stmt == nullptr) {
    *rc = PrepareUtf8(db, utf8, &stmt);
    if (stmt == nullptr) return false;
  }
  *rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_stmt* drop = nullptr;
  try {
    drop = PutIdle(db, utf8, stmt);
  } catch (...) {
    // A statement left out of the cache would keep the connection from
    // ever closing.
    sqlite3_finalize(stmt);
    throw;
  }
  if (drop != nullptr) sqlite3_finalize(drop);
  return true;
}

// Runs sql through the exec call while it answers SQLITE_BUSY, kBusyTries
// calls in all, logging each busy answer (and the give-up when giveUpLog is
// given). The last answer always goes through HandleReturn, with or without
// an error message: an error is never turned into success.
HRESULT ExecWithRetry(sqlite3* db, const std::string& utf8, const char16_t* op,
                      const char16_t* giveUpLog, bool single = false) {
  int rc = SQLITE_OK;
  BusyRetry retry;
  for (DWORD tries = 1;; ++tries) {
    // A single fixed statement is stepped from the statement cache; any
    // other text goes through the exec call.
    if (!single || !StepFixed(db, utf8, &rc)) {
      char* message = nullptr;
      rc = sqlite3_exec(db, utf8.c_str(), nullptr, nullptr, &message);
      if (message != nullptr) sqlite3_free(message);
    }
    if (PrimaryCode(rc) != SQLITE_BUSY) break;
    // The budget is looked up only once the file was found locked.
    if (tries == 1) retry = GetBusyRetry(db);
    // The last busy answer is not followed by a sleep: it ends the retries.
    if (tries >= retry.tries) {
      if (giveUpLog != nullptr) DebugLogW(giveUpLog, tries);
      break;
    }
    DebugLogW(u"[QXMediaLibrary][%s] Database is locked: Going to sleep and try (Current try "
              u"count = %d)",
              op, tries);
    SleepMs(retry.pauseMs);
  }
  return HandleReturn(db, rc);
}

// True while one of the connection's statements is between its first step
// and its end or reset (the asynchronous query may be stepping one).
bool HasActiveStatement(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) return true;
  }
  return false;
}

bool HasVersionRow(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT version from VersionList LIMIT 0, 1", -1, &stmt, nullptr) !=
          SQLITE_OK ||
      stmt == nullptr) {
    return false;
  }
  const bool row = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return row;
}

// Binds the blobs of the record's queue as parameters 1, 2, ...
void BindRecordBlobs(sqlite3_stmt* stmt, CMediaLibraryRecord* record) {
  DWORD count = 0;
  if (FAILED(record->GetBlobParamCount(&count))) return;
  for (DWORD i = 0; i < count; ++i) {
    DWORD fieldId = 0;
    if (FAILED(record->GetBlobParamId(i, &fieldId))) continue;
    BYTE* data = nullptr;
    DWORD size = 0;
    const int param = static_cast<int>(i + 1);
    if (SUCCEEDED(record->GetBlobData(fieldId, &data)) &&
        SUCCEEDED(record->GetBlobSize(fieldId, &size))) {
      if (size == 0 || data == nullptr) {
        // A zero-length blob stays a blob (a NULL would read back as no value).
        sqlite3_bind_zeroblob(stmt, param, 0);
      } else {
        sqlite3_bind_blob(stmt, param, data, static_cast<int>(size), SQLITE_STATIC);
      }
    } else {
      sqlite3_bind_null(stmt, param);
    }
  }
}

// The bytes of the UTF-8 form of text (a lone surrogate as U+FFFD).
size_t Utf8Bytes(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// Whether sql with each "?" written as the literal of its value (texts
// quoted with inner quotes doubled, integers in decimal; blobs stay "?")
// would be longer than the connection's SQL length limit: SQLite refuses
// such a text, and a bound statement keeps to the same rule, so a value
// too long for the one form is refused by the other as well.
bool LiteralFormTooLong(sqlite3* db, std::u16string_view sql,
                        const std::vector<SqlParam>& params) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, -1);
  if (limit < 0) return false;
  // At most 3 bytes per unit (a doubled quote is 2 for 1), 20 per integer:
  // the exact count is needed only near the limit.
  size_t most = sql.size() * 3;
  for (const SqlParam& p : params) {
    if (p.kind == SqlParam::kText) most += p.size * 3 + 2;
    if (p.kind == SqlParam::kInt || p.kind == SqlParam::kNull) most += 20;
  }
  if (most <= static_cast<size_t>(limit)) return false;
  size_t bytes = Utf8Bytes(sql);
  for (const SqlParam& p : params) {
    if (p.kind == SqlParam::kText) {
      const std::u16string_view text(static_cast<const char16_t*>(p.data), p.size);
      size_t quotes = 0;
      for (const char16_t c : text) quotes += c == u'\'' ? 1 : 0;
      bytes += Utf8Bytes(text) + quotes + 2 - 1;
    } else if (p.kind == SqlParam::kInt) {
      bytes += std::to_string(p.number).size() - 1;
    } else if (p.kind == SqlParam::kNull) {
      bytes += 4 - 1;  // NULL
    }
  }
  return bytes > static_cast<size_t>(limit);
}

// Steps stmt while it answers SQLITE_BUSY, within the connection's busy
// budget; the answer mapped by HandleReturn.
HRESULT StepWrite(sqlite3* db, sqlite3_stmt* stmt, std::u16string_view sql) {
  DWORD steps = 0;
  int rc = SQLITE_OK;
  BusyRetry retry;
  for (;;) {
    rc = sqlite3_step(stmt);
    ++steps;
    if (PrimaryCode(rc) == SQLITE_BUSY && steps == 1) retry = GetBusyRetry(db);
    if (PrimaryCode(rc) != SQLITE_BUSY || steps >= retry.tries) break;
    // The bindings survive the reset. A transaction that has only read
    // holds a snapshot another connection may have written past; a write
    // from it would stay busy for ever, so it ends before the next try.
    sqlite3_reset(stmt);
    // Logged where it fails; the next step answers for the connection.
    (void)ReleaseIdleTransaction(db);
    SleepMs(retry.pauseMs);
  }
  const HRESULT hr = HandleReturn(db, rc);
  if (SUCCEEDED(hr)) {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Complete to apply SQL: %s", sql);
  } else {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Failed to do %s after tries %d times", sql, steps);
  }
  return hr;
}

}  // namespace

HRESULT HandleReturn(sqlite3* db, int sqliteResult) {
  switch (PrimaryCode(sqliteResult)) {
    case SQLITE_OK:
    case SQLITE_DONE:
      return S_OK;
    case SQLITE_ROW:
      return QXML_S_ROW;
    case SQLITE_BUSY:
      DebugLogW(u"[QXMediaLibrary] [HandleReturn] QXML SQLite Busy");
      return QXML_E_DB_BUSY;
    case SQLITE_READONLY:
      if (db != nullptr) {
        DebugLogW(u"[QXMediaLibrary] [HandleReturn] The catalogue file %s is read-only: "
                  u"nothing can be written to it (SQLite error = %s)",
                  ConnectionFilePath(db),
                  static_cast<const char16_t*>(sqlite3_errmsg16(db)));
        return E_FAIL;
      }
      [[fallthrough]];
    default: {
      const void* message = db != nullptr ? sqlite3_errmsg16(db) : nullptr;
      DebugLogW(u"[QXMediaLibrary] [HandleReturn] SQLite error = %s",
                message != nullptr ? static_cast<const char16_t*>(message)
                                   : u"(no connection)");
      return E_FAIL;
    }
  }
}

HRESULT OpenDB(sqlite3** db, const WCHAR* path) {
  if (db == nullptr) return E_POINTER;
  *db = nullptr;
  if (path == nullptr || WcsLen(path) < 4) return E_FAIL;
  // The open never creates a file: a missing file is an error here, its
  // creation from the template belongs to the caller.
  std::string posix;
  if (!FileExists(path) || !ResolvePath(path, &posix)) return E_FAIL;
  // Writing needs the file and, for the -wal, -shm or -journal beside it,
  // its folder.
  const bool folderWritable = MayWrite(SplitPosixPath(posix).first, true);
  const bool fileWritable = MayWrite(posix, false);
  sqlite3* conn = nullptr;
  int rc = SQLITE_CANTOPEN;
  if (fileWritable && folderWritable) {
    rc = sqlite3_open_v2(posix.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                         nullptr);
    // SQLite itself falls back to reading when the file refuses a
    // read-write open; such a connection is made again as below.
    if (rc == SQLITE_OK && sqlite3_db_readonly(conn, "main") == 1) rc = SQLITE_READONLY;
    if (rc != SQLITE_OK && conn != nullptr) {
      sqlite3_close_v2(conn);
      conn = nullptr;
    }
  }
  const bool readOnly = rc == SQLITE_READONLY || !fileWritable || !folderWritable;
  if (readOnly) {
    DebugLogW(u"[QXMediaLibrary][OpenDB] The catalogue file %s is read-only (%s): it is opened "
              u"for reading only",
              path, !fileWritable || folderWritable ? u"the file" : u"its folder");
    rc = OpenReadOnly(posix, path, &conn);
  }
  if (rc != SQLITE_OK) {
    if (readOnly) {
      DebugLogW(u"[QXMediaLibrary][OpenDB] The read-only catalogue file %s cannot be read "
                u"(SQLite error %d)",
                path, rc);
    }
    if (conn != nullptr) sqlite3_close_v2(conn);
    return E_FAIL;
  }
  try {
    std::lock_guard<std::mutex> lock(g_statesMutex);
    States()[conn].path = path;
  } catch (...) {
    sqlite3_close_v2(conn);
    throw;
  }
  *db = conn;
  return S_OK;
}

bool IsReadOnlyConnection(sqlite3* db) {
  return db != nullptr && sqlite3_db_readonly(db, "main") == 1;
}

std::u16string ConnectionFilePath(sqlite3* db) {
  if (db == nullptr) return std::u16string();
  {
    std::lock_guard<std::mutex> lock(g_statesMutex);
    const auto state = States().find(db);
    if (state != States().end() && !state->second.path.empty()) return state->second.path;
  }
  const char* name = sqlite3_db_filename(db, "main");
  return name != nullptr ? Utf8ToUtf16(name) : std::u16string();
}

bool CanCreateFileBeside(const WCHAR* path) {
  std::string posix;
  if (path == nullptr || !ResolvePath(path, &posix)) return true;
  return MayWrite(SplitPosixPath(posix).first, true);
}

void SetUnwritablePathForTest(const std::string& posixPath) {
  std::lock_guard<std::mutex> lock(g_unwritableLock);
  g_unwritablePath = posixPath;
  g_unwritableSet.store(!posixPath.empty(), std::memory_order_release);
}

HRESULT CloseDB(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  // Statements held elsewhere (the asynchronous queries) end first.
  NotifyConnectionClosing(db);
  // The cached statements go first; they would keep the connection open.
  // A busy one belongs to its run, which finalizes it when it finds the
  // cache gone.
  StatementList statements;
  {
    std::lock_guard<std::mutex> lock(g_statesMutex);
    const auto state = States().find(db);
    if (state != States().end()) {
      statements.swap(state->second.statements);
      States().erase(state);
    }
  }
  for (auto& entry : statements) {
    if (!entry.second.busy) sqlite3_finalize(entry.second.stmt);
  }
  // close_v2: a statement still alive somewhere keeps the connection until
  // it is finalized, instead of the close failing.
  sqlite3_close_v2(db);
  return S_OK;
}

HRESULT SetPragma(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  // Write-ahead logging lets other connections read and write while this
  // one holds its transaction open; with it synchronous NORMAL is safe
  // against corruption on a crash or power loss.
  HRESULT hr = ExecWithRetry(
      db, "PRAGMA journal_mode = WAL", u"SetPragma",
      u"[QXMediaLibrary][SetPragma] Failed to set pragma journal_mode after tries %d times");
  const HRESULT hr2 = ExecWithRetry(
      db, "PRAGMA synchronous = NORMAL", u"SetPragma",
      u"[QXMediaLibrary][SetPragma] Failed to set pragma synchronous after tries %d times");
  // The log is copied into the file (and both are synced) once it holds
  // kLogCheckpointPages pages rather than SQLite's 1000: a large import
  // rewrites the same index pages in commit after commit, and each copy
  // takes only their last version. Past a copy, a log that grew longer
  // than kLogKeptBytes is cut back to that size.
  sqlite3_wal_autocheckpoint(db, kLogCheckpointPages);
  const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kLogKeptBytes);
  (void)sqlite3_exec(db, limit.c_str(), nullptr, nullptr, nullptr);
  return FAILED(hr) ? hr : hr2;
}

HRESULT BeginTransaction(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  return ExecWithRetry(
      db, "BEGIN TRANSACTION", u"BeginTransaction",
      u"[QXMediaLibrary][BeginTransaction] Failed to begin transaction after tries %d times",
      true);
}

HRESULT EndTransaction(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  return ExecWithRetry(
      db, "END TRANSACTION", u"EndTransaction",
      u"[QXMediaLibrary][EndTransaction] Failed to end transaction after tries %d times", true);
}

HRESULT CommitTransaction(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  if (sqlite3_get_autocommit(db) == 0) {
    const HRESULT hr = EndTransaction(db);
    if (FAILED(hr)) {
      DebugLogW(u"[QXMediaLibrary][CommitTransaction] Failed to End transaction!");
      // Some failures (disk full, I/O errors) roll the transaction back;
      // the connection must not go on without one.
      if (sqlite3_get_autocommit(db) != 0 && FAILED(BeginTransaction(db))) {
        DebugLogW(u"[QXMediaLibrary][CommitTransaction] Failed to Begin transaction!");
      }
      return hr;
    }
  }
  // Here no transaction is open: ended just now, or lost earlier to an
  // error that rolled it back.
  const HRESULT hr = BeginTransaction(db);
  if (FAILED(hr)) DebugLogW(u"[QXMediaLibrary][CommitTransaction] Failed to Begin transaction!");
  return hr;
}

HRESULT ReleaseIdleTransaction(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  // Hold the connection's own mutex so no other thread starts stepping a
  // statement between the test and the end of the transaction.
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  if (mutex != nullptr) sqlite3_mutex_enter(mutex);
  HRESULT hr = S_OK;
  if (!HasActiveStatement(db)) {
    if (sqlite3_get_autocommit(db) != 0) {
      hr = BeginTransaction(db);
    } else if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_READ) {
      hr = CommitTransaction(db);
    }
  }
  if (mutex != nullptr) sqlite3_mutex_leave(mutex);
  return hr;
}

HRESULT LeaveTransactionForRead(sqlite3* db) {
  if (db == nullptr) return E_FAIL;
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  if (mutex != nullptr) sqlite3_mutex_enter(mutex);
  HRESULT hr = S_OK;
  if (sqlite3_get_autocommit(db) == 0 && sqlite3_txn_state(db, nullptr) != SQLITE_TXN_WRITE &&
      !HasActiveStatement(db)) {
    hr = EndTransaction(db);
  }
  if (mutex != nullptr) sqlite3_mutex_leave(mutex);
  return hr;
}

void SetBusyRetry(sqlite3* db, BusyRetry retry) {
  std::lock_guard<std::mutex> lock(g_statesMutex);
  const auto state = States().find(db);
  if (state != States().end()) state->second.retry = retry;
}

BusyRetry GetBusyRetry(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_statesMutex);
  const auto state = States().find(db);
  return state != States().end() ? state->second.retry : BusyRetry{};
}

size_t CachedStatementCount(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_statesMutex);
  const auto state = States().find(db);
  if (state == States().end()) return 0;
  size_t idle = 0;
  for (const auto& entry : state->second.statements) idle += entry.second.busy ? 0 : 1;
  return idle;
}

HRESULT CachedStatement::Prepare(sqlite3* db, std::u16string_view sql) {
  Release();
  if (db == nullptr) return E_FAIL;
  // One conversion to UTF-8 also turns lone surrogates into U+FFFD.
  std::string utf8 = Utf16ToUtf8(sql);
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return E_OUTOFMEMORY;
  sqlite3_stmt* stmt = TakeIdle(db, utf8);
  if (stmt == nullptr) {
    const int rc = PrepareUtf8(db, utf8, &stmt);
    if (rc != SQLITE_OK) return HandleReturn(db, rc);
    if (stmt == nullptr) return E_FAIL;  // blank text: nothing to run
  }
  db_ = db;
  stmt_ = stmt;
  key_ = std::move(utf8);
  return S_OK;
}

HRESULT CachedStatement::BindTexts(const std::vector<std::u16string>& values) {
  if (stmt_ == nullptr) return E_FAIL;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string utf8 = Utf16ToUtf8(values[i]);
    const int rc = sqlite3_bind_text(stmt_, static_cast<int>(i + 1), utf8.data(),
                                     static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return HandleReturn(db_, rc);
  }
  return S_OK;
}

HRESULT CachedStatement::Bind(const std::vector<SqlParam>& params) {
  if (stmt_ == nullptr) return E_FAIL;
  for (size_t i = 0; i < params.size(); ++i) {
    const SqlParam& p = params[i];
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (p.kind) {
      case SqlParam::kNull:
        rc = sqlite3_bind_null(stmt_, index);
        break;
      case SqlParam::kInt:
        rc = sqlite3_bind_int64(stmt_, index, p.number);
        break;
      case SqlParam::kText: {
        const std::u16string_view text(static_cast<const char16_t*>(p.data), p.size);
        if (text.size() > static_cast<size_t>(INT_MAX / 4)) return E_OUTOFMEMORY;
        if (HasLoneSurrogate(text)) {
          // SQLite's UTF-16 decoder would mishandle the lone surrogate; the
          // value goes in as the UTF-8 of its cleaned form.
          const std::string utf8 = Utf16ToUtf8(ReplaceLoneSurrogates(text));
          rc = sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT);
        } else {
          rc = sqlite3_bind_text16(stmt_, index, text.empty() ? u"" : text.data(),
                                   static_cast<int>(text.size() * sizeof(char16_t)),
                                   SQLITE_STATIC);
        }
        break;
      }
      case SqlParam::kBlob:
        if (p.size > static_cast<size_t>(INT_MAX)) return E_OUTOFMEMORY;
        // A zero-length blob stays a blob (a NULL would read back as no value).
        rc = p.size == 0 || p.data == nullptr
                 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                 : sqlite3_bind_blob(stmt_, index, p.data, static_cast<int>(p.size),
                                     SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) return HandleReturn(db_, rc);
  }
  return S_OK;
}

void CachedStatement::Release() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Also called by the destructor: a statement that cannot go back to the
  // cache (no memory for its entry) is finalized instead.
  sqlite3_stmt* drop = stmt_;
  try {
    drop = PutIdle(db_, std::move(key_), stmt_);
  } catch (...) {
  }
  if (drop != nullptr) sqlite3_finalize(drop);
  stmt_ = nullptr;
  db_ = nullptr;
  key_.clear();
}

HRESULT ExecSimpleCmd(sqlite3* db, const WCHAR* sql) {
  if (db == nullptr || sql == nullptr) return E_FAIL;
  return ExecWithRetry(db, Utf16ToUtf8(sql), u"ExecSimpleCmd", nullptr);
}

HRESULT PrepareStatement(sqlite3* db, const WCHAR* sql, sqlite3_stmt** stmt) {
  if (stmt == nullptr) return E_POINTER;
  *stmt = nullptr;
  if (db == nullptr || sql == nullptr) return E_FAIL;
  // One conversion to UTF-8 also turns lone surrogates into U+FFFD, which
  // SQLite's own UTF-16 decoder would mishandle.
  const std::string utf8 = Utf16ToUtf8(sql);
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return E_OUTOFMEMORY;
  const int rc = sqlite3_prepare_v2(db, utf8.data(), static_cast<int>(utf8.size()), stmt, nullptr);
  if (rc != SQLITE_OK) {
    const HRESULT hr = HandleReturn(db, rc);
    if (*stmt != nullptr) sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return hr;
  }
  if (*stmt == nullptr) return E_FAIL;  // blank text: nothing to run
  return S_OK;
}

HRESULT StepWithRetry(sqlite3* db, sqlite3_stmt** stmt, DWORD maxTries, DWORD sleepMs) {
  if (stmt == nullptr || *stmt == nullptr) return E_FAIL;
  int rc = sqlite3_step(*stmt);
  for (DWORD steps = 1; PrimaryCode(rc) == SQLITE_BUSY && steps < maxTries; ++steps) {
    if (sleepMs != 0) SleepMs(sleepMs);
    rc = sqlite3_step(*stmt);
  }
  return HandleReturn(db, rc);
}

HRESULT ExecCmd(sqlite3* db, const WCHAR* sql, CMediaLibraryRecord* record, bool bindBlobs) {
  if (db == nullptr) {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Database not found!\n");
    return E_FAIL;
  }
  DebugLogW(u"[QXMediaLibrary][ExecCmd] Ready to execute %s", sql);
  sqlite3_stmt* stmt = nullptr;
  HRESULT hr = PrepareStatement(db, sql, &stmt);
  if (FAILED(hr)) return hr;
  if (bindBlobs && record != nullptr) BindRecordBlobs(stmt, record);
  hr = StepWrite(db, stmt, sql);
  sqlite3_finalize(stmt);
  return hr;
}

HRESULT ExecPrepared(sqlite3* db, sqlite3_stmt* stmt, std::u16string_view logText) {
  if (db == nullptr || stmt == nullptr) {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Database not found!\n");
    return E_FAIL;
  }
  DebugLogW(u"[QXMediaLibrary][ExecCmd] Ready to execute %s", logText);
  const HRESULT hr = StepWrite(db, stmt, logText);
  // Reset at once: a statement left stepped would count as active and keep
  // the connection's transaction from being ended or given back.
  sqlite3_reset(stmt);
  return hr;
}

HRESULT ExecBoundCmd(sqlite3* db, std::u16string_view sql, const std::vector<SqlParam>& params) {
  if (db == nullptr) {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Database not found!\n");
    return E_FAIL;
  }
  if (LiteralFormTooLong(db, sql, params)) {
    DebugLogW(u"[QXMediaLibrary] [HandleReturn] SQLite error = string or blob too big (%s)",
              sql);
    return E_FAIL;
  }
  CachedStatement stmt;
  HRESULT hr = stmt.Prepare(db, sql);
  if (SUCCEEDED(hr)) hr = stmt.Bind(params);
  if (FAILED(hr)) {
    DebugLogW(u"[QXMediaLibrary][ExecCmd] Failed to prepare %s", sql);
    return hr;
  }
  return ExecPrepared(db, stmt.get(), sql);
}

HRESULT EnsureSchema(sqlite3* db, const std::vector<std::u16string>& statements) {
  if (statements.empty()) return S_OK;
  if (db == nullptr) return E_FAIL;
  if (HasVersionRow(db)) return S_OK;
  // An immediate transaction takes the write lock before the second look,
  // so of two processes opening a new file at once only one bootstraps it.
  const HRESULT begun = ExecWithRetry(db, "BEGIN IMMEDIATE TRANSACTION", u"BeginTransaction",
                                      u"[QXMediaLibrary][BeginTransaction] Failed to begin "
                                      u"transaction after tries %d times");
  if (HasVersionRow(db)) {
    // Another connection made the schema; ending this one's transaction
    // only gives back the write lock.
    return SUCCEEDED(begun) ? EndTransaction(db) : S_OK;
  }
  // A statement that fails (logged where it fails) does not stop the ones
  // after it: each one that runs is recorded.
  for (size_t i = 0; i < statements.size(); ++i) {
    (void)ExecSimpleCmd(db, statements[i].c_str());
    const std::u16string record = Format(
        u"INSERT INTO VersionList(version, sequence, command) VALUES(%d, %d, '%s')", 0,
        static_cast<int>(i), CSQLQueryBasic::EscapeQuote(statements[i]));
    (void)ExecSimpleCmd(db, record.c_str());
  }
  if (sqlite3_get_autocommit(db) == 0) return EndTransaction(db);
  return S_OK;
}

}  // namespace qxml
