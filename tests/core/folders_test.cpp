// The process-wide folders and the folder helpers.
#include "core/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/library_test_env.h"
#include "platform/special_folders.h"

namespace {

namespace fs = std::filesystem;

class FoldersTest : public qxml_test::LibraryTest {};

TEST_F(FoldersTest, FoldersBesideTheModule) {
  const std::u16string module = WinPath(ModuleDir()) + u"\\";
  EXPECT_EQ(qxml::GetModuleFolder(), module);
  EXPECT_EQ(qxml::GetIniFilePath(), module + u"QXML.ini");
  EXPECT_EQ(qxml::GetServiceExePath(), module + u"MusicQXMLSvc.exe");
  // Built once: a later change of the environment does not move them.
  const std::u16string database = qxml::ResolveDatabaseFolder();
  EXPECT_EQ(database, WinPath(DataHome()) + u"\\Lumastage\\QXML\\");
  qxml_test::ScopedEnv other("XDG_DATA_HOME", root_ / "elsewhere");
  EXPECT_EQ(qxml::ResolveDatabaseFolder(), database);
  EXPECT_EQ(qxml::GetCacheFolder(), database + u"Cache");
  EXPECT_TRUE(fs::is_directory(DataHome() + "/Lumastage/QXML/Cache"));
}

TEST_F(FoldersTest, TooLongFoldersAreNotUsed) {
  EnableDumpMsg();
  // A module folder of more than 1023 units leaves every folder built from
  // it empty.
  qxml::SetModuleFolderForTest(u"Z:\\" + std::u16string(1100, u'm'));
  EXPECT_EQ(qxml::GetModuleFolder(), u"");
  EXPECT_EQ(qxml::GetIniFilePath(), u"");
  EXPECT_EQ(qxml::GetServiceExePath(), u"");
  EXPECT_NE(LogText().find("[QXML][GetModuleFolder] The folder is longer than 1023 characters"),
            std::string::npos)
      << LogText();
}

TEST_F(FoldersTest, DatabaseFolderLimits) {
  EnableDumpMsg();
  // A value the INI reader cannot hold is skipped: the default is used.
  WriteIni("[General]\nDBFolderPath=D:\\" + std::string(1100, 'd') + "\n");
  qxml::ResetProcessFoldersForTest();
  EXPECT_EQ(qxml::ResolveDatabaseFolder(), WinPath(DataHome()) + u"\\Lumastage\\QXML\\");
  EXPECT_NE(LogText().find("DBFolderPath is longer than 1023 characters and is skipped"),
            std::string::npos);
  // A value that fits the reader but makes the joined folder too long gives
  // no database folder at all.
  WriteIni("[General]\nDBFolderPath=" + std::string(1015, 'd') + "\n");
  qxml::ResetProcessFoldersForTest();
  EXPECT_EQ(qxml::ResolveDatabaseFolder(), u"");
  EXPECT_EQ(qxml::GetCacheFolder(), u"");
  EXPECT_NE(LogText().find("[QXML][ResolveDatabaseFolder] The folder is longer than"),
            std::string::npos);
}

TEST_F(FoldersTest, CreateDirectoryTree) {
  qxml_test::TempDir d;
  qxml::SetDriveTable({{u'D', d.path()}});
  EXPECT_TRUE(qxml::CreateDirectoryTree(u"D:\\a\\b c\\d"));
  EXPECT_TRUE(fs::is_directory(d / "a/b c/d"));
  EXPECT_TRUE(qxml::CreateDirectoryTree(u"D:\\a\\b c\\d\\"));  // exists already
  EXPECT_TRUE(qxml::CreateDirectoryTree(u"D:\\"));
  EXPECT_FALSE(qxml::CreateDirectoryTree(u"Q:\\unmapped\\x"));
  EXPECT_FALSE(qxml::CreateDirectoryTree(u""));
  qxml_test::WriteTextFile(d / "file", "x");
  EXPECT_FALSE(qxml::CreateDirectoryTree(u"D:\\file\\below"));
}

TEST_F(FoldersTest, SpecialFolderPathCreatesOrFallsBackToDocuments) {
  const std::u16string appData = qxml::GetSpecialFolderPath(qxml::CSIDL_LOCAL_APPDATA);
  EXPECT_EQ(appData, WinPath(DataHome()));
  EXPECT_TRUE(fs::is_directory(DataHome()));
  // No Linux counterpart: the Documents folder, created.
  EXPECT_EQ(qxml::GetSpecialFolderPath(qxml::CSIDL_COOKIES), WinPath(root_ / "Documents"));
  EXPECT_TRUE(fs::is_directory(root_ / "Documents"));
}

}  // namespace
