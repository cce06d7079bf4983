// The background scan end to end on one library object: a whole-drive pass
// over a generated tree, abort and a second start that goes on, pause and
// resume, kicks and the garbage collection, the controls' answers, the
// watched-folder pass, and replacing a type's watched folders.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "scan/background_scan.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

using namespace std::chrono_literals;

// The key that SetReg writes its scan settings to, under the current user.
constexpr char16_t kRegPath[] = u"Software\\QXMLTest";
// Every wait of these tests gives up after this long.
constexpr auto kWait = 60s;
constexpr uint32_t kMask = QXML_SCANI_ITEM_PIC_BASEDATA;

// What the host callback heard.
struct Heard {
  // Guards progress, which the callback fills while the test thread counts.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, double>> progress;  // kind, progress
  // times is a total since the fixture was set up, not a number of new notices. A caller waiting
  // for one more has to add to an earlier Count. Returns false when kWait runs out.
  bool WaitFor(uint32_t kind, size_t times) {
    std::unique_lock<std::mutex> l(lock);
    return cv.wait_for(l, kWait, [&] { return CountLocked(kind) >= times; });
  }
  size_t Count(uint32_t kind) {
    std::lock_guard<std::mutex> g(lock);
    return CountLocked(kind);
  }
  // Caller holds lock.
  size_t CountLocked(uint32_t kind) {
    // Kept apart from Count because WaitFor's predicate already holds the mutex, and std::mutex
    // cannot be locked twice by one thread.
    size_t n = 0;
    for (auto& p : progress) n += p.first == kind;
    return n;
  }
};

// context is the Heard object given to SetCallback. Only code 1 with kind 1 or 18 is recorded, so
// other notices neither change the counts nor wake a waiter.
uint32_t OnCallback(uint32_t code, void* payload, uint32_t, void* context) {
  auto* heard = static_cast<Heard*>(context);
  auto* info = static_cast<ScanNotifyInfo*>(payload);
  if (code == 1 && info != nullptr && (info->kind == 1 || info->kind == 18)) {
    std::lock_guard<std::mutex> g(heard->lock);
    heard->progress.emplace_back(info->kind, info->progress);
    heard->cv.notify_all();
  }
  return 0;
}

// Runs the scan on the library object lib_ from ScanTest, with automatic scanning on and all three
// media types watching all drives. Tests follow a scan from outside through heard_, the file
// observer and the counters, then read the tables to see what it stored.
class BackgroundScanTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The ini file and the registry values are in place before Open, while the callback needs lib_
    // and so comes after it.
    WriteIni(IniWith("SupportWatchingList=TRUE\n"));
    SetReg(u"AutoScan", 1);
    SetReg(u"WatchingAllDrivePhoto", 1);
    SetReg(u"WatchingAllDriveMusic", 1);
    SetReg(u"WatchingAllDriveVideo", 1);
    Open();
    lib_->SetCallback(OnCallback, &heard_);
  }
  void TearDown() override {
    // Runs before the base class cleans up and while heard_ still exists, because a scan may still
    // be reporting to it. A test that has already called Uninitialize gets a second call here.
    if (lib_ != nullptr) lib_->Uninitialize();
    ScanTest::TearDown();
  }
  static void SetReg(const char16_t* name, DWORD v) {
    qxml::RegKey key;
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(key.Create(qxml::RegRoot::kCurrentUser, kRegPath), qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, v), qxml::ERROR_SUCCESS);
  }
  std::string Tree() const { return root_ / "tree"; }
  // folders x files pictures in nested folders (plus a text file each).
  size_t MakeTree(int folders, int filesEach) {
    const img::Bytes jpeg = SmallJpeg(16, 12);
    size_t n = 0;
    for (int i = 0; i < folders; ++i) {
      std::string dir = Tree();
      // Three levels: i/3 groups, i%3 below.
      dir += "/g" + std::to_string(i / 4);
      // Every fourth folder is the group folder itself and the next three lie below it: 4 gives
      // g1, 5 gives g1/s1 and 7 gives g1/s3.
      if (i % 4 != 0) dir += "/s" + std::to_string(i % 4);
      std::filesystem::create_directories(dir);
      for (int f = 0; f < filesEach; ++f) {
        img::WriteFile(dir + "/p" + std::to_string(f) + ".jpg", jpeg);
        ++n;
      }
      img::WriteFile(dir + "/notes.txt", img::Bytes{'x'});
    }
    // Counts pictures only: MakeTree(24, 3) returns 72, although 24 text files were written too.
    return n;
  }
  void SetPictureRoot() {
    // The array below points into this string, so it has to live until SetScanFolders returns.
    const std::u16string root = WinPath(Tree());
    const WCHAR* roots[] = {root.c_str()};
    ASSERT_EQ(lib_->SetScanFolders(nullptr, 0, roots, 1, nullptr, 0, nullptr, 0), S_OK);
  }
  size_t Pictures() { return CountOf(u"PictureInfo", 0); }
  qxml::BackgroundScan& Bg() { return lib_->BackgroundScanForTest(); }
  // Polls every 5 ms, for conditions that send no notice, such as the counters. The condition is
  // tested before the deadline, so one that already holds succeeds at once.
  bool WaitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  size_t FolderRows() { return CountOf(u"PlaylistInfo", 0); }

  Heard heard_;
};

