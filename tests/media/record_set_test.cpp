// The lookups that turn a requested scan-item mask into the work still
// needed, against rows stored in a real database.
#include "media/record_set.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

const std::u16string kPath = u"C:\\PICS\\A.JPG";
// The file's last-write time in these tests; stored rows count as current or out of date by how
// their own time compares with it.
constexpr uint64_t kFileTime = 130000000000000000ull;
const FILETIME kWrite = qxml::ToFILETIME(kFileTime);

class LookupTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    Open();
  }
  void TearDown() override {
    // Releases the records before the base class takes down the library they were made with.
    ReleaseParseRecordSet(set);
    ScanTest::TearDown();
  }

  // Stores one row in the given database kind and leaves unnamed fields as the new record has
  // them. An ASSERT that fails here ends this function but not the calling test, which then goes
  // on without the row.
  void Insert(DWORD table, DBKind kind,
              std::initializer_list<std::pair<DWORD, std::u16string>> texts,
              std::initializer_list<std::pair<DWORD, DWORD>> dwords,
              std::initializer_list<std::pair<DWORD, uint64_t>> int64s) {
    Ref<IMediaLibraryRecord> r(NewRecord(table));
    for (const auto& [id, t] : texts) ASSERT_EQ(SetText(r.get(), id, t), S_OK);
    for (const auto& [id, v] : dwords) ASSERT_EQ(r->SetFieldValue_DWORD(id, v), S_OK);
    for (const auto& [id, v] : int64s) ASSERT_EQ(r->SetFieldValue_INT64(id, v), S_OK);
    ASSERT_EQ(lib_->InsertRecord(r.get(), -1, kind), S_OK);
    ASSERT_EQ(r->GetRecordState(), RS_INSERTED);
  }
  void StorePicture(uint64_t modifyDate, DWORD complete) {
    Insert(TF_PictureInfo, 0, {{FID_PictureInfo_mediaFullPath, kPath}},
           {{FID_PictureInfo_isCompleteRecord, complete}},
           {{FID_PictureInfo_mediaModifyDate, modifyDate}});
  }
  void StoreSmall(uint64_t modifyDate, DWORD isExif) {
    Insert(TF_ThumbnailSmall, 1, {{FID_ThumbnailSmall_mediaFullPath, kPath}},
           {{FID_ThumbnailSmall_isExif, isExif}},
           {{FID_ThumbnailSmall_mediaModifyDate, modifyDate}});
  }
  void StoreThumb(DWORD table, DBKind kind, DWORD pathField, DWORD dateField, uint64_t date) {
    Insert(table, kind, {{pathField, kPath}}, {}, {{dateField, date}});
  }

  // The mask goes in as the request and comes back as the work left, so a test sets it afresh
  // before the next lookup.
  HRESULT Picture(DWORD* mask) {
    return IsPictureRecordExist(lib_, set, kPath.c_str(), &kWrite, mask, -1);
  }

  // Slot k: 'N' new record, 'S' stored row, '-' empty.
  std::string Slots() {
    std::string s;
    for (IMediaLibraryRecord* r : set) {
      s += r == nullptr ? '-' : r->GetRecordState() == RS_QUERIED ? 'S' : 'N';
    }
    return s;
  }

  // Owned by the fixture. ReleaseParseRecordSet drops the records and leaves the slots empty, so a
  // later Slots() shows nothing of an earlier lookup.
  ParseRecordSet set = {};
};

