// The rows supplied by the host, through the library object in local mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/dispatch_test_env.h"
#include "data/host_rows.h"

namespace qxml_test {
namespace {

// Sends tracks, playlists, video facts and thumbnails through the library object as a host would,
// then reads the tables back to see what was stored. Helpers fill the fixed-size text fields, Exec
// plants rows that did not come from the host, and Count tells how many rows are left. Added
// tracks and playlists carry 2 in their watching-list columns, and the deletes must spare the rows
// planted with 1. Every test that uses lib_ calls Open() first; the time stamp test at the end
// needs no library.
template <size_t N>
void Put(WCHAR (&field)[N], const std::u16string& s) {
  // Clearing the whole field first ends a shorter text with a zero. A text of N or more characters
  // is cut to N and leaves no room for one.
  std::memset(field, 0, sizeof(field));
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), N)), field);
}

AddedTrackInfo Track(const std::u16string& path, const std::u16string& title) {
  AddedTrackInfo t;
  // Fields not set below stay zero, so texts such as artistID and album are empty unless a test
  // fills them.
  std::memset(&t, 0, sizeof(t));
  Put(t.mediaFullPath, path);
  Put(t.title, title);
  Put(t.albumID, u"album-1");
  t.trackNumber = 3;
  t.mediaDuration = 2405000000;  // 4 min 0.5 s
  t.rightFlags = 7;
  return t;
}

class HostRowsTest : public DispatchTest {
 protected:
  // The ASSERT leaves only this helper when the statement fails; the calling test goes on.
  void Exec(const std::u16string& sql, DBLocation loc = -1, DBKind kind = 0) {
    CSQLQueryAsync q(sql.c_str(), 0);
    ASSERT_EQ(lib_->ExecSQL(&q, loc, kind, 0), S_OK) << qxml::Utf16ToUtf8(sql);
  }
  DWORD Count(const std::u16string& sql, DBLocation loc = -1, DBKind kind = 0) {
    std::u16string text = sql;
    // The statement must contain count(*) in lower case: if find() returned npos, replace() would
    // throw. The 8 is the length of that text, and the alias lets the value be read through
    // FID_COUNT.
    text.replace(text.find(u"count(*)"), 8, u"count(*) AS COUNT");
    std::vector<IMediaLibraryRecord*> rows = Rows(text, 0, loc, kind);
    // The number is taken out before the records are released. A result without rows also counts
    // as 0.
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }
};

TEST_F(HostRowsTest, TracksAreAddedUpdatedAndReportedById) {
  Open();
  // The middle entry has no path. It must get -2 and no row, while its neighbours are stored and
  // the call as a whole still succeeds.
  AddedTrackInfo tracks[3] = {Track(u"c:\\music\\a.mp3", u"The Song"), Track(u"", u"none"),
                              Track(u"C:\\MUSIC\\B.MP3", u"B")};
  int ids[3] = {0, 0, 0};
  ASSERT_EQ(lib_->AddOrUpdateMusicTracks(tracks, 3, ids), S_OK);
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(ids[1], -2);
  EXPECT_GT(ids[2], 0);
  EXPECT_EQ(std::u16string(tracks[0].mediaFullPath), u"C:\\MUSIC\\A.MP3");  // in place
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_id), static_cast<DWORD>(ids[0]));
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_mediaFullPath), u"C:\\MUSIC\\A.MP3");
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), u"The Song");
  // Track() leaves byTitle alone, so the call itself has to supply it. Only its presence is
  // checked, not its text.
  EXPECT_NE(Text(rows[0], FID_MusicInfo_byTitle), u"<unset>");
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_albumID), u"album-1");
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_inWatchingList), 2u);
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_trackNumber), 3u);
  // Whole seconds, with the fraction dropped: 2405000000 / 10000000 = 240.5, stored as 240. The
  // full duration is kept in mediaDuration.
  EXPECT_EQ(Int64(rows[0], FID_MusicInfo_byDuration), 240u);
  EXPECT_EQ(Int64(rows[0], FID_MusicInfo_mediaDuration), 2405000000u);
  ReleaseAll(&rows);

  // An update: -1 leaves the number and the duration, rightFlags is
  // always written, empty texts are left alone.
  AddedTrackInfo again = Track(u"c:\\music\\a.mp3", u"");
  again.trackNumber = -1;
  again.mediaDuration = -1;
  again.rightFlags = 0;
  int id = 0;
  ASSERT_EQ(lib_->AddOrUpdateMusicTracks(&again, 1, &id), S_OK);
  // The path was passed in lower case again and still found the row stored in upper case, so the
  // call updated it instead of adding another.
  EXPECT_EQ(id, ids[0]);
  rows = Rows(u"SELECT * FROM MusicInfo WHERE _id = " +
                  qxml::Utf8ToUtf16(std::to_string(ids[0])),
              TF_MusicInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), u"The Song");
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_trackNumber), 3u);
  EXPECT_EQ(Int64(rows[0], FID_MusicInfo_mediaDuration), 2405000000u);
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_rightFlags), 0u);
  ReleaseAll(&rows);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MusicInfo"), 2u);
}

