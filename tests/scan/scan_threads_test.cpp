// The scanning threads end to end on one library object: the queues and
// their order, the folder scan with its groups, folder rows and removals,
// the file-list scan, the group requests, the gates and the shutdown, and
// the removal and moving of a file's rows.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/paths.h"
#include "platform/dir_listing.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

using namespace std::chrono_literals;

// Every wait of these tests gives up after this long.
constexpr auto kWait = 60s;

// Base data and every picture thumbnail, so each picture gets a row in each
// thumbnail table; metadata after it.
const char kScanMasks[] =
    "ScanFolderBaseMask=QXML_SCANI_ITEM_PIC_BASEDATA|QXML_SCANI_ITEM_PIC_THUMB_SMALL|"
    "QXML_SCANI_ITEM_PIC_THUMB_MEDIUM|QXML_SCANI_ITEM_PIC_THUMB_LARGE|"
    "QXML_SCANI_ITEM_PIC_THUMB_MINI\n"
    "ScanFolderMetaMask=QXML_SCANI_ITEM_PIC_METADATA\n";

// A sink that keeps what it hears.
class RecordingSink : public ScanItemSink {
 public:
  // A copy of what the callback was given, so that it can be read after the callback has returned.
  struct Notice {
    uint32_t kind;
    std::u16string path;
    std::vector<std::u16string> entries;
  };
  HRESULT OnScanItemNotify(uint32_t, ScanNotifyInfo* info, uint32_t, uint32_t) override {
    // Runs before lock_ is taken: a test can hold a delivery here while Notices and the waits
    // still work.
    if (block_) block_();
    Notice n{info->kind, info->path, {}};
    for (uint32_t i = 0; i < info->count; ++i) n.entries.push_back(info->entries[i].mediaFullPath);
    {
      std::lock_guard<std::mutex> g(lock_);
      notices_.push_back(std::move(n));
    }
    cv_.notify_all();
    return S_OK;
  }
  // pred runs with lock_ held, so it must read the vector it is given and not call Notices or
  // Clear, which would lock the same mutex again. The result is false when kWait runs out.
  bool WaitFor(const std::function<bool(const std::vector<Notice>&)>& pred) {
    std::unique_lock<std::mutex> l(lock_);
    return cv_.wait_for(l, kWait, [&] { return pred(notices_); });
  }
  // Counts from the last Clear or from the start. A second scan of the same folder without a Clear
  // in between therefore needs times = 2.
  bool WaitForKind(uint32_t kind, const std::u16string& path, size_t times = 1) {
    return WaitFor([&](const std::vector<Notice>& ns) { return Count(ns, kind, path) >= times; });
  }
  // Takes no lock itself: it works on the vector WaitFor passes in under the lock, or on a copy
  // from Notices. Paths must match exactly, case included.
  static size_t Count(const std::vector<Notice>& ns, uint32_t kind, const std::u16string& path) {
    size_t c = 0;
    for (const Notice& n : ns) c += n.kind == kind && n.path == path;
    return c;
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> g(lock_);
    return notices_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    notices_.clear();
  }
  // Read without a lock on the delivering thread, so set it before the sink is registered.
  std::function<void()> block_;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

class ScanThreadsTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // Written but not opened: the tests call Open themselves, which leaves them room to replace
    // the INI or create files first.
    WriteIni(IniWith(kScanMasks));
  }
  void TearDown() override {
    // The injected listing error is set through a free function and not on the library, so it is
    // cleared here even when a test stopped at a failed assertion.
    qxml::SetListingErrorForTest("", 0);
    ScanTest::TearDown();
  }
  qxml::ScanThreads& Threads() { return lib_->ScanThreadsForTest(); }

  // count pictures p00.jpg ... in dir (made once, copied).
  std::vector<std::u16string> WritePictures(const std::string& dir, int count,
                                            const std::string& prefix = "p") {
    // The result is ignored so that a second call can add files to a folder that is already there.
    mkdir(dir.c_str(), 0755);
    static const img::Bytes jpeg = SmallJpeg(24, 16);
    std::vector<std::u16string> out;
    for (int i = 0; i < count; ++i) {
      char name[64];
      // Four digits: index 3 with the default prefix is p0003.jpg, a name the tests also spell
      // out.
      std::snprintf(name, sizeof(name), "%s%04d.jpg", prefix.c_str(), i);
      EXPECT_TRUE(img::WriteFile(dir + "/" + name, jpeg));
      out.push_back(WinPath(dir + "/" + name));
    }
    return out;
  }
  // Gives the time in the unit the catalogue stores, so it can be compared directly with a
  // mediaModifyDate field.
  static uint64_t WriteTimeOf(const std::string& posix) {
    qxml::FileInfo info;
    EXPECT_TRUE(qxml::GetFileInfoPosix(posix, &info));
    return info.lastWrite;
  }
  // Waits for the info thread's end of the normal group of folder.
  void WaitFolderDone(RecordingSink* sink, const std::u16string& folder, size_t times = 1) {
    ASSERT_TRUE(sink->WaitForKind(SCAN_NOTIFY_INFO_GROUP_END_NORMAL, folder, times));
  }
  // Rows of a table whose path lies in folder (upper-case, no separator).
  size_t CountIn(const char16_t* table, DBKind kind, const std::u16string& upperFolder) {
    // The separator before the wildcard keeps out a sibling whose name merely begins with the
    // folder's name. Files in subfolders would be counted too.
    auto rows = Rows(std::u16string(u"SELECT COUNT(*) AS COUNT FROM ") + table +
                         u" WHERE mediaFullPath LIKE '" + upperFolder + u"\\%'",
                     0, -1, kind);
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }
  // Folders have their rows in PlaylistInfo, told from the others there by a Type of 100 or more.
  // The caller releases the rows.
  std::vector<IMediaLibraryRecord*> FolderRow(const std::u16string& upperFolder) {
    return Rows(u"SELECT * FROM PlaylistInfo WHERE Type >= 100 AND mediaName = '" + upperFolder +
                    u"'",
                TF_PlaylistInfo, -1, 0);
  }
  // Polls every 10 ms, for tests with no sink notice to wait on. The steady clock keeps the limit
  // right when the system time is changed.
  bool WaitIdle() {
    for (auto end = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
      if (Threads().IsIdleForTest()) return true;
    }
    return false;
  }
};

