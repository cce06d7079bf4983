// snapcut.exe run as a program on videos made at test time with ffmpeg:
// containers and codecs, a non-square pixel aspect, a sub-second video, a
// video that starts black, one without a video stream, damaged copies,
// playlists, awkward paths and priority words.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <poll.h>

#include "platform/image_codec.h"
#include "platform/process.h"
#include "platform/text.h"
#include "test_support.h"
#include "test_videos.h"

namespace {

using qxml_test::ProgramResult;
using qxml_test::RunProgram;
using qxml_test::ProbeDuration;
using qxml_test::ReadBytes;
using qxml_test::Video;

// Limits each run of the program, so that a hang on a bad video ends as a failed test.
constexpr std::chrono::seconds kRunTimeout(90);

std::string Snapcut() { return qxml_test::BuildDir() + "/lib/snapcut.exe"; }

// key -> value of an information file (the first line of a key counts).
std::map<std::string, int64_t> ReadInfo(const std::string& path) {
  std::map<std::string, int64_t> m;
  std::istringstream in(qxml_test::ReadTextFile(path));
  std::string key;
  long long value;
  while (in >> key >> value) m.emplace(key, value);
  return m;
}

using qxml_test::Decoded;

Decoded DecodeJpegFile(const std::string& path) { return qxml_test::DecodeJpegBytes(ReadBytes(path)); }

// Sorted, because directory order is not fixed. Tests compare the result with an exact list to
// catch leftover files.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the thumbnail form. The runner puts stdout.txt and stderr.txt in the scratch folder, which
// is why those two names appear in the listings of tests that use one folder for both.
ProgramResult Thumbnail(const std::string& video, int size, const std::string& image,
                        const std::string& info, const std::string& scratch,
                        const std::string& priority = "BELOW_NORMAL_PRIORITY_CLASS") {
  return RunProgram({Snapcut(), video, std::to_string(size), image, "null", info, "null", "null",
                     priority},
                    {}, scratch, kRunTimeout);
}

// Runs the scene form for six scenes from number 0 in a 160 box. The base is a name prefix: dir/S
// gives S_0 and S_0.inf up to S_5 and S_5.inf.
ProgramResult Scenes(const std::string& video, const std::string& base, const std::string& scratch) {
  return RunProgram({Snapcut(), video, "160", "null", base, "null", "0", "6"}, {}, scratch,
                    kRunTimeout);
}

// Width and height are the stored pixels, the aspect is that of the picture as shown. They differ
// for wide.mp4: 352x288 shown at 16:9 fits the box as 160x90, since 160 * 9 / 16 = 90, whereas
// square pixels would give 160x131.
struct Expect {
  const char* name;
  int width, height, aspectX, aspectY;
  int thumbW, thumbH;  // in the 160 box
};

const Expect kGood[] = {
    {"clip.mp4", 320, 240, 4, 3, 160, 120},  {"clip.mkv", 320, 240, 4, 3, 160, 120},
    {"clip.avi", 320, 240, 4, 3, 160, 120},  {"clip.wmv", 320, 240, 4, 3, 160, 120},
    {"clip.webm", 320, 240, 4, 3, 160, 120}, {"wide.mp4", 352, 288, 16, 9, 160, 90},
    {"short.mp4", 320, 240, 4, 3, 160, 120}, {"dark.mkv", 320, 240, 4, 3, 160, 120},
};

TEST(SnapcutTest, ThumbnailModeGivesFactsAndAFittedFrameThatIsNotBlack) {
  // Each video gets its own folder, so an image or information file of an earlier run cannot
  // satisfy the checks.
  for (const Expect& e : kGood) {
    SCOPED_TRACE(e.name);
    const std::string video = Video(e.name);
    qxml_test::TempDir dir;
    const ProgramResult r = Thumbnail(video, 160, dir / "G", dir / "G.inf", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto info = ReadInfo(dir / "G.inf");
    EXPECT_EQ(info.count("mediaDuration"), 1u);
    // Durations are in units of 100 ns, 10000000 to the second, so the allowed difference of
    // 500000 is 50 ms.
    EXPECT_NEAR(static_cast<double>(info.at("mediaDuration")), static_cast<double>(ProbeDuration(video)),
                500000.0);  // 50 ms
    EXPECT_EQ(info.at("width"), e.width);
    EXPECT_EQ(info.at("height"), e.height);
    EXPECT_EQ(info.at("aspectRatioX"), e.aspectX);
    EXPECT_EQ(info.at("aspectRatioY"), e.aspectY);
    EXPECT_EQ(info.at("IsCompleted"), 1);
    const Decoded d = DecodeJpegFile(dir / "G");
    // A failed ASSERT leaves the whole test, so the remaining videos are then not tried; the trace
    // above names the one that failed.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, e.thumbW);
    EXPECT_EQ(d.height, e.thumbH);
    // For dark.mkv, which starts black, this fails if the program simply takes the first frame.
    EXPECT_GT(d.luma, 40.0);  // black would be about 0
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"G", "G.inf", "stderr.txt", "stdout.txt"}));
  }
}

