// Fixture of the client-mode tests: a library object of the test process
// with a module folder of its own holding QXML.ini (ApplicationName set),
// the template, and a copy of the built service program, a private runtime
// folder for the sockets, and helpers to find, stop and kill the service
// processes a test started.
#ifndef QXML_TESTS_SERVICE_SERVICE_TEST_ENV_H_
#define QXML_TESTS_SERVICE_SERVICE_TEST_ENV_H_

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/fsuid.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "data/database_files_test_util.h"
#include "data/dispatch_test_env.h"
#include "platform/local_socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "server/library_test_env.h"

namespace qxml_test {

constexpr char kTestAppName[] = "QXMLClientTest";

// True once pid has ended: reaped, gone, or a zombie whose threads have all
// ended (a killed process's first thread turns zombie while the others may
// still hold its descriptors).
inline bool ProcessGone(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return true;
  if (kill(pid, 0) != 0) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool zombie = false;
  long threads = -1;
  while (std::getline(in, line)) {
    if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
    if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
  }
  return zombie && threads <= 1;
}

inline bool WaitProcessGone(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (ProcessGone(pid)) return true;
    qxml::SleepMs(10);
  }
  return ProcessGone(pid);
}

// Forks a child that runs body as another user (nobody, 65534) for
// SO_PEERCRED while its file access stays this process's (so it reaches the
// test's private runtime folder), and exits with body's result (3 when the
// user cannot be changed). Needs root. The caller waits for the pid.
inline pid_t ForkAsOtherUser(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (setresuid(65534, 65534, geteuid()) != 0) _exit(3);
  setfsuid(0);
  _exit(body());
}

class ServiceTest : public LibraryTest {
 protected:
  void SetUp() override {
    mkdir(RuntimeDir().c_str(), 0700);
    runtime_ = std::make_unique<ScopedEnv>("QXML_RUNTIME_DIR", RuntimeDir());
    ASSERT_TRUE(MakeCatalogueFile(ModuleDir() + "/QXDB.db"));
    WriteIni(IniText());
    const char* build = std::getenv("QXML_TEST_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string exe = std::string(build) + "/lib/MusicQXMLSvc.exe";
    ASSERT_EQ(access(exe.c_str(), X_OK), 0) << exe;
    // A copy, not a link: the service finds QXML.ini beside its own file.
    std::filesystem::copy_file(exe, ServiceExe(),
                               std::filesystem::copy_options::overwrite_existing);
    chmod(ServiceExe().c_str(), 0755);
  }
  void TearDown() override {
    if (lib_ != nullptr) Release(lib_);
    lib_ = nullptr;
    StopAllServices();
  }

  virtual std::string IniText() const {
    return std::string("[General]\nRegPath_QXMLkey=Software\\QXMLClientTest\n") +
           "ApplicationName=" + kTestAppName + "\nDBFolderPath=QXMLTestDb\n" +
           "[Setting]\nAlwaysSyncDB=TRUE\n[Service]\nIdleExitSeconds=120\n";
  }
  std::string RuntimeDir() const { return root_ / "run"; }
  std::string ServiceExe() const { return ModuleDir() + "/MusicQXMLSvc.exe"; }
  // The catalogue folder under the current XDG_DATA_HOME.
  std::string CatalogueDir() const {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/QXMLTestDb";
  }

  std::u16string BaseName() const {
    std::u16string user;
    EXPECT_TRUE(qxml::GetUserLoginName(&user));
    return user + u"_" + qxml::Utf8ToUtf16(kTestAppName);
  }
  std::string ApiSocketPath() const {
    std::string path;
    EXPECT_TRUE(qxml::PipeSocketPath(
        std::u16string(qxml::kPipeNamePrefix) + BaseName() + u"_MediaLibrary", &path));
    return path;
  }
  std::string StatusPath() const {
    return qxml::SocketStatusPath(ApiSocketPath());
  }
  // The pid the running service wrote into its status file; -1 when none.
  pid_t ServicePid() const {
    std::ifstream in(StatusPath());
    std::string word;
    long pid = -1;
    if (in >> word >> pid && word == "pid") return static_cast<pid_t>(pid);
    return -1;
  }
  // Waits until a service listens on the API socket.
  bool WaitServiceListening(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      qxml::LocalSocket s;
      if (qxml::ConnectLocalSocket(ApiSocketPath(), &s)) {
        if (ServicePid() > 0) {
          seen_.insert(ServicePid());
          return true;
        }
      }
      qxml::SleepMs(20);
    }
    return false;
  }

  // A library object of the test process in client mode, connected.
  IAgent* OpenClient(HRESULT* hrOut = nullptr) {
    lib_ = NewLibrary();
    EXPECT_EQ(lib_->Initialize(0, 0), S_OK);
    const HRESULT hr = static_cast<IServerControl*>(lib_)->InitConnection(0, 3);
    if (hrOut != nullptr) {
      *hrOut = hr;
    } else {
      EXPECT_EQ(hr, S_OK);
    }
    if (ServicePid() > 0) seen_.insert(ServicePid());
    return lib_;
  }

  void Remember(pid_t pid) {
    if (pid > 0) seen_.insert(pid);
  }
  // Stops (SIGTERM, which commits) every service this test saw.
  void StopAllServices() {
    Remember(ServicePid());
    for (pid_t pid : seen_) {
      if (ProcessGone(pid)) continue;
      kill(pid, SIGTERM);
      if (!WaitProcessGone(pid, 10000)) {
        kill(pid, SIGKILL);
        WaitProcessGone(pid, 5000);
      }
    }
    seen_.clear();
  }

  CMediaLibrary* lib_ = nullptr;
  std::unique_ptr<ScopedEnv> runtime_;
  std::set<pid_t> seen_;
};

}  // namespace qxml_test

#endif  // QXML_TESTS_SERVICE_SERVICE_TEST_ENV_H_
