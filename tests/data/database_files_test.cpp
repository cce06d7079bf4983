// Database files and the connection cache: template copies, file names,
// opening once, giving back, committing, deleting, and sharing a file with
// a second cache and with the sqlite3 tool without ever deadlocking.
#include "data/database_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "database_files_test_util.h"
#include "platform/files.h"
#include "platform/test_env.h"
#include "platform/text.h"
#include "qxml/result_codes.h"

namespace qxml {
namespace {

using qxml_test::HaveSqliteCli;
using qxml_test::MakeCatalogueFile;
using qxml_test::RawDb;
using qxml_test::ReadTextFile;
using qxml_test::RunSqliteCli;
using qxml_test::TempDir;
using qxml_test::WriteTextFile;

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
// Keeps the permission bits and drops the file type: 0100644 & 07777 is 0644. A file that cannot
// be examined gives 0.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class DatabaseFilesTest : public ::testing::Test {
 protected:
  // The folders have to exist before the template is written into one of them. Its bytes are kept
  // in memory, so a test can compare a copy even while the template is renamed or gone.
  void SetUp() override {
    SetDriveTable({{u'T', dir_.path()}});
    ASSERT_EQ(mkdir((dir_ / "lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "db").c_str(), 0755), 0);
    ASSERT_TRUE(MakeCatalogueFile(templatePosix()));
    templateBytes_ = ReadTextFile(templatePosix());
  }
  void TearDown() override { SetDriveTable({}); }

  std::string templatePosix() const { return dir_ / "lib/QXDB.db"; }
  std::string dbPosix(const std::string& name) const { return dir_ / ("db/" + name); }
  // The folder ends in a backslash because file names are appended to it directly, as the file
  // name test below shows. With alwaysSync true a write is committed by SyncAfterWrite; with false
  // it stays pending until a commit or close.
  ConnectionCache::Settings Settings(bool alwaysSync = true,
                                     std::vector<std::u16string> statements = {}) const {
    ConnectionCache::Settings s;
    s.databaseFolder = u"T:\\db\\";
    s.templatePath = u"T:\\lib\\QXDB.db";
    s.statements = std::move(statements);
    s.alwaysSyncDB = alwaysSync;
    return s;
  }
  // Names of the entries of the database folder.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "db")) {
      names.push_back(e.path().filename().string());
    }
    // The directory iterator promises no order, so the names are sorted. Companion files such as a
    // -wal are listed too, which lets an empty result prove that nothing was left behind.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::string templateBytes_;
};

// Two rows carry the rules. An existing destination without overwrite is a success even when the
// template is missing, as nothing needs copying. A failed overwrite leaves the old file whole, so
// the old file must not be given up before the template has been found.
TEST_F(DatabaseFilesTest, TemplateCopyCases) {
  struct Case {
    bool templatePresent;
    bool destinationPresent;
    BOOL overwrite;
    HRESULT hr;
    const char* content;  // "T" the template, "OLD" the old file, nullptr none
  } cases[] = {
      {true, false, FALSE, S_OK, "T"},    {true, false, TRUE, S_OK, "T"},
      {true, true, FALSE, S_OK, "OLD"},   {true, true, TRUE, S_OK, "T"},
      {false, false, FALSE, E_FAIL, nullptr}, {false, true, FALSE, S_OK, "OLD"},
      {false, true, TRUE, E_FAIL, "OLD"},
  };
  const std::string hidden = dir_ / "lib/hidden.db";
  // The template starts out hidden. A case that wants it renames it into place and hides it again
  // at its end, so each case begins from the same state.
  ASSERT_EQ(rename(templatePosix().c_str(), hidden.c_str()), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "copy" + std::to_string(n++) + ".db";
    const std::u16string dest = u"T:\\db\\" + Utf8ToUtf16(name);
    if (c.templatePresent) {
      ASSERT_EQ(rename(hidden.c_str(), templatePosix().c_str()), 0);
    }
    if (c.destinationPresent) WriteTextFile(dbPosix(name), "OLD");
    EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\QXDB.db", dest.c_str(), c.overwrite), c.hr);
    if (c.content == nullptr) {
      EXPECT_FALSE(Exists(dbPosix(name)));
    } else {
      EXPECT_EQ(ReadTextFile(dbPosix(name)),
                std::string(c.content) == "T" ? templateBytes_ : std::string("OLD"));
    }
    if (c.templatePresent) {
      ASSERT_EQ(rename(templatePosix().c_str(), hidden.c_str()), 0);
    }
    // Checked after each case, failures included: no half-made copy may stay in the folder under a
    // temporary name.
    for (const std::string& entry : FolderEntries()) {
      EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << entry;
    }
  }
  // hidden.db is a real file at this point, so these failures come from the destination alone. A
  // null or empty destination is a bad argument, while a missing folder or a null template is an
  // ordinary failure.
  EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\hidden.db", nullptr, FALSE), E_INVALIDARG);
  EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\hidden.db", u"", FALSE), E_INVALIDARG);
  EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\hidden.db", u"T:\\nofolder\\x.db", FALSE),
            E_FAIL);
  EXPECT_EQ(CreateDatabaseFromTemplate(nullptr, u"T:\\db\\n.db", FALSE), E_FAIL);
}

TEST_F(DatabaseFilesTest, CopyIsReadableByAllWhateverTheTemplateMode) {
  ASSERT_EQ(chmod(templatePosix().c_str(), 0600), 0);
  // Under this mask a file created with 0644 would end up as 0600, and the template is 0600 as
  // well. A copy with 0644 therefore needs its mode set explicitly. The mask belongs to the whole
  // process, so it is put back before the result is checked.
  const mode_t old = umask(077);
  EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\QXDB.db", u"T:\\db\\m.db", FALSE), S_OK);
  umask(old);
  EXPECT_EQ(ModeOf(dbPosix("m.db")), 0644u);
}

TEST_F(DatabaseFilesTest, StaleCompanionsNeverMeetANewCopy) {
  for (BOOL overwrite : {FALSE, TRUE}) {
    const std::string name = overwrite ? "o.db" : "n.db";
    if (overwrite) WriteTextFile(dbPosix(name), "OLD");
    // SQLite takes a -wal or -journal beside a file for that file's own unfinished work and may
    // apply it on opening. Leftovers of an earlier file could thus damage a fresh copy, whether or
    // not a destination existed.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      WriteTextFile(dbPosix(name) + suffix, "stale");
    }
    const std::u16string dest = u"T:\\db\\" + Utf8ToUtf16(name);
    EXPECT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\QXDB.db", dest.c_str(), overwrite), S_OK);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(Exists(dbPosix(name) + suffix)) << name << suffix;
    }
    EXPECT_EQ(ReadTextFile(dbPosix(name)), templateBytes_);
  }
}

