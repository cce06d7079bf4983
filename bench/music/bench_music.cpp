// bench_music: the music pass of the library beside TagLib's own tag read
// of the same files (the floor), in one run.
//
//   1. Makes a corpus: QXML_BENCH_MUSIC (default 1000) tagged files, half
//      MP3 and half M4A, copies of two one-second files made with ffmpeg,
//      each retagged with its own title, artist, album and track by TagLib.
//   2. Scans every file through IAgent::ScanMediaEx (local mode) with the
//      music metadata mask, and with metadata and album art, records handed
//      out but not written (the pass itself, its lookups included), then
//      with metadata and album art written at once; each pass in a child
//      process of its own with a fresh database, timed with its peak memory.
//      The figure is the time of the files (from the first ScanMediaEx to
//      the last, the final CommitAll included); the library's one-time
//      start (catalogue, Initialize) and its release are printed apart, as
//      the floor has none.
//   3. Reads the same files' tags and lengths with TagLib (FileRef, average
//      audio properties) in a child process: the floor.
//   Each side runs QXML_BENCH_ROUNDS (default 3) times and keeps its fastest.
//
// Everything lives in a temporary folder removed at the end (kept when
// QXML_BENCH_KEEP is set).
#include <fileref.h>
#include <tag.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/folders.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/media_library.h"

namespace {

namespace fs = std::filesystem;
using qxml_bench::Clock;
using qxml_bench::Seconds;

struct Figures {
  bool ran = false;
  double seconds = 0;
  double peakMb = 0;
  double ok = 0;
  double setupSeconds = 0;
};

// What a body did: the count of files done and, when it has a one-time
// start of its own, the seconds of that start (left out of its figure).
struct Done {
  int ok = 0;
  double setupSeconds = 0;
};

// Runs body in a child process.
Figures InChild(const std::function<Done()>& body) {
  Figures f;
  int fds[2];
  if (pipe(fds) != 0) return f;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    qxml_bench::ResetPeakResident();
    double msg[4] = {0, 0, 0, 0};
    const Clock::time_point t0 = Clock::now();
    const Done done = body();
    msg[0] = Seconds(t0, Clock::now()) - done.setupSeconds;
    msg[1] = static_cast<double>(qxml_bench::StatusKb("VmHWM:")) / 1024.0;
    msg[2] = done.ok;
    msg[3] = done.setupSeconds;
    const ssize_t w = write(fds[1], msg, sizeof msg);
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  double msg[4];
  if (pid > 0 && read(fds[0], msg, sizeof msg) == static_cast<ssize_t>(sizeof msg)) {
    f.ran = true;
    f.seconds = msg[0];
    f.peakMb = msg[1];
    f.ok = msg[2];
    f.setupSeconds = msg[3];
  }
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return f;
}

Done ScanAll(const std::string& root, const std::string& name,
             const std::vector<std::u16string>& files, DWORD mask, BOOL commit) {
  const Clock::time_point s0 = Clock::now();
  const std::string module = root + "/module-" + name;
  fs::create_directories(module);
  std::u16string moduleWin, dbWin;
  // Every path here lies under the root drive (Z:), which always maps.
  (void)qxml::PosixToWindowsPath(module, &moduleWin);
  (void)qxml::PosixToWindowsPath(root + "/db-" + name, &dbWin);
  std::ofstream(module + "/QXML.ini") << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\n"
                                      << "DBFolderPath=" << qxml::Utf16ToUtf8(dbWin) << "\n"
                                      << "[Setting]\nAlwaysSyncDB=FALSE\n"
                                      << "[Scan]\nMinValidMusicSize=0\n";
  if (!qxml_bench::MakeCatalogue(module + "/QXDB.db")) return {};
  qxml::SetModuleFolderForTest(moduleWin);
  HRESULT hr = E_FAIL;
  auto* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
  lib->NonDelegatingAddRef();
  IAgent* agent = lib;
  agent->Initialize(0, 0);
  agent->SetLocalDatabaseMode(1);
  Done done;
  const Clock::time_point t0 = Clock::now();
  for (const std::u16string& file : files) {
    IRecordList* list = nullptr;
    if (agent->ScanMediaEx(file.c_str(), &list, commit, mask, -1) == S_OK) ++done.ok;
    if (list != nullptr) list->Release();
  }
  agent->CommitAll();
  const Clock::time_point t1 = Clock::now();
  lib->NonDelegatingRelease();
  done.setupSeconds = Seconds(s0, t0) + Seconds(t1, Clock::now());
  return done;
}

void Print(const char* what, const Figures& f, double floorSeconds) {
  if (!f.ran) {
    std::printf("  %-44s did not run\n", what);
    return;
  }
  std::printf("  %-44s %8.0f files/s  peak %6.1f MB  %5.0f files", what, f.ok / f.seconds,
              f.peakMb, f.ok);
  if (floorSeconds > 0) std::printf("  %.2fx the floor's time", f.seconds / floorSeconds);
  if (f.setupSeconds > 0) std::printf("  (start and release %.0f ms apart)", f.setupSeconds * 1e3);
  std::printf("\n");
}

}  // namespace

