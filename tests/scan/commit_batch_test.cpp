// CMediaLibrary::CommitBatch and NotifyRecordsCommitted over a library whose
// writes and queries are faked in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "data/sql_query.h"
#include "fake_library.h"
#include "scan/commit_stop.h"

namespace {

// Drives CommitBatch and NotifyRecordsCommitted on a FakeLibrary that logs each write in memory
// and answers re-reads from stored rows. The fixture puts records into the numbered lists of a
// batch set, commits them with a location, a flag and a threshold, then checks the call log, the
// record states and what is left in the lists. The log shows which list was written: list 3
// appears as I3, list 7 as U0 and list 8 as U1. The notification fixture adds a sink, or a
// callback in its place, and compares the change blocks that follow a write. Tests about stopping
// commit on a second thread, because a stop flag counts only for the thread that installed it.
constexpr uint64_t kMB = 1048576;

// Keeps what each notice carried. The entries are copied out during the call, info->count of them,
// so a test can read them later without relying on the sender's array.
struct RecordingSink : ScanItemSink {
  HRESULT OnScanItemNotify(uint32_t code, ScanNotifyInfo* info, uint32_t arg,
                           uint32_t reserved) override {
    // The three vectors grow together under the lock, so index i in each of them describes the
    // same notice. Tests read them without the lock, which holds because they do so only after the
    // commit has returned or its thread was joined.
    std::lock_guard<std::mutex> g(mu);
    codes.push_back(code);
    blocks.push_back(*info);
    entries.emplace_back(info->entries, info->entries + info->count);
    return S_OK;
  }
  std::mutex mu;
  std::vector<uint32_t> codes;
  std::vector<ScanNotifyInfo> blocks;
  std::vector<std::vector<MediaChangeEntry>> entries;
};

// The callback's counterpart of RecordingSink. It has no mutex because the tests that register it
// commit on the test thread. context stays null until the first call, so it also shows whether the
// registered pointer came back.
struct CallbackLog {
  std::vector<uint32_t> codes;
  std::vector<ScanNotifyInfo> blocks;
  std::vector<std::vector<MediaChangeEntry>> entries;
  void* context = nullptr;
};

// The log arrives as the context pointer given to SetCallback, so a test must register the address
// of a CallbackLog and keep that object alive until it unregisters.
uint32_t RecordCallback(uint32_t code, void* payload, uint32_t arg, void* context) {
  auto* log = static_cast<CallbackLog*>(context);
  auto* info = static_cast<ScanNotifyInfo*>(payload);
  log->codes.push_back(code);
  log->blocks.push_back(*info);
  log->entries.emplace_back(info->entries, info->entries + info->count);
  log->context = context;
  return 0;
}

std::u16string EntryPath(const MediaChangeEntry& e) { return e.mediaFullPath; }

class CommitBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The FakeLibrary constructor takes a reference for itself, and Destroy in TearDown drops it.
    // The object is therefore never deleted directly.
    lib = new FakeLibrary();
    // Plenty of room unless a test says otherwise.
    lib->SetCommitDiskHooksForTest(
        [this](uint64_t* b) {
          *b = freeBytes.load();
          // True means that the volume could be asked and *b is valid. A hook that returns false
          // ends the wait and lets the write go on, as WaitEndsWhenVolumeCannotBeAsked checks.
          return true;
        },
        300);
    batches = std::make_unique<ScopedRecordBatchSet>(static_cast<IAgent*>(lib));
  }
  // The batch set was built on the library's IAgent, so it has to go before the library does. The
  // records in kept are released later still, in the fixture's destructor, which gtest runs after
  // TearDown.
  void TearDown() override {
    batches.reset();
    lib->Destroy();
  }

  // Picks the path field that belongs to the table. Tables other than the picture and
  // large-thumbnail ones get the small-thumbnail field, so tests that add medium, mini, album art
  // or scene records leave the path empty.
  IMediaLibraryRecord* Add(int list, DWORD table, const std::u16string& path = u"") {
    DWORD pathField = table == TF_PictureInfo      ? FID_PictureInfo_mediaFullPath
                      : table == TF_ThumbnailLarge ? FID_ThumbnailLarge_mediaFullPath
                                                   : FID_ThumbnailSmall_mediaFullPath;
    IMediaLibraryRecord* r = MakeRecord(table, {{pathField, path}});
    r->AddRef();  // the test keeps one to look at the state
    kept.push_back(r);
    batches->set[list]->Add(r);
    return r;
  }
  ~CommitBatchTest() override {
    for (IMediaLibraryRecord* r : kept) r->Release();
  }
  RecordBatchSet& set() { return batches->set; }
  // Renders the call log in call order, so one comparison checks the lists written and their
  // sequence. Each item ends with a space, the last one too: an insert of kind 0 followed by an
  // update of kind 1 gives "I0 U1 ", and expected strings must keep that trailing space.
  std::string Ops() {
    std::string s;
    for (const auto& c : lib->calls) s += c.op + std::to_string(c.kind) + " ";
    return s;
  }

  FakeLibrary* lib = nullptr;
  std::unique_ptr<ScopedRecordBatchSet> batches;
  std::vector<IMediaLibraryRecord*> kept;
  // Atomic because the disk hook reads it on whichever thread commits. The default, 2 to the power
  // of 40 bytes, is far above the 20 MB minimum, so a commit waits for room only when a test
  // lowers it.
  std::atomic<uint64_t> freeBytes{uint64_t{1} << 40};
};

