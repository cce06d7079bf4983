// Export, import, the table check, the resets, the garbage collection and
// the catalogue file that is no database, on a library object in local
// mode.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "data/dispatch_test_env.h"
#include "platform/text.h"

namespace qxml_test {
namespace {

using namespace std::chrono_literals;

// Each test works on a library object that Open() puts in lib_, and checks the outcome with SQL,
// either through the library or by opening the files with plain SQLite. StartExportDatabase and
// StartImportDatabase only start a copy, so WaitCopy has to follow before its result or the copied
// rows are looked at. A test that changes the main file directly does so before Open(), or after
// releasing lib_ and setting it to null.
class MaintenanceTest : public DispatchTest {
 protected:
  std::string MainDb() const { return DbFile("QXDB_SUB_INFO.db"); }

  // A PictureInfo row for path (upper-cased) in folder.
  void InsertPicture(const std::u16string& path, const std::u16string& folder) {
    // Ref gives the new record back on every way out. A failed ASSERT_EQ leaves only this helper,
    // so the calling test goes on and fails later at its counts.
    Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
    ASSERT_EQ(SetText(r.get(), FID_PictureInfo_mediaFullPath, qxml::ToUpper(path)), S_OK);
    ASSERT_EQ(SetText(r.get(), FID_PictureInfo_folderPath, qxml::ToUpper(folder)), S_OK);
    ASSERT_EQ(SetText(r.get(), FID_PictureInfo_mediaName, u"A.JPG"), S_OK);
    ASSERT_EQ(lib_->InsertRecord(r.get(), -1, 0), S_OK);
  }
  // The folder goes into mediaName in upper case, so a test that reads the rows back has to
  // compare with the ToUpper form.
  void InsertFolderRow(const std::u16string& folder) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_PlaylistInfo));
    ASSERT_EQ(SetText(r.get(), FID_PlaylistInfo_mediaName, qxml::ToUpper(folder)), S_OK);
    ASSERT_EQ(lib_->InsertRecord(r.get(), -1, 0), S_OK);
  }
  size_t CountOfLocation(DBLocation loc) {
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT COUNT(*) AS COUNT FROM PictureInfo", 0, loc, 0);
    // The value is read before ReleaseAll, because rows[0] may be gone afterwards. An empty result
    // counts as 0, the same as a table without rows.
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }
  // The table name is pasted into the SQL as it stands, so pass a plain table name.
  size_t Count(const char16_t* table) {
    std::vector<IMediaLibraryRecord*> rows =
        Rows(std::u16string(u"SELECT COUNT(*) AS COUNT FROM ") + table, 0);
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }
  // Waits (at most 60 s) for the copy to end and returns its result.
  HRESULT WaitCopy() {
    // The 60 s are 6000 rounds of 10 ms. On a time-out the EXPECT marks the test as failed, but
    // the function still returns what LastCopyResult holds at that moment.
    qxml::DatabaseMaintenance& m = lib_->MaintenanceForTest();
    for (int i = 0; i < 6000 && m.IsCopyRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(m.IsCopyRunning());
    return m.LastCopyResult();
  }
  // Gives SQLite's own verdict, "ok" for a sound file. The text "cannot open" stays when the open,
  // the prepare or the first step fails. Opening read-only keeps the check from creating a file
  // that is not there.
  static std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      // The statement has to be finalized before the close, or sqlite3_close refuses with
      // SQLITE_BUSY and the connection stays open. The close itself also runs after a failed open,
      // which can still hand back a handle.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // Any failure gives -1, so a missing file or table is not mistaken for an empty table, which
  // gives 0.
  static int64_t CountIn(const std::string& path, const char* table) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
};

