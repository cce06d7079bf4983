// The service writes the rows of a query straight from the statement into
// the answer's record stream (RowReader::Values, wire::WriteRowValues). The
// bytes must be those of the record the local query makes of each row,
// written with wire::WriteRecord: checked here row by row over a table of
// queries that reach every rule of the row reader (kinds by declared type
// and storage class, NULLs, keys, COUNT, repeated columns, fields of other
// tables, embedded NULs, empty and filled blobs).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/query_worker.h"
#include "data/record.h"
#include "data/schema.h"
#include "service/pipe_messages.h"

namespace qxml_test {
namespace {

namespace wire = qxml::wire;

class RowStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    for (const std::string& stmt : BuildSchemaStatements()) Exec(stmt);
    // Typical rows, NULLs, a text in an INTEGER column, an integer in a
    // TEXT column, a text with a NUL inside, a float, an empty text.
    Exec("INSERT INTO PictureInfo (_id, mediaFullPath, title, mediaSize, mediaRating, "
         "mediaDate, ResolutionX, orientation, CameraInfo) VALUES "
         "(1, 'C:\\PICS\\A.JPG', 'A', 123456789012, 5, 133000000000000000, '4000', 1, 'Cam'),"
         "(2, 'C:\\PICS\\B.JPG', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
         "(3, 'C:\\PICS\\C.JPG', 'ab' || char(0) || 'cd', -1, 'not a number', 7, 3000, "
         "2.5, ''),"
         "(4, 'C:\\PICS\\\u00c9t\u00e9.JPG', 'x', 1, 4294967295, -5, 12, 4294967296, 'z')");
    Exec("INSERT INTO VideoScene (_id, mediaFullPath, resolution, scenePTS, thumbnail) VALUES "
         "(1, 'C:\\V\\A.MP4', 1, 90000, X'00010203FF'),"
         "(2, 'C:\\V\\A.MP4', 2, 180000, X''),"
         "(3, 'C:\\V\\B.MP4', NULL, NULL, X'07'),"
         "(4, 'C:\\V\\B.MP4', 4, 5, NULL)");
  }
  void TearDown() override { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err != nullptr ? err : "");
    sqlite3_free(err);
  }

  sqlite3* db_ = nullptr;
};

TEST_F(RowStreamTest, RowsFromTheStatementAreTheBytesOfTheRecordsOfTheLocalQuery) {
  struct Case {
    const char* sql;
    DWORD flag;
  };
  const Case cases[] = {
      {"SELECT * FROM PictureInfo", TF_PictureInfo},
      {"SELECT * FROM PictureInfo", TF_PictureInfo | TF_VideoScene},
      // A mask without the table: every value is refused but COUNT and none
      // is a key of it.
      {"SELECT * FROM PictureInfo", TF_MusicInfo},
      {"SELECT title, mediaFullPath, title, _id, _id, mediaRating FROM PictureInfo",
       TF_PictureInfo},
      {"SELECT mediaRating, mediaRating FROM PictureInfo WHERE _id >= 2", TF_PictureInfo},
      // One field in two columns of different values (the later one is
      // kept, unless it is NULL or of another kind).
      {"SELECT a.title, a.mediaRating, b.title, b.mediaRating, a.mediaSize, b.mediaSize "
       "FROM PictureInfo a, PictureInfo b",
       TF_PictureInfo},
      {"SELECT COUNT(*) AS COUNT FROM PictureInfo", 0},
      {"SELECT COUNT(*) AS COUNT, title FROM PictureInfo GROUP BY title", TF_PictureInfo},
      {"SELECT _id, mediaFullPath || 'x', length(title) FROM PictureInfo", TF_PictureInfo},
      {"SELECT * FROM VideoScene", TF_VideoScene},
      {"SELECT thumbnail, mediaFullPath, thumbnail FROM VideoScene", TF_VideoScene},
      {"SELECT p.*, v.* FROM PictureInfo p, VideoScene v WHERE p._id = v._id",
       TF_PictureInfo | TF_VideoScene},
      {"SELECT v.mediaFullPath, p.mediaFullPath FROM PictureInfo p, VideoScene v "
       "WHERE p._id = v._id",
       TF_VideoScene},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, c.sql, -1, &stmt, nullptr), SQLITE_OK);
    const qxml::RowReader reader(stmt);
    std::vector<qxml::RowValue> values;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      SCOPED_TRACE(rows);
      CMediaLibraryRecord* record = CMediaLibraryRecord::Create(c.flag);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(reader.Read(record), S_OK);
      std::vector<uint8_t> expected;
      wire::ByteWriter we(&expected);
      wire::WriteRecord(&we, record);
      record->Release();

      std::vector<uint8_t> streamed = {0xAB};  // appended after what is there
      wire::ByteWriter ws(&streamed);
      reader.Values(c.flag, &values);
      wire::WriteRowValues(&ws, c.flag, values.data(), values.size());
      ASSERT_EQ(streamed.size(), expected.size() + 1);
      EXPECT_EQ(std::vector<uint8_t>(streamed.begin() + 1, streamed.end()), expected);
      ++rows;
    }
    EXPECT_GT(rows, 0);
    sqlite3_finalize(stmt);
  }
}

}  // namespace
}  // namespace qxml_test
