// bench_video [--videos N] [--seconds S]: videos per second and peak memory
// of snapcut.exe in thumbnail mode (one 1000-pixel thumbnail and the
// information file) and in scene mode (six 160-pixel scenes), beside, on the
// same generated 1080p H.264 videos in the same run:
//   - ffmpegthumbnailer making one 1000-pixel thumbnail;
//   - ffmpeg taking the same six frames with input seeking (one process,
//     six seeking inputs);
//   - ffmpeg decoding the whole video (what scene mode must beat by far).
// Every program runs as a child; its peak memory is its own maximum
// resident size (wait4). Default corpus: 20 videos of 60 s.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace {

struct RunStats {
  double seconds = 0;
  long peakKb = 0;
  int failures = 0;
};

// Runs argv to its end with stdout and stderr sent to /dev/null; adds its
// wall time and its peak resident size to *stats.
void Run(const std::vector<std::string>& argv, RunStats* stats) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = qxml_bench::Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ++stats->failures;
    return;
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  stats->seconds += qxml_bench::Seconds(t0, qxml_bench::Clock::now());
  stats->peakKb = std::max(stats->peakKb, ru.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++stats->failures;
}

bool Exists(const char* path) { return access(path, X_OK) == 0; }

void Print(const char* what, const RunStats& s, int videos) {
  std::printf("%-44s %9.2f videos/s %8.1f ms/video %8.1f MB peak%s\n", what,
              s.seconds > 0 ? videos / s.seconds : 0.0, 1000.0 * s.seconds / videos,
              s.peakKb / 1024.0, s.failures ? "  (some runs failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int videos = 20;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--videos") == 0) videos = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  const char* snapcut = QXML_BENCH_SNAPCUT;
  const char* ffmpeg = "/usr/bin/ffmpeg";
  const char* thumbnailer = "/usr/bin/ffmpegthumbnailer";
  if (!Exists(snapcut) || !Exists(ffmpeg)) {
    std::fprintf(stderr, "bench_video: needs %s and %s\n", snapcut, ffmpeg);
    return 1;
  }
  const std::string dir = qxml_bench::MakeRunFolder("qxml-bench-video");
  if (dir.empty()) return 1;
  std::printf("Generating %d videos of %d s, 1920x1080 H.264 25 fps, keyframe every 10 s...\n",
              videos, seconds);
  std::fflush(stdout);
  std::vector<std::string> files;
  const auto g0 = qxml_bench::Clock::now();
  for (int i = 0; i < videos; ++i) {
    const std::string f = dir + "/v" + std::to_string(i) + ".mp4";
    RunStats gen;
    // A different test picture per video (the seed of its moving noise).
    Run({ffmpeg, "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(300 + 20 * i) + ":duration=" + std::to_string(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-g", "250", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", f},
        &gen);
    if (gen.failures) {
      std::fprintf(stderr, "bench_video: ffmpeg could not make %s\n", f.c_str());
      return 1;
    }
    files.push_back(f);
  }
  std::printf("(generated in %.1f s)\n\n", qxml_bench::Seconds(g0, qxml_bench::Clock::now()));

  // The six points of scene mode: the middle of six equal parts.
  auto points = [&]() {
    std::vector<std::string> p;
    for (int k = 0; k < 6; ++k) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f", seconds * (2.0 * k + 1) / 12.0);
      p.push_back(buf);
    }
    return p;
  };

  RunStats thumb, scenes, ftn, ff6, whole;
  const std::string out = dir + "/out";
  for (const std::string& f : files) {
    Run({snapcut, f, "1000", out, "null", out + ".inf", "null", "null", "BELOW_NORMAL_PRIORITY_CLASS"},
        &thumb);
  }
  if (Exists(thumbnailer)) {
    for (const std::string& f : files) Run({thumbnailer, "-i", f, "-o", out + ".jpg", "-s", "1000"}, &ftn);
  }
  for (const std::string& f : files) Run({snapcut, f, "160", "null", out, "null", "0", "6"}, &scenes);
  for (const std::string& f : files) {
    std::vector<std::string> a = {ffmpeg, "-v", "error", "-nostdin", "-y"};
    const std::vector<std::string> p = points();
    for (const std::string& t : p) {
      a.insert(a.end(), {"-ss", t, "-i", f});
    }
    for (size_t k = 0; k < p.size(); ++k) {
      a.insert(a.end(), {"-map", std::to_string(k) + ":v", "-frames:v", "1", "-vf", "scale=160:-2",
                         out + "_ff" + std::to_string(k) + ".jpg"});
    }
    Run(a, &ff6);
  }
  for (const std::string& f : files) {
    Run({ffmpeg, "-v", "error", "-nostdin", "-i", f, "-map", "0:v", "-f", "null", "-"}, &whole);
  }

  std::printf("%d videos of %d s at 1920x1080, one run each:\n", videos, seconds);
  Print("snapcut thumbnail mode (1000 px + facts)", thumb, videos);
  if (Exists(thumbnailer)) {
    Print("ffmpegthumbnailer -s 1000", ftn, videos);
  } else {
    std::printf("%-44s not installed\n", "ffmpegthumbnailer");
  }
  Print("snapcut scene mode (six 160 px scenes)", scenes, videos);
  Print("ffmpeg, same six frames, input seeking", ff6, videos);
  Print("ffmpeg decoding the whole video", whole, videos);
  std::printf("\nscene mode / whole decode: %.1fx the rate (target at least 3x)\n",
              whole.seconds / std::max(scenes.seconds, 1e-9));
  if (Exists(thumbnailer)) {
    std::printf("thumbnail mode time / ffmpegthumbnailer time: %.2f (target at most 1.5)\n",
                thumb.seconds / std::max(ftn.seconds, 1e-9));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