TEST_F(HostRowsTest, CallsThatWriteNothingOrHaveBadArgumentsFail) {
  Open();
  AddedTrackInfo empty = Track(u"", u"x");
  AddedPlayListInfo list;
  std::memset(&list, 0, sizeof(list));
  int id = 0;
  // No entry could be written, so the call fails as a whole, yet the id slot is still filled with
  // -2.
  EXPECT_EQ(lib_->AddOrUpdateMusicTracks(&empty, 1, &id), E_FAIL);
  EXPECT_EQ(id, -2);
  EXPECT_EQ(lib_->AddOrUpdateMediaPlayLists(&list, 1, &id), E_FAIL);
  EXPECT_EQ(lib_->AddOrUpdateMusicTracks(&empty, 0, &id), E_FAIL);
  EXPECT_EQ(lib_->AddOrUpdateMusicTracks(nullptr, 1, &id), E_FAIL);
  EXPECT_EQ(lib_->AddOrUpdateMusicTracks(&empty, 1, nullptr), E_FAIL);
  EXPECT_EQ(lib_->AddOrUpdateMediaPlayLists(nullptr, 1, &id), E_FAIL);
  const uint8_t blob[3] = {1, 2, 3};
  EXPECT_EQ(lib_->UpdateVideoInfo(nullptr, -1, 1, 2, 3, 4, 5), E_FAIL);
  EXPECT_EQ(lib_->UpdateVideoInfo(u"C:\\NO.MP4", -1, 1, 2, 3, 4, 5), E_FAIL);  // no row
  // 0x1 is no thumbnail size bit; the calls that succeed further down use 0x4000 for medium and
  // 0x8000 for large. The next three calls use a good bit and fail for a null blob, a zero size
  // and a null path.
  EXPECT_EQ(lib_->SetVideoThumbnail(u"C:\\V.MP4", -1, 0x1, blob, 3, 0, 0), E_FAIL);
  EXPECT_EQ(lib_->SetVideoThumbnail(u"C:\\V.MP4", -1, 0x4000, nullptr, 3, 0, 0), E_FAIL);
  EXPECT_EQ(lib_->SetVideoThumbnail(u"C:\\V.MP4", -1, 0x4000, blob, 0, 0, 0), E_FAIL);
  EXPECT_EQ(lib_->SetVideoThumbnail(nullptr, -1, 0x4000, blob, 3, 0, 0), E_FAIL);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MusicInfo"), 0u);
}

