// IAgent::ScanMediaEx on picture files, end to end: the rows it writes, the
// second scan that writes nothing, the formats, hostile files, the refusals
// and the change blocks of a scanning thread's commit.
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "data/record_batch.h"
#include "core/paths.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// Writes real picture files into a test folder, scans them through ScanMediaEx and checks the
// outcome by reading the stored rows back. A test prepares its files, plus the ini file where it
// needs settings, opens the library and scans with a mask that selects the info row and the
// thumbnail sizes. It then compares the result code, the record list handed out and the rows,
// which are looked up by the upper-case path. The change-block tests split the scan from the
// commit, so that a registered sink or callback hears the blocks that the commit sends.
constexpr DWORD kAllPicture = 0xff;
// Base, metadata, FAST small, medium, large and mini.
constexpr DWORD kFastAll = 0xEB;

class ScanMediaTest : public ScanTest {};

TEST_F(ScanMediaTest, CameraJpegWritesInfoAndFourThumbnails) {
  // The embedded thumbnail is 4:3 like the 4000 x 3000 picture. The FAST small thumbnail depends
  // on that match to take these bytes unchanged, which the end of the test compares.
  const img::Bytes exifThumb = SmallJpeg(160, 120);
  const std::u16string path =
      WritePicture("IMG_0001.jpg", CameraJpeg(4000, 3000, exifThumb, PicPath("scratch.jpg")));
  Open();
  DWORD records = 0;
  ASSERT_EQ(Scan(path, kFastAll, TRUE, -1, &records), S_OK);
  // One info record and one for each of the four thumbnail sizes.
  EXPECT_EQ(records, 5u);

  // Rows are stored under the upper-case path, so lookups must use it. The mediaName and title
  // fields still keep the letter case of the file name.
  const std::u16string upper = qxml::ToUpper(path);
  auto info = RowsOf(u"PictureInfo", TF_PictureInfo, 0, upper);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(Text(info[0], FID_PictureInfo_exifDate), u"2016/07/14 10:20:30");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_CameraInfo), u"Canon|Canon EOS 80D");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_ResolutionX), u"4000");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_ResolutionY), u"3000");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_mediaName), u"IMG_0001.jpg");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_title), u"IMG_0001");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_ByTitle), u"IMG_0001");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_mediaFormat), u"JPG");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_folderName), u"PICS");
  EXPECT_EQ(Dword(info[0], FID_PictureInfo_isCompleteRecord), 1u);
  EXPECT_EQ(Dword(info[0], FID_PictureInfo_isValidPic), 1u);
  EXPECT_EQ(Dword(info[0], FID_PictureInfo_inWatchingList), 1u);  // every folder watched
  EXPECT_EQ(Dword(info[0], FID_PictureInfo_mediaYear), 2016u);
  EXPECT_EQ(Dword(info[0], FID_PictureInfo_mediaMonth), 7u);
  ReleaseAll(&info);

  // Each size is the 4000 x 3000 picture scaled with its proportions kept: divided by 25 for
  // small, 12.5 for medium, 4 for large and 125 for mini. kind goes with the table, and RowsOf
  // needs both to find the row.
  struct Thumb {
    const char16_t* table;
    DWORD flag;
    DBKind kind;
    DWORD blob;
    qxml::ImageSize size;
  } thumbs[] = {
      {u"ThumbnailSmall", TF_ThumbnailSmall, 1, FID_ThumbnailSmall_thumbnail, {160, 120}},
      {u"ThumbnailMedium", TF_ThumbnailMedium, 2, FID_ThumbnailMedium_thumbnail, {320, 240}},
      {u"ThumbnailLarge", TF_ThumbnailLarge, 3, FID_ThumbnailLarge_thumbnail, {1000, 750}},
      {u"ThumbnailMini", TF_ThumbnailMini, 6, FID_ThumbnailMini_thumbnail, {32, 24}},
  };
  for (const Thumb& t : thumbs) {
    auto rows = RowsOf(t.table, t.flag, t.kind, upper);
    ASSERT_EQ(rows.size(), 1u) << qxml::Utf16ToUtf8(t.table);
    EXPECT_EQ(BlobSize(rows[0], t.blob), t.size) << qxml::Utf16ToUtf8(t.table);
    ReleaseAll(&rows);
  }
  // FAST takes the EXIF thumbnail, whose proportions agree: its own bytes.
  auto small = RowsOf(u"ThumbnailSmall", TF_ThumbnailSmall, 1, upper);
  EXPECT_EQ(Dword(small[0], FID_ThumbnailSmall_isExif), 1u);
  EXPECT_EQ(Blob(small[0], FID_ThumbnailSmall_thumbnail), exifThumb);
  ReleaseAll(&small);
}

