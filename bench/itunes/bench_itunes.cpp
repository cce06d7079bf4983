// bench_itunes: reading a generated iTunes library of 30,000 tracks into
// the model, beside the same file read by expat (SAX, no tree), libxml2
// (DOM), `xmllint --stream` and Python's plistlib, all in one run.
//
// Each measurement runs in a child process of its own, so its peak memory
// (growth of the resident set over the child's start) is its own. Times
// are wall-clock milliseconds, the best of a few runs.
//
// Then the reading alone for a library of 100,000 tracks, to show the time
// per track stays the same (linear time).
//
//   bench_itunes [--tracks N] [--playlists M] [--runs R] [--keep FILE]
//                [--scale-tracks N (0: no scaling run)]
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "core/folders.h"
#include "itunes/itunes_sync.h"
#include "itunes/itunes_xml_handler.h"
#include "itunes/itunes_xml_parser.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/media_library.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace {

struct Measure {
  bool ok = false;
  double ms = 0;        // best time
  double peakMb = 0;    // growth of the resident set, MB
  std::string note;
};

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0;
  long resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Set by a work that times only part of itself.
double g_reportMs = -1;

// Runs work in a forked child: its time comes back through a pipe, its
// peak resident set from wait4. work returns false on failure.
Measure InChild(const std::function<bool()>& work) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long startKb = ResidentKb();
    const double t0 = NowMs();
    const bool ok = work();
    const double ms = g_reportMs >= 0 ? g_reportMs : NowMs() - t0;
    double msg[3] = {ok ? 1.0 : 0.0, ms, static_cast<double>(startKb)};
    if (write(fds[1], msg, sizeof(msg)) != static_cast<ssize_t>(sizeof(msg))) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return m;
  }
  double msg[3] = {0, 0, 0};
  const bool got = read(fds[0], msg, sizeof(msg)) == static_cast<ssize_t>(sizeof(msg));
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  m.ok = got && msg[0] == 1.0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.ms = msg[1];
  m.peakMb = (static_cast<double>(ru.ru_maxrss) - msg[2]) / 1024.0;
  return m;
}

// Runs an external program under /usr/bin/time, which reports the
// program's own peak resident set (its fork holds only the small time
// process before the exec, so the figure is the program's). The time is
// the wall clock around the whole run.
Measure Program(const std::vector<std::string>& argv, const std::string& scratch) {
  Measure m;
  if (access("/usr/bin/time", X_OK) != 0) {
    m.note = "no /usr/bin/time";
    return m;
  }
  const std::string report = scratch + "/time.out";
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::fflush(nullptr);
  const double t0 = NowMs();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return m;
  int status = 0;
  waitpid(pid, &status, 0);
  m.ms = NowMs() - t0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) m.note = "not installed";
  FILE* f = std::fopen(report.c_str(), "r");
  long kb = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld", &kb) != 1) kb = 0;
    std::fclose(f);
  }
  std::remove(report.c_str());
  m.peakMb = static_cast<double>(kb) / 1024.0;
  return m;
}

Measure Best(int runs, const std::function<Measure()>& once) {
  Measure best;
  for (int i = 0; i < runs; ++i) {
    Measure m = once();
    if (!m.ok) return m;
    if (!best.ok || m.ms < best.ms) {
      const double peak = best.ok ? std::max(best.peakMb, m.peakMb) : m.peakMb;
      best = m;
      best.peakMb = peak;
    }
  }
  return best;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out->resize(size > 0 ? static_cast<size_t>(size) : 0);
  const bool ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

void XMLCALL CountStart(void* data, const XML_Char*, const XML_Char**) {
  ++*static_cast<long*>(data);
}

bool ExpatSax(const std::string& path) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) return false;
  XML_Parser p = XML_ParserCreate(nullptr);
  long elements = 0;
  XML_SetUserData(p, &elements);
  XML_SetStartElementHandler(p, CountStart);
  const bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok && elements > 0;
}

