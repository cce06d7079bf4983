// The host's exit codes and messages tell what happened: a failed file
// makes scan fail, an unwritten thumbnail makes thumbs fail, errors name
// the reason, sql refuses several statements, Ctrl-C stops a query, and
// control characters in printed texts are escaped. The host runs as a
// program against a copy of the built library with a QXML.ini of the
// test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxml_test::BuildDir;
using Result = qxml_test::ProgramResult;

class HostOutcomeTest : public ::testing::Test {
 protected:
  HostOutcomeTest() {
    fs::create_directories(root_ / "lib");
    fs::copy_file(BuildDir() + "/lib/libqxml.so", root_ / "lib/libqxml.so");
    fs::copy_file(BuildDir() + "/lib/QXDB.db", root_ / "lib/QXDB.db");
    WriteIni("M:\\db");
  }

  void WriteIni(const std::string& dbFolder) {
    qxml_test::WriteTextFile(root_ / "lib/QXML.ini",
                             "[General]\nRegPath_QXMLkey=Software\\QXMLHostOutcome\n"
                             "DBFolderPath=" +
                                 dbFolder + "\n[Drives]\nM=" + root_.path() + "\n");
  }

  std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  Result Host(const std::vector<std::string>& args) {
    return qxml_test::RunProgram(Argv(args), env_, root_.path());
  }