TEST_F(ScanMediaTest, SmallIsScaledWhenAskedFor) {
  const std::u16string path =
      WritePicture("a.jpg", CameraJpeg(1600, 1200, SmallJpeg(160, 120), PicPath("s.jpg")));
  Open();
  ASSERT_EQ(Scan(path, QXML_SCANI_ITEM_PIC_THUMB_SMALL), S_OK);
  auto small = RowsOf(u"ThumbnailSmall", TF_ThumbnailSmall, 1, qxml::ToUpper(path));
  ASSERT_EQ(small.size(), 1u);
  // The file does hold a 160 x 120 EXIF thumbnail, but a plain request for the small size passes
  // it over and scales the main picture, 1600 x 1200 divided by 10.
  EXPECT_EQ(Dword(small[0], FID_ThumbnailSmall_isExif), 0u);
  EXPECT_EQ(BlobSize(small[0], FID_ThumbnailSmall_thumbnail), (qxml::ImageSize{160, 120}));
  ReleaseAll(&small);
  // A picture first seen through a small-thumbnail request gets its info row.
  EXPECT_EQ(CountOf(u"PictureInfo", 0), 1u);
}

TEST_F(ScanMediaTest, SecondScanWritesNothingUntilTheFileChanges) {
  const std::u16string path = WritePicture("b.jpg", SmallJpeg(640, 480));
  // Fixes the time on disk, so that the second scan finds the same time as the stored row and the
  // change made later is certain to differ from it.
  SetModifyTime(PicPath("b.jpg"), 1300000000);
  Open();
  ASSERT_EQ(Scan(path, kAllPicture), S_OK);
  const size_t before = CountOf(u"ThumbnailMedium", 2);
  EXPECT_EQ(before, 1u);

  DWORD records = 99;
  // E_FAIL here means that there was nothing to write. The starting value of 99 shows that the
  // count of 0 really came from a list.
  EXPECT_EQ(Scan(path, kAllPicture, TRUE, -1, &records), E_FAIL);
  EXPECT_EQ(records, 0u);  // the list was handed out, empty

  SetModifyTime(PicPath("b.jpg"), 1300000100);
  ASSERT_EQ(Scan(path, kAllPicture, TRUE, -1, &records), S_OK);
  EXPECT_EQ(records, 5u);
  EXPECT_EQ(CountOf(u"PictureInfo", 0), 1u);  // updated, not added
  EXPECT_EQ(CountOf(u"ThumbnailMedium", 2), 1u);
  auto info = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(path));
  // The time is stored in units of 100 ns since 1601. The Unix time 1300000100 plus the
  // 11644473600 seconds between 1601 and 1970 is 12944473700, and ten million units a second make
  // it 129444737000000000.
  EXPECT_EQ(Int64(info[0], FID_PictureInfo_mediaModifyDate),
            (1300000100ull + 11644473600ull) * 10000000ull);
  ReleaseAll(&info);
}

