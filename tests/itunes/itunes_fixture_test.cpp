// The fixture generator and the host's itunes-dump command: the same
// options give the same bytes, xmllint accepts the files, and the host's
// dump of every variant equals the dump Python's plistlib makes of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/test_env.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace {

using qxml_test::TempDir;
namespace fx = itunesfixture;

// Generates libraries for a table of variants and checks their bytes, then hands them to xmllint,
// the host's dump command, a plistlib script and the generator's own program. A test turns a
// variant's flags into options, writes the text into a temporary folder and judges a tool by its
// exit code and redirected output. Programs are found under QXML_TEST_BUILD_DIR, and an unset
// variable fails the tests that need it, while a missing xmllint or python3 skips its test. Paths
// put into a command are single-quoted first, where a quote inside closes, escapes and reopens the
// string: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs a shell command with a time-out; its exit code (-1 when it could
// not run or was stopped).
int RunShell(const std::string& command) {
  // The prefix covers the first command of the string alone, so in a pipeline the later parts run
  // without the limit. When the limit is reached, timeout exits with 124, which comes back as an
  // ordinary exit code.
  const int status = std::system(("timeout 120 " + command).c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool OnPath(const std::string& program) {
  // command -v is a shell builtin and timeout can start only programs, so a second sh has to run
  // it.
  return RunShell("sh -c " + Quote("command -v " + program + " >/dev/null 2>&1")) == 0;
}

// An empty answer means that no interpreter was found, and the caller skips on it.
std::string Python() {
  struct stat st;
  if (stat("/usr/bin/python3", &st) == 0) return "/usr/bin/python3";  // Debian's own
  return OnPath("python3") ? "python3" : "";
}

// Unset and empty variables look the same to callers, since getenv's null must not reach
// std::string.
std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The name serves as file name and as failure label. The result is the reader's code, not the exit
// status of the dump command, which is 1 for a result of 3.
struct NamedVariant {
  const char* name;
  unsigned flags;
  int result;  // what the reader answers
};

const NamedVariant kVariants[] = {
    {"plain", 0, 0},
    {"bom", fx::kByteOrderMark, 0},
    {"crlf", fx::kCrlf, 0},
    {"nodecl", fx::kNoDeclaration, 3},
    {"real", fx::kRealValues, 0},
    {"unnamed", fx::kUnnamedPlaylist, 0},
    {"dupids", fx::kDuplicateIds, 0},
    {"nonbmp", fx::kNonBmp, 0},
    {"truncated", fx::kTruncated, 3},
    {"all-but-damage",
     fx::kByteOrderMark | fx::kCrlf | fx::kRealValues | fx::kUnnamedPlaylist | fx::kDuplicateIds | fx::kNonBmp,
     0},
};

// Fixed sizes and seed let a test generate a variant again and get the text it had before.
fx::Options OptionsFor(unsigned flags) {
  fx::Options o;
  o.tracks = 250;
  o.playlists = 12;
  o.seed = 4242;
  o.variants = flags;
  return o;
}

TEST(ItunesFixtureTest, SameOptionsGiveSameBytes) {
  for (const NamedVariant& v : kVariants) {
    EXPECT_EQ(fx::GenerateLibrary(OptionsFor(v.flags)), fx::GenerateLibrary(OptionsFor(v.flags))) << v.name;
  }
  // A seed one higher must change the text; otherwise the equality above would also hold for a
  // generator that ignores its seed.
  fx::Options other = OptionsFor(0);
  other.seed = 4243;
  EXPECT_NE(fx::GenerateLibrary(other), fx::GenerateLibrary(OptionsFor(0)));
  const std::string plain = fx::GenerateLibrary(OptionsFor(0));
  EXPECT_EQ(plain.compare(0, 5, "<?xml"), 0);
  EXPECT_NE(plain.find("\t\t\t<key>Track ID</key><integer>"), std::string::npos);
  // A missing Tracks key gives npos, the largest value, and so fails here too.
  EXPECT_LT(plain.find("<key>Tracks</key>"), plain.find("<key>Playlists</key>"));
  EXPECT_NE(plain.find("<key>Master</key><true/>"), std::string::npos);
  EXPECT_NE(plain.find("<key>Distinguished Kind</key>"), std::string::npos);
  EXPECT_NE(plain.find("<key>Smart Info</key>"), std::string::npos);
  EXPECT_NE(plain.find("<key>Protected</key><true/>"), std::string::npos);
  EXPECT_NE(plain.find("<key>Has Video</key><true/>"), std::string::npos);
  EXPECT_NE(plain.find("<key>Track Type</key><string>URL</string>"), std::string::npos);
  EXPECT_NE(plain.find("file://localhost/C:/"), std::string::npos);
  EXPECT_EQ(fx::VariantFromName("crlf"), unsigned{fx::kCrlf});
  EXPECT_EQ(fx::VariantFromName("nope"), 0u);
}

TEST(ItunesFixtureTest, XmllintAcceptsTheFiles) {
  if (!OnPath("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  TempDir dir;
  for (const NamedVariant& v : kVariants) {
    // A cut file is not well-formed. The one without a declaration stays in, since XML 1.0 makes
    // the declaration optional.
    if (v.flags & fx::kTruncated) continue;
    const std::string path = dir / (std::string(v.name) + ".xml");
    qxml_test::WriteTextFile(path, fx::GenerateLibrary(OptionsFor(v.flags)));
    EXPECT_EQ(RunShell("xmllint --noout " + Quote(path)), 0) << v.name;
  }
}

// The host reads each file with the library's reader; plist_dump.py reads
// it with plistlib under the reader's rules. Both print the same format.
TEST(ItunesFixtureTest, HostDumpEqualsPlistlibDump) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string build = EnvDir("QXML_TEST_BUILD_DIR");
  // With an empty value the path below would become /bin/qxml, outside the build.
  ASSERT_FALSE(build.empty());
  const std::string host = build + "/bin/qxml";
  const std::string script = QXML_PLIST_DUMP_SCRIPT;
  TempDir dir;
  // Programs started through the shell inherit this, so the host works on a registry inside the
  // temporary folder.
  qxml_test::ScopedEnv registry("QXML_REGISTRY_DIR", dir / "registry");
  for (const NamedVariant& v : kVariants) {
    // The space in the file name makes the quoting matter.
    const std::string xml = dir / (std::string(v.name) + " library.xml");
    qxml_test::WriteTextFile(xml, fx::GenerateLibrary(OptionsFor(v.flags)));
    const std::string ours = dir / (std::string(v.name) + ".qxml.txt");
    const std::string theirs = dir / (std::string(v.name) + ".plistlib.txt");
    const int rc = RunShell(Quote(host) + " itunes-dump " + Quote(xml) + " > " + Quote(ours));
    EXPECT_EQ(rc, v.result == 0 ? 0 : 1) << v.name;
    // The script must exit with 0 even for files the reader refuses, because it reports the
    // refusal in its dump.
    ASSERT_EQ(RunShell(Quote(python) + " " + Quote(script) + " " + Quote(xml) + " > " + Quote(theirs)), 0) << v.name;
    const std::string a = qxml_test::ReadTextFile(ours);
    const std::string b = qxml_test::ReadTextFile(theirs);
    EXPECT_EQ(a.substr(0, a.find('\n')), "result\t" + std::to_string(v.result)) << v.name;
    if (v.result == 0) {
      // Two dumps that are equal but nearly empty would pass the comparison below; the size and
      // the item line rule that out.
      EXPECT_GT(a.size(), 10000u) << v.name;
      EXPECT_NE(a.find("\nitem\t"), std::string::npos) << v.name;
    }
    // Comparing inside EXPECT_TRUE keeps both long dumps out of the failure message; the first
    // lines of the diff go to stderr instead.
    EXPECT_TRUE(a == b) << v.name << ": " << ours << " and " << theirs << " differ";
    if (a != b) {
      RunShell("diff " + Quote(ours) + " " + Quote(theirs) + " | head -20 1>&2");
    }
  }
}

TEST(ItunesFixtureTest, HostDumpCommandLine) {
  const std::string build = EnvDir("QXML_TEST_BUILD_DIR");
  ASSERT_FALSE(build.empty());
  const std::string host = Quote(build + "/bin/qxml");
  TempDir dir;
  EXPECT_EQ(RunShell(host + " itunes-dump --help > /dev/null"), 0);
  // A wrong number of arguments exits with 2, apart from the 1 of a file that could not be read.
  EXPECT_EQ(RunShell(host + " itunes-dump 2> /dev/null"), 2);
  EXPECT_EQ(RunShell(host + " itunes-dump a b 2> /dev/null"), 2);
  const std::string out = dir / "out.txt";
  EXPECT_EQ(RunShell(host + " itunes-dump " + Quote(dir / "missing.xml") + " > " + Quote(out)), 1);
  EXPECT_EQ(qxml_test::ReadTextFile(out), "result\t4\n");
  // A Windows path names the same file through the drive table (Z=/).
  const std::string xml = dir / "lib.xml";
  qxml_test::WriteTextFile(xml, fx::GenerateLibrary(OptionsFor(0)));
  const std::string posixDump = dir / "posix.txt";
  const std::string winDump = dir / "win.txt";
  ASSERT_EQ(RunShell(host + " itunes-dump " + Quote(xml) + " > " + Quote(posixDump)), 0);
  // For example /tmp/d/lib.xml becomes Z:\tmp\d\lib.xml.
  std::string win = "Z:" + xml;
  for (char& c : win) {
    if (c == '/') c = '\\';
  }
  if (RunShell(host + " itunes-dump " + Quote(win) + " > " + Quote(winDump)) == 0) {
    EXPECT_EQ(qxml_test::ReadTextFile(posixDump), qxml_test::ReadTextFile(winDump));
  }
}

TEST(ItunesFixtureTest, GeneratorCommandLine) {
  const std::string build = EnvDir("QXML_TEST_BUILD_DIR");
  ASSERT_FALSE(build.empty());
  const std::string tool = Quote(build + "/bin/itunes_fixture");
  TempDir dir;
  const std::string a = dir / "a.xml";
  const std::string b = dir / "b.xml";
  ASSERT_EQ(RunShell(tool + " --tracks 40 --playlists 6 --seed 3 --variant crlf --variant nonbmp --out " + Quote(a)), 0);
  // The variants come in the opposite order and the text goes to standard output; neither may
  // change a byte.
  ASSERT_EQ(RunShell(tool + " --tracks 40 --playlists 6 --seed 3 --variant nonbmp --variant crlf > " + Quote(b)), 0);
  EXPECT_EQ(qxml_test::ReadTextFile(a), qxml_test::ReadTextFile(b));
  fx::Options o;
  o.tracks = 40;
  o.playlists = 6;
  o.seed = 3;
  o.variants = fx::kCrlf | fx::kNonBmp;
  EXPECT_EQ(qxml_test::ReadTextFile(a), fx::GenerateLibrary(o));
  EXPECT_EQ(RunShell(tool + " --variant nope 2> /dev/null"), 2);
  EXPECT_EQ(RunShell(tool + " --help > /dev/null"), 0);
}

}  // namespace
