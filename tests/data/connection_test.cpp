// One connection: result mapping, open and close, pragmas, transactions,
// busy retries, blob binding and the schema bootstrap.
#include "data/connection.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>

#include "data/record.h"
#include "data/sql_query.h"
#include "database_files_test_util.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/test_env.h"
#include "platform/text.h"
#include "qxml/result_codes.h"
#include "core/debug_log.h"

namespace qxml {
namespace {

using qxml_test::MakeCatalogueFile;
using qxml_test::RawDb;
using qxml_test::TempDir;

// The debug switches are read from a registry store of the test's own, so
// switching the log on here touches no other test.
TempDir g_registryDir;
// Objects in one file are initialized in the order of their definitions, so the directory exists
// before path() is read here. Destruction runs the other way: the environment entry goes before
// the directory it points to.
qxml_test::ScopedEnv g_registryEnv{"QXML_REGISTRY_DIR", g_registryDir.path()};

// Writes the debug log of its lifetime to a file of its own.
class LogCapture {
 public:
  // dir_ is declared before env_, so the directory is ready when the log path is built from it.
  // Switch(1) runs in the body, after both members, so the path is already in the environment when
  // the switches are reset.
  LogCapture() : env_("QXML_DEBUG_LOG", dir_ / "debug.log") { Switch(1); }
  ~LogCapture() { Switch(0); }
  // Reads the file as it stands now. The file lies in dir_, so the text has to be taken while the
  // capture is alive.
  std::string Text() const { return qxml_test::ReadTextFile(dir_ / "debug.log"); }

