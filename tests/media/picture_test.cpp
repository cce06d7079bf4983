// The picture pass: the records a scan without commit hands out, field by
// field, for the masks, dates, EXIF thumbnails and settings that change
// them.
#include <cstdlib>
#include <ctime>
#include <memory>

#include "media/picture.h"
#include "platform/files.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// The records of one scan without commit.
class Records {
 public:
  // Releases the records Parse collected. Pointers from Of() are borrowed: they are good while
  // this object lives, and a test must not release them.
  ~Records() {
    for (IMediaLibraryRecord* r : list_) r->Release();
  }
  std::vector<IMediaLibraryRecord*>& list() { return list_; }
  size_t size() const { return list_.size(); }
  // The first record of the table, or NULL.
  IMediaLibraryRecord* Of(DWORD table) const {
    for (IMediaLibraryRecord* r : list_) {
      if (r->GetTableFlag() == table) return r;
    }
    return nullptr;
  }

 private:
  std::vector<IMediaLibraryRecord*> list_;
};

class PicturePassTest : public ScanTest {
 protected:
  // Runs a scan with commit off and hands the result to out, which then owns one reference to each
  // record; the list itself is released here. Records are collected even when the scan reports
  // failure, and its result is returned unchanged.
  HRESULT Parse(const std::u16string& path, DWORD mask, Records* out) {
    IRecordList* list = nullptr;
    const HRESULT hr = lib_->ScanMediaEx(path.c_str(), &list, FALSE, mask, -1);
    if (list != nullptr) {
      DWORD n = 0;
      list->GetCount(&n);
      for (DWORD i = 0; i < n; ++i) {
        IMediaLibraryRecord* r = nullptr;
        if (SUCCEEDED(list->GetItem(i, &r))) out->list().push_back(r);
      }
      list->Release();
    }
    return hr;
  }
  // Writes the plain picture first, then its metadata and, if given, an embedded thumbnail. This
  // rewrites the file, so a test that sets the last-write time has to do so after this call.
  std::u16string JpegWith(const std::string& name, int w, int h,
                          const std::vector<img::MetadataEntry>& meta,
                          const img::Bytes& thumb = {}) {
    const std::u16string path = WritePicture(name, SmallJpeg(w, h));
    EXPECT_TRUE(img::WriteMetadata(PicPath(name), meta, thumb));
    return path;
  }
};

// Mask 0x01 is answered without reading EXIF: the camera text stays unset although the file has a
// Make entry.
TEST_F(PicturePassTest, BaseDataAloneDoesNotOpenThePicture) {
  const std::u16string path = JpegWith("a.jpg", 64, 48, {{"Exif.Image.Make", "X", ""}});
  SetModifyTime(PicPath("a.jpg"), 1272666600);  // 2010-04-30 22:30:00 UTC
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x01, &r), S_OK);
  ASSERT_EQ(r.size(), 1u);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  // A row marked 0 still gets its metadata when a later scan asks for it.
  EXPECT_EQ(Dword(info, FID_PictureInfo_isCompleteRecord), 0u);
  EXPECT_EQ(Text(info, FID_PictureInfo_mediaFullPath), qxml::ToUpper(path));
  EXPECT_EQ(Text(info, FID_PictureInfo_folderPath), qxml::ToUpper(WinPath(PicDir())));
  EXPECT_EQ(Int64(info, FID_PictureInfo_mediaSize),
            static_cast<uint64_t>(img::ReadFile(PicPath("a.jpg")).size()));
  EXPECT_EQ(Dword(info, FID_PictureInfo_modifyYear), 2010u);
  EXPECT_EQ(Dword(info, FID_PictureInfo_modifyMonth), 4u);
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"<unset>");
  EXPECT_EQ(Text(info, FID_PictureInfo_exifDate), u"<unset>");
}

