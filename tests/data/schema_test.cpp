// The schema lists and their lookups.
#include "data/schema.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/text.h"

namespace {

// Null becomes a visible text, so a name lookup that answers null shows up as a plain mismatch and
// can still be streamed into a failure message.
std::string U8(const WCHAR* s) { return s ? qxml::Utf16ToUtf8(s) : std::string("(null)"); }

TEST(SchemaTest, ListsAreCompleteAndConsistent) {
  const TableDef* tables = GetTableDefs();
  // The ids are collected over the whole schema, since a FieldId alone has to lead to its table.
  // Column names may repeat between tables and are collected per table.
  std::set<DWORD> ids;
  size_t columns = 0;
  DWORD mask = 0;
  for (size_t t = 0; t < kTableCount; ++t) {
    const TableDef& def = tables[t];
    // One bit per table lets flags be combined into a search mask, as FieldIdByName does with 0x1
    // | 0x2.
    EXPECT_EQ(__builtin_popcount(def.flag), 1) << U8(def.name);
    // A name occurs once per table, so a lookup by name has one answer.
    std::set<std::string> names;
    // This has to run before the flag joins the mask, or each table would collide with itself.
    EXPECT_EQ(mask & def.flag, 0u) << U8(def.name);
    mask |= def.flag;
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      // The second member is false when the id was already in the set, so a duplicate fails at its
      // own column and not just in the totals below.
      EXPECT_TRUE(ids.insert(col.fieldId).second) << col.fieldId;
      EXPECT_TRUE(names.insert(U8(col.name)).second) << U8(def.name) << "." << U8(col.name);
      EXPECT_EQ(GetTableOfField(col.fieldId), def.flag) << col.fieldId;
      const std::string type = col.sqlType;
      EXPECT_TRUE(type == "INTEGER" || type == "BIGINT" || type == "TEXT" || type == "BLOB");
      // The declared type follows the value kind where the kind is fixed.
      switch (col.kind) {
        case ValueKind::kDword: EXPECT_EQ(type, "INTEGER") << U8(col.name); break;
        case ValueKind::kInt64: EXPECT_EQ(type, "BIGINT") << U8(col.name); break;
        case ValueKind::kText: EXPECT_EQ(type, "TEXT") << U8(col.name); break;
        case ValueKind::kBlob: EXPECT_EQ(type, "BLOB") << U8(col.name); break;
        // Without a fixed kind there is nothing to compare; the declared type only had to be one
        // of the four names above.
        case ValueKind::kNone: break;
      }
      ++columns;
    }
  }
  EXPECT_EQ(mask, kAllTablesMask);
  // Ids 2 to 318 are 317 numbers, so 317 distinct ids with these two ends leave no gap. Id 1 is
  // missing here on purpose: it belongs to COUNT, which sits in no table.
  EXPECT_EQ(columns, 317u);
  EXPECT_EQ(*ids.begin(), 2u);
  EXPECT_EQ(*ids.rbegin(), kMaxFieldId);
  EXPECT_EQ(ids.size(), 317u);
}

