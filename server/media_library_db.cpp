// The record and query methods of the library object: the IAgent methods
// over CMediaLibrary::DatabaseOperation, record creation, the main
// database's last-write time and the calls forwarded to the service
// process.
#include <new>

#include "data/connection_cache.h"
#include "data/record.h"
#include "data/schema.h"
#include "platform/files.h"
#include "core/debug_log.h"
#include "core/folders.h"
#include "server/media_library.h"
#include "core/paths.h"
#include "core/interface_guard.h"

namespace {

// Passed as the row limit of DatabaseOperation by Query and StartSearchTask. QuerySingleRecord
// passes 1 in the same position, and operations that return no rows pass 0.
constexpr uint32_t kNoRowLimit = 0xFFFFFFFFu;
// The flag the record and query methods hand to the service.
constexpr uint32_t kQueryFlag = 2;

}  // namespace

// ---------------------------------------------------------------------------
// Connection cache

HRESULT CMediaLibrary::CreateDatabaseFromTemplate(const WCHAR* destination, BOOL overwrite) {
  // The lock is taken inside the guarded lambda, so it is released on return and also when an
  // exception leaves the lambda.
  return qxml::GuardedCall(u"CreateDatabaseFromTemplate", [&]() -> HRESULT {
    // Must be held before DatabaseConnections() is touched, so that the copy does not overlap
    // other work done under the same lock.
    std::lock_guard<qxml::CriticalSection> guard(DatabaseOperationLock());
    return DatabaseConnections().CreateDatabaseFromTemplate(destination, overwrite);
  });
}

// ---------------------------------------------------------------------------
// Records

HRESULT CMediaLibrary::CreateRecord(uint32_t tableFlag, IMediaLibraryRecord** out) {
  // The order of the checks decides which error a caller sees. The output is cleared first, so
  // every early failure leaves it null. A null out is reported last: with an unknown tableFlag as
  // well, the result is QXML_RT_ERROR and not E_POINTER.
  return qxml::GuardedCall(u"CreateRecord", [&]() -> HRESULT {
    if (out != nullptr) *out = nullptr;
    if (!IsInitialized()) return QXML_E_NOT_INITIALIZED;
    if (GetTableDefByFlag(tableFlag) == nullptr) return QXML_RT_ERROR;
    if (out == nullptr) return E_POINTER;
    // The nothrow form yields null when memory runs out, which the next check turns into
    // E_OUTOFMEMORY instead of an exception.
    CMediaLibraryRecord* record =
        new (std::nothrow) CMediaLibraryRecord(u"CMediaLibraryRecord", nullptr, tableFlag);
    if (record == nullptr) return E_OUTOFMEMORY;
    // The interface pointer is written to the caller's variable by this call, so on success the
    // caller holds the reference and must release it.
    const HRESULT hr =
        record->NonDelegatingQueryInterface(IID_IMediaLibraryRecord, reinterpret_cast<void**>(out));
    if (FAILED(hr)) delete record;  // no reference was handed out
    return hr;
  });
}

// Each write comes in three forms: a result per record, no results, and one
// record. The last two are the first without results, called through the
// class name so that no override stands between them.
HRESULT CMediaLibrary::InsertRecords(IMediaLibraryRecord** records, uint32_t count,
                                     HRESULT* results, uint32_t flag, DBLocation location,
                                     DBKind kind) {
  // The three null pointers and the 0 fill the query, result and row limit positions, which a
  // write does not use. UpdateRecords and DeleteRecords make the same call with another operation
  // code.
  return qxml::GuardedCall(u"InsertRecords", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_INSERT, location, kind, nullptr, nullptr, nullptr, 0, records,
                             results, count, flag, nullptr);
  });
}

// Needs no guard of its own, since the work runs inside the one in InsertRecords.
HRESULT CMediaLibrary::InsertRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                             uint32_t flag, DBLocation location, DBKind kind) {
  return CMediaLibrary::InsertRecords(records, count, nullptr, flag, location, kind);
}