TEST_F(HostRowsTest, UnterminatedTextsAreReadWithinTheirFields) {
  Open();
  AddedTrackInfo t = Track(u"C:\\FULL.MP3", u"");
  // Fills every character, so neither field holds a terminating zero and a reader has to stop at
  // the field's length. The two letters differ so that a text running on into the other field
  // would show.
  for (WCHAR& c : t.title) c = u'x';
  for (WCHAR& c : t.album) c = u'y';
  int id = 0;
  ASSERT_EQ(lib_->AddOrUpdateMusicTracks(&t, 1, &id), S_OK);
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), std::u16string(1024, u'x'));
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_album), std::u16string(1024, u'y'));
  ReleaseAll(&rows);
}

TEST_F(HostRowsTest, RandomEntriesGiveErrorsOrRowsNeverACrash) {
  Open();
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 4; ++round) {
    std::vector<AddedTrackInfo> tracks(5);
    std::vector<AddedPlayListInfo> lists(5);
    for (auto* bytes : {reinterpret_cast<uint8_t*>(tracks.data()),
                        reinterpret_cast<uint8_t*>(lists.data())}) {
      // Both arrays are walked as plain bytes, so the address decides which array's size applies.
      const size_t n = bytes == reinterpret_cast<uint8_t*>(tracks.data())
                           ? tracks.size() * sizeof(AddedTrackInfo)
                           : lists.size() * sizeof(AddedPlayListInfo);
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(rng());
    }
    std::vector<int> ids(5);
    const HRESULT a = lib_->AddOrUpdateMusicTracks(tracks.data(), 5, ids.data());
    EXPECT_TRUE(a == S_OK || a == E_FAIL);
    // The slots start at 0, which is neither allowed value, so this also proves that each one was
    // written.
    for (int v : ids) EXPECT_TRUE(v == -2 || v > 0);
    const HRESULT b = lib_->AddOrUpdateMediaPlayLists(lists.data(), 5, ids.data());
    EXPECT_TRUE(b == S_OK || b == E_FAIL);
  }
}

TEST_F(HostRowsTest, PlaylistsCarryTheHostMarkAndDeletesTakeOnlyThem) {
  Open();
  AddedPlayListInfo lists[2];
  std::memset(lists, 0, sizeof(lists));
  Put(lists[0].mediaFullPath, u"c:\\lists\\one.wpl");
  Put(lists[0].title, u"One");
  lists[0].musicCount = 5;
  Put(lists[1].mediaFullPath, u"c:\\lists\\two.wpl");
  lists[1].musicCount = -1;
  int ids[2] = {};
  ASSERT_EQ(lib_->AddOrUpdateMediaPlayLists(lists, 2, ids), S_OK);
  // Both ids must be real before going on: ids[1] becomes the text of a delete below.
  ASSERT_GT(ids[0], 0);
  ASSERT_GT(ids[1], 0);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM MediaPlayListInfo ORDER BY _id", TF_MediaPlayListInfo);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0], FID_MediaPlayListInfo_mediaFullPath), u"C:\\LISTS\\ONE.WPL");
  EXPECT_EQ(Text(rows[0], FID_MediaPlayListInfo_title), u"One");
  EXPECT_EQ(Dword(rows[0], FID_MediaPlayListInfo_musicCount), 5u);
  // A playlist has three watching-list columns, and the host's mark goes into all of them.
  for (DWORD f : {FID_MediaPlayListInfo_inMusicWatchingList,
                  FID_MediaPlayListInfo_inPictureWatchingList,
                  FID_MediaPlayListInfo_inVideoWatchingList}) {
    EXPECT_EQ(Dword(rows[0], f), 2u);
  }
  ReleaseAll(&rows);
  // A scanned playlist beside them.
  Exec(u"INSERT INTO MediaPlayListInfo(mediaFullPath, inMusicWatchingList) "
       u"VALUES('C:\\SCANNED.WPL', 1)");

  // Playlists have no mode 2, mode 1 needs a text, and that text may hold only ids. The third one
  // would widen the condition to every row if it were put into the statement, so the count below
  // must still be 3.
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(2, u"x"), E_FAIL);
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(1, nullptr), E_FAIL);
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(1, u"1) OR (1=1"), E_FAIL);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MediaPlayListInfo"), 3u);
  // Mode 5 deletes by path, in whatever case it is given; mode 1 below deletes by id.
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(5, u"c:\\lists\\one.wpl"), S_OK);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MediaPlayListInfo"), 2u);
  const std::u16string idText = qxml::Utf8ToUtf16(std::to_string(ids[1]));
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(1, idText.c_str()), S_OK);
  // Mode 0 takes every added row and needs no text. Both should be gone by now, so this also shows
  // that deleting nothing is no error.
  EXPECT_EQ(lib_->DeleteAddedMediaPlayLists(0, nullptr), S_OK);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MediaPlayListInfo WHERE inMusicWatchingList = 1"), 1u);
  EXPECT_EQ(Count(u"SELECT count(*) FROM MediaPlayListInfo"), 1u);
}

