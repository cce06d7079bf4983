// The iTunes sync thread against a catalogue of the test's own: what the
// first sync imports, what later syncs write and delete, and how the thread
// starts, stops and answers the playlist-content method.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/dispatch_test_env.h"
#include "itunes/itunes_library_writer.h"
#include "itunes/itunes_query.h"
#include "itunes/itunes_xml_handler.h"
#include "itunes/itunes_convert.h"
#include "platform/text.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace qxml_test {
namespace {

// Limit in milliseconds for each wait on a sync. It only bounds a sync that hangs, and no test
// measures against it.
constexpr DWORD kWaitMs = 60000;

// One notification as the callback saw it. The entry array is copied, so a test can look at it
// after the callback has returned.
struct Block {
  uint32_t kind;
  std::vector<MediaChangeEntry> entries;
};

struct CallbackLog {
  std::mutex mu;
  std::vector<Block> blocks;
  // Hands over the blocks gathered so far and leaves the log empty, so two syncs in a row never
  // mix their notifications. The swap happens under the same mutex that Record takes, which lets
  // the callback run on another thread.
  std::vector<Block> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Block> out;
    out.swap(blocks);
    return out;
  }
};

// The context is the address of the fixture's log, as given to SetCallback. Codes other than 1 and
// null payloads are dropped. A notification without an entry array is still logged, with its kind
// and an empty list.
uint32_t Record(uint32_t code, void* payload, uint32_t, void* context) {
  auto* log = static_cast<CallbackLog*>(context);
  auto* info = static_cast<ScanNotifyInfo*>(payload);
  if (code != 1 || info == nullptr) return 0;
  std::lock_guard<std::mutex> g(log->mu);
  Block b{info->kind, {}};
  if (info->entries != nullptr) b.entries.assign(info->entries, info->entries + info->count);
  log->blocks.push_back(std::move(b));
  return 0;
}

// Entries of one kind over all blocks.
size_t EntriesOf(const std::vector<Block>& blocks, uint32_t kind, uint32_t type = 0) {
  size_t n = 0;
  for (const Block& b : blocks) {
    if (b.kind != kind) continue;
    // Type 0 counts every entry of the wanted kind. Otherwise the type must match: the tests pass
    // 2 for MusicInfo rows and 0x4000 for playlist rows.
    for (const MediaChangeEntry& e : b.entries) n += (type == 0 || e.type == type) ? 1 : 0;
  }
  return n;
}
// Judges by the kind of the block alone, so a change block without entries counts too. Blocks of
// other kinds are ignored, which lets a sync that wrote nothing still send them.
bool HasChangeBlock(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    if (b.kind == SCAN_NOTIFY_RECORDS_INSERTED || b.kind == SCAN_NOTIFY_RECORDS_UPDATED ||
        b.kind == SCAN_NOTIFY_RECORDS_DELETED) {
      return true;
    }
  }
  return false;
}

// Builds a persistent ID of 16 upper-case hex digits that is unique per number: Pid(1) gives
// 000000000000A001 and Pid(30) gives 000000000000A01E.
std::string Pid(int i) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%016X", 0xA000 + i);
  return buf;
}

// The id also goes into the location, title, track number and persistent ID, so a test can find a
// track by any of them. Two calls with the same id and date give equal tracks, which a later sync
// must take as unchanged.
LibTrack Mp3(int id, const std::string& date = "2020-01-01T00:00:00Z") {
  LibTrack t;
  t.id = id;
  t.persistentId = Pid(id);
  t.location = "file://localhost/C:/Music/Artist/Song%20" + std::to_string(id) + ".mp3";
  t.dateModified = date;
  t.name = "Song " + std::to_string(id);
  t.trackNumber = id;
  return t;
}

// The path under which the catalogue keeps the track made by Mp3: drive path instead of URL, %20
// decoded, all upper case. It must change together with the location in Mp3, or the rows put in
// ahead of a sync no longer meet their tracks.
std::u16string Mp3Path(int id) {
  return u"C:\\MUSIC\\ARTIST\\SONG " + qxml::Utf8ToUtf16(std::to_string(id)) + u".MP3";
}