// Bits 0x01 and 0x02 are answered together in one record. Tag and rating are filled although the
// file has neither, so they read as empty and 0 instead of unset.
TEST_F(PicturePassTest, MetadataOfANewFileIsOneCompleteRecord) {
  const std::u16string path =
      JpegWith("b.jpg", 64, 48,
               {{"Exif.Image.Model", "Only Model", ""}, {"Exif.Image.Orientation", "6", ""}});
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x03, &r), S_OK);
  ASSERT_EQ(r.size(), 1u);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  EXPECT_EQ(Dword(info, FID_PictureInfo_isCompleteRecord), 1u);
  // Make and Model are joined by "|"; without a Make the text begins with the bar.
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|Only Model");
  EXPECT_EQ(Dword(info, FID_PictureInfo_orientation), 6u);
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"64");
  EXPECT_EQ(Text(info, FID_PictureInfo_mediaTag), u"");
  EXPECT_EQ(Dword(info, FID_PictureInfo_mediaRating), 0u);
  EXPECT_EQ(Text(info, FID_PictureInfo_mediaName), u"b.jpg");
}

// Make and Model entries whose data lie past the end of the EXIF block
// give empty camera texts; the rest of the record is filled as usual.
TEST_F(PicturePassTest, CameraEntriesWithBadOffsetsAreEmpty) {
  // Both entries claim 32 bytes. 0x7FFFFFF0 plus 32 passes the largest signed 32-bit value, and
  // 0xFFFFFF00 is negative when read as signed, so a bounds check in signed 32-bit arithmetic
  // could let either through.
  const img::Bytes jpeg = img::WithRawExif(
      SmallJpeg(64, 48), {{qxml::PropertyTagEquipMake, qxml::PropertyTagTypeASCII, 32, 0x7FFFFFF0},
                          {qxml::PropertyTagEquipModel, qxml::PropertyTagTypeASCII, 32, 0xFFFFFF00}});
  const std::u16string path = WritePicture("badexif.jpg", jpeg);
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x03, &r), S_OK);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Dword(info, FID_PictureInfo_isCompleteRecord), 1u);
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|");
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"64");
}

// The date the record takes, in a zone two hours east of UTC: the first
// EXIF date that parses, as it stands, else the local last-write time. The
// modify fields are the UTC last-write time throughout.
TEST_F(PicturePassTest, DateTakenFromExifOrLocalWriteTime) {
  ScopedEnv tz("TZ", "XYZ-2");  // UTC+2, no daylight saving
  // The C library keeps the zone it read last, so a changed TZ needs this call to take effect
  // reliably.
  tzset();
  // Late enough in the evening that two more hours lead into 1 May: the media fields then show
  // month 5 and the modify fields month 4, so a mix-up of local time and UTC is noticed.
  constexpr int64_t kWritten = 1272666600;  // 2010-04-30 22:30:00 UTC
  struct Case {
    const char* name;
    std::vector<img::MetadataEntry> meta;
    const char16_t* exifDate;
    DWORD year, month;
    uint64_t mediaDate;  // 0xDEADBEEF: left out
  } cases[] = {
      // A zero DateTimeDigitized parses, so DateTimeOriginal is never read,
      // and the date falls back to the local last-write time.
      {"c.jpg",
       {{"Exif.Photo.DateTimeDigitized", "0000:00:00 00:00:00", ""},
        {"Exif.Photo.DateTimeOriginal", "2005:01:02 03:04:05", ""}},
       u"2010/05/01 00:30:00", 2010, 5, (kWritten + 7200 + 11644473600ull) * 10000000ull},
      // No calendar time: the text, year and month stand, mediaDate is left
      // out.
      {"d.jpg", {{"Exif.Image.DateTime", "2009:13:45 99:99:99", ""}}, u"2009/13/45 99:99:99",
       2009, 13, 0xDEADBEEFu},
  };
  for (const Case& c : cases) {
    const std::u16string path = JpegWith(c.name, 64, 48, c.meta);
    SetModifyTime(PicPath(c.name), kWritten);
    Open();
    Records r;
    ASSERT_EQ(Parse(path, 0x02, &r), S_OK) << c.name;
    IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Text(info, FID_PictureInfo_exifDate), c.exifDate) << c.name;
    EXPECT_EQ(Dword(info, FID_PictureInfo_mediaYear), c.year) << c.name;
    EXPECT_EQ(Dword(info, FID_PictureInfo_mediaMonth), c.month) << c.name;
    EXPECT_EQ(Dword(info, FID_PictureInfo_modifyYear), 2010u) << c.name;
    EXPECT_EQ(Dword(info, FID_PictureInfo_modifyMonth), 4u) << c.name;
    // For c.jpg the expected value adds 7200 seconds for the zone and 11644473600 for the years
    // from 1601 to 1970, then turns seconds into units of 100 nanoseconds.
    EXPECT_EQ(Int64(info, FID_PictureInfo_mediaDate), c.mediaDate) << c.name;
    // The next case opens a library of its own; clearing the pointer keeps the released one out of
    // the fixture.
    Release(lib_);
    lib_ = nullptr;
  }
  // The order matters: tzset reads the environment, so it has to run after TZ is gone.
  unsetenv("TZ");
  tzset();
}

