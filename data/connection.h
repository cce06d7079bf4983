// One SQLite connection of a database file: opening and closing it, its
// pragmas, its always-open transaction, statements run with the library's
// busy retries, and the one mapping of SQLite result codes to HRESULTs.
//
// The library installs no busy handler: a statement that finds the file
// locked is tried again by these functions, kBusyTries times kBusyPauseMs
// apart (a connection of OpenDB may be given another budget through
// SetBusyRetry), and then gives QXML_E_DB_BUSY.
//
// A connection of OpenDB keeps a small cache of prepared statements keyed by
// their text (CachedStatement); CloseDB finalizes them before the close. The
// fixed statements (BEGIN, END) are run from it too, and so are the inserts
// and updates of the write workers (ExecBoundCmd), whose texts carry "?"
// for every value.
//
// Every cached connection keeps a transaction open (BEGIN is deferred, so an
// open transaction holds no lock until it reads or writes). The data of a
// write reach the file when that transaction ends.
//
// Thread-safety: a connection is opened in SQLite's serialized mode, so
// these functions may be called on one connection from several threads; the
// library still runs every write under its database-operation lock.
#ifndef QXML_DATA_CONNECTION_H_
#define QXML_DATA_CONNECTION_H_

#include <string>
#include <string_view>
#include <vector>

#include "data/sql_param.h"
#include "qxml/base.h"

struct sqlite3;
struct sqlite3_stmt;
class CMediaLibraryRecord;