// Gives each test an open library whose callback fills log_ and whose sync reads the XML file in
// the test's own directory. Tests write that file with Write, run Sync, and then compare rows,
// blocks and map sizes.
class ITunesSyncTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    Open();
    lib_->SetCallback(&Record, &log_);
    xml_ = root_ / "iTunes Music Library.xml";
    // This has to be set before the first trigger, so that the sync reads the test's file. The
    // file itself does not exist until a test writes it.
    sync().SetLibraryPathForTest(WinPath(xml_));
  }
  void TearDown() override {
    // The library holds the address of log_, a member of this fixture, so it has to let go of it
    // before the fixture is destroyed. The null check covers a test that has already released the
    // library.
    if (lib_ != nullptr) lib_->SetCallback(nullptr, nullptr);
    DispatchTest::TearDown();
  }

  qxml::ITunesSync& sync() { return lib_->ITunesSyncForTest(); }
  void Write(const std::vector<LibTrack>& t, const std::vector<LibPlaylist>& p) {
    WriteTextFile(xml_, LibraryXml(t, p));
  }
  // One sync, waited for; the blocks it sent.
  std::vector<Block> Sync(BOOL rebuild = FALSE) {
    // The counter is read before the trigger. Read afterwards, it could already include a fast
    // sync, and the wait would then be for one more that nobody asked for.
    const uint64_t before = sync().CompletedSyncs();
    // These are EXPECT and not ASSERT because ASSERT returns without a value, which a function
    // returning a vector cannot do.
    EXPECT_EQ(lib_->TriggerITunesSync(rebuild), S_OK);
    EXPECT_TRUE(sync().WaitForCompletedSyncs(before + 1, kWaitMs));
    return log_.Take();
  }
  // The condition goes into the statement as it stands and may not be empty, since WHERE is always
  // added. Callers pass 1 = 1 to count the whole table.
  size_t Count(const std::u16string& where, const char16_t* table = u"MusicInfo") {
    std::vector<IMediaLibraryRecord*> rows =
        Rows(std::u16string(u"SELECT COUNT(*) AS COUNT FROM ") + table + u" WHERE " + where, 0);
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }
  IMediaLibraryRecord* MusicRow(const std::u16string& upperPath) {
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT * FROM MusicInfo WHERE mediaFullPath = '" + upperPath + u"'", 2);
    // Two rows with the same path give null just like no row, so a non-null result also proves
    // that the path is unique. The caller owns the returned record and must release it.
    if (rows.size() != 1) {
      ReleaseAll(&rows);
      return nullptr;
    }
    return rows[0];
  }
  // Every row of both tables as text, to compare catalogues.
  std::string Snapshot() {
    std::string out;
    for (const char16_t* sql : {u"SELECT * FROM MusicInfo ORDER BY _id",
                                u"SELECT * FROM MediaPlayListInfo ORDER BY _id"}) {
      // The text "SELECT * FROM " has 14 characters, so index 14 is the first letter of the table
      // name. Both names begin with M, and the second letter decides: u for MusicInfo with flag 2,
      // otherwise the playlist table with 0x4000.
      const DWORD flag = sql[14] == u'M' && sql[15] == u'u' ? 2 : 0x4000;
      std::vector<IMediaLibraryRecord*> rows = Rows(sql, flag);
      for (IMediaLibraryRecord* r : rows) {
        std::vector<DWORD> ids;
        std::vector<const WCHAR*> texts;
        std::vector<DWORD> dids;
        std::vector<DWORD> dvals;
        std::vector<DWORD> lids;
        std::vector<uint64_t> lvals;
        r->GetDWORDFields(&dids, &dvals);
        r->GetINT64Fields(&lids, &lvals);
        for (size_t i = 0; i < dids.size(); ++i) out += std::to_string(dids[i]) + "=" + std::to_string(dvals[i]) + ";";
        for (size_t i = 0; i < lids.size(); ++i) out += std::to_string(lids[i]) + "=" + std::to_string(lvals[i]) + ";";
        std::vector<DWORD> tids;
        std::vector<const WCHAR*> tv;
        std::vector<DWORD> tl;
        r->GetStringFields(&tids, &tv, &tl);
        // Field ids go into the text with the values, so a value that moves to another field shows
        // as a difference. The strings are copied here, before the records are released below.
        for (size_t i = 0; i < tids.size(); ++i) out += std::to_string(tids[i]) + "=" + qxml::Utf16ToUtf8(tv[i]) + ";";
        out += "\n";
      }
      ReleaseAll(&rows);
    }
    return out;
  }

  CallbackLog log_;
  std::string xml_;
};