TEST_F(CommitBatchTest, ThresholdTriggersTheInsertPass) {
  for (int i = 0; i < 49; ++i) Add(1, TF_ThumbnailSmall);
  // The threshold has to be exceeded, not just reached: 49 records against 49 stay in the list,
  // and the 50th makes the pass run and write all 50 in one call.
  lib->CommitBatch(&set(), -1, 4, 49);
  EXPECT_TRUE(lib->calls.empty());
  EXPECT_EQ(set()[1]->Count(), 49u);
  Add(1, TF_ThumbnailSmall);
  lib->CommitBatch(&set(), -1, 4, 49);
  EXPECT_EQ(Ops(), "I1 ");
  EXPECT_EQ(lib->calls[0].count, 50u);
  EXPECT_TRUE(set()[1]->Empty());  // written lists are emptied
}

TEST_F(CommitBatchTest, LargeThumbnailWritesEveryInsertListButNoUpdates) {
  Add(0, TF_PictureInfo, u"C:\\A.JPG");
  Add(3, TF_ThumbnailLarge, u"C:\\A.JPG");
  Add(6, TF_ThumbnailMini);
  Add(7, TF_PictureInfo, u"C:\\B.JPG");  // an update below the threshold
  // Each list holds one record against a threshold of 49, so no count makes a write due. The large
  // thumbnail in list 3 alone starts the insert pass, which then takes every filled insert list in
  // index order.
  lib->CommitBatch(&set(), -1, 4, 49);
  EXPECT_EQ(Ops(), "I0 I3 I6 ");
  EXPECT_EQ(set()[7]->Count(), 1u);
}

TEST_F(CommitBatchTest, UpdatesOverThresholdWriteInsertsFirst) {
  Add(2, TF_ThumbnailMedium);
  Add(7, TF_PictureInfo, u"C:\\A.JPG");
  Add(7, TF_PictureInfo, u"C:\\B.JPG");
  Add(8, TF_ThumbnailSmall);
  // Only list 7, with two records against a threshold of 1, is over the limit. That is enough to
  // write the single records in lists 2 and 8 as well, with the insert ahead of both updates.
  lib->CommitBatch(&set(), -1, 4, 1);
  EXPECT_EQ(Ops(), "I2 U0 U1 ");
}

TEST_F(CommitBatchTest, SceneListsAreNeverWritten) {
  Add(5, TF_VideoScene);
  Add(12, TF_VideoScene);
  // A threshold of 0 makes a single record due in other lists, so it is the kind of list and not
  // the count that keeps these records back. List 12 is the update counterpart of list 5, as 7 is
  // of 0.
  lib->CommitBatch(&set(), -1, 4, 0);
  EXPECT_TRUE(lib->calls.empty());
  EXPECT_EQ(set()[5]->Count(), 1u);
}