TEST_F(ScanMediaTest, EveryFormatGetsItsThumbnails) {
  // At 400 x 300 the picture is larger than the small and mini boxes, which divide it by 2.5 and
  // 12.5, but fits inside the large one. Each format is so tested both with scaling and without
  // it.
  const qxml::Raster pixels = img::MakeGradient(400, 300);
  std::vector<std::pair<std::string, img::Bytes>> files = {
      {"p.png", img::WritePng(pixels)},
      {"g.gif", img::WriteGif(pixels)},
      {"b.bmp", img::WriteBmp(pixels)},
  };
  // The TIFF writer takes a disk path and not a byte buffer, so this file is created directly and
  // its Windows path is added to the list by hand.
  ASSERT_TRUE(img::WriteTiff(PicPath("t.tif"), pixels));
  Open();
  std::vector<std::u16string> paths;
  for (auto& [name, bytes] : files) paths.push_back(WritePicture(name, bytes));
  paths.push_back(WinPath(PicPath("t.tif")));
  for (const std::u16string& p : paths) {
    ASSERT_EQ(Scan(p, kAllPicture), S_OK) << qxml::Utf16ToUtf8(p);
    const std::u16string upper = qxml::ToUpper(p);
    auto small = RowsOf(u"ThumbnailSmall", TF_ThumbnailSmall, 1, upper);
    auto mini = RowsOf(u"ThumbnailMini", TF_ThumbnailMini, 6, upper);
    ASSERT_EQ(small.size(), 1u) << qxml::Utf16ToUtf8(p);
    ASSERT_EQ(mini.size(), 1u) << qxml::Utf16ToUtf8(p);
    EXPECT_EQ(BlobSize(small[0], FID_ThumbnailSmall_thumbnail), (qxml::ImageSize{160, 120}));
    EXPECT_EQ(BlobSize(mini[0], FID_ThumbnailMini_thumbnail), (qxml::ImageSize{32, 24}));
    // A picture smaller than the large box keeps its own size.
    auto large = RowsOf(u"ThumbnailLarge", TF_ThumbnailLarge, 3, upper);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(BlobSize(large[0], FID_ThumbnailLarge_thumbnail), (qxml::ImageSize{400, 300}));
    ReleaseAll(&small);
    ReleaseAll(&mini);
    ReleaseAll(&large);
  }
}

// Broken and hostile files get their info row (no resolution, no
// thumbnails), quickly and within bounded memory.
TEST_F(ScanMediaTest, HostileFilesFailTheirThumbnailsQuickly) {
  img::Bytes truncated = SmallJpeg(1200, 900);
  // Keeps the first third, so the file starts like a proper JPEG and breaks off later.
  truncated.resize(truncated.size() / 3);
  // A baseline header claiming 65535 x 65535 and nothing after it.
  img::Bytes huge = SmallJpeg(16, 16);
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    // FF C0 marks the baseline frame header. Two length bytes and one precision byte follow, which
    // puts the height at i + 5 and i + 6 and the width at i + 7 and i + 8. The loop bound keeps i
    // + 8 inside the buffer, and only the first match is changed.
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
      break;
    }
  }
  img::Bytes noise(200000);
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  struct Case {
    std::string name;
    img::Bytes bytes;
  } cases[] = {{"truncated.jpg", truncated}, {"huge.jpg", huge}, {"noise.jpg", noise}};
  Open();
  for (const Case& c : cases) {
    const std::u16string path = WritePicture(c.name, c.bytes);
    // The scan runs in a child process with a limit of 30, so a decoder that hangs, crashes or
    // takes too much memory fails this case without ending the test program.
    const img::IsolatedRun run =
        img::RunIsolated([&] { return Scan(path, kAllPicture) == S_OK ? 1 : 0; }, 30);
    ASSERT_TRUE(run.finished) << c.name;
    EXPECT_EQ(run.result, 1) << c.name;  // the info row is written
    // A negative peak is left unchecked. The limit is 300 MB in KB; a full bitmap of 65535 x 65535
    // at three bytes a pixel would need almost 13 GB, so obeying the false header could not pass.
    if (run.peakKb >= 0) {
      EXPECT_LT(run.peakKb, 300 * 1024) << c.name;
    }
  }
  // In this process too, for the rows (the child's writes are committed).
  for (const Case& c : cases) {
    const std::u16string upper = qxml::ToUpper(WinPath(PicPath(c.name)));
    auto small = RowsOf(u"ThumbnailSmall", TF_ThumbnailSmall, 1, upper);
    auto large = RowsOf(u"ThumbnailLarge", TF_ThumbnailLarge, 3, upper);
    // Either outcome is accepted: no row at all, or a row whose thumbnail has a real width.
    EXPECT_TRUE(small.empty() || BlobSize(small[0], FID_ThumbnailSmall_thumbnail).width > 0)
        << c.name;  // no blank image is ever stored
    ReleaseAll(&small);
    ReleaseAll(&large);
    auto info = RowsOf(u"PictureInfo", TF_PictureInfo, 0, upper);
    ASSERT_EQ(info.size(), 1u) << c.name;
    // The truncated file is left out because its first third may still hold the header with the
    // picture's size. For the other two no size is known and the resolution is stored as 0, yet
    // isValidPic stays 1.
    if (c.name != "truncated.jpg") {
      EXPECT_EQ(Text(info[0], FID_PictureInfo_ResolutionX), u"0") << c.name;
      EXPECT_EQ(Dword(info[0], FID_PictureInfo_isValidPic), 1u) << c.name;
    }
    ReleaseAll(&info);
  }
}