TEST_F(DatabaseFilesTest, DeleteRemovesTheFileAndItsCompanions) {
  WriteTextFile(dbPosix("d.db"), "x");
  WriteTextFile(dbPosix("d.db-wal"), "x");
  WriteTextFile(dbPosix("d.db-shm"), "x");
  // No -journal was made, and its absence does not make the call fail. The result tells whether
  // the database file itself was removed, so the second call gives false.
  EXPECT_TRUE(DeleteDatabaseFileSet(u"T:\\db\\d.db"));
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_FALSE(DeleteDatabaseFileSet(u"T:\\db\\d.db"));
  EXPECT_FALSE(DeleteDatabaseFileSet(u"T:\\lib"));  // a folder is no database file
}

// Locations 0 to 25 become the letters A to Z, so 2 gives C and 25 gives Z. -1 adds no part and -3
// gives iTunes. The value between them, -2, has no file, nor has 26. Kinds run from 0 to 6, and
// the largest unsigned value must not slip through as -1.
TEST_F(DatabaseFilesTest, FileNamesOfTheAddresses) {
  ConnectionCache cache;
  cache.Configure(Settings());
  struct Case {
    DBLocation location;
    DBKind kind;
    const char* name;  // nullptr: no file
  } cases[] = {
      {-1, 0, "QXDB_SUB_INFO.db"},      {-1, 1, "QXDB_SUB_SMALL.db"},
      {2, 6, "QXDB_C_SUB_MINI.db"},     {25, 3, "QXDB_Z_SUB_LARGE.db"},
      {-3, 4, "QXDB_iTunes_SUB_ALBUMART.db"}, {0, 5, "QXDB_A_SUB_VSCENE.db"},
      {1, 2, "QXDB_B_SUB_MEDIUM.db"},   {-2, 0, nullptr},
      {26, 0, nullptr},                 {-1, 7, nullptr},
      {-1, 0xFFFFFFFFu, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + "/" + std::to_string(c.kind));
    // The made-up pointer shows that a refused address sets the caller's connection to null.
    sqlite3* db = reinterpret_cast<sqlite3*>(1);
    const HRESULT hr = cache.OpenDBEx(&db, c.location, c.kind);
    if (c.name == nullptr) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(db, nullptr);
      EXPECT_FALSE(cache.IsCached(c.location, c.kind));
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_NE(db, nullptr);
      EXPECT_TRUE(Exists(dbPosix(c.name)));
      std::u16string path;
      ASSERT_TRUE(cache.DatabaseFileName(c.location, c.kind, &path));
      EXPECT_EQ(Utf16ToUtf8(path), "T:\\db\\" + std::string(c.name));
    }
  }
  // The table holds seven valid addresses and each keeps its connection. The refused ones must
  // leave no entry behind.
  EXPECT_EQ(cache.ConnectionCount(), 7u);
}