 private:
  // Writes the switch to the registry and then resets the switches. The reset comes last: one done
  // before the write could pick up the old value again.
  static void Switch(DWORD on) {
    RegKey key;
    EXPECT_EQ(key.Create(RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              ERROR_SUCCESS);
    EXPECT_EQ(key.SetDword(u"DumpMsg", on), ERROR_SUCCESS);
    ResetDebugSwitchesForTest();
  }
  TempDir dir_;
  qxml_test::ScopedEnv env_;
};

// Counts occurrences by searching again one character after each hit, so overlapping ones count
// too: "aa" is found twice in "aaa". An empty part would match at each position and at the end,
// giving size() + 1.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Extended SQLite codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517 = 2
// * 256 + 5, and 5 is SQLITE_BUSY. Such codes must map like their primary code, or a busy answer
// would pass for a plain failure. SQLITE_LOCKED is a different code, 6, and counts as a failure.
// The null connection shows that the mapping needs none.
TEST(HandleReturn, MapsEveryAnswer) {
  struct Case {
    int rc;
    HRESULT hr;
  } cases[] = {
      {SQLITE_OK, S_OK},
      {SQLITE_DONE, S_OK},
      {SQLITE_ROW, QXML_S_ROW},
      {SQLITE_BUSY, QXML_E_DB_BUSY},
      {SQLITE_BUSY_SNAPSHOT, QXML_E_DB_BUSY},
      {SQLITE_BUSY_RECOVERY, QXML_E_DB_BUSY},
      {SQLITE_ERROR, E_FAIL},
      {SQLITE_CONSTRAINT, E_FAIL},
      {SQLITE_CONSTRAINT_UNIQUE, E_FAIL},
      {SQLITE_LOCKED, E_FAIL},
      {SQLITE_MISUSE, E_FAIL},
      {SQLITE_FULL, E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(HandleReturn(nullptr, c.rc), c.hr) << c.rc;
}

class ConnectionTest : public ::testing::Test {
 protected:
  // The drive table comes first, because the path given to OpenDB is found through drive T. The
  // file has to be made before the open, which creates none.
  void SetUp() override {
    SetDriveTable({{u'T', dir_.path()}});
    path_ = dir_ / "cat.db";
    ASSERT_TRUE(MakeCatalogueFile(path_));
    ASSERT_EQ(OpenDB(&db_, u"T:\\cat.db"), S_OK);
  }
  // db_ is null when the open in SetUp failed, as TearDown still runs then, and when a test has
  // closed the connection itself and cleared the pointer.
  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_EQ(CloseDB(db_), S_OK);
    }
    SetDriveTable({});
  }
  // Runs a query on our connection and returns its first integer.
  long long Int(const char* sql) {
    // Uses the SQLite calls directly, so a check does not lean on the functions under test. The
    // answer is -1 when the text does not compile or gives no row. The finalize matters as much as
    // the value: a statement left on its row would keep a read transaction busy. Finalizing a null
    // statement does nothing.
    sqlite3_stmt* s = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return v;
  }

  TempDir dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

// The failing paths are null, empty, a bare drive root, a missing file, a folder, and a drive that
// is not in the table. The last two cases name the same file, once in other letter case, and both
// must open it.
TEST_F(ConnectionTest, OpenNeverCreatesAFile) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  struct Case {
    const char16_t* path;
    HRESULT hr;
  } cases[] = {
      {nullptr, E_FAIL},        {u"", E_FAIL},           {u"T:\\", E_FAIL},
      {u"T:\\nothing.db", E_FAIL}, {u"T:\\sub", E_FAIL}, {u"Q:\\cat.db", E_FAIL},
      {u"T:\\cat.db", S_OK},    {u"t:\\CAT.DB", S_OK},
  };
  for (const Case& c : cases) {
    // A pointer that is neither null nor valid goes in, so finding null after a failed open shows
    // that OpenDB wrote it and did not just leave the caller's value alone.
    sqlite3* db = reinterpret_cast<sqlite3*>(1);
    EXPECT_EQ(OpenDB(&db, c.path), c.hr) << (c.path ? Utf16ToUtf8(c.path) : "NULL");
    if (SUCCEEDED(c.hr)) {
      EXPECT_NE(db, nullptr);
      EXPECT_EQ(CloseDB(db), S_OK);
    } else {
      EXPECT_EQ(db, nullptr);
    }
  }
  // SQLite's plain open creates a missing file by default, so the failed open of nothing.db is
  // also checked on disk. access returns nonzero when the name is absent.
  EXPECT_NE(access((dir_ / "nothing.db").c_str(), F_OK), 0);
  EXPECT_EQ(CloseDB(nullptr), E_FAIL);
}

TEST_F(ConnectionTest, PragmasGiveWriteAheadLogging) {
  EXPECT_EQ(SetPragma(db_), S_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  // Unlike the WAL mode, which is stored in the file, this setting and the two below belong to the
  // connection. They have to be read through db_; a second connection would show its own values.
  EXPECT_EQ(Int("PRAGMA synchronous"), 1);  // NORMAL
  // The log is copied into the file every 10,000 pages, and cut back to
  // 8 MB after a copy.
  EXPECT_EQ(Int("PRAGMA wal_autocheckpoint"), 10000);
  EXPECT_EQ(Int("PRAGMA journal_size_limit"), 8 << 20);
}

TEST_F(ConnectionTest, FailedStatementsAreFailures) {
  // The same text is run twice: the first creates the table, the second fails because the table is
  // there. A mistake in the SQL and a refusal at run time give the same E_FAIL.
  EXPECT_EQ(ExecSimpleCmd(db_, u"CREATE TABLE x(a)"), S_OK);
  EXPECT_EQ(ExecSimpleCmd(db_, u"CREATE TABLE x(a)"), E_FAIL);
  EXPECT_EQ(ExecSimpleCmd(db_, u"NOT SQL"), E_FAIL);
  EXPECT_EQ(ExecCmd(db_, u"NOT SQL", nullptr, false), E_FAIL);
  // SQLite compiles an empty text to no statement at all and reports SQLITE_OK. The failure
  // expected here therefore has to come from a check of ExecCmd's own, not from SQLite's answer.
  EXPECT_EQ(ExecCmd(db_, u"", nullptr, false), E_FAIL);
  EXPECT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('A')", nullptr, false),
            S_OK);
  // The unique path: the second insert fails.
  EXPECT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('A')", nullptr, false),
            E_FAIL);
  // ExecCmd hands on the answer of the step, so a statement that yields a row gives QXML_S_ROW,
  // where the insert above gave S_OK. A caller that compares with S_OK would take this for a
  // failure.
  EXPECT_EQ(ExecCmd(db_, u"SELECT 1", nullptr, false), QXML_S_ROW);
  EXPECT_EQ(ExecCmd(nullptr, u"SELECT 1", nullptr, false), E_FAIL);
  EXPECT_EQ(ExecSimpleCmd(nullptr, u"SELECT 1"), E_FAIL);
}

TEST_F(ConnectionTest, StepWithRetryGivesRowsThenDone) {
  // Two rows go in, so three steps are needed below: a row, a row, then S_OK for the end. The end
  // of the rows is thus told from a row by the code alone.
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a'),('b')"), S_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(PrepareStatement(db_, u"SELECT mediaName FROM PlaylistInfo", &s), S_OK);
  EXPECT_EQ(StepWithRetry(db_, &s), QXML_S_ROW);
  EXPECT_EQ(StepWithRetry(db_, &s), QXML_S_ROW);
  EXPECT_EQ(StepWithRetry(db_, &s), S_OK);
  sqlite3_finalize(s);
  // The statement is gone after the finalize, so the old pointer must not be used again. The last
  // check in this test steps s and relies on it being null.
  s = nullptr;
  EXPECT_EQ(PrepareStatement(db_, u"SELECT nothing FROM PlaylistInfo", &s), E_FAIL);
  EXPECT_EQ(s, nullptr);
  // Blanks alone also compile to no statement without an SQLite error, so PrepareStatement has to
  // refuse them itself. s stays null, and StepWithRetry answers E_FAIL for it.
  EXPECT_EQ(PrepareStatement(db_, u"  ", &s), E_FAIL);
  EXPECT_EQ(StepWithRetry(db_, &s), E_FAIL);
}

// sqlite3_get_autocommit gives 0 while a transaction is open. CommitTransaction ends the current
// one and begins the next, so the value is 0 before and after it. EndTransaction is the call that
// finishes without beginning another.
TEST_F(ConnectionTest, CommitKeepsATransactionOpen) {
  EXPECT_EQ(EndTransaction(nullptr), E_FAIL);
  EXPECT_EQ(CommitTransaction(nullptr), E_FAIL);
  ASSERT_EQ(BeginTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')"), S_OK);
  EXPECT_EQ(CommitTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  // A second connection sees committed rows and no others, so a count of 1 proves that the row
  // really left the transaction, although db_ is inside one again.
  RawDb other(path_);
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 1);

  // A transaction lost to an error (here rolled back by hand): the commit
  // finds none open and begins one.
  ASSERT_EQ(ExecSimpleCmd(db_, u"ROLLBACK"), S_OK);
  ASSERT_NE(sqlite3_get_autocommit(db_), 0);
  EXPECT_EQ(CommitTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  EXPECT_EQ(EndTransaction(db_), S_OK);
}

// Counterpart to the lost transaction above: here the commit fails but SQLite keeps the
// transaction. CommitTransaction must neither roll back nor begin another, or the pending rows
// would be lost or the caller misled.
TEST_F(ConnectionTest, FailedCommitThatKeepsTheTransactionLeavesItOpen) {
  ASSERT_EQ(ExecSimpleCmd(db_, u"PRAGMA foreign_keys = ON"), S_OK);
  ASSERT_EQ(ExecSimpleCmd(db_,
                          u"CREATE TABLE P(id INTEGER PRIMARY KEY); CREATE TABLE C(p INTEGER "
                          u"REFERENCES P(id) DEFERRABLE INITIALLY DEFERRED)"),
            S_OK);
  ASSERT_EQ(BeginTransaction(db_), S_OK);
  // The key is deferred, so this insert succeeds although P has no row 5, and the check waits for
  // the commit. Once P holds 5, the same commit goes through.
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO C VALUES(5)"), S_OK);
  EXPECT_EQ(CommitTransaction(db_), E_FAIL);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);  // still open: the row can be mended
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO P VALUES(5)"), S_OK);
  EXPECT_EQ(CommitTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
}

TEST_F(ConnectionTest, IdleTransactionIsReleasedOnlyWhenItOnlyRead) {
  ASSERT_EQ(SetPragma(db_), S_OK);
  // The transaction takes no snapshot until the first read, which is why a count follows before
  // the state is checked. After the release the state is NONE while autocommit is still 0: the old
  // transaction was ended and a fresh one begun that has read nothing yet.
  ASSERT_EQ(BeginTransaction(db_), S_OK);
  EXPECT_EQ(Int("SELECT count(*) FROM MusicInfo"), 0);
  EXPECT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_READ);
  EXPECT_EQ(ReleaseIdleTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_NONE);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);

  // A statement being stepped keeps its transaction.
  sqlite3_stmt* s = nullptr;
  // MusicInfo is empty, so the first half yields nothing and the second half supplies the one row.
  // Reading the table still opens the read transaction, and after a single step the statement is
  // unfinished, which is the condition wanted here.
  ASSERT_EQ(PrepareStatement(db_, u"SELECT 1 FROM MusicInfo UNION ALL SELECT 2", &s), S_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(ReleaseIdleTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_READ);
  sqlite3_finalize(s);

  // Pending writes stay in their transaction.
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO PlaylistInfo(mediaName) VALUES('w')"), S_OK);
  EXPECT_EQ(ReleaseIdleTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_WRITE);
  RawDb other(path_);
  // The release must not commit on the quiet: the row written above is still invisible from
  // outside.
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 0);

  // No transaction at all: one is begun.
  ASSERT_EQ(EndTransaction(db_), S_OK);
  EXPECT_EQ(ReleaseIdleTransaction(db_), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  EXPECT_EQ(ReleaseIdleTransaction(nullptr), E_FAIL);
}

// Three sizes are stored and read back: three bytes, none, and 100,000. The empty one is the
// delicate case: data() of an empty vector may be null, and sqlite3_bind_blob stores NULL for a
// null pointer. The typeof check tells an empty blob from a NULL.
TEST_F(ConnectionTest, BlobsAreBoundInQueueOrder) {
  struct Case {
    std::vector<BYTE> bytes;
  } cases[] = {{{1, 2, 3}}, {{}}, {std::vector<BYTE>(100000, 0xAB)}};
  int n = 0;
  for (const Case& c : cases) {
    CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_ThumbnailSmall);
    ASSERT_NE(r, nullptr);
    // Each case gets a path of its own, P0, P1 and P2, so that its row can be found again. The
    // text length passed next includes the closing null, 3 for "P0", while the blob length is the
    // bare byte count.
    const std::u16string path = u"P" + Utf8ToUtf16(std::to_string(n++));
    ASSERT_EQ(r->SetFieldValue_WSTR(FID_ThumbnailSmall_mediaFullPath, path.c_str(),
                                    static_cast<DWORD>(path.size() + 1)),
              S_OK);
    ASSERT_EQ(r->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, c.bytes.data(),
                                    static_cast<DWORD>(c.bytes.size())),
              S_OK);
    std::u16string columns, values;
    ASSERT_EQ(r->BuildInsertColumnsAndValues(&columns, &values), S_OK);
    const std::u16string sql = u"INSERT INTO ThumbnailSmall (" + columns + u") VALUES (" + values + u")";
    // The record goes along with the statement and true asks for its blob to be bound, so it may
    // be released only after this call. No transaction is open, so the row is committed at once
    // and the second connection can see it.
    EXPECT_EQ(ExecCmd(db_, sql.c_str(), r, true), S_OK);
    r->Release();
    RawDb other(path_);
    const std::string where = " FROM ThumbnailSmall WHERE mediaFullPath = '" + Utf16ToUtf8(path) + "'";
    EXPECT_EQ(other.Text("SELECT typeof(thumbnail)" + where), "blob");
    EXPECT_EQ(other.Int("SELECT length(thumbnail)" + where), static_cast<long long>(c.bytes.size()));
    std::string hex;
    // Builds the expected hex of at most two bytes: 1, 2, 3 gives "0102", the empty blob gives "",
    // and the large one gives "ABAB". The buffer holds two digits and the closing null.
    for (size_t i = 0; i < c.bytes.size() && i < 2; ++i) {
      char b[3];
      snprintf(b, sizeof b, "%02X", c.bytes[i]);
      hex += b;
    }
    EXPECT_EQ(other.Text("SELECT hex(substr(thumbnail, 1, 2))" + where), hex);
  }
}

// Another connection wrote after this one read inside its transaction: the
// old snapshot can never be written from, so the write ends the reading
// transaction and succeeds instead of staying busy for ever.
TEST_F(ConnectionTest, WriteAfterAnotherConnectionWroteDoesNotStayBusy) {
  // WAL is needed for this scene: in it another connection can commit while this one holds a read
  // snapshot. With a rollback journal the open read would block that commit.
  ASSERT_EQ(SetPragma(db_), S_OK);
  ASSERT_EQ(BeginTransaction(db_), S_OK);
  // This read fixes the snapshot. The other connection then commits past it, so SQLite would
  // answer a write from here with SQLITE_BUSY_SNAPSHOT however often it was tried. The final count
  // of 2 shows that both rows survive.
  EXPECT_EQ(Int("SELECT count(*) FROM MusicInfo"), 0);
  RawDb other(path_);
  ASSERT_EQ(other.Exec("INSERT INTO MusicInfo(mediaFullPath) VALUES('OTHER')"), SQLITE_OK);
  EXPECT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('MINE')", nullptr, false),
            S_OK);
  EXPECT_EQ(CommitTransaction(db_), S_OK);
  EXPECT_EQ(other.Int("SELECT count(*) FROM MusicInfo"), 2);
}

