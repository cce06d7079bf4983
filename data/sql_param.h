// One value bound to a "?" of a prepared statement, as the write workers
// hand the values of a record to SQLite: the statement text names only the
// columns, so every row of one shape reuses one prepared statement and no
// value is ever read as SQL.
//
// A parameter points into storage it does not own (the record's texts and
// blobs); that storage must live until the statement has been stepped and
// its bindings cleared. Plain data; thread-safe as any value.
#ifndef QXML_DATA_SQL_PARAM_H_
#define QXML_DATA_SQL_PARAM_H_

#include <cstddef>
#include <cstdint>

namespace qxml {

struct SqlParam {
  enum Kind : uint8_t { kNull = 0, kInt = 1, kText = 2, kBlob = 3 };
  Kind kind = kNull;
  int64_t number = 0;          // kInt
  const void* data = nullptr;  // kText: UTF-16 units; kBlob: bytes (NULL for size 0)
  size_t size = 0;             // kText: units, no NUL; kBlob: bytes

  static SqlParam Int(int64_t v) {
    SqlParam p;
    p.kind = kInt;
    p.number = v;
    return p;
  }
  static SqlParam Text(const char16_t* text, size_t units) {
    SqlParam p;
    p.kind = kText;
    p.data = text;
    p.size = units;
    return p;
  }
  static SqlParam Blob(const void* bytes, size_t size) {
    SqlParam p;
    p.kind = kBlob;
    p.data = bytes;
    p.size = size;
    return p;
  }
};

}  // namespace qxml

#endif  // QXML_DATA_SQL_PARAM_H_