TEST_F(DatabaseFilesTest, SecondOpenReusesTheConnection) {
  ConnectionCache cache;
  // The bootstrap statement is an insert, so running it twice would show as a second row, in
  // PlaylistInfo as well as in VersionList.
  cache.Configure(Settings(true, {u"INSERT INTO PlaylistInfo(mediaName) VALUES('boot')"}));
  sqlite3* first = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&first, -1, 0), S_OK);
  EXPECT_EQ(sqlite3_get_autocommit(first), 0);  // a transaction is open
  // With false as its last argument CloseDBEx gives the connection back to the cache and leaves it
  // open, which is why the next open can return the same pointer.
  ASSERT_EQ(cache.CloseDBEx(first, -1, 0, false), S_OK);
  // Neither the copy nor the bootstrap happens again: the template is
  // gone and the bootstrap row is there once.
  ASSERT_EQ(unlink(templatePosix().c_str()), 0);
  sqlite3* second = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&second, -1, 0), S_OK);
  EXPECT_EQ(second, first);
  RawDb other(dbPosix("QXDB_SUB_INFO.db"));
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 1);
  EXPECT_EQ(other.Int("SELECT count(*) FROM VersionList"), 1);
  // WAL mode is stored in the file, so this connection reports it without having set it.
  EXPECT_EQ(other.Text("PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseFilesTest, MissingTemplateFailsAndIsTriedAgain) {
  const std::string hidden = dir_ / "lib/hidden.db";
  ASSERT_EQ(rename(templatePosix().c_str(), hidden.c_str()), 0);
  ConnectionCache cache;
  cache.Configure(Settings());
  sqlite3* db = nullptr;
  EXPECT_EQ(cache.OpenDBEx(&db, -1, 0), E_FAIL);
  EXPECT_EQ(db, nullptr);
  // The failed open leaves no entry. One kept here could make the next open return a dead
  // connection or repeat the failure, although the template is back.
  EXPECT_EQ(cache.ConnectionCount(), 0u);
  ASSERT_EQ(rename(hidden.c_str(), templatePosix().c_str()), 0);
  EXPECT_EQ(cache.OpenDBEx(&db, -1, 0), S_OK);
}

TEST_F(DatabaseFilesTest, GivingBackKeepsWritesUntilCommitted) {
  ConnectionCache cache;
  cache.Configure(Settings(false));
  sqlite3* db = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&db, -1, 0), S_OK);
  ASSERT_EQ(ExecCmd(db, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')", nullptr, false), S_OK);
  ASSERT_EQ(cache.SyncAfterWrite(db), S_OK);  // AlwaysSyncDB off: nothing
  ASSERT_EQ(cache.CloseDBEx(db, -1, 0, false), S_OK);
  EXPECT_TRUE(cache.IsCached(-1, 0));
  // db may still be used after it was given back, since the cache keeps it open. Its transaction
  // is open too, with the insert inside, so the other connection counts 0 until the commit.
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);
  RawDb other(dbPosix("QXDB_SUB_INFO.db"));
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 0);
  EXPECT_EQ(cache.CommitAllConnections(), S_OK);
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 1);
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);

  ASSERT_EQ(ExecCmd(db, u"INSERT INTO PlaylistInfo(mediaName) VALUES('b')", nullptr, false), S_OK);
  // The address alone finds the connection, so null will do for the pointer. From here on db is
  // closed and must not be used. A second call finds nothing at that address and fails.
  EXPECT_EQ(cache.CloseDBEx(nullptr, -1, 0, true), S_OK);  // commits and closes
  EXPECT_FALSE(cache.IsCached(-1, 0));
  EXPECT_EQ(cache.ConnectionCount(), 0u);
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 2);
  EXPECT_EQ(cache.CloseDBEx(nullptr, -1, 0, true), E_FAIL);
  EXPECT_EQ(cache.CloseDBEx(nullptr, -1, 0, false), E_FAIL);

  // A connection that is not the cache's is simply closed.
  sqlite3* loose = nullptr;
  // This connection is opened past the cache, and address 5, 0 has no entry. CloseDBEx closes it
  // although its last argument is false, because there is no cache entry to give it back to.
  ASSERT_EQ(OpenDB(&loose, u"T:\\db\\QXDB_SUB_INFO.db"), S_OK);
  EXPECT_EQ(cache.CloseDBEx(loose, 5, 0, false), S_OK);
}

