// Catalogue files the process may not write, or that lie in a folder it may
// not write: they open for reading, their queries work, and every write
// fails with a log line that names the file read-only.
//
// The tests run as root in CI, where chmod stops no write; the read-only
// file or folder is then injected with SetUnwritablePathForTest, which
// makes OpenDB take the very path it takes for a refused access(). The
// chmod cases run besides in a child that gave up the capabilities that
// pass over file modes.
#include <sqlite3.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "data/dispatch_test_env.h"
#include "data/schema.h"
#include "platform/files.h"
#include "platform/text.h"
#include "qxml/result_codes.h"

namespace qxml_test {
namespace {

using qxml::CloseDB;
using qxml::ExecCmd;
using qxml::ExecSimpleCmd;
using qxml::OpenDB;
using qxml::SetUnwritablePathForTest;

// Ends the injected refusal at the end of a scope.
class Unwritable {
 public:
  explicit Unwritable(const std::string& posixPath) { SetUnwritablePathForTest(posixPath); }
  ~Unwritable() { SetUnwritablePathForTest(""); }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
};

// Gives a path back its mode at the end of a scope.
class ScopedMode {
 public:
  ScopedMode(const std::string& path, mode_t mode) : path_(path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) old_ = st.st_mode & 07777;
    ok_ = chmod(path.c_str(), mode) == 0;
  }
  ~ScopedMode() { chmod(path_.c_str(), old_); }
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  mode_t old_ = 0755;
  bool ok_ = false;
};

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// One connection: the open and what the file's journal leaves to read

// The states a file can be found in: the journal mode its writer left, and
// the companions a crash of a write-ahead-log writer leaves.
enum class Journal { kRollback, kWalClosed, kWalCrashed, kWalCrashedWithoutShm };
enum class Denied { kFile, kFolder };

class ReadOnlyOpenTest : public LibraryTest {
 protected:
  void SetUp() override {
    qxml::SetDriveTable({{u'T', dir_.path()}});
    ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "src").c_str(), 0755), 0);
    EnableDumpMsg();
  }
  void TearDown() override {
    SetUnwritablePathForTest("");
    qxml::SetDriveTable({});
  }
  std::string Folder() const { return dir_ / "ro"; }
  std::string File() const { return dir_ / "ro/cat.db"; }

  // Makes ro/cat.db with two pictures in the file itself and, for a
  // crashed writer, a third one that only its -wal holds.
  void MakeFile(Journal journal) {
    namespace fs = std::filesystem;
    const std::string src = dir_ / "src/cat.db";
    ASSERT_TRUE(MakeCatalogueFile(src));
    {
      RawDb raw(src);
      ASSERT_NE(raw.get(), nullptr);
      if (journal != Journal::kRollback) {
        ASSERT_EQ(raw.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"),
                  SQLITE_OK);
      }
      ASSERT_EQ(raw.Exec("INSERT INTO PictureInfo(mediaFullPath) VALUES('C:\\1.JPG'), "
                         "('C:\\2.JPG')"),
                SQLITE_OK);
      if (journal == Journal::kWalCrashed || journal == Journal::kWalCrashedWithoutShm) {
        ASSERT_EQ(raw.Exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
        ASSERT_EQ(raw.Exec("INSERT INTO PictureInfo(mediaFullPath) VALUES('C:\\3.JPG')"),
                  SQLITE_OK);
        // A copy taken while the writer is open is what its crash leaves.
        fs::copy_file(src, File());
        fs::copy_file(src + "-wal", File() + "-wal");
        if (journal == Journal::kWalCrashed) fs::copy_file(src + "-shm", File() + "-shm");
        return;
      }
    }
    // The writer is closed: no -wal or -shm is left.
    fs::copy_file(src, File());
  }

  TempDir dir_;
};