// Writes group markers as < and >, so the order of items and markers can be compared as one list
// of strings.
std::vector<std::u16string> PathsOf(const std::vector<qxml::ScanItem>& items) {
  std::vector<std::u16string> out;
  for (const auto& i : items) {
    out.push_back(i.flags == SCAN_ITEM_THUMB_GROUP_BEGIN ? u"<"
                  : i.flags == SCAN_ITEM_THUMB_GROUP_END ? u">"
                                                         : i.path);
  }
  return out;
}

TEST(ScanQueueMergeTest, MergeModes) {
  struct Case {
    uint32_t request;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {SCAN_REQUEST_INSERT_FRONT, {u"B", u"A", u"X"}},
      {SCAN_REQUEST_APPEND, {u"X", u"A", u"B"}},
      {0, {u"A", u"B"}},
  };
  for (const Case& c : cases) {
    // Inserting at the front takes the items one by one: A gives A, X and then B gives B, A, X.
    // Appending keeps their order, and a request of 0 drops X and leaves the new items alone.
    std::list<qxml::ScanItem> queue{{1, -1, u"X"}};
    qxml::ScanThreads::MergeItemsIntoQueue(&queue, {{1, -1, u"A"}, {1, -1, u"B"}}, c.request);
    std::vector<std::u16string> got;
    for (const auto& i : queue) got.push_back(i.path);
    EXPECT_EQ(got, c.expected) << c.request;
  }
}

TEST_F(ScanThreadsTest, InterestItemsQueueInTheirOrder) {
  Open();
  // With the queues held the scanning threads take nothing out, so the lists can be read just as
  // the requests left them.
  Threads().HoldQueuesForTest(true);
  auto items = [](std::vector<const char16_t*> paths) {
    std::vector<ScanInterestItem> out;
    for (const char16_t* p : paths) {
      ScanInterestItem i{};
      i.flags = 1;
      i.location = -1;
      i.path = p;
      out.push_back(i);
    }
    return out;
  };
  const auto p123 = items({u"P1", u"P2", u"P3"});
  const auto x = items({u"X"});
  struct Case {
    uint32_t request;
    bool thumb;
    std::vector<std::u16string> expected;
  };
  // The information list loses X in both cases, even with INSERT_FRONT, and holds the items
  // reversed. The thumbnail list keeps X: in front the items stand in the order given, appended
  // they are reversed, and both times the markers enclose them.
  const Case cases[] = {
      {SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_INFO_LISTS, false, {u"P3", u"P2", u"P1"}},
      {SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_INFO_LISTS | SCAN_REQUEST_INSERT_FRONT, false,
       {u"P3", u"P2", u"P1"}},
      {SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_INSERT_FRONT, true,
       {u"<", u"P1", u"P2", u"P3", u">", u"X"}},
      {SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_APPEND, true,
       {u"X", u"<", u"P3", u"P2", u"P1", u">"}},
  };
  for (const Case& c : cases) {
    // The list starts as X alone (replacing whatever it held).
    const uint32_t base = c.thumb ? SCAN_REQUEST_NORMAL_LIST
                                  : SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_INFO_LISTS;
    // base has neither the front nor the append bit, so this call replaces the list and no case
    // sees what the one before it left.
    ASSERT_EQ(lib_->ScanInterestItems(x.data(), 1, base, 0), S_OK);
    ASSERT_EQ(lib_->ScanInterestItems(p123.data(), 3, c.request, 0), S_OK);
    EXPECT_EQ(PathsOf(Threads().ListForTest(c.thumb, false)), c.expected) << c.request;
  }
  // A thumbnail request without items adds no markers.
  ASSERT_EQ(lib_->ScanInterestItems(x.data(), 1, SCAN_REQUEST_NORMAL_LIST, 0), S_OK);
  ASSERT_EQ(lib_->ScanInterestItems(nullptr, 0, SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_APPEND, 0),
            S_OK);
  EXPECT_EQ(PathsOf(Threads().ListForTest(true, false)), std::vector<std::u16string>{u"X"});
  Threads().HoldQueuesForTest(false);
}

// Base data and every picture thumbnail, music base data; metadata after it
// (playlists are read whatever the mask).
const char kMixedScanMasks[] =
    "ScanFolderBaseMask=QXML_SCANI_ITEM_PIC_BASEDATA|QXML_SCANI_ITEM_PIC_THUMB_SMALL|"
    "QXML_SCANI_ITEM_PIC_THUMB_MEDIUM|QXML_SCANI_ITEM_PIC_THUMB_LARGE|"
    "QXML_SCANI_ITEM_PIC_THUMB_MINI|QXML_SCANI_ITEM_MUSIC_BASEDATA\n"
    "ScanFolderMetaMask=QXML_SCANI_ITEM_PIC_METADATA|QXML_SCANI_ITEM_MUSIC_METADATA\n"
    "MinValidMusicSize=0\n";