TEST(SnapcutTest, ThumbnailSizesAndInformationOnly) {
  const std::string video = Video("wide.mp4");
  qxml_test::TempDir dir;
  ProgramResult r = Thumbnail(video, 1000, dir / "L", dir / "L.inf", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Decoded d = DecodeJpegFile(dir / "L");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1000);
  // The box is wider than the stored 352 pixels, so the frame is enlarged. The height is 1000 * 9
  // / 16 = 562.5, rounded up.
  EXPECT_EQ(d.height, 563);  // 16:9
  // Size 0 and the word null: the information file only.
  r = Thumbnail(video, 0, "null", dir / "I.inf", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto info = ReadInfo(dir / "I.inf");
  EXPECT_EQ(info.at("width"), 352);
  EXPECT_EQ(info.at("aspectRatioX"), 16);
  EXPECT_EQ(info.at("IsCompleted"), 1);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"I.inf", "L", "L.inf", "stderr.txt", "stdout.txt"}));
}

// The scenes of base S in a folder: whole pairs numbered from 0, each image
// decoding, times increasing. With a duration (not negative): the times lie
// in it, and six scenes reach past its middle.
void CheckScenes(const std::string& dir, int expectMin, int expectMax, int64_t duration) {
  std::vector<int64_t> pts;
  for (int n = 0; n < 6; ++n) {
    const std::string image = dir + "/S_" + std::to_string(n);
    const std::string info = image + ".inf";
    const bool hasImage = std::filesystem::exists(image);
    // Checked before the loop may stop, so an information file without its image fails as well.
    EXPECT_EQ(hasImage, std::filesystem::exists(info)) << n;
    if (!hasImage) break;
    const Decoded d = DecodeJpegFile(image);
    EXPECT_TRUE(d.ok) << n;
    // The longer side must fill the box exactly, whichever side that is.
    EXPECT_EQ(std::max(d.width, d.height), 160) << n;
    const auto m = ReadInfo(info);
    ASSERT_EQ(m.count("scenePTS"), 1u) << n;
    pts.push_back(m.at("scenePTS"));
  }
  // Numbered from 0 without gaps: nothing past the last one.
  const int count = static_cast<int>(pts.size());
  // With six scenes found this looks for S_6, which the loop never reaches, so a program that
  // makes seven is caught.
  EXPECT_FALSE(std::filesystem::exists(dir + "/S_" + std::to_string(count)));
  EXPECT_GE(count, expectMin);
  EXPECT_LE(count, expectMax);
  // Strictly greater: the same frame delivered twice under two numbers fails.
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << i;
  for (const int64_t t : pts) EXPECT_GE(t, 0);
  if (!pts.empty() && duration >= 0) {
    EXPECT_LE(pts.back(), duration);
    if (count == 6) {
      // Six scenes taken from the start alone would pass the order check, so the last must lie
      // past the middle. With fewer than six this is not required.
      EXPECT_GT(pts.back(), duration / 2);  // spread over the video
    }
  }
  for (const std::string& n : Names(dir)) {
    EXPECT_EQ(n.find(".part"), std::string::npos) << n;
  }
}