// The local write time takes the zone offset of the file's own date, so a
// summer and a winter file each get theirs whatever today's season is.
TEST_F(PicturePassTest, LocalWriteTimeUsesTheOffsetOfItsOwnDate) {
  // Summer time runs from the last Sunday in March, at 02:00 by default, to the last Sunday in
  // October at 03:00. In 2010 it starts on 28 March at 01:00 UTC, where eve.jpg and morn.jpg lie
  // one second apart: 00:59:59 UTC reads as 01:59:59, the next second as 03:00:00.
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // UTC+1, UTC+2 in summer
  tzset();
  struct Case {
    const char* name;
    int64_t utc;
    int64_t offset;
    const char16_t* text;
  } cases[] = {
      {"winter.jpg", 1262401445, 3600, u"2010/01/02 04:04:05"},  // 2010-01-02 03:04:05 UTC
      {"summer.jpg", 1278039845, 7200, u"2010/07/02 05:04:05"},  // 2010-07-02 03:04:05 UTC
      {"eve.jpg", 1269737999, 3600, u"2010/03/28 01:59:59"},     // a second before the change
      {"morn.jpg", 1269738000, 7200, u"2010/03/28 03:00:00"},    // the change itself
  };
  Open();
  for (const Case& c : cases) {
    const std::u16string path = WritePicture(c.name, SmallJpeg(64, 48));
    SetModifyTime(PicPath(c.name), c.utc);
    Records r;
    ASSERT_EQ(Parse(path, 0x02, &r), S_OK) << c.name;
    IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Text(info, FID_PictureInfo_exifDate), c.text) << c.name;
    EXPECT_EQ(Int64(info, FID_PictureInfo_mediaDate),
              static_cast<uint64_t>(c.utc + c.offset + 11644473600LL) * 10000000ull)
        << c.name;
  }
  unsetenv("TZ");
  tzset();
}

// The picture is 3:2 and its thumbnail 4:3. Cutting the thumbnail to the picture's shape keeps the
// width of 160 and leaves 160 * 2176 / 3264 = 106.7 of height, hence 107 with one pixel allowed
// for rounding.
TEST_F(PicturePassTest, ExifThumbnailOfOtherProportionsIsCropped) {
  const img::Bytes thumb = SmallJpeg(160, 120);
  const std::u16string path =
      WritePicture("e.jpg", CameraJpeg(3264, 2176, thumb, PicPath("scratch.jpg")));
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x08, &r), S_OK);
  IMediaLibraryRecord* small = r.Of(TF_ThumbnailSmall);
  ASSERT_NE(small, nullptr);
  // A cropped thumbnail still counts as the EXIF one, though its bytes no longer equal the
  // embedded ones.
  EXPECT_EQ(Dword(small, FID_ThumbnailSmall_isExif), 1u);
  EXPECT_EQ(Dword(small, FID_ThumbnailSmall_resolution), 0u);
  EXPECT_NE(Blob(small, FID_ThumbnailSmall_thumbnail), thumb);
  const qxml::ImageSize s = BlobSize(small, FID_ThumbnailSmall_thumbnail);
  EXPECT_EQ(s.width, 160);
  EXPECT_NEAR(s.height, 107, 1);
}

