// The query workers of the library object: QueryWorker (operation 4),
// SearchWorkerEx (operation 8) and the row reader FetchData.
#include "data/query_worker.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "data/connection.h"
#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/query_result.h"
#include "data/record.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace qxml {

namespace {

bool Equals(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Gives a connection back to the cache after a read. It stays open, so the
// answer is S_OK; a failure to end a transaction that only read is logged
// where it happens and leaves the connection usable.
void GiveBack(ConnectionCache& cache, sqlite3* db, DBLocation location, DBKind kind) {
  (void)cache.CloseDBEx(db, location, kind, false);
}

}  // namespace

RowReader::RowReader(sqlite3_stmt* stmt) : stmt_(stmt), columns_(ResolveColumns(stmt)) {
  IndexByField();
}

void RowReader::IndexByField() {
  byField_.resize(columns_.size());
  for (size_t c = 0; c < byField_.size(); ++c) byField_[c] = static_cast<uint32_t>(c);
  std::stable_sort(byField_.begin(), byField_.end(), [this](uint32_t a, uint32_t b) {
    return columns_[a].fieldId < columns_[b].fieldId;
  });
}

RowReader::RowReader(sqlite3_stmt* stmt, const std::u16string& sqlText) : stmt_(stmt) {
  if (stmt_ == nullptr) return;
  // A handful of fixed texts serve every lookup of a scan; the map is
  // dropped whole should it ever grow beyond them.
  constexpr size_t kMaxTexts = 128;
  thread_local std::unordered_map<std::u16string, std::vector<Column>> known;
  const auto it = known.find(sqlText);
  if (it != known.end() &&
      it->second.size() == static_cast<size_t>(sqlite3_column_count(stmt_))) {
    columns_ = it->second;
    IndexByField();
    return;
  }
  columns_ = ResolveColumns(stmt_);
  IndexByField();
  try {
    if (known.size() >= kMaxTexts) known.clear();
    known[sqlText] = columns_;
  } catch (const std::bad_alloc&) {
    // Not remembered: the next reader of the text resolves it again.
  }
}

std::vector<RowReader::Column> RowReader::ResolveColumns(sqlite3_stmt* stmt) {
  std::vector<Column> columns;
  if (stmt == nullptr) return columns;
  const int n = sqlite3_column_count(stmt);
  columns.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Column col{0, IntMode::kDrop};
    const void* origin = sqlite3_column_origin_name16(stmt, i);
    const void* table = sqlite3_column_table_name16(stmt, i);
    if (origin != nullptr && table != nullptr) {
      DWORD flag = 0;
      if (SUCCEEDED(GetTableFlagByName(static_cast<const WCHAR*>(table), &flag)) &&
          FAILED(GetFieldIdByName(flag, static_cast<const WCHAR*>(origin), &col.fieldId))) {
        col.fieldId = 0;
      }
    } else {
      // An expression column: only the pseudo-column COUNT has a name the
      // schema knows.
      if (FAILED(GetFieldIdByName(0, static_cast<const WCHAR*>(sqlite3_column_name16(stmt, i)),
                                  &col.fieldId))) {
        col.fieldId = 0;
      }
    }
    const char* declType = sqlite3_column_decltype(stmt, i);
    if (declType == nullptr || origin == nullptr) {
      if (col.fieldId == FID_COUNT) col.intMode = IntMode::kDwordInternal;
    } else if (Equals(declType, "INTEGER")) {
      // The typed setter refuses the key columns; the reader is the one
      // writer that may fill them.
      col.intMode = IsPrimaryKeyField(col.fieldId) ? IntMode::kDwordInternal : IntMode::kDword;
    } else if (Equals(declType, "BIGINT")) {
      col.intMode = IntMode::kInt64;
    }
    columns.push_back(col);
  }
  return columns;
}