// Of the seven tracks 1, 2, 6 and 7 are imported. The mp4, the http address and the track without
// a location get no row at all, which is why the count over the whole table must equal the count
// of rows marked 3.
TEST_F(ITunesSyncTest, FirstSyncImportsMusicFilesAndUserPlaylists) {
  LibTrack five = Mp3(1);
  five.totalTimeMs = 300000;
  five.name = "The Song";
  LibTrack m4p = Mp3(2);
  m4p.location = "file://localhost/C:/Music/Store/bought.m4p";
  LibTrack video = Mp3(3);
  video.location = "file://localhost/C:/Movies/clip.mp4";
  LibTrack stream = Mp3(4);
  stream.location = "http://radio.example/stream.mp3";
  LibTrack none = Mp3(5);
  none.location.clear();
  LibTrack longOne = Mp3(6);
  longOne.totalTimeMs = 500000000;  // about six days: more than 32 bits of 100-ns units
  LibTrack root = Mp3(7);
  root.location = "file://localhost/D:/top.mp3";
  // "Library" carries the true flag and "Music" the value "4", and both are left out. "Road Trip"
  // and "Empty" remain, so a playlist without tracks is imported as well.
  Write({five, m4p, video, stream, none, longOne, root},
        {{"AAAA000000000001", "Library", {1, 2, 3}, true, ""},
         {"AAAA000000000002", "Music", {1, 2}, false, "4"},
         {"AAAA000000000003", "Road Trip", {1, 2, 6}, false, ""},
         {"AAAA000000000004", "Empty", {}, false, ""}});
  std::vector<Block> blocks = Sync();

  EXPECT_EQ(Count(u"inWatchingList = 3"), 4u);  // the mp3s and the m4p
  EXPECT_EQ(Count(u"1 = 1"), 4u);
  IMediaLibraryRecord* r = MusicRow(u"C:\\MUSIC\\ARTIST\\SONG 1.MP3");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Text(r, FID_MusicInfo_mediaName), u"Song 1.mp3");
  EXPECT_EQ(Text(r, FID_MusicInfo_title), u"The Song");
  // The sort form of the title drops the leading article and is upper case: "The Song" becomes
  // "SONG", while the title field keeps the full text.
  EXPECT_EQ(Text(r, FID_MusicInfo_byTitle), u"SONG");
  EXPECT_EQ(Text(r, FID_MusicInfo_folderPath), u"C:\\MUSIC\\ARTIST");
  EXPECT_EQ(Text(r, FID_MusicInfo_mediaFormat), u"MP3");
  // The library gives milliseconds and the row holds 100-ns units: 300000 times 10000 is
  // 3000000000. The byDuration field holds whole seconds, here 300.
  EXPECT_EQ(Int64(r, FID_MusicInfo_mediaDuration), 3000000000ull);
  EXPECT_EQ(Int64(r, FID_MusicInfo_byDuration), 300u);
  EXPECT_EQ(Int64(r, FID_MusicInfo_mediaModifyDate),
            CITunesConvert().DateToFileTime(u"2020-01-01T00:00:00Z"));
  EXPECT_EQ(Text(r, FID_MusicInfo_artist), u"Artist");
  EXPECT_EQ(Text(r, FID_MusicInfo_byArtist), u"ARTIST");
  EXPECT_EQ(Text(r, FID_MusicInfo_mediaAlbumArtist), u"Artist");
  EXPECT_EQ(Dword(r, FID_MusicInfo_trackNumber), 1u);
  EXPECT_EQ(Dword(r, FID_MusicInfo_isCompleteRecord), 1u);
  EXPECT_EQ(Text(r, FID_MusicInfo_folderName), u"ARTIST");
  EXPECT_EQ(Text(r, FID_MusicInfo_persistentID), qxml::Utf8ToUtf16(Pid(1)));
  r->Release();
  r = MusicRow(u"C:\\MUSIC\\ARTIST\\SONG 6.MP3");
  ASSERT_NE(r, nullptr);
  // 500000000 ms times 10000 is 5000000000000, far above 4294967295, so the multiplication must be
  // done in 64 bits.
  EXPECT_EQ(Int64(r, FID_MusicInfo_mediaDuration), 5000000000000ull);
  r->Release();
  r = MusicRow(u"D:\\TOP.MP3");
  ASSERT_NE(r, nullptr);
  // For a file directly on a drive the folder keeps its trailing backslash, unlike the deeper
  // folders such as C:\MUSIC\ARTIST.
  EXPECT_EQ(Text(r, FID_MusicInfo_folderPath), u"D:\\");
  r->Release();

  // Only the user's playlists, with their distinct track counts.
  EXPECT_EQ(Count(u"inMusicWatchingList = 3", u"MediaPlayListInfo"), 2u);
  EXPECT_EQ(Count(u"1 = 1", u"MediaPlayListInfo"), 2u);
  // Playlist rows are keyed by persistent ID: the mediaFullPath column holds the ID and not a
  // path.
  std::vector<IMediaLibraryRecord*> p =
      Rows(u"SELECT * FROM MediaPlayListInfo WHERE mediaFullPath = 'AAAA000000000003'", 0x4000);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(Text(p[0], FID_MediaPlayListInfo_mediaName), u"Road Trip");
  EXPECT_EQ(Text(p[0], FID_MediaPlayListInfo_title), u"Road Trip");
  EXPECT_EQ(Dword(p[0], FID_MediaPlayListInfo_mediaCount), 3u);
  EXPECT_EQ(Dword(p[0], FID_MediaPlayListInfo_musicCount), 3u);
  EXPECT_EQ(Dword(p[0], FID_MediaPlayListInfo_inPictureWatchingList), 0u);
  ReleaseAll(&p);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_INSERTED, 2), 4u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_INSERTED, 0x4000), 2u);
  EXPECT_EQ(sync().TrackMapSizeForTest(), 4u);
  EXPECT_EQ(sync().PlaylistMapSizeForTest(), 2u);
}