TEST_F(ConnectionTest, BusyWriteIsRetriedUntilTheLockGoes) {
  ASSERT_EQ(SetPragma(db_), S_OK);
  RawDb other(path_);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the lock
  // is surely held before the thread starts.
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  std::atomic<bool> released{false};
  Thread holder;
  // From here on the thread alone uses other, and it gives up the lock after 300 ms. The lambda
  // holds references to locals of this test, so the thread has to be joined before they go out of
  // scope.
  ASSERT_TRUE(holder.Start([&] {
    SleepMs(300);
    other.Exec("COMMIT");
    released = true;
  }));
  EXPECT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('LATE')", nullptr, false),
            S_OK);
  EXPECT_TRUE(released.load());
  EXPECT_TRUE(holder.Join(10000));
}

TEST_F(ConnectionTest, BusyWriteGivesUpAfterItsTries) {
  ASSERT_EQ(SetPragma(db_), S_OK);
  EXPECT_EQ(GetBusyRetry(db_).tries, kBusyTries);
  EXPECT_EQ(GetBusyRetry(db_).pauseMs, kBusyPauseMs);
  // The default number of tries with a short pause: the give-up comes after
  // the same tries without taking seconds.
  SetBusyRetry(db_, BusyRetry{kBusyTries, 1});
  RawDb other(path_);
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  EXPECT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('NEVER')", nullptr, false),
            QXML_E_DB_BUSY);
  std::string log;
  {
    // The capture starts after the ExecCmd above, so the log holds the messages of this one call.
    // The inner scope switches the log off again, and the text is copied out before the directory
    // goes.
    LogCapture capture;
    EXPECT_EQ(ExecSimpleCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('NEVER')"),
              QXML_E_DB_BUSY);
    log = capture.Text();
  }
  other.Exec("ROLLBACK");
  // A pause after each busy answer but the last, which ends the tries.
  const std::string pause =
      "[QXMediaLibrary][ExecSimpleCmd] Database is locked: Going to sleep and try (Current try "
      "count = ";
  EXPECT_EQ(CountOf(log, pause), kBusyTries - 1) << log;
  // The closing bracket is part of the search, so 29 cannot match the start of a longer number.
  // The last pause is number 29 and no number 30 follows. The busy message of HandleReturn appears
  // once, for the final answer and not for each try.
  EXPECT_EQ(CountOf(log, pause + "29)"), 1u) << log;
  EXPECT_EQ(CountOf(log, pause + "30)"), 0u) << log;
  EXPECT_EQ(CountOf(log, "[QXMediaLibrary] [HandleReturn] QXML SQLite Busy"), 1u) << log;
}