HRESULT RowReader::Read(CMediaLibraryRecord* record) const {
  if (stmt_ == nullptr || record == nullptr) return E_FAIL;
  // Each value is taken from SQLite once (every column call locks the
  // connection); then the record gets room for exactly this row's values
  // (NULLs carry none) and their bytes in one allocation, so a record of a
  // wide table with few values set stays small.
  try {
    cells_.resize(columns_.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  size_t values = 0;
  size_t bytes = 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    Cell& cell = cells_[c];
    cell.type = SQLITE_NULL;
    if (columns_[c].fieldId == 0) continue;
    const int i = static_cast<int>(c);
    cell.type = sqlite3_column_type(stmt_, i);
    switch (cell.type) {
      case SQLITE_INTEGER:
        cell.number = sqlite3_column_int64(stmt_, i);
        values += columns_[c].intMode != IntMode::kDrop ? 1 : 0;
        break;
      case SQLITE_TEXT:
        cell.data = sqlite3_column_text16(stmt_, i);
        cell.size = static_cast<DWORD>(sqlite3_column_bytes16(stmt_, i)) / 2;
        values += 1;
        bytes += (static_cast<size_t>(cell.size) + 1) * sizeof(WCHAR);
        break;
      case SQLITE_BLOB:
        cell.data = sqlite3_column_blob(stmt_, i);
        cell.size = static_cast<DWORD>(sqlite3_column_bytes(stmt_, i));
        values += 1;
        bytes += (static_cast<size_t>(cell.size) + 1) & ~static_cast<size_t>(1);
        if (cell.size == 0) bytes += 2;
        break;
      default:  // SQLITE_FLOAT and SQLITE_NULL carry nothing the record keeps
        break;
    }
  }
  record->ReserveFields(record->FieldCount() + values);
  record->ReserveValueBytes(bytes);
  for (size_t c = 0; c < columns_.size(); ++c) {
    const Column& col = columns_[c];
    const Cell& cell = cells_[c];
    HRESULT hr = S_OK;
    switch (cell.type) {
      case SQLITE_INTEGER:
        switch (col.intMode) {
          case IntMode::kDword:
            hr = record->SetFieldValue_DWORD(col.fieldId, static_cast<DWORD>(cell.number));
            break;
          case IntMode::kDwordInternal:
            hr = record->SetDWORDInternal(col.fieldId, static_cast<DWORD>(cell.number));
            break;
          case IntMode::kInt64:
            hr = record->SetFieldValue_INT64(col.fieldId, static_cast<uint64_t>(cell.number));
            break;
          case IntMode::kDrop:
            break;
        }
        break;
      case SQLITE_TEXT:
        if (cell.data == nullptr) {
          DebugLogW(u"[CMediaLibrary][FetchData]Null path error");
          break;
        }
        hr = record->SetFieldValue_WSTR(col.fieldId, static_cast<const WCHAR*>(cell.data),
                                        cell.size + 1);
        break;
      case SQLITE_BLOB:
        // A zero-length blob comes back as NULL data; it is still a value.
        hr = record->SetFieldValue_BLOB(
            col.fieldId, cell.size != 0 ? static_cast<const BYTE*>(cell.data) : nullptr,
            cell.size);
        break;
      default:
        break;
    }
    // A column of a table the record does not hold is left out, as the
    // record's own setters decide; any other failed write (E_OUTOFMEMORY
    // above all) fails the row.
    if (FAILED(hr) && hr != QXML_E_FIELD_NOT_ALLOWED) {
      DebugLogW(u"[CMediaLibrary][FetchData] Failed to store field %u: 0x%08X", col.fieldId,
                static_cast<uint32_t>(hr));
      return hr;
    }
  }
  record->SetDirtyTableMask(0);
  return S_OK;
}

void RowReader::PrepareMask(DWORD mask) const {
  if (maskReady_ && maskFor_ == mask) return;
  maskColumns_.clear();
  for (uint32_t c : byField_) {
    const DWORD id = columns_[c].fieldId;
    if (id == 0) continue;
    // As the record's own checks: a field of one of its tables; the typed
    // setters refuse COUNT and the keys, SetDWORDInternal takes both.
    const bool inMask = (GetTableOfField(id) & mask) != 0 && GetColumnDef(id) != nullptr;
    const bool typed = inMask && id != FID_COUNT && !IsPrimaryKeyField(id);
    const bool internal = inMask || id == FID_COUNT;
    int8_t intKind = -1;
    switch (columns_[c].intMode) {
      case IntMode::kDword:
        intKind = typed ? RowValue::kDword : -1;
        break;
      case IntMode::kDwordInternal:
        intKind = internal ? RowValue::kDword : -1;
        break;
      case IntMode::kInt64:
        intKind = typed ? RowValue::kInt64 : -1;
        break;
      case IntMode::kDrop:
        break;
    }
    if (intKind < 0 && !typed) continue;  // no value of this column is kept
    maskColumns_.push_back({c, intKind, typed});
  }
  maskFor_ = mask;
  maskReady_ = true;
}

void RowReader::Values(DWORD tableMask, std::vector<RowValue>* out) const {
  out->clear();
  if (stmt_ == nullptr) return;
  PrepareMask(tableMask);
  // This row's value of each column the record would keep (the storage
  // class decides the kind, as in Read), counted by kind.
  cells_.resize(columns_.size());
  kinds_.resize(maskColumns_.size());
  size_t count[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < maskColumns_.size(); ++i) {
    const MaskColumn& m = maskColumns_[i];
    const int col = static_cast<int>(m.column);
    Cell& cell = cells_[m.column];
    int8_t kind = -1;
    switch (sqlite3_column_type(stmt_, col)) {
      case SQLITE_INTEGER:
        if (m.intKind >= 0) {
          cell.number = sqlite3_column_int64(stmt_, col);
          kind = m.intKind;
        }
        break;
      case SQLITE_TEXT:
        if (m.typed) {
          cell.data = sqlite3_column_text16(stmt_, col);
          cell.size = static_cast<DWORD>(sqlite3_column_bytes16(stmt_, col)) / 2;
          if (cell.data != nullptr) kind = RowValue::kText;
        }
        break;
      case SQLITE_BLOB:
        if (m.typed) {
          cell.data = sqlite3_column_blob(stmt_, col);
          cell.size = static_cast<DWORD>(sqlite3_column_bytes(stmt_, col));
          if (cell.size == 0 || cell.data != nullptr) kind = RowValue::kBlob;
        }
        break;
      default:  // SQLITE_FLOAT and SQLITE_NULL carry nothing the record keeps
        break;
    }
    kinds_[i] = kind;
    if (kind >= 0) ++count[kind];
  }
  // Each kind gets its run of the output; the columns come in ascending
  // field id, so within a run the values are in the record's order, and a
  // later column of the field a run ends with replaces that value.
  size_t next[4];
  next[0] = 0;
  for (int k = 1; k < 4; ++k) next[k] = next[k - 1] + count[k - 1];
  const size_t start[4] = {next[0], next[1], next[2], next[3]};
  out->resize(next[3] + count[3]);
  RowValue* v = out->data();
  for (size_t i = 0; i < maskColumns_.size(); ++i) {
    const int8_t kind = kinds_[i];
    if (kind < 0) continue;
    const uint32_t c = maskColumns_[i].column;
    const DWORD id = columns_[c].fieldId;
    RowValue* slot = next[kind] > start[kind] && v[next[kind] - 1].fieldId == id
                         ? &v[next[kind] - 1]
                         : &v[next[kind]++];
    const Cell& cell = cells_[c];
    slot->kind = static_cast<RowValue::Kind>(kind);
    slot->fieldId = id;
    slot->size = 0;
    slot->number = 0;
    slot->data = nullptr;
    switch (slot->kind) {
      case RowValue::kDword:
        slot->number = static_cast<DWORD>(cell.number);
        break;
      case RowValue::kInt64:
        slot->number = static_cast<uint64_t>(cell.number);
        break;
      case RowValue::kText: {
        // The record keeps a text up to its first NUL.
        const auto* text = static_cast<const char16_t*>(cell.data);
        const char16_t* end = std::char_traits<char16_t>::find(text, cell.size, u'\0');
        slot->size = end != nullptr ? static_cast<DWORD>(end - text) : cell.size;
        slot->data = text;
        break;
      }
      case RowValue::kBlob:
        slot->size = cell.size;
        slot->data = cell.size != 0 ? cell.data : nullptr;
        break;
    }
  }
  // Runs shortened by repeated fields close up.
  size_t to = next[0];
  for (int k = 1; k < 4; ++k) {
    if (to != start[k]) std::copy(v + start[k], v + next[k], v + to);
    to += next[k] - start[k];
  }
  out->resize(to);
}

}  // namespace qxml