// The address of the parameter serves as an array of one element, valid until this call returns.
// The flag is fixed at 0, so a caller who needs another value must use one of the array forms.
HRESULT CMediaLibrary::InsertRecord(IMediaLibraryRecord* record, DBLocation location,
                                    DBKind kind) {
  return CMediaLibrary::InsertRecords(&record, 1, nullptr, 0, location, kind);
}

// A null results array is allowed through, as the two short forms below rely on it; the overall
// HRESULT is then the only outcome reported.
HRESULT CMediaLibrary::UpdateRecords(IMediaLibraryRecord** records, uint32_t count,
                                     HRESULT* results, uint32_t flag, DBLocation location,
                                     DBKind kind) {
  return qxml::GuardedCall(u"UpdateRecords", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_UPDATE, location, kind, nullptr, nullptr, nullptr, 0, records,
                             results, count, flag, nullptr);
  });
}

HRESULT CMediaLibrary::UpdateRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                             uint32_t flag, DBLocation location, DBKind kind) {
  return CMediaLibrary::UpdateRecords(records, count, nullptr, flag, location, kind);
}

HRESULT CMediaLibrary::UpdateRecord(IMediaLibraryRecord* record, DBLocation location,
                                    DBKind kind) {
  return CMediaLibrary::UpdateRecords(&record, 1, nullptr, 0, location, kind);
}

HRESULT CMediaLibrary::DeleteRecords(IMediaLibraryRecord** records, uint32_t count,
                                     HRESULT* results, uint32_t flag, DBLocation location,
                                     DBKind kind) {
  return qxml::GuardedCall(u"DeleteRecords", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_DELETE, location, kind, nullptr, nullptr, nullptr, 0, records,
                             results, count, flag, nullptr);
  });
}

HRESULT CMediaLibrary::DeleteRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                             uint32_t flag, DBLocation location, DBKind kind) {
  return CMediaLibrary::DeleteRecords(records, count, nullptr, flag, location, kind);
}

// Same one-element array as in InsertRecord, again with flag 0.
HRESULT CMediaLibrary::DeleteRecord(IMediaLibraryRecord* record, DBLocation location,
                                    DBKind kind) {
  return CMediaLibrary::DeleteRecords(&record, 1, nullptr, 0, location, kind);
}

// ---------------------------------------------------------------------------
// Queries and SQL

HRESULT CMediaLibrary::QuerySingleRecord(ISQLQuery* query, IMediaLibraryRecord** record,
                                         DBLocation location, DBKind kind) {
  // Runs an ordinary query limited to one row and unpacks that row. Success does not mean a record
  // was found: with no match n is 0, GetCount's success code is returned and *record stays null,
  // so callers must test both.
  return qxml::GuardedCall(u"QuerySingleRecord", [&]() -> HRESULT {
    if (record == nullptr) return E_POINTER;
    *record = nullptr;
    IQueryResult* rows = nullptr;
    // The 1 is the row limit and the later 0 is the record count, as no records are passed in.
    HRESULT hr = DatabaseOperation(DBOP_QUERY, location, kind, query, &rows, nullptr, 1, nullptr,
                                   nullptr, 0, kQueryFlag, nullptr);
    if (FAILED(hr)) {
      // A step that failed after the first row leaves a partial result; it
      // is not handed out.
      if (rows != nullptr) rows->Release();
      return hr;
    }
    // A query may succeed without producing a result object; its code is returned and *record
    // stays null.
    if (rows == nullptr) return hr;
    DWORD n = 0;
    // From here hr holds the outcome of GetCount and no longer that of the query.
    hr = rows->GetCount(&n);
    // n starts at 0, so a GetCount that fails without writing it skips the fetch.
    if (n == 1 && SUCCEEDED(rows->GetItem(0, record))) {
      // Marks the record as read from the database. AsLibraryRecord may yield null, and the record
      // is then handed out without the mark.
      if (CMediaLibraryRecord* r = AsLibraryRecord(*record)) r->SetRecordState(RS_QUERIED);
    }
    // Releases the reference obtained from the query; it has to come after GetItem, which still
    // needs the rows.
    rows->Release();
    return hr;
  });
}