TEST_F(CommitBatchTest, ExactlyTheMinimumKeepsWaitingOneByteMoreWrites) {
  // The default minimum is 20 MB. On this host thread the wait gives up
  // after the hook's 300 ms and marks the due records failed.
  freeBytes = 20 * kMB;
  IMediaLibraryRecord* r = Add(3, TF_ThumbnailLarge);
  lib->CommitBatch(&set(), -1, 4, 0);
  EXPECT_TRUE(lib->calls.empty());
  EXPECT_EQ(r->GetRecordState(), RS_FAILED);
  EXPECT_EQ(set()[3]->Count(), 1u);

  // RS_FAILED is not final. The record stayed in list 3, so the next commit with enough room picks
  // it up again and moves it to RS_INSERTED. r is still valid after the list is emptied because
  // the fixture holds its own reference.
  freeBytes = 20 * kMB + 1;
  lib->CommitBatch(&set(), -1, 4, 0);
  EXPECT_EQ(Ops(), "I3 ");
  EXPECT_EQ(r->GetRecordState(), RS_INSERTED);
}

TEST_F(CommitBatchTest, WaitEndsWhenVolumeCannotBeAsked) {
  lib->SetCommitDiskHooksForTest([](uint64_t*) { return false; }, 300);
  Add(4, TF_ThumbnailAlbumArt);
  lib->CommitBatch(&set(), -1, 4, 0);
  EXPECT_EQ(Ops(), "I4 ");
}

// A scanning thread waits for room until its own stop flag is set; then it
// writes nothing and its lists keep their records.
TEST_F(CommitBatchTest, OwnStopFlagEndsTheDiskWait) {
  // No free space at all, so only the stop flag can end this wait. The limit of 0 ms passed with
  // the hook does not end it either, as the timeout checked below shows.
  freeBytes = 0;
  lib->SetCommitDiskHooksForTest(
      [this](uint64_t* b) {
        *b = freeBytes.load();
        return true;
      },
      0);
  std::atomic<int32_t> stop{0};
  Add(3, TF_ThumbnailLarge);
  // The flag is installed inside the lambda because it belongs to the thread that creates it. The
  // async launch policy guarantees a real second thread; a deferred task would not start until the
  // future was waited on.
  auto done = std::async(std::launch::async, [&] {
    qxml::ScopedCommitStopFlag flag(&stop);
    lib->CommitBatch(&set(), -1, 2, 0);
  });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // This must happen before done goes out of scope, because the destructor of a future from
  // std::async waits for its task, and the task is still waiting for room.
  stop = 1;
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(lib->calls.empty());
  EXPECT_EQ(set()[3]->Count(), 1u);
}