TEST_F(ITunesSyncTest, GeneratedLibrarySyncsOnceAndThenWritesNothing) {
  itunesfixture::Options o;
  o.tracks = 500;
  o.playlists = 20;
  WriteTextFile(xml_, itunesfixture::GenerateLibrary(o));
  // What the sync should import: music files among the tracks.
  CITunesXMLHandler reader;
  ASSERT_EQ(reader.ParseITunesMusicLib(WinPath(xml_)), 0);
  size_t expected = 0;
  CITunesConvert convert;
  // Passing true starts from the first track and false moves on from there. Null ends the walk.
  for (CITunesTrack* t = reader.Tracks().GetNext(true); t != nullptr; t = reader.Tracks().GetNext(false)) {
    const std::u16string loc = t->GetAttribute(u"Location");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It skips tracks without a location and those with another scheme.
    if (loc.rfind(u"file://", 0) != 0) continue;
    const std::u16string path = convert.LocationToPath(loc);
    expected += lib_->GetMediaTypeOfFile(path.c_str(), FALSE, FALSE, TRUE) == MEDIA_TYPE_MUSIC;
  }
  // Guards the comparison below: if the generator made few or no music files, equal counts would
  // prove little.
  ASSERT_GT(expected, 300u);
  std::vector<Block> first = Sync();
  EXPECT_EQ(Count(u"inWatchingList = 3"), expected);
  EXPECT_TRUE(HasChangeBlock(first));
  const std::string before = Snapshot();

  std::vector<Block> second = Sync();
  EXPECT_FALSE(HasChangeBlock(second));
  EXPECT_EQ(Snapshot(), before);
  // Also after a reload of the maps from the catalogue.
  std::vector<Block> third = Sync(TRUE);
  EXPECT_FALSE(HasChangeBlock(third));
  EXPECT_EQ(Snapshot(), before);
}

// A row that a folder scan made keeps its title and date when iTunes lists the same file. The sync
// only turns the mark from 1 to 4 and adds the persistent ID. Track 2 has no such row and is
// inserted with mark 3.
TEST_F(ITunesSyncTest, WatchedFolderRowKeepsItsFieldsAndIsOnlyRemarked) {
  IMediaLibraryRecord* scanned = NewRecord(2);
  SetText(scanned, FID_MusicInfo_mediaFullPath, Mp3Path(1));
  SetText(scanned, FID_MusicInfo_title, u"Scanned Title");
  scanned->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, 1);
  // Later than the 2020 date that Mp3 gives the track, so the sync has no reason to rewrite the
  // row.
  const uint64_t later = CITunesConvert().DateToFileTime(u"2021-06-01T00:00:00Z");
  scanned->SetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, later);
  ASSERT_EQ(lib_->InsertRecord(scanned, -1, 0), S_OK);
  scanned->Release();

  Write({Mp3(1), Mp3(2)}, {});
  std::vector<Block> blocks = Sync();
  IMediaLibraryRecord* r = MusicRow(Mp3Path(1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Text(r, FID_MusicInfo_title), u"Scanned Title");
  EXPECT_EQ(Int64(r, FID_MusicInfo_mediaModifyDate), later);
  EXPECT_EQ(Dword(r, FID_MusicInfo_inWatchingList), 4u);
  EXPECT_EQ(Text(r, FID_MusicInfo_persistentID), qxml::Utf8ToUtf16(Pid(1)));
  // The inserted record never had a format, and it still has none, so the sync did not fill in the
  // other fields either.
  EXPECT_EQ(Text(r, FID_MusicInfo_mediaFormat), u"<unset>");
  r->Release();
  EXPECT_EQ(Count(u"inWatchingList = 3"), 1u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_UPDATED, 2), 1u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_INSERTED, 2), 1u);
}