TEST(SnapcutTest, SceneModeSpreadsSixScenesOverTheVideo) {
  for (const Expect& e : kGood) {
    SCOPED_TRACE(e.name);
    const std::string video = Video(e.name);
    qxml_test::TempDir dir;
    const ProgramResult r = Scenes(video, dir / "S", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The sub-second video has ten frames: at least a few distinct scenes.
    const bool isShort = std::string(e.name) == "short.mp4";
    // The short video may give three to six scenes, the others must give all six.
    CheckScenes(dir.path(), isShort ? 3 : 6, 6, ProbeDuration(video));
  }
}

TEST(SnapcutTest, SceneImageIsWholeBeforeItsInformationFileAppears) {
  const std::string video = Video("clip.mkv");
  qxml_test::TempDir dir;
  // Non-blocking, so that a read with no event waiting returns -1 and the loop can go on to check
  // the process and the deadline.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch must be in place before the program starts, or the events of the first files could
  // be missed. It reports names that are created in the folder as well as names moved into it.
  ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  qxml::Process p;
  // Started directly, since RunProgram returns only after the end and the folder has to be watched
  // during the run.
  ASSERT_TRUE(p.Start({Snapcut(), video, "160", "null", dir / "S", "null", "0", "6"}));
  std::vector<std::string> events;
  std::map<std::string, bool> wholeWhenInfoCame;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The state is taken before the read, and the loop ends only when a read made after the end
    // finds nothing. With the two swapped, events arriving between the read and the exit could be
    // lost.
    if (!ended) ended = p.Wait(0) == qxml::WAIT_OBJECT_0;
    pollfd pfd{fd, POLLIN, 0};
    // Waits at most 20 ms for events, which avoids a busy loop and still notices the end of the
    // process soon.
    poll(&pfd, 1, 20);
    // The kernel fills the buffer with inotify_event records, so it needs their alignment. One
    // read may return several.
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // The test of n covers both an empty read and the -1 of a read without events.
    for (ssize_t off = 0; n > 0 && off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      if (ev->len > 0) {
        const std::string name = ev->name;
        events.push_back(name);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inf") == 0) {
          // The image is decoded as soon as the event of its information file is read, not after
          // the run. Cutting four characters turns S_0.inf into S_0.
          wholeWhenInfoCame[name] = DecodeJpegFile(dir / name.substr(0, name.size() - 4)).ok;
        }
      }
      // Records vary in length: a fixed header and then len bytes holding the name and its
      // padding.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    if (ended && n <= 0) break;
  }
  close(fd);
  ASSERT_TRUE(ended);
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back("S_" + std::to_string(i));
    expected.push_back("S_" + std::to_string(i) + ".inf");
  }
  // The list is exact: twelve names, each image directly before its information file. A temporary
  // name appearing in the folder would be one event too many.
  EXPECT_EQ(events, expected);
  for (const auto& [name, whole] : wholeWhenInfoCame) EXPECT_TRUE(whole) << name;
  // Guards the loop above, which would pass on an empty map.
  EXPECT_EQ(wholeWhenInfoCame.size(), 6u);
}

