// The qxreg command-line tool, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "test_env.h"

namespace qxml {
namespace {

struct Result {
  int code;
  std::string out;
  std::string err;
};

class QxregTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("QXML_TEST_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    tool_ = std::string(build) + "/bin/qxreg";
  }
  // Runs the tool with the given arguments (single-quoted for the shell
  // of popen; the test's own texts hold no quote).
  Result Run(const std::vector<std::string>& args) {
    std::string cmd = "'" + tool_ + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + (dir_ / "err") + "'";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = qxml_test::ReadTextFile(dir_ / "err");
    return r;
  }
  qxml_test::TempDir dir_;
  qxml_test::ScopedEnv env_{"QXML_REGISTRY_DIR", dir_ / "reg"};
  std::string tool_;
};

TEST_F(QxregTest, SetGetListDelete) {
  const std::string key = "Software\\Morvane\\Common\\QXML";
  EXPECT_EQ(Run({"set", "HKLM", key, "DumpMsg", "--dword", "1"}).code, 0);
  EXPECT_EQ(Run({"set", "HKLM", key, "Mask", "--dword", "0xFFFFFFFF"}).code, 0);
  EXPECT_EQ(Run({"set", "HKLM", key, "Name", "--sz", "a b \xc3\xa9"}).code, 0);
  EXPECT_EQ(Run({"set", "HKLM", key + "\\Sub", "X", "--dword", "0"}).code, 0);
  Result r = Run({"get", "HKLM", key, "dumpmsg"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(Run({"get", "HKLM", key, "Mask"}).out, "4294967295\n");
  EXPECT_EQ(Run({"get", "HKLM", key, "Name"}).out, "a b \xc3\xa9\n");
  r = Run({"list", "HKLM", key});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Sub\\\nDumpMsg REG_DWORD 1\nMask REG_DWORD 4294967295\nName REG_SZ a b \xc3\xa9\n");

  // What the tool wrote is what the library reads.
  RegKey k;
  ASSERT_EQ(k.Open(RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(k.QueryDword(u"DumpMsg", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);

  EXPECT_EQ(Run({"delete", "HKLM", key, "Mask"}).code, 0);
  EXPECT_NE(Run({"get", "HKLM", key, "Mask"}).code, 0);
  EXPECT_EQ(Run({"delete", "HKLM", key}).code, 0);
  EXPECT_NE(Run({"list", "HKLM", key}).code, 0);
  EXPECT_EQ(Run({"list", "HKLM", "Software\\Morvane\\Common"}).out, "");
}

TEST_F(QxregTest, ErrorsGoToStderrWithNonZeroExit) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"get", "HKCU", "Missing", "V"},
      {"get", "HKXX", "K", "V"},
      {"set", "HKCU", "K", "V"},
      {"set", "HKCU", "K", "V", "--dword", "-1"},
      {"set", "HKCU", "K", "V", "--dword", "4294967296"},
      {"set", "HKCU", "K", "V", "--dword", "12x"},
      {"set", "HKCU", "K", "V", "--qword", "1"},
      {"frob", "HKCU", "K"},
      {"delete", "HKCU", "Missing"},
  };
  for (const auto& args : bad) {
    const Result r = Run(args);
    EXPECT_NE(r.code, 0) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qxreg"), std::string::npos);
}

}  // namespace
}  // namespace qxml
