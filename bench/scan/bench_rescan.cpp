// bench_rescan: the rescan of an unchanged tree of 20,000 tiny pictures
// through IAgent::ScanMediaEx (the per-file path of "qxml scan"), beside
// "find DIR -type f | xargs stat" on the same tree in the same run, the two
// taking turns.
//
// The files are one tiny valid JPEG (8 x 8 pixels) copied under 200
// folders: each gets its catalogue row on the first scan, and decoding it
// costs next to nothing, so the rescan measures the catalogue path (the
// lookups of each file, the attribute tests). Target: within 2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/image_types.h"
#include "platform/text.h"
#include "core/folders.h"
#include "server/media_library.h"

namespace {

namespace fs = std::filesystem;
using qxml_bench::Clock;
using qxml_bench::Median;
using qxml_bench::Seconds;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr uint32_t kScanMask = 0xEB;  // the host's default

// Scans every file; the number of calls that failed.
int ScanAll(IAgent* agent, const std::vector<std::u16string>& files) {
  int failed = 0;
  for (const std::u16string& file : files) {
    IRecordList* list = nullptr;
    if (FAILED(agent->ScanMediaEx(file.c_str(), &list, TRUE, kScanMask, -1))) ++failed;
    if (list != nullptr) list->Release();
  }
  return failed;
}

}  // namespace

int main() {
  const std::string root = qxml_bench::MakeRunFolder("qxml-rescan");
  if (root.empty()) {
    std::perror("bench_rescan: temporary folder");
    return 1;
  }
  fs::create_directories(root + "/module");
  if (!qxml_bench::MakeCatalogue(root + "/module/QXDB.db")) {
    std::fprintf(stderr, "bench_rescan: cannot write the catalogue database\n");
    return 1;
  }
  qxml::Raster pixels;
  pixels.width = pixels.height = 8;
  pixels.channels = 3;
  pixels.pixels.assign(8 * 8 * 3, 128);
  std::vector<uint8_t> jpeg;
  if (qxml::EncodeJpeg(pixels, 80, &jpeg) != qxml::ImageStatus::kOk) {
    std::fprintf(stderr, "bench_rescan: cannot encode the picture\n");
    return 1;
  }
  std::vector<std::u16string> files;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = root + "/tree/album_" + std::to_string(f / 20) + "/day_" +
                               std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const std::string path = folder + "/img_" + std::to_string(i) + ".jpg";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      std::u16string win;
      win = qxml_bench::WindowsPathOf(path);
      files.push_back(win);
    }
  }

  qxml::SetDriveTable({});
  std::u16string moduleWin, dbWin;
  moduleWin = qxml_bench::WindowsPathOf(root + "/module");
  dbWin = qxml_bench::WindowsPathOf(root + "/db");
  std::ofstream(root + "/module/QXML.ini")
      << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\nDBFolderPath="
      << qxml::Utf16ToUtf8(dbWin) << "\n";
  qxml::SetModuleFolderForTest(moduleWin);
  HRESULT hr = E_FAIL;
  CMediaLibrary* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
  lib->NonDelegatingAddRef();
  IAgent* agent = lib;
  agent->Initialize(0, 0);
  agent->SetLocalDatabaseMode(1);

  const Clock::time_point a = Clock::now();
  const int firstFailed = ScanAll(agent, files);
  const double firstSec = Seconds(a, Clock::now());
  // The machine's speed drifts between seconds; the rescan and its
  // baseline take turns, three rounds each, and the medians are compared.
  constexpr int kRounds = 3;
  const std::string command = "find '" + root + "/tree' -type f | xargs stat >/dev/null";
  std::vector<double> rescans, stats;
  int rescanFailed = 0;
  int rc = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Clock::time_point b = Clock::now();
    rescanFailed = ScanAll(agent, files);
    rescans.push_back(Seconds(b, Clock::now()));
    const Clock::time_point c = Clock::now();
    rc |= std::system(command.c_str());
    stats.push_back(Seconds(c, Clock::now()));
  }
  const double rescanSec = Median(rescans);
  const double statSec = Median(stats);

  const double ratio = statSec > 0 ? rescanSec / statSec : 0;
  std::printf("bench_rescan: %zu tiny pictures in %d folders\n", files.size(), kFolders);
  std::printf("first scan                 %8.3f s (%d failed)\n", firstSec, firstFailed);
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d                    rescan %6.3f s, find | xargs stat %6.3f s\n", round + 1,
                rescans[round], stats[round]);
  }
  std::printf("rescan, unchanged tree     %8.3f s median (%d calls not S_OK: unchanged files give no record)\n", rescanSec, rescanFailed);
  std::printf("find | xargs stat          %8.3f s median\n", statSec);
  std::printf("rescan / find+stat ratio   %8.2f (target <= 2.00)%s\n", ratio,
              ratio <= 2.0 ? "" : "  ABOVE TARGET");

  lib->NonDelegatingRelease();
  qxml::SetModuleFolderForTest(u"");
  std::error_code ec;
  fs::remove_all(root, ec);
  return firstFailed == 0 && rc == 0 ? 0 : 1;
}