// An embedded thumbnail turned the other way is refused, not cropped. Mask 0x04 then makes nothing
// and still succeeds, while 0x08 falls back to scaling the picture itself: 300 by 400 fitted into
// 160 gives 120 by 160.
TEST_F(PicturePassTest, PortraitPictureRefusesALandscapeExifThumbnail) {
  const std::u16string path =
      WritePicture("f.jpg", CameraJpeg(300, 400, SmallJpeg(160, 120), PicPath("scratch.jpg")));
  Open();
  Records exifOnly;
  ASSERT_EQ(Parse(path, 0x04, &exifOnly), S_OK);  // accepted, nothing made
  EXPECT_EQ(exifOnly.size(), 0u);
  Records fast;
  ASSERT_EQ(Parse(path, 0x08, &fast), S_OK);
  IMediaLibraryRecord* small = fast.Of(TF_ThumbnailSmall);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(Dword(small, FID_ThumbnailSmall_isExif), 0u);
  EXPECT_EQ(BlobSize(small, FID_ThumbnailSmall_thumbnail), (qxml::ImageSize{120, 160}));
}

// Mask 0x04 takes an embedded thumbnail or nothing. It does not fall back to scaling, so a caller
// has to expect S_OK with no records.
TEST_F(PicturePassTest, ExifOnlyWithoutExifThumbnailMakesNoRecord) {
  const std::u16string path = WritePicture("g.jpg", SmallJpeg(200, 100));
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x04, &r), S_OK);
  EXPECT_EQ(r.size(), 0u);
}

// A row with the picture's real size, 640 by 480, is left alone and just the thumbnail comes back;
// a stored width of 1 brings an info record with the width put right.
TEST_F(PicturePassTest, StoredResolutionIsRechecked) {
  const std::u16string path = WritePicture("h.jpg", SmallJpeg(640, 480));
  Open();
  const std::u16string upper = qxml::ToUpper(path);
  struct Case {
    const char16_t* x;
    const char16_t* y;
    size_t records;
  } cases[] = {{u"640", u"480", 1}, {u"1", u"480", 2}};
  for (const Case& c : cases) {
    CSQLQueryAsync wipe(u"DELETE FROM PictureInfo", 0);
    lib_->ExecSQL(&wipe, -1, 0, 0);
    Ref<IMediaLibraryRecord> row(NewRecord(TF_PictureInfo));
    // Scans store paths in upper case, so the row carries that form to look like one of theirs.
    SetText(row.get(), FID_PictureInfo_mediaFullPath, upper);
    SetText(row.get(), FID_PictureInfo_ResolutionX, c.x);
    SetText(row.get(), FID_PictureInfo_ResolutionY, c.y);
    ASSERT_EQ(lib_->InsertRecord(row.get(), -1, 0), S_OK);
    Records r;
    ASSERT_EQ(Parse(path, 0x10, &r), S_OK);
    EXPECT_EQ(r.size(), c.records);
    ASSERT_NE(r.Of(TF_ThumbnailSmall), nullptr);
    if (c.records == 2) {
      IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
      ASSERT_NE(info, nullptr);
      // RS_QUERIED marks a row read from the database: the stored row is corrected and no second
      // one is made.
      EXPECT_EQ(info->GetRecordState(), RS_QUERIED);
      EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"640");
    }
  }
}

// The open fails as it does for a file the process may not read; the hook
// stands in for chmod, which does not stop root.
class UnreadablePath {
 public:
  explicit UnreadablePath(const std::string& posixPath) {
    qxml::SetUnreadablePathForTest(posixPath);
  }
  ~UnreadablePath() { qxml::SetUnreadablePathForTest(""); }
  // A copy would have its own destructor and reset the hook while the first object still needs it.
  UnreadablePath(const UnreadablePath&) = delete;
  UnreadablePath& operator=(const UnreadablePath&) = delete;
};

