// The host's scan-folder and scan-list commands, run as programs: several
// processes over one folder leave one row per file in every table, and a
// scan killed part-way keeps every row it committed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/image_fixtures.h"
#include "platform/test_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace img = qxml::test;
using qxml_test::BuildDir;
using Result = qxml_test::ProgramResult;

class HostScanFolderTest : public ::testing::Test {
 protected:
  HostScanFolderTest() {
    fs::create_directories(root_ / "lib");
    fs::copy_file(BuildDir() + "/lib/libqxml.so", root_ / "lib/libqxml.so");
    fs::copy_file(BuildDir() + "/lib/QXDB.db", root_ / "lib/QXDB.db");
    // The base mask names five items, one for each table in kFileTables. A finished folder scan
    // therefore leaves one row per file in each of them; change the mask and the list together.
    qxml_test::WriteTextFile(
        root_ / "lib/QXML.ini",
        "[General]\nRegPath_QXMLkey=Software\\QXMLHostTest\n[Scan]\n"
        "ScanFolderBaseMask=QXML_SCANI_ITEM_PIC_BASEDATA|QXML_SCANI_ITEM_PIC_THUMB_SMALL|"
        "QXML_SCANI_ITEM_PIC_THUMB_MEDIUM|QXML_SCANI_ITEM_PIC_THUMB_LARGE|"
        "QXML_SCANI_ITEM_PIC_THUMB_MINI\n");
  }
  Result Host(std::vector<std::string> args) {
    args.insert(args.begin(), {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so"});
    // The long time-out leaves room for thousands of files and for several processes working on
    // the same databases.
    return qxml_test::RunProgram(args, env_, root_.path(), std::chrono::seconds(600));
  }
  // Rows and distinct paths of table over every database file.
  std::pair<long, long> Count(const std::string& table) {
    // Both numbers are summed over the database files. A path stored twice in one file raises rows
    // but not paths, while a path stored in two files raises both, so callers compare the two with
    // the number of files.
    long rows = 0, paths = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "data")) {
      if (e.path().extension() != ".db") continue;
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << e.path();
        // SQLite can hand out a handle even when opening fails, and it must still be closed.
        // Closing a null handle does nothing.
        sqlite3_close(db);
        continue;
      }
      const std::string sql =
          "SELECT COUNT(*), COUNT(DISTINCT mediaFullPath) FROM " + table;
      sqlite3_stmt* st = nullptr;
      // A database without this table fails to prepare and adds nothing. The statement is then
      // null, which sqlite3_finalize accepts.
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        rows += sqlite3_column_int64(st, 0);
        paths += sqlite3_column_int64(st, 1);
      }
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    return {rows, paths};
  }

  // The database files of the catalogue.
  std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> files;
    // The error code form is used because a scan may be creating these folders at the same moment,
    // and at first there may be no data folder at all. An error ends the walk with the files found
    // so far instead of throwing.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_ / "data", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".db") files.push_back(it->path().string());
    }
    return files;
  }
  // "table|path" of every row of the per-file tables, read through a
  // connection of this process while another may be writing.
  std::set<std::string> StoredRows() {
    // A set holds each table and path once, so its size counts distinct pairs. Duplicate rows do
    // not show here; Count finds those.
    std::set<std::string> rows;
    for (const std::string& f : DatabaseFiles()) {
      sqlite3* db = nullptr;
      // A file that cannot be opened yet is passed over, as the polling loops call this again
      // until enough rows are seen.
      if (sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        continue;
      }
      // Waits up to 5 seconds for a lock held by the scanning process before giving up.
      sqlite3_busy_timeout(db, 5000);
      for (const char* table : kFileTables) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT mediaFullPath FROM ") + table;
        // Early in a scan a table may not exist yet; it then simply adds no rows.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
          while (sqlite3_step(st) == SQLITE_ROW) {
            // sqlite3_column_text returns null for an SQL NULL, which must not be used to build a
            // string.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            rows.insert(std::string(table) + "|" + (p != nullptr ? p : ""));
          }
        }
        sqlite3_finalize(st);
      }
      sqlite3_close(db);
    }
    return rows;
  }

  // Every database file passes the integrity check, and after holds every
  // row of committed.
  void ExpectSoundAndKept(const std::set<std::string>& committed,
                          const std::set<std::string>& after) {
    // An ASSERT in this helper leaves only the helper, not the test that called it. Later steps of
    // the test still run, although the failure is recorded.
    const std::vector<std::string> files = DatabaseFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
      sqlite3* db = nullptr;
      // Opened for writing so that SQLite can recover what a killed process left behind, such as a
      // journal that has to be rolled back. A read-only connection may be unable to do so.
      ASSERT_EQ(sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << f;
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
      // The check gives the single row "ok" for a sound file, otherwise rows that describe the
      // damage, so the first row is enough.
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") << f;
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    // Lost rows are counted so that thousands of them give one failure, not one each. Rows found
    // only in after are fine, as the scan may have committed more between the last look and the
    // kill.
    size_t lost = 0;
    for (const std::string& row : committed) lost += after.count(row) == 0;
    EXPECT_EQ(lost, 0u) << "of " << committed.size() << " committed rows";
  }

  // The totals written as kFiles * 5 below rely on the length of this list.
  static constexpr const char* kFileTables[] = {"PictureInfo", "ThumbnailSmall",
                                                "ThumbnailMedium", "ThumbnailLarge",
                                                "ThumbnailMini"};
  qxml_test::TempDir root_;
  std::map<std::string, std::string> env_ = {{"HOME", root_.path()},
                                             {"XDG_DATA_HOME", root_ / "data"},
                                             {"XDG_CONFIG_HOME", root_ / "config"},
                                             {"QXML_REGISTRY_DIR", root_ / "registry"}};
};

