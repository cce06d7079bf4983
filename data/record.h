// CMediaLibraryRecord: the one object in which a row travels - a row to be
// inserted, the changes of a row to be updated, the key of a row to be
// deleted, or a row a query read.
//
// Values are kept by FieldId in four kinds (32-bit, 64-bit, text, blob); a
// field may hold a value of each kind at once and every reader looks at its
// own kind only. The record also knows its table mask (given at creation),
// the tables written since it was made or read (dirty-table mask), the
// outcome of its last database operation (RecordState) and the DBKind of the
// file it is meant for (0 until SetDBKind).
//
// Storage is one sorted vector of 16-byte entries plus a few chunks holding
// the texts and blobs, so a result of 100,000 rows stays small.
//
// Lifetime: reference-counted (CUnknown); a new record has count 0 and its
// creator takes the first reference. Not thread-safe: one thread fills a
// record, then hands it over; AddRef and Release are atomic.
#ifndef QXML_DATA_RECORD_H_
#define QXML_DATA_RECORD_H_

#include <string>
#include <vector>

#include "data/sql_param.h"
#include "qxml/base.h"
#include "qxml/record.h"
#include "core/com_base.h"

class CMediaLibraryRecord : public CUnknown, public IMediaLibraryRecord {
 public:
  // Always created with the name "CMediaLibraryRecord" and no outer unknown.
  CMediaLibraryRecord(const WCHAR* name, IUnknown* outer, DWORD tableMask);
  ~CMediaLibraryRecord() override;

  // A new record of tableMask holding one reference for the caller; NULL
  // when out of memory.
  static CMediaLibraryRecord* Create(DWORD tableMask);

  // IUnknown of the face: forwards to the owner unknown. Without an outer
  // unknown the owner is this object's own non-delegating face, which is
  // called directly rather than through a reinterpreted pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IID_IMediaLibraryRecord gives this face; anything else goes to CUnknown.
  [[nodiscard]] HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaLibraryRecord (see include/qxml/record.h). Getters and setters
  // return E_POINTER for a NULL output pointer.
  DWORD GetTableFlag() override;
  HRESULT GetFieldValue_DWORD(DWORD fieldId, DWORD* value) override;
  HRESULT GetFieldValue_INT64(DWORD fieldId, uint64_t* value) override;
  HRESULT GetFieldValue_WSTR(DWORD fieldId, const WCHAR** text, DWORD* cchWithNul) override;
  HRESULT GetFieldValue_BLOB(DWORD fieldId, BYTE** data, DWORD* size) override;
  HRESULT SetFieldValue_DWORD(DWORD fieldId, DWORD value) override;
  HRESULT SetFieldValue_INT64(DWORD fieldId, uint64_t value) override;
  // The text is read up to its NUL, never past cchWithNul units: a text
  // without a NUL among its first cchWithNul units is refused (E_INVALIDARG)
  // rather than cut.
  HRESULT SetFieldValue_WSTR(DWORD fieldId, const WCHAR* text, DWORD cchWithNul) override;
  // NULL data is allowed with size 0 (a zero-length blob).
  HRESULT SetFieldValue_BLOB(DWORD fieldId, const BYTE* data, DWORD size) override;
  int32_t GetRecordState() override;
  DBKind GetDBKind() override;
  HRESULT SetDBKind(DBKind kind) override;
  HRESULT GetDWORDFields(std::vector<DWORD>* ids, std::vector<DWORD>* values) override;
  HRESULT GetINT64Fields(std::vector<DWORD>* ids, std::vector<uint64_t>* values) override;
  HRESULT GetStringFields(std::vector<DWORD>* ids, std::vector<const WCHAR*>* texts,
                          std::vector<DWORD>* cchWithNul) override;
  HRESULT GetBlobFields(std::vector<DWORD>* ids, std::vector<BYTE*>* data,
                        std::vector<DWORD>* sizes) override;
  HRESULT GetDWORDFieldsSize(DWORD* bytes, DWORD* count) override;
  HRESULT GetINT64FieldsSize(DWORD* bytes, DWORD* count) override;
  HRESULT GetStringFieldsSize(DWORD* bytes, DWORD* count) override;
  HRESULT GetBlobFieldsSize(DWORD* bytes, DWORD* count) override;
  HRESULT SetFieldValue_DWORD_Any(DWORD fieldId, DWORD value) override;

