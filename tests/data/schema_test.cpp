// The schema lists and their lookups.
#include "data/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/text.h"

namespace {

std::string U8(const WCHAR* s) { return s ? qxml::Utf16ToUtf8(s) : std::string("(null)"); }

TEST(SchemaTest, ListsAreCompleteAndConsistent) {
  const TableDef* tables = GetTableDefs();
  std::set<DWORD> ids;
  size_t columns = 0;
  DWORD mask = 0;
  for (size_t t = 0; t < kTableCount; ++t) {
    const TableDef& def = tables[t];
    EXPECT_EQ(__builtin_popcount(def.flag), 1) << U8(def.name);
    EXPECT_EQ(mask & def.flag, 0u) << U8(def.name);
    mask |= def.flag;
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      EXPECT_TRUE(ids.insert(col.fieldId).second) << col.fieldId;
      EXPECT_EQ(GetTableOfField(col.fieldId), def.flag) << col.fieldId;
      const std::string type = col.sqlType;
      EXPECT_TRUE(type == "INTEGER" || type == "BIGINT" || type == "TEXT" || type == "BLOB");
      // The declared type follows the value kind where the kind is fixed.
      switch (col.kind) {
        case ValueKind::kDword: EXPECT_EQ(type, "INTEGER") << U8(col.name); break;
        case ValueKind::kInt64: EXPECT_EQ(type, "BIGINT") << U8(col.name); break;
        case ValueKind::kText: EXPECT_EQ(type, "TEXT") << U8(col.name); break;
        case ValueKind::kBlob: EXPECT_EQ(type, "BLOB") << U8(col.name); break;
        case ValueKind::kNone: break;
      }
      ++columns;
    }
  }
  EXPECT_EQ(mask, kAllTablesMask);
  EXPECT_EQ(columns, 317u);
  EXPECT_EQ(*ids.begin(), 2u);
  EXPECT_EQ(*ids.rbegin(), kMaxFieldId);
  EXPECT_EQ(ids.size(), 317u);
}

TEST(SchemaTest, TableListOrderAndSearchOrder) {
  static const DWORD kListOrder[kTableCount] = {
      0x1,   0x2,   0x4,    0x8,    0x10,    0x20,    0x4000,  0x40,     0x80,     0x100,  0x200,
      0x400, 0x800, 0x1000, 0x2000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000};
  for (size_t t = 0; t < kTableCount; ++t) EXPECT_EQ(GetTableDefs()[t].flag, kListOrder[t]);
  EXPECT_EQ(kTableSearchOrder[4], 0x4000u);
  EXPECT_EQ(kTableSearchOrder[5], 0x10u);
}

TEST(SchemaTest, KeyListAndKinds) {
  static const DWORD kKeys[] = {2, 39, 78, 133, 143, 148, 156, 222, 117, 273, 281, 289, 296, 303, 310};
  std::set<DWORD> keys(std::begin(kKeys), std::end(kKeys));
  for (DWORD id = 0; id <= kMaxFieldId + 1; ++id) {
    EXPECT_EQ(IsPrimaryKeyField(id), keys.count(id) == 1) << id;
  }
  static const struct {
    DWORD flag;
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
    DWORD id = 0xDEAD;
    EXPECT_EQ(GetFieldIdByName(c.mask, c.name, &id), c.hr) << U8(c.name) << " mask " << c.mask;
    EXPECT_EQ(id, c.hr == S_OK ? c.id : 0xDEADu) << U8(c.name);
  }
  DWORD id = 0;
  EXPECT_EQ(GetFieldIdByName(0x2, nullptr, &id), E_FAIL);
  // Counted form: the name need not be terminated.
  const WCHAR row[] = u"mediaFullPathXYZ";
  EXPECT_EQ(GetFieldIdByName(0x2, row, 13, &id), S_OK);
  EXPECT_EQ(id, 44u);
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
    const WCHAR* got = GetTableNameByFlag(c.flag);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.flag;
    } else {
      EXPECT_EQ(U8(got), U8(c.name));
      DWORD flag = 0;
      EXPECT_EQ(GetTableFlagByName(c.name, &flag), S_OK);
      EXPECT_EQ(flag, c.flag);
    }
  }
  DWORD flag = 0x77;
  EXPECT_EQ(GetTableFlagByName(u"pictureinfo", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(u"PictureInfo ", &flag), E_FAIL);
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
  EXPECT_EQ(GetFieldNameInMask(0x1, 44), nullptr);
  EXPECT_EQ(U8(GetFieldNameInMask(0, 1)), "COUNT");
  EXPECT_EQ(U8(GetFieldNameInMask(0x80, 182)), "CountryCode ");
}

TEST(SchemaTest, MapsSurviveInitAndFree) {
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
  ASSERT_GE(sql.size(), kTableCount + 1);
  EXPECT_EQ(sql[0].rfind("CREATE TABLE \"PictureInfo\" (\"_id\" INTEGER PRIMARY KEY, ", 0), 0u);
  EXPECT_NE(sql[8].find("\"VideoDev \" TEXT"), std::string::npos);
  EXPECT_NE(sql[1].find("\"mediaFullPath\" TEXT UNIQUE"), std::string::npos);
  EXPECT_EQ(sql[kTableCount].rfind("CREATE TABLE \"VersionList\"", 0), 0u);
}

}  // namespace