// The cached statements of a connection: one per text, reused with its
// bindings cleared, finalized by the close.
TEST_F(ConnectionTest, CachedStatementsAreReusedAndFinalizedByTheClose) {
  ASSERT_EQ(ExecSimpleCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('A'), ('B')"), S_OK);
  // Other calls may have put statements into the cache already, so the later checks count from
  // this number and not from zero.
  const size_t before = CachedStatementCount(db_);
  sqlite3_stmt* first = nullptr;
  for (const char16_t* value : {u"A", u"B", u"C"}) {
    // Declared inside the loop, the holder gives its statement back at the end of each pass, which
    // is what lets the next pass get the same one.
    CachedStatement stmt;
    ASSERT_EQ(stmt.Prepare(db_, u"SELECT count(*) FROM MusicInfo WHERE mediaFullPath = ?"), S_OK);
    if (first == nullptr) first = stmt.get();
    EXPECT_EQ(stmt.get(), first);  // the same statement each time
    ASSERT_EQ(stmt.BindTexts({value}), S_OK);
    ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt.get(), 0), value[0] == u'C' ? 0 : 1);
  }
  EXPECT_EQ(CachedStatementCount(db_), before + 1);
  {
    // Two holders of one text hold two statements; the second goes back
    // finalized, as the cache keeps one per text.
    CachedStatement a, b;
    ASSERT_EQ(a.Prepare(db_, u"SELECT count(*) FROM MusicInfo WHERE mediaFullPath = ?"), S_OK);
    ASSERT_EQ(b.Prepare(db_, u"SELECT count(*) FROM MusicInfo WHERE mediaFullPath = ?"), S_OK);
    EXPECT_NE(a.get(), b.get());
    // Bindings are cleared on reuse: unbound, the parameter is NULL.
    ASSERT_EQ(sqlite3_step(a.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(a.get(), 0), 0);
  }
  EXPECT_EQ(CachedStatementCount(db_), before + 1);
  {
    // A statement held through a run of other texts is never pushed out
    // from under its holder: given back, it is the one the next gets.
    sqlite3_stmt* held = nullptr;
    {
      CachedStatement a;
      ASSERT_EQ(a.Prepare(db_, u"SELECT 'held'"), S_OK);
      held = a.get();
      // Forty other texts, numbered from 1000 so that they differ from those of the later loop,
      // press on the cache while a is held. Stepping a each time shows that it still works, and
      // the reset readies it for the next pass.
      for (int i = 0; i < 40; ++i) {
        CachedStatement other;
        ASSERT_EQ(other.Prepare(db_, Utf8ToUtf16("SELECT " + std::to_string(1000 + i))), S_OK);
        ASSERT_EQ(sqlite3_step(a.get()), SQLITE_ROW);
        ASSERT_EQ(sqlite3_reset(a.get()), SQLITE_OK);
      }
    }
    CachedStatement again;
    ASSERT_EQ(again.Prepare(db_, u"SELECT 'held'"), S_OK);
    EXPECT_EQ(again.get(), held);
  }
  // Fifty distinct texts are given back one after another, yet the count stops at
  // kStatementCacheSize: a full cache drops statements to take new ones.
  for (int i = 0; i < 50; ++i) {
    CachedStatement stmt;
    ASSERT_EQ(stmt.Prepare(db_, Utf8ToUtf16("SELECT " + std::to_string(i))), S_OK);
  }
  EXPECT_EQ(CachedStatementCount(db_), kStatementCacheSize);
  CachedStatement blank;
  EXPECT_EQ(blank.Prepare(db_, u"  "), E_FAIL);
  EXPECT_EQ(blank.get(), nullptr);
  EXPECT_EQ(CloseDB(db_), S_OK);
  // Cleared so that TearDown does not close the same connection a second time.
  db_ = nullptr;
}