// Runs a shell command under a time-out; true when it exited 0.
bool RunShell(const std::string& cmd) {
  // The text goes through the shell, so callers quote their paths. The time-out covers a single
  // command; in a chain of commands it would cover just the first.
  return std::system(("timeout 60 " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A folder of 30 mixed files: pictures, MP3 and M4A music made with ffmpeg,
// WPL playlists and files of no catalogued kind.
TEST_F(ScanThreadsTest, FolderScanGroupsRowsAndRemovals) {
  // Checked first, so that a machine without the tool fails with this message and not at the first
  // song.
  ASSERT_TRUE(RunShell("ffmpeg -version")) << "ffmpeg is needed to make the music files";
  // Takes the place of the INI from SetUp, and has to come before Open.
  WriteIni(IniWith(kMixedScanMasks));
  const std::string dir = root_ / "mixed";
  std::vector<std::u16string> pics = WritePictures(dir, 20);
  std::vector<std::u16string> songs;
  for (const char* name : {"s1.mp3", "s2.mp3", "s3.mp3", "s4.m4a", "s5.m4a"}) {
    const std::string path = dir + "/" + name;
    const std::string codec = std::string(name).ends_with(".mp3") ? "libmp3lame" : "aac";
    // The title tag is the file's own name, so the row check further down shows that the tag was
    // read from the right file.
    ASSERT_TRUE(RunShell("ffmpeg -v error -y -f lavfi -i sine=d=0.3 -c:a " + codec +
                         " -metadata title=" + name + " '" + path + "'"))
        << name;
    songs.push_back(WinPath(path));
  }
  std::vector<std::u16string> lists;
  for (const char* name : {"mix.wpl", "best.wpl"}) {
    WriteTextFile(dir + "/" + name,
                  "<?wpl version=\"1.0\"?><smil><head><title>" + std::string(name) +
                      "</title></head><body><seq><media src=\"s1.mp3\"/>"
                      "<media src=\"p0001.jpg\"/></seq></body></smil>");
    lists.push_back(WinPath(dir + "/" + name));
  }
  for (const char* other : {"a.txt", "b.txt", "list.m3u"}) {
    WriteTextFile(dir + "/" + other, "x\n");
  }
  ASSERT_EQ(pics.size() + songs.size() + lists.size() + 3, 30u);
  const std::u16string folder = WinPath(dir);
  const std::u16string upper = qxml::ToUpper(folder);
  // The folder's rows: pictures in the info and every thumbnail table,
  // songs and playlists.
  auto ExpectRows = [&](size_t pictures, size_t music, size_t playlists) {
    // EXPECT and not ASSERT, so that one wrong table doesn't hide the state of the others. Each
    // thumbnail table is read with its own database kind.
    EXPECT_EQ(CountIn(u"PictureInfo", 0, upper), pictures);
    for (auto [table, kind] : {std::pair{u"ThumbnailSmall", 1}, {u"ThumbnailMedium", 2},
                               {u"ThumbnailLarge", 3}, {u"ThumbnailMini", 6}}) {
      EXPECT_EQ(CountIn(table, kind, upper), pictures) << qxml::Utf16ToUtf8(table);
    }
    EXPECT_EQ(CountIn(u"MusicInfo", 0, upper), music);
    EXPECT_EQ(CountIn(u"MediaPlayListInfo", 0, upper), playlists);
  };
  Open();
  RecordingSink sink;
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);

  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  WaitFolderDone(&sink, folder);
  for (uint32_t kind : {SCAN_NOTIFY_INFO_GROUP_BEGIN_PRIORITY, SCAN_NOTIFY_INFO_GROUP_END_PRIORITY,
                        SCAN_NOTIFY_INFO_GROUP_BEGIN_NORMAL, SCAN_NOTIFY_INFO_GROUP_END_NORMAL}) {
    // The wait above was for the end of the normal group, so the other three notices must have
    // come by then, and none of them twice.
    EXPECT_EQ(RecordingSink::Count(sink.Notices(), kind, folder), 1u) << kind;
  }
  // Every file its rows.
  ExpectRows(20, 5, 2);
  for (const auto& song : songs) {
    auto rows = RowsOf(u"MusicInfo", TF_MusicInfo, 0, qxml::ToUpper(song));
    ASSERT_EQ(rows.size(), 1u) << qxml::Utf16ToUtf8(song);
    const std::u16string name = song.substr(song.find_last_of(u'\\') + 1);
    EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), name);
    ReleaseAll(&rows);
  }
  for (const auto& list : lists) {
    auto rows = RowsOf(u"MediaPlayListInfo", TF_MediaPlayListInfo, 0, qxml::ToUpper(list));
    EXPECT_EQ(rows.size(), 1u) << qxml::Utf16ToUtf8(list);
    ReleaseAll(&rows);
  }
  {
    auto row = FolderRow(upper);
    ASSERT_EQ(row.size(), 1u);
    // 101 is the Type of a folder whose scan is complete. The stored date is the folder's own
    // write time, not that of a file in it.
    EXPECT_EQ(Dword(row[0], FID_PlaylistInfo_Type), 101u);
    EXPECT_EQ(Int64(row[0], FID_PlaylistInfo_mediaModifyDate), WriteTimeOf(dir));
    ReleaseAll(&row);
  }

  // Nothing changed: nothing is queued. A trailing separator names the
  // same folder.
  sink.Clear();
  // E_FAIL is also the answer when there is nothing to do; the four empty lists show that no work
  // was left behind.
  EXPECT_EQ(lib_->ScanFolder((folder + u"\\").c_str(), 0, 0, -1), E_FAIL);
  EXPECT_TRUE(Threads().ListForTest(false, true).empty());
  EXPECT_TRUE(Threads().ListForTest(false, false).empty());
  EXPECT_TRUE(Threads().ListForTest(true, true).empty());
  EXPECT_TRUE(Threads().ListForTest(true, false).empty());

  // A picture and a song go, and the folder is touched: exactly their rows
  // go, reported once.
  ASSERT_EQ(unlink((dir + "/p0003.jpg").c_str()), 0);
  ASSERT_EQ(unlink((dir + "/s2.mp3").c_str()), 0);
  // Comes after the removals, because unlink changes the folder's time itself. The fixed time
  // differs from the stored one however fast the test runs.
  SetModifyTime(dir, 1700000000);
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  // Waiting for one notice is enough: the sink was cleared, and the refused scan in between queued
  // nothing.
  WaitFolderDone(&sink, folder);
  std::vector<std::u16string> deleted;
  for (const auto& n : sink.Notices()) {
    // Gathers the paths from all deletion notices, so it doesn't matter whether they come in one
    // notice or two. A path reported twice would show up as an extra entry.
    if (n.kind == SCAN_NOTIFY_RECORDS_DELETED) deleted.insert(deleted.end(), n.entries.begin(), n.entries.end());
  }
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::u16string>{qxml::ToUpper(pics[3]), qxml::ToUpper(songs[1])}));
  ExpectRows(19, 4, 2);
  {
    auto row = FolderRow(upper);
    ASSERT_EQ(row.size(), 1u);
    // The new write time is stored with the rescan, or the next scan would take the folder for
    // changed again.
    EXPECT_EQ(Int64(row[0], FID_PlaylistInfo_mediaModifyDate), WriteTimeOf(dir));
    ReleaseAll(&row);
  }
  // The sink is a local object and the library outlives it, so it is taken off before it is
  // destroyed.
  ASSERT_EQ(lib_->SetNotificationSink(nullptr), S_OK);
}

