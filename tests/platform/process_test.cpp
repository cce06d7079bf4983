/*
 * Runs real programs to check how Process starts them, waits for them, ends them and reports their
 * exit codes, and checks how Windows command lines are split and quoted. A Process goes from Start
 * through Wait or WaitForAny to GetExitCode, which gives STILL_ACTIVE while the program runs. A
 * detached program has no Process object, so its test follows it by pid and by executable name.
 * The command-line tests start nothing: they compare split results with fixed lists and then split
 * a line that AppendWindowsArgument has built.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/text.h"
#include "test_env.h"

namespace qxml {
namespace {

TEST(ProcessTest, RunsWithArgvAndReportsExitCode) {
  qxml_test::TempDir dir;
  const std::string out = dir / "out";
  // Each argument reaches the program as it stands: no shell splits or
  // expands it.
  Process p;
  // After -c and the script, "sh" fills $0, so the next three strings are $1 to $3. The script
  // quotes them, so any splitting or expansion seen in the file would have come from Start.
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3\"; exit 7", "sh",
                       "two words", "$HOME;*", out}));
  EXPECT_GT(p.Pid(), 0);
  ASSERT_EQ(p.Wait(10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(p.GetExitCode(&code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(qxml_test::ReadTextFile(out), "two words|$HOME;*");
}

TEST(ProcessTest, ChildStdinIsEmpty) {
  qxml_test::TempDir dir;
  Process p;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "cat > \"$1\"", "sh", dir / "in"}));
  ASSERT_EQ(p.Wait(10000), WAIT_OBJECT_0);  // cat sees end of input at once
  EXPECT_EQ(qxml_test::ReadTextFile(dir / "in"), "");
}

TEST(ProcessTest, WaitTogetherWithEventsAndTerminate) {
  Process p;
  ASSERT_TRUE(p.Start({"/bin/sleep", "30"}));
  DWORD code = 0;
  ASSERT_TRUE(p.GetExitCode(&code));
  EXPECT_EQ(code, STILL_ACTIVE);
  Event interrupt(false, false);
  EXPECT_EQ(WaitForAny({&interrupt, &p}, 20), WAIT_TIMEOUT);
  interrupt.Set();
  // This wait uses up the event's signal, which lets the next call with the same list report the
  // process at index 1.
  EXPECT_EQ(WaitForAny({&interrupt, &p}, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(p.Terminate(0));
  EXPECT_EQ(WaitForAny({&interrupt, &p}, 10000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(p.Wait(10000), WAIT_OBJECT_0);
  ASSERT_TRUE(p.GetExitCode(&code));
  EXPECT_EQ(code, 0u);  // the code given to Terminate
  EXPECT_FALSE(p.Terminate(1));  // already ended
  EXPECT_EQ(p.Wait(0), WAIT_OBJECT_0);  // stays signalled once collected
}

TEST(ProcessTest, StartFailures) {
  Process p;
  // A program that can't be run makes Start itself fail with an error code; it does not show up as
  // a child that exits early. The same object is used for each attempt and stays invalid.
  EXPECT_FALSE(p.Start({}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(p.Start({"/nonexistent/program"}));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(p.Start({"/etc/hostname"}));  // not executable
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.Wait(0), WAIT_FAILED);
  DWORD code;
  EXPECT_FALSE(p.GetExitCode(&code));
}

TEST(ProcessTest, DetachedStartAndFindByName) {
  qxml_test::TempDir dir;
  // A copy of sleep under a name nobody else uses.
  const std::string exe = dir / "qxml-probe-sleep";
  SetDriveTable({{u'T', dir.path()}});
  // The drive table names only T:, yet Z:\bin\sleep is found, so Z: reaches the root of the file
  // system without an entry.
  ASSERT_TRUE(CopyFileW(u"Z:\\bin\\sleep", u"T:\\qxml-probe-sleep", false));
  pid_t pid = 0;
  // Nothing has the name before the start, so a later match must be the copy started here.
  EXPECT_FALSE(FindProcessByExeName("qxml-probe-sleep", &pid));
  pid_t started = 0;
  ASSERT_TRUE(StartDetachedProcess({exe, "30"}, &started));
  bool found = false;
  // The name may not be visible the moment the start returns, so the search is repeated up to 500
  // times, 10 ms apart, for about 5 seconds.
  for (int i = 0; i < 500 && !found; ++i) {
    found = FindProcessByExeName("qxml-probe-sleep", &pid);
    if (!found) SleepMs(10);
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(pid, started);
  EXPECT_FALSE(FindProcessByExeName("QXML-PROBE-SLEEP", &pid));  // case-sensitive
  EXPECT_FALSE(FindProcessByExeName("qxml-probe", &pid));        // whole name only
  // There is no handle to end the detached program with, and it would sleep on for 30 seconds.
  kill(started, SIGKILL);
  EXPECT_FALSE(StartDetachedProcess({"/nonexistent"}));
  // The table outlives the test, so the entry for the temporary folder is taken out.
  SetDriveTable({});
}

TEST(ProcessTest, SplitsWindowsCommandLines) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  };
  // Backslashes are special only in a run that ends at a quote. Three and a quote, as in a\\\"b,
  // leave one backslash and a literal quote; four and a quote leave two backslashes and open a
  // quoted part. In a\\\b, all three stay.
  const Case cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
      {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
      {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      {u"p \"\" x \"\"", {u"p", u"", u"x", u""}},
      {u"p \"a\"\"\"b\"", {u"p", u"a\"b"}},        // the third quote of a run is literal
      {u"p a\"b\"\" c d", {u"p", u"ab\"", u"c", u"d"}},
      {u"p\ta\t\tb  ", {u"p", u"a", u"b"}},
      {u"p \"open", {u"p", u"open"}},
      // The program takes backslashes and a quote as they stand.
      {u"\"C:\\Program Files\\a\\\" b", {u"C:\\Program Files\\a\\", u"b"}},
      {u"C:\\x\\y.exe\"z a", {u"C:\\x\\y.exe\"z", u"a"}},
      {u"\"Z:\\lib\\snapcut.exe\" \"Z:\\v\\my clip.mp4\" 1000 \"Z:\\c\\G\" null \"Z:\\c\\G.inf\" null "
       u"null BELOW_NORMAL_PRIORITY_CLASS",
       {u"Z:\\lib\\snapcut.exe", u"Z:\\v\\my clip.mp4", u"1000", u"Z:\\c\\G", u"null",
        u"Z:\\c\\G.inf", u"null", u"null", u"BELOW_NORMAL_PRIORITY_CLASS"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << Utf16ToUtf8(c.line);
  }
}

TEST(ProcessTest, WindowsArgumentsRoundTrip) {
  const std::vector<std::u16string> args = {
      u"plain", u"", u"two words", u"tab\there", u"say \"hi\"", u"\"", u"\\", u"a\\", u"a\\\\",
      u"a\\\"b", u"C:\\dir with space\\", u"\"\"\"", u"x\\\\\"y z", u"/tmp/a \"b\" c/clip 1.mp4"};
  // The program name is written by hand because it follows its own rules: backslashes before its
  // closing quote are not escapes.
  std::u16string line = u"\"Z:\\lib\\snapcut.exe\"";
  for (const std::u16string& a : args) AppendWindowsArgument(a, &line);
  std::vector<std::u16string> expected = {u"Z:\\lib\\snapcut.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(SplitWindowsCommandLine(line), expected) << Utf16ToUtf8(line);
  std::u16string one;
  AppendWindowsArgument(u"a b", &one);
  EXPECT_EQ(one, u"\"a b\"");  // no leading space on an empty line
  // No blank or quote in it, so it is added without quotes and its backslash is not doubled. The
  // separating space comes from the line being non-empty.
  AppendWindowsArgument(u"c\\d", &one);
  EXPECT_EQ(one, u"\"a b\" c\\d");
}

}  // namespace
}  // namespace qxml
