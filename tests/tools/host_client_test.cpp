// The host's client mode: "qxml --client" runs the database commands
// through the service process (a copy of the built MusicQXMLSvc.exe beside
// the library), and "qxml service status" tells whether it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxml_test::BuildDir;
using Result = qxml_test::ProgramResult;

// Each test gets its own root_ with the library, the template, the service program and a run
// folder. Every Qxml call is a separate process, so what carries over between calls is the files
// under root_ and the service process. TearDown runs before root_ is destroyed, so the service is
// told to stop while its folder still exists.
class HostClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "lib");
    mkdir((root_ / "run").c_str(), 0700);
    for (const char* f : {"libqxml.so", "QXDB.db", "MusicQXMLSvc.exe"}) {
      fs::copy_file(BuildDir() + "/lib/" + f, root_ / (std::string("lib/") + f));
    }
    // Replaces the copied mode with rwx for the owner alone, so the copy can be executed whatever
    // mode the build gave it.
    fs::permissions(root_ / "lib/MusicQXMLSvc.exe", fs::perms::owner_all);
    qxml_test::WriteTextFile(root_ / "lib/QXML.ini",
                             "[General]\nRegPath_QXMLkey=Software\\QXMLHostClient\n"
                             "ApplicationName=QXMLHostClientTest\nDBFolderPath=M:\\db\n"
                             "[Drives]\nM=" + root_.path() + "\n[Service]\nIdleExitSeconds=60\n");
  }
  // The service is not a child of this process, which starts only qxml, so waitpid cannot be used.
  // Signal 0 just asks whether the pid still exists, for at most 500 x 10 ms = 5 s.
  void TearDown() override {
    // The service writes its pid first in its status file.
    for (const auto& e : fs::directory_iterator(root_ / "run")) {
      if (e.path().extension() != ".status") continue;
      std::ifstream in(e.path());
      std::string word;
      long pid = -1;
      // The pid must be positive, because kill with 0 or a negative number would signal a whole
      // process group.
      if (in >> word >> pid && word == "pid" && pid > 0) {
        kill(static_cast<pid_t>(pid), SIGTERM);
        for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(10000);
      }
    }
  }

  Result Qxml(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qxml_test::RunProgram(argv,
                                 {{"HOME", root_.path()},
                                  {"XDG_DATA_HOME", root_ / "data"},
                                  {"XDG_CONFIG_HOME", root_ / "config"},
                                  {"QXML_RUNTIME_DIR", root_ / "run"},
                                  {"QXML_REGISTRY_DIR", root_ / "registry"}},
                                 root_.path());
  }

  qxml_test::TempDir root_;
};

TEST_F(HostClientTest, ClientModeSeesTheSameRows) {
  Result r = Qxml({"service", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("service: not running"), std::string::npos) << r.out;

  // One row is written through the service and the other by a local process, so the comparison
  // below crosses both ways.
  r = Qxml({"--client", "insert", "MusicInfo", "mediaFullPath=M:\\MUSIC\\A.MP3",
            "title=It's mine", "mediaRating=3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Qxml({"insert", "PictureInfo", "mediaFullPath=M:\\PIC\\B.JPG", "mediaRating=5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  for (const char* sql : {"SELECT _id, title, mediaRating FROM MusicInfo",
                          "SELECT * FROM PictureInfo", "SELECT COUNT(*) AS COUNT FROM MusicInfo"}) {
    const Result local = Qxml({"query", sql});
    const Result client = Qxml({"--client", "query", sql});
    ASSERT_EQ(local.exitCode, 0) << local.err;
    ASSERT_EQ(client.exitCode, 0) << client.err;
    EXPECT_EQ(local.out, client.out) << sql;
    // Without this check, two equally empty outputs would pass as equal.
    EXPECT_NE(local.out.find("rows: 1"), std::string::npos) << local.out;
  }

  // The client processes have ended by now, so this shows that the service outlives them.
  r = Qxml({"service", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("service: running, pid "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("api socket: " + (root_ / "run")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QXMLHostClientTest_MediaLibrary.sock"), std::string::npos) << r.out;

  r = Qxml({"service", "stop"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