TEST_F(ScanThreadsTest, UnreadableFolderKeepsItsRowsAndAGoneOneLosesThem) {
  const std::string dir = root_ / "shy";
  WritePictures(dir, 5);
  const std::u16string folder = WinPath(dir);
  const std::u16string upper = qxml::ToUpper(folder);
  Open();
  RecordingSink sink;
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  WaitFolderDone(&sink, folder);
  ASSERT_EQ(CountIn(u"PictureInfo", 0, upper), 5u);

  // A listing that fails with these errors says nothing about the files, so it must not be treated
  // as an empty folder.
  for (int err : {EACCES, EIO}) {
    qxml::SetListingErrorForTest(dir, err);
    EXPECT_EQ(lib_->ScanFolderEx(folder.c_str(), 0, 0, TRUE, -1), E_FAIL);
    EXPECT_EQ(CountIn(u"PictureInfo", 0, upper), 5u) << err;
  }
  // Lifted first, or the scan below would meet the injected error and not the folder's absence.
  qxml::SetListingErrorForTest("", 0);
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  // The result is E_FAIL here as well; only the row count tells a folder that is gone from one
  // that can't be read.
  EXPECT_EQ(lib_->ScanFolderEx(folder.c_str(), 0, 0, TRUE, -1), E_FAIL);
  EXPECT_EQ(CountIn(u"PictureInfo", 0, upper), 0u);
  ASSERT_EQ(lib_->SetNotificationSink(nullptr), S_OK);
}

TEST_F(ScanThreadsTest, NamesDifferingInCaseKeepTheirRows) {
  const std::string dir = root_ / "cases";
  WritePictures(dir, 3);
  const std::u16string folder = WinPath(dir);
  const std::u16string upper = qxml::ToUpper(folder);
  Open();
  RecordingSink sink;
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  WaitFolderDone(&sink, folder);
  // The same file with its name in another case, and a second file whose
  // name differs from one present only in case: neither loses nor adds a
  // row.
  ASSERT_EQ(rename((dir + "/p0001.jpg").c_str(), (dir + "/P0001.JPG").c_str()), 0);
  // The folder now has four files but three different upper-case names, hence three rows at the
  // end.
  ASSERT_TRUE(img::WriteFile(dir + "/p0002.JPG", SmallJpeg(24, 16)));
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  // Two ends are needed, as the sink still holds the notice of the first scan. The loop below
  // likewise covers both scans.
  WaitFolderDone(&sink, folder, 2);
  for (const auto& n : sink.Notices()) EXPECT_NE(n.kind, SCAN_NOTIFY_RECORDS_DELETED);
  EXPECT_EQ(CountIn(u"PictureInfo", 0, upper), 3u);
  ASSERT_EQ(lib_->SetNotificationSink(nullptr), S_OK);
}

TEST_F(ScanThreadsTest, MarkersWithoutSinkAreNeverScannedAsFiles) {
  const std::string dir = root_ / "nosink";
  WritePictures(dir, 4);
  const std::u16string folder = WinPath(dir);
  Open();
  std::mutex lock;
  std::vector<uint32_t> flags;
  // The observer is called on the scanning threads, so the list it fills needs a lock.
  Threads().SetScanObserverForTest([&](bool, const qxml::ScanItem& item) {
    std::lock_guard<std::mutex> g(lock);
    flags.push_back(item.flags);
  });
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  // Without a sink there is no end notice to wait for, so the test waits for the threads to run
  // out of work.
  ASSERT_TRUE(WaitIdle());
  // Removed before the locals it refers to go out of scope.
  Threads().SetScanObserverForTest(nullptr);
  std::lock_guard<std::mutex> g(lock);
  // Four pictures pass the observer twice each; a marker taken for a file would raise the count
  // above 8.
  EXPECT_EQ(flags.size(), 8u);
  for (uint32_t f : flags) EXPECT_EQ(f & 0xFF000000u, 0u);
  // The folder is still marked done.
  auto row = FolderRow(qxml::ToUpper(folder));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(Dword(row[0], FID_PlaylistInfo_Type), 101u);
  ReleaseAll(&row);
}

