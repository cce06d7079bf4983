// The template database the build writes beside the library: tables and
// columns in order with their declared types, the names ending in a blank,
// keys, the UNIQUE path of MusicInfo, VersionList and the indexes.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/schema.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The template is build output, so it is looked up under the build directory and the tests need a
// finished build.
std::string TemplatePath() { return qxml_test::BuildDir() + "/lib/QXDB.db"; }

std::string U8(const WCHAR* s) { return qxml::Utf16ToUtf8(s); }

// Opens the template afresh for each test, read-only, so no test can change the file the others
// read. Tests that must write work on a copy.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(TemplatePath())) << TemplatePath();
    // Without the create flag a missing file is an error instead of a new empty database.
    ASSERT_EQ(sqlite3_open_v2(TemplatePath().c_str(), &db_, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
  }
  // Google Test runs this even when SetUp stopped early; db_ is then still null, which
  // sqlite3_close accepts.
  void TearDown() override { sqlite3_close(db_); }

  // Runs one query and returns its rows as text, so numbers are compared as strings such as "1".
  // NULL and an empty string both come back as "". If the statement does not prepare, the failure
  // is recorded, st stays null and the result is empty.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // SQLite owns the text and may drop it at the next step, so it is copied into the row
        // here.
        row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(TemplateTest, TablesColumnsAndTypes) {
  // VersionList is not among the table definitions, so it is added by hand. Comparing whole sets
  // reports extra tables as well as missing ones, including the sqlite_sequence table SQLite would
  // add for an AUTOINCREMENT column.
  std::set<std::string> expected = {"VersionList"};
  for (size_t t = 0; t < kTableCount; ++t) expected.insert(U8(GetTableDefs()[t].name));
  std::set<std::string> tables;
  for (auto& r : Rows("SELECT name FROM sqlite_master WHERE type='table'")) tables.insert(r[0]);
  EXPECT_EQ(tables, expected);

  for (size_t t = 0; t < kTableCount; ++t) {
    const TableDef& def = GetTableDefs()[t];
    const std::string name = U8(def.name);
    // Each row of table_info is one column: position, name, type, not-null flag, default, key
    // position. Rows come in column order, so index c matches the definition's index c.
    auto cols = Rows("PRAGMA table_info(\"" + name + "\")");
    // This must stop the test, because the loop below indexes cols by the definition's count.
    ASSERT_EQ(cols.size(), def.columnCount) << name;
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      EXPECT_EQ(cols[c][1], U8(col.name)) << name;  // order and exact name
      EXPECT_EQ(cols[c][2], col.sqlType) << name << "." << U8(col.name);
      // The last field is the column's 1-based place in the primary key, or 0. Expecting "1" means
      // one key column at most: a second would report "2".
      const bool key = (col.constraints & kColPrimaryKey) != 0;
      EXPECT_EQ(cols[c][5], key ? "1" : "0") << name << "." << U8(col.name);
      if (key) {
        // A single key column declared exactly INTEGER is an alias of the rowid, so SQLite numbers
        // new rows itself. BIGINT would not get that treatment.
        EXPECT_EQ(cols[c][2], "INTEGER");
      }
    }
  }
  auto version = Rows("PRAGMA table_info(\"VersionList\")");
  ASSERT_EQ(version.size(), 3u);
  EXPECT_EQ(version[0][1], "version");
  EXPECT_EQ(version[1][1], "sequence");
  EXPECT_EQ(version[2][1], "command");
  EXPECT_TRUE(Rows("SELECT * FROM VersionList").empty());
}

TEST_F(TemplateTest, NamesEndingInABlankAndKindsOfColumns) {
  auto cols = Rows("PRAGMA table_info(\"Schedule\")");
  ASSERT_EQ(cols.size(), 31u);
  // The blank is part of the name. Positions count from 0, so this is the ninth column.
  EXPECT_EQ(cols[8][1], "VideoDev ");
  EXPECT_EQ(cols[10][1], "CountryCode ");
  // These types are written out by hand, so a wrong type in the schema definitions shows up here
  // even when the file agrees with them.
  static const struct {
    const char* table;
    const char* column;
    const char* type;
  } kTypes[] = {
      {"MusicInfo", "mediaFullPath", "TEXT"}, {"MusicInfo", "mediaSize", "BIGINT"},
      {"MusicInfo", "mediaRating", "INTEGER"}, {"ThumbnailSmall", "thumbnail", "BLOB"},
      {"VideoInfo", "isShare", "INTEGER"},    {"PictureInfo", "mediaDuration", "BIGINT"},
      {"MediaThumbnail", "largeThumbnail", "BLOB"}, {"VideoScene", "recordTimeStamp", "BIGINT"},
      {"EPGProgram", "StartTime", "BIGINT"},  {"ChannelInfo", "ChannelName", "TEXT"},
  };
  for (const auto& c : kTypes) {
    // Without this flag a missing column would pass unnoticed, since the type check would simply
    // not run.
    bool found = false;
    for (auto& r : Rows(std::string("PRAGMA table_info(\"") + c.table + "\")")) {
      if (r[1] == c.column) {
        found = true;
        EXPECT_EQ(r[2], c.type) << c.table << "." << c.column;
      }
    }
    EXPECT_TRUE(found) << c.table << "." << c.column;
  }
}