TEST_F(HostRowsTest, TrackDeletesByEachModeTakeOnlyAddedRows) {
  Open();
  // Shares its album, artist and genre with the row added in each round, so only the mark 1
  // against 2 keeps it from being deleted along with it.
  Exec(u"INSERT INTO MusicInfo(mediaFullPath, inWatchingList, albumID, artistID, genreID) "
       u"VALUES('C:\\SCANNED.MP3', 1, 'A', 'R', 'G')");
  // Mode 0 takes all added rows, 1 a list of ids, 2 an album, 3 an artist, 4 a genre and 6 a path.
  // The path mode differs from that of the playlists, which is 5.
  struct Case {
    uint32_t mode;
    std::u16string text;  // "#" stands for the added row's id
    bool deletes;
  } cases[] = {
      {0, u"", true},          {1, u"#", true},          {1, u"#;DROP", false},
      {2, u"A", true},         {2, u"other", false},     {3, u"R", true},
      {4, u"G", true},         {6, u"c:\\added.mp3", true},
  };
  for (const Case& c : cases) {
    AddedTrackInfo t = Track(u"C:\\ADDED.MP3", u"t");
    Put(t.albumID, u"A");
    Put(t.artistID, u"R");
    Put(t.genreID, u"G");
    int id = 0;
    ASSERT_EQ(lib_->AddOrUpdateMusicTracks(&t, 1, &id), S_OK);
    std::u16string text = c.text;
    // The id is known only after the insert, so it is put into the text here: with id 7, "#;DROP"
    // becomes "7;DROP".
    if (text.find(u'#') != std::u16string::npos) {
      text.replace(text.find(u'#'), 1, qxml::Utf8ToUtf16(std::to_string(id)));
    }
    const HRESULT hr = lib_->DeleteAddedMusicTracks(c.mode, c.mode == 0 ? nullptr : text.c_str());
    const char* where = c.mode == 1 && !c.deletes ? "bad list" : "";
    // Only a malformed id list is an error. An album that matches nothing, as in the "other" case,
    // returns S_OK and leaves the row.
    if (c.mode == 1 && !c.deletes) {
      EXPECT_EQ(hr, E_FAIL) << where;
    } else {
      EXPECT_EQ(hr, S_OK) << c.mode;
    }
    EXPECT_EQ(Count(u"SELECT count(*) FROM MusicInfo WHERE inWatchingList = 2"),
              c.deletes ? 0u : 1u)
        << c.mode << " " << qxml::Utf16ToUtf8(text);
    EXPECT_EQ(Count(u"SELECT count(*) FROM MusicInfo WHERE inWatchingList = 1"), 1u) << c.mode;
    // Clears the row left by a case that deletes nothing; otherwise the next round would not start
    // without added rows.
    ASSERT_EQ(lib_->DeleteAddedMusicTracks(0, nullptr), S_OK);
  }
  EXPECT_EQ(lib_->DeleteAddedMusicTracks(5, u"x"), E_FAIL);
  EXPECT_EQ(lib_->DeleteAddedMusicTracks(7, u"x"), E_FAIL);
  EXPECT_EQ(lib_->DeleteAddedMusicTracks(2, nullptr), E_FAIL);
}