TEST_F(ScanThreadsTest, UninitializeWithGatesClosedEndsPromptlyAndLeavesASoundCatalogue) {
  const std::string dir = root_ / "big";
  // Enough files that the scan still has work left when the gates are closed.
  WritePictures(dir, 2000);
  const std::u16string folder = WinPath(dir);
  Open();
  RecordingSink sink;
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);
  ASSERT_EQ(lib_->ScanFolder(folder.c_str(), 0, 0, -1), S_OK);
  // Let some files through, then close both gates.
  ASSERT_TRUE(sink.WaitFor([](const auto& ns) {
    for (const auto& n : ns) if (n.kind == SCAN_NOTIFY_RECORDS_INSERTED) return true;
    return false;
  }));
  ASSERT_EQ(lib_->ResetWatchingListEvent(), S_OK);
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  // Gives the threads time to run into the closed gates, so that Uninitialize has to wake waiting
  // threads.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(lib_->SetNotificationSink(nullptr), S_OK);
  const auto start = std::chrono::steady_clock::now();
  // Run on another thread so that a shutdown that hangs is noticed after kWait.
  auto done = std::async(std::launch::async, [&] { return lib_->Uninitialize(); });
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(done.get(), S_OK);
  std::printf("Uninitialize took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  // Every database file of the main set is sound.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(DbDir())) {
    if (e.path().extension() == ".db") files.push_back(e.path().string());
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    sqlite3* db = nullptr;
    // Opened read-only, directly through SQLite and after the library has let go of the files, so
    // the check can't alter what it examines.
    ASSERT_EQ(sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") << f;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

TEST_F(ScanThreadsTest, DiskSpaceWaitEndsOnUninitialize) {
  const std::string dir = root_ / "full";
  WritePictures(dir, 80);
  Open();
  // The hook reports success with 0 bytes free, so a commit finds the disk full and has to wait.
  lib_->SetCommitDiskHooksForTest(
      [](uint64_t* bytes) {
        *bytes = 0;
        return true;
      },
      30000);
  ASSERT_EQ(lib_->ScanFolder(WinPath(dir).c_str(), 0, 0, -1), S_OK);
  // Leaves the scan time to reach that wait before the shutdown begins.
  std::this_thread::sleep_for(300ms);
  auto done = std::async(std::launch::async, [&] { return lib_->Uninitialize(); });
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(done.get(), S_OK);
}

TEST_F(ScanThreadsTest, ITunesPlaylistExpandsEveryTrackPageByPage) {
  Open();
  // Not a multiple of the page size, so that the last page is partly filled.
  constexpr int kTracks = 25;
  std::vector<int> starts;
  Threads().SetPlaylistContentForTest(
      [&](const WCHAR* id, int start, uint32_t count, ITunesTrackInfo* items) {
        EXPECT_EQ(std::u16string(id), u"PL1");
        starts.push_back(start);
        for (uint32_t i = 0; i < count; ++i) {
          const int n = start + static_cast<int>(i);
          if (n >= kTracks) {
            items[i].hr = E_FAIL;
            continue;
          }
          const std::u16string p = u"Z:\\nowhere\\t" + qxml::Utf8ToUtf16(std::to_string(n)) + u".jpg";
          qxml::WcsCopy(items[i].location, 1024, p);
          items[i].hr = S_OK;
        }
        return S_OK;
      });
  std::mutex lock;
  std::vector<std::u16string> seen;
  Threads().SetScanObserverForTest([&](bool thumb, const qxml::ScanItem& item) {
    std::lock_guard<std::mutex> g(lock);
    if (thumb) {
      // The expanded tracks carry the thumbnail flag alone; the playlist group bit of the request
      // must be gone, or they would be expanded again.
      EXPECT_EQ(item.flags, QXML_SCANI_ITEM_PIC_THUMB_SMALL);
      seen.push_back(item.path);
    }
  });
  ScanInterestItem request{};
  request.flags = SCAN_ITEM_GROUP_ITUNES_PLAYLIST | QXML_SCANI_ITEM_PIC_THUMB_SMALL;
  request.location = -1;
  // For a playlist group the path field holds the playlist's id and not a file.
  request.path = u"PL1";
  ASSERT_EQ(lib_->ScanInterestItems(&request, 1, SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_APPEND, 0),
            S_OK);
  ASSERT_TRUE(WaitIdle());
  Threads().SetScanObserverForTest(nullptr);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kTracks));
  for (int n = 0; n < kTracks; ++n) {
    // The tracks arrive in playlist order across the page borders. The files don't exist, which
    // doesn't matter, since the observer still sees the items.
    EXPECT_EQ(seen[n], u"Z:\\nowhere\\t" + qxml::Utf8ToUtf16(std::to_string(n)) + u".jpg");
  }
  // Three pages of ten cover the 25 tracks. The failed entries on the third end the list, so there
  // is no request at 30.
  EXPECT_EQ(starts, (std::vector<int>{0, 10, 20}));
}

