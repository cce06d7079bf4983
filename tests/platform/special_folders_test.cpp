/*
 * Checks how CSIDL folder numbers map to POSIX paths and to Windows-form paths, and what path the
 * running module reports. The fixture points HOME and the XDG variables at a temporary folder and
 * resets the drive table, so most expected paths are built from that folder and not from the
 * user's settings. The folder tests then ask with the defaults, with a user-dirs.dirs file in
 * place, and through a mapped drive letter. The module test needs no fixture and compares against
 * /proc/self/exe.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/module.h"
#include "test_env.h"

namespace qxml {
namespace {

using qxml_test::ScopedEnv;
using qxml_test::TempDir;

class SpecialFoldersTest : public ::testing::Test {
 protected:
  // The drive table belongs to no object, so a mapping such as the H: of WindowsFormAndCreation
  // has to be cleared before the next test.
  void SetUp() override { SetDriveTable({}); }
  TempDir home_;
  // The variables below are built from home_, so home_ has to stay the first member.
  ScopedEnv h_{"HOME", home_.path()};
  ScopedEnv data_{"XDG_DATA_HOME", home_ / "data"};
  ScopedEnv cfg_{"XDG_CONFIG_HOME", home_ / "cfg"};
  // XDG base folders must be absolute. This relative value is ignored, which is why the internet
  // cache is expected at .cache under HOME.
  ScopedEnv cache_{"XDG_CACHE_HOME", "relative/ignored"};
};

TEST_F(SpecialFoldersTest, XdgBaseFolders) {
  struct Case { int csidl; std::string path; } cases[] = {
      {CSIDL_LOCAL_APPDATA, home_ / "data"},   {CSIDL_APPDATA, home_ / "cfg"},
      {CSIDL_INTERNET_CACHE, home_ / ".cache"}, {CSIDL_PROFILE, home_.path()},
      {CSIDL_COMMON_APPDATA, "/var/lib"},      {CSIDL_WINDOWS, "/usr"},
      {CSIDL_PROGRAM_FILES, "/opt"},           {CSIDL_MYMUSIC, home_ / "Music"},
      {CSIDL_PERSONAL, home_ / "Documents"},   {CSIDL_MYPICTURES, home_ / "Pictures"},
      {CSIDL_MYVIDEO, home_ / "Videos"},       {CSIDL_DESKTOPDIRECTORY, home_ / "Desktop"},
  };
  for (const auto& c : cases) {
    std::string p;
    ASSERT_TRUE(GetSpecialFolderPosix(c.csidl, &p)) << c.csidl;
    EXPECT_EQ(p, c.path) << c.csidl;
  }
  std::string p;
  // The POSIX call answers false both for a known number without a folder and for an unknown one;
  // the Windows call tells them apart as E_FAIL and E_INVALIDARG.
  EXPECT_FALSE(GetSpecialFolderPosix(CSIDL_COOKIES, &p));
  EXPECT_FALSE(GetSpecialFolderPosix(CSIDL_RECENT, &p));
  EXPECT_FALSE(GetSpecialFolderPosix(0x7777, &p));
  std::u16string w;
  EXPECT_EQ(GetSpecialFolderWindows(CSIDL_COOKIES, &w), E_FAIL);
  EXPECT_EQ(GetSpecialFolderWindows(0x7777, &w), E_INVALIDARG);
}

TEST_F(SpecialFoldersTest, UserDirsFile) {
  // The folder has to exist first: WriteTextFile does not create parents and would fail silently.
  mkdir((home_ / "cfg").c_str(), 0700);
  // One entry per rule: $HOME is expanded, an absolute path is taken as it is, a trailing slash is
  // dropped, and a relative path is ignored in favour of the default Pictures.
  qxml_test::WriteTextFile(home_ / "cfg/user-dirs.dirs",
                           "# written by xdg-user-dirs-update\n"
                           "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                           "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                           "XDG_PICTURES_DIR=\"relative\"\n");
  std::string p;
  ASSERT_TRUE(GetSpecialFolderPosix(CSIDL_MYMUSIC, &p));
  EXPECT_EQ(p, home_ / "Musik");
  ASSERT_TRUE(GetSpecialFolderPosix(CSIDL_PERSONAL, &p));
  EXPECT_EQ(p, "/srv/docs");
  ASSERT_TRUE(GetSpecialFolderPosix(CSIDL_MYVIDEO, &p));
  EXPECT_EQ(p, home_.path());
  ASSERT_TRUE(GetSpecialFolderPosix(CSIDL_MYPICTURES, &p));
  EXPECT_EQ(p, home_ / "Pictures");
}

TEST_F(SpecialFoldersTest, WindowsFormAndCreation) {
  // With H: on the home folder, its data subfolder becomes H:\data. /usr lies outside that mapping
  // and comes out under Z: instead.
  SetDriveTable({{u'H', home_.path()}});
  std::u16string w;
  ASSERT_EQ(GetSpecialFolderWindows(CSIDL_LOCAL_APPDATA, &w), S_OK);
  EXPECT_EQ(w, u"H:\\data");
  EXPECT_FALSE(DirectoryExists(w));
  // The flag is combined with the folder number. The plain query before it returned the same path
  // without creating anything.
  ASSERT_EQ(GetSpecialFolderWindows(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, &w), S_OK);
  EXPECT_TRUE(DirectoryExists(w));
  ASSERT_EQ(GetSpecialFolderWindows(CSIDL_WINDOWS, &w), S_OK);
  EXPECT_EQ(w, u"Z:\\usr");
}

TEST(ModuleTest, FolderOfTheRunningModule) {
  const std::string file = GetModuleFilePathPosix();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0], '/');
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  const std::string dir = GetModuleDirectoryPosix();
  // The directory carries no trailing slash, so the character just after it in the file path must
  // be the separator.
  EXPECT_EQ(file.substr(0, dir.size()), dir);
  EXPECT_EQ(file[dir.size()], '/');
  // Linked into this test program, the module is the program itself.
  char exe[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(file, std::string(exe, static_cast<size_t>(n)));
}

}  // namespace
}  // namespace qxml