int main() {
  const char* n = std::getenv("QXML_BENCH_MUSIC");
  const int count = n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 1000;
  const std::string root = qxml_bench::MakeRunFolder("bench_music");
  if (root.empty()) return 1;
  const std::string dir = root + "/music";
  fs::create_directories(dir);
  const std::string seedMp3 = root + "/seed.mp3", seedM4a = root + "/seed.m4a";
  if (std::system(("ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a libmp3lame '" + seedMp3 +
                   "' && ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a aac '" + seedM4a + "'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "bench_music: ffmpeg could not make the seed files\n");
    return 1;
  }
  std::vector<std::string> paths;
  std::vector<std::u16string> files;
  const Clock::time_point g0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const bool mp3 = i % 2 == 0;
    const std::string path = dir + "/song" + std::to_string(i) + (mp3 ? ".mp3" : ".m4a");
    fs::copy_file(mp3 ? seedMp3 : seedM4a, path, fs::copy_options::overwrite_existing);
    TagLib::FileRef ref(path.c_str(), false);
    if (!ref.isNull()) {
      ref.tag()->setTitle("Song " + TagLib::String::number(i));
      ref.tag()->setArtist("Artist " + TagLib::String::number(i % 37));
      ref.tag()->setAlbum("Album " + TagLib::String::number(i % 50));
      ref.tag()->setTrack(static_cast<unsigned>(i % 20 + 1));
      ref.tag()->setYear(2000 + static_cast<unsigned>(i % 20));
      ref.save();
    }
    std::u16string win;
    // Every path here lies under the root drive (Z:), which always maps.
    (void)qxml::PosixToWindowsPath(path, &win);
    paths.push_back(path);
    files.push_back(win);
  }
  std::printf("bench_music: %d files (MP3 and M4A) made in %.1f s\n", count,
              Seconds(g0, Clock::now()));
  // Every side reads the files from the page cache.
  InChild([&] {
    Done d;
    for (const std::string& p : paths) d.ok += TagLib::FileRef(p.c_str(), false).isNull() ? 0 : 1;
    return d;
  });

  // Each side runs QXML_BENCH_ROUNDS times (default 3), the sides taking
  // turns, and keeps its fastest round: the machine may be shared.
  const char* r = std::getenv("QXML_BENCH_ROUNDS");
  const int rounds = r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 3;
  auto keepFaster = [](Figures* best, const Figures& f) {
    if (f.ran && (!best->ran || f.seconds < best->seconds)) *best = f;
  };
  Figures floor, meta, art, written;
  for (int round = 0; round < rounds; ++round) {
    const std::string n = std::to_string(round);
    keepFaster(&floor, InChild([&] {
      Done d;
      for (const std::string& p : paths) {
        TagLib::FileRef ref(p.c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull()) continue;
        const TagLib::Tag* t = ref.tag();
        volatile size_t sink = t->title().size() + t->artist().size() + t->album().size() +
                               t->genre().size() + t->year() + t->track();
        (void)sink;
        if (ref.audioProperties() != nullptr) {
          d.ok += ref.audioProperties()->lengthInMilliseconds() >= 0 ? 1 : 0;
        }
      }
      return d;
    }));
    keepFaster(&meta, InChild([&] { return ScanAll(root, "meta" + n, files, 0x300, FALSE); }));
    keepFaster(&art, InChild([&] { return ScanAll(root, "art" + n, files, 0x700, FALSE); }));
    keepFaster(&written, InChild([&] { return ScanAll(root, "written" + n, files, 0x700, TRUE); }));
  }
  std::printf("one thread, files in the page cache, fastest of %d rounds:\n", rounds);
  Print("TagLib FileRef: tags and length (the floor)", floor, 0);
  Print("music pass, metadata (0x300)", meta, floor.seconds);
  Print("music pass, metadata and album art (0x700)", art, floor.seconds);
  Print("the same, each file's records written at once", written, floor.seconds);
  std::printf("target: the music pass within 1.5x of the floor's time\n");
  if (std::getenv("QXML_BENCH_KEEP") == nullptr) fs::remove_all(root);
  return meta.ran && floor.ran ? 0 : 1;
}
