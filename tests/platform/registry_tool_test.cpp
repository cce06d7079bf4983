// The qxreg command-line tool, run as a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "test_env.h"
#include "test_support.h"

namespace qxml {
namespace {

// Carries one finished run of the tool; Run moves the two output strings out of the ProgramResult.
struct Result {
  int code;
  std::string out;
  std::string err;
};

class QxregTest : public ::testing::Test {
 protected:
  // If QXML_TEST_BUILD_DIR is unset, the fatal assertion ends SetUp and GoogleTest skips the test
  // body, so Run is not reached with an empty tool_.
  void SetUp() override {
    const char* build = std::getenv("QXML_TEST_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    tool_ = std::string(build) + "/bin/qxreg";
  }
  // Runs the tool with the given arguments (at most 60 s).
  Result Run(const std::vector<std::string>& args) {
    // The tool's own path is argv[0], so Run({}) still starts the program, just without arguments.
    std::vector<std::string> argv = {tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    qxml_test::ProgramResult r = qxml_test::RunProgram(argv, {}, dir_.path());
    return Result{r.exitCode, std::move(r.out), std::move(r.err)};
  }
  qxml_test::TempDir dir_;
  // Declared after dir_ because its initializer uses it. Destruction runs in reverse, so the
  // variable is restored before the folder is removed.
  qxml_test::ScopedEnv env_{"QXML_REGISTRY_DIR", dir_ / "reg"};
  std::string tool_;
};

TEST_F(QxregTest, SetGetListDelete) {
  const std::string key = "Software\\Morvane\\Common\\QXML";
  EXPECT_EQ(Run({"set", "HKLM", key, "DumpMsg", "--dword", "1"}).code, 0);
  // The largest DWORD goes in as hexadecimal and must come back as unsigned decimal, 4294967295
  // and not -1.
  EXPECT_EQ(Run({"set", "HKLM", key, "Mask", "--dword", "0xFFFFFFFF"}).code, 0);
  EXPECT_EQ(Run({"set", "HKLM", key, "Name", "--sz", "a b \xc3\xa9"}).code, 0);
  EXPECT_EQ(Run({"set", "HKLM", key + "\\Sub", "X", "--dword", "0"}).code, 0);
  // Written as DumpMsg and asked for as dumpmsg: value names match without regard to case, while
  // the listing below keeps the written spelling.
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

  // With a value name, delete removes that value alone. Without one it removes the key, here while
  // it still holds the subkey Sub.
  EXPECT_EQ(Run({"delete", "HKLM", key, "Mask"}).code, 0);
  EXPECT_NE(Run({"get", "HKLM", key, "Mask"}).code, 0);
  EXPECT_EQ(Run({"delete", "HKLM", key}).code, 0);
  EXPECT_NE(Run({"list", "HKLM", key}).code, 0);
  EXPECT_EQ(Run({"list", "HKLM", "Software\\Morvane\\Common"}).out, "");
}

TEST_F(QxregTest, ErrorsGoToStderrWithNonZeroExit) {
  // The --dword rows surround the accepted range of 0 to 4294967295: -1 lies below it, 4294967296
  // is one too many, and 12x has a tail after its digits.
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
    // The first row is empty, so args[0] may be read only after the check.
    EXPECT_NE(r.code, 0) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }
  // Help that was asked for counts as success and goes to stdout, which the failing calls above
  // leave empty.
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qxreg"), std::string::npos);
}

}  // namespace
}  // namespace qxml