TEST_F(DatabaseFilesTest, AlwaysSyncCommitsEachWrite) {
  ConnectionCache cache;
  cache.Configure(Settings(true));
  sqlite3* db = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&db, 3, 0), S_OK);
  ASSERT_EQ(ExecCmd(db, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')", nullptr, false), S_OK);
  // The commit happens here, before the connection is given back, and a new transaction follows at
  // once.
  EXPECT_EQ(cache.SyncAfterWrite(db), S_OK);
  RawDb other(dbPosix("QXDB_D_SUB_INFO.db"));
  EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 1);
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);
}

TEST_F(DatabaseFilesTest, DeleteDBFileClosesAndDeletes) {
  ConnectionCache cache;
  cache.Configure(Settings(false));
  sqlite3* db = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&db, -1, 1), S_OK);
  // This write is still pending when the file is deleted, so the connection has both an open
  // transaction and a log. The empty folder afterwards shows that the companions went along with
  // the file.
  ASSERT_EQ(ExecCmd(db, u"INSERT INTO ThumbnailSmall(mediaFullPath) VALUES('a')", nullptr, false),
            S_OK);
  EXPECT_EQ(cache.DeleteDBFile(-1, 1), S_OK);
  EXPECT_FALSE(cache.IsCached(-1, 1));
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_EQ(cache.DeleteDBFile(-1, 1), E_FAIL);  // nothing to delete
  EXPECT_EQ(cache.DeleteDBFile(-2, 1), E_FAIL);

  // Not cached: the file goes all the same.
  ASSERT_EQ(CreateDatabaseFromTemplate(u"T:\\lib\\QXDB.db", u"T:\\db\\QXDB_SUB_MINI.db", FALSE),
            S_OK);
  EXPECT_EQ(cache.DeleteDBFile(-1, 6), S_OK);
  EXPECT_FALSE(Exists(dbPosix("QXDB_SUB_MINI.db")));

  // The next open makes a fresh file from the template.
  ASSERT_EQ(cache.OpenDBEx(&db, -1, 1), S_OK);
  RawDb other(dbPosix("QXDB_SUB_SMALL.db"));
  EXPECT_EQ(other.Int("SELECT count(*) FROM ThumbnailSmall"), 0);
}