  // --- Members for the workers, the row reader and the stream readers ---

  // The column name of fieldId in the first table of tableMask (search
  // order) that has it, marking that table dirty when markDirty; else
  // "COUNT" for FID_COUNT (nothing marked); else NULL.
  const WCHAR* LookupFieldName(DWORD tableMask, DWORD fieldId, bool markDirty);
  // As SetFieldValue_DWORD_Any: COUNT and the key columns may be set.
  [[nodiscard]] HRESULT SetDWORDInternal(DWORD fieldId, DWORD value);
  // The key value SplitToSingleRecord gave the record; -1 when not set.
  int32_t GetPrimaryKeyValue() const { return m_primaryKey; }

  // The blob parameter queue: ids of the blob fields in the order of the
  // "?" parameters of the statement text built last. Each build replaces it,
  // so a statement never binds the blobs of an earlier build.
  [[nodiscard]] HRESULT GetBlobParamCount(DWORD* count);
  // E_FAIL when index is not below the count.
  [[nodiscard]] HRESULT GetBlobParamId(DWORD index, DWORD* fieldId);
  // E_FAIL when the record holds no blob of that id. A zero-length blob has
  // non-NULL data.
  [[nodiscard]] HRESULT GetBlobData(DWORD fieldId, BYTE** data);
  [[nodiscard]] HRESULT GetBlobSize(DWORD fieldId, DWORD* size);

  // The column list and the value list of an INSERT: texts, then 32-bit,
  // then 64-bit values, then blobs, each in ascending id order. Columns are
  // double-quoted identifiers; texts are quoted literals (see
  // data/sql_text.h); numbers signed decimal; blobs "?" (queued). Marks the
  // tables of the fields written dirty. E_FAIL for a record without fields
  // or with a value lost to a failed allocation. Outputs are replaced.
  [[nodiscard]] HRESULT BuildInsertColumnsAndValues(std::u16string* columns, std::u16string* values);
  // "column"=value pairs in the same order, comma-separated.
  [[nodiscard]] HRESULT BuildUpdateAssignments(std::u16string* assignments);
  // The bound forms of the two builders, for prepared statements: the same
  // columns in the same order, every value written as "?" (so the text
  // depends only on the set of columns) and appended to *params in the
  // order of the "?", texts and blobs pointing into the record (which must
  // outlive their use). The blob parameter queue is left empty. Failures as
  // above; outputs are replaced.
  [[nodiscard]] HRESULT BuildInsertColumnsAndParams(std::u16string* columns,
                                                    std::u16string* placeholders,
                                                    std::vector<qxml::SqlParam>* params);
  [[nodiscard]] HRESULT BuildUpdateParams(std::u16string* assignments,
                                          std::vector<qxml::SqlParam>* params);
  // One new record (one reference each, appended to *out in ascending bit
  // order) per bit of the dirty-table mask, holding copies of the fields of
  // that table; a key-list field also becomes its primary-key value.
  // skipWide leaves out the 64-bit and blob fields. The new records have
  // dirty mask 0, state -1 and DBKind 0. E_OUTOFMEMORY hands out nothing.
  [[nodiscard]] HRESULT SplitToSingleRecord(std::vector<IMediaLibraryRecord*>* out, bool skipWide);

  DWORD GetDirtyTableMask() const { return m_dirtyMask; }
  void SetDirtyTableMask(DWORD mask) { m_dirtyMask = mask; }
  void SetRecordState(int32_t state) { m_state = state; }
  // Room for n values, so a row reader filling n columns allocates once.
  void ReserveFields(size_t n);
  // Room for texts and blobs of this many bytes in all (each text counted
  // with its NUL, each value rounded up to an even size), so a row reader
  // stores a row's values in one allocation. A hint: no effect once a text
  // or blob is stored.
  void ReserveValueBytes(size_t bytes);
  // Number of values of all kinds.
  size_t FieldCount() const { return m_values.size(); }

