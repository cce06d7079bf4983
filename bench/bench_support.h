// Helpers the benchmarks share: timing, the process's memory figures, a
// private folder for a run, and an empty catalogue database.
//
// Single-threaded use from a benchmark's main; nothing here is thread-safe.
#ifndef QXML_BENCH_BENCH_SUPPORT_H_
#define QXML_BENCH_BENCH_SUPPORT_H_

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/schema.h"
#include "platform/files.h"

namespace qxml_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The Windows form of a POSIX path through the drive table; a path the
// table cannot express ends the benchmark.
inline std::u16string WindowsPathOf(const std::string& posixPath) {
  std::u16string win;
  if (!qxml::PosixToWindowsPath(posixPath, &win)) {
    std::fprintf(stderr, "cannot express %s as a Windows path\n", posixPath.c_str());
    std::exit(1);
  }
  return win;
}

// A figure of /proc/self/status in kB, field with its colon ("VmHWM:",
// "VmRSS:"); -1 when the field is not there.
inline long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return -1;
}

// Starts a new peak resident size (VmHWM) for the process: writing 5 to
// clear_refs resets it to the current resident size.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A new temporary folder for the run, named from prefix; HOME, the XDG data
// and config homes and the registry folder point inside it, and no debug log
// is written, so the run touches nothing of the user's. Empty when the
// folder cannot be made. The caller removes it.
// The middle value of the figures of several rounds (the upper middle of an
// even count); -1 when there are none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::string MakeRunFolder(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) return std::string();
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QXML_REGISTRY_DIR"}) {
    setenv(var, (tmpl + "/" + var).c_str(), 1);
  }
  unsetenv("QXML_DEBUG_LOG");
  return tmpl;
}

// Writes an empty catalogue (every table of the schema) at path.
inline bool MakeCatalogue(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = true;
  for (const std::string& s : BuildSchemaStatements()) {
    ok = ok && sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace qxml_bench

#endif  // QXML_BENCH_BENCH_SUPPORT_H_
