// bench_scan, second part: the background scan ("qxml background") of the
// same trees: the first pass on a fresh catalogue, a pass after 1% of the
// files were replaced, and a pass over the unchanged tree (garbage
// collection included), beside MiniDLNA's full (-R) and incremental (-r)
// rescans of the tree, in one run.
//
// Targets: first pass at least 3x MiniDLNA's full scan in files/s; the
// unchanged pass within 1.5x of find + stat; peak memory under 64 MB.
#include "bench/scan/bench_background.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

// Times whole child processes over each prepared tree and prints one row per run, then ratios
// against the targets. RunBackgroundBench drives it: the host runs go through the callback in the
// setup, while MiniDlna spawns and times its own child. State passes between runs through the
// environment and through folders on disk, so the order matters: first-pass rounds, then the
// renames, then the two rescans on the last round's catalogue. Host failures make the result
// false; a MiniDLNA failure only drops its rows.
extern char** environ;

namespace qxml_bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFirstPassRounds = 3;

// Replaces every 100th file of the tree by a new one of another name, so
// its folder's last-write time changes.
int ReplaceOnePercent(const std::string& tree) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  int n = 0;
  for (size_t i = 0; i < files.size(); i += 100) {
    fs::path renamed = files[i];
    renamed.replace_filename("new_" + files[i].filename().string());
    std::error_code ec;
    fs::rename(files[i], renamed, ec);
    if (!ec) ++n;
  }
  return n;
}

}  // namespace