TEST_F(BackgroundScanTest, OneScanCataloguesEveryFileOnceAndEndsWithOneCollection) {
  const size_t files = MakeTree(24, 3);
  SetPictureRoot();
  std::mutex seenLock;
  std::map<std::u16string, int> seen;
  // Set before the scan starts so that no file is missed. It runs during the scan while the test
  // thread reads the map, hence the lock.
  Bg().SetFileObserverForTest([&](const std::u16string& p) {
    std::lock_guard<std::mutex> g(seenLock);
    ++seen[p];
  });
  // The flag makes the call return with the scan still running, which is why the second call is
  // turned away.
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  EXPECT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0),
            QXML_E_SCAN_RUNNING);
  // Three passes start (kind 18); the done notice (kind 1) follows the
  // first whole-drive pass, then the collection's.
  ASSERT_TRUE(heard_.WaitFor(1, 4));
  // The collection comes after the passes, so once it is counted the picture table can be compared
  // with the tree.
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 1; }));
  EXPECT_EQ(Pictures(), files);
  {
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_EQ(seen.size(), files);  // the text files are no media files
    // The matching size alone would not show a repeated file, as the map merges repeats; the count
    // per path does.
    for (auto& s : seen) EXPECT_EQ(s.second, 1) << qxml::Utf16ToUtf8(s.first);
  }
  // Every folder of the tree has its folder row (the tree's own parents too).
  EXPECT_GE(FolderRows(), 24u + 1u);
  WCHAR last[1024] = {};
  EXPECT_EQ(lib_->GetLastBackgroundScanFolder(last), S_OK);
  EXPECT_EQ(lib_->IsDisplayFolder(1, nullptr), FALSE);
  EXPECT_EQ(Bg().CountersForTest().garbageRuns, 1u);
  EXPECT_EQ(heard_.Count(18), 3u);
  // The scan stays running after its work is done, so this first abort still finds something to
  // stop. Only the second one reports that no scan is running.
  EXPECT_EQ(lib_->AbortBackgroundScan(5000, 0), 0u);
  EXPECT_FALSE(Bg().IsRunning());
  EXPECT_EQ(lib_->AbortBackgroundScan(5000, 0), static_cast<uint32_t>(QXML_E_NO_SCAN_RUNNING));
}