// Tracks 1 to 3 get a later date and are rewritten. Track 4 gets an earlier date, so its new name
// is not taken over: the date decides, not a comparison of the fields.
TEST_F(ITunesSyncTest, OnlyLaterModificationDatesRewriteRows) {
  std::vector<LibTrack> tracks;
  for (int i = 1; i <= 8; ++i) tracks.push_back(Mp3(i, "2020-01-01T00:00:00Z"));
  Write(tracks, {});
  Sync();
  for (int i : {1, 2, 3}) {
    tracks[i - 1].dateModified = "2022-02-02T00:00:00Z";
    tracks[i - 1].name = "Renamed";
  }
  tracks[3].dateModified = "2019-01-01T00:00:00Z";
  tracks[3].name = "Not written";
  Write(tracks, {});
  std::vector<Block> blocks = Sync();
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_UPDATED), 3u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_INSERTED), 0u);
  EXPECT_EQ(Count(u"title = 'Renamed'"), 3u);
  EXPECT_EQ(Count(u"title = 'Not written'"), 0u);
}

// Twelve of the twenty tracks leave, which must arrive as one block of ten and one of two, in that
// order. Playlist deletions come in blocks of their own.
TEST_F(ITunesSyncTest, TracksAndPlaylistsThatLeftAreDeletedAndReportedInGroupsOfTen) {
  std::vector<LibTrack> tracks;
  for (int i = 1; i <= 20; ++i) tracks.push_back(Mp3(i));
  std::vector<LibPlaylist> lists = {{"BBBB000000000001", "One", {1, 2}, false, ""},
                                    {"BBBB000000000002", "Two", {3}, false, ""}};
  Write(tracks, lists);
  Sync();
  ASSERT_EQ(Count(u"1 = 1"), 20u);
  tracks.resize(8);
  lists.resize(1);
  lists[0].items = {1, 2};
  Write(tracks, lists);
  std::vector<Block> blocks = Sync();
  std::vector<size_t> musicBlocks;
  size_t playlistEntries = 0;
  for (const Block& b : blocks) {
    if (b.kind != SCAN_NOTIFY_RECORDS_DELETED) continue;
    if (!b.entries.empty() && b.entries[0].type == 2) musicBlocks.push_back(b.entries.size());
    if (!b.entries.empty() && b.entries[0].type == 0x4000) {
      playlistEntries += b.entries.size();
      EXPECT_EQ(std::u16string(b.entries[0].mediaFullPath), u"BBBB000000000002");
      EXPECT_EQ(b.entries[0].watchBits, 3u);
    }
  }
  EXPECT_EQ(musicBlocks, (std::vector<size_t>{10, 2}));
  EXPECT_EQ(playlistEntries, 1u);
  EXPECT_EQ(Count(u"1 = 1"), 8u);
  EXPECT_EQ(Count(u"1 = 1", u"MediaPlayListInfo"), 1u);
  EXPECT_EQ(sync().TrackMapSizeForTest(), 8u);
  EXPECT_EQ(sync().PlaylistMapSizeForTest(), 1u);
}

// The sync compares the library with its own maps, not with the tables. After rows 1 and 2 vanish
// a plain sync leaves 3 rows, a later date on track 1 makes it 4, and only a rebuild, which
// reloads the maps, finds track 2 missing and makes it 5.
TEST_F(ITunesSyncTest, RowsDeletedBehindTheLibrarysBackComeBack) {
  std::vector<LibTrack> tracks;
  for (int i = 1; i <= 5; ++i) tracks.push_back(Mp3(i));
  Write(tracks, {{"CCCC000000000001", "List", {1}, false, ""}});
  Sync();
  CSQLQueryAsync del(u"DELETE FROM MusicInfo WHERE trackNumber IN (1, 2)", 2);
  ASSERT_EQ(lib_->ExecSQL(&del, -1, 0, 0), S_OK);
  CSQLQueryAsync delList(u"DELETE FROM MediaPlayListInfo", 0x4000);
  ASSERT_EQ(lib_->ExecSQL(&delList, -1, 0, 0), S_OK);
  // Unchanged tracks are not looked at without a rebuild ...
  Sync();
  EXPECT_EQ(Count(u"1 = 1"), 3u);
  // ... a later date on the update path writes the missing row anew ...
  tracks[0].dateModified = "2023-01-01T00:00:00Z";
  Write(tracks, {{"CCCC000000000001", "List", {1}, false, ""}});
  Sync();
  EXPECT_EQ(Count(u"1 = 1"), 4u);
  // ... and a rebuild brings back every row.
  Sync(TRUE);
  EXPECT_EQ(Count(u"1 = 1"), 5u);
  EXPECT_EQ(Count(u"1 = 1", u"MediaPlayListInfo"), 1u);
}