TEST_F(DatabaseFilesTest, OverwritingACachedFileClosesItsConnectionFirst) {
  ConnectionCache cache;
  cache.Configure(Settings(false));
  sqlite3* db = nullptr;
  ASSERT_EQ(cache.OpenDBEx(&db, -1, 0), S_OK);
  // Two files are cached so that the test can tell closing the one that is overwritten from
  // closing them all. db now points to the second.
  ASSERT_EQ(cache.OpenDBEx(&db, -1, 2), S_OK);
  ASSERT_EQ(ExecCmd(db, u"INSERT INTO ThumbnailMedium(mediaFullPath) VALUES('a')", nullptr, false),
            S_OK);
  // The path differs in letter case from the one the cache built, and must still be matched to its
  // entry. Otherwise the old connection would stay cached with a pending write that belongs to the
  // replaced content.
  EXPECT_EQ(cache.CreateDatabaseFromTemplate(u"t:\\DB\\qxdb_sub_medium.db", TRUE), S_OK);
  EXPECT_FALSE(cache.IsCached(-1, 2));
  EXPECT_TRUE(cache.IsCached(-1, 0));
  RawDb other(dbPosix("QXDB_SUB_MEDIUM.db"));
  EXPECT_EQ(other.Int("SELECT count(*) FROM ThumbnailMedium"), 0);
  // Without overwrite an existing file stays, connection and all.
  EXPECT_EQ(cache.CreateDatabaseFromTemplate(u"T:\\db\\QXDB_SUB_INFO.db", FALSE), S_OK);
  EXPECT_TRUE(cache.IsCached(-1, 0));
}