TEST_F(ReadOnlyOpenTest, QueriesWorkAndEveryWriteFailsNamingTheFileReadOnly) {
  static const struct {
    const char* name;
    Denied denied;
    Journal journal;
    long long rows;      // what the connection reads
    bool missesCommits;  // the -wal cannot be read
  } kCases[] = {
      {"file, rollback journal", Denied::kFile, Journal::kRollback, 2, false},
      {"file, closed log", Denied::kFile, Journal::kWalClosed, 2, false},
      {"file, crashed log", Denied::kFile, Journal::kWalCrashed, 3, false},
      {"file, crashed log without -shm", Denied::kFile, Journal::kWalCrashedWithoutShm, 2, true},
      {"folder, rollback journal", Denied::kFolder, Journal::kRollback, 2, false},
      {"folder, closed log", Denied::kFolder, Journal::kWalClosed, 2, false},
      {"folder, crashed log", Denied::kFolder, Journal::kWalCrashed, 3, false},
      {"folder, crashed log without -shm", Denied::kFolder, Journal::kWalCrashedWithoutShm, 2,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Folder());
    std::filesystem::remove_all(dir_ / "src");
    ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "src").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(MakeFile(c.journal));
    std::filesystem::remove(LogPath());
    const std::set<std::string> before = Entries(Folder());
    {
      Unwritable denied(c.denied == Denied::kFile ? File() : Folder());
      sqlite3* db = nullptr;
      ASSERT_EQ(OpenDB(&db, u"T:\\ro\\cat.db"), S_OK);
      EXPECT_TRUE(qxml::IsReadOnlyConnection(db));
      EXPECT_EQ(qxml::ConnectionFilePath(db), u"T:\\ro\\cat.db");

      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(qxml::PrepareStatement(db, u"SELECT count(*) FROM PictureInfo", &stmt), S_OK);
      EXPECT_EQ(qxml::StepWithRetry(db, &stmt), QXML_S_ROW);
      EXPECT_EQ(sqlite3_column_int64(stmt, 0), c.rows);
      sqlite3_finalize(stmt);

      EXPECT_EQ(qxml::BeginTransaction(db), S_OK);
      const char16_t* kWrites[] = {
          u"INSERT INTO PictureInfo(mediaFullPath) VALUES('C:\\NEW.JPG')",
          u"UPDATE PictureInfo SET mediaRating = 5",
          u"DELETE FROM PictureInfo",
      };
      for (const char16_t* sql : kWrites) {
        EXPECT_EQ(ExecCmd(db, sql, nullptr, false), E_FAIL) << qxml::Utf16ToUtf8(sql);
      }
      EXPECT_EQ(ExecSimpleCmd(db, u"CREATE TABLE Extra(note TEXT)"), E_FAIL);
      EXPECT_EQ(qxml::ExecCmd(db, u"SELECT count(*) FROM PictureInfo", nullptr, false),
                QXML_S_ROW);
      EXPECT_EQ(qxml::CommitTransaction(db), S_OK);  // it ends a read
      EXPECT_EQ(CloseDB(db), S_OK);
    }
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "The catalogue file T:\\ro\\cat.db is read-only: nothing can be "
                           "written to it"),
              4u)
        << log;
    EXPECT_EQ(CountOf(log, "its last commits are not seen"), c.missesCommits ? 1u : 0u) << log;
    // Nothing was made beside the file, and the file says what it said
    // before.
    EXPECT_EQ(Entries(Folder()), before);
    RawDb raw(File());
    EXPECT_EQ(raw.Int("SELECT count(*) FROM PictureInfo WHERE mediaRating = 5"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name = 'Extra'"), 0);
  }
}