// A file that cannot be parsed must not be taken for a library without tracks. A valid but empty
// library does delete rows, as the next test shows.
TEST_F(ITunesSyncTest, UnreadableLibraryDeletesAndWritesNothing) {
  std::vector<LibTrack> tracks;
  for (int i = 1; i <= 6; ++i) tracks.push_back(Mp3(i));
  Write(tracks, {{"DDDD000000000001", "List", {1}, false, ""}});
  Sync();
  const std::string before = Snapshot();
  const std::string full = LibraryXml(tracks, {});
  struct Case {
    const char* what;
    std::string bytes;
    bool remove;
  };
  const Case cases[] = {{"truncated", full.substr(0, full.size() / 2), false},
                        {"empty", "", false},
                        {"no plist", "<?xml version=\"1.0\"?><html></html>", false},
                        {"missing", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remove) {
      std::remove(xml_.c_str());
    } else {
      WriteTextFile(xml_, c.bytes);
    }
    // This waits for a completed sync, so a sync that could not read its file must still be
    // counted as completed.
    std::vector<Block> blocks = Sync();
    EXPECT_FALSE(HasChangeBlock(blocks));
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_EQ(sync().TrackMapSizeForTest(), 6u);
}

// The mark of track 1 goes from 1 to 4 with the first sync and back to 1 when the track leaves,
// and its persistent ID is emptied. Track 2 came from iTunes alone, so its row is deleted. That
// makes one update and one deletion.
TEST_F(ITunesSyncTest, WatchedRowOfATrackThatLeftStaysAsAWatchedFolderRow) {
  IMediaLibraryRecord* scanned = NewRecord(2);
  SetText(scanned, FID_MusicInfo_mediaFullPath, Mp3Path(1));
  scanned->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, 1);
  scanned->SetFieldValue_INT64(FID_MusicInfo_mediaModifyDate,
                               CITunesConvert().DateToFileTime(u"2021-06-01T00:00:00Z"));
  ASSERT_EQ(lib_->InsertRecord(scanned, -1, 0), S_OK);
  scanned->Release();
  Write({Mp3(1), Mp3(2)}, {});
  Sync();
  Write({}, {});
  std::vector<Block> blocks = Sync();
  IMediaLibraryRecord* r = MusicRow(Mp3Path(1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Dword(r, FID_MusicInfo_inWatchingList), 1u);
  EXPECT_EQ(Text(r, FID_MusicInfo_persistentID), u"");
  r->Release();
  EXPECT_EQ(Count(u"1 = 1"), 1u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_DELETED), 1u);
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_UPDATED), 1u);
  EXPECT_EQ(sync().TrackMapSizeForTest(), 0u);
}

// The trigger refuses only the insert of track 2, and the other two must still go in. The refused
// track stays out of the map, so the next sync sees it as new although neither the file nor its
// date has changed.
TEST_F(ITunesSyncTest, FailedWriteLeavesTheMapSoTheNextSyncTriesAgain) {
  CSQLQueryAsync trigger(
      u"CREATE TRIGGER refuse BEFORE INSERT ON MusicInfo WHEN NEW.title = 'Song 2' "
      u"BEGIN SELECT RAISE(ABORT, 'refused'); END",
      2);
  ASSERT_EQ(lib_->ExecSQL(&trigger, -1, 0, 0), S_OK);
  Write({Mp3(1), Mp3(2), Mp3(3)}, {});
  Sync();
  EXPECT_EQ(Count(u"1 = 1"), 2u);
  EXPECT_EQ(sync().TrackMapSizeForTest(), 2u);
  CSQLQueryAsync drop(u"DROP TRIGGER refuse", 2);
  ASSERT_EQ(lib_->ExecSQL(&drop, -1, 0, 0), S_OK);
  Sync();
  EXPECT_EQ(Count(u"1 = 1"), 3u);
  EXPECT_EQ(sync().TrackMapSizeForTest(), 3u);
}