TEST_F(ScanMediaTest, RefusalsLeaveOutAlone) {
  Open();
  const std::u16string video = WritePicture("movie.avi", img::Bytes(200000, 1));
  WritePicture(".hidden.jpg", SmallJpeg(64, 48));
  const std::u16string hidden = WinPath(PicPath(".hidden.jpg"));
  const std::u16string noExt = WritePicture("README", img::Bytes(10, 1));
  const std::u16string shortExt = WritePicture("x.j", img::Bytes(10, 1));
  std::u16string tooLong = WinPath(PicDir()) + u"\\";
  // Pads the path to exactly 1024 units before the extension is added, so the whole is 1028 units
  // long. The subtraction needs a folder path shorter than 1024 units, since it is unsigned.
  tooLong.append(1024 - tooLong.size(), u'a');
  tooLong += u".jpg";
  struct Case {
    const char* what;
    std::u16string path;
  } cases[] = {
      {"hidden", hidden},
      {"no extension", noExt},
      {"one-letter extension", shortExt},
      {"missing", WinPath(PicPath("missing.jpg"))},
      {"folder", WinPath(PicDir()) + u"\\sub.jpg"},
      {"short", u"C:\\"},
      {"1024 units or more", tooLong},
  };
  // A directory with a picture's name: it exists and its extension is accepted, so it can be
  // refused only for being a folder.
  mkdir(PicPath("sub.jpg").c_str(), 0755);
  for (const Case& c : cases) {
    // A made-up address that is compared and never followed. If a refusal wrote anything to out,
    // even null, the comparison below would show it.
    IRecordList* sentinel = reinterpret_cast<IRecordList*>(0x1234);
    IRecordList* out = sentinel;
    EXPECT_EQ(lib_->ScanMediaEx(c.path.c_str(), &out, TRUE, kAllPicture, -1), E_FAIL) << c.what;
    EXPECT_EQ(out, sentinel) << c.what;
  }
  IRecordList* out = nullptr;
  EXPECT_EQ(lib_->ScanMediaEx(nullptr, &out, TRUE, kAllPicture, -1), E_FAIL);
  // A missing out pointer has an error code of its own, E_POINTER, while a null path gives the
  // same E_FAIL as the refused files.
  EXPECT_EQ(lib_->ScanMediaEx(video.c_str(), nullptr, TRUE, kAllPicture, -1), E_POINTER);
}

TEST_F(ScanMediaTest, SizeMinimumHandsOutAnEmptyList) {
  WriteIni(IniWith("MinValidPicSize=1000\n"));
  Open();
  // The minimum itself is enough: 999 bytes are refused and 1000 are scanned. The contents are
  // only zeros, so the file that passes shows that the info row does not need a picture that can
  // be decoded.
  const std::u16string small = WritePicture("tiny.jpg", img::Bytes(999, 0));
  const std::u16string exact = WritePicture("exact.jpg", img::Bytes(1000, 0));
  IRecordList* out = nullptr;
  // Unlike the refusals that leave out alone, a file below the minimum still hands out a list. It
  // is empty, and the caller has to release it although the call returned E_FAIL.
  EXPECT_EQ(lib_->ScanMediaEx(small.c_str(), &out, TRUE, 0x03, -1), E_FAIL);
  ASSERT_NE(out, nullptr);
  DWORD n = 9;
  out->GetCount(&n);
  EXPECT_EQ(n, 0u);
  out->Release();
  EXPECT_EQ(Scan(exact, 0x03), S_OK);
}

