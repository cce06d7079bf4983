// IAgent::LaunchITunes while a program named iTunes.exe runs. That name is
// seen by every process of the machine, so this test runs alone (its
// binary is RUN_SERIAL).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "server/library_test_env.h"

namespace qxml_test {
namespace {

class ITunesLaunchTest : public LibraryTest {
 protected:
  void SetUp() override {
    WriteIni("[General]\nRegPath_QXMLkey=Software\\QXMLTest\n");
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  }
  void TearDown() override { Release(lib_); }
  CMediaLibrary* lib_ = nullptr;
};

TEST_F(ITunesLaunchTest, LaunchWhileITunesRunsDoesNotReadTheRegistry) {
  const std::string exe = root_ / "iTunes.exe";
  WriteTextFile(exe, ReadTextFile("/bin/sleep"));
  chmod(exe.c_str(), 0755);
  qxml::Process running;
  ASSERT_TRUE(running.Start({exe, "30"}));
  DWORD pid = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CMediaLibrary::CheckIsProcessExistByName(u"iTunes.exe", &pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lib_->LaunchITunes(), S_OK);  // no installation key exists
  EXPECT_TRUE(running.Terminate(1));
  running.Wait(30000);
}

}  // namespace
}  // namespace qxml_test
