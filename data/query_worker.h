// The row reader of the query workers: turns the current row of a prepared
// statement into the values of a record.
//
// Each result column is matched to a FieldId by the table and column that
// SQLite reports as its origin (or, for a column without origin, by its
// result name, so only COUNT is found), and its value is taken by storage
// class and declared type: integers under "INTEGER" as 32-bit values (the
// key-list columns through SetDWORDInternal, the typed setter refuses them),
// under "BIGINT" as 64-bit values, and a COUNT column without declared type
// as a 32-bit value; texts and blobs whatever the declared type; floats and
// NULLs never. Values the record's tables do not have are refused by its
// setters and dropped.
//
// The column metadata is the same for every row of a statement, so a
// RowReader resolves it once and then reads any number of rows.
//
// Not thread-safe; use one reader per statement and thread.
#ifndef QXML_DATA_QUERY_WORKER_H_
#define QXML_DATA_QUERY_WORKER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qxml/base.h"

struct sqlite3_stmt;
class CMediaLibraryRecord;

namespace qxml {

class RowReader {
 public:
  // stmt must stay prepared while the reader is used.
  explicit RowReader(sqlite3_stmt* stmt);
  // The same for a statement of one of the library's own fixed texts
  // (sqlText, its columns named by the text itself): the column metadata of
  // each text is resolved once per thread and then reused.
  RowReader(sqlite3_stmt* stmt, const std::u16string& sqlText);

  // Reads the statement's current row into record and clears the record's
  // dirty-table mask. S_OK; E_FAIL for a NULL statement or record; the
  // result of a failed field write (E_OUTOFMEMORY when the record could
  // not allocate), other than for a column the record does not hold.
  [[nodiscard]] HRESULT Read(CMediaLibraryRecord* record) const;

 private:
  // How an integer value of the column is taken.
  enum class IntMode : uint8_t { kDrop, kDword, kDwordInternal, kInt64 };
  struct Column {
    DWORD fieldId;  // 0: not found, every value is dropped
    IntMode intMode;
  };

  // The current row's value of one column, read once from SQLite.
  struct Cell {
    int type;         // SQLite storage class
    DWORD size;       // text: UTF-16 units without NUL; blob: bytes
    const void* data;  // text or blob, owned by the statement until its next step
    int64_t number;
  };

  static std::vector<Column> ResolveColumns(sqlite3_stmt* stmt);

  sqlite3_stmt* stmt_;
  std::vector<Column> columns_;
  mutable std::vector<Cell> cells_;  // reused from row to row
};

}  // namespace qxml

#endif  // QXML_DATA_QUERY_WORKER_H_