// Shortcuts (symbolic links named .lnk) scan their target; one that cannot
// be resolved (not a link, its target missing or hidden) keeps its own path
// and is refused at the size step with an empty list. The additional formats count only in a display folder of any
// of the three types.
TEST_F(ScanMediaTest, ShortcutsAndAdditionalFormats) {
  WriteIni(IniWith("SupportWatchingList=TRUE\n") + "[AdditionalFormat]\nPhoto=|JPE|\n");
  mkdir(PicPath("shown").c_str(), 0755);
  mkdir(PicPath("plain").c_str(), 0755);
  const std::u16string target = WritePicture("real.jpg", SmallJpeg(64, 48));
  ASSERT_EQ(symlink(PicPath("real.jpg").c_str(), PicPath("alias.lnk").c_str()), 0);
  const std::u16string junkLink = WritePicture("junk.lnk", img::Bytes(100, 7));
  // symlink does not check its target, so creating this dangling link succeeds and the failure is
  // left for the scan to meet.
  ASSERT_EQ(symlink(PicPath("missing.jpg").c_str(), PicPath("gone.lnk").c_str()), 0);
  WritePicture(".hidden.jpg", SmallJpeg(64, 48));
  ASSERT_EQ(symlink(PicPath(".hidden.jpg").c_str(), PicPath("secret.lnk").c_str()), 0);
  const std::u16string shown = WritePicture("shown/a.jpe", SmallJpeg(64, 48));
  const std::u16string plain = WritePicture("plain/b.jpe", SmallJpeg(64, 48));
  Open();
  // Registers only the folder of a.jpe, under the music type, so the same extension is accepted
  // there and refused in the folder called plain.
  ASSERT_EQ(lib_->WatchingList_AddDisplayFolder(2, qxml::GetUpperFolderPath(shown.c_str()).c_str()),
            S_OK);
  // Two kinds of refusal are told apart. With records at 0 the scan got far enough to hand out an
  // empty list; with -1 it stopped earlier and left out as it was.
  struct Case {
    const char* what;
    std::u16string path;
    HRESULT hr;
    int records;  // -1: *out untouched
    std::u16string storedPath;
  } cases[] = {
      {"link to a picture", WinPath(PicPath("alias.lnk")), S_OK, 1, qxml::ToUpper(target)},
      {"unresolved link", junkLink, E_FAIL, 0, u""},
      {"link to a missing target", WinPath(PicPath("gone.lnk")), E_FAIL, 0, u""},
      {"link to a hidden target", WinPath(PicPath("secret.lnk")), E_FAIL, 0, u""},
      {"additional format in a music display folder", shown, S_OK, 1, qxml::ToUpper(shown)},
      {"additional format elsewhere", plain, E_FAIL, -1, u""},
  };
  for (const Case& c : cases) {
    IRecordList* sentinel = reinterpret_cast<IRecordList*>(0x1234);
    IRecordList* out = sentinel;
    EXPECT_EQ(lib_->ScanMediaEx(c.path.c_str(), &out, TRUE, 0x03, -1), c.hr) << c.what;
    // The rest of the loop must be skipped here, because out still holds the made-up address and
    // calling GetCount or Release through it would crash.
    if (c.records < 0) {
      EXPECT_EQ(out, sentinel) << c.what;
      continue;
    }
    ASSERT_NE(out, sentinel) << c.what;
    ASSERT_NE(out, nullptr) << c.what;
    DWORD n = 99;
    out->GetCount(&n);
    EXPECT_EQ(n, static_cast<DWORD>(c.records)) << c.what;
    out->Release();
    // For the link this is the target's path, which shows that the row is stored under the real
    // file and not under the .lnk name.
    if (!c.storedPath.empty()) {
      auto rows = RowsOf(u"PictureInfo", TF_PictureInfo, 0, c.storedPath);
      EXPECT_EQ(rows.size(), 1u) << c.what;
      ReleaseAll(&rows);
    }
  }
}