TEST_F(ScanThreadsTest, AlbumRequestIsExpandedOnce) {
  Open();
  for (const char16_t* p : {u"Z:\\M\\A1.MP3", u"Z:\\M\\A2.MP3", u"Z:\\M\\B1.MP3"}) {
    IMediaLibraryRecord* r = NewRecord(TF_MusicInfo);
    SetText(r, FID_MusicInfo_mediaFullPath, p);
    // Index 5 is the first letter of the file name, after the five characters of Z:\M\, so A1 and
    // A2 go to Alpha and B1 to Beta.
    SetText(r, FID_MusicInfo_album, p[5] == u'A' ? u"Alpha" : u"Beta");
    r->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, 1);
    ASSERT_EQ(lib_->InsertRecord(r, -1, 0), S_OK);
    r->Release();
  }
  std::mutex lock;
  std::vector<std::u16string> seen;
  Threads().SetScanObserverForTest([&](bool thumb, const qxml::ScanItem& item) {
    std::lock_guard<std::mutex> g(lock);
    if (thumb) seen.push_back(item.path);
  });
  // Held so that both requests are in the list together; otherwise the first could be expanded
  // before the second arrives and the duplicate would not be noticed.
  Threads().HoldQueuesForTest(true);
  ScanInterestItem request[2] = {};
  for (auto& r : request) {
    r.flags = SCAN_ITEM_GROUP_ALBUM | QXML_SCANI_ITEM_PIC_THUMB_SMALL;
    r.location = -1;
    r.path = u"Alpha";
  }
  ASSERT_EQ(lib_->ScanInterestItems(request, 2, SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_APPEND, 0),
            S_OK);
  Threads().HoldQueuesForTest(false);
  ASSERT_TRUE(WaitIdle());
  Threads().SetScanObserverForTest(nullptr);
  std::lock_guard<std::mutex> g(lock);
  // The album's query gives one file per album (it groups by album), and
  // the second request of the same album was dropped before the first was
  // expanded.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == u"Z:\\M\\A1.MP3" || seen[0] == u"Z:\\M\\A2.MP3");
}

// The callback of the file-list scan.
struct FileListLog {
  std::mutex lock;
  std::condition_variable cv;
  // Kind and progress of each call, in the order they came.
  std::vector<std::pair<uint32_t, double>> kinds;
  bool finished = false;
  // A plain function pointer is what SetCallback takes, so the object comes back through context.
  static uint32_t Callback(uint32_t code, void* payload, uint32_t, void* context) {
    auto* self = static_cast<FileListLog*>(context);
    auto* info = static_cast<ScanNotifyInfo*>(payload);
    std::lock_guard<std::mutex> g(self->lock);
    if (code == HOST_CALLBACK_FILE_LIST_PROGRESS) {
      self->kinds.emplace_back(info->kind, info->progress);
      if (info->kind == SCAN_NOTIFY_FINISHED) self->finished = true;
      self->cv.notify_all();
    } else {
      // Any other callback code is noted with 1000 added, so a stray call can't pass for progress
      // and also upsets the expected count.
      self->kinds.emplace_back(1000 + info->kind, 0);
    }
    return 0;
  }
  bool Wait() {
    std::unique_lock<std::mutex> l(lock);
    return cv.wait_for(l, kWait, [&] { return finished; });
  }
};

TEST_F(ScanThreadsTest, FileListScanReportsProgressAndWritesSilently) {
  const std::string dir = root_ / "list";
  std::vector<std::u16string> pics = WritePictures(dir, 100);
  Open();
  RecordingSink sink;
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);
  FileListLog log;
  ASSERT_EQ(lib_->SetCallback(&FileListLog::Callback, &log), S_OK);
  std::vector<const WCHAR*> files;
  for (const auto& p : pics) {
    files.push_back(p.c_str());
    if (files.size() == 50) files.push_back(nullptr);  // left out
  }
  ASSERT_EQ(lib_->ScanFileList(files.data(), static_cast<int32_t>(files.size()), 0, 1, 0, -1), S_OK);
  ASSERT_TRUE(log.Wait());
  {
    std::lock_guard<std::mutex> g(log.lock);
    // One start notice, one for each of the 100 files and one for the finish. The null entry gets
    // none and isn't part of the total, so file i reports i / 100.
    ASSERT_EQ(log.kinds.size(), 102u);
    EXPECT_EQ(log.kinds.front(), std::make_pair(0u, 0.0));
    for (size_t i = 1; i <= 100; ++i) {
      EXPECT_EQ(log.kinds[i].first, 2u);
      EXPECT_DOUBLE_EQ(log.kinds[i].second, static_cast<double>(i) / 100.0);
    }
    EXPECT_EQ(log.kinds.back(), std::make_pair(1u, 1.0));
  }
  EXPECT_EQ(CountIn(u"PictureInfo", 0, qxml::ToUpper(WinPath(dir))), 100u);
  EXPECT_EQ(CountIn(u"ThumbnailSmall", 1, qxml::ToUpper(WinPath(dir))), 100u);
  // The rows were written, as counted above, yet the registered sink heard nothing: this scan
  // reports through the callback alone.
  EXPECT_TRUE(sink.Notices().empty());
  ASSERT_EQ(lib_->SetNotificationSink(nullptr), S_OK);
  ASSERT_EQ(lib_->SetCallback(nullptr, nullptr), S_OK);
  // Once the object is uninitialised no job starts.
  ASSERT_EQ(lib_->Uninitialize(), S_OK);
  EXPECT_EQ(lib_->ScanFileList(files.data(), 1, 0, 0, 0, -1), E_FAIL);
}

