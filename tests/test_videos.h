// Videos made once at test time with ffmpeg (Debian) in the build tree,
// for the tests of snapcut.exe and of the library's video pass: MP4 (H.264),
// MKV, AVI, WMV with Windows Media attributes, WebM, a non-square pixel
// aspect, a sub-second video, one that starts black, a file without a video
// stream, and damaged copies of each ("cut-X", "flip-X").
#ifndef QXML_TESTS_TEST_VIDEOS_H_
#define QXML_TESTS_TEST_VIDEOS_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "platform/image_source.h"
#include "test_support.h"

namespace qxml_test {

// Generated videos live in the build tree and are made once; a video is
// made under a temporary name and renamed, so tests running side by side
// never see half of one.
inline std::string VideoDir() {
  const std::string dir = qxml_test::BuildDir() + "/test-env/snapcut-videos";
  std::filesystem::create_directories(dir);
  return dir;
}

struct VideoRecipe {
  const char* name;
  std::vector<std::string> ffmpegArgs;  // between the program and the output
};

inline const std::vector<VideoRecipe>& Recipes() {
  static const std::vector<VideoRecipe> recipes = {
      {"clip.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-g",
        "25", "-pix_fmt", "yuv420p"}},
      {"clip.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=4", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
        "aac", "-shortest"}},
      {"clip.avi",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", "-g", "25",
        "-q:v", "5"}},
      {"clip.wmv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=4", "-c:v", "wmv2", "-g", "25", "-b:v", "500k", "-c:a", "wmav2",
        "-shortest", "-metadata", "title=Holiday", "-metadata", "author=Ann"}},
      // Every Windows Media attribute the video pass reads.
      {"tagged.wmv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "wmv2", "-g", "25",
        "-b:v", "400k", "-metadata", "title=Holiday", "-metadata", "author=Ann", "-metadata",
        "genre=Travel", "-metadata", "WM/Producer=Bob", "-metadata", "WM/Director=Cy", "-metadata",
        "WM/Category=Home"}},
      {"clip.webm",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libvpx", "-g",
        "25", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"}},
      // 352x288 pixels with a 16:11 sample aspect: 16:9 on screen.
      {"wide.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=3", "-vf", "setsar=16/11",
        "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"}},
      {"short.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "libx264",
        "-pix_fmt", "yuv420p"}},
      // Three black seconds, then pictures; one keyframe at the start.
      {"dark.mkv",
       {"-f", "lavfi", "-i", "color=black:size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=25:duration=3", "-filter_complex", "[0][1]concat=n=2:v=1",
        "-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p"}},
      {"sound.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac"}},
  };
  return recipes;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = qxml_test::ReadTextFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  qxml_test::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

inline void PlaceWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  WriteBytes(tmp, bytes);
  std::filesystem::rename(tmp, path);
}

// The path of a generated video, made when missing. Damaged copies:
// "cut-X" (the first half of X), "flip-X" (a byte in every 509 after the
// first 2 KB inverted).
inline std::string Video(const std::string& name) {
  const std::string path = VideoDir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  if (name.rfind("cut-", 0) == 0 || name.rfind("flip-", 0) == 0) {
    const bool cut = name[0] == 'c';
    std::vector<uint8_t> bytes = ReadBytes(Video(name.substr(cut ? 4 : 5)));
    if (cut) {
      bytes.resize(bytes.size() / 2);
    } else {
      for (size_t i = 2048; i < bytes.size(); i += 509) bytes[i] ^= 0xFF;
    }
    PlaceWhole(path, bytes);
    return path;
  }
  for (const VideoRecipe& r : Recipes()) {
    if (name != r.name) continue;
    const std::string tmp = VideoDir() + "/tmp" + std::to_string(getpid()) + "-" + name;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), r.ffmpegArgs.begin(), r.ffmpegArgs.end());
    argv.push_back(tmp);
    qxml_test::TempDir scratch;
    const qxml_test::ProgramResult made = RunProgram(argv, {}, scratch.path(), std::chrono::seconds(120));
    EXPECT_EQ(made.exitCode, 0) << name << ": " << made.err;
    std::filesystem::rename(tmp, path);
    return path;
  }
  ADD_FAILURE() << "no recipe for " << name;
  return path;
}

// ffprobe's duration of the container, in 100-ns units.
inline int64_t ProbeDuration(const std::string& path) {
  qxml_test::TempDir scratch;
  const qxml_test::ProgramResult r = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                      "format=duration", "-of", "csv=p=0", path},
                                     {}, scratch.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::llround(std::strtod(r.out.c_str(), nullptr) * 1e7);
}

// A JPEG decoded whole: its size and mean luma (0-255); ok false when the
// bytes are no JPEG or do not decode.
struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  double luma = 0;
};

inline Decoded DecodeJpegBytes(std::vector<uint8_t> bytes) {
  Decoded d;
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return d;
  auto src = qxml::ImageSource::FromBytes(std::move(bytes));
  qxml::ImageHeader h;
  if (qxml::ReadJpegHeader(*src, &h) != qxml::ImageStatus::kOk) return d;
  qxml::Raster r;
  if (qxml::DecodeJpeg(*src, h.width, h.height, &r) != qxml::ImageStatus::kOk) return d;
  d.ok = true;
  d.width = r.width;
  d.height = r.height;
  double sum = 0;
  for (size_t i = 0; i + 2 < r.pixels.size(); i += static_cast<size_t>(r.channels)) {
    sum += 0.299 * r.pixels[i] + 0.587 * r.pixels[i + 1] + 0.114 * r.pixels[i + 2];
  }
  d.luma = sum / (static_cast<double>(r.width) * r.height);
  return d;
}

}  // namespace qxml_test

#endif  // QXML_TESTS_TEST_VIDEOS_H_