TEST_F(ITunesSyncTest, IdsWithQuotesAndLoneSurrogatesStayValues) {
  // The explicit length of 2 takes in the letter and the lone surrogate after it.
  std::vector<std::u16string> ids = {u"A'B", u"X') OR 1=1 --", std::u16string(u"Z\xD800", 2)};
  CQuerySpecificITunesData q(2, &ids);
  EXPECT_EQ(std::u16string(q.BoundSQL()),
            u"SELECT _id, mediaFullPath, inWatchingList, persistentID FROM MusicInfo WHERE "
            u"persistentID IN (?,?,?)");
  EXPECT_EQ(q.BoundValues(), ids);
  // The text form puts the values into the statement, so quotes inside them are doubled and the
  // lone surrogate does not appear. The bound form keeps the ids unchanged next to its question
  // marks.
  const std::u16string text = q.GetSQL();
  EXPECT_NE(text.find(u"'A''B'"), std::u16string::npos);
  EXPECT_NE(text.find(u"'X'') OR 1=1 --'"), std::u16string::npos);
  EXPECT_EQ(text.find(u'\xD800'), std::u16string::npos);
  EXPECT_EQ(q.GetTableFlag(), 2);
  CQuerySpecificITunesData playlists(0x4000, &ids);
  EXPECT_EQ(playlists.GetTableFlag(), 0x4000);
  EXPECT_NE(std::u16string(playlists.BoundSQL()).find(u"MediaPlayListInfo WHERE mediaFullPath IN"),
            std::u16string::npos);

  // Through the sync: a quoted id is imported, then deleted by its id only.
  LibTrack quoted = Mp3(1);
  quoted.persistentId = "A'B";
  LibTrack other = Mp3(2);
  other.persistentId = "X') OR 1=1 --";
  Write({quoted, other, Mp3(3)}, {});
  Sync();
  ASSERT_EQ(Count(u"1 = 1"), 3u);
  // Both tracks with quotes leave and track 3 stays. If the second id were run as SQL, its OR 1=1
  // would match track 3 as well.
  Write({Mp3(3)}, {});
  std::vector<Block> blocks = Sync();
  EXPECT_EQ(EntriesOf(blocks, SCAN_NOTIFY_RECORDS_DELETED), 2u);
  EXPECT_EQ(Count(u"1 = 1"), 1u);
}

TEST_F(ITunesSyncTest, PlaylistContentComesFromTheParsedModel) {
  ITunesTrackInfo items[5];
  // Before the first sync: nothing is found, the records stay as they are.
  EXPECT_EQ(lib_->GetITunesPLSTContent(u"EEEE000000000001", 0, 5, items), S_OK);
  EXPECT_EQ(items[0].hr, E_FAIL);
  EXPECT_EQ(items[0].trackDatabaseID, 0xFFFFFFFFu);

  LibTrack spaced = Mp3(30);
  spaced.location = "file://localhost/C:/Music/a%20b.mp3";
  // The playlist lists 30, 10, 20, but the content comes back as 10, 20, 30. Starting at index 1
  // therefore gives track 20 and then track 30.
  Write({Mp3(10), Mp3(20), spaced}, {{"EEEE000000000001", "Three", {30, 10, 20}, false, ""}});
  Sync();
  for (ITunesTrackInfo& i : items) i = ITunesTrackInfo();
  items[0].trackIndex = 77;
  EXPECT_EQ(lib_->GetITunesPLSTContent(u"EEEE000000000001", 1, 5, items), S_OK);
  EXPECT_EQ(items[0].hr, S_OK);
  EXPECT_EQ(std::u16string(items[0].persistentID), qxml::Utf8ToUtf16(Pid(20)));
  EXPECT_EQ(std::u16string(items[1].location), u"C:\\Music\\a b.mp3");
  EXPECT_EQ(items[1].hr, S_OK);
  EXPECT_EQ(items[0].trackIndex, 77u);  // not the method's to write
  EXPECT_EQ(items[0].trackDatabaseID, 0u);
  // Only two tracks remain from index 1, so the last three records are past the end. They are
  // still written: their trackDatabaseID is 0 and no longer the 0xFFFFFFFF of a fresh record.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(items[i].hr, E_FAIL);
    EXPECT_EQ(items[i].trackDatabaseID, 0u);
    EXPECT_EQ(items[i].location[0], 0);
  }
  // A negative start counts as 0.
  EXPECT_EQ(lib_->GetITunesPLSTContent(u"EEEE000000000001", -4, 1, items), S_OK);
  EXPECT_EQ(std::u16string(items[0].persistentID), qxml::Utf8ToUtf16(Pid(10)));

  ITunesTrackInfo untouched[2];
  // The fill pattern makes any write visible. An unknown playlist returns S_OK and changes no
  // byte, so a caller cannot tell it from the return value alone.
  std::memset(static_cast<void*>(untouched), 0x5A, sizeof(untouched));
  ITunesTrackInfo copy[2];
  std::memcpy(static_cast<void*>(copy), untouched, sizeof(untouched));
  EXPECT_EQ(lib_->GetITunesPLSTContent(u"NOSUCHPLAYLIST", 0, 2, untouched), S_OK);
  EXPECT_EQ(std::memcmp(copy, untouched, sizeof(copy)), 0);

  EXPECT_EQ(lib_->GetITunesPLSTContent(nullptr, 0, 1, items), E_FAIL);
  EXPECT_EQ(lib_->GetITunesPLSTContent(u"EEEE000000000001", 0, 1, nullptr), E_FAIL);
  // The service variant fails even for the playlist that the other method has just served, and
  // also for a count of 0.
  EXPECT_EQ(lib_->GetITunesPlstContentSvc(u"EEEE000000000001", 0, 1, items), E_FAIL);
  EXPECT_EQ(lib_->GetITunesPlstContentSvc(u"EEEE000000000001", 0, 0, items), E_FAIL);
}

