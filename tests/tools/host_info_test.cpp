// The command-line host qxml, run as a program against a copy of the built
// library in a temporary folder (so the QXML.ini beside it is the test's).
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
using qxml_test::ReadTextFile;
using qxml_test::RunProgram;
using qxml_test::TempDir;
using qxml_test::WindowsForm;
using qxml_test::WriteTextFile;

using Result = qxml_test::ProgramResult;

// "name: value" lines of the info output.
std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first ": " only, so a value may itself hold colons. For "exclusion.0: :\USR\"
    // the colon is found at 11 and the value, taken from 13, is ":\USR\". Lines without ": " are
    // skipped, and a name that comes twice keeps its last value.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

class HostInfoTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so its own folder and library copy. A QXML.ini written by
  // one test is never seen by the next.
  HostInfoTest() {
    fs::create_directories(root_ / "lib");
    fs::copy_file(BuildDir() + "/lib/libqxml.so", root_ / "lib/libqxml.so");
    // Every path lies below root_, so the tests know where to look for the data folder and
    // debug.log. root_ must stay declared before env_, as these values are built from it.
    env_ = {{"HOME", root_.path()},
            {"XDG_DATA_HOME", root_ / "data"},
            {"XDG_CONFIG_HOME", root_ / "config"},
            {"XDG_CACHE_HOME", root_ / "cache"},
            {"QXML_REGISTRY_DIR", root_ / "registry"},
            {"QXML_DEBUG_LOG", root_ / "debug.log"}};
  }
  Result Host(std::vector<std::string> args) {
    // args is taken by value, so putting the program in front does not change the caller's list.
    args.insert(args.begin(), BuildDir() + "/bin/qxml");
    return RunProgram(args, env_, root_.path());
  }
  // The --lib option stands before the command name. The copy is named, not the library in the
  // build folder, because QXML.ini is looked for beside the loaded file.
  Result Info() { return Host({"--lib", root_ / "lib/libqxml.so", "info"}); }

  TempDir root_;
  std::map<std::string, std::string> env_;
};

