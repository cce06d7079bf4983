// The background-scan figures of bench_scan (bench_background.cpp).
#ifndef QXML_BENCH_SCAN_BENCH_BACKGROUND_H_
#define QXML_BENCH_SCAN_BENCH_BACKGROUND_H_

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace qxml_bench {

struct BenchRun {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

struct BackgroundTree {
  int files = 0;
  std::string dir;
};

struct BackgroundBenchSetup {
  std::string root;     // the run's folder
  std::string host;     // the qxml program
  std::string library;  // the library it loads
  std::vector<BackgroundTree> trees;
  // Runs a program and waits for it: its time, peak memory and exit status.
  std::function<BenchRun(const std::vector<std::string>&)> run;
};

// MiniDLNA's scan of dir with its database and log in work: from its start
// until its log says the scan finished ("-R" a full rescan, "-r" an
// incremental one). Seconds, negative when minidlnad is missing or did not
// finish; *peakKb its peak memory.
double MiniDlna(const std::string& work, const std::string& dir, const char* flag, long* peakKb);

// Prints the figures; false when a run of the host failed.
bool RunBackgroundBench(const BackgroundBenchSetup& setup);

}  // namespace qxml_bench

#endif  // QXML_BENCH_SCAN_BENCH_BACKGROUND_H_