// Every table with its name, its number of columns and the FieldIds it
// holds: a run from lo to hi, and the one column added to the table after
// all the others had their numbers (0: none). In list order the ids rise
// but for that column and one moved out of its place (0: none); their
// places are checked below. lo comes first: the primary key where the
// table has one.
TEST(SchemaTest, EveryTableHoldsItsRunOfFieldIds) {
  static const struct {
    DWORD flag;
    const char* table;
    size_t columns;
    // Zero can mean none because the lowest id of a table column is 2.
    DWORD lo, hi, added, moved;
  } kTables[] = {
      {0x1, "PictureInfo", 38, 2, 38, 317, 0},
      {0x2, "MusicInfo", 39, 39, 77, 0, 0},
      {0x4, "VideoInfo", 40, 78, 116, 318, 105},
      {0x8, "PlaylistInfo", 10, 133, 142, 0, 0},
      {0x4000, "MediaPlayListInfo", 16, 117, 132, 0, 0},
      {0x10, "MediaThumbnail", 5, 143, 147, 0, 0},
      {0x20, "VideoScene", 8, 148, 155, 0, 0},
      {0x40, "ChannelInfo", 16, 156, 171, 0, 0},
      {0x80, "Schedule", 31, 172, 202, 0, 0},
      {0x100, "EPGChannelInfo", 9, 203, 211, 0, 0},
      {0x200, "EPGOriginalChannelMapping", 5, 212, 216, 0, 0},
      {0x400, "EPGCustomizedChannelMapping", 5, 217, 221, 0, 0},
      {0x800, "EPGProgram", 38, 222, 259, 0, 0},
      {0x1000, "EPGConnectInfo", 7, 260, 266, 0, 0},
      {0x2000, "EPGLocalProvider", 6, 267, 272, 0, 0},
      {0x10000, "ThumbnailAlbumArt", 8, 273, 280, 0, 0},
      {0x20000, "ThumbnailSmall", 8, 281, 288, 0, 0},
      {0x40000, "ThumbnailMedium", 7, 289, 295, 0, 0},
      {0x80000, "ThumbnailLarge", 7, 296, 302, 0, 0},
      {0x100000, "ThumbnailMini", 7, 303, 309, 0, 0},
      {0x200000, "WatchingList", 7, 310, 316, 0, 0},
  };
  ASSERT_EQ(std::size(kTables), kTableCount);
  for (const auto& t : kTables) {
    const TableDef* def = GetTableDefByFlag(t.flag);
    ASSERT_NE(def, nullptr) << t.table;
    EXPECT_EQ(U8(def->name), t.table);
    ASSERT_EQ(def->columnCount, t.columns) << t.table;
    std::set<DWORD> want;
    // Both ends are included. For PictureInfo 2 to 38 gives 37 ids, and the added 317 makes the 38
    // columns the row claims.
    for (DWORD id = t.lo; id <= t.hi; ++id) want.insert(id);
    if (t.added != 0) want.insert(t.added);
    std::set<DWORD> got;
    for (size_t c = 0; c < def->columnCount; ++c) got.insert(def->columns[c].fieldId);
    EXPECT_EQ(got, want) << t.table;
    EXPECT_EQ(def->columns[0].fieldId, t.lo) << t.table;
    DWORD last = 0;
    for (size_t c = 0; c < def->columnCount; ++c) {
      const DWORD id = def->columns[c].fieldId;
      // A skipped column leaves last as it was. In VideoInfo 318 stands at place 3 with 81 right
      // behind it; had 318 been stored, 81 would fail the rising check. In the same way 105 at
      // place 34 is passed over on the way to 112.
      if (id == t.added || id == t.moved) continue;
      EXPECT_GT(id, last) << t.table << " column " << c;
      last = id;
    }
  }
}