TEST_F(HostScanFolderTest, FourProcessesOverOneFolderLeaveOneRowPerFile) {
  constexpr int kFiles = 2000;
  const std::string dir = root_ / "pics";
  fs::create_directories(dir);
  // Encoded once and written to every file. The files differ only in their names, which is enough
  // because the rows are counted by path.
  const img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(16, 12));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(img::WriteFile(dir + "/p" + std::to_string(i) + ".jpg", jpeg));
  }
  std::vector<std::future<Result>> runs;
  for (int i = 0; i < 4; ++i) {
    // Each thread starts one host and waits for it, so the four processes run at the same time.
    // The lambda refers to dir by reference, which is fine because the futures are finished before
    // dir goes away.
    runs.push_back(std::async(std::launch::async, [&] { return Host({"scan-folder", dir}); }));
  }
  for (auto& r : runs) {
    const Result res = r.get();
    EXPECT_EQ(res.exitCode, 0) << res.out << res.err;
  }
  // Four scans of 2000 files must leave 2000 rows, not up to 8000. Equal rows and paths show that
  // no file was stored twice.
  for (const char* table : kFileTables) {
    EXPECT_EQ(Count(table), std::make_pair(long{kFiles}, long{kFiles})) << table;
  }
  // A rescan of the unchanged folder has nothing to do.
  const Result again = Host({"scan-folder", dir});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("0 folders scanned, 1 unchanged"), std::string::npos) << again.out;
}