// A read-only statement runs outside a transaction that holds no write;
// one that holds a write is left as it is.
TEST_F(ConnectionTest, ReadLeavesOnlyATransactionWithoutWrites) {
  ASSERT_EQ(BeginTransaction(db_), S_OK);
  EXPECT_EQ(Int("SELECT count(*) FROM MusicInfo"), 0);
  ASSERT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_READ);
  // Ends the reading transaction without beginning another, unlike ReleaseIdleTransaction, so
  // autocommit is on and a read that follows takes a fresh snapshot. With a write pending it still
  // answers S_OK but changes nothing, since ending the transaction would commit or lose that
  // write.
  EXPECT_EQ(LeaveTransactionForRead(db_), S_OK);
  EXPECT_NE(sqlite3_get_autocommit(db_), 0);
  EXPECT_EQ(ReleaseIdleTransaction(db_), S_OK);  // the give-back begins the next one
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  ASSERT_EQ(ExecCmd(db_, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('W')", nullptr, false),
            S_OK);
  EXPECT_EQ(LeaveTransactionForRead(db_), S_OK);
  EXPECT_EQ(sqlite3_txn_state(db_, nullptr), SQLITE_TXN_WRITE);
  EXPECT_EQ(CommitTransaction(db_), S_OK);
}

// ---------------------------------------------------------------------------
// Schema bootstrap

class EnsureSchemaTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // Registered after the base SetUp, so the statements of the opening are not counted. SQLite
    // keeps the fixture pointer, which stays valid because TearDown closes the connection before
    // the fixture is destroyed.
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &EnsureSchemaTest::Trace, this);
  }
  // SQLite calls this through a plain function pointer, so it is static and gets the fixture back
  // from the context argument.
  static int Trace(unsigned, void* self, void*, void*) {
    static_cast<EnsureSchemaTest*>(self)->statements_++;
    return 0;
  }
  struct Row {
    long long version, sequence;
    std::string command;
  };
  // Reads the list over a second connection for two reasons: its statements do not pass through
  // the trace on db_, so statements_ is not disturbed, and it sees nothing that EnsureSchema left
  // uncommitted. A missing table gives an empty list.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    RawDb other(path_);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(other.get(), "SELECT version, sequence, command FROM VersionList ORDER BY rowid",
                           -1, &s, nullptr) != SQLITE_OK) {
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The text from SQLite is valid only until the next step or the finalize, so it is copied
      // into the row's string here.
      rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 2))});
    }
    sqlite3_finalize(s);
    return rows;
  }
  int statements_ = 0;
};

TEST_F(EnsureSchemaTest, EmptyListTouchesNothing) {
  EXPECT_EQ(EnsureSchema(db_, {}), S_OK);
  // Not even the check for an earlier bootstrap is run when there is nothing to apply.
  EXPECT_EQ(statements_, 0);
  EXPECT_TRUE(Rows().empty());
}

