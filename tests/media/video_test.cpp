// The video pass over videos made at test time with ffmpeg and the real
// snapcut.exe: the VideoInfo row, the thumbnails and the scenes of each
// container, damaged files, the rescan of a changed file; and with a
// stand-in program: time-outs, images that must not be stored, the
// command line, the information files and the sweep of the cache folder.
#include <sys/time.h>

#include <cmath>

#include "media/video_test_env.h"
#include "platform/image_codec.h"
#include "platform/image_source.h"
#include "platform/process.h"

namespace qxml_test {
namespace {

using Picture = Decoded;

Picture DecodeBlob(const std::vector<uint8_t>& bytes) { return DecodeJpegBytes(bytes); }

// The aspect numbers are the shape the video is shown in, which can differ from width to height.
// minScenes is a lower bound only, since the upper bound of 6 is the same for each case.
struct VideoCase {
  const char* name;
  DWORD width, height, aspectX, aspectY;
  int mediumW, mediumH, largeW, largeH;
  int minScenes;
};

// Thumbnail sizes follow from the displayed shape, with the longer side at the 160 or 1000 that
// VideoIni sets. At 4:3 the large one is 1000 x 750. At 16:9 its height is 1000 * 9 / 16 = 562.5,
// stored as 563, where the 352 x 288 pixels alone would have given 818.
const VideoCase kVideos[] = {
    {"clip.mp4", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
    {"clip.mkv", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
    {"clip.avi", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
    {"tagged.wmv", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
    {"clip.webm", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
    // 352 x 288 pixels shown at 16:9.
    {"wide.mp4", 352, 288, 16, 9, 160, 90, 1000, 563, 6},
    // Ten frames: as many scenes as it has distinct frames to give.
    {"short.mp4", 320, 240, 4, 3, 160, 120, 1000, 750, 3},
    {"dark.mkv", 320, 240, 4, 3, 160, 120, 1000, 750, 6},
};

// One library takes the videos in turn, so each check looks rows up by the path of the current
// video. The tables still hold the rows of the cases before it.
TEST_F(VideoTest, EachVideoGetsItsRowThumbnailsAndScenes) {
  Open();
  for (const VideoCase& c : kVideos) {
    SCOPED_TRACE(c.name);
    const std::u16string path = Place(c.name);
    DWORD records = 0;
    ASSERT_EQ(Scan(path, kAllVideo, TRUE, -1, &records), S_OK);
    // The scenes are not in this count, although the same scan stores them and they are read back
    // below.
    EXPECT_EQ(records, 3u);  // VideoInfo, medium and large thumbnails

    std::vector<IMediaLibraryRecord*> info = InfoRows(path);
    // Has to be an ASSERT, because the next line indexes the vector and an empty one would be
    // undefined behaviour.
    ASSERT_EQ(info.size(), 1u);
    IMediaLibraryRecord* r = info[0];
    // Durations are in units of 100 ns, so 500000 is 50 ms. The tolerance leaves room for the two
    // readers of the file to differ slightly about where it ends.
    EXPECT_NEAR(static_cast<double>(Int64(r, FID_VideoInfo_mediaDuration)),
                static_cast<double>(ProbeDuration(PicPath(c.name))), 500000.0);  // 50 ms
    EXPECT_EQ(Dword(r, FID_VideoInfo_width), c.width);
    EXPECT_EQ(Dword(r, FID_VideoInfo_height), c.height);
    EXPECT_EQ(Dword(r, FID_VideoInfo_aspectRatioX), c.aspectX);
    EXPECT_EQ(Dword(r, FID_VideoInfo_aspectRatioY), c.aspectY);
    EXPECT_EQ(Dword(r, FID_VideoInfo_isCompleteRecord), 1u);
    // extension() keeps its dot, so ".mp4" loses one character and is then upper-cased to "MP4"
    // for the format. The media name below keeps the case of the file, while the row itself is
    // looked up by the upper-cased path.
    const std::string ext = std::filesystem::path(c.name).extension().string().substr(1);
    EXPECT_EQ(Text(r, FID_VideoInfo_mediaFormat), Upper(qxml::Utf8ToUtf16(ext)));
    EXPECT_EQ(Text(r, FID_VideoInfo_mediaName), qxml::Utf8ToUtf16(c.name));
    EXPECT_EQ(Int64(r, FID_VideoInfo_mediaSize), std::filesystem::file_size(PicPath(c.name)));
    if (std::string(c.name) == "tagged.wmv") {
      EXPECT_EQ(Text(r, FID_VideoInfo_title), u"Holiday");
      EXPECT_EQ(Text(r, FID_VideoInfo_byTitle), u"HOLIDAY");
      EXPECT_EQ(Text(r, FID_VideoInfo_author), u"Ann");
      EXPECT_EQ(Text(r, FID_VideoInfo_actor), u"Ann");
      EXPECT_EQ(Text(r, FID_VideoInfo_genre), u"Travel");
      EXPECT_EQ(Text(r, FID_VideoInfo_producer), u"Bob");
      EXPECT_EQ(Text(r, FID_VideoInfo_director), u"Cy");
      EXPECT_EQ(Text(r, FID_VideoInfo_mediaCategory), u"Home");
    } else {
      // Not ASF and no such attributes: the name stands, the texts are empty.
      const std::string stem = std::filesystem::path(c.name).stem().string();
      EXPECT_EQ(Text(r, FID_VideoInfo_title), qxml::Utf8ToUtf16(stem));
      EXPECT_EQ(Text(r, FID_VideoInfo_author), u"");
      EXPECT_EQ(Text(r, FID_VideoInfo_genre), u"");
    }
    // r is a plain pointer into info with no reference of its own, so it must not be used after
    // this release.
    ReleaseAll(&info);

    // Medium and large thumbnails live in separate tables with separate field ids, so the flag
    // picks the table, the ids and the wanted size together.
    for (const bool large : {false, true}) {
      std::vector<IMediaLibraryRecord*> thumbs = ThumbRows(large, path);
      ASSERT_EQ(thumbs.size(), 1u) << large;
      const DWORD blob = large ? FID_ThumbnailLarge_thumbnail : FID_ThumbnailMedium_thumbnail;
      const Picture p = DecodeBlob(Blob(thumbs[0], blob));
      ASSERT_TRUE(p.ok) << large;
      EXPECT_EQ(p.width, large ? c.largeW : c.mediumW);
      EXPECT_EQ(p.height, large ? c.largeH : c.mediumH);
      // A black frame would decode and have the right size too, so only the brightness tells it
      // from a useful picture.
      EXPECT_GT(p.luma, 40.0) << "a black thumbnail";
      EXPECT_EQ(Dword(thumbs[0], large ? FID_ThumbnailLarge_mediaType : FID_ThumbnailMedium_mediaType),
                static_cast<DWORD>(MEDIA_TYPE_VIDEO));
      ReleaseAll(&thumbs);
    }

    std::vector<IMediaLibraryRecord*> scenes = SceneRows(path);
    EXPECT_GE(scenes.size(), static_cast<size_t>(c.minScenes));
    EXPECT_LE(scenes.size(), 6u);
    // Starts below zero so that a first scene at time 0 passes. SceneRows already sorts by
    // scenePTS, so what the strict comparison catches is two scenes with the same time.
    int64_t last = -1;
    for (IMediaLibraryRecord* s : scenes) {
      const int64_t pts = static_cast<int64_t>(Int64(s, FID_VideoScene_scenePTS));
      EXPECT_GT(pts, last);
      last = pts;
      // Holds for wide.mp4 as well, which is 288 pixels high, so this field is not the height of
      // the video.
      EXPECT_EQ(Dword(s, FID_VideoScene_resolution), 240u);
      const Picture p = DecodeBlob(Blob(s, FID_VideoScene_thumbnail));
      EXPECT_TRUE(p.ok);
      EXPECT_EQ(std::max(p.width, p.height), 160);
    }
    ReleaseAll(&scenes);
    // The program answers through files in the cache folder, and the scan must have removed them
    // by the time it returns.
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
  }
}

// Damaged input may or may not yield images, so the test fixes only what must hold either way: one
// VideoInfo row per file, and no stored image that fails to decode.
TEST_F(VideoTest, DamagedFilesAndAFileWithoutVideoStoreNoBadImage) {
  Open();
  std::vector<std::u16string> paths;
  for (const char* name : {"cut-clip.mp4", "cut-clip.mkv", "cut-clip.avi", "cut-clip.wmv",
                           "flip-clip.mp4", "flip-clip.mkv", "flip-clip.avi", "flip-clip.wmv",
                           "flip-clip.webm", "flip-dark.mkv"}) {
    paths.push_back(Place(name));
  }
  // A sound-only MP4.
  paths.push_back(Place("sound.m4a", "sound.mp4"));
  // An intact video scanned after the damaged ones shows that they did not upset the library. It
  // also gives each image table at least one row, which the check for empty tables below relies
  // on.
  const std::u16string good = Place("clip.mp4", "good.mp4");
  for (const std::u16string& p : paths) {
    SCOPED_TRACE(qxml::Utf16ToUtf8(p));
    Scan(p, kAllVideo);  // either result; no crash, no hang
    std::vector<IMediaLibraryRecord*> info = InfoRows(p);
    EXPECT_EQ(info.size(), 1u);
    ReleaseAll(&info);
  }
  EXPECT_EQ(Scan(good, kAllVideo), S_OK);
  // Every stored image decodes whole.
  for (const auto& [table, flag, kind] :
       {std::tuple{u"ThumbnailMedium", TF_ThumbnailMedium, 2},
        std::tuple{u"ThumbnailLarge", TF_ThumbnailLarge, 3},
        std::tuple{u"VideoScene", TF_VideoScene, 5}}) {
    // Reads whole tables, not single paths, so an image stored under an unexpected path is checked
    // too. The kinds 2, 3 and 5 are the ones ThumbRows and SceneRows use for the same tables.
    std::vector<IMediaLibraryRecord*> rows =
        Rows(std::u16string(u"SELECT * FROM ") + table, flag, -1, static_cast<DBKind>(kind));
    EXPECT_FALSE(rows.empty()) << qxml::Utf16ToUtf8(table);
    for (IMediaLibraryRecord* r : rows) {
      const DWORD blob = kind == 2   ? FID_ThumbnailMedium_thumbnail
                         : kind == 3 ? FID_ThumbnailLarge_thumbnail
                                     : FID_VideoScene_thumbnail;
      EXPECT_TRUE(DecodeBlob(Blob(r, blob)).ok)
          << qxml::Utf16ToUtf8(table) << " " << qxml::Utf16ToUtf8(Text(r, FID_VideoScene_mediaFullPath));
    }
    ReleaseAll(&rows);
  }
  // back() is the sound-only file because it was added last; a path pushed after it would change
  // what is tested here.
  std::vector<IMediaLibraryRecord*> sound = ThumbRows(false, paths.back());
  EXPECT_TRUE(sound.empty());
  ReleaseAll(&sound);
  std::vector<IMediaLibraryRecord*> scenes = SceneRows(good);
  EXPECT_EQ(scenes.size(), 6u);
  ReleaseAll(&scenes);
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

// The mask bits, as used here: 0x1000 base data, 0x2000 metadata, 0x4000 medium thumbnail, 0x8000
// large thumbnail. The scene bit 0x10000 is left out, so the script needs no scene branch. The
// scans build on each other's rows and on the running count of program starts, so their order
// matters.
TEST_F(VideoTest, MasksDecideWhatIsMadeAndWhetherTheProgramRuns) {
  // A stand-in that counts its runs and answers thumbnail mode.
  const std::string runs = root_ / "runs";
  const std::string jpeg = root_ / "frame.jpg";
  ASSERT_TRUE(img::WriteFile(jpeg, SmallJpeg(64, 48)));
  // Each start appends one line with its arguments. $3 is the image path, or the word null when no
  // image is wanted, and $5 is the information file.
  UseScript("echo \"$*\" >> '" + runs + "'\n"
            "[ \"$3\" != null ] && cp '" + jpeg + "' \"$3\"\n"
            "printf 'mediaDuration 40000000\\nwidth 64\\nheight 48\\naspectRatioX 4\\n"
            "aspectRatioY 3\\nIsCompleted 1\\n' > \"$5\"\n");
  Open();
  const std::u16string wmv = Place("tagged.wmv", "a.wmv");
  // One line per start makes the newline count the number of runs. The file does not exist until
  // the first run, which counts as 0.
  auto lines = [&] {
    std::string s = Exists(runs) ? ReadTextFile(runs) : "";
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  };
  // Base data alone: no program.
  ASSERT_EQ(Scan(wmv, 0x1000), S_OK);
  EXPECT_EQ(lines(), 0);
  std::vector<IMediaLibraryRecord*> info = InfoRows(wmv);
  ASSERT_EQ(info.size(), 1u);
  // The record stays incomplete because the frame facts come from the program. The title is the
  // file's stem even though this WMV carries one, since attributes are read only with the metadata
  // bit.
  EXPECT_EQ(Dword(info[0], FID_VideoInfo_isCompleteRecord), 0u);
  EXPECT_EQ(Text(info[0], FID_VideoInfo_title), u"a");
  ReleaseAll(&info);
  // Metadata alone: size 0, image null; the facts and the attributes.
  ASSERT_EQ(Scan(wmv, 0x2000), S_OK);
  ASSERT_EQ(lines(), 1);
  // These are the size, the image path and the scene base name, in that order. The surrounding
  // spaces make sure that 0 is a whole argument and not the end of a longer number.
  EXPECT_NE(ReadTextFile(runs).find(" 0 null null "), std::string::npos) << ReadTextFile(runs);
  info = InfoRows(wmv);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(Dword(info[0], FID_VideoInfo_isCompleteRecord), 1u);
  // The 4 seconds and the width of 64 are the script's figures, which proves that the answer file
  // was read. The title is not in that answer, so it comes from the attributes of the video
  // itself.
  EXPECT_EQ(Int64(info[0], FID_VideoInfo_mediaDuration), 40000000u);
  EXPECT_EQ(Dword(info[0], FID_VideoInfo_width), 64u);
  EXPECT_EQ(Text(info[0], FID_VideoInfo_title), u"Holiday");
  ReleaseAll(&info);
  // Medium alone: the image unchanged; then large and medium in one run:
  // the large unchanged, the medium scaled from it.
  ASSERT_EQ(Scan(wmv, 0x4000), S_OK);
  std::vector<IMediaLibraryRecord*> medium = ThumbRows(false, wmv);
  ASSERT_EQ(medium.size(), 1u);
  EXPECT_EQ(Blob(medium[0], FID_ThumbnailMedium_thumbnail), img::ReadFile(jpeg));
  ReleaseAll(&medium);
  const std::string posix = PicPath("a.wmv");
  // Another modify time puts the medium thumbnail of the previous scan out of date, so the next
  // scan has to make both sizes and not just the missing large one.
  SetModifyTime(posix, 1700000000);
  ASSERT_EQ(Scan(wmv, 0xC000), S_OK);
  // One run for the metadata, one for the medium image and a single one for large and medium
  // together.
  EXPECT_EQ(lines(), 3);
  std::vector<IMediaLibraryRecord*> large = ThumbRows(true, wmv);
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(Blob(large[0], FID_ThumbnailLarge_thumbnail), img::ReadFile(jpeg));
  ReleaseAll(&large);
  // The medium one, older than the file now, was made again.
  medium = ThumbRows(false, wmv);
  ASSERT_EQ(medium.size(), 1u);
  // Converts Unix seconds to Windows file time: 11644473600 seconds lie between 1601 and 1970, and
  // a second has 10000000 units of 100 ns. Here that gives 133444736000000000.
  EXPECT_EQ(Int64(medium[0], FID_ThumbnailMedium_mediaModifyDate),
            (1700000000ull + 11644473600ull) * 10000000ull);
  EXPECT_TRUE(DecodeBlob(Blob(medium[0], FID_ThumbnailMedium_thumbnail)).ok);
  ReleaseAll(&medium);
  // Current thumbnails: nothing to do, no run.
  EXPECT_EQ(Scan(wmv, 0xC000), E_FAIL);
  EXPECT_EQ(lines(), 3);

  // FLV and TRP get neither the program nor the attributes.
  const std::u16string flv = Place("clip.mp4", "b.flv");
  ASSERT_EQ(Scan(flv, 0x1000 | 0x8000), S_OK);
  const std::u16string trp = Place("clip.mp4", "c.trp");
  // Starts at 9 so that the 0 below shows the scan wrote the count. Skipping a TRP thumbnail still
  // gives S_OK, unlike the current thumbnails above.
  DWORD records = 9;
  ASSERT_EQ(Scan(trp, 0x8000, TRUE, -1, &records), S_OK);
  EXPECT_EQ(records, 0u);
  EXPECT_EQ(lines(), 3);
  // A DAT file counts only as RIFF.
  const std::u16string dat = WritePicture("d.dat", img::Bytes(4000, 7));
  EXPECT_EQ(Scan(dat, 0x3000, TRUE, -1, &records), E_FAIL);
  EXPECT_EQ(records, 0u);
  // Only the first four bytes say RIFF and the rest is zero, which is enough to be taken as a
  // video. The metadata bit then starts the program, which makes the fourth run.
  img::Bytes riff(4000, 0);
  riff[0] = 'R', riff[1] = 'I', riff[2] = 'F', riff[3] = 'F';
  const std::u16string dat2 = WritePicture("e.dat", riff);
  EXPECT_EQ(Scan(dat2, 0x3000), S_OK);
  EXPECT_EQ(lines(), 4);
}

// Each case is tried twice: directly on the check for storable images, and through a scan whose
// program hands out the same bytes as thumbnail and as scenes.
TEST_F(VideoTest, ImagesThatAreNotWholeJpegsAreNotStored) {
  const std::string bad = root_ / "bad.bin";
  img::Bytes jpeg = SmallJpeg(64, 48);
  struct Case {
    const char* what;
    img::Bytes bytes;
  } cases[] = {
      {"a PNG", img::WritePng(img::MakeGradient(16, 16))},
      {"the first half of a JPEG", img::Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"a JPEG start and noise", [] {
         // FF D8 FF is how a JPEG begins, so a test of the first bytes alone would accept this
         // one.
         img::Bytes b(5000, 0x55);
         b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
         return b;
       }()},
      {"empty", {}},
  };
  Open();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(img::WriteFile(bad, c.bytes));
    EXPECT_FALSE(qxml::IsStorableAnswerImage(c.bytes));
    // Scene mode passes seven arguments and thumbnail mode eight, which is how the script tells
    // them apart. In scene mode $4 is a base name, and scene n is the pair $4_n and $4_n.inf.
    UseScript("if [ $# -eq 7 ]; then for n in 0 1; do cp '" + bad + "' \"$4_$n\"; "
              "echo 'scenePTS '$n > \"$4_$n.inf\"; done; exit 0; fi\n"
              "[ \"$3\" != null ] && cp '" + bad + "' \"$3\"\n"
              "echo 'IsCompleted 1' > \"$5\"\n");
    // A new name for each case keeps the rows of one case from being found in the next.
    const std::u16string path = Place("clip.mp4", "bad" + std::to_string(i++) + ".mp4");
    EXPECT_EQ(Scan(path, kAllVideo), S_OK);
    std::vector<IMediaLibraryRecord*> rows = InfoRows(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Dword(rows[0], FID_VideoInfo_isCompleteRecord), 1u);  // its facts were read
    ReleaseAll(&rows);
    rows = ThumbRows(true, path);
    EXPECT_TRUE(rows.empty());
    ReleaseAll(&rows);
    rows = ThumbRows(false, path);
    EXPECT_TRUE(rows.empty());
    ReleaseAll(&rows);
    rows = SceneRows(path);
    EXPECT_TRUE(rows.empty());
    ReleaseAll(&rows);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
  }
  EXPECT_TRUE(qxml::IsStorableAnswerImage(jpeg));
  // The good JPEG at the front gives it a valid start, while its length is one byte over the
  // limit.
  img::Bytes huge(qxml::kMaxAnswerImageBytes + 1, 0);
  std::copy(jpeg.begin(), jpeg.end(), huge.begin());
  EXPECT_FALSE(qxml::IsStorableAnswerImage(huge));
}

// The script writes its answers first and then sleeps far longer than the library waits. The scan
// must stop it and still store the answers that were already there.
TEST_F(VideoTest, AProgramThatNeverEndsIsStoppedAndWhatItLeftIsUsed) {
  const std::string jpeg = root_ / "frame.jpg";
  const std::string pidFile = root_ / "pid";
  ASSERT_TRUE(img::WriteFile(jpeg, SmallJpeg(64, 48)));
  // exec keeps the process id, so the number noted is that of the sleeping process and stopping it
  // leaves no child behind. The id file is overwritten by each run and ends up naming the last
  // one.
  UseScript("echo $$ > '" + pidFile + "'\n"
            "if [ $# -eq 7 ]; then cp '" + jpeg + "' \"$4_0\"; echo 'scenePTS 5' > \"$4_0.inf\";\n"
            "else [ \"$3\" != null ] && cp '" + jpeg + "' \"$3\"; printf 'width 64\\nIsCompleted 1\\n' > \"$5\"; fi\n"
            "exec sleep 600\n");
  Open();
  // Shortens the library's waits so that the test need not sit out the normal ones.
  lib_->VideoPassForTest().SetWaitsForTest(1500, 100, 20);
  const std::u16string path = Place("clip.mp4", "slow.mp4");
  EXPECT_EQ(Scan(path, kAllVideo), S_OK);
  std::vector<IMediaLibraryRecord*> rows = ThumbRows(true, path);
  EXPECT_EQ(rows.size(), 1u);
  ReleaseAll(&rows);
  rows = InfoRows(path);
  ASSERT_EQ(rows.size(), 1u);
  // The clip is really 320 wide, so 64 can only have come from the information file of the stopped
  // program.
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_width), 64u);
  ReleaseAll(&rows);
  rows = SceneRows(path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Int64(rows[0], FID_VideoScene_scenePTS), 5u);
  ReleaseAll(&rows);
  // The last run's program is gone, and so are the answer files.
  const pid_t pid = static_cast<pid_t>(std::atoi(ReadTextFile(pidFile).c_str()));
  // Guards the next line: an unreadable id gives 0, and kill with 0 addresses the caller's own
  // process group and would succeed.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
  // has waited for still exists, so this also shows that the library collected it.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{});

}

TEST_F(VideoTest, AProgramThatCannotStartCompletesNoRecord) {
  Open();
  // The fixture placed a link here, so this removes the link and leaves the built program in place
  // for other tests.
  unlink(ProgramPath().c_str());
  const std::u16string path = Place("clip.mp4", "none.mp4");
  DWORD records = 9;
  EXPECT_EQ(Scan(path, kAllVideo, TRUE, -1, &records), S_OK);
  // Only the VideoInfo row, which needs no program for its base data. The scan still counts as a
  // success.
  EXPECT_EQ(records, 1u);
  std::vector<IMediaLibraryRecord*> rows = InfoRows(path);
  ASSERT_EQ(rows.size(), 1u);
  // Not complete: a later scan asks the program again.
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_isCompleteRecord), 0u);
  ReleaseAll(&rows);
  rows = ThumbRows(false, path);
  EXPECT_TRUE(rows.empty());
  ReleaseAll(&rows);
}

TEST(SnapcutAnswerTest, InformationFiles) {
  TempDir dir;
  // A duration of -7 and a width of 7 are the values set before the call, so in this table they
  // mean that the file did not change them. A completed value of -1 means that no IsCompleted line
  // was found.
  struct Case {
    const char* what;
    std::string text;
    int64_t duration;
    uint32_t width;
    int completed;
  } cases[] = {
      {"all keys", "mediaDuration 40000000\nwidth 320\nheight 240\nIsCompleted 1\n", 40000000, 320, 1},
      {"trailing text after the digits", "width 640x\n", -7, 640, -1},
      {"a later line overrides", "width 1\nwidth 2\n", -7, 2, -1},
      {"only the first IsCompleted", "IsCompleted 0\nIsCompleted 1\n", -7, 7, 0},
      {"keys are case-sensitive", "Width 5\nMEDIADURATION 9\n", -7, 7, -1},
      {"a long line is read in pieces", std::string(1022, 'x') + "width 33\n", -7, 33, -1},
      {"no value", "width\n", -7, 7, -1},
      {"negative and large", "mediaDuration -5\nwidth 4294967297\n", -5, 1, -1},
  };
  // Two cases depend on exact sizes. The 1022 filler characters use up one piece, so the next
  // piece starts right at "width 33" and is read like a line. And 4294967297 is 2^32 + 1, of which
  // a 32-bit width keeps 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir / "a.inf";
    WriteTextFile(p, c.text);
    int64_t duration = -7;
    uint32_t width = 7;
    // The result is 1 whenever the file could be read, even if no key matched. Null pointers mark
    // the values the caller does not want.
    EXPECT_EQ(qxml::ReadSnapcutInfoFile(p, &duration, &width, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(qxml::ReadSnapcutCompleted(p), c.completed);
  }
  int64_t pts = 3;
  // A missing file gives 0 and leaves the caller's value as it was.
  EXPECT_EQ(qxml::ReadSnapcutInfoFile(dir / "missing", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &pts),
            0);
  EXPECT_EQ(pts, 3);
}

TEST(SnapcutAnswerTest, CommandLinesSplitBackIntoTheProgramsArguments) {
  // The path itself reads /v/a "b" c\\d\"e f.mp4. Windows splitting takes backslashes literally
  // except in front of a quote, so the pair before d and the single one before the quote need
  // different treatment.
  const std::string odd = "/v/a \"b\" c\\\\d\\\"e f.mp4";
  std::vector<std::u16string> args = qxml::SplitWindowsCommandLine(
      qxml::SnapcutThumbnailCommandLine("/lib/snap cut.exe", odd, 160, "/c/G", "/c/G.inf",
                                        u"HIGH PRIORITY \"x\""));
  const std::vector<std::u16string> want = {u"/lib/snap cut.exe", qxml::Utf8ToUtf16(odd), u"160",
                                            u"/c/G", u"null", u"/c/G.inf", u"null", u"null",
                                            u"HIGH PRIORITY \"x\""};
  EXPECT_EQ(args, want);
  // An empty image path becomes the word null, but an empty last text must survive as an empty
  // argument. If it were dropped, the program would get seven arguments, the number used for scene
  // mode.
  args = qxml::SplitWindowsCommandLine(qxml::SnapcutThumbnailCommandLine("/s", "/v", 0, "", "/i", u""));
  EXPECT_EQ(args, (std::vector<std::u16string>{u"/s", u"/v", u"0", u"null", u"null", u"/i", u"null",
                                               u"null", u""}));
  args = qxml::SplitWindowsCommandLine(qxml::SnapcutSceneCommandLine("/s", odd, "/c/B"));
  EXPECT_EQ(args, (std::vector<std::u16string>{u"/s", qxml::Utf8ToUtf16(odd), u"160", u"null",
                                               u"/c/B", u"null", u"0", u"6"}));
}

TEST_F(VideoTest, AVideoPathWithQuotesAndSpacesReachesTheProgramWhole) {
  Open();
  const std::u16string path = Place("clip.mp4", "my \"best\" clip  2.mp4");
  // Lost quotes or a collapsed double space would name a file that does not exist. The thumbnail
  // and the true width of 320 show that the program opened the right one.
  EXPECT_EQ(Scan(path, 0x6000), S_OK);
  std::vector<IMediaLibraryRecord*> rows = ThumbRows(false, path);
  EXPECT_EQ(rows.size(), 1u);
  ReleaseAll(&rows);
  rows = InfoRows(path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Dword(rows[0], FID_VideoInfo_width), 320u);
  ReleaseAll(&rows);
}

TEST_F(VideoTest, StartUpSweepsAnswerFilesOfEarlierRuns) {
  Open();
  const std::string cache = CacheDir();
  const char* guid = "0f8e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // The names the sweep takes: a GUID, optionally with _ and a digit, then .inf, .part or both.
  const std::vector<std::string> leftovers = {
      guid, std::string(guid) + ".inf", std::string(guid) + "_0", std::string(guid) + "_5.inf",
      std::string(guid) + ".part", std::string(guid) + "_3.inf.part"};
  // Near misses that must stay although they are just as old: a plain name, a letter where the
  // scene digit belongs, and a GUID one digit short.
  const std::vector<std::string> kept = {"notes.txt", std::string(guid) + "_x",
                                         "0f8e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5.inf"};
  for (const std::string& n : leftovers) ASSERT_TRUE(img::WriteFile(cache + "/" + n, {1}));
  for (const std::string& n : kept) ASSERT_TRUE(img::WriteFile(cache + "/" + n, {1}));
  // Its name fits the pattern, so only its recent time keeps it from being swept.
  const std::string fresh = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.inf";
  ASSERT_TRUE(img::WriteFile(cache + "/" + fresh, {1}));
  // Old files, but for the one of a run of another process going on now.
  for (const std::string& n : leftovers) SetModifyTime(cache + "/" + n, 1600000000);
  for (const std::string& n : kept) SetModifyTime(cache + "/" + n, 1600000000);
  // The sweep belongs to start-up, so the library is closed and opened again after the files have
  // been given their old dates.
  Release(lib_);
  lib_ = nullptr;
  Open();
  std::vector<std::string> left = CacheFiles();
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  want.push_back(fresh);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

}  // namespace
}  // namespace qxml_test