// Hands the result pointer straight to DatabaseOperation. Unlike QuerySingleRecord it does not
// discard a partial result, so after a failure the caller should still release a non-null *result.
HRESULT CMediaLibrary::Query(ISQLQuery* query, IQueryResult** result, DBLocation location,
                             DBKind kind) {
  return qxml::GuardedCall(u"Query", [&]() -> HRESULT {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return DatabaseOperation(DBOP_QUERY, location, kind, query, result, nullptr, kNoRowLimit,
                             nullptr, nullptr, 0, kQueryFlag, nullptr);
  });
}

HRESULT CMediaLibrary::ExecSQL(ISQLQuery* query, DBLocation location, DBKind kind,
                               uint32_t value) {
  return qxml::GuardedCall(u"ExecSQL", [&]() -> HRESULT {
    // value travels to the service as the count; the local worker does not
    // read it.
    return DatabaseOperation(DBOP_EXEC_SQL, location, kind, query, nullptr, nullptr, 0, nullptr,
                             nullptr, value, kQueryFlag, nullptr);
  });
}

// Shares its operation code with ServiceQueryEx. The differences are the row limit, kNoRowLimit
// here and 0 there, and the last argument, which is null here.
HRESULT CMediaLibrary::StartSearchTask(ISQLQuery* query, DBLocation location, DBKind kind) {
  return qxml::GuardedCall(u"StartSearchTask", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_SERVICE_QUERY, location, kind, query, nullptr, nullptr,
                             kNoRowLimit, nullptr, nullptr, 0, kQueryFlag, nullptr);
  });
}

// The id travels as the last argument of DatabaseOperation, the position the other methods leave
// null.
HRESULT CMediaLibrary::ServiceQueryEx(ISQLQuery* query, const WCHAR* id, DBLocation location,
                                      DBKind kind) {
  return qxml::GuardedCall(u"ServiceQueryEx", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_SERVICE_QUERY, location, kind, query, nullptr, nullptr, 0,
                             nullptr, nullptr, 0, kQueryFlag, id);
  });
}

// Location and kind are fixed at 0, so the caller cannot narrow the commit to one database.
HRESULT CMediaLibrary::CommitAll() {
  return qxml::GuardedCall(u"CommitAll", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_COMMIT_ALL, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             0, 0, nullptr);
  });
}

// Goes through DatabaseOperation like the record methods instead of removing the file directly;
// only location and kind select what is deleted.
HRESULT CMediaLibrary::DeleteDatabaseFile(DBLocation location, DBKind kind) {
  return qxml::GuardedCall(u"DeleteDatabaseFile", [&]() -> HRESULT {
    return DatabaseOperation(DBOP_DELETE_DB_FILE, location, kind, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr, 0, 0, nullptr);
  });
}

// ---------------------------------------------------------------------------
// Database state

HRESULT CMediaLibrary::GetDatabaseLastWriteTime(FILETIME* out) {
  // Takes the later of the write times of the main file and its log. *out is written only at the
  // end, so it keeps its old contents on every failure.
  return qxml::GuardedCall(u"GetDatabaseLastWriteTime", [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    WCHAR name[qxml::kMaxPathUnits];
    if (!qxml::BuildDatabaseFileName(m_strDatabaseFolder.c_str(), name, -1, 0)) return E_FAIL;
    qxml::FileInfo info;
    // The main file must exist even if a log file does; without it the call fails.
    if (!qxml::GetFileInfo(name, &info)) return E_FAIL;
    uint64_t latest = info.lastWrite;
    // In write-ahead-log mode the committed data reach the main file only at
    // a checkpoint; until then the log file is the one that changes.
    qxml::FileInfo log;
    // A missing log is no error: the lookup fails and the main file's time stands. With main time
    // 100, a log time of 250 gives 250, and a log time of 90 leaves 100.
    if (qxml::GetFileInfo(std::u16string(name) + u"-wal", &log) && log.lastWrite > latest) {
      latest = log.lastWrite;
    }
    // FILETIME stores the 64-bit time as two 32-bit halves. For example, 0x01DA000012345678 gives
    // a low part of 0x12345678 and a high part of 0x01DA0000.
    out->dwLowDateTime = static_cast<DWORD>(latest & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(latest >> 32);
    return S_OK;
  });
}
