// The database commands of the command-line host qxml (insert, query, sql,
// commit), run as a program against a copy of the built library whose
// QXML.ini names a database folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxml_test::BuildDir;
using Result = qxml_test::ProgramResult;

// Qxml starts a new process for each command, so a row that a later command prints must have come
// through the database files under root_. The commands of a test therefore build on each other and
// cannot be reordered.
class HostCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "music");
    fs::copy_file(BuildDir() + "/lib/libqxml.so", root_ / "lib/libqxml.so");
    fs::copy_file(BuildDir() + "/lib/QXDB.db", root_ / "lib/QXDB.db");
    qxml_test::WriteTextFile(root_ / "music/a.mp3", "");
    // Drive M is root_ itself, so M:\db is root_/db, and root_/music/a.mp3 is stored as
    // M:\MUSIC\A.MP3.
    qxml_test::WriteTextFile(root_ / "lib/QXML.ini",
                             "[General]\nRegPath_QXMLkey=Software\\QXMLHostCommands\n"
                             "DBFolderPath=M:\\db\n"
                             "[Drives]\nM=" + root_.path() + "\n");
  }

  // Runs qxml with --lib and args, at most 60 s.
  Result Qxml(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These values replace the ones test_main set for the whole test process, which would
    // otherwise be inherited and shared between tests.
    return qxml_test::RunProgram(argv,
                                 {{"HOME", root_.path()},
                                  {"XDG_DATA_HOME", root_ / "data"},
                                  {"XDG_CONFIG_HOME", root_ / "config"},
                                  {"QXML_REGISTRY_DIR", root_ / "registry"}},
                                 root_.path());
  }

  qxml_test::TempDir root_;
};

