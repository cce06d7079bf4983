// bench_client: the cost of client mode. In one run, against one catalogue
// of 10,000 pictures:
//   - IAgent::QuerySingleRecord round trips in local mode and in client
//     mode (through MusicQXMLSvc.exe), beside a raw Unix-socket ping-pong
//     with a child process of the same request and answer sizes;
//   - a query of all 10,000 rows in local mode and in client mode.
// It prints the figures and the ratios against their targets: a round trip
// within 1.2 x (ping-pong + local call), the 10,000-row query within 1.5 x
// local mode.
//
//   bench_client [--rows N] [--calls N]
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/folders.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "server/media_library.h"
#include "service/pipe_messages.h"

namespace {

using qxml_bench::Clock;
using qxml_bench::Median;
using qxml_bench::Seconds;
namespace wire = qxml::wire;

std::string ExeDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}

CMediaLibrary* NewLibrary() {
  HRESULT hr = E_FAIL;
  auto* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
  if (lib != nullptr) lib->NonDelegatingAddRef();
  return lib;
}

// Seconds per QuerySingleRecord of the row _id = k, over calls calls; -1
// when a call failed.
double RoundTrip(IAgent* agent, int rows, int calls) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const std::u16string sql = u"SELECT * FROM PictureInfo WHERE _id = " +
                               qxml::Utf8ToUtf16(std::to_string(1 + (i * 7919) % rows));
    CSQLQueryAsync q(sql.c_str(), TF_PictureInfo);
    IMediaLibraryRecord* r = nullptr;
    if (agent->QuerySingleRecord(&q, &r, -1, 0) != S_OK || r == nullptr) return -1;
    r->Release();
  }
  return Seconds(t0, Clock::now()) / calls;
}

// Seconds of a query of every row (and the rows it gave); -1 on failure.
double WholeQuery(IAgent* agent, DWORD* count) {
  CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  IQueryResult* res = nullptr;
  const auto t0 = Clock::now();
  if (agent->Query(&q, &res, -1, 0) != S_OK || res == nullptr) return -1;
  const double seconds = Seconds(t0, Clock::now());
  res->GetCount(count);
  res->Release();
  return seconds;
}

// The request and answer sizes of one round trip of QuerySingleRecord, and
// of the whole query.
void MessageSizes(IAgent* local, size_t* req1, size_t* ans1, size_t* reqAll, size_t* ansAll) {
  wire::OperationBlock b;
  b.operation = 4;
  b.location = -1;
  b.maxRows = 1;
  std::vector<uint8_t> bytes;
  (void)wire::SerializeSqlRequest(b, u"SELECT * FROM PictureInfo WHERE _id = 1234", &bytes);
  *req1 = bytes.size();
  (void)wire::SerializeSqlRequest(b, u"SELECT * FROM PictureInfo", &bytes);
  *reqAll = bytes.size();
  CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  IQueryResult* res = nullptr;
  *ans1 = *ansAll = 0;
  if (local->Query(&q, &res, -1, 0) != S_OK || res == nullptr) return;
  DWORD n = 0;
  res->GetCount(&n);
  std::vector<uint8_t> stream;
  wire::ByteWriter w(&stream);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    res->GetItem(i, &r);
    wire::WriteRecord(&w, r);
    if (i == 0) *ans1 = wire::kHeaderBytes + 12 + stream.size();
    r->Release();
  }
  *ansAll = wire::kHeaderBytes + 12 + stream.size();
  res->Release();
}

// A raw ping-pong over a connected Unix stream socket pair: reqBytes one
// way, ansBytes back. The answering side is a child process, as the service
// is, that reads the whole request before it answers (as the service does).
class PingPong {
 public:
  PingPong(size_t reqBytes, size_t ansBytes) : req_(reqBytes, 3), ans_(ansBytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    // The child's buffers are made before the fork: it only reads and writes.
    std::vector<uint8_t> in(reqBytes), out(ansBytes, 7);
    child_ = fork();
    if (child_ == 0) {
      close(fds[0]);
      qxml::LocalSocket b(fds[1]);
      while (b.ReadExact(in.data(), in.size()) && b.WriteAll(out.data(), out.size())) {
      }
      _exit(0);
    }
    close(fds[1]);
    if (child_ < 0) {
      close(fds[0]);
      return;
    }
    a_ = qxml::LocalSocket(fds[0]);
  }
  ~PingPong() {
    a_.Shutdown();
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;

  // Seconds per exchange over calls exchanges; -1 on failure.
  double Run(int calls) {
    if (child_ <= 0) return -1;
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
      // A request and answer are copied in and out of buffers of their own
      // size, as the pipe client does.
      std::vector<uint8_t> r(req_);
      ans_.assign(ans_.size(), 0);
      if (!a_.WriteAll(r.data(), r.size()) || !a_.ReadExact(ans_.data(), ans_.size())) return -1;
    }
    return Seconds(t0, Clock::now()) / calls;
  }