// What a worker does for a query: read, then give the connection back.
long long QueryCount(ConnectionCache& cache, DBLocation location, const char16_t* sql) {
  sqlite3* db = nullptr;
  if (FAILED(cache.OpenDBEx(&db, location, 0))) return -1;
  sqlite3_stmt* s = nullptr;
  long long n = -1;
  if (SUCCEEDED(PrepareStatement(db, sql, &s)) && StepWithRetry(db, &s) == QXML_S_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  EXPECT_EQ(cache.CloseDBEx(db, location, 0, false), S_OK);
  return n;
}

// What a worker does for a write.
HRESULT Write(ConnectionCache& cache, DBLocation location, const char16_t* sql) {
  sqlite3* db = nullptr;
  HRESULT hr = cache.OpenDBEx(&db, location, 0);
  if (FAILED(hr)) return hr;
  hr = ExecCmd(db, sql, nullptr, false);
  const HRESULT sync = cache.SyncAfterWrite(db);
  EXPECT_EQ(cache.CloseDBEx(db, location, 0, false), S_OK);
  return FAILED(hr) ? hr : sync;
}

// Two library objects on one file, their calls interleaved: every call
// goes through at once, none waits for the other.
TEST_F(DatabaseFilesTest, TwoCachesOnOneFileNeverDeadlock) {
  ConnectionCache a, b;
  a.Configure(Settings(true));
  b.Configure(Settings(true));
  const char16_t* count = u"SELECT count(*) FROM PlaylistInfo";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(QueryCount(a, -1, count), round * 2);
    EXPECT_EQ(QueryCount(b, -1, count), round * 2);
    EXPECT_EQ(Write(a, -1, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')"), S_OK);
    EXPECT_EQ(QueryCount(a, -1, count), round * 2 + 1);
    EXPECT_EQ(QueryCount(b, -1, count), round * 2 + 1);
    EXPECT_EQ(Write(b, -1, u"INSERT INTO PlaylistInfo(mediaName) VALUES('b')"), S_OK);
    EXPECT_EQ(QueryCount(a, -1, count), round * 2 + 2);
  }
}

// While one cache holds writes it has not committed, the other still reads
// (the last committed state).
TEST_F(DatabaseFilesTest, UncommittedWritesDoNotBlockReaders) {
  ConnectionCache a, b;
  a.Configure(Settings(false));
  b.Configure(Settings(true));
  // Syncing is off for a, so its row stays in an open transaction and a keeps the write lock. WAL
  // lets b read meanwhile, but there is one writer at a time, so b's own write waits until a has
  // committed.
  EXPECT_EQ(Write(a, -1, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')"), S_OK);
  EXPECT_EQ(QueryCount(b, -1, u"SELECT count(*) FROM PlaylistInfo"), 0);
  EXPECT_EQ(a.CommitAllConnections(), S_OK);
  EXPECT_EQ(QueryCount(b, -1, u"SELECT count(*) FROM PlaylistInfo"), 1);
  EXPECT_EQ(Write(b, -1, u"INSERT INTO PlaylistInfo(mediaName) VALUES('b')"), S_OK);
}

TEST_F(DatabaseFilesTest, SqliteToolReadsAndWritesWhileConnectionsAreCached) {
  if (!HaveSqliteCli()) GTEST_SKIP() << "no sqlite3 tool";
  ConnectionCache cache;
  cache.Configure(Settings(true));
  const std::string file = dbPosix("QXDB_SUB_INFO.db");
  EXPECT_EQ(Write(cache, -1, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('LIB1')"), S_OK);
  EXPECT_EQ(QueryCount(cache, -1, u"SELECT count(*) FROM MusicInfo"), 1);
  ASSERT_TRUE(cache.IsCached(-1, 0));

  std::string out;
  // The tool is a separate process, and a write needs the lock for itself. An exit code of 0 shows
  // that the cached connection, open but idle, holds no write lock.
  EXPECT_EQ(RunSqliteCli(file, "INSERT INTO MusicInfo(mediaFullPath) VALUES('TOOL');", &out), 0)
      << out;
  EXPECT_EQ(RunSqliteCli(file, "SELECT count(*) FROM MusicInfo;", &out), 0) << out;
  EXPECT_EQ(out, "2\n");

  // The library sees the tool's row and goes on writing.
  EXPECT_EQ(QueryCount(cache, -1, u"SELECT count(*) FROM MusicInfo WHERE mediaFullPath = 'TOOL'"),
            1);
  // The tool has changed the file since this connection first read it, so the write has to start
  // from a fresh snapshot. LIB1, TOOL and LIB2 make the three rows counted next.
  EXPECT_EQ(Write(cache, -1, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('LIB2')"), S_OK);
  EXPECT_EQ(RunSqliteCli(file, "UPDATE MusicInfo SET album = 'x'; SELECT count(*) FROM MusicInfo;",
                         &out),
            0)
      << out;
  EXPECT_EQ(out, "3\n");
  EXPECT_EQ(QueryCount(cache, -1, u"SELECT count(*) FROM MusicInfo WHERE album = 'x'"), 3);
}

TEST_F(DatabaseFilesTest, SqliteToolReadsWhileTheLibraryHoldsWrites) {
  if (!HaveSqliteCli()) GTEST_SKIP() << "no sqlite3 tool";
  ConnectionCache cache;
  cache.Configure(Settings(false));
  const std::string file = dbPosix("QXDB_SUB_INFO.db");
  // The row is written but not committed, so the tool must succeed and still print 0. After the
  // commit the same query gives 1.
  EXPECT_EQ(Write(cache, -1, u"INSERT INTO MusicInfo(mediaFullPath) VALUES('HELD')"), S_OK);
  std::string out;
  EXPECT_EQ(RunSqliteCli(file, "SELECT count(*) FROM MusicInfo;", &out), 0) << out;
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(cache.CommitAllConnections(), S_OK);
  EXPECT_EQ(RunSqliteCli(file, "SELECT count(*) FROM MusicInfo;", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
}

TEST_F(DatabaseFilesTest, CloseAllCommitsEveryConnection) {
  ConnectionCache cache;
  cache.Configure(Settings(false));
  EXPECT_EQ(Write(cache, -1, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')"), S_OK);
  // Location 4 is the letter E, a second file with a pending write of its own. A close that
  // committed just one connection would leave a count of 0 in the loop below.
  EXPECT_EQ(Write(cache, 4, u"INSERT INTO PlaylistInfo(mediaName) VALUES('a')"), S_OK);
  EXPECT_EQ(cache.ConnectionCount(), 2u);
  EXPECT_EQ(cache.CloseAllConnections(), S_OK);
  EXPECT_EQ(cache.ConnectionCount(), 0u);
  for (const char* name : {"QXDB_SUB_INFO.db", "QXDB_E_SUB_INFO.db"}) {
    RawDb other(dbPosix(name));
    EXPECT_EQ(other.Int("SELECT count(*) FROM PlaylistInfo"), 1) << name;
  }
  // The last connection to close folded its log back into the file.
  EXPECT_FALSE(Exists(dbPosix("QXDB_SUB_INFO.db-wal")));
}

}  // namespace
}  // namespace qxml