TEST_F(HostRowsTest, VideoFactsAndThumbnails) {
  Open();
  // The row has to exist beforehand, because UpdateVideoInfo fails for a path without one.
  Exec(u"INSERT INTO VideoInfo(mediaFullPath) VALUES('C:\\V\\CLIP.MP4')");
  // The duration needs more than 32 bits: cut to a DWORD it would read back as 2.
  ASSERT_EQ(lib_->UpdateVideoInfo(u"c:\\v\\clip.mp4", -1, 0x100000002ull, 640, 480, 16, 9), S_OK);
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM VideoInfo", TF_VideoInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Int64(rows[0], FID_VideoInfo_mediaDuration), 0x100000002ull);
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_width), 640u);
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_height), 480u);
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_aspectRatioX), 16u);
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_aspectRatioY), 9u);
  // No argument carries this value; the update itself marks the record complete.
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_isCompleteRecord), 1u);
  ReleaseAll(&rows);

  const uint8_t first[4] = {1, 2, 3, 4};
  const uint8_t second[2] = {9, 8};
  // Both bits: the large row only; then the same bit again updates it.
  ASSERT_EQ(lib_->SetVideoThumbnail(u"c:\\v\\clip.mp4", -1, 0xC000, first, 4, 11, 100), S_OK);
  ASSERT_EQ(lib_->SetVideoThumbnail(u"c:\\v\\clip.mp4", -1, 0x8000, second, 2, 22, 200), S_OK);
  // The second call found the row by its path and replaced its contents. Large thumbnails are
  // counted in kind 3 and medium ones in kind 2, where the 0x4000 bit of the first call left
  // nothing.
  EXPECT_EQ(Count(u"SELECT count(*) FROM ThumbnailLarge", -1, 3), 1u);
  EXPECT_EQ(Count(u"SELECT count(*) FROM ThumbnailMedium", -1, 2), 0u);
  rows = Rows(u"SELECT * FROM ThumbnailLarge", TF_ThumbnailLarge, -1, 3);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_ThumbnailLarge_mediaFullPath), u"C:\\V\\CLIP.MP4");
  EXPECT_EQ(Dword(rows[0], FID_ThumbnailLarge_resolution), 200u);
  EXPECT_EQ(Int64(rows[0], FID_ThumbnailLarge_mediaModifyDate), 22u);
  // The caller passes no media type; 4 is the one that belongs to VideoInfo.
  EXPECT_EQ(Dword(rows[0], FID_ThumbnailLarge_mediaType), 4u);
  BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_EQ(rows[0]->GetFieldValue_BLOB(FID_ThumbnailLarge_thumbnail, &data, &size), S_OK);
  // Two bytes, not four: the new blob replaces the old one whole. The size is asserted before data
  // is indexed.
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(data[0], 9);
  ReleaseAll(&rows);
  ASSERT_EQ(lib_->SetVideoThumbnail(u"c:\\v\\clip.mp4", -1, 0x4000, first, 4, 11, 100), S_OK);
  EXPECT_EQ(Count(u"SELECT count(*) FROM ThumbnailMedium", -1, 2), 1u);
}

// The parts of the UTC time are joined without padding: 2026, 1, 2, 3, 4, 5 gives 202612345. The
// number of digits therefore varies, and stamps do not sort by time: the 2026 one is smaller than
// the 2025 one.
TEST(HostRowsStampTest, DigitsWithoutLeadingZeros) {
  // 2026-01-02 03:04:05 UTC and 2025-12-25 13:45:59 UTC.
  EXPECT_EQ(qxml::HostRowsWriter::ThumbnailStamp(1767323045), 202612345u);
  EXPECT_EQ(qxml::HostRowsWriter::ThumbnailStamp(1766670359), 20251225134559u);
}

}  // namespace
}  // namespace qxml_test
