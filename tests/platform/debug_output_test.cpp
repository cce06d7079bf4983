// The debug output and the debug log on top of it.
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/sync.h"
#include "core/debug_log.h"
#include "test_env.h"

namespace qxml {
namespace {

using qxml_test::ReadTextFile;
using qxml_test::ScopedEnv;
using qxml_test::TempDir;

// Gives the tests a registry folder and a log file of their own through two environment variables.
// The members' order matters: dir_ comes first because the initialisers of reg_ and log_ use its
// path, and they are destroyed before it.
class DebugLogTest : public ::testing::Test {
 protected:
  // The switches are cached for the whole process, so a value read by an earlier test would leak
  // into this one. The members are built before SetUp runs, so the environment variables are set
  // by now.
  void SetUp() override { ResetDebugSwitchesForTest(); }
  void TearDown() override { ResetDebugSwitchesForTest(); }
  // Writes to the registry but leaves the cached switches alone; a test that has already queried
  // one must reset them to see the new value. A failed ASSERT here leaves this helper, not the
  // calling test.
  void SetSwitch(const char16_t* name, DWORD v) {
    RegKey k;
    ASSERT_EQ(k.Create(RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword(name, v), ERROR_SUCCESS);
  }
  std::string Log() const { return ReadTextFile(dir_ / "log.txt"); }
  TempDir dir_;
  ScopedEnv reg_{"QXML_REGISTRY_DIR", dir_ / "reg"};
  ScopedEnv log_{"QXML_DEBUG_LOG", dir_ / "log.txt"};
};

TEST_F(DebugLogTest, OutputGoesToTheLogFileWhole) {
  OutputDebugStringW(u"wide \u00e9\n");
  OutputDebugStringA("narrow\n");
  // The view spans all nine characters, yet the output ends at the embedded NUL: "cut" is logged
  // without "here" or the line break.
  OutputDebugStringA(std::string_view("cut\0here\n", 9));
  EXPECT_EQ(Log(), "wide \xc3\xa9\nnarrow\ncut");
}

TEST_F(DebugLogTest, NoKeyMeansEverythingOff) {
  EXPECT_FALSE(IsDumpMsgEnabled());
  EXPECT_FALSE(IsDumpRefEnabled());
  EXPECT_FALSE(IsReconnectDisabled());
  // A missing key still counts as a completed reading.
  EXPECT_EQ(GetDebugSwitches().loaded, 1);
  DebugLogW(u"[QXML][Test] %d", 1);
  EXPECT_EQ(Log(), "");
}

TEST_F(DebugLogTest, SwitchValues) {
  // A nonzero value means on, including the one with all bits set, which would be -1 as a signed
  // number.
  struct Case { DWORD value; bool on; } cases[] = {{0, false}, {1, true}, {0xFFFFFFFFu, true}};
  for (const auto& c : cases) {
    SetSwitch(u"DumpMsg", c.value);
    SetSwitch(u"ReconnectDisable", c.value);
    // Without this reset the second round would still see the 0 cached in the first.
    ResetDebugSwitchesForTest();
    EXPECT_EQ(IsDumpMsgEnabled(), c.on) << c.value;
    EXPECT_EQ(IsReconnectDisabled(), c.on) << c.value;
    EXPECT_FALSE(IsDumpRefEnabled());
  }
}

TEST_F(DebugLogTest, SwitchesAreReadOncePerProcess) {
  SetSwitch(u"DumpMsg", 1);
  EXPECT_TRUE(IsDumpMsgEnabled());
  SetSwitch(u"DumpMsg", 0);
  EXPECT_TRUE(IsDumpMsgEnabled());  // still the first reading
}

TEST_F(DebugLogTest, LinesAreCutAt1023UnitsAndEndWithABreak) {
  SetSwitch(u"DumpMsg", 1);
  DebugLogW(u"[CMediaLibrary][Initialize]Filter Path = %s", u"C:\\X");
  DebugLogA("[QXML][CPipeClient] id = %d\n", 5);
  // The logger adds its own break even when the text already ends with one, hence the blank line
  // after "id = 5".
  EXPECT_EQ(Log(), "[CMediaLibrary][Initialize]Filter Path = C:\\X\n[QXML][CPipeClient] id = 5\n\n");

  TempDir other;
  // Redirects the log in mid-test, which works because the path is not kept from the earlier
  // writes.
  ScopedEnv log("QXML_DEBUG_LOG", other / "cut.txt");
  DebugLogW(u"%s", std::u16string(2000, u'w'));
  DebugLogA("%s", std::string(2000, 'a'));
  // A surrogate pair at the cut is dropped whole.
  std::u16string pair(1022, u'p');
  pair += u"\U0001F600tail";
  DebugLogW(u"%s", pair);
  std::string utf8(1022, 'u');
  utf8 += "\xc3\xa9tail";
  DebugLogA("%s", utf8);
  // The limit of 1023 counts UTF-16 units in the wide call and bytes in the narrow one. In the
  // last two lines the character at the cut takes positions 1023 and 1024, so it is left out and
  // 1022 remain.
  EXPECT_EQ(ReadTextFile(other / "cut.txt"), std::string(1023, 'w') + "\n" + std::string(1023, 'a') + "\n" +
                                                 std::string(1022, 'p') + "\n" + std::string(1022, 'u') + "\n");
}

TEST_F(DebugLogTest, ConcurrentLinesNeverInterleave) {
  SetSwitch(u"DumpMsg", 1);
  constexpr int kThreads = 4, kLines = 200;
  Thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(threads[t].Start([t] {
      // Each thread repeats one letter of its own, 'a' to 'd', and 900 units stay below the cut,
      // so a mixed or shortened line can be recognised.
      for (int i = 0; i < kLines; ++i) DebugLogW(u"%s", std::u16string(900, static_cast<char16_t>(u'a' + t)));
    }));
  }
  for (auto& t : threads) ASSERT_TRUE(t.Join(30000));
  const std::string log = Log();
  size_t pos = 0;
  int lines = 0;
  while (pos < log.size()) {
    const size_t nl = log.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = log.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 900u);
    // Comparing with the line's own first letter finds a foreign character without knowing which
    // thread wrote the line.
    EXPECT_EQ(line, std::string(900, line[0]));
    pos = nl + 1;
    ++lines;
  }
  // The total of 800 catches lines that were lost whole, which the checks in the loop cannot see.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace qxml