// Columns where a slip is easy and costly, at their places in list order:
// names of unusual case or with a trailing space, ids out of order, and
// value kinds that differ between tables alike (d 32-bit, q 64-bit, t text,
// b blob, - none fixed).
TEST(SchemaTest, ColumnsWhereSlipsHide) {
  static const struct {
    DWORD flag;
    size_t position;
    DWORD id;
    const char* name;
    char kind;
  } kColumns[] = {
      {0x1, 0, 2, "_id", 'd'},
      {0x1, 4, 317, "ByTitle", 't'},
      {0x1, 5, 6, "folderPath", 't'},
      {0x1, 26, 27, "ResolutionX", 't'},
      {0x1, 28, 29, "mediaDuration", '-'},
      {0x1, 29, 30, "exifDate", 't'},
      {0x1, 34, 35, "isValidPic", 'd'},
      {0x1, 35, 36, "CameraInfo", 't'},
      {0x1, 37, 38, "inWatchingList", 'd'},
      {0x2, 5, 44, "mediaFullPath", 't'},
      {0x2, 9, 48, "byDuration", 'q'},
      {0x2, 24, 63, "mediaAlbumArtist", 't'},
      {0x2, 31, 70, "iTunesDBID", '-'},
      {0x2, 38, 77, "persistentID", 't'},
      {0x4, 3, 318, "byTitle", 't'},
      {0x4, 4, 81, "folderPath", 't'},
      {0x4, 28, 106, "width", 'd'},
      {0x4, 34, 105, "isShare", '-'},
      {0x4, 35, 112, "isMovie", '-'},
      {0x4, 39, 116, "inWatchingList", 'd'},
      {0x8, 1, 134, "Type", 'd'},
      {0x8, 4, 137, "mediaEntry", '-'},
      {0x8, 7, 140, "mediaModifyDate", 'q'},
      {0x8, 9, 142, "MediaThumbnailPath", '-'},
      {0x4000, 10, 127, "IsQXPlaylist", 'd'},
      {0x4000, 15, 132, "inVideoWatchingList", 'd'},
      {0x10, 3, 146, "thumbnail", '-'},
      {0x20, 3, 151, "scenePTS", 'q'},
      {0x20, 5, 153, "thumbnail", 'b'},
      {0x20, 7, 155, "recordTimeStamp", '-'},
      {0x40, 3, 159, "VideoDev", '-'},
      {0x80, 8, 180, "VideoDev ", '-'},
      {0x80, 10, 182, "CountryCode ", '-'},
      {0x800, 28, 250, "Is_Monochrone", '-'},
      {0x800, 37, 259, "Is_RepeatProgram", '-'},
      {0x10000, 4, 277, "mediaModifyDate", '-'},
      {0x10000, 7, 280, "albumAndArtist", 't'},
      {0x20000, 3, 284, "resolution", 'd'},
      {0x20000, 7, 288, "isExif", 'd'},
      {0x40000, 4, 293, "mediaModifyDate", 'q'},
      {0x100000, 3, 306, "resolution", '-'},
      {0x200000, 5, 315, "IsWin7", 'd'},
      {0x200000, 6, 316, "IsCustom", 'd'},
  };
  for (const auto& c : kColumns) {
    const TableDef* def = GetTableDefByFlag(c.flag);
    ASSERT_NE(def, nullptr) << c.name;
    // Fatal on purpose, since the next line indexes the column array with this position, counted
    // from 0.
    ASSERT_LT(c.position, def->columnCount) << c.name;
    const ColumnDef& col = def->columns[c.position];
    EXPECT_EQ(col.fieldId, c.id) << c.name;
    EXPECT_EQ(U8(col.name), c.name) << c.id;
    // The enum value is the index into this string, so the test also pins the numbers: kNone 0,
    // kDword 1, kInt64 2, kText 3, kBlob 4. Reordering ValueKind means changing the string too.
    EXPECT_EQ("-dqtb"[static_cast<int>(col.kind)], c.kind) << c.name;
  }
}

TEST(SchemaTest, TableListOrderAndSearchOrder) {
  static const DWORD kListOrder[kTableCount] = {
      0x1,   0x2,   0x4,    0x8,    0x10,    0x20,    0x4000,  0x40,     0x80,     0x100,  0x200,
      0x400, 0x800, 0x1000, 0x2000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000};
  for (size_t t = 0; t < kTableCount; ++t) EXPECT_EQ(GetTableDefs()[t].flag, kListOrder[t]);
  // The two orders differ from place 4 on: the list has 0x10 there, the search takes 0x4000 first.
  // The search order decides which table answers when a name occurs in several tables of a mask.
  EXPECT_EQ(kTableSearchOrder[4], 0x4000u);
  EXPECT_EQ(kTableSearchOrder[5], 0x10u);
}

