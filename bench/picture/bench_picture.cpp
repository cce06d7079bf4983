// bench_picture: the picture road of the library beside two well-known
// thumbnailers, on the same camera-size pictures, in one run.
//
//   1. Makes a corpus: QXML_BENCH_PICTURES (default 120) 4000 x 3000 JPEGs
//      with camera EXIF (Make, Model, DateTimeOriginal) and an embedded
//      160 x 120 thumbnail, written with the project's own encoder and
//      exiv2, in parallel.
//   2. Scans every picture through IAgent::ScanMediaEx (records written at
//      once, local mode) with the base-data mask, the metadata mask and the
//      four scaled thumbnails (small, medium, large, mini), each pass in a
//      child process of its own with a fresh database, and takes its time
//      and peak memory.
//   3. Runs vipsthumbnail (one 1000-pixel thumbnail per picture, one
//      process for all of them, with one thread and with its default
//      threads) and ImageMagick's convert -thumbnail 1000x1000 (one process
//      per picture, one thread) on the first 20 of the same files.
//
// Every side reads the files from the page cache (they are read once
// before the first pass). The library scans on one thread. Everything
// lives in a temporary folder that is removed at the end (kept when
// QXML_BENCH_KEEP is set).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/image_codec.h"
#include "platform/image_resample.h"
#include "platform/text.h"
#include "core/folders.h"
#include "server/media_library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qxml_bench::Clock;
using qxml_bench::Seconds;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kDefaultPictures = 120;
// ImageMagick takes over a second a picture: it gets the first few only.
constexpr int kConvertPictures = 20;
// Peak memory the four-thumbnail pass must stay under.
constexpr double kPeakTargetMB = 300.0;

// ---------------------------------------------------------------------------
// The corpus.

// Camera-like content: smooth colour fields with fine noise, so the JPEGs
// have a realistic size (a few megabytes) and decode like photographs.
qxml::Raster CameraPixels(int w, int h, uint32_t seed) {
  qxml::Raster r;
  r.width = w;
  r.height = h;
  r.channels = 3;
  r.pixels.resize(r.Stride() * static_cast<size_t>(h));
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = r.Row(y);
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = static_cast<int>((s >> 24) & 31) - 16;
      const int cx = (x * 255 / w + static_cast<int>(seed * 37)) & 255;
      const int cy = y * 255 / h;
      row[3 * x] = static_cast<uint8_t>(std::clamp(cx + n, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(cy + n, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp((cx + cy) / 2 + n, 0, 255));
    }
  }
  return r;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WritePicture(const std::string& path, uint32_t index) {
  const qxml::Raster pixels = CameraPixels(kWidth, kHeight, index);
  std::vector<uint8_t> jpeg, thumb;
  qxml::Raster small;
  if (qxml::EncodeJpeg(pixels, 92, &jpeg) != qxml::ImageStatus::kOk ||
      qxml::ResampleRaster(pixels, 160, 120, 3, &small) != qxml::ImageStatus::kOk ||
      qxml::EncodeJpeg(small, 80, &thumb) != qxml::ImageStatus::kOk || !WriteBytes(path, jpeg)) {
    return false;
  }
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 80D";
    char date[32];
    std::snprintf(date, sizeof(date), "2016:%02u:%02u 10:00:00", 1 + index % 12, 1 + index % 28);
    exif["Exif.Photo.DateTimeOriginal"] = date;
    Exiv2::ExifThumb t(exif);
    t.setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
    image->writeMetadata();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool MakeCorpus(const std::string& dir, int count, std::vector<std::string>* files) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "IMG_%04d.JPG", i);
    files->push_back(dir + "/" + name);
  }
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        if (!WritePicture((*files)[i], static_cast<uint32_t>(i))) ok = false;
      }
    });
  }
  for (auto& w : workers) w.join();
  return ok;
}

uint64_t ReadAll(const std::vector<std::string>& files) {
  uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      total += static_cast<uint64_t>(in.gcount());
    }
  }
  return total;
}

// ---------------------------------------------------------------------------
// Measurements.

struct Figure {
  bool ran = false;
  double seconds = 0;
  double peakMB = 0;
  int ok = 0;
};