TEST_F(HostCommandsTest, InsertQuerySqlCommit) {
  // The values sit at the edges of number parsing. 0x9000000000000001 is 9 x 2^60 + 1 =
  // 10376293541461622785, above the signed 64-bit range; -1 in a 32-bit column reads back as
  // 4294967295; and 010 must give 10, not octal 8.
  Result r = Qxml({"insert", "MusicInfo", "mediaFullPath=" + (root_ / "music/a.mp3"),
                   "title=It's mine", "mediaSize=0x9000000000000001", "rightFlags=-1",
                   "trackNumber=010"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(root_ / "db/QXDB_SUB_INFO.db"));

  // Another location and table go to a database file of their own. FFD8FF00 is eight hex digits,
  // hence the <4 bytes> printed further down.
  r = Qxml({"insert", "--location", "D", "ThumbnailSmall", "mediaFullPath=M:\\MUSIC\\A.MP3",
            "thumbnail=FFD8FF00"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(root_ / "db/QXDB_D_SUB_SMALL.db"));

  // The path was stored in the catalogue's form, so the lookup kind finds it.
  r = Qxml({"query", "27", root_ / "music/a.mp3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "row 1: _id=1 mediaFullPath=\"M:\\MUSIC\\A.MP3\"\nrows: 1\n");

  // The next process already sees the new rating, although the commit command runs only at the end
  // of the test.
  r = Qxml({"sql", "UPDATE MusicInfo SET mediaRating = 4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The expected fields do not follow the SELECT: mediaSize is printed before mediaRating, and
  // trackNumber before rightFlags.
  r = Qxml({"query", "--table", "MusicInfo",
            "SELECT title, mediaRating, mediaSize, rightFlags, trackNumber FROM MusicInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Numbers are decimal even with a leading zero.
  EXPECT_EQ(r.out,
            "row 1: title=\"It's mine\" mediaSize=10376293541461622785 mediaRating=4 "
            "trackNumber=10 rightFlags=4294967295\nrows: 1\n");

  // Location 3 is the one the insert named D; the row comes back under either spelling.
  r = Qxml({"query", "--location", "3", "--kind", "1", "SELECT * FROM ThumbnailSmall"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "row 1: ThumbnailID=1 mediaFullPath=\"M:\\MUSIC\\A.MP3\" thumbnail=<4 bytes>\n"
            "rows: 1\n");

  // A query that matches nothing is a success with exit code 0, not an error.
  r = Qxml({"query", "SELECT * FROM MusicInfo WHERE mediaRating > 9"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "rows: 0\n");

  r = Qxml({"commit"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "committed\n");
}

TEST_F(HostCommandsTest, ErrorsGoToStderrWithAnExitCode) {
  // Exit code 2 means the host refused the arguments, 1 that the statement itself failed. The two
  // ratings lie just outside 32 bits: cut down, 4294967296 would become 0 and -2147483649 would
  // become 2147483647.
  static const struct {
    std::vector<std::string> args;
    int exitCode;
  } kCases[] = {
      {{"insert", "NoTable", "a=1"}, 2},
      {{"insert", "MusicInfo", "nocolumn=1"}, 2},
      {{"insert", "MusicInfo", "mediaSize=big"}, 2},
      // A 32-bit column is never given a value cut to 32 bits.
      {{"insert", "MusicInfo", "mediaRating=4294967296"}, 2},
      {{"insert", "MusicInfo", "mediaRating=-2147483649"}, 2},
      {{"insert", "MusicInfo", "mediaRating= 1"}, 2},
      {{"insert", "MusicInfo", "mediaSize=-0x"}, 2},
      {{"insert", "MusicInfo"}, 2},
      {{"insert", "--location", "99", "MusicInfo", "title=x"}, 2},
      {{"insert", "MusicInfo", "title=x", "--kind"}, 2},
      {{"sql", "NOT SQL AT ALL"}, 1},
      {{"query", "SELEKT 1"}, 1},
      {{"query", "0"}, 2},  // a kind without a statement
      {{"commit", "extra"}, 2},
  };
  for (const auto& c : kCases) {
    const Result r = Qxml(c.args);
    // The message reads args[1], so each case needs at least two arguments.
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(r.err.empty()) << c.args[0];
  }
  for (const char* command : {"insert", "query", "sql", "commit"}) {
    const Result r = Qxml({command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_NE(r.out.find("usage: qxml"), std::string::npos) << command;
  }
}

}  // namespace

namespace {

TEST_F(HostCommandsTest, AsyncQueriesAndHostRows) {
  // The comment line yields no output. The line without a path yields -2 and uses up no id, so the
  // next track gets 2 and the command still exits with 0. b.mp3 is never created on disk, and its
  // missing columns are left out.
  qxml_test::WriteTextFile(root_ / "tracks.tsv",
                           "# path, title, album, artist, genre, track, seconds, album id\n"
                           "M:\\music\\a.mp3\tA song\tAlb\tArt\tGen\t2\t240\talb-1\n"
                           "\tno path\n" +
                               (root_ / "music/b.mp3") + "\tB\n");
  Result r = Qxml({"add-tracks", root_ / "tracks.tsv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\tM:\\MUSIC\\A.MP3\n-2\t\n2\tM:\\MUSIC\\B.MP3\n");

  // The second query sorts the other way, so rows credited to the wrong query would show. Row 2
  // has no byDuration because its line gave no seconds, and an absent value is not printed.
  r = Qxml({"query", "--async", "--table", "MusicInfo",
            "SELECT _id, byDuration, inWatchingList FROM MusicInfo ORDER BY _id",
            "SELECT _id FROM MusicInfo ORDER BY _id DESC"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // How the two interleave depends on when the second reaches the query
  // thread (the thread's own tests fix the order); each query's lines come
  // in its own order, its end last.
  std::map<std::string, std::string> perQuery;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The key is the text before the first blank, so "[q1] row 1: _id=1" is filed under "[q1]".
    perQuery[line.substr(0, line.find(' '))] += line + "\n";
  }
  EXPECT_EQ(perQuery["[q1]"],
            "[q1] row 1: _id=1 byDuration=240 inWatchingList=2\n"
            "[q1] row 2: _id=2 inWatchingList=2\n"
            "[q1] end, rows: 2\n")
      << r.out;
  EXPECT_EQ(perQuery["[q2]"],
            "[q2] row 1: _id=2\n"
            "[q2] row 2: _id=1\n"
            "[q2] end, rows: 2\n")
      << r.out;
  // The lookups above create both keys even when missing, so this catches only lines that belong
  // to neither query.
  EXPECT_EQ(perQuery.size(), 2u) << r.out;

  r = Qxml({"query", "--async", "SELECT * FROM NoSuchTable"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("could not start"), std::string::npos) << r.err;

  // Pasted into a statement as it stands, this list would match every row. Row 1 is still there in
  // the query below, so nothing was deleted by it.
  r = Qxml({"delete-tracks", "ids", "1) OR (1=1"});
  EXPECT_EQ(r.exitCode, 1);
  // The POSIX path finds the row stored as M:\MUSIC\B.MP3, as it goes through the same conversion
  // as on insert.
  r = Qxml({"delete-tracks", "path", root_ / "music/b.mp3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Qxml({"query", "SELECT _id FROM MusicInfo"});
  EXPECT_EQ(r.out, "row 1: _id=1\nrows: 1\n");

  qxml_test::WriteTextFile(root_ / "lists.tsv", "M:\\lists\\one.wpl\tOne\t3\n");
  r = Qxml({"add-playlists", root_ / "lists.tsv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\tM:\\LISTS\\ONE.WPL\n");
  r = Qxml({"delete-playlists", "all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Playlists can be deleted by all but not by album, which counts as wrong usage.
  r = Qxml({"delete-playlists", "album", "x"});
  EXPECT_EQ(r.exitCode, 2);
  r = Qxml({"query", "SELECT count(*) AS COUNT FROM MediaPlayListInfo"});
  // A count over an empty table still returns one row, hence rows: 1 beside COUNT=0.
  EXPECT_EQ(r.out, "row 1: COUNT=0\nrows: 1\n");
}

}  // namespace