TEST(SchemaTest, KeyListAndKinds) {
  static const DWORD kKeys[] = {2, 39, 78, 133, 143, 148, 156, 222, 117, 273, 281, 289, 296, 303, 310};
  std::set<DWORD> keys(std::begin(kKeys), std::end(kKeys));
  // The loop starts below the first column id and ends one past the last, so ids that belong to no
  // table have to be refused as keys as well.
  for (DWORD id = 0; id <= kMaxFieldId + 1; ++id) {
    EXPECT_EQ(IsPrimaryKeyField(id), keys.count(id) == 1) << id;
  }
  static const struct {
    DWORD flag;
    // Zero stands for a table without a key field. This agrees with the key list above, which
    // lacks 172 and 267, the first columns of 0x80 and 0x2000.
    DWORD key;
    int32_t kind;
  } kTables[] = {
      {0x1, 2, 0},      {0x2, 39, 0},       {0x4, 78, 0},       {0x8, 133, 0},
      {0x10, 143, -1},  {0x20, 148, 5},     {0x4000, 117, 0},   {0x40, 156, -1},
      {0x80, 0, -1},    {0x800, 222, -1},   {0x2000, 0, -1},    {0x10000, 273, 4},
      {0x20000, 281, 1}, {0x40000, 289, 2}, {0x80000, 296, 3},  {0x100000, 303, 6},
      {0x200000, 310, 0},
  };
  for (const auto& c : kTables) {
    const TableDef* def = GetTableDefByFlag(c.flag);
    ASSERT_NE(def, nullptr) << c.flag;
    EXPECT_EQ(def->keyFieldId, c.key) << c.flag;
    EXPECT_EQ(def->dbKind, c.kind) << c.flag;
  }
}

TEST(SchemaTest, FieldIdByName) {
  static const struct {
    DWORD mask;
    const WCHAR* name;
    HRESULT hr;
    DWORD id;
  } kCases[] = {
      {0x1 | 0x2, u"title", S_OK, 5},  // PictureInfo is searched first
      {0x2, u"title", S_OK, 41},
      {0x1, u"byTitle", E_FAIL, 0},    // PictureInfo's column is "ByTitle"
      {0x1, u"ByTitle", S_OK, 317},
      {0x4, u"byTitle", S_OK, 318},
      {0, u"COUNT", S_OK, 1},
      {0x2, u"COUNT", S_OK, 1},
      {0x1, u"_id", S_OK, 2},
      {0x4000 | 0x2, u"_id", S_OK, 39},  // MusicInfo before MediaPlayListInfo
      {0x4000 | 0x8, u"_id", S_OK, 133}, // PlaylistInfo before MediaPlayListInfo
      {0x4000, u"_id", S_OK, 117},
      {0x80, u"VideoDev ", S_OK, 180},
      {0x80, u"VideoDev", E_FAIL, 0},
      {0x40, u"VideoDev", S_OK, 159},
      {0x80, u"CountryCode ", S_OK, 182},
      {0x80, u"CountryCode", E_FAIL, 0},
      {0x4, u"isShare", S_OK, 105},
      {0x2, u"MEDIAFULLPATH", E_FAIL, 0},  // exact, case-sensitive
      {0, u"title", E_FAIL, 0},
      {0x8000, u"title", E_FAIL, 0},
      {0x2, u"count", E_FAIL, 0},
      {0x2, u"", E_FAIL, 0},
  };
  for (const auto& c : kCases) {
    // The marker is no expected id, so the check below can tell an untouched output from one that
    // was cleared.
    DWORD id = 0xDEAD;
    EXPECT_EQ(GetFieldIdByName(c.mask, c.name, &id), c.hr) << U8(c.name) << " mask " << c.mask;
    // A failed lookup must not write its output at all; a caller may keep a default there.
    EXPECT_EQ(id, c.hr == S_OK ? c.id : 0xDEADu) << U8(c.name);
  }
  DWORD id = 0;
  EXPECT_EQ(GetFieldIdByName(0x2, nullptr, &id), E_FAIL);
  // Counted form: the name need not be terminated.
  const WCHAR row[] = u"mediaFullPathXYZ";
  // The first 13 units spell mediaFullPath and the XYZ behind them must not be read as part of the
  // name.
  EXPECT_EQ(GetFieldIdByName(0x2, row, 13, &id), S_OK);
  EXPECT_EQ(id, 44u);
  // One unit less gives mediaFullPat. It is a prefix of a column name, and a prefix is no match.
  EXPECT_EQ(GetFieldIdByName(0x2, row, 12, &id), E_FAIL);
}