namespace qxml {

constexpr DWORD kBusyTries = 30;
constexpr DWORD kBusyPauseMs = 100;

// How often a busy statement is tried and how far apart.
struct BusyRetry {
  DWORD tries = kBusyTries;
  DWORD pauseMs = kBusyPauseMs;
};
// The budget of a connection of OpenDB (the default one for any other).
// Tests give a short pause so a give-up does not take seconds.
void SetBusyRetry(sqlite3* db, BusyRetry retry);
BusyRetry GetBusyRetry(sqlite3* db);

// The statements of the connections that are fixed texts.
inline constexpr char16_t kBeginTransactionSql[] = u"BEGIN TRANSACTION";
inline constexpr char16_t kEndTransactionSql[] = u"END TRANSACTION";

// HandleReturn: SQLITE_OK and SQLITE_DONE -> S_OK; SQLITE_ROW -> QXML_S_ROW;
// SQLITE_BUSY -> QXML_E_DB_BUSY (logged); any other code -> E_FAIL, logged
// with the connection's error message (db may be NULL). Extended result
// codes are reduced to their primary code first.
[[nodiscard]] HRESULT HandleReturn(sqlite3* db, int sqliteResult);

// OpenDB: opens an existing database file, never creating one. path is the
// file's Windows path. E_FAIL for a NULL path, one shorter than 4 units, a
// file that does not exist (or is not a regular file), or a failed open;
// *db is then NULL and nothing is left open. On S_OK *db is a new
// connection that the caller closes with CloseDB.
//
// A file the process may not write, or one in a folder where it may not
// make files (the -wal, -shm or -journal SQLite writes beside it), is
// opened for reading only (IsReadOnlyConnection; logged): its queries
// work, and every statement that writes fails with E_FAIL and a log line
// that names the file read-only. The open fails when the file cannot even
// be read.
[[nodiscard]] HRESULT OpenDB(sqlite3** db, const WCHAR* path);
// True for a connection that can only read (see OpenDB).
bool IsReadOnlyConnection(sqlite3* db);
// The Windows path OpenDB opened the connection by; for any other
// connection SQLite's name of its file; "" for NULL.
std::u16string ConnectionFilePath(sqlite3* db);
// False when the folder of the file path (Windows form) exists but the
// process may not make files in it (it is read-only to the process, or on
// a read-only file system); true otherwise, a missing folder included.
[[nodiscard]] bool CanCreateFileBeside(const WCHAR* path);
// Tests only: from now on OpenDB and CanCreateFileBeside take exactly this
// POSIX path for one the process may not write (a file open for writing
// fails as with EACCES; a folder refuses new files), whoever the process
// runs as. "" ends it.
void SetUnwritablePathForTest(const std::string& posixPath);
// CloseDB: closes the connection (statements still alive keep it until they
// are finalized). S_OK, E_FAIL for NULL.
[[nodiscard]] HRESULT CloseDB(sqlite3* db);

// The log pages at which a connection copies the write-ahead log into the
// file itself (SetPragma; see also LogCheckpointer).
constexpr int kLogCheckpointPages = 10000;

// SetPragma: write-ahead logging with synchronous NORMAL, so a crash or a
// power loss can lose the last commits but never corrupt the file. Each
// pragma is tried through the busy retry; S_OK, or the failure of the first
// pragma that failed (callers may ignore it: the connection still works in
// the file's own journal mode).
[[nodiscard]] HRESULT SetPragma(sqlite3* db);
// BeginTransaction: "BEGIN TRANSACTION" with the busy retry.
[[nodiscard]] HRESULT BeginTransaction(sqlite3* db);
// EndTransaction: "END TRANSACTION" with the busy retry; E_FAIL for NULL.
[[nodiscard]] HRESULT EndTransaction(sqlite3* db);
// CommitTransaction: ends the open transaction and begins the next one, so
// the connection again holds an open transaction. When no transaction was
// open (an error rolled it back), only the new one is begun. When the end
// fails and SQLite rolled the transaction back, a new one is begun all the
// same; the end's failure is returned. An end that failed while the
// transaction stayed open (busy) leaves it open.
[[nodiscard]] HRESULT CommitTransaction(sqlite3* db);
// After a call that wrote nothing: ends a transaction that only read and
// begins the next one, so its read snapshot (and in rollback-journal mode
// its shared lock) never blocks another connection to the same file; begins
// a transaction when none is open. Does nothing while a write is pending in
// the transaction or while one of the connection's statements is being
// stepped. S_OK or the failure of the end or begin.
[[nodiscard]] HRESULT ReleaseIdleTransaction(sqlite3* db);

// ExecSimpleCmd: runs sql (one or more statements, handed to SQLite as
// UTF-8) with the busy retry. S_OK or the mapped failure.
[[nodiscard]] HRESULT ExecSimpleCmd(sqlite3* db, const WCHAR* sql);
// ExecCmd: prepares and steps one statement. With bindBlobs and a record,
// the blobs of the record's blob parameter queue are bound to the "?"
// parameters in queue order (a zero-length blob as a zero-length blob, a
// queued id the record holds no blob for as NULL), without copying: the
// record must live through the call. SQLITE_BUSY is retried kBusyTries
// times kBusyPauseMs apart; a transaction that only read is ended and begun
// again before a retry, since its old snapshot could never be written from.
// S_OK or QXML_S_ROW on success, else the mapped failure (E_FAIL for a NULL
// connection or an empty statement).
[[nodiscard]] HRESULT ExecCmd(sqlite3* db, const WCHAR* sql, CMediaLibraryRecord* record, bool bindBlobs);
// ExecPrepared: steps a prepared statement (its values bound) with the busy
// retry of ExecCmd, then resets it, keeping its bindings. logText names the
// statement in the log. S_OK or QXML_S_ROW on success (sqlite3_changes
// then counts its rows), else the mapped failure.
[[nodiscard]] HRESULT ExecPrepared(sqlite3* db, sqlite3_stmt* stmt, std::u16string_view logText);
// ExecBoundCmd: one statement with "?" parameters, taken from the
// connection's statement cache (prepared on its first use), params bound
// (CachedStatement::Bind), stepped as by ExecPrepared and given back. S_OK
// or QXML_S_ROW, else the mapped failure of the prepare, bind or step.
[[nodiscard]] HRESULT ExecBoundCmd(sqlite3* db, std::u16string_view sql,
                                   const std::vector<SqlParam>& params);
// PrepareStatement: the UTF-16 text prepared on db. S_OK with *stmt set
// (the caller finalizes it), or the mapped failure with *stmt NULL; an
// empty text (no statement in it) gives E_FAIL.
[[nodiscard]] HRESULT PrepareStatement(sqlite3* db, const WCHAR* sql, sqlite3_stmt** stmt);
// StepWithRetry: steps *stmt; while the answer is SQLITE_BUSY and fewer than
// maxTries steps were made, sleeps sleepMs and steps again. The last answer
// mapped by HandleReturn (QXML_S_ROW for a row, S_OK when done).
[[nodiscard]] HRESULT StepWithRetry(sqlite3* db, sqlite3_stmt** stmt, DWORD maxTries = kBusyTries,
                      DWORD sleepMs = kBusyPauseMs);

// A statement taken from the connection's statement cache, or prepared when
// the cache has none of that text idle. Release (and the destructor) resets
// it, clears its bindings and gives it back to the cache; on a connection
// without a cache (not opened by OpenDB, or closed since) it is finalized.
// A statement is in use by one holder at a time: two holders of the same
// text get two statements. Holders must not outlive CloseDB of the
// connection.
class CachedStatement {
 public:
  CachedStatement() = default;
  ~CachedStatement() { Release(); }
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  // As PrepareStatement: S_OK, or the mapped failure (E_FAIL for an empty
  // text) with nothing held.
  [[nodiscard]] HRESULT Prepare(sqlite3* db, std::u16string_view sql);
  // Binds values as the texts of parameters 1, 2, ... S_OK or the mapped
  // failure of the first bind that failed.
  [[nodiscard]] HRESULT BindTexts(const std::vector<std::u16string>& values);
  // Binds params to parameters 1, 2, ...: integers as 64-bit integers,
  // texts as text (a text with a lone surrogate has it replaced by U+FFFD
  // first, as every text the library writes), blobs as blobs (a zero-length
  // one stays a zero-length blob). Texts and blobs are not copied: their
  // storage must outlive the holder's use of the statement. S_OK or the
  // mapped failure of the first bind that failed.
  [[nodiscard]] HRESULT Bind(const std::vector<SqlParam>& params);
  void Release();
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** address() { return &stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string key_;  // the UTF-8 text it was prepared from
};
// The number of idle statements a connection's cache keeps; the least
// recently used one is finalized beyond it.
constexpr size_t kStatementCacheSize = 32;
// The idle statements in the connection's cache (0 for a connection
// without one).
size_t CachedStatementCount(sqlite3* db);

// Before a read-only statement: when the open transaction holds no write
// and none of the connection's statements is being stepped, ends it, so the
// read runs in a read transaction of its own that ends with the statement's
// reset and never keeps an old snapshot. ReleaseIdleTransaction (the
// connection's give-back) begins the next transaction. S_OK or the failure
// of the end.
[[nodiscard]] HRESULT LeaveTransactionForRead(sqlite3* db);

// EnsureSchema: the schema bootstrap. With an empty statement list nothing
// happens. Otherwise, when the file's VersionList has no row yet, each
// statement i is run and recorded in VersionList (version 0, sequence i,
// the statement's text), all in one immediate transaction, so two processes
// opening a new file together bootstrap it once. The statements' own
// results are not looked at (a failing statement still gets its row when
// the insert succeeds). S_OK.
[[nodiscard]] HRESULT EnsureSchema(sqlite3* db, const std::vector<std::u16string>& statements);

}  // namespace qxml

#endif  // QXML_DATA_CONNECTION_H_