TEST(SnapcutTest, NoVideoStreamGivesNoImage) {
  const std::string sound = Video("sound.m4a");
  qxml_test::TempDir dir;
  ProgramResult r = Thumbnail(sound, 160, dir / "G", dir / "G.inf", dir.path());
  // Without a video stream the run fails, but the information file is still written, with the real
  // duration, width 0 and IsCompleted 0.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "G"));
  auto info = ReadInfo(dir / "G.inf");
  EXPECT_EQ(info.at("IsCompleted"), 0);
  EXPECT_EQ(info.at("width"), 0);
  EXPECT_NEAR(static_cast<double>(info.at("mediaDuration")), static_cast<double>(ProbeDuration(sound)),
              500000.0);
  r = Thumbnail(sound, 0, "null", dir / "I.inf", dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadInfo(dir / "I.inf").at("IsCompleted"), 0);
  r = Scenes(sound, dir / "S", dir.path());
  EXPECT_EQ(r.exitCode, 1);
  // Scene mode has no information file for the run as a whole, so its failure leaves no file with
  // base S at all.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"G.inf", "I.inf", "stderr.txt", "stdout.txt"}));
}

TEST(SnapcutTest, DamagedVideosNeitherCrashNorHangNorGiveBadImages) {
  for (const char* name : {"cut-clip.mp4", "cut-clip.mkv", "cut-clip.avi", "cut-clip.wmv",
                           "flip-clip.mp4", "flip-clip.mkv", "flip-clip.avi", "flip-clip.wmv",
                           "flip-clip.webm", "flip-dark.mkv"}) {
    SCOPED_TRACE(name);
    const std::string video = Video(name);
    qxml_test::TempDir dir;
    ProgramResult r = Thumbnail(video, 160, dir / "G", dir / "G.inf", dir.path());
    // Damage may still leave a usable frame, so both 0 and 1 are accepted. What must hold is that
    // the exit code, IsCompleted and the presence of the image agree, as checked below.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.err;  // not a signal
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    const auto info = ReadInfo(dir / "G.inf");
    ASSERT_EQ(info.count("IsCompleted"), 1u);
    EXPECT_EQ(info.at("IsCompleted"), r.exitCode == 0 ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(dir / "G"), r.exitCode == 0);
    if (r.exitCode == 0) {
      EXPECT_TRUE(DecodeJpegFile(dir / "G").ok);
    }
    r = Scenes(video, dir / "S", dir.path());
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.err;
    // Under the sanitizers a fault also exits with 1: it must not be one.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    // No minimum number of scenes and no duration to compare with, as damage can spoil both. The
    // scenes that do appear must still be whole pairs with rising times.
    CheckScenes(dir.path(), 0, 6, -1);
  }
}

TEST(SnapcutTest, OpensNoOtherFileThanTheOneNamed) {
  const std::string clip = Video("clip.mp4");
  qxml_test::TempDir dir;
  // The good copy lies beside the playlists, so their entries do resolve; a refusal cannot come
  // from a missing target.
  std::filesystem::copy_file(clip, dir / "clip.mp4");
  // A playlist and a concatenation script naming a good video beside
  // them, a name that reads as a URL, and a FIFO that no one writes.
  qxml_test::WriteTextFile(dir / "list.m3u8",
                           "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nclip.mp4\n#EXT-X-ENDLIST\n");
  qxml_test::WriteTextFile(dir / "list.ffconcat", "ffconcat version 1.0\nfile 'clip.mp4'\n");
  // The slash operator binds tighter than +, so the path is joined first. This script holds an
  // absolute path and has a plain .txt name, so only its content tells what it is.
  qxml_test::WriteTextFile(dir / "list.txt", "ffconcat version 1.0\nfile '" + dir / "clip.mp4" + "'\n");
  // A plain open of a FIFO for reading waits until someone opens it for writing, which never
  // happens here; the program must return with 1 all the same.
  ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  for (const std::string& input : {dir / "list.m3u8", dir / "list.ffconcat", dir / "list.txt",
                                   "concat:" + clip + "|" + clip, "file:" + clip, dir / "pipe.mp4"}) {
    SCOPED_TRACE(input);
    // The output goes to a new folder for each input, so a G left by one run cannot be mistaken
    // for that of another.
    qxml_test::TempDir out;
    const ProgramResult r = Thumbnail(input, 160, out / "G", out / "G.inf", out.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out / "G"));
    EXPECT_EQ(ReadInfo(out / "G.inf").at("IsCompleted"), 0);
  }
}