TEST_F(ReadOnlyOpenTest, WritableFileOpensForWriting) {
  ASSERT_NO_FATAL_FAILURE(MakeFile(Journal::kRollback));
  {
    // Another path refused leaves this one alone.
    Unwritable denied(dir_ / "ro/other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenDB(&db, u"T:\\ro\\cat.db"), S_OK);
    EXPECT_FALSE(qxml::IsReadOnlyConnection(db));
    EXPECT_EQ(ExecCmd(db, u"UPDATE PictureInfo SET mediaRating = 5", nullptr, false), S_OK);
    EXPECT_EQ(CloseDB(db), S_OK);
  }
  EXPECT_EQ(RawDb(File()).Int("SELECT count(*) FROM PictureInfo WHERE mediaRating = 5"), 2);
  EXPECT_TRUE(qxml::CanCreateFileBeside(u"T:\\ro\\cat.db"));
  Unwritable denied(Folder());
  EXPECT_FALSE(qxml::CanCreateFileBeside(u"T:\\ro\\cat.db"));
  // A folder that does not exist is not a read-only one.
  EXPECT_TRUE(qxml::CanCreateFileBeside(u"T:\\missing\\cat.db"));
}

// ---------------------------------------------------------------------------
// The library object over a read-only catalogue

class ReadOnlyCatalogueTest : public DispatchTest {
 protected:
  void TearDown() override {
    SetUnwritablePathForTest("");
    DispatchTest::TearDown();
  }
  std::string MainFile() const { return DbFile("QXDB_SUB_INFO.db"); }

  // The main catalogue with two pictures, written and closed by a library
  // object of its own.
  void MakeCatalogue() {
    Open();
    for (const char16_t* p : {u"C:\\1.JPG", u"C:\\2.JPG"}) {
      Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
      SetText(r.get(), FID_PictureInfo_mediaFullPath, p);
      ASSERT_EQ(lib_->InsertRecord(r.get(), -1, 0), S_OK);
    }
    Release(lib_);
    lib_ = nullptr;
  }

  // With the catalogue read-only: the query returns the rows, every write
  // fails its records, ExecSQL and the commit fail, and the log names the
  // file read-only.
  void ExpectReadOnlyCatalogue() {
    std::filesystem::remove(LogPath());
    EnableDumpMsg();
    const std::set<std::string> before = Entries(DbDir());
    IAgent* agent = Open();
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_mediaFullPath), u"C:\\1.JPG");
    EXPECT_EQ(Text(rows[1], FID_PictureInfo_mediaFullPath), u"C:\\2.JPG");
    sqlite3* db = nullptr;
    ASSERT_EQ(lib_->DatabaseConnections().OpenDBEx(&db, -1, 0), S_OK);
    EXPECT_TRUE(qxml::IsReadOnlyConnection(db));

    Ref<IMediaLibraryRecord> fresh(NewRecord(TF_PictureInfo));
    SetText(fresh.get(), FID_PictureInfo_mediaFullPath, u"C:\\NEW.JPG");
    ASSERT_EQ(rows[0]->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 5), S_OK);
    IMediaLibraryRecord* insertBatch[] = {fresh.get()};
    IMediaLibraryRecord* updateBatch[] = {rows[0]};
    IMediaLibraryRecord* deleteBatch[] = {rows[1]};
    HRESULT res[1] = {S_OK};
    EXPECT_EQ(agent->InsertRecords(insertBatch, 1, res, 0, -1, 0), S_OK);
    EXPECT_EQ(res[0], E_FAIL);
    EXPECT_EQ(fresh->GetRecordState(), RS_FAILED);
    res[0] = S_OK;
    EXPECT_EQ(agent->UpdateRecords(updateBatch, 1, res, 0, -1, 0), S_OK);
    EXPECT_EQ(res[0], E_FAIL);
    EXPECT_EQ(rows[0]->GetRecordState(), RS_FAILED);
    res[0] = S_OK;
    EXPECT_EQ(agent->DeleteRecords(deleteBatch, 1, res, 0, -1, 0), S_OK);
    EXPECT_EQ(res[0], E_FAIL);
    EXPECT_EQ(rows[1]->GetRecordState(), RS_FAILED);
    EXPECT_EQ(static_cast<int>(RS_FAILED), -100);
    CSQLQueryAsync write(u"UPDATE PictureInfo SET mediaRating = 9", 0);
    EXPECT_EQ(agent->ExecSQL(&write, -1, 0, 0), E_FAIL);
    CSQLQueryAsync read(u"SELECT count(*) FROM PictureInfo", 0);
    EXPECT_EQ(agent->ExecSQL(&read, -1, 0, 0), S_OK);
    EXPECT_EQ(lib_->CommitAll(), E_FAIL);
    // Reads still work after the refused writes.
    std::vector<IMediaLibraryRecord*> again = Rows(u"SELECT * FROM PictureInfo", TF_PictureInfo);
    EXPECT_EQ(again.size(), 2u);
    ReleaseAll(&again);
    ReleaseAll(&rows);
    Release(lib_);
    lib_ = nullptr;

    const std::string log = LogText();
    const std::string path = qxml::Utf16ToUtf8(WinPath(MainFile()));
    EXPECT_EQ(CountOf(log, "The catalogue file " + path + " is read-only: nothing can be written"),
              4u)
        << log;
    EXPECT_EQ(CountOf(log, "The catalogue file " + path + " is read-only: nothing can be "
                           "committed"),
              1u)
        << log;
    // Nothing was made beside the file (no -wal or -shm), so the file
    // alone says what the catalogue holds; it is read without making any.
    EXPECT_EQ(Entries(DbDir()), before);
    EXPECT_EQ(ImmutableInt("SELECT count(*) FROM PictureInfo"), 2);
    EXPECT_EQ(ImmutableInt("SELECT count(*) FROM PictureInfo WHERE mediaRating IN (5, 9)"), 0);
  }

  long long ImmutableInt(const char* sql) {
    sqlite3* db = nullptr;
    long long v = -1;
    const std::string uri = "file:" + MainFile() + "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        v = sqlite3_column_int64(s, 0);
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return v;
  }

  // A catalogue file that is missing in the read-only folder: its calls
  // fail, and neither the file nor a copy of the template is made.
  void ExpectMissingFileFails() {
    std::filesystem::remove(LogPath());
    EnableDumpMsg();
    const std::set<std::string> before = Entries(DbDir());
    IAgent* agent = Open();
    Ref<IMediaLibraryRecord> r(NewRecord(TF_ThumbnailSmall));
    IMediaLibraryRecord* batch[] = {r.get()};
    HRESULT res[1] = {S_OK};
    EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, -1, 1), E_FAIL);
    EXPECT_EQ(res[0], E_FAIL);
    HRESULT hr = S_OK;
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT * FROM ThumbnailSmall", TF_ThumbnailSmall, -1, 1, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(rows.empty());
    ReleaseAll(&rows);
    Release(lib_);
    lib_ = nullptr;
    EXPECT_EQ(Entries(DbDir()), before);
    const std::string path = qxml::Utf16ToUtf8(WinPath(DbFile("QXDB_SUB_SMALL.db")));
    EXPECT_NE(LogText().find("The catalogue folder of " + path + " is read-only: the missing "
                             "catalogue file cannot be made from the template"),
              std::string::npos)
        << LogText();
  }
};