TEST_F(ITunesSyncTest, TriggersFromManyThreadsStartOneThreadAndTriggersAfterShutdownAreRefused) {
  Write({Mp3(1)}, {});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The comparison binds tighter than the addition, so each thread adds 1 or 0 to the atomic.
    // The lambda uses locals by reference, which is why all threads are joined before the result
    // is read.
    threads.emplace_back([&] { ok += lib_->TriggerITunesSync(FALSE) == S_OK; });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_TRUE(sync().WaitForCompletedSyncs(1, kWaitMs));
  // The thread outlives its sync and waits for further triggers until Uninitialize ends it. From
  // then on a trigger is refused and does not start a new thread.
  EXPECT_TRUE(sync().IsThreadITunesSyncRunning());
  EXPECT_EQ(Count(u"1 = 1"), 1u);
  ASSERT_EQ(lib_->Uninitialize(), S_OK);
  EXPECT_FALSE(sync().IsThreadITunesSyncRunning());
  EXPECT_EQ(lib_->TriggerITunesSync(FALSE), E_FAIL);
}

TEST_F(ITunesSyncTest, ShutdownDuringALargeSyncStopsItWithoutDeleting) {
  std::vector<LibTrack> small;
  for (int i = 1; i <= 30; ++i) small.push_back(Mp3(i));
  Write(small, {{"FFFF000000000001", "Kept", {1}, false, ""}});
  Sync();
  ASSERT_EQ(Count(u"1 = 1"), 30u);
  // A large library without any of the tracks above: a sync that ran to
  // its end would delete them.
  itunesfixture::Options o;
  o.tracks = 30000;
  o.playlists = 10;
  WriteTextFile(xml_, itunesfixture::GenerateLibrary(o));
  ASSERT_EQ(lib_->TriggerITunesSync(FALSE), S_OK);
  // Wait until the new tracks are being written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The 30 old rows are still there, so more than 130 rows means that over 100 new ones are
  // written and the sync is in the middle of its work. The deadline keeps the loop from running
  // forever.
  while (Count(u"1 = 1") <= 130 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(lib_->Uninitialize(), S_OK);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  std::printf("Uninitialize during the sync returned after %lld ms\n", static_cast<long long>(ms));
  // The catalogue is opened anew, so the checks see what was really stored. lib_ is set to null in
  // between, so that TearDown does not touch the released library if opening fails.
  Release(lib_);
  lib_ = nullptr;
  Open();
  // The first and the last of the old tracks stand for all 30. Both must still be there, because
  // deleting is left to a sync that has reached its end.
  EXPECT_EQ(Count(u"persistentID IN ('" + qxml::Utf8ToUtf16(Pid(1)) + u"', '" +
                  qxml::Utf8ToUtf16(Pid(30)) + u"')"), 2u);
  EXPECT_EQ(Count(u"1 = 1", u"MediaPlayListInfo"), 1u);
}

}  // namespace
}  // namespace qxml_test