namespace qxml {

HRESULT DatabaseDispatcher::FetchData(sqlite3_stmt* statement,
                                      CMediaLibraryRecord* record) {
  if (statement == nullptr || record == nullptr) return E_FAIL;
  return qxml::RowReader(statement).Read(record);
}

namespace {

// The rows of QueryWorker: one record each, into the result.
class RecordSink final : public QueryRowSink {
 public:
  RecordSink(DWORD flag, IQueryResult** result) : flag_(flag), result_(result) {}
  HRESULT Begin() override {
    rows_ = CQueryResult::Create(u"CQueryResult");
    if (rows_ == nullptr) return E_OUTOFMEMORY;
    *result_ = rows_;
    return S_OK;
  }
  HRESULT Row(const RowReader& reader) override {
    CMediaLibraryRecord* record = CMediaLibraryRecord::Create(flag_);
    if (record == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = reader.Read(record);
    if (FAILED(hr)) {
      record->Release();
      return hr;
    }
    record->SetRecordState(RS_QUERIED);
    if (FAILED(rows_->Adopt(record))) {
      record->Release();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  CQueryResult* rows() const { return rows_; }

 private:
  const DWORD flag_;
  IQueryResult** const result_;
  CQueryResult* rows_ = nullptr;
};

}  // namespace

HRESULT DatabaseDispatcher::QueryWorker(ISQLQuery* query, IQueryResult** result,
                                        uint32_t maxRows, DBLocation location, DBKind kind) {
  if (result != nullptr) *result = nullptr;
  if (!IsInitialized()) {
    DebugLogW(u"[QXMediaLibrary][QueryWorker] QXMediaLibrary doesn't initialize");
    return QXML_E_NOT_INITIALIZED;
  }
  if (query == nullptr || result == nullptr) return E_POINTER;
  RecordSink sink(static_cast<DWORD>(query->GetTableFlag()), result);
  size_t n = 0;
  const HRESULT hr = QueryRows(query, &sink, maxRows, location, kind, &n);
  // On a failure the output keeps the rows read before it.
  if (FAILED(hr) || sink.rows() == nullptr) return hr;
  if (n == 0) {
    sink.rows()->Release();
    *result = nullptr;
    return QXML_E_NO_ROWS;
  }
  return S_OK;
}

HRESULT DatabaseDispatcher::StreamQuery(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                                        DBLocation location, DBKind kind, size_t* rows) {
  if (rows != nullptr) *rows = 0;
  std::lock_guard<qxml::CriticalSection> guard(m_csDatabaseOperation);
  if (!m_bLocalDatabaseMode.load()) return E_FAIL;
  size_t n = 0;
  const HRESULT hr = QueryRows(query, sink, maxRows, location, kind, &n);
  if (rows != nullptr) *rows = n;
  if (SUCCEEDED(hr) && n == 0) return QXML_E_NO_ROWS;
  return hr;
}

HRESULT DatabaseDispatcher::QueryRows(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                                      DBLocation location, DBKind kind, size_t* rows) {
  if (rows != nullptr) *rows = 0;
  if (!IsInitialized()) {
    DebugLogW(u"[QXMediaLibrary][QueryWorker] QXMediaLibrary doesn't initialize");
    return QXML_E_NOT_INITIALIZED;
  }
  if (query == nullptr || sink == nullptr) return E_POINTER;
  // The library's own query objects carry their statement with "?" for
  // each text value: one prepared statement then serves every value.
  CSQLQueryBasic* own = dynamic_cast<CSQLQueryBasic*>(query);
  const bool bound = own != nullptr && !own->BoundSQL().empty();

  sqlite3* db = nullptr;
  HRESULT hr = m_dbConnections.OpenDBEx(&db, location, kind);
  if (FAILED(hr)) return hr;

  // A bound statement never needs the text with its values written in.
  const WCHAR* sql = bound ? nullptr : query->GetSQL();
  qxml::CachedStatement stmt;
  if (bound) {
    hr = stmt.Prepare(db, own->BoundSQL());
    if (SUCCEEDED(hr)) hr = stmt.BindTexts(own->BoundValues());
  } else {
    hr = sql != nullptr ? stmt.Prepare(db, sql) : E_FAIL;
  }
  // A text without a statement (empty, blanks or comments only) prepares
  // without error to no statement; it still gets its result object and
  // fails at the first step below.
  const bool noStatement = hr == E_FAIL && !bound && sql != nullptr && stmt.get() == nullptr &&
                           sqlite3_errcode(db) == SQLITE_OK;
  if (FAILED(hr) && !noStatement) {
    DebugLogW(u"[QXMediaLibrary][QueryWorker] Fail to prepare query comand");
    stmt.Release();
    GiveBack(m_dbConnections, db, location, kind);
    return hr;
  }
  // A read runs outside the connection's open transaction when that holds
  // no write: it then begins and ends nothing but its own read.
  // When the transaction cannot be ended (logged where it fails), the read
  // runs inside it as before.
  if (stmt.get() != nullptr && sqlite3_stmt_readonly(stmt.get()) != 0) {
    (void)qxml::LeaveTransactionForRead(db);
  }

  hr = sink->Begin();
  if (FAILED(hr)) {
    stmt.Release();
    GiveBack(m_dbConnections, db, location, kind);
    return hr;
  }

  const qxml::RowReader reader =
      bound ? qxml::RowReader(stmt.get(), own->BoundSQL()) : qxml::RowReader(stmt.get());
  const qxml::BusyRetry retry = qxml::GetBusyRetry(db);
  size_t taken = 0;
  hr = qxml::StepWithRetry(db, stmt.address(), retry.tries, retry.pauseMs);
  while (hr == QXML_S_ROW) {
    hr = sink->Row(reader);
    if (FAILED(hr)) break;
    ++taken;
    // maxRows is unsigned: 0xFFFFFFFF means no limit.
    if (taken >= maxRows) break;
    hr = qxml::StepWithRetry(db, stmt.address(), retry.tries, retry.pauseMs);
  }
  if (rows != nullptr) *rows = taken;

  // The statement is reset before the connection is given back, so its
  // read has ended when the next transaction begins.
  stmt.Release();
  GiveBack(m_dbConnections, db, location, kind);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT DatabaseDispatcher::SearchWorkerEx(ISQLQuery* query, sqlite3_stmt** statement,
                                           DBLocation location, DBKind kind) {
  if (statement != nullptr) *statement = nullptr;
  if (!IsInitialized()) {
    DebugLogW(u"[QXMediaLibrary][SearchWorkerEx] QXMediaLibrary doesn't initialize");
    return QXML_E_NOT_INITIALIZED;
  }
  if (query == nullptr || statement == nullptr) return E_POINTER;
  sqlite3* db = nullptr;
  HRESULT hr = m_dbConnections.OpenDBEx(&db, location, kind);
  if (FAILED(hr)) return hr;
  hr = qxml::PrepareStatement(db, query->GetSQL(), statement);
  if (FAILED(hr)) {
    DebugLogW(u"[QXMediaLibrary][SearchWorkerEx] Fail to prepare query command");
    GiveBack(m_dbConnections, db, location, kind);
    return hr;
  }
  // The statement is stepped and finalized by its owner, the asynchronous
  // query's request.
  GiveBack(m_dbConnections, db, location, kind);
  return S_OK;
}

}  // namespace qxml