// The picture bits against the stored info row and small thumbnail: the
// mask that is left, the result (E_FAIL when nothing is left) and the
// record slots. Every filled slot is the record of its own database kind;
// slot 0 is the brief info row, with the stored resolution columns.
TEST_F(LookupTest, PictureBitsTable) {
  enum Info { kNoInfo, kCurrentComplete, kCurrentIncomplete, kOlderComplete };
  enum Small { kNoSmall, kScaledSmall, kExifSmall, kChangedSmall };
  struct Case {
    const char* what;
    Info info;
    Small small;
    DWORD mask, expect;
    const char* slots;
  } cases[] = {
      {"current complete row leaves nothing", kCurrentComplete, kNoSmall, 0x03, 0, "-------"},
      {"incomplete row is updated with metadata", kCurrentIncomplete, kNoSmall, 0x02, 0x02,
       "S------"},
      {"base data of a changed file keeps the row", kOlderComplete, kNoSmall, 0x01, 0x01,
       "S------"},
      {"exif small does not satisfy small", kCurrentComplete, kExifSmall, 0x10, 0x20010,
       "SS-----"},
      {"small for a new picture adds metadata", kNoInfo, kNoSmall, 0x10, 0x20012, "NN-----"},
      {"fast, scaled small current", kNoInfo, kScaledSmall, 0x08, 0, "-------"},
      {"fast, exif small current", kNoInfo, kExifSmall, 0x08, 0, "-------"},
      {"exif, none stored", kNoInfo, kNoSmall, 0x04, 0x04, "-N-----"},
      {"exif, current", kNoInfo, kScaledSmall, 0x04, 0, "-------"},
      {"fast and exif", kNoInfo, kNoSmall, 0x0C, 0x08, "-N-----"},
      {"small drops fast and exif", kNoInfo, kNoSmall, 0x1C, 0x20012, "NN-----"},
      {"small, scaled current", kNoInfo, kScaledSmall, 0x10, 0, "-------"},
      {"fast, changed file", kNoInfo, kChangedSmall, 0x08, 0x08, "-S-----"},
  };
  // With no rows stored, 0x10 becomes 0x20012: the small thumbnail, the metadata bit 0x02 because
  // there is no info row, and 0x20000, which comes along in the cases where 0x10 is left. 0x1C
  // ends the same way, as 0x04 and 0x08 are dropped beside 0x10.
  for (const Case& c : cases) {
    ReleaseParseRecordSet(set);
    CSQLQueryAsync wipeInfo(u"DELETE FROM PictureInfo", 0);
    lib_->ExecSQL(&wipeInfo, -1, 0, 0);
    CSQLQueryAsync wipeSmall(u"DELETE FROM ThumbnailSmall", 0);
    // Small thumbnails lie in database kind 1, apart from the info rows in kind 0, so this delete
    // is sent there.
    lib_->ExecSQL(&wipeSmall, -1, 1, 0);
    switch (c.info) {
      case kNoInfo: break;
      case kCurrentComplete: StorePicture(kFileTime, 1); break;
      case kCurrentIncomplete: StorePicture(kFileTime, 0); break;
      // One unit of 100 nanoseconds is enough to make a row older.
      case kOlderComplete: StorePicture(kFileTime - 1, 1); break;
    }
    switch (c.small) {
      case kNoSmall: break;
      case kScaledSmall: StoreSmall(kFileTime, 0); break;
      case kExifSmall: StoreSmall(kFileTime, 1); break;
      // Later than the file and still redone: for this thumbnail the stored time has to equal the
      // file's, not just reach it.
      case kChangedSmall: StoreSmall(kFileTime + 5, 0); break;
    }
    DWORD mask = c.mask;
    const HRESULT hr = Picture(&mask);
    EXPECT_EQ(mask, c.expect) << c.what;
    EXPECT_EQ(hr, c.expect == 0 ? E_FAIL : S_OK) << c.what;
    EXPECT_EQ(Slots(), c.slots) << c.what;
    for (size_t k = 0; k < std::size(set); ++k) {
      // Rows read from the database must sit in the slot numbered like their kind, so a stored
      // small thumbnail from kind 1 belongs in slot 1.
      if (set[k] != nullptr && set[k]->GetRecordState() == RS_QUERIED) {
        EXPECT_EQ(set[k]->GetDBKind(), k) << c.what << " slot " << k;
      }
    }
    if (set[0] != nullptr) {
      EXPECT_EQ(set[0]->GetTableFlag(), TF_PictureInfo) << c.what;
    }
  }
}

// 0x20 goes because the medium row has the file's time. The large row is one unit older and is
// taken up for update in slot 3; for the remaining bit nothing is stored, so a new record goes
// into slot 6.
TEST_F(LookupTest, OtherThumbnailsDropWhenCurrent) {
  StoreThumb(TF_ThumbnailMedium, 2, FID_ThumbnailMedium_mediaFullPath,
             FID_ThumbnailMedium_mediaModifyDate, kFileTime);
  StoreThumb(TF_ThumbnailLarge, 3, FID_ThumbnailLarge_mediaFullPath,
             FID_ThumbnailLarge_mediaModifyDate, kFileTime - 1);
  DWORD mask = 0xE0;
  EXPECT_EQ(Picture(&mask), S_OK);
  EXPECT_EQ(mask, 0xC0u);
  EXPECT_EQ(Slots(), "---S--N");
  EXPECT_EQ(set[6]->GetDBKind(), 6u);
}

// Bits that a lookup does not handle are cleared, so a mask with nothing else in it ends at 0 with
// E_FAIL.
TEST_F(LookupTest, OtherKindsBitsNarrowToNothing) {
  DWORD mask = 0x1000 | 0x20000;
  EXPECT_EQ(Picture(&mask), E_FAIL);
  EXPECT_EQ(mask, 0u);
  mask = 0x3;
  EXPECT_EQ(IsVideoRecordExist(lib_, set, kPath.c_str(), &kWrite, &mask, -1), E_FAIL);
  mask = 0x0800;  // known to the text parser only
  EXPECT_EQ(IsMusicRecordExist(lib_, set, kPath.c_str(), &kWrite, &mask, -1), E_FAIL);
}

