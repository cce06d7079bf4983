// The picture pass: the records a scan without commit hands out, field by
// field, for the masks, dates, EXIF thumbnails and settings that change
// them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "media/picture.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// The records of one scan without commit.
class Records {
 public:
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
  std::u16string JpegWith(const std::string& name, int w, int h,
                          const std::vector<img::MetadataEntry>& meta,
                          const img::Bytes& thumb = {}) {
    const std::u16string path = WritePicture(name, SmallJpeg(w, h));
    EXPECT_TRUE(img::WriteMetadata(PicPath(name), meta, thumb));
    return path;
  }
};

TEST_F(PicturePassTest, BaseDataAloneDoesNotOpenThePicture) {
  const std::u16string path = JpegWith("a.jpg", 64, 48, {{"Exif.Image.Make", "X", ""}});
  SetModifyTime(PicPath("a.jpg"), 1272666600);  // 2010-04-30 22:30:00 UTC
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x01, &r), S_OK);
  ASSERT_EQ(r.size(), 1u);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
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
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|Only Model");
  EXPECT_EQ(Dword(info, FID_PictureInfo_orientation), 6u);
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"64");
  EXPECT_EQ(Text(info, FID_PictureInfo_mediaTag), u"");
  EXPECT_EQ(Dword(info, FID_PictureInfo_mediaRating), 0u);
  EXPECT_EQ(Text(info, FID_PictureInfo_mediaName), u"b.jpg");
}

// A zero DateTimeDigitized parses, so DateTimeOriginal is never read, and
// the date falls back to the local last-write time.
TEST_F(PicturePassTest, ZeroDigitizedDateFallsBackToLocalWriteTime) {
  ScopedEnv tz("TZ", "XYZ-2");  // UTC+2, no daylight saving
  tzset();
  const std::u16string path =
      JpegWith("c.jpg", 64, 48,
               {{"Exif.Photo.DateTimeDigitized", "0000:00:00 00:00:00", ""},
                {"Exif.Photo.DateTimeOriginal", "2005:01:02 03:04:05", ""}});
  SetModifyTime(PicPath("c.jpg"), 1272666600);  // 2010-04-30 22:30:00 UTC
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x02, &r), S_OK);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  EXPECT_EQ(Text(info, FID_PictureInfo_exifDate), u"2010/05/01 00:30:00");
  EXPECT_EQ(Dword(info, FID_PictureInfo_mediaYear), 2010u);
  EXPECT_EQ(Dword(info, FID_PictureInfo_mediaMonth), 5u);
  EXPECT_EQ(Dword(info, FID_PictureInfo_modifyYear), 2010u);
  EXPECT_EQ(Dword(info, FID_PictureInfo_modifyMonth), 4u);
  EXPECT_EQ(Int64(info, FID_PictureInfo_mediaDate),
            (1272666600ull + 7200 + 11644473600ull) * 10000000ull);
  unsetenv("TZ");
  tzset();
}

TEST_F(PicturePassTest, ExifDateIsTakenAsItStands) {
  const std::u16string path =
      JpegWith("d.jpg", 64, 48, {{"Exif.Image.DateTime", "2009:13:45 99:99:99", ""}});
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x02, &r), S_OK);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  // No calendar time: the text, year and month stand, mediaDate is left out.
  EXPECT_EQ(Text(info, FID_PictureInfo_exifDate), u"2009/13/45 99:99:99");
  EXPECT_EQ(Dword(info, FID_PictureInfo_mediaMonth), 13u);
  EXPECT_EQ(Int64(info, FID_PictureInfo_mediaDate), 0xDEADBEEFu);
}

TEST_F(PicturePassTest, ExifThumbnailOfOtherProportionsIsCropped) {
  const img::Bytes thumb = SmallJpeg(160, 120);
  const std::u16string path =
      WritePicture("e.jpg", CameraJpeg(3264, 2176, thumb, PicPath("scratch.jpg")));
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x08, &r), S_OK);
  IMediaLibraryRecord* small = r.Of(TF_ThumbnailSmall);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(Dword(small, FID_ThumbnailSmall_isExif), 1u);
  EXPECT_EQ(Dword(small, FID_ThumbnailSmall_resolution), 0u);
  EXPECT_NE(Blob(small, FID_ThumbnailSmall_thumbnail), thumb);
  const qxml::ImageSize s = BlobSize(small, FID_ThumbnailSmall_thumbnail);
  EXPECT_EQ(s.width, 160);
  EXPECT_NEAR(s.height, 107, 1);
}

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

TEST_F(PicturePassTest, ExifOnlyWithoutExifThumbnailMakesNoRecord) {
  const std::u16string path = WritePicture("g.jpg", SmallJpeg(200, 100));
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0x04, &r), S_OK);
  EXPECT_EQ(r.size(), 0u);
}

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
      EXPECT_EQ(info->GetRecordState(), RS_QUERIED);
      EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"640");
    }
  }
}

TEST_F(PicturePassTest, EmptyFileIsValidWithoutResolution) {
  const std::u16string path = WritePicture("empty.jpg", {});
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0xff, &r), S_OK);
  ASSERT_EQ(r.size(), 1u);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  EXPECT_EQ(Dword(info, FID_PictureInfo_isValidPic), 1u);
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"0");
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionY), u"0");
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|");
}

TEST_F(PicturePassTest, UnreadableFileGetsAnInvalidRecord) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::u16string path = WritePicture("locked.jpg", SmallJpeg(64, 48));
  chmod(PicPath("locked.jpg").c_str(), 0);
  Open();
  Records r;
  ASSERT_EQ(Parse(path, 0xff, &r), S_OK);
  ASSERT_EQ(r.size(), 1u);
  IMediaLibraryRecord* info = r.Of(TF_PictureInfo);
  EXPECT_EQ(Dword(info, FID_PictureInfo_isValidPic), 0u);
  EXPECT_EQ(Text(info, FID_PictureInfo_ResolutionX), u"0");
  EXPECT_EQ(Text(info, FID_PictureInfo_CameraInfo), u"|");
  chmod(PicPath("locked.jpg").c_str(), 0644);
}

TEST_F(PicturePassTest, ValidityFollowsTheMinimums) {
  WriteIni(IniWith("MinValidPicResolutionX=100\nMinValidPicResolutionY=10\n"));
  const std::u16string narrow = WritePicture("narrow.jpg", SmallJpeg(99, 50));
  const std::u16string wide = WritePicture("wide.jpg", SmallJpeg(100, 50));
  Open();
  Records a, b;
  ASSERT_EQ(Parse(narrow, 0x02, &a), S_OK);
  ASSERT_EQ(Parse(wide, 0x02, &b), S_OK);
  EXPECT_EQ(Dword(a.Of(TF_PictureInfo), FID_PictureInfo_isValidPic), 0u);
  EXPECT_EQ(Dword(b.Of(TF_PictureInfo), FID_PictureInfo_isValidPic), 1u);
}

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