// A file of 0 bytes is never opened and stays valid; one that cannot be
// opened is invalid. Neither has pixels: one record, no resolution, no
// camera.
TEST_F(PicturePassTest, EmptyOrUnreadableFileGetsOneRecordWithoutResolution) {
  struct Case {
    const char* name;
    bool empty;
    bool unreadable;
    DWORD valid;
  } cases[] = {
      {"empty.jpg", true, false, 1},
      {"locked.jpg", false, true, 0},
  };
  for (const Case& c : cases) {
    const std::u16string path =
        WritePicture(c.name, c.empty ? img::Bytes{} : SmallJpeg(64, 48));
    // Made after the picture is written and held to the end of the loop body, so it covers the
    // whole scan; it stays null for the empty file.
    std::unique_ptr<UnreadablePath> locked;
    if (c.unreadable) locked = std::make_unique<UnreadablePath>(PicPath(c.name));
    Open();
    Records r;
    // The mask asks for thumbnails as well; without pixels none is made, and the info record is
    // the sole result.
    ASSERT_EQ(Parse(path, 0xff, &r), S_OK) << c.name;
    ASSERT_EQ(r.size(), 1u) << c.name;
    IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Dword(info, FID_PictureInfo_isValidPic), c.valid) << c.name;
    EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"0") << c.name;
    EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionY), u"0") << c.name;
    EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|") << c.name;
    Release(lib_);
    lib_ = nullptr;
  }
}

TEST_F(PicturePassTest, ValidityFollowsTheMinimums) {
  WriteIni(IniWith("MinValidPicResolutionX=100\nMinValidPicResolutionY=10\n"));
  // 99 misses the minimum width by one and 100 meets it exactly, so the limit is inclusive. The
  // height of 50 is above its minimum in both files.
  const std::u16string narrow = WritePicture("narrow.jpg", SmallJpeg(99, 50));
  const std::u16string wide = WritePicture("wide.jpg", SmallJpeg(100, 50));
  Open();
  Records a, b;
  ASSERT_EQ(Parse(narrow, 0x02, &a), S_OK);
  ASSERT_EQ(Parse(wide, 0x02, &b), S_OK);
  EXPECT_EQ(Dword(a.Of(TF_PictureInfo), FID_PictureInfo_isValidPic), 0u);
  EXPECT_EQ(Dword(b.Of(TF_PictureInfo), FID_PictureInfo_isValidPic), 1u);
}

// The same file is scanned under both settings. Switched on, its 75 percent gives 4 stars;
// switched off, rating and keywords read as 0 and empty although the file still holds them.
TEST_F(PicturePassTest, PhotoPropertiesOnlyWhenEnabled) {
  const std::vector<img::MetadataEntry> meta = {
      {"Xmp.MicrosoftPhoto.Rating", "75", ""},
      {"Xmp.dc.subject", "beach;sea", "XmpBag"},
  };
  const std::u16string path = JpegWith("rated.jpg", 64, 48, meta);
  struct Case {
    const char* ini;
    DWORD stars;
    const char16_t* tag;
  } cases[] = {{"PicSupportIPropertyStore=TRUE\n", 4, u";beach;sea"},
               {"PicSupportIPropertyStore=FALSE\n", 0, u""}};
  for (const Case& c : cases) {
    // The settings have to be in place before Open, which is why each case opens the library anew.
    WriteIni(IniWith(c.ini));
    Open();
    Records r;
    ASSERT_EQ(Parse(path, 0x02, &r), S_OK);
    IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
    EXPECT_EQ(Dword(info, FID_PictureInfo_mediaRating), c.stars) << c.ini;
    EXPECT_EQ(Text(info, FID_PictureInfo_mediaTag), c.tag) << c.ini;
    Release(lib_);
    lib_ = nullptr;
  }
}

// The stamp puts year, month, day, hour, minute and second side by side without padding: 2020, 1,
// 2, 3, 4, 5 gives 202012345. It is neither unique nor ordered by time: noon on 1 November and on
// 11 January 2011 share 20111111200, which is larger than that stamp of 2020.
TEST(ThumbnailTimeStampTest, DigitsWithoutLeadingZeros) {
  struct Case {
    int64_t unixSeconds;
    uint64_t stamp;
  } cases[] = {
      {1320148800, 20111111200ull},     // 2011-11-01 12:00:00
      {1294747200, 20111111200ull},     // 2011-01-11 12:00:00: the same number
      {1577934245, 202012345ull},       // 2020-01-02 03:04:05
      {1704067199, 20231231235959ull},  // 2023-12-31 23:59:59
  };
  for (const Case& c : cases) EXPECT_EQ(ThumbnailTimeStampOf(c.unixSeconds), c.stamp);
  EXPECT_GT(ThumbnailTimeStamp(), 2020000000ull);
}

}  // namespace
}  // namespace qxml_test