TEST_F(HostInfoTest, HelpAndUsageErrors) {
  // Each case gives the arguments, the exit code, and the text looked for in the output and in the
  // error output. Bad usage exits with 2, while a well-formed call whose library cannot be loaded
  // exits with 1.
  const std::vector<qxml_test::UsageCase> cases = {
      {{"--help"}, 0, "usage: qxml", ""},
      {{"info", "--help"}, 0, "usage: qxml [--lib PATH] info", ""},
      {{}, 2, "", "no command given"},
      {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
      {{"--bogus", "info"}, 2, "", "unknown option '--bogus'"},
      {{"info", "extra"}, 2, "", "unexpected argument 'extra'"},
      {{"--lib"}, 2, "", "--lib needs a path"},
      {{"--lib", root_ / "nowhere.so", "info"}, 1, "", "cannot load"},
  };
  qxml_test::ExpectUsage(cases, [&](const std::vector<std::string>& args) { return Host(args); });
}

TEST_F(HostInfoTest, DefaultsWithoutIni) {
  const Result r = Info();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Not const, because operator[] adds a missing name with an empty value. A line absent from the
  // output therefore shows up below as "" and fails its comparison.
  auto f = Fields(r.out);
  EXPECT_EQ(f["extensions.music"], "|MP3|WMA|WAV|M4A|M4P|");
  EXPECT_EQ(f["extensions.photo"], "|JPG|BMP|PNG|TIFF|TIF|GIF|");
  EXPECT_EQ(f["extensions.video"],
            "|MPG|MPEG|AVI|WMV|ASF|ASX|FLV|DVR-MS|M2TS|TSP|TRP|DAT|H264|264|M1V|MPV|M2V|M1S|VOB|");
  EXPECT_EQ(f["extensions.playlist"], "|WPL|");
  EXPECT_EQ(f["extensions.linkfile"], "|LNK|");
  EXPECT_EQ(f["thumbnail.picture.mini"], "32x32");
  EXPECT_EQ(f["thumbnail.picture.small"], "160x160");
  EXPECT_EQ(f["thumbnail.picture.medium"], "320x320");
  EXPECT_EQ(f["thumbnail.picture.large"], "1000x1000");
  EXPECT_EQ(f["thumbnail.video.medium"], "160x160");
  EXPECT_EQ(f["thumbnail.video.large"], "1000x1000");
  EXPECT_EQ(f["video.datetime"], "year=utc month=utc date=utc");
  EXPECT_EQ(f["database.folder"], WindowsForm(root_ / "data") + "\\Lumastage\\QXML\\");
  // The fixture makes only the lib folder, so this folder must have been made by the info run
  // itself.
  EXPECT_TRUE(fs::is_directory(root_ / "data/Lumastage/QXML"));
  EXPECT_EQ(f["exclusion.0"], ":\\USR\\");
  // Also catches a missing line, since that reads as "".
  EXPECT_NE(f["exclusions"], "");
}

TEST_F(HostInfoTest, DatabaseFolderOnAMappedDrive) {
  TempDir media;
  // The drive table sends D: to the media folder, so D:\Media DB must become "Media DB" below it.
  // The file has to be written before Info() starts the host.
  WriteTextFile(root_ / "lib/QXML.ini",
                "[General]\nDBFolderPath=D:\\Media DB\n[Drives]\nD=" + media.path() + "\n");
  const Result r = Info();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto f = Fields(r.out);
  // The setting has no backslash at its end; the reported folder has one added.
  EXPECT_EQ(f["database.folder"], "D:\\Media DB\\");
  EXPECT_EQ(f["database.folder.posix"], media / "Media DB");
  EXPECT_TRUE(fs::is_directory(media / "Media DB"));
}

TEST_F(HostInfoTest, DebugLogLinesWithDumpMsg) {
  // Set the switch the way an installer would, with the registry tool.
  const Result set = RunProgram({BuildDir() + "/bin/qxreg", "set", "HKLM", "Software\\Morvane\\Common\\QXML",
                          "DumpMsg", "--dword", "1"},
                         env_, root_.path());
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // A 1000-character exclusion entry makes its log line longer than 1023.
  const std::string longEntry = "D:\\" + std::string(1000, 'X');
  WriteTextFile(root_ / "lib/QXML.ini", "[Scan]\nFilterPath=" + longEntry + "\n");
  const Result r = Info();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = ReadTextFile(root_ / "debug.log");
  const std::string folder = Fields(r.out)["database.folder"];
  // The format ends with its own line break, so an empty line follows.
  EXPECT_NE(log.find("[QXMediaLibrary][Initialize] Use database folder path in registry = " +
                     folder + " \n\n"),
            std::string::npos)
      << log;
  // The built-in exclusion is logged too, although the ini file sets a FilterPath of its own.
  EXPECT_NE(log.find("[CMediaLibrary][Initialize]Filter Path = :\\USR\\\n"), std::string::npos);
  const std::string prefix = "[CMediaLibrary][Initialize]Filter Path = ";
  const std::string cut = (prefix + longEntry).substr(0, 1023);
  // The line breaks on both sides prove that the logged line is exactly these 1023 characters. The
  // check after it makes sure no 1024th character was written.
  EXPECT_NE(log.find("\n" + cut + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(cut + "X"), std::string::npos);

  // Without the switch nothing is written.
  fs::remove(root_ / "debug.log");
  const Result off = RunProgram({BuildDir() + "/bin/qxreg", "set", "HKLM", "Software\\Morvane\\Common\\QXML",
                          "DumpMsg", "--dword", "0"},
                         env_, root_.path());
  ASSERT_EQ(off.exitCode, 0) << off.err;
  ASSERT_EQ(Info().exitCode, 0);
  EXPECT_EQ(ReadTextFile(root_ / "debug.log"), "");
}

}  // namespace