// Another thread's stop flag does not stop this thread's commit.
TEST_F(CommitBatchTest, AnotherThreadsStopFlagDoesNotStopThisCommit) {
  std::atomic<int32_t> otherStop{1};
  std::atomic<int32_t> ownStop{0};
  std::thread other([&] {
    qxml::ScopedCommitStopFlag flag(&otherStop);
    // Inside its scope the other thread does see its own request. The commit below runs on a
    // different thread under ownStop, which stays 0, so the insert is written.
    EXPECT_TRUE(qxml::IsCommitStopRequested());
  });
  other.join();
  Add(3, TF_ThumbnailLarge);
  auto done = std::async(std::launch::async, [&] {
    qxml::ScopedCommitStopFlag flag(&ownStop);
    lib->CommitBatch(&set(), -1, 2, 0);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(Ops(), "I3 ");
  // The test thread never installed a flag, so it has none to read: the pointer is null and
  // nothing counts as requested, whatever the two threads did.
  EXPECT_FALSE(qxml::IsCommitStopRequested());
  EXPECT_EQ(qxml::CurrentCommitStopFlag(), nullptr);
}

TEST_F(CommitBatchTest, StoppedThreadWritesNothing) {
  std::atomic<int32_t> stop{1};
  Add(3, TF_ThumbnailLarge);
  std::thread t([&] {
    // The request is already set when the commit starts and there is plenty of room, so nothing
    // but the flag can keep the due record from being written.
    qxml::ScopedCommitStopFlag flag(&stop);
    lib->CommitBatch(&set(), -1, 1, 0);
  });
  t.join();
  EXPECT_TRUE(lib->calls.empty());
}

// ---------------------------------------------------------------------------
// Change notifications.

class NotifyTest : public CommitBatchTest {
 protected:
  // The base SetUp creates lib, so it has to run first. The sink is a member of the fixture and so
  // outlives the library, which TearDown lets go of before members are destroyed.
  void SetUp() override {
    CommitBatchTest::SetUp();
    lib->SetNotificationSink(&sink);
  }
  // A stored picture row as the re-read returns it.
  void AddPictureRow(const std::u16string& path, DWORD id, DWORD watching) {
    // The fake takes over the reference that MakeRecord returns and releases it in its destructor.
    // Each row has rating 3 and date 1234, the values that tests expect in entries matched to a
    // row.
    lib->AddRow(TF_PictureInfo, MakeRecord(TF_PictureInfo, {{FID_PictureInfo_mediaFullPath, path}},
                                           {{FID_PictureInfo_id, id},
                                            {FID_PictureInfo_inWatchingList, watching},
                                            {FID_PictureInfo_mediaRating, 3}},
                                           {{FID_PictureInfo_mediaDate, 1234}}));
  }
  RecordingSink sink;
};

TEST_F(NotifyTest, InsertedPicturesMatchTheirRowsByPath) {
  Add(0, TF_PictureInfo, u"C:\\P\\A.JPG");
  Add(0, TF_PictureInfo, u"C:\\P\\B.JPG");
  Add(0, TF_PictureInfo, u"C:\\P\\C.JPG");
  Add(0, TF_PictureInfo, u"C:\\P\\FAIL.JPG");
  lib->failPaths.insert(u"C:\\P\\FAIL.JPG");  // no entry for a failed write
  // The database returns two of the three rows, in another order.
  AddPictureRow(u"C:\\P\\C.JPG", 33, 1);
  AddPictureRow(u"C:\\P\\A.JPG", 11, 0);
  lib->CommitBatch(&set(), 5, 1, 0);

  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_EQ(sink.codes[0], 1u);
  EXPECT_EQ(sink.blocks[0].kind, SCAN_NOTIFY_RECORDS_INSERTED);
  EXPECT_EQ(sink.blocks[0].location, 5);
  const auto& e = sink.entries[0];
  // Four records were written and one failed, which leaves three entries. They keep the order of
  // the list, A, B, C, although the rows came back as C, A: each row is matched by its path and
  // not by its position.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].id, 11);
  EXPECT_EQ(EntryPath(e[0]), u"C:\\P\\A.JPG");
  EXPECT_EQ(e[0].watchBits, 0u);
  EXPECT_EQ(e[0].mediaDate, 1234);
  EXPECT_EQ(e[0].mediaRating, 3);
  // B has no row: a placeholder.
  EXPECT_EQ(e[1].id, -1);
  EXPECT_EQ(EntryPath(e[1]), u"");
  EXPECT_EQ(e[1].mediaDate, -1);
  EXPECT_EQ(e[1].mediaRating, -1);
  EXPECT_EQ(e[1].watchBits, 0xFFFFFFFFu);
  EXPECT_EQ(e[2].id, 33);
  EXPECT_EQ(e[2].watchBits, 1u);
  // One query covers the whole list. Its path list closes right after C.JPG, which shows that the
  // failed picture is not asked for.
  ASSERT_EQ(lib->queries.size(), 1u);
  EXPECT_NE(lib->queries[0].find(u"'C:\\P\\A.JPG','C:\\P\\B.JPG','C:\\P\\C.JPG')"),
            std::u16string::npos);
}

TEST_F(NotifyTest, EntriesFollowTableOrderAndAlbumArtCarriesItsKey) {
  CMediaLibraryRecord* art = CMediaLibraryRecord::Create(TF_ThumbnailAlbumArt);
  // The lengths count the terminator: "Blue" is 4 units plus 1, and "Blue_Joni" is 9 plus 1.
  art->SetFieldValue_WSTR(FID_ThumbnailAlbumArt_albumName, u"Blue", 5);
  art->SetFieldValue_WSTR(FID_ThumbnailAlbumArt_albumAndArtist, u"Blue_Joni", 10);
  set()[4]->Add(art);
  Add(1, TF_ThumbnailSmall, u"C:\\S.JPG");
  Add(0, TF_PictureInfo, u"C:\\S.JPG");
  lib->failQueries = true;  // a failed re-read gives placeholders
  lib->CommitBatch(&set(), -1, 1, 0);
  // One block per written list: pictures (kind 0), small (1), album art (4).
  ASSERT_EQ(sink.entries.size(), 3u);
  EXPECT_EQ(sink.entries[0][0].id, -1);
  EXPECT_EQ(sink.entries[0][0].watchBits, 0xFFFFFFFFu);
  // Unlike the picture entry, this one gets its path from the record itself and so survives the
  // failed re-read. It has no id to report and its watch bits are 0, not the 0xFFFFFFFF of a
  // placeholder.
  const MediaChangeEntry& small = sink.entries[1][0];
  EXPECT_EQ(small.type, TF_ThumbnailSmall);
  EXPECT_EQ(EntryPath(small), u"C:\\S.JPG");
  EXPECT_EQ(small.id, -1);
  EXPECT_EQ(small.watchBits, 0u);
  const MediaChangeEntry& a = sink.entries[2][0];
  EXPECT_EQ(EntryPath(a), u"Blue");
  EXPECT_EQ(std::u16string(a.text), u"Blue_Joni");
}

TEST_F(NotifyTest, NoticeIsSkippedWithFlag4) {
  Add(0, TF_PictureInfo, u"C:\\A.JPG");
  lib->CommitBatch(&set(), -1, 4, 0);
  // The write itself was logged, so the silence comes from the flag and not from a commit that had
  // nothing to do.
  EXPECT_EQ(lib->calls.size(), 1u);
  EXPECT_TRUE(sink.blocks.empty());
}

// Updates at location -1 are reported for watched rows and display folders
// only; the watching bits count each state as (state != 0).
TEST_F(NotifyTest, UpdatedRowsAtMainLocation) {
  IMediaLibraryRecord* hidden = MakeRecord(
      TF_PictureInfo,
      {{FID_PictureInfo_mediaFullPath, u"C:\\X\\A.JPG"}, {FID_PictureInfo_folderPath, u"C:\\X"}},
      {{FID_PictureInfo_inWatchingList, 0}});
  IMediaLibraryRecord* shown = MakeRecord(
      TF_PictureInfo,
      {{FID_PictureInfo_mediaFullPath, u"C:\\D\\B.JPG"}, {FID_PictureInfo_folderPath, u"C:\\D"}},
      {{FID_PictureInfo_inWatchingList, 0}, {FID_PictureInfo_id, 7}});
  IMediaLibraryRecord* hostMusic =
      MakeRecord(TF_MusicInfo, {{FID_MusicInfo_mediaFullPath, u"C:\\M\\S.MP3"}},
                 {{FID_MusicInfo_inWatchingList, 2}});
  IMediaLibraryRecord* thumb =
      MakeRecord(TF_ThumbnailSmall, {{FID_ThumbnailSmall_mediaFullPath, u"C:\\T.JPG"}});
  // The folder matches the folderPath field of the record called shown, while C:\X is not
  // registered. With both watching states at 0, this is the only difference between the picture
  // that is reported and the one that is left out.
  lib->displayFolders.insert({1, u"C:\\D"});
  for (IMediaLibraryRecord* r : {hidden, shown}) set()[7]->Add(r);
  set()[7]->Add(hostMusic);
  set()[8]->Add(thumb);
  lib->CommitBatch(&set(), -1, 1, 0);

  ASSERT_EQ(sink.entries.size(), 2u);
  ASSERT_EQ(sink.entries[0].size(), 2u);  // hidden gives no entry
  EXPECT_EQ(sink.blocks[0].kind, SCAN_NOTIFY_RECORDS_UPDATED);
  EXPECT_EQ(sink.entries[0][0].id, 7);
  EXPECT_EQ(sink.entries[0][0].watchBits, 0u);  // shown through the display folder
  EXPECT_EQ(sink.entries[0][1].type, TF_MusicInfo);
  EXPECT_EQ(sink.entries[0][1].watchBits, 2u);  // the host's row: the music bit only
  EXPECT_EQ(sink.entries[1][0].type, TF_ThumbnailSmall);
  EXPECT_EQ(sink.entries[1][0].watchBits, 0u);
}

// An updated playlist at location -1 is reported when one of its three
// watching states is set (each counting as state != 0) or its folder is a
// display folder of any of the three types.
TEST_F(NotifyTest, UpdatedPlaylistsAskEveryType) {
  // The states map to bits 1, 2 and 4 in the order picture, music, video: {0, 3, 0} gives 2 and
  // {1, 2, 4} gives 7. An expected 0 differs from -1: the playlist is reported through its display
  // folder, but with no bit set.
  struct Case {
    DWORD picture, music, video;
    int displayType;  // 0: no display folder
    int bits;         // -1: not reported
  } cases[] = {
      {0, 0, 0, 0, -1}, {0, 0, 0, 4, 0}, {0, 0, 0, 2, 0}, {0, 3, 0, 0, 2}, {1, 2, 4, 0, 7},
  };
  for (const Case& c : cases) {
    // The cases share one library and one sink, so folders from the case before must go, and new
    // blocks are counted against the size noted before the commit.
    lib->displayFolders.clear();
    if (c.displayType != 0) lib->displayFolders.insert({c.displayType, u"C:\\L"});
    set()[7]->Add(MakeRecord(TF_MediaPlayListInfo,
                             {{FID_MediaPlayListInfo_mediaFullPath, u"C:\\L\\A.WPL"},
                              {FID_MediaPlayListInfo_folderPath, u"C:\\L"}},
                             {{FID_MediaPlayListInfo_id, 4},
                              {FID_MediaPlayListInfo_inPictureWatchingList, c.picture},
                              {FID_MediaPlayListInfo_inMusicWatchingList, c.music},
                              {FID_MediaPlayListInfo_inVideoWatchingList, c.video}}));
    const size_t before = sink.entries.size();
    lib->CommitBatch(&set(), -1, 1, 0);
    if (c.bits < 0) {
      EXPECT_EQ(sink.entries.size(), before);  // an empty block is not sent to a sink
      continue;
    }
    ASSERT_EQ(sink.entries.size(), before + 1);
    ASSERT_EQ(sink.entries.back().size(), 1u);
    const MediaChangeEntry& e = sink.entries.back()[0];
    EXPECT_EQ(e.type, TF_MediaPlayListInfo);
    EXPECT_EQ(e.id, 4);
    EXPECT_EQ(EntryPath(e), u"C:\\L\\A.WPL");
    EXPECT_EQ(e.mediaDate, -1);
    EXPECT_EQ(e.mediaRating, -1);
    EXPECT_EQ(e.watchBits, static_cast<uint32_t>(c.bits));
  }
}

// A path longer than an entry's 512 units is cut before a whole character,
// never between the halves of a surrogate pair.
TEST_F(NotifyTest, LongPathIsCutBeforeASurrogatePair) {
  // The emoji takes two units, at index 510 and 511. An entry's 512 units include the terminator,
  // so only 511 can hold text and the cut would fall between the halves. Dropping the whole pair
  // leaves the 510 letters.
  const std::u16string head(510, u'a');
  Add(1, TF_ThumbnailSmall, head + u"\U0001F600.JPG");
  lib->CommitBatch(&set(), -1, 1, 0);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(EntryPath(sink.entries[0][0]), head);
}

// The committing thread's own stop flag silences a notice; another
// thread's does not.
TEST_F(NotifyTest, OwnStopFlagSilencesTheNotice) {
  Add(1, TF_ThumbnailSmall, u"C:\\A.JPG");
  // The notice is called directly, with no commit before it. It goes by this array, one result for
  // each record in list 1, so the record counts as written though nothing was stored.
  const HRESULT results[1] = {S_OK};
  std::atomic<int32_t> stop{1};
  std::thread stopped([&] {
    qxml::ScopedCommitStopFlag flag(&stop);
    lib->NotifyRecordsCommitted(0, set()[1], set()[8], -1, results, 1);
  });
  stopped.join();
  EXPECT_TRUE(sink.blocks.empty());
  lib->NotifyRecordsCommitted(0, set()[1], set()[8], -1, results, 1);
  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_EQ(EntryPath(sink.entries[0][0]), u"C:\\A.JPG");
}

TEST_F(NotifyTest, UpdatedRowsAtDriveLocationAllReported) {
  set()[7]->Add(MakeRecord(TF_PictureInfo, {{FID_PictureInfo_mediaFullPath, u"D:\\A.JPG"}},
                           {{FID_PictureInfo_inWatchingList, 0}}));
  set()[9]->Add(MakeRecord(TF_ThumbnailMedium, {}));
  // At location 3 neither the watching state nor a display folder decides. The picture with state
  // 0, which location -1 would leave out, is reported with all three bits, and so is a thumbnail
  // record without any fields.
  lib->CommitBatch(&set(), 3, 1, 0);
  ASSERT_EQ(sink.entries.size(), 2u);
  EXPECT_EQ(sink.entries[0][0].watchBits, 7u);
  EXPECT_EQ(sink.entries[1][0].watchBits, 7u);
}

TEST_F(NotifyTest, CallbackGetsEmptyUpdateBlockWhenNoSink) {
  // SetUp registered the sink, and the callback is used only while there is none, so it has to be
  // removed first.
  lib->SetNotificationSink(nullptr);
  CallbackLog log;
  lib->SetCallback(&RecordCallback, &log);
  set()[7]->Add(MakeRecord(TF_PictureInfo, {{FID_PictureInfo_mediaFullPath, u"C:\\X\\A.JPG"}},
                           {{FID_PictureInfo_inWatchingList, 0}}));
  lib->CommitBatch(&set(), -1, 1, 0);
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.codes[0], 1u);
  EXPECT_EQ(log.context, &log);
  EXPECT_EQ(log.blocks[0].kind, SCAN_NOTIFY_RECORDS_UPDATED);
  EXPECT_EQ(log.blocks[0].count, 0u);

  // With a sink registered, an empty block is not sent.
  lib->SetNotificationSink(&sink);
  set()[7]->Add(MakeRecord(TF_PictureInfo, {{FID_PictureInfo_mediaFullPath, u"C:\\X\\B.JPG"}},
                           {{FID_PictureInfo_inWatchingList, 0}}));
  // The block is empty again, as its picture is neither watched nor in a display folder. The sink
  // is not called, and the callback does not step in for it: its log stays at one block.
  lib->CommitBatch(&set(), -1, 1, 0);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(log.blocks.size(), 1u);
  // log is a local variable, so the library must forget its address before the test returns.
  lib->SetCallback(nullptr, nullptr);
}

TEST_F(NotifyTest, InsertsReachTheCallbackWithCode1) {
  lib->SetNotificationSink(nullptr);
  CallbackLog log;
  lib->SetCallback(&RecordCallback, &log);
  Add(0, TF_PictureInfo, u"C:\\A.JPG");
  AddPictureRow(u"C:\\A.JPG", 5, 4);  // an iTunes-style state 4 still sets only bit 1
  lib->CommitBatch(&set(), -1, 2, 0);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.blocks[0].kind, SCAN_NOTIFY_RECORDS_INSERTED);
  EXPECT_EQ(log.entries[0][0].id, 5);
  EXPECT_EQ(log.entries[0][0].watchBits, 1u);
  lib->SetCallback(nullptr, nullptr);
}

