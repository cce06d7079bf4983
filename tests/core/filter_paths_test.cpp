// The scan exclusion list.
#include "core/filter_paths.h"

#include <gtest/gtest.h>

#include "server/library_test_env.h"
#include "core/paths.h"

namespace {

using qxml::FilterPathSources;

// Checks what BuildFilterPaths puts on the exclusion list and which paths the list then matches.
// The plain tests fill a FilterPathSources by hand, while the fixture tests take it from the test
// environment through GetFilterPathSources. FromIni sets only the INI path and the setting, so
// what it returns comes from the setting alone. Shell folders lose their drive letter, INI entries
// keep theirs, and both end up in upper case.
std::vector<std::u16string> FromIni(const std::u16string& iniPath, const std::u16string& value) {
  FilterPathSources s;
  s.iniFilePath = iniPath;
  s.filterPathSetting = value;
  return qxml::BuildFilterPaths(s);
}

TEST(BuildFilterPathsTest, ShellFoldersAreDriveLessAndUpperCase) {
  FilterPathSources s;
  s.windows = u"C:\\WINDOWS";
  // Gives two entries, the folder itself and the same path without " (x86)", so five sources make
  // six entries.
  s.programFiles = u"C:\\Program Files (x86)";
  s.appData = u"C:\\Users\\me\\AppData\\Roaming";
  s.localAppData = u"C:\\Users\\me\\AppData\\Local";
  // With no colon to cut at, the text is kept whole and only upper-cased.
  s.recent = u"no drive here";
  const std::vector<std::u16string> expected = {
      u":\\WINDOWS", u":\\PROGRAM FILES (X86)", u":\\PROGRAM FILES",
      u":\\USERS\\ME\\APPDATA\\ROAMING", u":\\USERS\\ME\\APPDATA\\LOCAL", u"NO DRIVE HERE"};
  EXPECT_EQ(qxml::BuildFilterPaths(s), expected);
}

TEST(BuildFilterPathsTest, IniPieces) {
  // Each "..\" takes one component off the INI path, the file name first. From C:\APP\QXML.INI one
  // leaves C:\APP, two leave C: and three leave nothing, which drops the piece. Text between two
  // "..\" is lost as well, as "sub\" shows.
  struct Case {
    const char16_t* value;
    std::vector<std::u16string> entries;
  } cases[] = {
      {u"d:\\temp|..\\cache||", {u"D:\\TEMP", u"C:\\APP\\CACHE"}},
      {u"..\\..\\..\\..\\x", {}},             // more "..\" than components
      {u"..\\..\\..\\x", {}},                 // nothing left of the INI path
      {u"..\\..\\x", {u"C:\\X"}},             // the drive is left
      {u"junk..\\sub\\..\\y", {u"C:\\Y"}},    // text before the first "..\" is dropped
      {u"", {}},
      {u"|", {}},
      {u"E:\\Keep Me", {u"E:\\KEEP ME"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromIni(u"C:\\APP\\QXML.INI", c.value), c.entries) << qxml::Utf16ToUtf8(c.value);
  }
  // Without an INI file the setting is not read at all.
  EXPECT_TRUE(FromIni(u"", u"D:\\TEMP").empty());
  // A piece too long for its buffer is skipped, the others kept.
  const std::u16string longPiece = u"D:\\" + std::u16string(1030, u'X');
  // The long piece has 1033 units, 3 for the drive and 1030 for the X's.
  EXPECT_EQ(FromIni(u"C:\\APP\\QXML.INI", longPiece + u"|E:\\OK"),
            std::vector<std::u16string>{u"E:\\OK"});
}

TEST(BuildFilterPathsTest, EntriesExcludeBySubstring) {
  FilterPathSources s;
  s.windows = u"C:\\WINDOWS";
  const std::vector<std::u16string> list = qxml::BuildFilterPaths(s);
  // The entry is ":\WINDOWS". It fits any drive, and WINDOWSAPPS too because no backslash closes
  // it, but not \OLD\WINDOWS, where no colon stands before the backslash.
  EXPECT_TRUE(qxml::PathContainsAnyOf(u"D:\\WINDOWS\\MEDIA\\A.WAV", list));
  EXPECT_TRUE(qxml::PathContainsAnyOf(u"C:\\WINDOWSAPPS\\X.MP3", list));
  EXPECT_FALSE(qxml::PathContainsAnyOf(u"E:\\OLD\\WINDOWS\\A.JPG", list));
}

// A shell folder given with its closing backslash keeps it, also when its
// 32-bit twin is added.
TEST(BuildFilterPathsTest, FolderEntriesKeepTheirBackslash) {
  FilterPathSources s;
  s.windows = u"Z:\\usr\\";
  s.programFiles = u"C:\\Program Files (x86)\\";
  // The " (X86)" is cut from before the backslash, not from the end of the string.
  const std::vector<std::u16string> expected = {u":\\USR\\", u":\\PROGRAM FILES (X86)\\",
                                                u":\\PROGRAM FILES\\"};
  EXPECT_EQ(qxml::BuildFilterPaths(s), expected);
}

class FilterPathSourcesTest : public qxml_test::LibraryTest {};

// The built-in folders exclude what lies in them, not siblings whose names
// start the same.
TEST_F(FilterPathSourcesTest, BuiltInFoldersExcludeOnlyTheirContents) {
  const std::vector<std::u16string> list = qxml::BuildFilterPaths(qxml::GetFilterPathSources());
  struct Case {
    const char16_t* path;
    bool excluded;
  } cases[] = {
      {u"D:\\Optics\\a.jpg", false},
      {u"D:\\Usrpics\\a.jpg", false},
      {u"D:\\usr.jpg", false},
      {u"D:\\opt\\app\\a.jpg", true},
      {u"Z:\\usr\\share\\a.jpg", true},
      {u"C:\\USR\\A.JPG", true},
      {u"E:\\old\\usr\\a.jpg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qxml::PathContainsAnyOf(c.path, list) != 0, c.excluded) << qxml::Utf16ToUtf8(c.path);
  }
}

TEST_F(FilterPathSourcesTest, ReadsTheIniBesideTheModule) {
  WriteIni("[Scan]\nFilterPath=..\\cache|d:\\tmp\n");
  FilterPathSources s = qxml::GetFilterPathSources();
  EXPECT_EQ(s.iniFilePath, WinPath(ModuleDir()) + u"\\QXML.ini");
  EXPECT_EQ(s.filterPathSetting, u"..\\cache|d:\\tmp");
  EXPECT_EQ(s.windows, u"Z:\\usr\\");
  EXPECT_EQ(s.localAppData, WinPath(DataHome()) + u"\\");
  EXPECT_EQ(s.cookies, u"");  // no Linux counterpart

  CMediaLibrary* lib = NewLibrary();
  ASSERT_EQ(lib->Initialize(0, 0), S_OK);
  const std::u16string cache = qxml::ToUpper(WinPath(ModuleDir()) + u"\\CACHE");
  const std::vector<std::u16string>& list = lib->FilterPaths();
  // Entries from the setting come last, so they are found from the end. The assertion keeps size()
  // - 2 from wrapping on a short list.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 2], cache);
  EXPECT_EQ(list.back(), u"D:\\TMP");
  EXPECT_EQ(lib->GetFilterPathCount(), list.size());
  Release(lib);
}

TEST_F(FilterPathSourcesTest, MissingIniAddsNoEntry) {
  FilterPathSources s = qxml::GetFilterPathSources();
  EXPECT_EQ(s.iniFilePath, u"");
  EXPECT_EQ(s.filterPathSetting, u"");
}

}  // namespace
