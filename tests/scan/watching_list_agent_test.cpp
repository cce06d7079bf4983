// The IAgent methods of the watched-folder lists over a real database and
// registry: reading the WatchingList table, reloading, membership, display
// folders, the watch-all values and the watched-list gate.
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

constexpr char16_t kRegPath[] = u"Software\\QXMLTest";

// Fixture that turns the watching list feature on in the ini before each test. A test that needs
// it off writes the ini again before calling Open, and the helpers that use lib_ are called after
// Open.
class WatchingAgentTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    WriteIni(IniWith("SupportWatchingList=TRUE\n"));
  }
  // Writes the value straight to the registry key, bypassing the library, so a test can choose the
  // watch-all state or leave the value absent.
  void SetWatchAll(const char16_t* name, DWORD value) {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kCurrentUser, kRegPath), qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, value), qxml::ERROR_SUCCESS);
  }
  // Inserts one row into the WatchingList table. The custom flag is left unset on purpose, which
  // lets a test see what an unset field reads as. Ref releases the record when the helper returns.
  void AddFolder(int type, const std::u16string& folder, DWORD isDefault = 0) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_WatchingList));
    ASSERT_EQ(r->SetFieldValue_DWORD(FID_WatchingList_mediaType, type), S_OK);
    ASSERT_EQ(SetText(r.get(), FID_WatchingList_folderPath, folder), S_OK);
    ASSERT_EQ(r->SetFieldValue_DWORD(FID_WatchingList_IsDefault, isDefault), S_OK);
    ASSERT_EQ(r->SetFieldValue_DWORD(FID_WatchingList_IsWin7, 1), S_OK);
    ASSERT_EQ(lib_->InsertRecord(r.get(), -1, 0), S_OK);
  }
  // WatchingList_GetWatchingList of the pictures into one slot of maxChars
  // units, without the flag arrays.
  HRESULT ReadPictureList(BOOL* all, int* count, int maxChars) {
    // There is a single slot, so callers pass a count of 1 as the capacity. The path text is
    // dropped on return; only the result, all and count reach the test.
    std::vector<WCHAR> slot(static_cast<size_t>(maxChars));
    WCHAR* paths[1] = {slot.data()};
    return lib_->WatchingList_GetWatchingList(1, all, paths, count, maxChars, nullptr, nullptr,
                                              nullptr);
  }
};

TEST_F(WatchingAgentTest, WithoutTheFeatureEverythingIsWatched) {
  WriteIni(IniText());
  Open();
  // With the feature off, a non-empty path counts as watched without any table row, while empty
  // and null paths are still refused.
  EXPECT_EQ(lib_->IsPathInWatchingList(1, u"Q:\\ANY\\A.JPG"), 1);
  EXPECT_EQ(lib_->IsPathInWatchingList(1, u""), 0);
  EXPECT_EQ(lib_->IsPathInWatchingList(1, nullptr), 0);
  EXPECT_EQ(lib_->IsDisplayFolder(2, u"Q:\\ANY"), 1);
  EXPECT_EQ(lib_->IsDisplayFolder(2, u""), 0);
  int count = 1;
  BOOL all = 0;
  EXPECT_EQ(ReadPictureList(&all, &count, 16), E_FAIL);
  EXPECT_EQ(lib_->WatchingList_AddDisplayFolder(1, u"Q:\\X"), E_FAIL);
  EXPECT_EQ(lib_->WatchingList_RemoveDisplayFolder(1, TRUE, nullptr), E_FAIL);
  EXPECT_EQ(lib_->WatchingList_SetWatchingAllDriveRegKey(1, TRUE), E_FAIL);
  // Reloading still succeeds here and marks the type as watching everything. The types are single
  // bits, 1 pictures, 2 music and 4 video, so 3 is refused.
  EXPECT_EQ(lib_->ReloadWatchingList(1), S_OK);
  EXPECT_EQ(lib_->WatchingList().IsWatchAll(1), 1);
  EXPECT_EQ(lib_->ReloadWatchingList(3), E_FAIL);
}

TEST_F(WatchingAgentTest, MissingWatchAllValueFailsTheRead) {
  Open();
  AddFolder(1, u"X:\\A");
  int count = 1;
  // 7 is neither TRUE nor FALSE, so an output that was left untouched can be told from one that
  // was written.
  BOOL all = 7;
  EXPECT_EQ(ReadPictureList(&all, &count, 1024), E_FAIL);
  EXPECT_EQ(all, 7);  // nothing written
  EXPECT_EQ(count, 1);
  // A reload after the failed read leaves the type watching nothing.
  EXPECT_EQ(lib_->ReloadWatchingList(1), S_OK);
  EXPECT_EQ(lib_->WatchingList().IsWatchAll(1), 0);
  EXPECT_TRUE(lib_->WatchingList().GetWatchedFolders(1).empty());
  BOOL on = 5;
  EXPECT_EQ(lib_->WatchingList_GetWatchingAllDriveRegKey(1, &on), E_FAIL);
}

