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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "itunes/itunes_xml_handler.h"
#include "itunes/itunes_xml_parser.h"
#include "platform/files.h"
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
    const double ms = NowMs() - t0;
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

// Runs an external program; its peak is its whole resident set less that
// of the same program on a tiny file (the interpreter or tool itself).
Measure Program(const std::vector<std::string>& argv) {
  Measure m;
  std::fflush(nullptr);
  const double t0 = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return m;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  m.ms = NowMs() - t0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) m.note = "not installed";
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
  rows.push_back({"expat SAX (no tree)", Best(runs, [&] { return InChild([&] { return ExpatSax(path); }); })});
  rows.push_back({"libxml2 DOM", Best(runs, [&] { return InChild([&] { return Libxml2Dom(path); }); })});

  // External programs: their own size on a tiny file is taken off.
  const std::string tiny = std::string(dir) + "/tiny.xml";
  {
    itunesfixture::Options t;
    t.tracks = 1;
    t.playlists = 1;
    const std::string bytes = itunesfixture::GenerateLibrary(t);
    FILE* f = std::fopen(tiny.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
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
    Measure base = Program(external(args, tiny));
    Measure m = Best(n, [&] { return Program(external(args, path)); });
    if (m.ok && base.ok) m.peakMb = std::max(0.0, m.peakMb - base.peakMb);
    rows.push_back({name, m});
  }
  for (const Row& r : rows) PrintRow(r, fileMb);

  const Measure& ours = rows[0].m;
  const Measure& expat = rows[2].m;
  const Measure& dom = rows[3].m;
  std::printf("tracks read: %d\n", tracksRead);
  if (ours.ok && expat.ok && dom.ok) {
    std::printf("targets: file to model within 2 x expat SAX: %s (%.2f x); faster than libxml2 DOM: %s "
                "(%.2f x); peak under 4 x file: %s (%.2f x)\n",
                ours.ms <= 2 * expat.ms ? "yes" : "NO", ours.ms / expat.ms,
                ours.ms < dom.ms ? "yes" : "NO", ours.ms / dom.ms,
                ours.peakMb < 4 * fileMb ? "yes" : "NO", ours.peakMb / fileMb);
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
  std::remove(tiny.c_str());
  if (keep.empty()) std::remove(path.c_str());
  rmdir(dir);
  return ours.ok ? 0 : 1;
}
