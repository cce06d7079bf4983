// The host's name table (qxml/field_names.h) against the library's schema
// lists: every table and every column with the same flag, id, name, value
// kind and file kind, in the same order, so the two cannot drift apart.
#include "qxml/field_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "data/schema.h"
#include "platform/text.h"

namespace {

// The kind with which the library reads a column's values: its fixed kind,
// else the one its declared type gives.
FieldKind ExpectedKind(const ColumnDef& col) {
  switch (col.kind) {
    case ValueKind::kDword:
      return FieldKind::kDword;
    case ValueKind::kInt64:
      return FieldKind::kInt64;
    case ValueKind::kBlob:
      return FieldKind::kBlob;
    case ValueKind::kText:
      return FieldKind::kText;
    case ValueKind::kNone:
      break;
  }
  if (std::strcmp(col.sqlType, "INTEGER") == 0) return FieldKind::kDword;
  if (std::strcmp(col.sqlType, "BIGINT") == 0) return FieldKind::kInt64;
  if (std::strcmp(col.sqlType, "BLOB") == 0) return FieldKind::kBlob;
  return FieldKind::kText;
}

TEST(FieldNamesTest, AgreesWithTheSchemaForEveryTableAndColumn) {
  ASSERT_EQ(std::size(kTableNames), kTableCount);
  EXPECT_EQ(kAllTableFlags, kAllTablesMask);
  const TableDef* defs = GetTableDefs();
  for (size_t t = 0; t < kTableCount; ++t) {
    const TableDef& def = defs[t];
    const TableNameInfo& names = kTableNames[t];
    const std::string table = qxml::Utf16ToUtf8(def.name);
    EXPECT_EQ(names.flag, def.flag) << table;
    EXPECT_EQ(names.name, table);
    EXPECT_EQ(names.dbKind, def.dbKind) << table;
    ASSERT_EQ(names.fieldCount, def.columnCount) << table;
    EXPECT_EQ(FindTableByName(table), &names);
    EXPECT_EQ(FindTableByFlag(def.flag), &names);
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      const FieldNameInfo& field = names.fields[c];
      const std::string column = qxml::Utf16ToUtf8(col.name);
      EXPECT_EQ(field.fieldId, col.fieldId) << table << "." << column;
      EXPECT_EQ(field.name, column) << table << "." << column;
      EXPECT_EQ(field.kind, ExpectedKind(col)) << table << "." << column;
      EXPECT_EQ(FindFieldByName(names, column), &field) << table << "." << column;
      const TableNameInfo* owner = nullptr;
      EXPECT_EQ(FindFieldById(col.fieldId, &owner), &field) << table << "." << column;
      EXPECT_EQ(owner, &names) << table << "." << column;
    }
  }
}

TEST(FieldNamesTest, LookupsOfWhatIsNotThere) {
  const TableNameInfo* music = FindTableByName("MusicInfo");
  ASSERT_NE(music, nullptr);
  struct Case {
    const char* table;
    const char* column;
  } cases[] = {{"musicinfo", nullptr},  {"", nullptr},          {"MusicInfo ", nullptr},
               {"MusicInfo", "TITLE"},  {"MusicInfo", "COUNT"}, {"MusicInfo", ""},
               {"Schedule", "VideoDev"}};  // the name has a trailing blank
  for (const Case& c : cases) {
    const TableNameInfo* t = FindTableByName(c.table);
    if (c.column == nullptr) {
      EXPECT_EQ(t, nullptr) << c.table;
    } else {
      ASSERT_NE(t, nullptr) << c.table;
      EXPECT_EQ(FindFieldByName(*t, c.column), nullptr) << c.table << "." << c.column;
    }
  }
  EXPECT_EQ(FindFieldById(FID_COUNT), nullptr);
  EXPECT_EQ(FindFieldById(0), nullptr);
  EXPECT_EQ(FindTableByFlag(TF_PictureInfo | TF_MusicInfo), nullptr);
  EXPECT_STREQ(kCountFieldName, "COUNT");
  // The ids are unique across all tables.
  std::set<uint32_t> ids;
  size_t columns = 0;
  for (const TableNameInfo& t : kTableNames) {
    for (size_t i = 0; i < t.fieldCount; ++i) ids.insert(t.fields[i].fieldId);
    columns += t.fieldCount;
  }
  EXPECT_EQ(ids.size(), columns);
}

}  // namespace