TEST(SnapcutTest, PathsWithQuotesAndSpacesAndAnUnknownPriorityWord) {
  qxml_test::TempDir top;
  const std::string dir = top / "a \"b\" c";
  std::filesystem::create_directories(dir);
  const std::string video = dir + "/my \"clip\" 1.mp4";
  std::filesystem::copy_file(Video("clip.mp4"), video);
  // As the library starts it: one Windows command line, Windows-form paths,
  // split by the Windows rules.
  std::u16string line = u"\"" + qxml::Utf8ToUtf16(qxml_test::WindowsForm(Snapcut())) + u"\"";
  // The last word contains a tab and shell syntax. It must stay one argument and be treated as an
  // unknown priority, not be run or cut at the semicolon.
  for (const std::string& a : {qxml_test::WindowsForm(video), std::string("160"),
                               qxml_test::WindowsForm(dir + "/G"), std::string("null"),
                               qxml_test::WindowsForm(dir + "/G.inf"), std::string("null"),
                               std::string("null"), std::string("$(touch\tx);HIGH_PRIORITY_CLASS")}) {
    qxml::AppendWindowsArgument(qxml::Utf8ToUtf16(a), &line);
  }
  std::vector<std::string> argv;
  for (const std::u16string& a : qxml::SplitWindowsCommandLine(line)) argv.push_back(qxml::Utf16ToUtf8(a));
  // The program and eight arguments. Nine shows that neither the blanks and quotes in the paths
  // nor the tab in the last word split anything.
  ASSERT_EQ(argv.size(), 9u);
  // RunProgram gets the program by its POSIX path; the other arguments keep their Windows form for
  // snapcut to convert.
  argv[0] = Snapcut();
  ProgramResult r = RunProgram(argv, {}, top.path(), kRunTimeout);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(DecodeJpegFile(dir + "/G").ok);
  EXPECT_EQ(ReadInfo(dir + "/G.inf").at("IsCompleted"), 1);
  // Scene mode with POSIX paths straight in argv.
  r = RunProgram({Snapcut(), video, "160", "null", dir + "/S \"x\"", "null", "0", "6"}, {}, top.path(),
                 kRunTimeout);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Scenes are numbered from 0, so S "x"_5 is the last of the six.
  EXPECT_TRUE(DecodeJpegFile(dir + "/S \"x\"_5").ok);
  // Nothing else was made anywhere near.
  EXPECT_EQ(Names(dir).size(), 2u + 1u + 12u);
  EXPECT_EQ(Names(top.path()), (std::vector<std::string>{"a \"b\" c", "stderr.txt", "stdout.txt"}));
}

// The clip exists and can be read, so it is the command line alone that stops these runs. The rows
// have too few or too many words, a size that is no number, and 9 scenes.
TEST(SnapcutTest, BadCommandLinesWriteNothing) {
  qxml_test::TempDir dir;
  const std::string clip = Video("clip.mp4");
  const std::string g = dir / "G";
  const std::string i = dir / "G.inf";
  qxml_test::ExpectUsage(
      {
          {{}, 2, "", "usage"},
          {{clip, "160", g, "null", i, "null", "null"}, 2, "", "usage"},
          {{clip, "160", g, "null", i, "null", "null", "X", "Y"}, 2, "", "usage"},
          {{clip, "big", g, "null", i, "null", "null", "X"}, 2, "", "size"},
          {{clip, "160", "null", dir / "S", "null", "0", "9"}, 2, "", "scene"},
      },
      [&](const std::vector<std::string>& args) {
        // The rows hold only the arguments, so the program path is put in front here.
        std::vector<std::string> argv = {Snapcut()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {}, dir.path(), kRunTimeout);
      });
  // Several rows name G and G.inf, yet neither is made, not even an information file with
  // IsCompleted 0. The two files listed come from the runner.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
}

}  // namespace