TEST_F(TemplateTest, UniquePathAndIndexes) {
  // MusicInfo's path is UNIQUE (its index also serves lookups by path).
  bool unique = false;
  // In index_list, field 1 is the index name and field 2 is "1" for a unique index; in index_info,
  // field 2 is the column name.
  for (auto& ix : Rows("PRAGMA index_list(\"MusicInfo\")")) {
    if (ix[2] != "1") continue;
    auto cols = Rows("PRAGMA index_info(\"" + ix[1] + "\")");
    // The index must cover this column alone. One over the path and a further column would still
    // admit the same path twice.
    if (cols.size() == 1 && cols[0][2] == "mediaFullPath") unique = true;
  }
  EXPECT_TRUE(unique);

  // Every index of the lists exists on its columns.
  std::map<std::string, std::vector<std::string>> indexes;
  // sqlite_master also lists the indexes SQLite makes by itself for UNIQUE constraints, so a path
  // covered only by its constraint still counts as indexed.
  for (auto& r : Rows("SELECT name FROM sqlite_master WHERE type='index'")) {
    for (auto& c : Rows("PRAGMA index_info(\"" + r[0] + "\")")) indexes[r[0]].push_back(c[2]);
  }
  // Column order counts: an index on folderPath, mediaType would not match the WatchingList entry.
  static const struct {
    const char* table;
    std::vector<std::string> columns;
  } kLookups[] = {
      {"PictureInfo", {"mediaFullPath"}},   {"PictureInfo", {"folderPath"}},
      {"MusicInfo", {"mediaFullPath"}},     {"MusicInfo", {"folderPath"}},
      {"VideoInfo", {"mediaFullPath"}},     {"VideoInfo", {"folderPath"}},
      {"MediaPlayListInfo", {"mediaFullPath"}}, {"MediaPlayListInfo", {"folderPath"}},
      {"VideoScene", {"mediaFullPath"}},    {"ThumbnailSmall", {"mediaFullPath"}},
      {"ThumbnailMedium", {"mediaFullPath"}}, {"ThumbnailLarge", {"mediaFullPath"}},
      {"ThumbnailMini", {"mediaFullPath"}}, {"MediaThumbnail", {"mediaFullPath"}},
      {"PlaylistInfo", {"mediaName"}},      {"ThumbnailAlbumArt", {"albumAndArtist"}},
      {"WatchingList", {"mediaType", "folderPath"}}, {"MusicInfo", {"inWatchingList"}},
      {"MusicInfo", {"iTunesDBID"}},        {"MediaPlayListInfo", {"inMusicWatchingList"}},
  };
  for (const auto& c : kLookups) {
    bool found = false;
    for (auto& r : Rows(std::string("PRAGMA index_list(\"") + c.table + "\")")) {
      if (indexes[r[1]] == c.columns) found = true;
    }
    EXPECT_TRUE(found) << c.table << " " << c.columns[0];
  }
}

TEST_F(TemplateTest, CopyBehavesAsTheLibraryNeeds) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dirTemplate[] = "/tmp/qxml_template_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const fs::path copy = dir / "QXDB.db";
  fs::copy_file(TemplatePath(), copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
  // Extended result codes are off by default, so a duplicate path yields plain SQLITE_CONSTRAINT.
  auto exec = [db](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  // The size is one above the smallest signed 64-bit value; reading it back below shows that the
  // column keeps the full width.
  EXPECT_EQ(exec("INSERT INTO \"MusicInfo\" (\"mediaFullPath\",\"mediaSize\") "
                 "VALUES ('C:\\A.MP3',-9223372036854775807)"),
            SQLITE_OK);
  // A second row of the same path fails: the collision handling relies on it.
  EXPECT_EQ(exec("INSERT INTO \"MusicInfo\" (\"mediaFullPath\") VALUES ('C:\\A.MP3')"),
            SQLITE_CONSTRAINT);
  EXPECT_EQ(exec("INSERT INTO \"Schedule\" (\"VideoDev \",\"CountryCode \") VALUES ('d',1)"),
            SQLITE_OK);

  // The row reader learns each column's table, origin name and declared
  // type from the statement.
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT _id, mediaSize, mediaFullPath FROM MusicInfo", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The rejected duplicate left no row, so the first insert is the only one and has id 1.
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);  // assigned by the database
  EXPECT_STREQ(sqlite3_column_decltype(st, 0), "INTEGER");
  EXPECT_STREQ(sqlite3_column_decltype(st, 1), "BIGINT");
  // The table and origin name functions exist only in an SQLite built with column metadata
  // enabled.
  EXPECT_STREQ(sqlite3_column_table_name(st, 2), "MusicInfo");
  EXPECT_STREQ(sqlite3_column_origin_name(st, 2), "mediaFullPath");
  EXPECT_EQ(sqlite3_column_int64(st, 1), -9223372036854775807LL);
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(st);
  sqlite3_close(db);
  fs::remove_all(dir);
}

// The sqlite3 tool reads the template as the library writes it.
TEST_F(TemplateTest, ReadableBySqliteTool) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 tool";
  // The single quotes keep the shell from taking away the double quotes around the table name.
  const std::string cmd =
      "sqlite3 -readonly '" + TemplatePath() + "' 'PRAGMA table_info(\"Schedule\")'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  EXPECT_EQ(pclose(p), 0);
  // Fields are separated by bars: position, name, type, not-null, default, key. The blank before
  // the second bar belongs to the name, and the empty field is a NULL default.
  EXPECT_NE(out.find("8|VideoDev |TEXT|0||0"), std::string::npos) << out;
  EXPECT_NE(out.find("10|CountryCode |INTEGER|0||0"), std::string::npos) << out;
}

}  // namespace