TEST_F(ScanMediaTest, FileInDriveRootGetsTheDriveAsFolder) {
  const std::string drive = root_ / "drive";
  mkdir(drive.c_str(), 0755);
  // Maps drive Q: to a folder of the test, so a file placed directly in that folder counts as
  // lying in the root of a drive.
  qxml::SetDriveTable({{u'Q', drive}});
  ASSERT_TRUE(img::WriteFile(drive + "/Root.JPG", SmallJpeg(64, 48)));
  Open();
  ASSERT_EQ(Scan(u"Q:\\Root.JPG", 0x03), S_OK);
  auto info = RowsOf(u"PictureInfo", TF_PictureInfo, 0, u"Q:\\ROOT.JPG");
  ASSERT_EQ(info.size(), 1u);
  // A drive root has no folder name to split off, so "Q:\", with its backslash, serves as both the
  // path and the name.
  EXPECT_EQ(Text(info[0], FID_PictureInfo_folderPath), u"Q:\\");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_folderName), u"Q:\\");
  EXPECT_EQ(Text(info[0], FID_PictureInfo_title), u"Root");
  ReleaseAll(&info);
  // The path may differ from the disk in letter case: the file is found and
  // its name keeps the case it has on disk.
  ASSERT_EQ(Scan(u"q:\\root.jpg", 0x80), S_OK);
  EXPECT_EQ(CountOf(u"ThumbnailMini", 6), 1u);
}

TEST_F(ScanMediaTest, CommitThatCannotWriteIsReported) {
  const std::u16string path = WritePicture("c.jpg", SmallJpeg(64, 48));
  Open();
  // A full disk: on this host thread the commit gives up at once.
  lib_->SetCommitDiskHooksForTest(
      [](uint64_t* b) {
        *b = 0;
        return true;
      },
      0);
  IRecordList* out = nullptr;
  // The scan itself worked, but the failed commit decides the result. The caller still receives
  // the five records, marked RS_FAILED, and owns the list.
  EXPECT_EQ(lib_->ScanMediaEx(path.c_str(), &out, TRUE, kAllPicture, -1), E_FAIL);
  ASSERT_NE(out, nullptr);
  DWORD n = 0;
  out->GetCount(&n);
  EXPECT_EQ(n, 5u);  // the records are handed out all the same
  IMediaLibraryRecord* r = nullptr;
  ASSERT_EQ(out->GetItem(0, &r), S_OK);
  EXPECT_EQ(r->GetRecordState(), RS_FAILED);
  r->Release();
  out->Release();
  EXPECT_EQ(CountOf(u"PictureInfo", 0), 0u);

  // Takes the faked full disk away again. The failed commit left no row behind, so the next scan
  // of the unchanged file finds everything still to do and succeeds; a stored row would have made
  // it return E_FAIL.
  lib_->SetCommitDiskHooksForTest(nullptr, 30000);
  EXPECT_EQ(Scan(path, kAllPicture), S_OK);
}

