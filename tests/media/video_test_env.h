// Fixture of the video-pass tests: a library object over a database of its
// own whose module folder holds snapcut.exe (a link to the program the
// build placed in build/lib/, or a stand-in script a test writes there to
// inject a fault), videos made with ffmpeg (tests/test_videos.h), and
// helpers to read back the rows a scan wrote and the cache folder.
#ifndef QXML_TESTS_MEDIA_VIDEO_TEST_ENV_H_
#define QXML_TESTS_MEDIA_VIDEO_TEST_ENV_H_

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "media/video.h"
#include "platform/files.h"
#include "scan/scan_test_env.h"
#include "test_videos.h"

namespace qxml_test {

constexpr DWORD kAllVideo = 0x1F000;

class VideoTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    WriteIni(VideoIni());
    UseRealProgram();
  }
  std::string VideoIni(const std::string& more = "") const {
    return IniText() +
           "[Format]\nVideo=|AVI|WMV|ASF|FLV|TRP|DAT|MP4|MKV|WEBM|\n"
           "[Scan]\nVideoMediumThumbnailSize=160\nVideoLargeThumbnailSize=1000\n" + more;
  }
  std::string ProgramPath() const { return ModuleDir() + "/snapcut.exe"; }
  // The in-process library looks for the program beside its module, which
  // the tests set to their own folder: a link to the built program.
  void UseRealProgram() {
    unlink(ProgramPath().c_str());
    ASSERT_EQ(symlink((BuildDir() + "/lib/snapcut.exe").c_str(), ProgramPath().c_str()), 0);
  }
  // A stand-in program: a shell script (it replaces itself with its last
  // command through exec, so the process the library stops is the one it
  // started).
  void UseScript(const std::string& body) {
    unlink(ProgramPath().c_str());
    WriteTextFile(ProgramPath(), "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(ProgramPath().c_str(), 0755), 0);
  }

  // A copy of a generated video in the pictures folder (its own name, its
  // own date) and its Windows path.
  std::u16string Place(const std::string& video, const std::string& as = "") {
    const std::string name = as.empty() ? video : as;
    std::filesystem::copy_file(Video(video), PicPath(name),
                               std::filesystem::copy_options::overwrite_existing);
    return WinPath(PicPath(name));
  }
  static std::u16string Upper(const std::u16string& s) { return qxml::ToUpper(s); }

  std::string CacheDir() const {
    std::string posix;
    EXPECT_TRUE(qxml::ResolvePath(qxml::GetCacheFolder(), &posix));
    return posix;
  }
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CacheDir(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  std::vector<IMediaLibraryRecord*> InfoRows(const std::u16string& path) {
    return RowsOf(u"VideoInfo", TF_VideoInfo, 0, Upper(path));
  }
  std::vector<IMediaLibraryRecord*> ThumbRows(bool large, const std::u16string& path) {
    return large ? RowsOf(u"ThumbnailLarge", TF_ThumbnailLarge, 3, Upper(path))
                 : RowsOf(u"ThumbnailMedium", TF_ThumbnailMedium, 2, Upper(path));
  }
  std::vector<IMediaLibraryRecord*> SceneRows(const std::u16string& path) {
    return Rows(u"SELECT * FROM VideoScene WHERE mediaFullPath = '" + Upper(path) +
                    u"' ORDER BY scenePTS",
                TF_VideoScene, -1, 5);
  }

  // Polls pred until it holds or a minute has passed.
  static bool WaitUntil(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  static bool Exists(const std::string& p) { return std::filesystem::exists(p); }
};

}  // namespace qxml_test

#endif  // QXML_TESTS_MEDIA_VIDEO_TEST_ENV_H_
