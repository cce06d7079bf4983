#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "test_env.h"

namespace qxml {
namespace {

TEST(ProcessTest, RunsWithArgvAndReportsExitCode) {
  qxml_test::TempDir dir;
  const std::string out = dir / "out";
  // Each argument reaches the program as it stands: no shell splits or
  // expands it.
  Process p;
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
  ASSERT_TRUE(CopyFileW(u"Z:\\bin\\sleep", u"T:\\qxml-probe-sleep", false));
  pid_t pid = 0;
  EXPECT_FALSE(FindProcessByExeName("qxml-probe-sleep", &pid));
  pid_t started = 0;
  ASSERT_TRUE(StartDetachedProcess({exe, "30"}, &started));
  bool found = false;
  for (int i = 0; i < 500 && !found; ++i) {
    found = FindProcessByExeName("qxml-probe-sleep", &pid);
    if (!found) SleepMs(10);
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(pid, started);
  EXPECT_FALSE(FindProcessByExeName("QXML-PROBE-SLEEP", &pid));  // case-sensitive
  EXPECT_FALSE(FindProcessByExeName("qxml-probe", &pid));        // whole name only
  kill(started, SIGKILL);
  EXPECT_FALSE(StartDetachedProcess({"/nonexistent"}));
  SetDriveTable({});
}

}  // namespace
}  // namespace qxml
