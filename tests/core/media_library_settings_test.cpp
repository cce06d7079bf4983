// IAgent::Initialize and the settings of QXML.ini.
#include "core/media_library_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/library_test_env.h"
#include "core/ini.h"

namespace {

using qxml_test::LibraryTest;

// Checks how Initialize turns QXML.ini into settings, folders, registry paths and SQL statements.
// A test writes the INI first, then creates and initialises a library, compares what its getters
// give and releases it; the order matters because Initialize does the reading. LibraryTest
// supplies the module and data folders, so a test that writes no INI sees the defaults.
class SettingsTest : public LibraryTest {
 protected:
  // A library object initialised with the current INI file.
  CMediaLibrary* Initialized() {
    CMediaLibrary* lib = NewLibrary();
    EXPECT_EQ(lib->Initialize(0, 0), S_OK);
    return lib;
  }
  std::u16string ExtensionList(CMediaLibrary* lib, int kind) {
    // The return converts the array to a string, so nothing refers to this buffer after the call.
    WCHAR buf[1024];
    EXPECT_EQ(lib->GetExtensionList(kind, buf, 1024), S_OK);
    return buf;
  }
};

TEST_F(SettingsTest, WithoutIniEverythingKeepsItsDefault) {
  CMediaLibrary* lib = Initialized();
  EXPECT_EQ(ExtensionList(lib, 0), u"|MP3|WMA|WAV|M4A|M4P|");
  EXPECT_EQ(ExtensionList(lib, 1), u"|JPG|BMP|PNG|TIFF|TIF|GIF|");
  EXPECT_EQ(ExtensionList(lib, 2),
            u"|MPG|MPEG|AVI|WMV|ASF|ASX|FLV|DVR-MS|M2TS|TSP|TRP|DAT|H264|264|M1V|MPV|M2V|M1S|VOB|");
  EXPECT_EQ(ExtensionList(lib, 3), u"|WPL|");
  EXPECT_EQ(ExtensionList(lib, 4), u"|LNK|");
  // Without an INI file the registry path is empty; an INI that merely lacks the key gives "ERROR"
  // instead, as RegistryPathAndDerivedKeys shows.
  EXPECT_EQ(lib->RegPathQXMLKey(), u"");
  EXPECT_EQ(lib->RegPathScanMusic(), u"");
  EXPECT_TRUE(lib->SqlStatements().empty());
  const qxml::MediaLibrarySettings& s = lib->Settings();
  EXPECT_EQ(s.ScanFolderBaseMask, 0x1101u);
  EXPECT_EQ(s.ScanFolderMetaMask, 0x2202u);
  EXPECT_EQ(s.MinValidMusicSize, 100000);
  EXPECT_EQ(s.FrontgroundInfoCommitNum, 49);
  EXPECT_EQ(s.FrontgroundThumbCommitNum, 9);
  EXPECT_EQ(s.BackgroundScanSleepInMSec, 15);
  EXPECT_EQ(s.AlwaysSyncDB, TRUE);
  EXPECT_EQ(s.SupportWatchingList, FALSE);
  EXPECT_EQ(s.snapcutPriority, u"BELOW_NORMAL_PRIORITY_CLASS");
  // The database folder: Local AppData (the XDG data folder) joined with
  // Lumastage\QXML and a final backslash; the folder exists.
  EXPECT_EQ(lib->DatabaseFolder(), WinPath(DataHome()) + u"\\Lumastage\\QXML\\");
  EXPECT_TRUE(std::filesystem::is_directory(DataHome() + "/Lumastage/QXML"));
  EXPECT_EQ(lib->SnapcutPath(), WinPath(ModuleDir()) + u"\\snapcut.exe");
  EXPECT_TRUE(lib->IsInitialized());
  Release(lib);
}

TEST_F(SettingsTest, RegistryPathAndDerivedKeys) {
  struct Case {
    const char* ini;
    const char16_t* regPath;
    const char16_t* music;
  } cases[] = {
      {"[Setting]\nMinDiskSpaceInMB=5\n", u"ERROR", u"ERROR\\Scan\\Music"},
      {"[General]\nRegPath_QXMLkey=Software\\Lumastage\\QXML\n", u"Software\\Lumastage\\QXML",
       u"Software\\Lumastage\\QXML\\Scan\\Music"},
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    CMediaLibrary* lib = Initialized();
    EXPECT_EQ(lib->RegPathQXMLKey(), c.regPath) << c.ini;
    EXPECT_EQ(lib->RegPathScanMusic(), c.music) << c.ini;
    Release(lib);
  }
  const qxml::ScanStateKeys keys = qxml::DeriveScanStateKeys(u"K");
  EXPECT_EQ(keys.Music, u"K\\Scan\\Music");
  EXPECT_EQ(keys.Video, u"K\\Scan\\Video");
  EXPECT_EQ(keys.Picture, u"K\\Scan\\Picture");
  EXPECT_EQ(keys.Extra, u"K\\Scan\\Extra");
  // An empty base gives an empty key, not "\Scan\Music".
  EXPECT_EQ(qxml::DeriveScanStateKeys(u"").Music, u"");
}

TEST_F(SettingsTest, DatabaseFolderForms) {
  qxml_test::TempDir media;
  qxml::SetDriveTable({{u'D', media.path()}});
  // A path with a drive is taken as it is, one without a drive goes below the data folder, and a
  // closing backslash is added only where it is missing.
  struct Case {
    const char* value;
    std::u16string folder;
    std::string posix;  // "" when not checked
  } cases[] = {
      {"D:\\Media DB", u"D:\\Media DB\\", media / "Media DB"},
      {"D:\\Deep\\er\\DB\\", u"D:\\Deep\\er\\DB\\", media / "Deep/er/DB"},
      {"MyApp\\DB", WinPath(DataHome()) + u"\\MyApp\\DB\\", DataHome() + "/MyApp/DB"},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[General]\nDBFolderPath=") + c.value + "\n");
    // The folder is worked out once per process, so without this reset the later cases would still
    // see the first one.
    qxml::ResetProcessFoldersForTest();
    CMediaLibrary* lib = Initialized();
    EXPECT_EQ(lib->DatabaseFolder(), c.folder) << c.value;
    EXPECT_TRUE(std::filesystem::is_directory(c.posix)) << c.posix;
    Release(lib);
  }
}

TEST_F(SettingsTest, ValuesAsTheReaderTakesThem) {
  WriteIni(
      "[Scan]\n"
      "PicSmallThumbnailWidth=160\nPicSmallThumbnailHeight=120\nPicSmallThumbnailMinSide=500\n"
      "PicMiniThumbnailMinSide=-5\nPicLargeThumbnailMinSide=700\n"
      "ScanFolderBaseMask=QXML_SCANI_ITEM_PIC_BASEDATA | NOT_A_NAME|QXML_SCANI_ITEM_VIDEO_SCENE\n"
      "ScanFolderMetaMask=\n"
      "SupportWatchingList=true\nPicSupportIPropertyStore=TrUe\n"
      "MinValidMusicSize=0x10\n"
      "[Setting]\nAlwaysSyncDB=yes\nMinDiskSpaceInMB=77\n"
      "[Format]\nMusic=|OGG|\n"
      "[AdditionalFormat]\nVideo=|MKV|\n"
      "[Data Time Format]\nVideo_GLOBAL_MediaMonth=0\n"
      "[General]\nApplicationName=QXApp\n");
  CMediaLibrary* lib = Initialized();
  const qxml::MediaLibrarySettings& s = lib->Settings();
  // 500 is above both sides of 160 x 120, so the shorter side, 120, wins. The negative value on
  // the next line is raised to 0.
  EXPECT_EQ(s.PicSmallThumbnailMinSide, 120);  // clamped to the shorter side
  EXPECT_EQ(s.PicMiniThumbnailMinSide, 0);
  EXPECT_EQ(s.PicLargeThumbnailMinSide, 700);
  // The two known names together give 0x10001. The unknown name between them adds no bit and does
  // not spoil the rest.
  EXPECT_EQ(s.ScanFolderBaseMask, 0x10001u);
  // A key that is present but empty replaces the default 0x2202; only an absent key keeps it.
  EXPECT_EQ(s.ScanFolderMetaMask, 0u);  // an empty value names no bit
  EXPECT_EQ(s.SupportWatchingList, TRUE);
  EXPECT_EQ(s.PicSupportIPropertyStore, TRUE);
  EXPECT_EQ(s.AlwaysSyncDB, FALSE);  // "yes" is not TRUE
  // The INI has 0x10, so numbers may be written in hexadecimal.
  EXPECT_EQ(s.MinValidMusicSize, 16);
  EXPECT_EQ(s.MinDiskSpaceInMB, 77);
  // The INI value replaces the default list instead of extending it; Photo has no key and keeps
  // its own.
  EXPECT_EQ(s.Format.Music, u"|OGG|");
  EXPECT_EQ(s.Format.Photo, u"|JPG|BMP|PNG|TIFF|TIF|GIF|");
  EXPECT_EQ(s.AdditionalFormat.Video, u"|MKV|");
  EXPECT_EQ(s.ApplicationName, u"QXApp");
  // Started at -1, a value the call should not give, so an output it left unwritten would show.
  // Only the month was set to 0 in the INI; the other two keep 1.
  int y = -1, m = -1, d = -1;
  EXPECT_EQ(lib->GetVideoDateTimeFormat(&y, &m, &d), S_OK);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(d, 1);
  Release(lib);
}

TEST_F(SettingsTest, ClampMinSideTable) {
  struct Case {
    // The result is the smallest of the three numbers, but not below 0: 100 with 160 x 120 stays
    // 100, and 10 with 0 x 50 becomes 0.
    int minSide, width, height, expected;
  } cases[] = {{500, 160, 120, 120}, {-5, 160, 120, 0}, {100, 160, 120, 100},
               {120, 160, 120, 120}, {0, 0, 0, 0},      {10, 0, 50, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(qxml::ClampMinSide(c.minSide, c.width, c.height), c.expected)
        << c.minSide << " " << c.width << "x" << c.height;
  }
}

TEST_F(SettingsTest, SqlStatementsStopAtTheFirstGapAndAreReadOnce) {
  WriteIni("[SQL Statement]\nS000=CREATE TABLE a(x)\nS001=CREATE TABLE b(x)\nS003=CREATE TABLE d(x)\n");
  CMediaLibrary* lib = Initialized();
  // S002 is absent, so reading ends there and S003 is not reached.
  const std::vector<std::u16string> expected = {u"CREATE TABLE a(x)", u"CREATE TABLE b(x)"};
  EXPECT_EQ(lib->SqlStatements(), expected);
  // Holding a reference keeps the first gate alive, so a replacement could not reuse its address
  // and pass the comparison below.
  std::shared_ptr<qxml::Event> gate = lib->WatchingListGate();
  // A second Initialize neither appends the statements again nor replaces
  // the gate that threads may be waiting on.
  gate->Reset();
  // The gate was just reset, so finding it still unset shows that a repeated Initialize does not
  // open it either.
  EXPECT_EQ(lib->Initialize(0, 0), S_OK);
  EXPECT_EQ(lib->SqlStatements(), expected);
  EXPECT_EQ(lib->WatchingListGate(), gate);
  EXPECT_FALSE(gate->IsSet());
  Release(lib);
}

// A boolean is TRUE only for the word TRUE in any case; a value longer than
// the reader's 9 characters never is, whatever the setting's default.
TEST_F(SettingsTest, BooleanValuesTable) {
  // Each value goes to two settings with opposite defaults. A reader that fell back to the default
  // would give TRUE for one and FALSE for the other, so equal results show that the text itself
  // decided.
  struct Case {
    const char* value;
    BOOL alwaysSync;     // default TRUE
    BOOL watchingList;   // default FALSE
  } cases[] = {
      {"TRUE", TRUE, TRUE},
      {"tRuE", TRUE, TRUE},
      {"FALSE", FALSE, FALSE},
      {"1", FALSE, FALSE},
      {"", FALSE, FALSE},
      {"TRUEXXXXX", FALSE, FALSE},          // 9 characters: read whole
      {"FALSE ; no sync", FALSE, FALSE},    // longer than 9: FALSE, not the default
      {"TRUE ; keep it on", FALSE, FALSE},  // cut to "TRUE ; ke"
      {"TRUEXXXXXX", FALSE, FALSE},         // 10 characters
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[Setting]\nAlwaysSyncDB=") + c.value + "\n[Scan]\nSupportWatchingList=" +
             c.value + "\n");
    CMediaLibrary* lib = Initialized();
    EXPECT_EQ(lib->Settings().AlwaysSyncDB, c.alwaysSync) << c.value;
    EXPECT_EQ(lib->Settings().SupportWatchingList, c.watchingList) << c.value;
    Release(lib);
  }
}

TEST_F(SettingsTest, ValuesTooLongForTheReaderAreSkippedWithALogLine) {
  // Has to come before Initialize, which writes the lines checked at the end.
  EnableDumpMsg();
  const std::string longText(2000, 'A');
  WriteIni("[Format]\nMusic=|" + longText + "|\n" +
           "[Setting]\nAlwaysSyncDB=TRUExxxxxxxxxx\n"
           "[General]\nApplicationName=" + longText + "\n" +
           "[SQL Statement]\nS000=CREATE TABLE a(x)\nS001=" + longText + "\nS002=CREATE TABLE c(x)\n" +
           "[Scan]\nScanFolderBaseMask=QXML_SCANI_ITEM_PIC_BASEDATA|" + longText + "\n");
  CMediaLibrary* lib = Initialized();
  const qxml::MediaLibrarySettings& s = lib->Settings();
  EXPECT_EQ(s.Format.Music, u"|MP3|WMA|WAV|M4A|M4P|");
  EXPECT_EQ(s.AlwaysSyncDB, FALSE);  // cut to 9 characters, so not TRUE
  EXPECT_EQ(s.ApplicationName, u"");
  // The whole value is dropped and the default kept, although the first name in it is valid and
  // short.
  EXPECT_EQ(s.ScanFolderBaseMask, 0x1101u);
  // S001 is present but too long, so it is passed over and S002 is still read. Only a missing
  // number ends the list.
  const std::vector<std::u16string> expected = {u"CREATE TABLE a(x)", u"CREATE TABLE c(x)"};
  EXPECT_EQ(lib->SqlStatements(), expected);
  const std::string log = LogText();
  EXPECT_NE(log.find("[Format] Music is longer than 1023 characters and is skipped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Setting] AlwaysSyncDB is longer than 9 characters"), std::string::npos);
  EXPECT_NE(log.find("[SQL Statement] S001 is longer than"), std::string::npos);
  EXPECT_NE(log.find("[General] ApplicationName is longer than"), std::string::npos);
  Release(lib);
}

TEST_F(SettingsTest, InitializeLogLines) {
  EnableDumpMsg();
  CMediaLibrary* lib = Initialized();
  const std::string log = LogText();
  const std::string folder = qxml::Utf16ToUtf8(lib->DatabaseFolder());
  EXPECT_NE(log.find("[QXMediaLibrary][Initialize] Use database folder path in registry = " +
                     folder + " \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[QXMediaLibrary][Initialize] Use snapcut.exe path = "), std::string::npos);
  EXPECT_NE(log.find("[CMediaLibrary][Initialize]Filter Path = :\\USR\\\n"), std::string::npos);
  Release(lib);
}

TEST_F(SettingsTest, NoRegistryStateWithoutIni) {
  CMediaLibrary* lib = Initialized();
  qxml::RegKey key;
  // Without a configured path both calls fail, whatever the second argument and with or without a
  // subkey.
  EXPECT_EQ(lib->OpenQXMLRegKey(&key, true), qxml::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(lib->OpenQXMLRegKey(&key, false, u"Scan\\Music"), qxml::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());
  // Nothing was created under the HKCU root.
  qxml::RegKey root;
  // The empty name opens the root itself, which lets the test count what lies directly below it.
  ASSERT_EQ(root.Create(qxml::RegRoot::kCurrentUser, u""), qxml::ERROR_SUCCESS);
  // 99 cannot be mistaken for the expected 0 if QueryInfo leaves a count unwritten.
  DWORD subKeys = 99, values = 99;
  ASSERT_EQ(root.QueryInfo(&subKeys, &values), qxml::ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  Release(lib);

  // Written only after the root was found empty, since the open below succeeds and would leave
  // keys there.
  WriteIni("[General]\nRegPath_QXMLkey=Software\\Test\\QXML\n");
  lib = Initialized();
  EXPECT_EQ(lib->OpenQXMLRegKey(&key, true, u"Scan\\Music"), qxml::ERROR_SUCCESS);
  // The configured path and the subkey are joined with one backslash.
  EXPECT_EQ(key.Path(), u"Software\\Test\\QXML\\Scan\\Music");
  Release(lib);
}

}  // namespace