// One library pass in a child process: a new library object over a new
// database folder scans every file with the mask.
Figure LibraryPass(const std::string& root, const std::string& name, uint32_t mask,
                   const std::vector<std::u16string>& files) {
  int fds[2];
  Figure f;
  if (pipe(fds) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The peak is this child's own: reset what it inherited.
    qxml_bench::ResetPeakResident();
    double msg[3] = {0, 0, 0};
    const std::string module = root + "/module-" + name;
    fs::create_directories(module);
    std::u16string moduleWin, dbWin;
    moduleWin = qxml_bench::WindowsPathOf(module);
    dbWin = qxml_bench::WindowsPathOf(root + "/db-" + name);
    std::ofstream(module + "/QXML.ini") << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\n"
                                        << "DBFolderPath=" << qxml::Utf16ToUtf8(dbWin) << "\n";
    if (qxml_bench::MakeCatalogue(module + "/QXDB.db")) {
      qxml::SetModuleFolderForTest(moduleWin);
      HRESULT hr = E_FAIL;
      auto* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
      lib->NonDelegatingAddRef();
      IAgent* agent = lib;
      agent->Initialize(0, 0);
      agent->SetLocalDatabaseMode(1);
      int ok = 0;
      const Clock::time_point t0 = Clock::now();
      for (const std::u16string& file : files) {
        IRecordList* list = nullptr;
        if (agent->ScanMediaEx(file.c_str(), &list, TRUE, mask, -1) == S_OK) ++ok;
        if (list != nullptr) list->Release();
      }
      agent->CommitAll();
      msg[0] = Seconds(t0, Clock::now());
      msg[1] = static_cast<double>(qxml_bench::StatusKb("VmHWM:")) / 1024.0;
      msg[2] = ok;
      lib->NonDelegatingRelease();
    }
    const ssize_t w = write(fds[1], msg, sizeof msg);
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  double msg[3];
  if (pid > 0 && read(fds[0], msg, sizeof msg) == static_cast<ssize_t>(sizeof msg) && msg[0] > 0) {
    f.ran = true;
    f.seconds = msg[0];
    f.peakMB = msg[1];
    f.ok = static_cast<int>(msg[2]);
  }
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return f;
}

// The peak resident size of a running process's own memory (VmHWM of
// /proc/PID/status, which starts afresh at exec), or -1.
long ProcessPeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs a program (stdout and stderr to /dev/null) with extra environment
// entries; true when it exited 0. *peakKb becomes the larger of itself and
// the program's peak resident size, sampled every few milliseconds while
// it runs (the resource usage that wait4 reports would also count the
// memory of this process, which the spawn starts from).
bool RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                long* peakKb) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  for (;;) {
    const long peak = ProcessPeakKb(pid);
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return false;
    *peakKb = std::max(*peakKb, peak);
    usleep(3000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindProgram(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return "";
}

Figure Vips(const std::string& vips, const std::string& out, const std::vector<std::string>& files,
            const std::vector<std::string>& env) {
  Figure f;
  if (vips.empty()) return f;
  fs::create_directories(out);
  std::vector<std::string> argv = {vips, "-s", "1000", "-o", out + "/%s.jpg[Q=90]"};
  argv.insert(argv.end(), files.begin(), files.end());
  long peak = 0;
  const Clock::time_point t0 = Clock::now();
  f.ran = RunProgram(argv, env, &peak);
  f.seconds = Seconds(t0, Clock::now());
  f.peakMB = static_cast<double>(peak) / 1024.0;
  f.ok = f.ran ? static_cast<int>(files.size()) : 0;
  return f;
}

Figure Convert(const std::string& convert, const std::string& out,
               const std::vector<std::string>& files) {
  Figure f;
  if (convert.empty()) return f;
  fs::create_directories(out);
  long peak = 0;
  const Clock::time_point t0 = Clock::now();
  for (const std::string& file : files) {
    const std::string target = out + "/" + fs::path(file).stem().string() + ".jpg";
    if (RunProgram({convert, file, "-thumbnail", "1000x1000", "-quality", "90", target},
                   {"MAGICK_THREAD_LIMIT=1"}, &peak)) {
      ++f.ok;
    }
  }
  f.seconds = Seconds(t0, Clock::now());
  f.peakMB = static_cast<double>(peak) / 1024.0;
  f.ran = f.ok > 0;
  return f;
}

void PrintRow(const char* what, const Figure& f, int pictures) {
  if (!f.ran) {
    std::printf("  %-44s %s\n", what, "not run (program missing or failed)");
    return;
  }
  std::printf("  %-44s %8.1f %11.1f %9.0f   %d/%d\n", what, f.ok / f.seconds,
              1000.0 * f.seconds / std::max(1, f.ok), f.peakMB, f.ok, pictures);
}

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  const char* countEnv = std::getenv("QXML_BENCH_PICTURES");
  const int count =
      countEnv != nullptr && std::atoi(countEnv) > 0 ? std::atoi(countEnv) : kDefaultPictures;
  const std::string root = qxml_bench::MakeRunFolder("qxml-bench-picture");
  if (root.empty()) {
    std::perror("bench_picture: temporary folder");
    return 1;
  }
  qxml::SetDriveTable({});

  std::printf("bench_picture: %d pictures of %d x %d with EXIF and a 160 x 120 EXIF thumbnail\n",
              count, kWidth, kHeight);
  std::vector<std::string> files;
  const Clock::time_point g0 = Clock::now();
  if (!MakeCorpus(root + "/corpus", count, &files)) {
    std::fprintf(stderr, "bench_picture: cannot write the corpus\n");
    return 1;
  }
  const uint64_t bytes = ReadAll(files);
  std::printf("corpus: %.1f MB in %.1f s\n\n", static_cast<double>(bytes) / 1048576.0,
              Seconds(g0, Clock::now()));

  std::vector<std::u16string> winFiles;
  for (const std::string& f : files) {
    std::u16string w;
    w = qxml_bench::WindowsPathOf(f);
    winFiles.push_back(w);
  }

  const Figure base = LibraryPass(root, "base", QXML_SCANI_ITEM_PIC_BASEDATA, winFiles);
  const Figure meta = LibraryPass(root, "meta", QXML_SCANI_ITEM_PIC_METADATA, winFiles);
  const Figure thumbs =
      LibraryPass(root, "thumbs",
                  QXML_SCANI_ITEM_PIC_THUMB_SMALL | QXML_SCANI_ITEM_PIC_THUMB_MEDIUM |
                      QXML_SCANI_ITEM_PIC_THUMB_LARGE | QXML_SCANI_ITEM_PIC_THUMB_MINI,
                  winFiles);
  const std::string vips = FindProgram({"/usr/bin/vipsthumbnail", "/usr/local/bin/vipsthumbnail"});
  const std::string convert = FindProgram({"/usr/bin/convert", "/usr/local/bin/convert"});
  const Figure vips1 = Vips(vips, root + "/vips1", files, {"VIPS_CONCURRENCY=1"});
  const unsigned cores = std::thread::hardware_concurrency();
  const Figure vipsN = Vips(vips, root + "/vipsN", files, {});
  const std::vector<std::string> convertFiles(
      files.begin(), files.begin() + std::min<size_t>(files.size(), kConvertPictures));
  const Figure magick = Convert(convert, root + "/magick", convertFiles);

  char vipsNName[64];
  std::snprintf(vipsNName, sizeof(vipsNName), "vipsthumbnail -s 1000 (%u threads)", cores);
  std::printf("  %-44s %8s %11s %9s   %s\n", "pass", "pics/s", "ms/picture", "peak MB", "done");
  PrintRow("library: base data (mask 0x01)", base, count);
  PrintRow("library: metadata (mask 0x02)", meta, count);
  PrintRow("library: four thumbnails (mask 0xF0)", thumbs, count);
  PrintRow("vipsthumbnail -s 1000 (1 thread)", vips1, count);
  PrintRow(vipsNName, vipsN, count);
  PrintRow("convert -thumbnail 1000x1000 (1 thread)", magick,
           static_cast<int>(convertFiles.size()));
  std::printf("\n");

  int failures = 0;
  if (!thumbs.ran || thumbs.ok != count) {
    std::printf("four-thumbnail pass: scanned %d of %d pictures  FAILED\n", thumbs.ok, count);
    ++failures;
  }
  if (thumbs.ran && vips1.ran) {
    const double ours = thumbs.seconds / std::max(1, thumbs.ok);
    const double theirs = vips1.seconds / std::max(1, vips1.ok);
    std::printf(
        "four thumbnails per picture: %.1f ms, vipsthumbnail's one thumbnail: %.1f ms "
        "(ratio %.2f, target <= 1.00)%s\n",
        1000 * ours, 1000 * theirs, ours / theirs, ours <= theirs ? "" : "  ABOVE TARGET");
  }
  if (thumbs.ran) {
    std::printf("four-thumbnail pass peak memory: %.0f MB (target < %.0f MB)%s\n", thumbs.peakMB,
                kPeakTargetMB, thumbs.peakMB < kPeakTargetMB ? "" : "  ABOVE TARGET");
  }
  std::printf("total %.1f s\n", Seconds(start, Clock::now()));
  if (std::getenv("QXML_BENCH_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("kept %s\n", root.c_str());
  }
  return failures == 0 ? 0 : 1;
}