TEST_F(MaintenanceTest, ExportWhileWritingHoldsEveryRowCommittedBefore) {
  Open();
  // These 200 rows are in before the export starts, so the copy must hold them all. Rows of the
  // writer may or may not make it, which is why the count below is checked with "at least 200".
  for (int i = 0; i < 200; ++i) {
    InsertPicture(u"Z:\\P\\" + qxml::Utf8ToUtf16(std::to_string(i)) + u".JPG", u"Z:\\P");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // A writer keeps inserting through the library while the copy runs.
  std::thread writer([&] {
    // The limit of 5000 ends the writer even if stop is never set.
    for (int i = 0; !stop.load() && i < 5000; ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (FAILED(lib_->CreateRecord(TF_PictureInfo, &r))) break;
      SetText(r, FID_PictureInfo_mediaFullPath,
              u"Z:\\W\\" + qxml::Utf8ToUtf16(std::to_string(i)) + u".JPG");
      if (SUCCEEDED(lib_->InsertRecord(r, -1, 0))) written.fetch_add(1);
      r->Release();
    }
  });
  const std::string target = root_ / "export.db";
  ASSERT_EQ(lib_->StartExportDatabase(WinPath(target).c_str()), S_OK);
  // The result is only kept here and asserted after the join: leaving the test while the writer is
  // still joinable would end the process in std::terminate.
  const HRESULT hr = WaitCopy();
  stop.store(true);
  writer.join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(IntegrityCheck(target), "ok");
  EXPECT_GE(CountIn(target, "PictureInfo"), 200);
  // Starting from -1 shows that the 100 was written by the call.
  int percent = -1;
  EXPECT_EQ(lib_->GetUpgradeProgress(&percent), S_OK);
  EXPECT_EQ(percent, 100);
}

TEST_F(MaintenanceTest, ImportRefusesDamagedFilesAndReplacesWithAGoodOne) {
  Open();
  // This single row is the mark for the refused imports below: as long as the count stays 1, the
  // catalogue was left as it was. The export copies it into good.db as well.
  InsertPicture(u"Z:\\OLD\\A.JPG", u"Z:\\OLD");
  // A good catalogue of its own, made by exporting, then changed.
  const std::string good = root_ / "good.db";
  ASSERT_EQ(lib_->StartExportDatabase(WinPath(good).c_str()), S_OK);
  ASSERT_EQ(WaitCopy(), S_OK);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(good.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO PictureInfo(mediaFullPath) VALUES('Z:\\NEW\\1.JPG');"
                           "INSERT INTO PictureInfo(mediaFullPath) VALUES('Z:\\NEW\\2.JPG')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  struct Damaged {
    const char* name;
    std::string bytes;
  };
  // The length is given because the 16-byte SQLite signature ends in a zero byte, and a string
  // built from the literal alone would stop at 15. The "header only" case is thus 216 bytes: a
  // correct signature with nothing but zeros behind it.
  const std::string header("SQLite format 3\0", 16);
  const Damaged cases[] = {
      {"empty", ""},
      {"random", std::string(4096, '\x5a')},
      {"header only", header + std::string(200, '\0')},
  };
  for (const Damaged& c : cases) {
    const std::string path = root_ / "damaged.db";
    // The path is the same in each round, so the file is truncated first. The temporary stream
    // closes at the end of the statement, which puts the bytes in the file before the import reads
    // them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    // Even a damaged file gets S_OK here, as the call only starts the copy. The refusal shows in
    // the result of WaitCopy and then in GetUpgradeProgress, which returns E_FAIL.
    ASSERT_EQ(lib_->StartImportDatabase(WinPath(path).c_str()), S_OK) << c.name;
    EXPECT_TRUE(FAILED(WaitCopy())) << c.name;
    EXPECT_EQ(Count(u"PictureInfo"), 1u) << c.name;
    int percent = -1;
    EXPECT_EQ(lib_->GetUpgradeProgress(&percent), E_FAIL) << c.name;
  }
  // A database without the catalogue's tables.
  {
    // This file is a sound SQLite database, so it can only be refused for what it contains.
    const std::string path = root_ / "foreign.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(lib_->StartImportDatabase(WinPath(path).c_str()), S_OK);
    EXPECT_TRUE(FAILED(WaitCopy()));
    EXPECT_EQ(Count(u"PictureInfo"), 1u);
  }
  ASSERT_EQ(lib_->StartImportDatabase(WinPath(good).c_str()), S_OK);
  ASSERT_EQ(WaitCopy(), S_OK);
  // The one exported row and the two added to good.db make 3.
  EXPECT_EQ(Count(u"PictureInfo"), 3u);
  EXPECT_EQ(IntegrityCheck(MainDb()), "ok");
  EXPECT_FALSE(std::filesystem::exists(MainDb() + ".import"));
  // A null path is refused by the call itself, unlike a damaged file.
  EXPECT_EQ(lib_->StartImportDatabase(nullptr), E_FAIL);
}

TEST_F(MaintenanceTest, TableCheckFindsAMissingTable) {
  Open();
  InsertPicture(u"Z:\\A\\1.JPG", u"Z:\\A");
  EXPECT_EQ(lib_->CheckAllTableInDB(), S_OK);
  ASSERT_EQ(lib_->CommitAll(), S_OK);
  // The library object goes before the table is dropped through another connection, and the
  // pointer is cleared so that nothing uses it until the next Open().
  Release(lib_);
  lib_ = nullptr;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MainDb().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE ThumbnailMini", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  Open();
  // Opening the catalogue again does not bring the dropped table back, so the check has to report
  // it.
  EXPECT_EQ(lib_->CheckAllTableInDB(), E_FAIL);
}

TEST_F(MaintenanceTest, ResetAllDBEmptiesTheFilesAndDriveResetKeepsTheMainSet) {
  Open();
  InsertPicture(u"Z:\\A\\1.JPG", u"Z:\\A");
  {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
    SetText(r.get(), FID_PictureInfo_mediaFullPath, u"D:\\X.JPG");
    // Location 3 is the set of drive D, apart from the main set used by InsertPicture. One row in
    // each shows which set a reset reaches.
    ASSERT_EQ(lib_->InsertRecord(r.get(), 3, 0), S_OK);
  }
  lib_->ResetAllDriveDB();
  EXPECT_EQ(Count(u"PictureInfo"), 1u);
  EXPECT_EQ(CountOfLocation(3), 0u);
  EXPECT_EQ(lib_->ResetAllDB(), S_OK);
  EXPECT_EQ(Count(u"PictureInfo"), 0u);
  // In client mode nothing local is touched.
  InsertPicture(u"Z:\\A\\2.JPG", u"Z:\\A");
  lib_->SetLocalDatabaseMode(0);
  EXPECT_EQ(lib_->ResetAllDB(), E_FAIL);
  // Local mode comes back before the count, because Count reads through the library.
  lib_->SetLocalDatabaseMode(1);
  EXPECT_EQ(Count(u"PictureInfo"), 1u);
}

TEST_F(MaintenanceTest, GarbageCollectionDropsGoneAndHiddenFoldersOnly) {
  Open();
  const std::string keep = root_ / "keep";
  // This folder is never created, while the other two are made below, so its rows name a path that
  // does not exist.
  const std::string gone = root_ / "gone";
  const std::string hidden = root_ / ".hidden";
  mkdir(keep.c_str(), 0755);
  mkdir(hidden.c_str(), 0755);
  for (const std::string& f : {keep, gone, hidden}) {
    InsertFolderRow(WinPath(f));
    InsertPicture(WinPath(f) + u"\\A.JPG", WinPath(f));
  }
  // A folder on a drive letter whose root is not there: its drive is not
  // mounted, its rows stay.
  qxml::SetDriveTable({{u'Q', "/nonexistent-drive-root"}});
  InsertFolderRow(u"Q:\\MUSIC");
  InsertPicture(u"Q:\\MUSIC\\A.JPG", u"Q:\\MUSIC");
  // The callback is the stop request; false lets the collection run to its end.
  lib_->MaintenanceForTest().DBGarbageCollection([] { return false; });
  // The drive table is set outside the fixture, so it is emptied again to keep drive Q out of
  // later steps and tests.
  qxml::SetDriveTable({});
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM PlaylistInfo ORDER BY _id", TF_PlaylistInfo);
  std::vector<std::u16string> names;
  for (IMediaLibraryRecord* r : rows) names.push_back(Text(r, FID_PlaylistInfo_mediaName));
  ReleaseAll(&rows);
  EXPECT_EQ(names, (std::vector<std::u16string>{qxml::ToUpper(WinPath(keep)), u"Q:\\MUSIC"}));
  // Four pictures went in; those of the gone and the hidden folder are dropped with their folder
  // rows, which leaves 2.
  EXPECT_EQ(Count(u"PictureInfo"), 2u);
  // A stop before the first page leaves everything.
  InsertFolderRow(WinPath(gone));
  lib_->MaintenanceForTest().DBGarbageCollection([] { return true; });
  EXPECT_EQ(Count(u"PlaylistInfo"), 3u);
}

TEST_F(MaintenanceTest, ACatalogueFileThatIsNoDatabaseIsSetAsideAndMadeAgain) {
  // The first case is a zero-byte file. SQLite itself takes that for a new, empty database, yet
  // the library has to set it aside just like the 1000 bytes of junk.
  for (const std::string& bytes : {std::string(), std::string(1000, '\x7f')}) {
    // Clearing the folder also removes the ".damaged-1" of the round before, so the check below
    // can only be met by a file set aside in this round.
    std::filesystem::remove_all(DbDir());
    mkdir(DbDir().c_str(), 0755);
    std::ofstream(MainDb(), std::ios::binary) << bytes;
    Open();
    InsertPicture(u"Z:\\A\\1.JPG", u"Z:\\A");
    EXPECT_EQ(Count(u"PictureInfo"), 1u);
    EXPECT_TRUE(std::filesystem::exists(MainDb() + ".damaged-1")) << bytes.size();
    Release(lib_);
    lib_ = nullptr;
  }
}

TEST_F(MaintenanceTest, ExtraItemListIsEmpty) {
  Open();
  char item[2064];
  auto* extra = static_cast<IMediaLibraryExtra*>(lib_);
  // Index 0 would be the first item, so its failure shows that the list is empty; -1 has to fail
  // in the same way.
  EXPECT_EQ(extra->GetExtraItem(0, item), E_FAIL);
  EXPECT_EQ(extra->GetExtraItem(-1, item), E_FAIL);
}

}  // namespace
}  // namespace qxml_test