TEST_F(HostScanFolderTest, KilledScanKeepsItsCommittedRowsAndANewScanCompletesTheFolder) {
  constexpr int kFiles = 4000;
  const std::string dir = root_ / "pics";
  fs::create_directories(dir);
  const img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(64, 48));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(img::WriteFile(dir + "/k" + std::to_string(i) + ".jpg", jpeg));
  }
  // StartProgram returns while the scan is still running, unlike Host, which waits for the end.
  // That lets the test read the database and choose the moment of the kill.
  const pid_t pid = qxml_test::StartProgram(
      {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so", "scan-folder", dir}, env_,
      root_ / "killed-out.txt", root_ / "killed-err.txt");
  ASSERT_GT(pid, 0);
  // Once a good part of the rows is committed (read from this process), kill
  // the scan at once, part-way.
  constexpr size_t kSeen = kFiles;
  std::set<std::string> committed;
  bool running = true;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (committed.size() < kSeen && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG this returns at once while the scan runs. If the scan has ended, the call also
    // collects it, and running = false keeps the code below from signalling a process id that is
    // no longer ours.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      running = false;
      break;
    }
    committed = StoredRows();
    if (committed.size() < kSeen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Also reached when the time-out has passed, so the process is not left running before the
  // checks below can end the test.
  if (running) {
    kill(pid, SIGKILL);
    // Waits until the process is really gone, so that nothing is written while the databases are
    // checked.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(running) << "the scan ended before the rows were counted";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GE(committed.size(), kSeen) << "too few rows committed within the time-out";
  // Had all 20000 rows been there, the kill would have tested nothing.
  ASSERT_LT(committed.size(), size_t{kFiles} * 5) << "the scan was not killed part-way";
  std::printf("rows committed before the kill: %zu of %d\n", committed.size(), kFiles * 5);

  // Every database file is sound and keeps every row seen before the kill.
  ExpectSoundAndKept(committed, StoredRows());

  // A new scan completes the folder: one row per file in every table.
  const Result again = Host({"scan-folder", dir});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  for (const char* table : kFileTables) {
    EXPECT_EQ(Count(table), std::make_pair(long{kFiles}, long{kFiles})) << table;
  }
}

TEST_F(HostScanFolderTest, RecursiveWalkListAndUsage) {
  const img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(16, 12));
  // c.jpg and C.JPG share a folder and differ only in letter case, so just one of them is stored.
  // That makes three rows for four files.
  for (const char* p : {"t/a.jpg", "t/x/b.jpg", "t/x/y/c.jpg", "t/x/y/C.JPG"}) {
    // Cuts off the file name: for t/x/y/c.jpg the folder t/x/y is created below root_.
    fs::create_directories((root_ / p).substr(0, (root_ / p).rfind('/')));
    ASSERT_TRUE(img::WriteFile(root_ / p, jpeg));
  }
  // The link would lead to t/x a second time. If it were followed, more than the three folders t,
  // t/x and t/x/y would be scanned.
  fs::create_directory_symlink(root_ / "t/x", root_ / "t/loop");
  Result r = Host({"scan-folder", "--recursive", root_ / "t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 folders scanned"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("differs only in letter case"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a link to a folder, not followed"), std::string::npos) << r.out;
  EXPECT_EQ(Count("PictureInfo"), std::make_pair(3L, 3L));

  // Both files were already stored by the folder scan, and they still count as done.
  r = Host({"scan-list", root_ / "t/a.jpg", root_ / "t/x/b.jpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("2 files, 2 done"), std::string::npos) << r.out;

  for (const char* cmd : {"scan-folder", "scan-list"}) {
    EXPECT_EQ(Host({cmd, "--help"}).exitCode, 0);
    EXPECT_EQ(Host({cmd}).exitCode, 2);
  }
  // A folder that does not exist is a failure with exit code 1, while a missing argument is a
  // usage error with 2.
  EXPECT_EQ(Host({"scan-folder", root_ / "none"}).exitCode, 1);
}

// The background scan of a nested tree killed three times part-way, each
// time started again by a new process: every row committed before a kill
// stays, every database file stays sound, and the fourth run finishes the
// tree with one row per file and a folder row for every folder.
TEST_F(HostScanFolderTest, BackgroundScanKilledThreeTimesGoesOnAndLosesNothing) {
  constexpr int kFolders = 150;
  constexpr int kEach = 20;
  constexpr long kFiles = long{kFolders} * kEach;
  const std::string tree = root_ / "tree";
  const img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(16, 12));
  // Every tenth folder is a top one and the next nine lie inside it: i = 0 gives g0, i = 3 gives
  // g0/s3 and i = 149 gives g14/s9. That makes 15 + 135 = 150 folders, each with pictures of its
  // own.
  for (int i = 0; i < kFolders; ++i) {
    std::string dir = tree + "/g" + std::to_string(i / 10);
    if (i % 10 != 0) dir += "/s" + std::to_string(i % 10);
    fs::create_directories(dir);
    for (int f = 0; f < kEach; ++f) {
      ASSERT_TRUE(img::WriteFile(dir + "/p" + std::to_string(f) + ".jpg", jpeg));
    }
  }
  // The targets below count files, so only the rows of one table are kept. The bar in the prefix
  // makes sure the whole table name matches.
  auto pictures = [&] {
    std::set<std::string> rows;
    for (const std::string& row : StoredRows()) {
      if (row.rfind("PictureInfo|", 0) == 0) rows.insert(row);
    }
    return rows;
  };
  std::set<std::string> committed;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    std::vector<std::string> args = {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so",
                                     "background", "--types", "picture"};
    // Only the first run is told the folder. The later ones must go on with the roots kept from
    // it, so a kill must not lose these either.
    if (round == 1) args.insert(args.end(), {"--roots", tree});
    const pid_t pid = qxml_test::StartProgram(args, env_, root_ / "bg-out.txt",
                                              root_ / "bg-err.txt");
    ASSERT_GT(pid, 0);
    // The targets are 750, 1500 and 2250 of the 3000 files, so that each kill falls at a later
    // stage and leaves work for the next run.
    const size_t target = static_cast<size_t>(kFiles * (round * 25) / 100);
    int status = 0;
    bool running = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // committed still holds the rows from the round before, so the wait is for the additional
    // ones.
    while (committed.size() < target && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        running = false;
        break;
      }
      committed = pictures();
      if (committed.size() < target) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (running) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(running) << "the scan ended before it was killed, with " << committed.size()
                         << " rows:\n"
                         << qxml_test::ReadTextFile(root_ / "bg-out.txt")
                         << qxml_test::ReadTextFile(root_ / "bg-err.txt");
    ASSERT_GE(committed.size(), target) << "too few rows committed within the time-out";
    // If every file were stored already, the next run would have nothing to go on with.
    ASSERT_LT(committed.size(), static_cast<size_t>(kFiles)) << "killed too late";
    // Read again after the kill, because the scan may have committed more rows since the last
    // look. This fuller set becomes what the next round must keep.
    const std::set<std::string> after = pictures();
    ExpectSoundAndKept(committed, after);
    committed = after;
  }
  // Again without --roots. This run is not killed, and Host returns only when it has ended.
  const Result last = Host({"background", "--types", "picture"});
  ASSERT_EQ(last.exitCode, 0) << last.out << last.err;
  EXPECT_EQ(Count("PictureInfo"), std::make_pair(kFiles, kFiles));
  // Every folder of the tree has its folder row, marked scanned.
  long folderRows = 0;
  for (const std::string& f : DatabaseFiles()) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << f;
    sqlite3_stmt* st = nullptr;
    // The name pattern matches the g folders and the s folders inside them, but not the tree
    // folder itself, so the expected count is 150. The date condition leaves out folder rows that
    // are not marked as scanned.
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*) FROM PlaylistInfo WHERE Type = 100 AND "
                           "mediaName LIKE '%\\TREE\\G%' AND mediaModifyDate <> 0",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      folderRows += sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  EXPECT_EQ(folderRows, kFolders);
}

}  // namespace