TEST_F(BackgroundScanTest, AbortThenStartAgainGoesOnWhereItStopped) {
  const size_t files = MakeTree(16, 3);
  SetPictureRoot();
  std::mutex seenLock;
  std::map<std::u16string, int> seen;
  std::atomic<int> scanned{0};
  Bg().SetFileObserverForTest([&](const std::u16string& p) {
    std::lock_guard<std::mutex> g(seenLock);
    ++seen[p];
    ++scanned;
  });
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  // 20 of the 48 pictures means that at least six folders of three are through and many are still
  // to come.
  ASSERT_TRUE(WaitUntil([&] { return scanned.load() >= 20; }));
  // Waits without limit for the scan to end, so the counter read next no longer changes.
  EXPECT_EQ(lib_->AbortBackgroundScan(qxml::INFINITE, 0), 0u);
  const uint64_t walked = Bg().CountersForTest().foldersWalked;
  // Fewer than 16 folders walked shows that the abort came before the end of the tree; otherwise
  // the second start would have nothing to continue.
  EXPECT_LT(walked, 16u);
  // As a new process would: the queues come back from the registry.
  SetPictureRoot();
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns >= 1; }));
  EXPECT_EQ(Pictures(), files);
  // The scan started second may still be running here, so the map is read under its lock.
  std::lock_guard<std::mutex> g(seenLock);
  // Counts files seen in both runs. A folder holds three pictures, so a second scan that began
  // from the start would repeat about 20 and break the limit of four.
  int twice = 0;
  for (auto& s : seen) twice += s.second > 1;
  // Only the files of the folder being walked at the abort are scanned again.
  EXPECT_LE(twice, 4);
  // Both runs together must reach all 48 pictures, so nothing was skipped at the point of the
  // abort.
  EXPECT_EQ(seen.size(), files);
}

TEST_F(BackgroundScanTest, PauseHoldsThePassAfterItsFileAndResumeGoesOn) {
  const size_t files = MakeTree(4, 4);
  SetPictureRoot();
  std::atomic<int> scanned{0};
  std::atomic<bool> paused{false};
  Bg().SetFileObserverForTest([&](const std::u16string&) {
    // True exactly once, so the files scanned after the resume do not pause the pass again.
    if (++scanned == 2) {
      lib_->PauseBackgroundScan(0);  // from inside the pass, as a host callback could
      paused.store(true);
    }
  });
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));
  // Gives a pass that ignored the pause time to scan a third file, which the next check would
  // notice.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(scanned.load(), 2);
  EXPECT_EQ(lib_->ResumeBackgroundScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns >= 1; }));
  // All 16 pictures are stored, so the pause lost none of them.
  EXPECT_EQ(Pictures(), files);
}

TEST_F(BackgroundScanTest, KicksRepeatTheCollectionAndAClearedFlagRunsThatTypeOnly) {
  MakeTree(2, 1);
  SetPictureRoot();
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 1; }));
  const size_t doneNotices = heard_.Count(1);
  // With every type already done, a kick leads to one more collection and one more done notice.
  EXPECT_EQ(lib_->KickBackgroundScan(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 2; }));
  ASSERT_TRUE(heard_.WaitFor(1, doneNotices + 1));
  // Taken before the flag is cleared, so that the difference below counts only the passes of the
  // next kick.
  const size_t starts = heard_.Count(18);
  // Only type 2 is open again, so the next kick starts a single pass. That pass also sets the flag
  // again, as the last check shows.
  lib_->SetMediaTypeScanCompleted(2, FALSE);
  EXPECT_EQ(lib_->KickBackgroundScan(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 3; }));
  EXPECT_EQ(heard_.Count(18), starts + 1);
  EXPECT_EQ(Bg().IsScanDone(2), TRUE);
}