// The last statement is not SQL, yet the result is S_OK and it is recorded like the others, so it
// is not tried again on the next open. The sequence runs from 0 to 3. The third text checks
// quoting: the list must hold it with its doubled quote, while the table gets it's.
TEST_F(EnsureSchemaTest, StatementsAreRunAndRecordedOnce) {
  const std::vector<std::u16string> statements = {
      u"CREATE TABLE Extra1(a INTEGER)",
      u"INSERT INTO Extra1 VALUES(1)",
      u"INSERT INTO PlaylistInfo(mediaName) VALUES('it''s')",
      u"THIS FAILS",
  };
  EXPECT_EQ(EnsureSchema(db_, statements), S_OK);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].version, 0);
    EXPECT_EQ(rows[i].sequence, static_cast<long long>(i));
    EXPECT_EQ(rows[i].command, Utf16ToUtf8(statements[i]));
  }
  RawDb other(path_);
  EXPECT_EQ(other.Int("SELECT count(*) FROM Extra1"), 1);
  EXPECT_EQ(other.Text("SELECT mediaName FROM PlaylistInfo"), "it's");
  EXPECT_NE(sqlite3_get_autocommit(db_), 0);  // its own transaction is ended

  // A bootstrapped file runs nothing but the check.
  statements_ = 0;
  EXPECT_EQ(EnsureSchema(db_, statements), S_OK);
  // The single statement is the look into VersionList. No transaction is begun before it, as that
  // would count as a second statement.
  EXPECT_EQ(statements_, 1);
  EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(EnsureSchemaTest, FirstStatementMayCreateTheVersionTable) {
  // With the table dropped, the check itself cannot succeed, and that must count as not yet
  // bootstrapped. The first statement can be recorded only after it has run, since it creates the
  // table its own record goes into.
  ASSERT_EQ(ExecSimpleCmd(db_, u"DROP TABLE VersionList"), S_OK);
  const std::vector<std::u16string> statements = {
      u"CREATE TABLE VersionList(version INTEGER, sequence INTEGER, command TEXT)",
      u"CREATE TABLE Extra2(a)",
  };
  EXPECT_EQ(EnsureSchema(db_, statements), S_OK);
  EXPECT_EQ(Rows().size(), 2u);
}

}  // namespace
}  // namespace qxml