TEST_F(ScanThreadsTest, ClearingTheSinkWaitsForADeliveryInProgress) {
  const std::string dir = root_ / "sinkwait";
  WritePictures(dir, 2);
  Open();
  RecordingSink sink;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  std::atomic<bool> inside{false};
  sink.block_ = [&] {
    // Holds up just the first delivery. Later ones pass straight through, which also matters
    // because a promise can be set once only.
    if (once.exchange(true)) return;
    inside = true;
    entered.set_value();
    // Limited in time, so a test that fails before the release doesn't leave the scanning thread
    // stuck here.
    released.wait_for(kWait);
    inside = false;
  };
  ASSERT_EQ(lib_->SetNotificationSink(&sink), S_OK);
  ASSERT_EQ(lib_->ScanFolder(WinPath(dir).c_str(), 0, 0, -1), S_OK);
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
  auto cleared = std::async(std::launch::async, [&] {
    lib_->SetNotificationSink(nullptr);
    // Read right after the clearing call returns; true would mean that it came back while the sink
    // was still in use.
    return inside.load();
  });
  // The delivery is still held, so the clearing call must not have returned yet.
  EXPECT_EQ(cleared.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(cleared.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(cleared.get());
}

// UpdateMediaByFileChange: the rows after each change are those a fresh scan
// of the result gives.
TEST_F(ScanThreadsTest, FileChangesLeaveTheRowsOfAFreshScan) {
  const std::string a = root_ / "fa";
  const std::string b = root_ / "fb";
  std::vector<std::u16string> inA = WritePictures(a, 4);
  mkdir(b.c_str(), 0755);
  Open();
  const uint32_t mask = 0xEB;
  // Gives the four files their rows first, so the changes below act on a filled catalogue.
  for (const auto& p : inA) ASSERT_EQ(Scan(p, mask), S_OK);

  // The actions used are 1 added, 2 removed, 3 modified and 5 renamed or moved. An empty path is
  // passed as null, and the action goes in by address, so the value it holds afterwards is
  // returned with the result.
  auto call = [&](int action, const std::u16string& newPath, const std::u16string& oldPath,
                  uint32_t* type = nullptr) {
    uint32_t t = 0, id = 0, rating = 0, year = 0, month = 0;
    int64_t date = 0;
    int act = action;
    const HRESULT hr = lib_->UpdateMediaByFileChange(
        newPath.empty() ? nullptr : newPath.c_str(), oldPath.empty() ? nullptr : oldPath.c_str(),
        &t, &id, &rating, &year, &month, &date, &act, mask, TRUE, -1);
    if (type != nullptr) *type = t;
    return std::make_pair(hr, act);
  };
  // Adds up five tables, one for the picture's information and four for thumbnails, so a fully
  // catalogued picture gives 5 and a forgotten one 0.
  auto rowsOf = [&](const std::u16string& path) {
    size_t n = 0;
    for (auto [table, kind] : {std::pair{u"PictureInfo", 0}, {u"ThumbnailSmall", 1},
                               {u"ThumbnailMedium", 2}, {u"ThumbnailLarge", 3},
                               {u"ThumbnailMini", 6}}) {
      auto rows = RowsOf(table, 0, kind, qxml::ToUpper(path));
      n += rows.size();
      ReleaseAll(&rows);
    }
    return n;
  };
  // Works out the path-dependent fields from the path itself. For Renamed.jpg the name is
  // Renamed.jpg, the title Renamed and ByTitle RENAMED, so a rename that changed the path alone
  // would fail here.
  auto expectFresh = [&](const std::u16string& path) {
    auto rows = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(path));
    ASSERT_EQ(rows.size(), 1u) << qxml::Utf16ToUtf8(path);
    const size_t slash = path.find_last_of(u'\\');
    const std::u16string file = path.substr(slash + 1);
    const std::u16string title = file.substr(0, file.find_last_of(u'.'));
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_mediaName), file);
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_title), title);
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_ByTitle), qxml::ToUpper(title));
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_folderPath), qxml::ToUpper(path.substr(0, slash)));
    EXPECT_EQ(Text(rows[0], FID_PictureInfo_folderName), qxml::GetParentFolderName(qxml::ToUpper(path).c_str()));
    ReleaseAll(&rows);
    EXPECT_EQ(rowsOf(path), 5u);
    // A rescan of the result finds nothing to change.
    DWORD records = 0;
    Scan(path, mask, TRUE, -1, &records);
    EXPECT_EQ(rowsOf(path), 5u);
  };

  // Added.
  const std::u16string added = WritePictures(a, 1, "new")[0];
  EXPECT_EQ(call(1, added, u""), std::make_pair(S_OK, 1));
  expectFresh(added);
  // Modified: the same file again with new content and a new time.
  ASSERT_TRUE(img::WriteFile(a + "/new0000.jpg", SmallJpeg(40, 30)));
  // A fixed time, so that it surely differs from the one stored a moment ago.
  SetModifyTime(a + "/new0000.jpg", 1700000000);
  EXPECT_EQ(call(3, added, u""), std::make_pair(S_OK, 3));
  expectFresh(added);
  {
    auto rows = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(added));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Int64(rows[0], FID_PictureInfo_mediaModifyDate), WriteTimeOf(a + "/new0000.jpg"));
    ReleaseAll(&rows);
  }
  // Renamed in its folder.
  const std::u16string renamed = WinPath(a + "/Renamed.jpg");
  ASSERT_EQ(rename((a + "/p0000.jpg").c_str(), (a + "/Renamed.jpg").c_str()), 0);
  EXPECT_EQ(call(5, renamed, inA[0]).first, S_OK);
  // No table may keep a row under the old path, or the picture would appear twice.
  EXPECT_EQ(rowsOf(inA[0]), 0u);
  expectFresh(renamed);
  // Moved across folders.
  const std::u16string moved = WinPath(b + "/p0001.jpg");
  ASSERT_EQ(rename((a + "/p0001.jpg").c_str(), (b + "/p0001.jpg").c_str()), 0);
  EXPECT_EQ(call(5, moved, inA[1]).first, S_OK);
  EXPECT_EQ(rowsOf(inA[1]), 0u);
  expectFresh(moved);
  // Renamed onto a catalogued file: that file's rows go first.
  ASSERT_EQ(rename((a + "/p0002.jpg").c_str(), (a + "/p0003.jpg").c_str()), 0);
  EXPECT_EQ(call(5, inA[3], inA[2]).first, S_OK);
  EXPECT_EQ(rowsOf(inA[2]), 0u);
  expectFresh(inA[3]);
  // Removed.
  ASSERT_EQ(unlink((a + "/p0003.jpg").c_str()), 0);
  EXPECT_EQ(call(2, u"", inA[3]).first, S_OK);
  EXPECT_EQ(rowsOf(inA[3]), 0u);
  // Errors: an action of no meaning, a removed path with no row, a
  // missing new file.
  EXPECT_EQ(call(4, added, u"").first, E_INVALIDARG);
  uint32_t type = 0;
  // The same removal a second time: there is no row left to delete, but the media type is still
  // reported.
  EXPECT_EQ(call(2, u"", inA[3], &type).first, E_FAIL);
  EXPECT_EQ(type, static_cast<uint32_t>(MEDIA_TYPE_PICTURE));
  EXPECT_EQ(call(1, WinPath(a + "/none.jpg"), u"").first, E_FAIL);
  // Left are new0000, Renamed and the moved p0001: four pictures and one added, less p0002, which
  // took the place of p0003, and less p0003, which was removed.
  EXPECT_EQ(CountOf(u"PictureInfo", 0), 3u);
}