TEST_F(NotifyTest, MediaArraysFromResult) {
  AddPictureRow(u"C:\\A.JPG", 1, 1);
  AddPictureRow(u"C:\\B.JPG", 2, 3);
  // The query names only A.JPG, but the fake answers with every row of the table, which is why two
  // rows are expected below.
  CQuerySpecificPictures q({u"C:\\A.JPG"});
  IQueryResult* r = nullptr;
  ASSERT_EQ(lib->Query(&q, &r, -1, 0), S_OK);
  // The arrays are written by row index, so each needs room for as many values as the result has
  // rows, here two.
  int32_t ids[2], ratings[2];
  int64_t dates[2];
  uint32_t bits[2], count = 9;
  // The old path and the count of 9 are there to be overwritten, which shows that the call
  // replaces what the caller passes in and does not append to it.
  std::vector<std::u16string> paths{u"old"};
  EXPECT_EQ(lib->GetMediaArraysFromResultEx(r, 1, ids, &paths, dates, ratings, bits, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\A.JPG", u"C:\\B.JPG"}));
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(dates[0], 1234);
  EXPECT_EQ(ratings[0], 3);
  // The stored state 3 comes out as 1: any state other than 0 sets just the picture bit.
  EXPECT_EQ(bits[1], 1u);
  // A playlist read has no rating column: -1; a NULL result gives nothing.
  EXPECT_EQ(lib->GetMediaArraysFromResult(r, 0x4000, ids, &paths, dates, ratings, &count), S_OK);
  EXPECT_EQ(ratings[0], -1);
  EXPECT_EQ(lib->GetMediaArraysFromResult(nullptr, 1, ids, &paths, dates, ratings, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(paths.empty());
  r->Release();
}

}  // namespace