  // Fills MusicInfo with n rows through the host.
  void FillMusic(int n) {
    const Result r = Host(
        {"sql",
         "INSERT INTO MusicInfo(mediaFullPath, title, mediaSize) WITH RECURSIVE c(x) AS "
         "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
             std::to_string(n) +
             ") SELECT 'M:\\MUSIC\\TRACK' || x || '.MP3', 'A title of track ' || x, x FROM c"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  qxml_test::TempDir root_;
  std::map<std::string, std::string> env_ = {{"HOME", root_.path()},
                                             {"XDG_DATA_HOME", root_ / "data"},
                                             {"XDG_CONFIG_HOME", root_ / "config"},
                                             {"QXML_REGISTRY_DIR", root_ / "registry"},
                                             {"QXML_DEBUG_LOG", root_ / "debug.log"}};
};

TEST_F(HostOutcomeTest, SqlRunsOneStatementAndRefusesSeveral) {
  FillMusic(3);
  struct Case {
    const char* sql;
    int exitCode;
    const char* stderrHas;
  } cases[] = {
      {"UPDATE MusicInfo SET mediaRating = 1; DELETE FROM MusicInfo", 2, "more than one statement"},
      {"UPDATE MusicInfo SET mediaRating = 2 WHERE title <> ';'; -- done", 0, ""},
      {"DELETE FROM MusicInfo /* ; */ WHERE _id = 3;", 0, ""},
      {"UPDATE MusicInfo SET mediaRating = 3;\nDROP TABLE MusicInfo;", 2,
       "more than one statement"},
  };
  for (const Case& c : cases) {
    const Result r = Host({"sql", c.sql});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.sql << "\n" << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.sql << "\n" << r.err;
  }
  // Only the single statements ran: rating 2 everywhere, row 3 deleted,
  // nothing of the refused texts.
  const Result r =
      Host({"query", "--table", "MusicInfo", "SELECT _id, mediaRating FROM MusicInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "row 1: _id=1 mediaRating=2\nrow 2: _id=2 mediaRating=2\nrows: 2\n");
}

TEST_F(HostOutcomeTest, FailuresExitWithOneAndNameTheReason) {
  // A database folder below a plain file can never be made.
  qxml_test::WriteTextFile(root_ / "plain", "");
  WriteIni("M:\\plain\\db");
  fs::create_directories(root_ / "pics");
  qxml_test::WriteTextFile(root_ / "pics/notes.txt", "hi");
  struct Case {
    std::vector<std::string> args;
    const char* outHas;
    const char* errHas;
  } cases[] = {
      {{"sql", "CREATE TABLE t(x)"}, "", "(location -1, kind 0, database folder M:\\plain\\db"},
      {{"sql", "CREATE TABLE t(x)"}, "", "plain/db: Not a directory"},
      {{"insert", "MusicInfo", "title=x"}, "", "the insert failed: E_FAIL"},
      {{"insert", "MusicInfo", "title=x"}, "", "plain/db: Not a directory"},
      {{"query", "SELECT * FROM MusicInfo"}, "", "plain/db: Not a directory"},
      // A missing file fails with the reason; a file that is no media file
      // is only not scanned.
      {{"scan", root_ / "pics/missing.jpg", root_ / "pics/notes.txt"},
       "missing.jpg: cannot open",
       ""},
      {{"scan", root_ / "pics/missing.jpg"}, "scanned: 0, not scanned: 0, failed: 1", ""},
      {{"scan", root_ / "pics/missing.jpg"}, "No such file or directory", ""},
      // Records made but not written.
      {{"scan", "--sample", root_ / "sample"}, "not written (database folder M:\\plain\\db", ""},
      {{"scan", root_ / "sample"}, "failed: 4", ""},
  };
  for (const Case& c : cases) {
    const Result r = Host(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << c.args[1] << "\n" << r.out;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.args[1] << "\n" << r.err;
  }
  // Files that are not scanned do not fail the command.
  const Result r = Host({"scan", root_ / "pics/notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("scanned: 0, not scanned: 1, failed: 0"), std::string::npos) << r.out;
}

TEST_F(HostOutcomeTest, ThumbsFailsWhenAThumbnailCannotBeWritten) {
  Result r = Host({"scan", "--sample", root_ / "sample"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A folder where one thumbnail file would go.
  fs::create_directories(root_ / "out/BEACH.small.jpg");
  r = Host({"thumbs", "--kind", "small", root_ / "out"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("thumbnails written: 3, failed: 1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("BEACH.small.jpg: Is a directory"), std::string::npos) << r.err;
  fs::remove(root_ / "out/BEACH.small.jpg");
  r = Host({"thumbs", "--kind", "small", root_ / "out"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("thumbnails written: 4\n"), std::string::npos) << r.out;
}

TEST_F(HostOutcomeTest, ControlCharactersArePrintedEscaped) {
  fs::create_directories(root_ / "pics");
  qxml_test::WriteTextFile(root_ / "pics/two\nlines.txt", "hi");
  qxml_test::WriteTextFile(root_ / "pics/esc\x1b[31m.txt", "hi");
  Result r = Host({"scan", root_ / "pics"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("pics\\two\\nlines.txt: not a file to scan\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pics\\esc\\x1B[31m.txt: not a file to scan\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

  r = Host({"insert", "MusicInfo", "mediaFullPath=M:\\A.MP3", "title=tab\there\nnext\x01\x7f"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Host({"query", "--table", "MusicInfo", "SELECT title FROM MusicInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "row 1: title=\"tab\\there\\nnext\\x01\\x7F\"\nrows: 1\n");
}

// Ctrl-C while the rows are printed: the host stops and exits with 130.
// The test holds the host's output pipe unread until the host is blocked
// writing into it, so the signal comes while rows remain to be printed.
TEST_F(HostOutcomeTest, InterruptStopsAQuery) {
  FillMusic(30000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::vector<std::string> argv = Argv({"query", "SELECT * FROM MusicInfo"});
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(fds[1]);
  const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Wait (at most 60 s) until the pipe is full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int queued = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &queued), 0);
    if (queued >= capacity) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(queued, capacity);
  kill(pid, SIGINT);
  // Read everything the host still writes, then its exit.
  std::string out;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the host did not stop";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(out.rfind("row 1: ", 0), 0u);
  EXPECT_EQ(out.find("row 30000:"), std::string::npos);
  EXPECT_EQ(out.find("rows: "), std::string::npos);
}

}  // namespace