TEST(DirListingTest, LinksSpecialFilesAndNamesWithoutAWindowsForm) {
  TempDir root;
  const std::string d = root / "l";
  mkdir(d.c_str(), 0755);
  mkdir((d + "/sub").c_str(), 0755);
  WriteTextFile(d + "/b.txt", "b");
  WriteTextFile(d + "/B.TXT", "b");
  // A backslash separates folders in a Windows path, so this name can't be expressed in one.
  WriteTextFile(d + "/a\\b.txt", "x");
  // The byte 0xff never occurs in valid UTF-8, so the name has no UTF-16 form.
  WriteTextFile(d + "/bad\xff.txt", "x");
  ASSERT_EQ(symlink((d + "/sub").c_str(), (d + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink((d + "/b.txt").c_str(), (d + "/linkfile.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  std::vector<qxml::DirEntry> entries;
  std::vector<qxml::SkippedEntry> skipped;
  int err = -1;
  ASSERT_TRUE(qxml::ListFolderForScan(d, &entries, &skipped, &err));
  std::vector<std::u16string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Of the two names differing in case B.TXT is kept. A link to a file counts as a file, while a
  // link to a folder is left out, which keeps a walk from leaving its tree or going round in
  // circles.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"B.TXT", u"linkfile.txt", u"sub"}));
  std::set<std::string> skippedNames;
  for (const auto& s : skipped) skippedNames.insert(s.name);
  // The fifo is in neither list: it is dropped without being reported.
  EXPECT_EQ(skippedNames, (std::set<std::string>{"a\\b.txt", "bad\xff.txt", "b.txt", "linkdir"}));

  // A listing for the subfolders alone keeps the same entries, folders and
  // files alike, and skips the same ones; a folder whose name differs only
  // in case from a file's is skipped in both.
  mkdir((d + "/b.txt.d").c_str(), 0755);
  // Here the file wins over the folder b.txt.d. A listing for folders alone must still see the
  // file, or it would give a folder that the full listing skips.
  WriteTextFile(d + "/B.TXT.D", "file");
  std::vector<qxml::DirEntry> full, folders;
  std::vector<qxml::SkippedEntry> fullSkipped, foldersSkipped;
  ASSERT_TRUE(qxml::ListFolderForScan(d, &full, &fullSkipped, &err));
  ASSERT_TRUE(qxml::ListFolderForScan(d, &folders, &foldersSkipped, &err, /*foldersOnly=*/true));
  ASSERT_EQ(folders.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(folders[i].name, full[i].name);
    EXPECT_EQ(folders[i].isDirectory, full[i].isDirectory);
    // Attributes are compared for folders alone, so the shorter listing may leave those of files
    // unfilled.
    if (full[i].isDirectory) {
      EXPECT_EQ(folders[i].attributes, full[i].attributes);
    }
  }
  EXPECT_EQ(fullSkipped.size(), foldersSkipped.size());
  for (const auto& s : foldersSkipped) EXPECT_TRUE(skippedNames.count(s.name) || s.name == "b.txt.d") << s.name;
  EXPECT_FALSE(qxml::ListFolderForScan(d + "/none", &entries, nullptr, &err));
  // The error code tells a folder that is missing from a path that is not a folder, two cases in
  // which the return value is the same.
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(qxml::ListFolderForScan(d + "/b.txt", &entries, nullptr, &err));
  EXPECT_EQ(err, ENOTDIR);
  for (const char* p : {"/proc", "/proc/1", "/sys/x", "/dev", "/run/user"}) {
    EXPECT_TRUE(qxml::IsPseudoFileSystemPath(p)) << p;
  }
  // Whole path components from the root count: /procx merely begins like /proc, and the run in
  // /home/run isn't at the top.
  for (const char* p : {"/procx", "/home/run", "/"}) EXPECT_FALSE(qxml::IsPseudoFileSystemPath(p)) << p;
}

}  // namespace
}  // namespace qxml_test
