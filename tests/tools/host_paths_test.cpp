// How the host turns command-line paths and locations into the library's
// form, and how it prints result codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/test_env.h"
#include "qxml/result_codes.h"
#include "tools/host/host_library.h"

namespace {

TEST(HostPathsTest, ToWindowsPath) {
  qxml_test::TempDir d;
  std::filesystem::create_directories(d / "music/sub");
  // ToWindowsPath resolves the existing parts of a path, so the drive table needs the resolved
  // form too. If the temporary folder were reached through a link, the unresolved path would not
  // match D:.
  const std::string real = std::filesystem::canonical(d.path()).string();
  // Only D: is mapped. A path outside its folder falls to Z:, as /usr/share shows below.
  qxml::SetDriveTable({{u'D', real}});
  struct Case {
    std::string arg;
    std::u16string win;
  } cases[] = {
      {real + "/music/a.mp3", u"D:\\music\\a.mp3"},
      {real + "/music/sub/../b.mp3", u"D:\\music\\b.mp3"},  // existing parts resolved
      {real, u"D:\\"},
      {"C:\\Music\\a.mp3", u"C:\\Music\\a.mp3"},  // Windows form kept
      {"c:/Music/a.mp3", u"c:\\Music\\a.mp3"},
      {"/usr/share", u"Z:\\usr\\share"},
  };
  for (const Case& c : cases) {
    std::u16string win;
    std::string error;
    ASSERT_TRUE(qxmlhost::ToWindowsPath(c.arg.c_str(), &win, &error)) << c.arg << ": " << error;
    EXPECT_EQ(win, c.win) << c.arg;
  }
  // A relative path is taken from the working folder.
  const std::string cwd = std::filesystem::current_path().string();
  // The working folder belongs to the whole process, so it is saved first and put back after the
  // checks. The checks in between are EXPECTs, which do not leave the test early.
  ASSERT_EQ(chdir((real + "/music").c_str()), 0);
  std::u16string win;
  std::string error;
  EXPECT_TRUE(qxmlhost::ToWindowsPath("sub", &win, &error));
  EXPECT_EQ(win, u"D:\\music\\sub");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_FALSE(qxmlhost::ToWindowsPath("", &win, &error));
  EXPECT_NE(error, "");
}

TEST(HostPathsTest, LibOption) {
  const char* argv[] = {"qxml", "--lib", "/x/libqxml.so", "--lib=/y.so", "--lib", "--lib="};
  int i = 1;
  std::string error;
  // A true result means the argument was a --lib option. The index moves past the option and its
  // value, here from 1 to 3; the "--lib=" form is a single argument.
  EXPECT_TRUE(qxmlhost::TakeLibOption(6, const_cast<char**>(argv), &i, &error));
  EXPECT_EQ(i, 3);
  EXPECT_EQ(qxmlhost::LibraryPath(), "/x/libqxml.so");
  EXPECT_TRUE(qxmlhost::TakeLibOption(6, const_cast<char**>(argv), &i, &error));
  EXPECT_EQ(qxmlhost::LibraryPath(), "/y.so");
  EXPECT_EQ(error, "");
  // An empty value still returns true, as the option was recognised. The caller has to look at
  // error to learn that it was unusable.
  i = 5;
  EXPECT_TRUE(qxmlhost::TakeLibOption(6, const_cast<char**>(argv), &i, &error));
  EXPECT_EQ(error, "--lib needs a path");
  // Cleared so that the message of the step before cannot satisfy the next check.
  error.clear();
  // With a count of 5, argv[4] is the last argument, so "--lib" has no value after it.
  i = 4;
  EXPECT_TRUE(qxmlhost::TakeLibOption(5, const_cast<char**>(argv), &i, &error));
  EXPECT_EQ(error, "--lib needs a path");
  i = 0;
  EXPECT_FALSE(qxmlhost::TakeLibOption(6, const_cast<char**>(argv), &i, &error));
}

TEST(HostPathsTest, LocationArgument) {
  struct Case {
    const char* text;
    bool ok;
    DBLocation location;
  } cases[] = {
      {"D", true, 3},     {"z", true, 25},  {"0", true, 0},    {"25", true, 25},
      {"-1", true, -1},   {"-3", true, -3}, {"-2", false, 7},  {"26", false, 7},
      {"-7", false, 7},   {"DE", false, 7}, {"", false, 7},    {"3x", false, 7},
      {"0x3", false, 7},
  };
  for (const Case& c : cases) {
    // No accepted case yields 7, so finding it afterwards shows that a refused text leaves the
    // location untouched. Letters count from A = 0 in either case, which makes D 3 and z 25.
    DBLocation loc = 7;
    EXPECT_EQ(qxmlhost::ParseLocation(c.text, &loc), c.ok) << c.text;
    EXPECT_EQ(loc, c.location) << c.text;
  }
}

TEST(HostPathsTest, ResultCodesByName) {
  EXPECT_EQ(qxmlhost::HresultText(S_OK), "S_OK");
  EXPECT_EQ(qxmlhost::HresultText(E_FAIL), "E_FAIL");
  EXPECT_EQ(qxmlhost::HresultText(E_OUTOFMEMORY), "E_OUTOFMEMORY");
  EXPECT_EQ(qxmlhost::HresultText(QXML_E_NOT_INITIALIZED), "QXML_E_NOT_INITIALIZED");
  EXPECT_EQ(qxmlhost::HresultText(QXML_E_FIELD_NOT_SET), "QXML_E_FIELD_NOT_SET");
  // A code without a known name is printed as 0x and eight hexadecimal digits.
  EXPECT_EQ(qxmlhost::HresultText(static_cast<HRESULT>(0x80070005u)), "0x80070005");
}

}  // namespace