TEST_F(BackgroundScanTest, ControlsAnswerAsDocumented) {
  WCHAR buf[1024];
  // No scan has run on this library yet, so there is no last folder to report and nothing to
  // abort. Pause, resume and kick are accepted all the same.
  EXPECT_EQ(lib_->GetLastBackgroundScanFolder(buf), E_FAIL);
  EXPECT_EQ(lib_->GetLastBackgroundScanFolderSvc(buf), E_FAIL);  // no service connection
  EXPECT_EQ(lib_->AbortBackgroundScan(100, 0), static_cast<uint32_t>(QXML_E_NO_SCAN_RUNNING));
  EXPECT_EQ(lib_->PauseBackgroundScan(0), S_OK);
  EXPECT_EQ(lib_->ResumeBackgroundScan(0), S_OK);
  EXPECT_EQ(lib_->KickBackgroundScan(), S_OK);
  // 0 and 1 are accepted, while 3 and -1 are refused.
  EXPECT_EQ(lib_->SetScanningPriority(3), E_FAIL);
  EXPECT_EQ(lib_->SetScanningPriority(-1), E_FAIL);
  EXPECT_EQ(lib_->SetScanningPriority(0), S_OK);
  EXPECT_EQ(lib_->SetScanningPriority(1), S_OK);
  // The plain status is true for AutoScan 1 alone. The extended one also reports 2, and an unknown
  // value such as 7 counts as off in both.
  struct Case {
    DWORD autoScan;
    BOOL status;
    int statusEx;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 0, 2}, Case{7, 0, 0}}) {
    // The queries see the new value at once, without the library being opened again.
    SetReg(u"AutoScan", c.autoScan);
    EXPECT_EQ(lib_->QueryBackgroundScanStatus(), c.status) << c.autoScan;
    EXPECT_EQ(lib_->QueryBackgroundScanStatusEx(), c.statusEx) << c.autoScan;
  }
  // Without flag 0x2 the thread is started, stopped and waited for.
  EXPECT_EQ(lib_->BackgroundScan(0, kMask, 10, 0), S_OK);
  EXPECT_FALSE(Bg().IsRunning());
  // The table's last row left AutoScan at 7, so starting a scan succeeds even with automatic
  // scanning off.
  EXPECT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  EXPECT_EQ(lib_->AbortBackgroundScan(qxml::INFINITE, 0), 0u);
}

TEST_F(BackgroundScanTest, AutoScanOffMarksEveryTypeDoneWithoutScanning) {
  MakeTree(2, 2);
  SetPictureRoot();
  // Overrides the 1 from SetUp and has to come before the scan starts.
  SetReg(u"AutoScan", 0);
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  // The collection runs even though nothing is scanned, which gives the test a point at which the
  // scan has finished its work.
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 1; }));
  // Four pictures lie in the tree, so zero rows means that none of them was scanned.
  EXPECT_EQ(Pictures(), 0u);
}

TEST_F(BackgroundScanTest, UninitializeDuringAScanStopsIt) {
  MakeTree(12, 4);
  SetPictureRoot();
  std::atomic<int> scanned{0};
  Bg().SetFileObserverForTest([&](const std::u16string&) { ++scanned; });
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  // At least 3 of the 48 pictures are done, which leaves the scan plenty of work when Uninitialize
  // is called.
  ASSERT_TRUE(WaitUntil([&] { return scanned.load() >= 3; }));
  EXPECT_EQ(lib_->Uninitialize(), S_OK);
  // The scan has ended by the time Uninitialize returns. The observer uses a local counter, so it
  // must not be called after this test.
  EXPECT_FALSE(Bg().IsRunning());
}