TEST_F(ReadOnlyCatalogueTest, InjectedReadOnlyFileIsQueriedAndRefusesWrites) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogue());
  Unwritable denied(MainFile());
  ExpectReadOnlyCatalogue();
}

TEST_F(ReadOnlyCatalogueTest, InjectedReadOnlyFolderIsQueriedAndRefusesWrites) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogue());
  Unwritable denied(DbDir());
  ExpectReadOnlyCatalogue();
}

TEST_F(ReadOnlyCatalogueTest, InjectedReadOnlyFolderMakesNoMissingFile) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogue());
  Unwritable denied(DbDir());
  ExpectMissingFileFails();
}

// Runs body in a child process that holds no capability to pass over file
// modes, so that chmod refuses writes as it does for a user (also when the
// tests run as root), and returns whether body ran without a failure. The
// child's failures are printed by the child itself.
bool RunWithoutFileModeOverride(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(3);
    const uint32_t drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                          (1u << CAP_FOWNER);
    // These capabilities are numbered below 32: the first word holds them.
    caps[0].effective &= ~drop;
    caps[0].permitted &= ~drop;
    caps[0].inheritable &= ~drop;
    if (syscall(SYS_capset, &header, caps) != 0) _exit(4);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  for (int waited = 0; waited < 60000; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "the child did not end within 60 s";
  return false;
}

// The same through the file system's own refusal.
TEST_F(ReadOnlyCatalogueTest, ChmodReadOnlyCatalogue) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogue());
  {
    SCOPED_TRACE("read-only file");
    ScopedMode file(MainFile(), 0444);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(RunWithoutFileModeOverride([&] { ExpectReadOnlyCatalogue(); }));
  }
  {
    SCOPED_TRACE("read-only folder");
    ScopedMode folder(DbDir(), 0555);
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(RunWithoutFileModeOverride([&] {
      ExpectReadOnlyCatalogue();
      ExpectMissingFileFails();
    }));
  }
}

}  // namespace
}  // namespace qxml_test