TEST(SchemaTest, TableLookups) {
  static const struct {
    DWORD flag;
    const WCHAR* name;
  } kNames[] = {
      {0x1, u"PictureInfo"}, {0x4000, u"MediaPlayListInfo"}, {0x200000, u"WatchingList"},
      {0x3, nullptr},        {0x8000, nullptr},              {0, nullptr},
      {0x400000, nullptr},   {0x80000000u, nullptr},
  };
  for (const auto& c : kNames) {
    // Null is expected for a flag of no table, for zero and for two flags together such as 0x3,
    // because the lookup takes exactly one table.
    const WCHAR* got = GetTableNameByFlag(c.flag);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.flag;
    } else {
      EXPECT_EQ(U8(got), U8(c.name));
      DWORD flag = 0;
      // The way back from the name has to give the same flag, so the two lookups are checked
      // against each other.
      EXPECT_EQ(GetTableFlagByName(c.name, &flag), S_OK);
      EXPECT_EQ(flag, c.flag);
    }
  }
  DWORD flag = 0x77;
  EXPECT_EQ(GetTableFlagByName(u"pictureinfo", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(u"PictureInfo ", &flag), E_FAIL);
  // VersionList is created by the schema statements but is not one of the listed tables, so it has
  // no flag. The marker 0x77 must outlast all four failures.
  EXPECT_EQ(GetTableFlagByName(u"VersionList", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(nullptr, &flag), E_FAIL);
  EXPECT_EQ(flag, 0x77u);
}

TEST(SchemaTest, TableOfFieldAndNames) {
  static const struct {
    DWORD id;
    DWORD table;
  } kCases[] = {{0, 0}, {1, 0}, {2, 0x1}, {317, 0x1}, {318, 0x4}, {105, 0x4}, {117, 0x4000},
                {132, 0x4000}, {133, 0x8}, {222, 0x800}, {316, 0x200000}, {319, 0}, {70000, 0}};
  for (const auto& c : kCases) EXPECT_EQ(GetTableOfField(c.id), c.table) << c.id;

  EXPECT_EQ(U8(GetFieldNameInMask(0x2, 44)), "mediaFullPath");
  // The mask restricts the search: 44 is a MusicInfo column and gets no name when only PictureInfo
  // is asked. COUNT needs no table and is found with mask 0.
  EXPECT_EQ(GetFieldNameInMask(0x1, 44), nullptr);
  EXPECT_EQ(U8(GetFieldNameInMask(0, 1)), "COUNT");
  EXPECT_EQ(U8(GetFieldNameInMask(0x80, 182)), "CountryCode ");
}

TEST(SchemaTest, MapsSurviveInitAndFree) {
  // A second call in a row must do no harm, as several users may each ask for the maps.
  InitFieldNameMaps();
  InitFieldNameMaps();
  DWORD id = 0;
  ASSERT_EQ(GetFieldIdByName(0x2, u"title", &id), S_OK);
  FreeFieldNameMaps();
  // Records can outlive the last library object: lookups still answer.
  EXPECT_EQ(GetFieldIdByName(0x2, u"title", &id), S_OK);
  EXPECT_EQ(id, 41u);
  EXPECT_EQ(GetTableOfField(41), 0x2u);
}

TEST(SchemaTest, StatementsQuoteIdentifiers) {
  std::vector<std::string> sql = BuildSchemaStatements();
  // Fatal, because the last check reads the entry at kTableCount, the one behind the listed
  // tables.
  ASSERT_GE(sql.size(), kTableCount + 1);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // test for a prefix.
  EXPECT_EQ(sql[0].rfind("CREATE TABLE \"PictureInfo\" (\"_id\" INTEGER PRIMARY KEY, ", 0), 0u);
  // Statements follow the list order, where index 8 is Schedule. The space at the end of the name
  // must stay inside the quotes or the column would get another name.
  EXPECT_NE(sql[8].find("\"VideoDev \" TEXT"), std::string::npos);
  EXPECT_NE(sql[1].find("\"mediaFullPath\" TEXT UNIQUE"), std::string::npos);
  EXPECT_EQ(sql[kTableCount].rfind("CREATE TABLE \"VersionList\"", 0), 0u);
}

}  // namespace
