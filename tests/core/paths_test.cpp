/*
 * Checks the path helpers on Windows-style UTF-16 paths, first as plain text and then against real
 * files in a temporary folder. SetDriveTable links the two: the fixture maps C: to its folder, so
 * C:\Music names Music in there. Tests that set the table empty it when done. The last two tests
 * cover process lookup, GUID form and the iTunes library path, which is kept after its first call
 * and so needs its environment ready before that.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/test_env.h"

namespace qxml {
namespace {

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(BuildDatabaseFileNameTest, NamesByLocationAndKind) {
  // Locations 0 to 25 become a drive letter, so 2 gives C and 25 gives Z; -1 leaves the letter out
  // and -3 puts iTunes in its place. The kind, 0 to 6, picks the ending.
  struct Case { int location; int kind; const char16_t* name; } cases[] = {
      {25, 6, u"C:\\DB\\QXDB_Z_SUB_MINI.db"},      {-3, 4, u"C:\\DB\\QXDB_iTunes_SUB_ALBUMART.db"},
      {2, 0, u"C:\\DB\\QXDB_C_SUB_INFO.db"},        {-1, 0, u"C:\\DB\\QXDB_SUB_INFO.db"},
      {0, 1, u"C:\\DB\\QXDB_A_SUB_SMALL.db"},       {-1, 2, u"C:\\DB\\QXDB_SUB_MEDIUM.db"},
      {-1, 3, u"C:\\DB\\QXDB_SUB_LARGE.db"},        {-1, 5, u"C:\\DB\\QXDB_SUB_VSCENE.db"},
  };
  WCHAR out[1024];
  for (const auto& c : cases) {
    ASSERT_TRUE(BuildDatabaseFileName(u"C:\\DB\\", out, c.location, c.kind)) << c.location << "," << c.kind;
    EXPECT_EQ(std::u16string(out), c.name);
  }
  struct Bad { int location; int kind; } bad[] = {{-2, 0}, {26, 0}, {-4, 0}, {0, 7}, {0, -1}};
  for (const auto& b : bad) {
    // A leftover mark, so the zero checked below must come from the refused call itself.
    out[0] = u'x';
    EXPECT_FALSE(BuildDatabaseFileName(u"C:\\DB\\", out, b.location, b.kind));
    EXPECT_EQ(out[0], 0);
  }
  EXPECT_FALSE(BuildDatabaseFileName(nullptr, out, 0, 0));
  // A name of 1024 units or more is refused, not cut.
  const std::u16string longFolder = u"C:\\" + std::u16string(1000, u'd') + u"\\";
  EXPECT_FALSE(BuildDatabaseFileName(longFolder.c_str(), out, 0, 4));
  EXPECT_EQ(out[0], 0);
  const std::u16string fits = u"C:\\" + std::u16string(1023 - 3 - 1 - 20, u'd') + u"\\";  // 20: "QXDB_C_SUB_INFO.db"+2
  // The folder has 1003 units and the name adds 18, so the result is 1021 long and leaves room for
  // the ending zero in 1024.
  EXPECT_TRUE(BuildDatabaseFileName(fits.c_str(), out, 2, 0));
}

TEST(PathTextTest, JoinWildcardParentUpper) {
  EXPECT_EQ(PathJoin(u"", u"a.mp3"), u"a.mp3");
  EXPECT_EQ(PathJoin(u"C:\\", u"a.mp3"), u"C:\\a.mp3");
  EXPECT_EQ(PathJoin(u"C:\\X", u"a.mp3"), u"C:\\X\\a.mp3");

  EXPECT_EQ(AppendFindWildcard(u"C:\\X"), u"C:\\X\\*.*");
  EXPECT_EQ(AppendFindWildcard(u"C:\\X\\"), u"C:\\X\\*.*");
  // Only a * or ? in the last part makes the path a pattern. In C:\X*Y\Z the star sits in an
  // earlier part, so Z still counts as a folder.
  EXPECT_EQ(AppendFindWildcard(u"C:\\X\\*.mp3"), u"C:\\X\\*.mp3");
  EXPECT_EQ(AppendFindWildcard(u"C:\\X\\a?.mp3"), u"C:\\X\\a?.mp3");
  EXPECT_EQ(AppendFindWildcard(u"C:\\X*Y\\Z"), u"C:\\X*Y\\Z\\*.*");
  EXPECT_EQ(AppendFindWildcard(u""), u"");

  // The parent is the last folder's bare name as written; the upper path is the whole folder in
  // capitals. Directly under a drive root both are the root with its backslash, and a network
  // share has a parent name but no upper path.
  struct Case { const char16_t* path; const char16_t* parent; const char16_t* upper; } cases[] = {
      {u"C:\\a.mp3", u"C:\\", u"C:\\"},
      {u"C:\\Music\\Band\\a.mp3", u"Band", u"C:\\MUSIC\\BAND"},
      {u"c:\\music\\a.mp3", u"music", u"C:\\MUSIC"},
      {u"a.mp3", u"", u""},
      {u"C:\\", u"", u""},
      {u"x\\a.mp3", u"", u""},
      {u"\\\\server\\share\\a.mp3", u"share", u""},
      {u"c:\\\u00e9t\u00e9\\a", u"\u00e9t\u00e9", u"C:\\\u00e9T\u00e9"},  // a-z only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetParentFolderName(c.path), c.parent) << U8(c.path);
    EXPECT_EQ(GetUpperFolderPath(c.path), c.upper) << U8(c.path);
  }
  EXPECT_EQ(GetParentFolderName(nullptr), u"");
  EXPECT_EQ(GetUpperFolderPath(nullptr), u"");
  const std::u16string tooLong = u"C:\\" + std::u16string(1030, u'a') + u"\\b.mp3";
  EXPECT_EQ(GetParentFolderName(tooLong.c_str()), u"");
  EXPECT_EQ(GetUpperFolderPath(tooLong.c_str()), u"");

  EXPECT_TRUE(IsDriveSpec(u"C:"));
  EXPECT_FALSE(IsDriveSpec(u"C:\\"));
  EXPECT_FALSE(IsDriveSpec(u"CD"));
  EXPECT_FALSE(IsDriveSpec(nullptr));
}

TEST(PathTextTest, ContainsAnyOfUpperCases) {
  // The entries are in capitals because the path is upper-cased before a plain substring search.
  // The entry :\WINDOWS fits right below a drive root, with more text allowed after it, so
  // WINDOWSAPPS matches and E:\OLD\WINDOWS does not.
  const std::vector<std::u16string> list = {u":\\WINDOWS", u"D:\\TEMP"};
  EXPECT_TRUE(PathContainsAnyOf(u"D:\\Windows\\Media\\a.wav", list));
  EXPECT_TRUE(PathContainsAnyOf(u"C:\\WINDOWSAPPS\\X.MP3", list));
  EXPECT_FALSE(PathContainsAnyOf(u"E:\\OLD\\WINDOWS\\A.JPG", list));
  EXPECT_TRUE(PathContainsAnyOf(u"d:\\temp\\x", list));
  EXPECT_FALSE(PathContainsAnyOf(u"C:\\x", {}));
  EXPECT_TRUE(PathContainsAnyOf(u"C:\\x", {u""}));
  EXPECT_FALSE(PathContainsAnyOf(nullptr, list));
}

class PathsOnDiskTest : public ::testing::Test {
 protected:
  // dir_ is built before SetUp and destroyed after TearDown, so the folder exists as long as the
  // table points to it.
  void SetUp() override { SetDriveTable({{u'C', dir_.path()}}); }
  void TearDown() override { SetDriveTable({}); }
  qxml_test::TempDir dir_;
};

TEST_F(PathsOnDiskTest, DirectoryAndHiddenTests) {
  std::filesystem::create_directories(dir_ / "Music/.hidden/deep");
  qxml_test::WriteTextFile(dir_ / "Music/.hidden/deep/a.mp3", "x");
  qxml_test::WriteTextFile(dir_ / "Music/.b.mp3", "x");
  qxml_test::WriteTextFile(dir_ / "Music/c.mp3", "x");
  mkfifo((dir_ / "Music/pipe.mp3").c_str(), 0600);
  EXPECT_TRUE(IsDirectoryPath(u"C:\\Music"));
  EXPECT_TRUE(IsDirectoryPath(u"C:\\MUSIC"));
  EXPECT_FALSE(IsDirectoryPath(u"C:\\"));  // fewer than 4 units
  EXPECT_FALSE(IsDirectoryPath(u"C:\\Music\\c.mp3"));
  EXPECT_FALSE(IsDirectoryPath(nullptr));

  // self is 1 when the item itself is hidden, as .b.mp3 is, and 0 when a.mp3 is hidden only
  // through the .hidden folder above it. A FALSE result leaves it unwritten, so -7 stays.
  struct Case { const char16_t* path; BOOL result; int self; } cases[] = {
      {u"C:\\Music\\.hidden\\deep\\a.mp3", TRUE, 0},
      {u"C:\\MUSIC\\.HIDDEN", TRUE, 1},
      {u"C:\\Music\\.b.mp3", TRUE, 1},
      {u"C:\\Music\\c.mp3", FALSE, -7},
      {u"C:\\Music\\pipe.mp3", TRUE, 0},  // a special file counts as a system item
      {u"C:\\Music\\missing.mp3", FALSE, -7},
  };
  for (const auto& c : cases) {
    int self = -7;
    EXPECT_EQ(IsHiddenOrSystemPath(c.path, &self), c.result) << U8(c.path);
    EXPECT_EQ(self, c.self) << U8(c.path);
  }
  EXPECT_FALSE(IsHiddenOrSystemPath(nullptr, nullptr));
  EXPECT_FALSE(IsFatVolume(nullptr));
  EXPECT_FALSE(IsFatVolume(u"C:\\Music"));  // the test folder is not on FAT
}

TEST_F(PathsOnDiskTest, ShortcutsAreSymbolicLinks) {
  std::filesystem::create_directories(dir_ / "Music");
  qxml_test::WriteTextFile(dir_ / "Music/song.mp3", "x");
  qxml_test::WriteTextFile(dir_ / "Music/.secret.mp3", "x");
  symlink((dir_ / "Music/song.mp3").c_str(), (dir_ / "song.lnk").c_str());
  symlink("Music/.secret.mp3", (dir_ / "secret.lnk").c_str());
  symlink("nowhere", (dir_ / "broken.lnk").c_str());
  qxml_test::WriteTextFile(dir_ / "plain.lnk", "not a link");
  // The link holds a disk path, which must be mapped back through the drive table. Where no usable
  // target is found, the calls below return the path they were given.
  EXPECT_EQ(ResolveShortcutTarget(u"C:\\SONG.LNK"), u"C:\\Music\\song.mp3");
  EXPECT_EQ(ResolveShortcutTarget(u"C:\\secret.lnk"), u"C:\\secret.lnk");  // hidden target
  EXPECT_EQ(ResolveShortcutTarget(u"C:\\broken.lnk"), u"C:\\broken.lnk");
  EXPECT_EQ(ResolveShortcutTarget(u"C:\\plain.lnk"), u"C:\\plain.lnk");
  EXPECT_EQ(ResolveShortcutTarget(nullptr), u"");
}

TEST_F(PathsOnDiskTest, WholeFileReads) {
  qxml_test::WriteTextFile(dir_ / "a.bin", std::string("ab\0c", 4));
  qxml_test::WriteTextFile(dir_ / "empty.bin", "");
  BYTE* buf = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(ReadWholeFile(u"C:\\A.BIN", &buf, &size));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("ab\0c", 4));
  delete[] buf;
  ASSERT_TRUE(ReadWholeFile(u"C:\\empty.bin", &buf, &size));
  EXPECT_EQ(size, 0u);
  delete[] buf;
  // buf still has the value left by the read before, so the null shows that a failed call clears
  // it; a stale pointer could be freed twice.
  EXPECT_FALSE(ReadWholeFile(u"C:\\a.bin", &buf, &size, 3));  // above the cap
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ReadWholeFile(u"C:\\missing", &buf, &size));
  EXPECT_FALSE(ReadWholeFile(u"C:\\", &buf, &size));

  // Unlike ReadWholeFile, ReadFileIfExists fails on an empty file. The 9 shows that it clears size
  // as well.
  size = 9;
  EXPECT_FALSE(ReadFileIfExists(u"C:\\empty.bin", &buf, &size));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ReadFileIfExists(u"C:\\missing", &buf, &size));
  ASSERT_TRUE(ReadFileIfExists(u"C:\\a.bin", &buf, &size));
  EXPECT_EQ(size, 4u);
  delete[] buf;
}

TEST(ProcessAndGuidTest, CheckProcessAndGuids) {
  DWORD pid = 0;
  EXPECT_FALSE(CheckIsProcessExistByName(nullptr, &pid));
  EXPECT_FALSE(CheckIsProcessExistByName(u"no-such-program-qxml.exe", &pid));
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string self(exe, static_cast<size_t>(n));
  const std::u16string name = Utf8ToUtf16(self.substr(self.find_last_of('/') + 1));
  ASSERT_TRUE(CheckIsProcessExistByName(name.c_str(), &pid));
  // The lookup goes by name, which another process may share, so the pid is not compared with this
  // one's.
  EXPECT_GT(pid, 0u);

  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::u16string g = CreateGuidString();
    ASSERT_EQ(g.size(), 36u);
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(g[k], u'-');
    EXPECT_EQ(g[14], u'4');  // version 4
    EXPECT_TRUE(g[19] == u'8' || g[19] == u'9' || g[19] == u'a' || g[19] == u'b');
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(ITunesPathTest, UnderTheMusicFolder) {
  // Built once per process, from this process's environment.
  qxml_test::TempDir home;
  qxml_test::ScopedEnv h("HOME", home.path());
  // Nothing is created at cfg, so the settings of the user running the test cannot move the music
  // folder from its default under HOME.
  qxml_test::ScopedEnv cfg("XDG_CONFIG_HOME", home / "cfg");
  SetDriveTable({{u'H', home.path()}});
  const std::u16string p = GetITunesLibraryXmlPath();
  EXPECT_EQ(p, u"H:\\Music\\iTunes\\iTunes Music Library.xml");
  SetDriveTable({});
  // H: is no longer mapped, so the equal result shows that the first path was kept.
  EXPECT_EQ(GetITunesLibraryXmlPath(), p);
}

}  // namespace
}  // namespace qxml