double MiniDlna(const std::string& work, const std::string& dir, const char* flag, long* peakKb) {
  const char* exe = "/usr/sbin/minidlnad";
  if (access(exe, X_OK) != 0) return -1;
  fs::create_directories(work + "/db");
  fs::create_directories(work + "/log");
  // The port varies with the process id within 18700 to 19199; pid 12345, for instance, gives
  // 18700 + 345 = 19045.
  std::ofstream(work + "/minidlna.conf")
      << "media_dir=" << dir << "\ndb_dir=" << work << "/db\nlog_dir=" << work
      << "/log\nport=" << (18700 + getpid() % 500)
      << "\ninotify=no\nlog_level=general,scanner=info\n";
  // A later call may reuse the same work folder, as the incremental run does. A "finished" line
  // left from the earlier scan would end the wait below at once.
  std::error_code ec;
  fs::remove(work + "/log/minidlna.log", ec);
  const std::vector<std::string> args = {exe, "-f", work + "/minidlna.conf", "-P", work + "/pid",
                                         "-S", flag};
  // argv holds pointers into the strings of args, so args must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point a = Clock::now();
  const int spawned = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return -1;
  double seconds = -1;
  // Polls the log for up to 6000 rounds of 20 ms, about two minutes. A log that doesn't exist yet
  // reads as empty and is tried again; if the line never comes, seconds stays -1. The pause limits
  // the precision of the time to roughly 20 ms.
  for (int i = 0; i < 6000 && seconds < 0; ++i) {
    std::ifstream log(work + "/log/minidlna.log");
    std::string line;
    while (std::getline(log, line)) {
      if (line.find("Scanning ") != std::string::npos &&
          line.find("finished") != std::string::npos) {
        seconds = Seconds(a, Clock::now());
      }
    }
    if (seconds < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The server goes on running after its scan, so it is stopped here. wait4 then reaps it and
  // gives the resource usage of this one child, with ru_maxrss in kilobytes on Linux.
  kill(pid, SIGTERM);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *peakKb = ru.ru_maxrss;
  return seconds;
}

bool RunBackgroundBench(const BackgroundBenchSetup& s) {
  std::printf("\nbench_scan: qxml background (the background scan of the same trees)\n");
  std::printf("  first pass and MiniDLNA's full scan take turns, %d rounds each, each on a\n"
              "  fresh catalogue; the medians are compared\n",
              kFirstPassRounds);
  std::printf("%7s %-34s %9s %10s %9s\n", "files", "run", "seconds", "files/s", "peak MB");
  bool ok = true;
  // Copied into a string before the first setenv, which may invalidate the pointer getenv
  // returned.
  const char* savedRegistry = std::getenv("QXML_REGISTRY_DIR");
  const std::string registry = savedRegistry != nullptr ? savedRegistry : s.root + "/registry";
  for (const BackgroundTree& t : s.trees) {
    auto row = [&](const char* what, double sec, long kb) {
      std::printf("%7d %-34s %9.3f %10.0f %9.1f\n", t.files, what, sec,
                  sec > 0 ? t.files / sec : 0.0, kb / 1024.0);
    };
    const std::vector<std::string> base = {s.host, "--lib", s.library, "background", "--types",
                                           "picture,music,video", "--roots", t.dir};
    std::vector<std::string> again = base;
    again.push_back("--rescan");
    // Each round of the first pass starts from nothing: its own catalogue,
    // settings and registry. The later passes go on from the last round.
    std::vector<double> firstTimes, fullTimes;
    long firstKb = 0, kbFull = 0;
    bool dlna = true;
    std::string work;
    for (int r = 0; r < kFirstPassRounds; ++r) {
      const std::string tag = std::to_string(t.files) + "-" + std::to_string(r);
      // Set before the run because the child takes its environment from this process. The values
      // of the last round stay in place for the rescans below.
      setenv("XDG_DATA_HOME", (s.root + "/bgdata" + tag).c_str(), 1);
      setenv("XDG_CONFIG_HOME", (s.root + "/bgconfig" + tag).c_str(), 1);
      setenv("QXML_REGISTRY_DIR", (s.root + "/bgregistry" + tag).c_str(), 1);
      const BenchRun first = s.run(base);
      ok = ok && first.status == 0;
      firstTimes.push_back(first.seconds);
      firstKb = std::max(firstKb, first.peakKb);
      if (dlna) {
        work = s.root + "/bgdlna" + tag;
        long kb = 0;
        const double full = MiniDlna(work, t.dir, "-R", &kb);
        if (full < 0) {
          // One failure ends the MiniDLNA rounds for this tree, so a missing program or a long
          // timeout isn't repeated.
          dlna = false;
        } else {
          fullTimes.push_back(full);
          kbFull = std::max(kbFull, kb);
        }
      }
    }
    const double first = Median(firstTimes);
    row("first pass (median)", first, firstKb);
    // Has to follow all first-pass rounds, so that each of them scans the same tree. The next run
    // picks up the renames, which leaves nothing changed for the one after it.
    const int replaced = ReplaceOnePercent(t.dir);
    const BenchRun changed = s.run(again);
    row(("after " + std::to_string(replaced) + " files replaced").c_str(), changed.seconds,
        changed.peakKb);
    const BenchRun unchanged = s.run(again);
    row("unchanged tree (with collection)", unchanged.seconds, unchanged.peakKb);
    ok = ok && changed.status == 0 && unchanged.status == 0;
    const BenchRun f = s.run({"/bin/sh", "-c", "find '" + t.dir + "' | xargs stat >/dev/null"});
    row("find + stat (baseline)", f.seconds, f.peakKb);
    long kbIncr = 0;
    // work is still the last round's folder, whose database predates the renames, so this run has
    // the same changes to find.
    const double incr = dlna ? MiniDlna(work, t.dir, "-r", &kbIncr) : -1;
    if (!dlna) {
      std::printf("%7d %-34s %s\n", t.files, "minidlnad",
                  "skipped: /usr/sbin/minidlnad missing or did not finish");
    } else {
      const double full = Median(fullTimes);
      row("minidlnad -R full (peer, median)", full, kbFull);
      if (incr >= 0) row("minidlnad -r incremental (peer)", incr, kbIncr);
      // Both scans cover the same number of files, so the files/s ratio reduces to full time over
      // first time: 6 s against 2 s prints 3.00x.
      std::printf("%7d %-34s %9.2fx (target >= 3x)\n", t.files, "first pass / minidlna files/s",
                  first > 0 ? full / first : 0.0);
    }
    std::printf("%7d %-34s %9.2fx (target <= 1.5x)\n", t.files, "unchanged / find + stat",
                f.seconds > 0 ? unchanged.seconds / f.seconds : 0.0);
    std::printf("%7d %-34s %9.1f MB (target < 64 MB)\n", t.files, "peak memory",
                std::max({firstKb, changed.peakKb, unchanged.peakKb}) / 1024.0);
  }
  setenv("QXML_REGISTRY_DIR", registry.c_str(), 1);
  return ok;
}

}  // namespace qxml_bench