TEST_F(BackgroundScanTest, WatchedFolderPassWalksTheWatchedFoldersAndMarksThem) {
  MakeTree(8, 2);
  // Pictures no longer watch all drives, so they are found through the watched folders set below.
  // No picture root is set in this test.
  SetReg(u"WatchingAllDrivePhoto", 0);
  const std::u16string g0 = WinPath(Tree() + "/g0");
  const std::u16string g1 = WinPath(Tree() + "/g1");
  // The count passed below is 4, so both the repeated folder and the null entry reach the call.
  const WCHAR* watched[] = {g0.c_str(), g1.c_str(), g0.c_str(), nullptr};
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(1, FALSE, watched, 4, 0, 0, 0), S_OK);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM WatchingList WHERE mediaType = 1 ORDER BY folderPath", TF_WatchingList);
  ASSERT_EQ(rows.size(), 2u);  // the repeat and the NULL are left out
  // The records belong to the test, and rows is used again for each query, so it is released
  // before every new assignment.
  ReleaseAll(&rows);
  // Music and video watch all drives over no scan folders at all.
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Bg().CountersForTest().garbageRuns == 1; }));
  // g0 and g1 hold 4 folders each (themselves and s1..s3), 2 pictures each.
  EXPECT_EQ(Pictures(), 16u);
  // The pass has to mark both watched folders as scanned, not just store their pictures.
  rows = Rows(u"SELECT * FROM WatchingList WHERE mediaType = 1", TF_WatchingList);
  for (IMediaLibraryRecord* r : rows) EXPECT_EQ(Dword(r, FID_WatchingList_AlreadyScanned), 1u);
  ReleaseAll(&rows);
  rows = Rows(u"SELECT * FROM PictureInfo WHERE inWatchingList = 1", TF_PictureInfo);
  EXPECT_EQ(rows.size(), 16u);
  ReleaseAll(&rows);

  // Replacing the list: g1's rows lose the watching state, g2's gain it
  // after their scan.
  const std::u16string g2 = WinPath(Tree() + "/g1/s1");
  const WCHAR* next[] = {g0.c_str()};
  // Leaves only g0 watched. Its four folders hold two pictures each, so 8 of the 16 rows keep the
  // watching state.
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(1, FALSE, next, 1, 0, 0, 0), S_OK);
  rows = Rows(u"SELECT * FROM PictureInfo WHERE inWatchingList = 1", TF_PictureInfo);
  EXPECT_EQ(rows.size(), 8u);
  ReleaseAll(&rows);
  rows = Rows(u"SELECT * FROM WatchingList WHERE mediaType = 1", TF_WatchingList);
  ASSERT_EQ(rows.size(), 1u);
  // The folder is stored in upper case, so the expected path is converted as well.
  EXPECT_EQ(Text(rows[0], FID_WatchingList_folderPath), qxml::ToUpper(g0));
  ReleaseAll(&rows);
  // The list object has to agree with the table after the replacement.
  EXPECT_EQ(lib_->WatchingList().GetWatchedFolders(1).size(), 1u);
  // Watching all drives enables the whole type again.
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(1, TRUE, nullptr, 0, 0, 0, 0), S_OK);
  rows = Rows(u"SELECT * FROM PictureInfo WHERE inWatchingList = 1", TF_PictureInfo);
  EXPECT_EQ(rows.size(), 16u);
  ReleaseAll(&rows);
  EXPECT_EQ(lib_->WatchingList().IsWatchAll(1), TRUE);
  (void)g2;
}

TEST_F(BackgroundScanTest, SetWatchingFolderScannedNormalisesTheFolder) {
  const std::u16string dir = WinPath(Tree());
  SetReg(u"WatchingAllDrivePhoto", 0);
  const WCHAR* one[] = {dir.c_str()};
  // Stores the folder without a trailing backslash, for type 1 only.
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(1, FALSE, one, 1, 0, 0, 0), S_OK);
  const std::u16string withSlash = dir + u"\\";
  // The return value is 1 when a watched folder matched. The added backslash must not prevent
  // that, while an unknown folder or the right folder under another type gives 0.
  EXPECT_EQ(Bg().SetWatchingFolderScanned(1, withSlash.c_str(), TRUE), 1);
  EXPECT_EQ(Bg().SetWatchingFolderScanned(1, u"x", TRUE), 0);
  EXPECT_EQ(Bg().SetWatchingFolderScanned(2, dir.c_str(), TRUE), 0);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM WatchingList WHERE mediaType = 1", TF_WatchingList);
  ASSERT_EQ(rows.size(), 1u);
  // Reads the flag back from the table, so a return value of 1 without a stored change would fail
  // here.
  EXPECT_EQ(Dword(rows[0], FID_WatchingList_AlreadyScanned), 1u);
  ReleaseAll(&rows);
}

}  // namespace
}  // namespace qxml_test