 private:
  std::vector<uint8_t> req_, ans_;
  qxml::LocalSocket a_{-1};
  pid_t child_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int rows = 10000;
  int calls = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string run = qxml_bench::MakeRunFolder("qxml-bench-client");
  if (run.empty()) return 1;
  const std::string module = run + "/module";
  const std::string runtime = run + "/run";
  mkdir(module.c_str(), 0755);
  mkdir(runtime.c_str(), 0700);
  setenv("QXML_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string lib = ExeDir() + "/../lib";
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy_file(lib + "/MusicQXMLSvc.exe", module + "/MusicQXMLSvc.exe", ec);
  if (ec || !qxml_bench::MakeCatalogue(module + "/QXDB.db")) {
    std::fprintf(stderr, "bench_client: cannot prepare %s (is MusicQXMLSvc.exe built?)\n",
                 module.c_str());
    return 1;
  }
  fs::permissions(module + "/MusicQXMLSvc.exe", fs::perms::owner_all);
  std::ofstream(module + "/QXML.ini") << "[General]\nApplicationName=QXMLBench\n"
                                         "DBFolderPath=QXMLBenchDb\n[Service]\nIdleExitSeconds=30\n";
  std::u16string winModule;
  // Every path here lies under the root drive (Z:), which always maps.
  (void)qxml::PosixToWindowsPath(module, &winModule);
  qxml::SetModuleFolderForTest(winModule);

  // The catalogue, written in local mode.
  CMediaLibrary* local = NewLibrary();
  local->Initialize(0, 0);
  local->SetLocalDatabaseMode(1);
  std::vector<IMediaLibraryRecord*> batch;
  for (int i = 0; i < rows; ++i) {
    IMediaLibraryRecord* r = nullptr;
    local->CreateRecord(TF_PictureInfo, &r);
    const std::u16string path =
        u"C:\\PICTURES\\2024\\IMG_" + qxml::Utf8ToUtf16(std::to_string(i)) + u".JPG";
    r->SetFieldValue_WSTR(FID_PictureInfo_mediaFullPath, path.c_str(),
                          static_cast<DWORD>(path.size() + 1));
    r->SetFieldValue_WSTR(FID_PictureInfo_title, u"IMG", 4);
    r->SetFieldValue_DWORD(FID_PictureInfo_ResolutionX, 4000);
    r->SetFieldValue_DWORD(FID_PictureInfo_ResolutionY, 3000);
    r->SetFieldValue_INT64(FID_PictureInfo_mediaModifyDate, 133000000000000000ull + i);
    batch.push_back(r);
    if (batch.size() == 500 || i + 1 == rows) {
      local->InsertRecords(batch.data(), static_cast<uint32_t>(batch.size()), nullptr, 0, -1, 0);
      for (auto* b : batch) b->Release();
      batch.clear();
    }
  }
  local->CommitAll();

  CMediaLibrary* client = NewLibrary();
  client->Initialize(0, 0);
  if (static_cast<IServerControl*>(client)->InitConnection(0, 3) != S_OK) {
    std::fprintf(stderr, "bench_client: the service did not start\n");
    return 1;
  }
  // Warm both sides up.
  RoundTrip(local, rows, 50);
  RoundTrip(client, rows, 50);

  size_t req1 = 0, ans1 = 0, reqAll = 0, ansAll = 0;
  MessageSizes(local, &req1, &ans1, &reqAll, &ansAll);
  // The machine's speed drifts between seconds: each round measures the
  // local call, the client call and the raw exchange one after the other,
  // and the ratios are the medians of the rounds' own.
  constexpr int kRounds = 5;
  std::vector<double> localTrips, clientTrips, raws, tripRatios;
  std::vector<double> localAlls, clientAlls, rawAlls, allRatios;
  DWORD nLocal = 0, nClient = 0;
  {
    PingPong one(req1, ans1), all(reqAll, ansAll);
    for (int round = 0; round < kRounds; ++round) {
      localTrips.push_back(RoundTrip(local, rows, calls));
      clientTrips.push_back(RoundTrip(client, rows, calls));
      raws.push_back(one.Run(calls));
      tripRatios.push_back(clientTrips.back() / (raws.back() + localTrips.back()));
      localAlls.push_back(WholeQuery(local, &nLocal));
      clientAlls.push_back(WholeQuery(client, &nClient));
      rawAlls.push_back(all.Run(1));
      allRatios.push_back(clientAlls.back() / localAlls.back());
    }
  }
  const double localTrip = Median(localTrips), clientTrip = Median(clientTrips),
               raw = Median(raws);
  const double localAll = Median(localAlls), clientAll = Median(clientAlls),
               rawAll = Median(rawAlls);
  for (double v : {localTrip, clientTrip, raw, localAll, clientAll, rawAll}) {
    if (v < 0) {
      std::fprintf(stderr, "bench_client: a call failed\n");
      return 1;
    }
  }

  std::printf("bench_client: %d rows, %d round trips per run, medians of %d rounds\n", rows, calls,
              kRounds);
  std::printf("QuerySingleRecord round trip\n");
  std::printf("  local mode                  %9.1f us\n", localTrip * 1e6);
  std::printf("  client mode                 %9.1f us\n", clientTrip * 1e6);
  std::printf("  raw ping-pong %5zu/%5zu B  %9.1f us\n", req1, ans1, raw * 1e6);
  std::printf("  ratio client / (ping-pong + local) = %.2f (target <= 1.2)\n", Median(tripRatios));
  std::printf("Query of every row (%u rows in local mode, %u in client mode)\n", nLocal, nClient);
  std::printf("  local mode                  %9.2f ms\n", localAll * 1e3);
  std::printf("  client mode                 %9.2f ms\n", clientAll * 1e3);
  std::printf("  raw ping-pong %5zu/%8zu B %8.2f ms\n", reqAll, ansAll, rawAll * 1e3);
  std::printf("  ratio client / local = %.2f (target <= 1.5)\n", Median(allRatios));

  static_cast<IServerControl*>(client)->CloseConnection();
  client->NonDelegatingRelease();
  local->NonDelegatingRelease();
  // The service of this run.
  std::ifstream status;
  for (const auto& e : fs::directory_iterator(runtime)) {
    if (e.path().extension() == ".status") status.open(e.path());
  }
  std::string word;
  long pid = -1;
  if (status >> word >> pid && word == "pid" && pid > 0) {
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(10000);
  }
  fs::remove_all(run, ec);
  return 0;
}