TEST_F(WatchingAgentTest, ReadsTheTableOfOneType) {
  SetWatchAll(u"WatchingAllDrivePhoto", 0);
  Open();
  AddFolder(1, u"X:\\A", 1);
  AddFolder(1, u"X:\\A\\B");
  AddFolder(2, u"M:\\MUSIC");
  AddFolder(1, u"Y:\\C");

  WCHAR store[3][1024] = {};
  WCHAR* paths[3] = {store[0], store[1], store[2]};
  int isDefault[3] = {9, 9, 9}, isWin7[3] = {9, 9, 9}, isCustom[3] = {9, 9, 9};
  BOOL all = 7;
  // Capacity goes in and the number of matching rows comes out. Three picture rows against room
  // for 2 give S_FALSE and a count of 3, with the watch-all state already written but no slot
  // filled.
  int count = 2;
  EXPECT_EQ(
      lib_->WatchingList_GetWatchingList(1, &all, paths, &count, 1024, isDefault, isWin7, isCustom),
      S_FALSE);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(store[0][0], 0);  // nothing filled
  EXPECT_EQ(all, 0);

  // Second call with the size reported by the first. The music row is skipped and the picture rows
  // come back in the order they were inserted.
  count = 3;
  EXPECT_EQ(
      lib_->WatchingList_GetWatchingList(1, &all, paths, &count, 1024, isDefault, isWin7, isCustom),
      S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::u16string(store[0]), u"X:\\A");
  EXPECT_EQ(std::u16string(store[1]), u"X:\\A\\B");
  EXPECT_EQ(std::u16string(store[2]), u"Y:\\C");
  EXPECT_EQ(isDefault[0], 1);
  EXPECT_EQ(isDefault[1], 0);
  EXPECT_EQ(isWin7[2], 1);
  EXPECT_EQ(isCustom[2], 0);  // not set in the row

  // A folder of maxChars - 1 units or more is handed out empty, never cut.
  count = 3;
  EXPECT_EQ(
      lib_->WatchingList_GetWatchingList(1, &all, paths, &count, 6, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(std::u16string(store[0]), u"X:\\A");
  EXPECT_EQ(std::u16string(store[1]), u"");
  EXPECT_EQ(std::u16string(store[2]), u"Y:\\C");
}

TEST_F(WatchingAgentTest, FirstMembershipTestLoadsTheLists) {
  SetWatchAll(u"WatchingAllDrivePhoto", 0);
  SetWatchAll(u"WatchingAllDriveMusic", 1);
  SetWatchAll(u"WatchingAllDriveVideo", 0);
  Open();
  AddFolder(1, u"X:\\A");
  AddFolder(1, u"X:\\A\\B");
  AddFolder(1, u"Y:\\C");
  // No reload is called before this, so the rows must be picked up by the call itself. The
  // lower-case path also shows that case is ignored.
  EXPECT_EQ(lib_->IsPathInWatchingList(1, u"x:\\a\\b\\1.jpg"), 1);
  // "X:\AB" begins with the text "X:\A" but is a different folder, so a match has to end at a
  // folder boundary.
  EXPECT_EQ(lib_->IsPathInWatchingList(1, u"X:\\AB\\1.JPG"), 0);
  EXPECT_EQ(lib_->IsPathInWatchingList(2, u"Q:\\SONG.MP3"), 1);  // music watches all drives
  EXPECT_EQ(lib_->IsPathInWatchingList(4, u"X:\\A\\V.AVI"), 0);  // video watches nothing
  EXPECT_EQ(lib_->IsPathInWatchingList(8, u"X:\\A\\V.AVI"), 0);
  // "X:\A\B" is missing from the pending folders because its parent "X:\A" already covers it.
  EXPECT_EQ(lib_->WatchingList().GetPendingFolders(1),
            (std::vector<std::u16string>{u"X:\\A", u"Y:\\C"}));
}

TEST_F(WatchingAgentTest, ReloadTakesListsLongerThanItsBuffers) {
  SetWatchAll(u"WatchingAllDriveVideo", 0);
  Open();
  std::vector<IMediaLibraryRecord*> rows;
  for (int i = 0; i < 1100; ++i) {
    IMediaLibraryRecord* r = NewRecord(TF_WatchingList);
    r->SetFieldValue_DWORD(FID_WatchingList_mediaType, 4);
    SetText(r, FID_WatchingList_folderPath, qxml::Format(u"V:\\F%d", i));
    rows.push_back(r);
  }
  ASSERT_EQ(lib_->InsertRecordsNoResult(rows.data(), static_cast<uint32_t>(rows.size()), 0, -1, 0),
            S_OK);
  // The records are raw pointers here, so each is released by hand once the batch insert is done
  // with them.
  for (IMediaLibraryRecord* r : rows) r->Release();
  EXPECT_EQ(lib_->ReloadWatchingList(4), S_OK);
  EXPECT_EQ(lib_->WatchingList().GetWatchedFolders(4).size(), 1100u);
  // Probes the last row inserted, which would be the first to go missing if a long list were cut
  // short.
  EXPECT_EQ(lib_->WatchingList().IsInWatchingList(4, u"V:\\F1099\\A.AVI"), 1);
}

TEST_F(WatchingAgentTest, WatchAllValuesRoundTrip) {
  SetWatchAll(u"WatchingAllDrivePhoto", 0);
  Open();
  BOOL on = 9;
  // Any nonzero value is stored as 1, so 5 goes in and 1 comes back.
  EXPECT_EQ(lib_->WatchingList_SetWatchingAllDriveRegKey(1, 5), S_OK);
  EXPECT_EQ(lib_->WatchingList_GetWatchingAllDriveRegKey(1, &on), S_OK);
  EXPECT_EQ(on, 1);
  qxml::RegKey key;
  // Reads the registry directly, to prove that 5 was normalized when written and not merely when
  // read back.
  ASSERT_EQ(key.Open(qxml::RegRoot::kCurrentUser, kRegPath), qxml::ERROR_SUCCESS);
  DWORD raw = 0;
  EXPECT_EQ(key.QueryDword(u"WatchingAllDrivePhoto", &raw), qxml::ERROR_SUCCESS);
  EXPECT_EQ(raw, 1u);
  EXPECT_EQ(lib_->WatchingList_SetWatchingAllDriveRegKey(3, 1), E_FAIL);
  EXPECT_EQ(lib_->WatchingList_GetWatchingAllDriveRegKey(3, &on), E_FAIL);
}

TEST_F(WatchingAgentTest, DisplayFoldersThroughTheInterface) {
  Open();
  EXPECT_EQ(lib_->WatchingList_AddDisplayFolder(1, u"x:\\pics"), S_OK);
  EXPECT_EQ(lib_->IsDisplayFolder(1, u"X:\\PICS"), 1);
  // Display folders ignore case but otherwise compare whole, so a trailing backslash makes a
  // different folder.
  EXPECT_EQ(lib_->IsDisplayFolder(1, u"X:\\PICS\\"), 0);
  EXPECT_EQ(lib_->IsDisplayFolder(3, u"X:\\PICS"), 0);
  // TRUE clears the type's folders and needs no path; FALSE removes one named folder, so null
  // fails, as does a folder that is no longer listed.
  EXPECT_EQ(lib_->WatchingList_RemoveDisplayFolder(1, FALSE, nullptr), E_FAIL);
  EXPECT_EQ(lib_->WatchingList_RemoveDisplayFolder(1, TRUE, nullptr), S_OK);
  EXPECT_EQ(lib_->IsDisplayFolder(1, u"X:\\PICS"), 0);
  EXPECT_EQ(lib_->WatchingList_RemoveDisplayFolder(1, FALSE, u"X:\\PICS"), E_FAIL);
}

TEST_F(WatchingAgentTest, GateOpensAndCloses) {
  // Before Open both gate calls fail.
  CMediaLibrary* fresh = NewLibrary();
  EXPECT_EQ(fresh->ResetWatchingListEvent(), E_FAIL);
  EXPECT_EQ(fresh->SetWatchingListEvent(), E_FAIL);
  Release(fresh);
  Open();
  std::shared_ptr<qxml::Event> gate = lib_->WatchingListGate();
  ASSERT_NE(gate, nullptr);
  // The gate starts open after Open. The test keeps its own shared reference and watches the same
  // event change as the library resets and sets it.
  EXPECT_TRUE(gate->IsSet());
  EXPECT_EQ(lib_->ResetWatchingListEvent(), S_OK);
  EXPECT_FALSE(gate->IsSet());
  EXPECT_EQ(lib_->SetWatchingListEvent(), S_OK);
  EXPECT_TRUE(gate->IsSet());
}

// The picture pass stores whether the file lies in the watched folders.
TEST_F(WatchingAgentTest, ScannedPicturesKnowWhetherTheyAreWatched) {
  // Watch-all must be off, or the file outside the folder would count as watched too.
  SetWatchAll(u"WatchingAllDrivePhoto", 0);
  mkdir(PicPath("in").c_str(), 0755);
  mkdir(PicPath("out").c_str(), 0755);
  const std::u16string inside = WritePicture("in/a.jpg", SmallJpeg(32, 32));
  const std::u16string outside = WritePicture("out/b.jpg", SmallJpeg(32, 32));
  Open();
  // Added before the first scan, so the row is there when the lists are first loaded.
  AddFolder(1, qxml::ToUpper(WinPath(PicPath("in"))));
  ASSERT_EQ(Scan(inside, 0x01), S_OK);
  ASSERT_EQ(Scan(outside, 0x01), S_OK);
  auto a = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(inside));
  auto b = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(outside));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(Dword(a[0], FID_PictureInfo_inWatchingList), 1u);
  EXPECT_EQ(Dword(b[0], FID_PictureInfo_inWatchingList), 0u);
  ReleaseAll(&a);
  ReleaseAll(&b);
}

}  // namespace
}  // namespace qxml_test