TEST_F(ScanMediaTest, WithoutCommitNothingIsWritten) {
  const std::u16string path = WritePicture("d.jpg", SmallJpeg(64, 48));
  Open();
  DWORD n = 0;
  // With commit off, S_OK only says that records were prepared. The one info record is handed out
  // and the table stays empty.
  EXPECT_EQ(Scan(path, 0x03, FALSE, -1, &n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(CountOf(u"PictureInfo", 0), 0u);
}

// ---------------------------------------------------------------------------
// Change blocks of a scanning thread's commit.

struct Sink : ScanItemSink {
  // Copies the entries while the call runs, so tests can look at them after the commit. In these
  // tests kind 3 stands for inserted records and 5 for updated ones.
  HRESULT OnScanItemNotify(uint32_t code, ScanNotifyInfo* info, uint32_t, uint32_t) override {
    kinds.push_back(info->kind);
    codes.push_back(code);
    entries.emplace_back(info->entries, info->entries + info->count);
    return S_OK;
  }
  std::vector<uint32_t> kinds, codes;
  std::vector<std::vector<MediaChangeEntry>> entries;
};

// Passes the callback's payload on to a Sink given as the context, so both ways of being told fill
// the same log and can be checked alike.
uint32_t Callback(uint32_t code, void* payload, uint32_t, void* context) {
  auto* sink = static_cast<Sink*>(context);
  sink->OnScanItemNotify(code, static_cast<ScanNotifyInfo*>(payload), 0, 0);
  return 0;
}

class ChangeBlockTest : public ScanTest {
 protected:
  // Scans without commit, then commits as the information thread does.
  void ScanAndCommit(const std::u16string& path, DWORD mask) {
    IRecordList* out = nullptr;
    // FALSE keeps the scan from writing, which leaves the records to the batch set below. The
    // assertion leaves only this helper when it fails, so the calling test goes on.
    ASSERT_EQ(lib_->ScanMediaEx(path.c_str(), &out, FALSE, mask, -1), S_OK);
    IQueryResult* list = static_cast<IQueryResult*>(out);
    ScopedRecordBatchSet batches(static_cast<IAgent*>(lib_));
    DispatchRecordsToBatches(&list, batches.set);
    // The threshold of 0 makes each list due with its first record. Flag 2 lets the notices out,
    // which flag 4 would hold back.
    lib_->CommitBatch(&batches.set, -1, 2, 0);
    out->Release();
  }
};

TEST_F(ChangeBlockTest, SinkHearsInsertsThenUpdates) {
  const std::u16string path = WritePicture("e.jpg", SmallJpeg(640, 480));
  SetModifyTime(PicPath("e.jpg"), 1300000000);
  Open();
  Sink sink;
  lib_->SetNotificationSink(&sink);
  ScanAndCommit(path, 0x12);  // metadata and the small thumbnail
  const std::u16string upper = qxml::ToUpper(path);
  // One block for each list written, the pictures ahead of the small thumbnails.
  ASSERT_EQ(sink.kinds, (std::vector<uint32_t>{3, 3}));
  EXPECT_EQ(sink.codes, (std::vector<uint32_t>{1, 1}));
  const MediaChangeEntry& pic = sink.entries[0][0];
  EXPECT_EQ(pic.type, TF_PictureInfo);
  // The id is given by the database when the row is inserted, so a positive value shows that the
  // entry was filled from the stored row.
  EXPECT_GT(pic.id, 0);
  EXPECT_EQ(std::u16string(pic.mediaFullPath), upper);
  EXPECT_EQ(pic.watchBits, 1u);
  const MediaChangeEntry& small = sink.entries[1][0];
  EXPECT_EQ(small.type, TF_ThumbnailSmall);
  EXPECT_EQ(std::u16string(small.mediaFullPath), upper);
  EXPECT_EQ(small.watchBits, 0u);

  // A later time on disk makes the stored rows out of date, so the second pass sends updates and
  // no inserts.
  SetModifyTime(PicPath("e.jpg"), 1300000500);
  ScanAndCommit(path, 0x12);
  ASSERT_EQ(sink.kinds.size(), 4u);
  EXPECT_EQ(sink.kinds[2], 5u);
  // The row was changed in place and keeps its id. The reference pic is still good after more
  // blocks arrived: when the outer vector grows it moves the inner ones, and their elements stay
  // where they are.
  EXPECT_EQ(sink.entries[2][0].id, pic.id);
  EXPECT_EQ(sink.entries[2][0].watchBits, 1u);
  EXPECT_EQ(sink.kinds[3], 5u);
  // The sink is a local object, so the library must let go of it before the test returns.
  lib_->SetNotificationSink(nullptr);
}

TEST_F(ChangeBlockTest, CallbackHearsThemWithoutSink) {
  const std::u16string path = WritePicture("f.jpg", SmallJpeg(64, 48));
  Open();
  Sink log;
  // No sink is set in this test, which is the condition for the callback to be used.
  lib_->SetCallback(&Callback, &log);
  ScanAndCommit(path, 0x03);
  // The mask asks for no thumbnail, so the commit writes one list and a single insert block
  // arrives.
  ASSERT_EQ(log.kinds, (std::vector<uint32_t>{3}));
  EXPECT_EQ(log.codes[0], 1u);
  EXPECT_EQ(std::u16string(log.entries[0][0].mediaFullPath), qxml::ToUpper(path));
  lib_->SetCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace qxml_test