  // Live records while the DumpRef switch is on.
  static int32_t LiveCountForTest();

 private:
  bool OwnsItself() const;
  enum Kind : uint8_t { kDword = 0, kInt64 = 1, kText = 2, kBlob = 3 };
  struct Value {
    uint16_t id;
    uint8_t kind;
    uint8_t unused;
    uint32_t size;  // text: length without NUL; blob: bytes
    union {
      uint32_t u32;
      uint64_t u64;
      char16_t* text;  // in a chunk; NULL after a failed replacing allocation
      BYTE* blob;      // likewise
    };
  };
  static_assert(sizeof(Value) == 16, "values stay compact");

  struct Chunk;
  // Small values share chunks of kChunkBytes; a value above kChunkSmallLimit
  // gets a chunk of its own. Chunks never move and live as long as the
  // record.
  static constexpr size_t kChunkBytes = 256;
  static constexpr size_t kChunkSmallLimit = 160;
  static constexpr size_t kValueGrowth = 8;

  Value* Find(DWORD fieldId, Kind kind);
  // The entry of (id, kind), inserted zeroed when missing; NULL on failure.
  Value* FindOrInsert(DWORD fieldId, Kind kind);
  Chunk* AllocChunk(size_t bytes, bool current);
  // Space for a text or blob; NULL when out of memory.
  BYTE* AllocBytes(size_t bytes);
  void FreeChunks();
  [[nodiscard]] HRESULT CheckSetter(DWORD fieldId);
  [[nodiscard]] HRESULT StoreText(DWORD fieldId, const char16_t* text, size_t length);
  [[nodiscard]] HRESULT StoreBlob(DWORD fieldId, const BYTE* data, DWORD size);
  // Appends the SQL value of v; false when it cannot be written.
  [[nodiscard]] bool AppendSqlValue(const Value& v, std::u16string* out);
  // Appends v as a bound parameter; false when it cannot be written.
  [[nodiscard]] bool AppendSqlParam(const Value& v, std::vector<qxml::SqlParam>* params);
  // The builders: with assign, "column"=value pairs into *first; else the
  // columns into *first and the values into *second. With params every
  // value is a "?" bound from *params, else its literal.
  [[nodiscard]] HRESULT BuildLists(bool assign, std::u16string* first, std::u16string* second,
                                   std::vector<qxml::SqlParam>* params);

  DWORD m_dirtyMask = 0;
  int32_t m_state = RS_NEW;
  DBKind m_dbKind = 0;
  DWORD m_tableMask;
  int32_t m_primaryKey = -1;
  std::vector<Value> m_values;         // sorted by (id, kind)
  std::vector<DWORD> m_blobParams;     // blob parameter queue
  Chunk* m_chunks = nullptr;           // current chunk first
};

// Copies the text of fieldId into a caller's buffer of capacity units (NUL
// included). S_OK; the getter's failure; E_INVALIDARG for a NULL record or
// buffer or capacity 0; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when
// the text and its NUL do not fit. The buffer never receives more than
// capacity units, and on any failure holds the empty text: a value is never
// cut.
[[nodiscard]] HRESULT CopyFieldText(IMediaLibraryRecord* record, DWORD fieldId, WCHAR* buffer, size_t capacity);
// The text of fieldId as a string; the getter's failure leaves *out empty.
[[nodiscard]] HRESULT GetFieldText(IMediaLibraryRecord* record, DWORD fieldId, std::u16string* out);
// Field readers with a default for a value the record does not hold (or a
// NULL record).
DWORD RecordDword(IMediaLibraryRecord* record, DWORD fieldId, DWORD missing);
uint64_t RecordInt64(IMediaLibraryRecord* record, DWORD fieldId, uint64_t missing);

#endif  // QXML_DATA_RECORD_H_