bool Libxml2Dom(const std::string& path) {
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

struct Row {
  const char* name;
  Measure m;
};

void PrintRow(const Row& r, double fileMb) {
  if (!r.m.ok) {
    std::printf("  %-24s %10s %12s   %s\n", r.name, "-", "-", r.m.note.empty() ? "failed" : r.m.note.c_str());
    return;
  }
  std::printf("  %-24s %10.1f %12.1f %9.2f x\n", r.name, r.m.ms, r.m.peakMb, r.m.peakMb / fileMb);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The sync: a library object over a catalogue of the run folder's own.

// A world of the run's own: module folder with QXML.ini and the template,
// database, registry and lock folders. False when it cannot be made.
bool MakeSyncWorld(const std::string& root) {
  std::filesystem::create_directories(root + "/module");
  std::filesystem::create_directories(root + "/reg");
  std::filesystem::create_directories(root + "/run");
  if (!qxml_bench::MakeCatalogue(root + "/module/QXDB.db")) return false;
  std::u16string dbWin;
  if (!qxml::PosixToWindowsPath(root + "/db", &dbWin)) return false;
  std::ofstream(root + "/module/QXML.ini")
      << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\nDBFolderPath=" << qxml::Utf16ToUtf8(dbWin)
      << "\n";
  setenv("QXML_REGISTRY_DIR", (root + "/reg").c_str(), 1);
  setenv("QXML_RUNTIME_DIR", (root + "/run").c_str(), 1);
  return true;
}

// In the calling (child) process: a library object syncing file `syncs`
// times; g_reportMs is the time of the one sync, or of the best after the
// first when there are several. False on failure.
bool RunSyncs(const std::string& root, const std::u16string& file, int syncs) {
  std::u16string moduleWin;
  // Every path here lies under the root drive (Z:), which always maps.
  (void)qxml::PosixToWindowsPath(root + "/module", &moduleWin);
  qxml::SetModuleFolderForTest(moduleWin);
  HRESULT hr = E_FAIL;
  CMediaLibrary* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
  if (lib == nullptr) return false;
  lib->NonDelegatingAddRef();
  bool ok = lib->Initialize(0, 0) == S_OK;
  lib->SetLocalDatabaseMode(1);
  qxml::ITunesSync& sync = lib->ITunesSyncForTest();
  sync.SetLibraryPathForTest(file);
  for (int i = 0; ok && i < syncs; ++i) {
    const double t0 = NowMs();
    ok = lib->TriggerITunesSync(FALSE) == S_OK && sync.WaitForCompletedSyncs(i + 1, 600000);
    const double ms = NowMs() - t0;
    // Of several syncs, the best of those after the first (which loaded
    // the maps), as the programs beside them count their best run.
    if (syncs == 1 || (i >= 1 && (g_reportMs < 0 || ms < g_reportMs))) g_reportMs = ms;
  }
  lib->NonDelegatingRelease();
  return ok;
}

// The generated file with every 100th track's "Date Modified" moved to
// 2099 and every 10th track (another tenth) removed.
std::string ChangedLibrary(const std::string& bytes) {
  const size_t tracksEnd = bytes.find("\t</dict>\n\t<key>Playlists</key>");
  // A track starts with its key line at depth 2.
  size_t pos = bytes.find("\n\t\t<key>");
  if (tracksEnd == std::string::npos || pos == std::string::npos) return bytes;
  ++pos;
  std::string out = bytes.substr(0, pos);
  int n = 0;
  while (pos < tracksEnd) {
    size_t next = bytes.find("\n\t\t<key>", pos);
    next = (next == std::string::npos || next + 1 > tracksEnd) ? tracksEnd : next + 1;
    std::string track = bytes.substr(pos, next - pos);
    if (n % 10 != 5) {
      if (n % 100 == 0) {
        const std::string key = "<key>Date Modified</key><date>";
        const size_t d = track.find(key);
        if (d != std::string::npos) track.replace(d + key.size(), 4, "2099");
      }
      out += track;
    }
    ++n;
    pos = next;
  }
  out += bytes.substr(tracksEnd);
  return out;
}

}  // namespace
int main(int argc, char** argv) {
  itunesfixture::Options options;
  options.tracks = 30000;
  options.playlists = 40;
  options.seed = 2024;
  int runs = 3;
  int scaleTracks = 100000;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--tracks") options.tracks = std::atoi(argv[i + 1]);
    else if (a == "--playlists") options.playlists = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--keep") keep = argv[i + 1];
    else if (a == "--scale-tracks") scaleTracks = std::atoi(argv[i + 1]);
  }

  char dir[] = "/tmp/bench_itunes_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = keep.empty() ? std::string(dir) + "/iTunes Music Library.xml" : keep;
  double fileMb = 0;
  {
    const std::string bytes = itunesfixture::GenerateLibrary(options);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "bench_itunes: cannot write %s\n", path.c_str());
      return 1;
    }
    fileMb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  }
  std::u16string winPath;
  if (!qxml::PosixToWindowsPath(path, &winPath)) {
    std::fprintf(stderr, "bench_itunes: %s has no Windows form\n", path.c_str());
    return 1;
  }

  std::printf("iTunes library: %d tracks, %d playlists, %.1f MB (%s)\n", options.tracks,
              options.playlists, fileMb, path.c_str());
  std::printf("  %-24s %10s %12s %11s\n", "", "time ms", "peak MB", "peak/file");

  std::vector<Row> rows;
  int tracksRead = 0;
  rows.push_back({"qxml file to model", Best(runs, [&] {
                    return InChild([&] {
                      CITunesXMLHandler reader;
                      const int r = reader.ParseITunesMusicLib(winPath);
                      return r == 0 && reader.Tracks().GetCount() > 0;
                    });
                  })});
  {
    CITunesXMLHandler reader;  // the count, outside the measurement
    if (reader.ParseITunesMusicLib(winPath) == 0) tracksRead = reader.Tracks().GetCount();
  }
  rows.push_back({"  of which file to tree", Best(runs, [&] {
                    return InChild([&] {
                      XmlParseResult r{0, 0, 0};
                      XmlTreeNode n = ITunesXMLParser::ReadAndParse(winPath.c_str(), nullptr, &r);
                      return r.error == 0 && !n.IsEmpty();
                    });
                  })});
  // The reading the reader did before it streamed: the whole file parsed
  // into one tree, then walked into the model.
  rows.push_back({"  whole tree, then walk", Best(runs, [&] {
                    return InChild([&] {
                      int error = 0;
                      XmlTreeNode root = ITunesXMLParser::openFileHelper(winPath.c_str(), &error, nullptr);
                      CITunesXMLHandler reader;
                      return error == 0 &&
                             reader.XMLParseBody(root.Child(0).Child(0), ITUNES_PH_LIBRARY, nullptr) == 0 &&
                             reader.Tracks().GetCount() > 0;
                    });
                  })});
  rows.push_back({"expat SAX (no tree)", Best(runs, [&] { return InChild([&] { return ExpatSax(path); }); })});
  rows.push_back({"libxml2 DOM", Best(runs, [&] { return InChild([&] { return Libxml2Dom(path); }); })});

  // External programs, with their own peak as /usr/bin/time reports it.
  auto external = [&](const std::vector<std::string>& args, const std::string& file) {
    std::vector<std::string> a = args;
    a.push_back(file);
    return a;
  };
  const std::vector<std::string> xmllint = {"xmllint", "--stream", "--noout"};
  const std::vector<std::string> python = {
      "python3", "-c", "import plistlib,sys\nwith open(sys.argv[1],'rb') as f: plistlib.load(f)"};
  for (const auto& [name, args, n] :
       {std::make_tuple("xmllint --stream", xmllint, runs), std::make_tuple("python3 plistlib", python, 1)}) {
    rows.push_back({name, Best(n, [&] { return Program(external(args, path), dir); })});
  }
  for (const Row& r : rows) PrintRow(r, fileMb);

  const Measure& ours = rows[0].m;
  const Measure& expat = rows[3].m;
  const Measure& dom = rows[4].m;
  std::printf("tracks read: %d\n", tracksRead);
  if (ours.ok && expat.ok && dom.ok) {
    std::printf("targets: file to model within 2 x expat SAX: %s (%.2f x); faster than libxml2 DOM: %s "
                "(%.2f x); peak under 4 x file: %s (%.2f x)\n",
                ours.ms <= 2 * expat.ms ? "yes" : "NO", ours.ms / expat.ms,
                ours.ms < dom.ms ? "yes" : "NO", ours.ms / dom.ms,
                ours.peakMb < 4 * fileMb ? "yes" : "NO", ours.peakMb / fileMb);
  }
  // The sync: first import into an empty catalogue, a sync with nothing
  // changed (in a new process, which loads its maps from the catalogue, and
  // again with the maps in memory), then 1% of the tracks modified later
  // and 10% removed. Each step in a child of its own.
  if (ours.ok) {
    const std::string root = std::string(dir) + "/sync";
    if (!MakeSyncWorld(root)) {
      std::fprintf(stderr, "bench_itunes: cannot make the sync world\n");
    } else {
      // The first import three times, each into an empty catalogue and
      // registry; the machine's speed drifts between seconds, so the median
      // is compared.
      constexpr int kFirstRounds = 3;
      Measure first;
      std::vector<double> firstMs;
      for (int round = 0; round < kFirstRounds; ++round) {
        std::error_code gone;
        std::filesystem::remove_all(root + "/db", gone);
        std::filesystem::remove_all(root + "/reg", gone);
        std::filesystem::create_directories(root + "/reg");
        const Measure one = InChild([&] { return RunSyncs(root, winPath, 1); });
        first.ok = one.ok;
        if (!first.ok) break;
        first.peakMb = std::max(first.peakMb, one.peakMb);
        firstMs.push_back(one.ms);
      }
      if (first.ok) first.ms = qxml_bench::Median(firstMs);
      const Measure fresh = InChild([&] { return RunSyncs(root, winPath, 1); });
      const Measure same = InChild([&] { return RunSyncs(root, winPath, 1 + runs); });
      std::string bytes;
      ReadFile(path, &bytes);
      const std::string changedPath = std::string(dir) + "/changed.xml";
      {
        const std::string changed = ChangedLibrary(bytes);
        FILE* f = std::fopen(changedPath.c_str(), "wb");
        if (f != nullptr) {
          std::fwrite(changed.data(), 1, changed.size(), f);
          std::fclose(f);
        }
      }
      bytes.clear();
      bytes.shrink_to_fit();
      std::u16string changedWin;
      // Every path here lies under the root drive (Z:), which always maps.
      (void)qxml::PosixToWindowsPath(changedPath, &changedWin);
      const Measure changedRun = InChild([&] { return RunSyncs(root, changedWin, 1); });
      // xmllint again, beside the syncs: the machine's speed drifts between
      // the first part of the run and this one.
      const Measure lint = Best(runs, [&] { return Program(external(xmllint, path), dir); });
      std::printf("sync (%d tracks):\n", options.tracks);
      std::printf("  %-24s %10s %12s %11s %12s\n", "", "time ms", "peak MB", "peak/file", "/ xmllint");
      auto line = [&](const char* name, const Measure& m) {
        if (!m.ok) {
          std::printf("  %-24s failed\n", name);
          return;
        }
        std::printf("  %-24s %10.1f %12.1f %9.2f x %10.2f x\n", name, m.ms, m.peakMb, m.peakMb / fileMb,
                    lint.ok && lint.ms > 0 ? m.ms / lint.ms : 0.0);
      };
      line("first import (median)", first);
      line("no change (new process)", fresh);
      line("no change (maps held)", same);
      line("1% later, 10% removed", changedRun);
      line("xmllint --stream", lint);
      line("qxml file to model", ours);
      if (lint.ok && first.ok && same.ok) {
        std::printf("targets: no-change sync within 1.3 x xmllint --stream: %s (%.2f x); first import "
                    "within 6 x: %s (%.2f x); sync peak under 2 x file: %s (%.2f x)\n",
                    same.ms <= 1.3 * lint.ms ? "yes" : "NO", same.ms / lint.ms,
                    first.ms <= 6 * lint.ms ? "yes" : "NO", first.ms / lint.ms,
                    std::max({first.peakMb, fresh.peakMb, changedRun.peakMb}) < 2 * fileMb ? "yes" : "NO",
                    std::max({first.peakMb, fresh.peakMb, changedRun.peakMb}) / fileMb);
      }
      std::remove(changedPath.c_str());
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  }
  // Linear time: the same reading for a library of 100,000 tracks.
  double perTrack30 = ours.ok ? ours.ms / options.tracks : 0;
  if (ours.ok && scaleTracks > 0) {
    itunesfixture::Options big = options;
    big.tracks = scaleTracks;
    big.playlists = options.playlists;
    const std::string bigPath = std::string(dir) + "/big.xml";
    double bigMb = 0;
    {
      const std::string bytes = itunesfixture::GenerateLibrary(big);
      FILE* f = std::fopen(bigPath.c_str(), "wb");
      if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
      bigMb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    }
    std::u16string bigWin;
    if (!qxml::PosixToWindowsPath(bigPath, &bigWin)) {
      std::fprintf(stderr, "bench_itunes: cannot express %s as a Windows path\n", bigPath.c_str());
      return 1;
    }
    const Measure m = Best(1, [&] {
      return InChild([&] {
        CITunesXMLHandler reader;
        return reader.ParseITunesMusicLib(bigWin) == 0 && reader.Tracks().GetCount() == scaleTracks;
      });
    });
    std::remove(bigPath.c_str());
    if (m.ok) {
      std::printf("scaling: %d tracks (%.1f MB) in %.1f ms, peak %.1f MB (%.2f x file): %.2f ms per 1000 "
                  "tracks against %.2f for %d tracks (%.2f x)\n",
                  scaleTracks, bigMb, m.ms, m.peakMb, m.peakMb / bigMb, 1000 * m.ms / scaleTracks,
                  1000 * perTrack30, options.tracks, (m.ms / scaleTracks) / perTrack30);
    }
  }
  if (keep.empty()) std::remove(path.c_str());
  rmdir(dir);
  return ours.ok ? 0 : 1;
}
