// bench_scan: the folder scan of the library's scanning threads through
// "qxml scan-folder --recursive" (base data, then metadata, as the library
// queues them), on generated trees of 2,000 and 20,000 small files, beside
// the floor of a rescan ("find DIR -type f | xargs stat") and MiniDLNA's own
// scan of the same tree when minidlnad is installed (Debian package
// minidlna), all in one run.
//
// The tree: 100 files per folder, folders two levels deep; most files are
// one tiny JPEG (8 x 8 pixels) copied, with tiny playlists (.m3u) and a few
// short music and video files among them, so the catalogue path and not the
// decoders dominates. Figures: files/s of the first scan and of the rescan
// of the unchanged tree, the growth from 2,000 to 20,000 files and the peak
// resident memory of the scanning process.
//
// Targets: first scan of 20,000 files at least 3x MiniDLNA's files/s; the
// rescan no slower than find + stat; 20,000 files no more than 11x the
// 2,000-file time; peak memory under 64 MB.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/scan/bench_background.h"
#include "platform/image_codec.h"
#include "platform/image_types.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qxml_bench::Clock;
using qxml_bench::Seconds;

constexpr int kFilesPerFolder = 100;

struct Run {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

// Runs argv, waiting for it; its time and peak resident memory.
Run RunProgram(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  pid_t pid = 0;
  const Clock::time_point a = Clock::now();
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.seconds = Seconds(a, Clock::now());
  r.peakKb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Writes a tree of n files under dir.
bool MakeTree(const std::string& dir, int n, const std::vector<uint8_t>& jpeg) {
  const std::string playlist = "#EXTM3U\nsong.mp3\n";
  const std::string small(2048, '\0');
  for (int i = 0; i < n; ++i) {
    const int folder = i / kFilesPerFolder;
    const std::string f = dir + "/set_" + std::to_string(folder / 10) + "/f_" + std::to_string(folder);
    if (i % kFilesPerFolder == 0) fs::create_directories(f);
    const int k = i % kFilesPerFolder;
    std::ofstream o;
    if (k < 90) {
      o.open(f + "/img_" + std::to_string(k) + ".jpg", std::ios::binary);
      o.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    } else if (k < 95) {
      o.open(f + "/list_" + std::to_string(k) + ".m3u");
      o << playlist;
    } else if (k < 98) {
      o.open(f + "/song_" + std::to_string(k) + ".mp3", std::ios::binary);
      o << small;
    } else {
      o.open(f + "/clip_" + std::to_string(k) + ".mp4", std::ios::binary);
      o << small;
    }
    if (!o) return false;
  }
  return true;
}

// MiniDLNA's full scan of dir, with its files in a new folder of root.
// Negative when minidlnad is missing or did not finish.
double MiniDlnaScan(const std::string& root, const std::string& dir, long* peakKb) {
  const std::string work =
      root + "/minidlna-" + std::to_string(Clock::now().time_since_epoch().count());
  return qxml_bench::MiniDlna(work, dir, "-R", peakKb);
}

}  // namespace

int main() {
  const std::string root = qxml_bench::MakeRunFolder("qxml-bench-scan");
  if (root.empty()) {
    std::perror("bench_scan: temporary folder");
    return 1;
  }
  // The host and the library of this build, the library in a folder of
  // the run's own with its settings and, as installed, the video-thumbnail
  // program beside it.
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
  const std::string built = fs::path(bin).parent_path().string() + "/lib";
  fs::create_directories(root + "/lib");
  fs::copy_file(built + "/libqxml.so", root + "/lib/libqxml.so");
  fs::copy_file(built + "/QXDB.db", root + "/lib/QXDB.db");
  fs::copy_file(built + "/snapcut.exe", root + "/lib/snapcut.exe");
  std::ofstream(root + "/lib/QXML.ini") << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\n";
  const std::string host = bin + "/qxml";

  qxml::Raster pixels;
  pixels.width = pixels.height = 8;
  pixels.channels = 3;
  pixels.pixels.assign(8 * 8 * 3, 128);
  std::vector<uint8_t> jpeg;
  if (qxml::EncodeJpeg(pixels, 80, &jpeg) != qxml::ImageStatus::kOk) {
    std::fprintf(stderr, "bench_scan: cannot encode the picture\n");
    return 1;
  }

  std::printf("bench_scan: qxml scan-folder --recursive (base and metadata masks)\n");
  std::printf("%7s %-28s %9s %10s %9s\n", "files", "run", "seconds", "files/s", "peak MB");
  double first[2] = {0, 0};
  bool ok = true;
  const int sizes[2] = {2000, 20000};
  for (int s = 0; s < 2; ++s) {
    const int n = sizes[s];
    const std::string tree = root + "/tree" + std::to_string(n);
    if (!MakeTree(tree, n, jpeg)) {
      std::fprintf(stderr, "bench_scan: cannot write the tree\n");
      return 1;
    }
    // Each size on a catalogue of its own.
    setenv("XDG_DATA_HOME", (root + "/data" + std::to_string(n)).c_str(), 1);
    auto row = [&](const char* what, double sec, long kb) {
      std::printf("%7d %-28s %9.3f %10.0f %9.1f\n", n, what, sec, sec > 0 ? n / sec : 0.0,
                  kb / 1024.0);
    };
    const Run a = RunProgram({host, "--lib", root + "/lib/libqxml.so", "scan-folder", "--recursive", tree});
    const Run b = RunProgram({host, "--lib", root + "/lib/libqxml.so", "scan-folder", "--recursive", tree});
    ok = ok && a.status == 0 && b.status == 0;
    first[s] = a.seconds;
    row("qxml first scan", a.seconds, a.peakKb);
    row("qxml rescan, unchanged", b.seconds, b.peakKb);
    const Run f = RunProgram({"/bin/sh", "-c", "find '" + tree + "' -type f | xargs stat >/dev/null"});
    row("find + stat", f.seconds, f.peakKb);
    long dlnaKb = 0;
    const double dlna = MiniDlnaScan(root, tree, &dlnaKb);
    if (dlna < 0) {
      std::printf("%7d %-28s %s\n", n, "minidlnad -R", "skipped: /usr/sbin/minidlnad missing or did not finish");
    } else {
      row("minidlnad -R (peer)", dlna, dlnaKb);
      std::printf("%7d %-28s %9.2fx (target >= 3x)\n", n, "qxml / minidlna files/s", dlna / a.seconds);
    }
    std::printf("%7d %-28s %9.2fx (target <= 1x)\n", n, "rescan / find + stat", b.seconds / f.seconds);
  }
  std::printf("growth 2,000 -> 20,000 first scan: %.2fx (target <= 11x)\n",
              first[0] > 0 ? first[1] / first[0] : 0.0);
  // The background scan of the same trees.
  qxml_bench::BackgroundBenchSetup bg{root, host, root + "/lib/libqxml.so", {}, {}};
  for (int n : sizes) bg.trees.push_back({n, root + "/tree" + std::to_string(n)});
  bg.run = [](const std::vector<std::string>& args) {
    const Run r = RunProgram(args);
    return qxml_bench::BenchRun{r.seconds, r.peakKb, r.status};
  };
  ok = qxml_bench::RunBackgroundBench(bg) && ok;
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
