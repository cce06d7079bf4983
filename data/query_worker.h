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

// One value of a row as a record holds it (RowReader::Values).
struct RowValue {
  enum Kind : uint8_t { kDword = 0, kInt64 = 1, kText = 2, kBlob = 3 };
  Kind kind;
  DWORD fieldId;
  DWORD size;        // text: UTF-16 units up to its first NUL; blob: bytes
  uint64_t number;   // kDword (low 32 bits) and kInt64
  const void* data;  // text or blob, owned by the statement until its next step
};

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

  // The values Read would leave in a new record of tableMask, without
  // making one: the 32-bit values, then the 64-bit values, the texts and
  // the blobs, each kind in ascending field id (the order in which the
  // record hands its fields out); of two columns of one field and kind the
  // later one. *out is replaced; its pointers stay valid until the next
  // step.
  void Values(DWORD tableMask, std::vector<RowValue>* out) const;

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

  // Which columns a record of mask takes, by the setter Read uses (see
  // Values); computed once per mask.
  void PrepareMask(DWORD mask) const;
  static std::vector<Column> ResolveColumns(sqlite3_stmt* stmt);
  // byField_ from columns_.
  void IndexByField();

  sqlite3_stmt* stmt_;
  std::vector<Column> columns_;
  mutable std::vector<Cell> cells_;  // reused from row to row
  // For Values: the columns in ascending field id (column order among
  // equal ids); of them, those a record of maskFor_ keeps values of, with
  // the kind an integer becomes (-1: dropped) and whether texts and blobs
  // are kept; and per such column the kind of this row's value.
  struct MaskColumn {
    uint32_t column;
    int8_t intKind;
    bool typed;
  };
  std::vector<uint32_t> byField_;
  mutable DWORD maskFor_ = 0;
  mutable bool maskReady_ = false;
  mutable std::vector<MaskColumn> maskColumns_;
  mutable std::vector<int8_t> kinds_;  // -1: no value kept
};

}  // namespace qxml

#endif  // QXML_DATA_QUERY_WORKER_H_