TEST_F(LookupTest, VideoThumbnailsAreRedoneWhenOlderThanTheFile) {
  StoreThumb(TF_ThumbnailLarge, 3, FID_ThumbnailLarge_mediaFullPath,
             FID_ThumbnailLarge_mediaModifyDate, kFileTime - 99);
  StoreThumb(TF_ThumbnailMedium, 2, FID_ThumbnailMedium_mediaFullPath,
             FID_ThumbnailMedium_mediaModifyDate, kFileTime);
  // The large one is older than the file: it is made again over the
  // stored row; the current medium one is kept.
  DWORD mask = 0x8000 | 0x4000;
  EXPECT_EQ(IsVideoRecordExist(lib_, set, kPath.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(mask, 0x8000u);
  EXPECT_EQ(Slots(), "---S---");
  EXPECT_EQ(set[3]->GetDBKind(), 3u);
  ReleaseParseRecordSet(set);
  mask = 0x4000;
  EXPECT_EQ(IsVideoRecordExist(lib_, set, kPath.c_str(), &kWrite, &mask, -1), E_FAIL);
  EXPECT_EQ(mask, 0u);
  // This bit stays in the mask as work to do but gets no record: the slots remain empty.
  mask = 0x10000;
  EXPECT_EQ(IsVideoRecordExist(lib_, set, kPath.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(mask, 0x10000u);
  EXPECT_EQ(Slots(), "-------");
  mask = 0x4000 | 0x1000;
  // One unit later than the stored medium thumbnail, which is thereby out of date and redone over
  // its row; 0x1000 finds no info row and gets a new record.
  const FILETIME later = qxml::ToFILETIME(kFileTime + 1);
  EXPECT_EQ(IsVideoRecordExist(lib_, set, kPath.c_str(), &later, &mask, -1), S_OK);
  EXPECT_EQ(mask, 0x5000u);
  EXPECT_EQ(Slots(), "N-S----");
}

TEST_F(LookupTest, MusicAlbumArtKey) {
  const std::u16string song = u"C:\\MUSIC\\S.MP3";
  Insert(TF_MusicInfo, 0,
         {{FID_MusicInfo_mediaFullPath, song},
          {FID_MusicInfo_album, u"A"},
          {FID_MusicInfo_mediaAlbumArtist, u"B"}},
         {{FID_MusicInfo_isCompleteRecord, 1}}, {{FID_MusicInfo_mediaModifyDate, kFileTime}});
  // The key is album and artist joined by an underscore. The row is stored without a modify time
  // and still counts as present.
  Insert(TF_ThumbnailAlbumArt, 4, {{FID_ThumbnailAlbumArt_albumAndArtist, u"A_B"}}, {}, {});
  // The info row is current and complete, which settles 0x100 and 0x200; its album "A" and artist
  // "B" then give the key that settles 0x400, so nothing is left.
  DWORD mask = 0x700;
  EXPECT_EQ(IsMusicRecordExist(lib_, set, song.c_str(), &kWrite, &mask, -1), E_FAIL);
  EXPECT_EQ(mask, 0u);
  // Asked for album art alone, the info row is not read: no key, the bit
  // stays for the music pass.
  mask = 0x400;
  EXPECT_EQ(IsMusicRecordExist(lib_, set, song.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(mask, 0x400u);

  // Complete and current but without an album: 0x200 is dropped, while no key can be formed and
  // 0x400 stays.
  const std::u16string other = u"C:\\MUSIC\\NOALBUM.MP3";
  Insert(TF_MusicInfo, 0, {{FID_MusicInfo_mediaFullPath, other}},
         {{FID_MusicInfo_isCompleteRecord, 1}}, {{FID_MusicInfo_mediaModifyDate, kFileTime}});
  mask = 0x600;
  EXPECT_EQ(IsMusicRecordExist(lib_, set, other.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(mask, 0x400u);
}

TEST_F(LookupTest, PlaylistIgnoresTheMask) {
  const std::u16string list = u"C:\\LISTS\\L.WPL";
  // An empty mask still yields a new record, and a full one yields nothing once a current row is
  // stored: the row decides, not the request.
  DWORD mask = 0;
  EXPECT_EQ(IsMediaPlayListRecordExist(lib_, set, list.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(Slots(), "N------");
  ReleaseParseRecordSet(set);
  Insert(TF_MediaPlayListInfo, 0, {{FID_MediaPlayListInfo_mediaFullPath, list}}, {},
         {{FID_MediaPlayListInfo_mediaModifyDate, kFileTime}});
  mask = 0xffffffff;
  EXPECT_EQ(IsMediaPlayListRecordExist(lib_, set, list.c_str(), &kWrite, &mask, -1), E_FAIL);
  EXPECT_EQ(Slots(), "-------");
}

TEST_F(LookupTest, FailedCreationSkipsTheFile) {
  // Before IAgent::Initialize no record can be created.
  CMediaLibrary* fresh = NewLibrary();
  fresh->SetLocalDatabaseMode(1);
  DWORD mask = 0x03;
  // The picture lookup reports the failure itself. The playlist lookup below returns S_OK with
  // empty slots, so its caller cannot take S_OK to mean that slot 0 is filled.
  EXPECT_LT(IsPictureRecordExist(fresh, set, kPath.c_str(), &kWrite, &mask, -1), 0);
  ReleaseParseRecordSet(set);
  mask = 0;
  EXPECT_EQ(IsMediaPlayListRecordExist(fresh, set, kPath.c_str(), &kWrite, &mask, -1), S_OK);
  EXPECT_EQ(Slots(), "-------");
  Release(fresh);
}

}  // namespace
}  // namespace qxml_test
