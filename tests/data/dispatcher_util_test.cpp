// The statement texts of the write workers and the record and table
// lookups shared with other subsystems.
#include <gtest/gtest.h>

#include <string>

#include "data/dispatcher.h"
#include "data/record.h"
#include "data/schema.h"
#include "platform/test_env.h"
#include "platform/text.h"

namespace {

// Checks the statement texts built for updates, deletes and inserts, the id read from a record by
// media type, and the table name found by flag. Each test compares the results with literal texts
// or numbers, mostly by walking a table of cases, and works on table definitions and records in
// memory without opening a catalogue. The two globals give the whole test program a registry
// folder of its own before the first test runs.
qxml_test::TempDir g_registryDir;
// Must stay below g_registryDir: globals of one source file are constructed in order and destroyed
// in reverse, so the folder's path exists before the variable takes it.
qxml_test::ScopedEnv g_registryEnv{"QXML_REGISTRY_DIR", g_registryDir.path()};

std::string U8(const std::u16string& s) { return qxml::Utf16ToUtf8(s); }

TEST(DispatcherUtilTest, StatementsAddressEachTableByItsKeyColumn) {
  static const struct {
    DWORD flag;
    const char* update;
    const char* del;
  } kCases[] = {
      {TF_PictureInfo, "Update \"PictureInfo\" SET a=1 WHERE \"_id\" = 7",
       "DELETE FROM \"PictureInfo\" WHERE \"_id\" = 7"},
      {TF_ThumbnailSmall, "Update \"ThumbnailSmall\" SET a=1 WHERE \"ThumbnailID\" = 7",
       "DELETE FROM \"ThumbnailSmall\" WHERE \"ThumbnailID\" = 7"},
      {TF_MediaThumbnail, "Update \"MediaThumbnail\" SET a=1 WHERE \"ThumbnailID\" = 7",
       "DELETE FROM \"MediaThumbnail\" WHERE \"ThumbnailID\" = 7"},
      {TF_ChannelInfo, "Update \"ChannelInfo\" SET a=1 WHERE \"ID\" = 7",
       "DELETE FROM \"ChannelInfo\" WHERE \"ID\" = 7"},
      {TF_EPGProgram, "Update \"EPGProgram\" SET a=1 WHERE \"ID\" = 7",
       "DELETE FROM \"EPGProgram\" WHERE \"ID\" = 7"},
      {TF_WatchingList, "Update \"WatchingList\" SET a=1 WHERE \"_id\" = 7",
       "DELETE FROM \"WatchingList\" WHERE \"_id\" = 7"},
      // Tables without a key column get no statement.
      {TF_Schedule, "", ""},
      {TF_EPGLocalProvider, "", ""},
  };
  for (const auto& c : kCases) {
    const TableDef* t = GetTableDefByFlag(c.flag);
    // Stops the test here, because t is dereferenced in the next two checks.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(U8(qxml::BuildUpdateStatement(*t, u"a=1", 7)), c.update);
    EXPECT_EQ(U8(qxml::BuildDeleteStatement(*t, 7)), c.del);
  }
  // The smallest 32-bit id keeps its sign and all its digits. It is written as a subtraction
  // because 2147483648 does not fit an int.
  EXPECT_EQ(U8(qxml::BuildDeleteStatement(*GetTableDefByFlag(TF_MusicInfo), -2147483647 - 1)),
            "DELETE FROM \"MusicInfo\" WHERE \"_id\" = -2147483648");
  // Column and value lists go in exactly as passed, including the blank inside the quoted column
  // name.
  EXPECT_EQ(U8(qxml::BuildInsertStatement(u"Schedule", u"\"VideoDev \"", u"'x'")),
            "INSERT INTO \"Schedule\" (\"VideoDev \") VALUES ('x')");
}

TEST(DispatcherUtilTest, RecordIdByMediaType) {
  static const struct {
    DWORD tableFlag;
    DWORD idField;
    uint32_t mediaType;
  } kCases[] = {
      {TF_PictureInfo, FID_PictureInfo_id, 1},
      {TF_MusicInfo, FID_MusicInfo_id, 2},
      {TF_VideoInfo, FID_VideoInfo_id, 4},
      {TF_MediaPlayListInfo, FID_MediaPlayListInfo_id, 0x4000},
  };
  for (const auto& c : kCases) {
    CMediaLibraryRecord* r = CMediaLibraryRecord::Create(c.tableFlag);
    // A missing id gives the same -1 as a wrong type, so the answer alone does not tell the two
    // apart.
    EXPECT_EQ(GetRecordIDByMediaType(r, c.mediaType), -1);  // no _id yet
    ASSERT_EQ(r->SetFieldValue_DWORD_Any(c.idField, 42), S_OK);
    EXPECT_EQ(GetRecordIDByMediaType(r, c.mediaType), 42);
    // Another type, or none: -1.
    EXPECT_EQ(GetRecordIDByMediaType(r, c.mediaType == 1 ? 2 : 1), -1);
    EXPECT_EQ(GetRecordIDByMediaType(r, 8), -1);
    EXPECT_EQ(GetRecordIDByMediaType(r, 0), -1);
    r->Release();
  }
  EXPECT_EQ(GetRecordIDByMediaType(nullptr, 1), -1);
}

// The flag must match one table exactly: 0x3 joins the bits of PictureInfo and MusicInfo and gives
// an empty name, not the first match.
TEST(DispatcherUtilTest, TableNameByType) {
  static const struct {
    uint32_t flag;
    const char* name;
  } kCases[] = {
      {0x1, "PictureInfo"},         {0x2, "MusicInfo"},          {0x4, "VideoInfo"},
      {0x8, "PlaylistInfo"},        {0x20, "VideoScene"},        {0x4000, "MediaPlayListInfo"},
      {0x10000, "ThumbnailAlbumArt"}, {0x20000, "ThumbnailSmall"}, {0x40000, "ThumbnailMedium"},
      {0x80000, "ThumbnailLarge"},  {0x100000, "ThumbnailMini"}, {0x200000, "WatchingList"},
      // Tables the maintenance never visits, masks and bits without a table.
      {0x10, ""}, {0x40, ""}, {0x800, ""}, {0x3, ""}, {0x8000, ""}, {0, ""}, {0x400000, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(U8(GetTableNameByType(c.flag)), c.name) << c.flag;
}

}  // namespace
