/*
 * Keeps one table row as entries sorted by field id and kind, and turns them into SQL column lists
 * with literal values or bound parameters. The typed setters go through CheckSetter, which also
 * marks the field's table dirty, then put a number straight into its entry or copy a text or blob
 * into chunk memory the record owns. Getters find the entry again and return numbers by value,
 * texts and blobs as pointers into those chunks. The four statement builders share BuildLists,
 * which resets the blob parameter queue, so the queue describes the latest build.
 * SplitToSingleRecord reads the dirty mask to spread copies of the values over new single-table
 * records, and the free functions at the end wrap the interface getters with a copy or a default.
 */
#include "data/record.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "data/schema.h"
#include "data/sql_text.h"
#include "platform/error.h"
#include "platform/text.h"
#include "qxml/result_codes.h"
#include "core/debug_log.h"
#include "core/interface_guard.h"

namespace {

std::atomic<int32_t> g_liveRecords{0};

// A kind is 0 to 3 and fills the two low bits, so keys order by id first and by kind within an id.
// Field 5 as text (kind 2) gives 5 * 4 + 2 = 22, its blob 23, and field 6 starts at 24.
uint32_t SortKey(DWORD id, uint8_t kind) { return (id << 2) | kind; }

template <typename T>
void AppendDecimal(std::u16string* out, T value) {
  // The longest 64-bit decimal, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check. It writes no NUL; res.ptr marks the end.
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof(digits), value);
  for (const char* p = digits; p != res.ptr; ++p) out->push_back(static_cast<char16_t>(*p));
}

// The sizes of one kind of value: *bytes the sum of sizeOf(v) and *count the
// number of the values v that sizeOf gives a size for (the others are of
// another kind, or lost their data).
template <class Values, class SizeOf>
[[nodiscard]] HRESULT SumFieldSizes(const Values& values, DWORD* bytes, DWORD* count, SizeOf sizeOf) {
  if (bytes == nullptr || count == nullptr) return E_POINTER;
  *bytes = 0;
  *count = 0;
  for (const auto& v : values) {
    const std::optional<DWORD> size = sizeOf(v);
    // An entry without a size is left out of the count too, so *count matches the number of
    // entries that the Get...Fields method of the same kind appends.
    if (!size) continue;
    *bytes += *size;
    ++*count;
  }
  return S_OK;
}

}  // namespace

CMediaLibraryRecord::CMediaLibraryRecord(const WCHAR* name, IUnknown* outer, DWORD tableMask)
    : CUnknown(name, outer), m_tableMask(tableMask) {
  if (qxml::IsDumpRefEnabled()) {
    // fetch_add returns the value before the addition; adding 1 gives the count that includes this
    // record without a second read that another thread could have changed.
    int32_t n = g_liveRecords.fetch_add(1) + 1;
    DebugLogW(u"@@ CMediaLibraryRecord ref = %i", n);
  }
}

CMediaLibraryRecord::~CMediaLibraryRecord() {
  // The entries in m_values only point into the chunks and free nothing themselves. The chunk list
  // is the one owner of the texts and blobs, so pointers handed out earlier end here.
  FreeChunks();
  if (qxml::IsDumpRefEnabled()) {
    int32_t n = g_liveRecords.fetch_sub(1) - 1;
    DebugLogW(u"@@ ~CMediaLibraryRecord ref = %i", n);
  }
}

CMediaLibraryRecord* CMediaLibraryRecord::Create(DWORD tableMask) {
  auto* r = new (std::nothrow) CMediaLibraryRecord(u"CMediaLibraryRecord", nullptr, tableMask);
  // The reference is taken on the record's own count, which starts at 0. The caller gives it back
  // with a Release.
  if (r != nullptr) r->NonDelegatingAddRef();
  return r;
}

int32_t CMediaLibraryRecord::LiveCountForTest() { return g_liveRecords.load(); }

bool CMediaLibraryRecord::OwnsItself() const {
  return GetOwner() == &m_face;
}

// An aggregated object has to answer IUnknown calls through its outer object, so that both share
// one identity and one reference count. AddRef and Release below make the same choice.
HRESULT CMediaLibraryRecord::QueryInterface(REFIID riid, void** ppv) {
  return OwnsItself() ? NonDelegatingQueryInterface(riid, ppv) : GetOwner()->QueryInterface(riid, ppv);
}

ULONG CMediaLibraryRecord::AddRef() { return OwnsItself() ? NonDelegatingAddRef() : GetOwner()->AddRef(); }

ULONG CMediaLibraryRecord::Release() { return OwnsItself() ? NonDelegatingRelease() : GetOwner()->Release(); }

HRESULT CMediaLibraryRecord::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaLibraryRecord) {
    // The interface is the second base class and has its own address inside the object, so the
    // cast is needed to hand out the pointer a caller can use as IMediaLibraryRecord.
    return GetInterface(static_cast<IMediaLibraryRecord*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Storage

CMediaLibraryRecord::Value* CMediaLibraryRecord::Find(DWORD fieldId, Kind kind) {
  uint32_t key = SortKey(fieldId, kind);
  // The binary search relies on m_values staying sorted by SortKey. Entries are added only by
  // FindOrInsert, which inserts at the sorted position.
  auto it = std::lower_bound(m_values.begin(), m_values.end(), key,
                             [](const Value& v, uint32_t k) { return SortKey(v.id, v.kind) < k; });
  // lower_bound stops at the first key not below the wanted one, which may belong to another field
  // or kind. Asking for key 22 when only 20 and 23 exist stops at 23 and must give NULL.
  if (it == m_values.end() || SortKey(it->id, it->kind) != key) return nullptr;
  return &*it;
}

// The returned pointer lasts only until the next insertion, which may shift the entries or move
// the whole vector. Callers fill the entry at once. An existing entry comes back with its old
// value.
CMediaLibraryRecord::Value* CMediaLibraryRecord::FindOrInsert(DWORD fieldId, Kind kind) {
  uint32_t key = SortKey(fieldId, kind);
  auto it = std::lower_bound(m_values.begin(), m_values.end(), key,
                             [](const Value& v, uint32_t k) { return SortKey(v.id, v.kind) < k; });
  if (it != m_values.end() && SortKey(it->id, it->kind) == key) return &*it;
  Value v{};
  v.id = static_cast<uint16_t>(fieldId);
  v.kind = kind;
  v.u64 = 0;  // covers the pointer members too
  try {
    // Grow by a few entries at a time: a row has a few dozen columns, and
    // doubling would leave most of a large vector unused in every record.
    if (m_values.size() == m_values.capacity()) {
      // reserve moves the entries and invalidates the iterator, so the position is kept as an
      // index. With 8 entries in a full vector and position 3, room for 16 is requested and the
      // iterator is rebuilt at index 3.
      size_t pos = static_cast<size_t>(it - m_values.begin());
      m_values.reserve(m_values.size() + kValueGrowth);
      it = m_values.begin() + static_cast<std::ptrdiff_t>(pos);
    }
    it = m_values.insert(it, v);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &*it;
}

void CMediaLibraryRecord::ReserveFields(size_t n) {
  try {
    m_values.reserve(n);
  } catch (const std::bad_alloc&) {
    // Only a hint; the values grow the vector as needed.
  }
}

// Text and blob storage. Small values are carved from chunks of the record
// that never move, so a handed-out pointer stays valid while other fields
// are set; a large value gets a chunk of its own. Everything is freed with
// the record. A replaced value's old space is reused when the new one fits
// in it, else left unused until the record goes.
struct CMediaLibraryRecord::Chunk {
  Chunk* next;
  uint32_t capacity;
  uint32_t used;
  // The payload lies directly behind the header in the same malloc block, so one free releases
  // both.
  BYTE* Data() { return reinterpret_cast<BYTE*>(this + 1); }
};

CMediaLibraryRecord::Chunk* CMediaLibraryRecord::AllocChunk(size_t bytes, bool current) {
  void* mem = std::malloc(sizeof(Chunk) + bytes);
  if (mem == nullptr) return nullptr;
  auto* c = static_cast<Chunk*>(mem);
  // Both callers keep the size at or below 0xFFFFFFF0, so the narrowing loses nothing.
  c->capacity = static_cast<uint32_t>(bytes);
  c->used = 0;
  // AllocBytes looks for space in the head of the list alone, so head position is what makes a
  // chunk current. The very first chunk becomes the head whatever its purpose, since there is
  // nothing to put it behind.
  if (current || m_chunks == nullptr) {
    c->next = m_chunks;
    m_chunks = c;
  } else {
    // A chunk of its own goes behind the current one, which keeps taking
    // small values.
    c->next = m_chunks->next;
    m_chunks->next = c;
  }
  return c;
}

BYTE* CMediaLibraryRecord::AllocBytes(size_t bytes) {
  // Rounds an odd size up to the next even one: 5 becomes 6, 6 stays 6. As every value takes an
  // even number of bytes, the next one starts even too.
  bytes = (bytes + 1) & ~static_cast<size_t>(1);  // texts keep 2-byte alignment
  // A zero-length blob still needs an address of its own, because NULL in an entry means that its
  // value was lost.
  if (bytes == 0) bytes = 2;
  if (bytes > 0xFFFFFFF0u) return nullptr;
  Chunk* c = m_chunks;
  // used never exceeds capacity, so the subtraction cannot wrap. With 200 of 256 bytes used, 56
  // remain: a request for 100 starts a new shared chunk and those 56 stay unused, while one for
  // 170 is above the limit of 160, gets its own chunk behind the head and leaves the 56 available.
  if (c == nullptr || c->capacity - c->used < bytes) {
    const bool own = bytes > kChunkSmallLimit;
    c = AllocChunk(own ? bytes : kChunkBytes, !own);
    if (c == nullptr) return nullptr;
  }
  BYTE* p = c->Data() + c->used;
  c->used += static_cast<uint32_t>(bytes);
  return p;
}

void CMediaLibraryRecord::ReserveValueBytes(size_t bytes) {
  // Room for the texts and blobs a row reader is about to set, in one
  // chunk. Only before any value is stored; later it is just a hint.
  if (m_chunks != nullptr || bytes == 0 || bytes > 0xFFFFFFF0u) return;
  // The result may be dropped: if the allocation fails, m_chunks is still NULL and AllocBytes
  // tries again when the first value arrives.
  AllocChunk((bytes + 1) & ~static_cast<size_t>(1), true);
}

void CMediaLibraryRecord::FreeChunks() {
  while (m_chunks != nullptr) {
    // The link has to be read before the block holding it is freed.
    Chunk* next = m_chunks->next;
    std::free(m_chunks);
    m_chunks = next;
  }
}

HRESULT CMediaLibraryRecord::StoreText(DWORD fieldId, const char16_t* text, size_t length) {
  // Keeps the byte count with its NUL within 32 bits: the longest accepted length is 0x7FFFFFEF,
  // which needs 0xFFFFFFE0 bytes. GetStringFieldsSize relies on the same bound for a single text.
  if (length >= 0x7FFFFFF0u) return E_OUTOFMEMORY;
  // Only looks the entry up. Inserting waits until the new buffer exists, so a failed allocation
  // does not leave an empty entry for a field that was never set.
  Value* v = Find(fieldId, kText);
  // A text that fits in the old one's space is written over it (memmove: the
  // caller may pass the very text this record handed out).
  if (v != nullptr && v->text != nullptr && length <= v->size) {
    std::memmove(v->text, text, length * sizeof(char16_t));
    // Written after the move, since the source may lie inside this buffer. Storing the tail "bcd"
    // of a held "abcd" would lose its d if the NUL went to index 3 first.
    v->text[length] = 0;
    // The size doubles as the reusable room, so shortening a value gives up the rest: after
    // "abcdef" is replaced by "ab", a later "abcd" gets new space.
    v->size = static_cast<uint32_t>(length);
    return S_OK;
  }
  auto* copy = reinterpret_cast<char16_t*>(AllocBytes((length + 1) * sizeof(char16_t)));
  if (copy != nullptr && v == nullptr) v = FindOrInsert(fieldId, kText);
  // A field left without a buffer reads as not set and makes the statement builders fail, so no
  // statement is written that silently omits it.
  if (copy == nullptr || v == nullptr) {
    if (v != nullptr) {  // a replaced value is lost: the field stays with no buffer
      v->text = nullptr;
      v->size = 0;
    }
    return E_OUTOFMEMORY;
  }
  // The old value's space (when there is one) is not reused, so reading
  // from it here is safe.
  if (length != 0) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  v->text = copy;
  v->size = static_cast<uint32_t>(length);
  return S_OK;
}

HRESULT CMediaLibraryRecord::StoreBlob(DWORD fieldId, const BYTE* data, DWORD size) {
  Value* v = Find(fieldId, kBlob);
  // Compares with the current size, not with the room first allocated. Pointers handed out for the
  // old blob then show the new bytes.
  if (v != nullptr && v->blob != nullptr && size <= v->size) {
    // With size 0 the data pointer may be NULL, which memmove does not accept even for zero bytes.
    if (size != 0) std::memmove(v->blob, data, size);
    v->size = size;
    return S_OK;
  }
  // Never zero bytes, so a zero-length blob still has data to bind.
  BYTE* copy = AllocBytes(size);
  // Same order as in StoreText: memory first, entry second, so that a new field appears only with
  // its data.
  if (copy != nullptr && v == nullptr) v = FindOrInsert(fieldId, kBlob);
  if (copy == nullptr || v == nullptr) {
    if (v != nullptr) {
      v->blob = nullptr;
      v->size = 0;
    }
    return E_OUTOFMEMORY;
  }
  if (size != 0) std::memcpy(copy, data, size);
  v->blob = copy;
  v->size = size;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Names

const WCHAR* CMediaLibraryRecord::LookupFieldName(DWORD tableMask, DWORD fieldId, bool markDirty) {
  // Each id belongs to one table, so the first table of the search order
  // holding it is that table when its bit is in the mask.
  DWORD table = GetTableOfField(fieldId) & tableMask;
  // Zero means the field has no table or its table is outside the mask. A field of table 4 in a
  // record of mask 3 gives 4 & 3 = 0 and is refused.
  if (table != 0) {
    if (markDirty) m_dirtyMask |= table;
    return GetFieldNameInMask(table, fieldId);
  }
  // COUNT belongs to no single table, so it is accepted under every mask and marks nothing dirty.
  return fieldId == FID_COUNT ? GetFieldNameInMask(0, FID_COUNT) : nullptr;
}

// ---------------------------------------------------------------------------
// IMediaLibraryRecord

DWORD CMediaLibraryRecord::GetTableFlag() { return m_tableMask; }

// The checks run from pointer to table to value, so a caller can tell a field this record can
// never hold (NOT_ALLOWED) from one it merely lacks (NOT_SET). On failure *value is left
// untouched, and reading marks no table dirty. The other three typed getters follow the same
// pattern.
HRESULT CMediaLibraryRecord::GetFieldValue_DWORD(DWORD fieldId, DWORD* value) {
  return qxml::GuardedCall(u"GetFieldValue_DWORD", [&]() -> HRESULT {
    if (value == nullptr) return E_POINTER;
    if (LookupFieldName(m_tableMask, fieldId, false) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
    const Value* v = Find(fieldId, kDword);
    if (v == nullptr) return QXML_E_FIELD_NOT_SET;
    *value = v->u32;
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetFieldValue_INT64(DWORD fieldId, uint64_t* value) {
  return qxml::GuardedCall(u"GetFieldValue_INT64", [&]() -> HRESULT {
    if (value == nullptr) return E_POINTER;
    if (LookupFieldName(m_tableMask, fieldId, false) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
    // There is no widening: a field stored through the 32-bit setter has an entry of another kind
    // and reads here as not set.
    const Value* v = Find(fieldId, kInt64);
    if (v == nullptr) return QXML_E_FIELD_NOT_SET;
    *value = v->u64;
    return S_OK;
  });
}

// The text is not copied. The pointer leads into the record's chunk and the count includes the
// NUL, so "abc" reports 4. Setting the field again may overwrite the text behind the pointer.
HRESULT CMediaLibraryRecord::GetFieldValue_WSTR(DWORD fieldId, const WCHAR** text,
                                                DWORD* cchWithNul) {
  return qxml::GuardedCall(u"GetFieldValue_WSTR", [&]() -> HRESULT {
    if (text == nullptr || cchWithNul == nullptr) return E_POINTER;
    if (LookupFieldName(m_tableMask, fieldId, false) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
    const Value* v = Find(fieldId, kText);
    if (v == nullptr) return QXML_E_FIELD_NOT_SET;
    if (v->text == nullptr) {
      DebugLogW(u"[CMediaLibraryRecord][GetFieldValue_WSTR]Null path error");
      return QXML_E_FIELD_NOT_SET;
    }
    *text = v->text;
    *cchWithNul = v->size + 1;
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetFieldValue_BLOB(DWORD fieldId, BYTE** data, DWORD* size) {
  return qxml::GuardedCall(u"GetFieldValue_BLOB", [&]() -> HRESULT {
    if (data == nullptr || size == nullptr) return E_POINTER;
    if (LookupFieldName(m_tableMask, fieldId, false) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
    const Value* v = Find(fieldId, kBlob);
    // Tests the pointer and not the size: a zero-length blob has a buffer and succeeds with size
    // 0, while a lost one counts as not set.
    if (v == nullptr || v->blob == nullptr) return QXML_E_FIELD_NOT_SET;
    *data = v->blob;
    *size = v->size;
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::CheckSetter(DWORD fieldId) {
  // Has to come before the name lookup, which would accept COUNT.
  if (fieldId == FID_COUNT) return QXML_E_FIELD_NOT_ALLOWED;
  // Keys are assigned by the database; a new row never supplies one.
  if (IsPrimaryKeyField(fieldId)) return QXML_E_FIELD_NOT_ALLOWED;
  // From here the field's table counts as written, also when a later check
  // refuses the value.
  if (LookupFieldName(m_tableMask, fieldId, true) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
  return S_OK;
}

HRESULT CMediaLibraryRecord::SetFieldValue_DWORD(DWORD fieldId, DWORD value) {
  return qxml::GuardedCall(u"SetFieldValue_DWORD", [&]() -> HRESULT {
    HRESULT hr = CheckSetter(fieldId);
    if (FAILED(hr)) return hr;
    // Setting the same field again reuses its entry, so the last value wins and FieldCount does
    // not grow.
    Value* v = FindOrInsert(fieldId, kDword);
    if (v == nullptr) return E_OUTOFMEMORY;
    v->u32 = value;
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::SetFieldValue_INT64(DWORD fieldId, uint64_t value) {
  return qxml::GuardedCall(u"SetFieldValue_INT64", [&]() -> HRESULT {
    HRESULT hr = CheckSetter(fieldId);
    if (FAILED(hr)) return hr;
    Value* v = FindOrInsert(fieldId, kInt64);
    if (v == nullptr) return E_OUTOFMEMORY;
    v->u64 = value;
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::SetFieldValue_WSTR(DWORD fieldId, const WCHAR* text,
                                                DWORD cchWithNul) {
  return qxml::GuardedCall(u"SetFieldValue_WSTR", [&]() -> HRESULT {
    HRESULT hr = CheckSetter(fieldId);
    if (FAILED(hr)) return hr;
    if (text == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
    // Never read past the units the caller vouches for; a text whose NUL lies
    // beyond them is refused, not cut.
    const WCHAR* end = std::char_traits<char16_t>::find(text, cchWithNul, u'\0');
    // A count of 0 also ends here, as no unit is searched. For "ab" a count of 3 finds the NUL and
    // stores length 2; a count of 2 leaves the NUL outside and is refused.
    if (end == nullptr) return E_INVALIDARG;
    return StoreText(fieldId, text, static_cast<size_t>(end - text));
  });
}

HRESULT CMediaLibraryRecord::SetFieldValue_BLOB(DWORD fieldId, const BYTE* data, DWORD size) {
  return qxml::GuardedCall(u"SetFieldValue_BLOB", [&]() -> HRESULT {
    HRESULT hr = CheckSetter(fieldId);
    if (FAILED(hr)) return hr;
    // A zero-length blob may come without data (SQLite hands one out as NULL).
    if (data == nullptr && size != 0) return QXML_E_FIELD_NOT_ALLOWED;
    return StoreBlob(fieldId, data, size);
  });
}

HRESULT CMediaLibraryRecord::SetFieldValue_DWORD_Any(DWORD fieldId, DWORD value) {
  return qxml::GuardedCall(u"SetFieldValue_DWORD_Any", [&]() -> HRESULT {
    return SetDWORDInternal(fieldId, value);
  });
}

HRESULT CMediaLibraryRecord::SetDWORDInternal(DWORD fieldId, DWORD value) {
  // Skips CheckSetter so that keys and COUNT get through. A key still marks its table dirty, and
  // SplitToSingleRecord needs that mark to make a record for the table. COUNT marks none.
  if (LookupFieldName(m_tableMask, fieldId, true) == nullptr) return QXML_E_FIELD_NOT_ALLOWED;
  Value* v = FindOrInsert(fieldId, kDword);
  if (v == nullptr) return E_OUTOFMEMORY;
  v->u32 = value;
  return S_OK;
}

int32_t CMediaLibraryRecord::GetRecordState() { return m_state; }

DBKind CMediaLibraryRecord::GetDBKind() { return m_dbKind; }

HRESULT CMediaLibraryRecord::SetDBKind(DBKind kind) {
  m_dbKind = kind;
  return S_OK;
}

// Appends to both vectors without clearing them, so equal indexes pair up only if the vectors had
// equal lengths before the call. Ids come out ascending, as m_values is sorted. The three methods
// after this one work alike.
HRESULT CMediaLibraryRecord::GetDWORDFields(std::vector<DWORD>* ids, std::vector<DWORD>* values) {
  return qxml::GuardedCall(u"GetDWORDFields", [&]() -> HRESULT {
    if (ids == nullptr || values == nullptr) return E_POINTER;
    for (const Value& v : m_values) {
      if (v.kind != kDword) continue;
      ids->push_back(v.id);
      values->push_back(v.u32);
    }
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetINT64Fields(std::vector<DWORD>* ids,
                                            std::vector<uint64_t>* values) {
  return qxml::GuardedCall(u"GetINT64Fields", [&]() -> HRESULT {
    if (ids == nullptr || values == nullptr) return E_POINTER;
    for (const Value& v : m_values) {
      if (v.kind != kInt64) continue;
      ids->push_back(v.id);
      values->push_back(v.u64);
    }
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetStringFields(std::vector<DWORD>* ids,
                                             std::vector<const WCHAR*>* texts,
                                             std::vector<DWORD>* cchWithNul) {
  return qxml::GuardedCall(u"GetStringFields", [&]() -> HRESULT {
    if (ids == nullptr || texts == nullptr || cchWithNul == nullptr) return E_POINTER;
    for (const Value& v : m_values) {
      if (v.kind != kText || v.text == nullptr) continue;  // a lost value has nothing to give
      ids->push_back(v.id);
      // Hands out the record's own memory: the caller must not free it and must keep the record
      // alive while using it.
      texts->push_back(v.text);
      cchWithNul->push_back(v.size + 1);
    }
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetBlobFields(std::vector<DWORD>* ids, std::vector<BYTE*>* data,
                                           std::vector<DWORD>* sizes) {
  return qxml::GuardedCall(u"GetBlobFields", [&]() -> HRESULT {
    if (ids == nullptr || data == nullptr || sizes == nullptr) return E_POINTER;
    for (const Value& v : m_values) {
      if (v.kind != kBlob || v.blob == nullptr) continue;
      ids->push_back(v.id);
      data->push_back(v.blob);
      sizes->push_back(v.size);
    }
    return S_OK;
  });
}

HRESULT CMediaLibraryRecord::GetDWORDFieldsSize(DWORD* bytes, DWORD* count) {
  return SumFieldSizes(m_values, bytes, count, [](const Value& v) -> std::optional<DWORD> {
    if (v.kind != kDword) return std::nullopt;
    return 4;
  });
}

HRESULT CMediaLibraryRecord::GetINT64FieldsSize(DWORD* bytes, DWORD* count) {
  return SumFieldSizes(m_values, bytes, count, [](const Value& v) -> std::optional<DWORD> {
    if (v.kind != kInt64) return std::nullopt;
    return 8;
  });
}

HRESULT CMediaLibraryRecord::GetStringFieldsSize(DWORD* bytes, DWORD* count) {
  return SumFieldSizes(m_values, bytes, count, [](const Value& v) -> std::optional<DWORD> {
    if (v.kind != kText || v.text == nullptr) return std::nullopt;
    // Size in bytes with the NUL: two per unit plus two. The texts "ab" and "" give 6 + 2 = 8
    // bytes and a count of 2.
    return 2 * v.size + 2;
  });
}

HRESULT CMediaLibraryRecord::GetBlobFieldsSize(DWORD* bytes, DWORD* count) {
  return SumFieldSizes(m_values, bytes, count, [](const Value& v) -> std::optional<DWORD> {
    if (v.kind != kBlob || v.blob == nullptr) return std::nullopt;
    // A zero-length blob adds no bytes but is still counted.
    return v.size;
  });
}

// ---------------------------------------------------------------------------
// Blob parameters

HRESULT CMediaLibraryRecord::GetBlobParamCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(m_blobParams.size());
  return S_OK;
}

HRESULT CMediaLibraryRecord::GetBlobParamId(DWORD index, DWORD* fieldId) {
  if (fieldId == nullptr) return E_POINTER;
  if (index >= m_blobParams.size()) return E_FAIL;
  *fieldId = m_blobParams[index];
  return S_OK;
}

HRESULT CMediaLibraryRecord::GetBlobData(DWORD fieldId, BYTE** data) {
  if (data == nullptr) return E_POINTER;
  // Searches by id and kind alone, without the table mask check that GetFieldValue_BLOB makes.
  const Value* v = Find(fieldId, kBlob);
  if (v == nullptr) return E_FAIL;
  *data = v->blob;
  return S_OK;
}

HRESULT CMediaLibraryRecord::GetBlobSize(DWORD fieldId, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  const Value* v = Find(fieldId, kBlob);
  if (v == nullptr) return E_FAIL;
  *size = v->size;
  return S_OK;
}

// ---------------------------------------------------------------------------
// SQL text

bool CMediaLibraryRecord::AppendSqlValue(const Value& v, std::u16string* out) {
  switch (v.kind) {
    case kText:
      if (v.text == nullptr) return false;
      // The stored length sets the end of the text, not a search for the NUL.
      AppendSqlText(out, std::u16string_view(v.text, v.size));
      return true;
    case kDword:
      // Written as signed decimal: the database keeps 0xFFFFFFFF as -1 and
      // gives the same 32 bits back.
      AppendDecimal(out, static_cast<int32_t>(v.u32));
      return true;
    case kInt64:
      // Values from 0x8000000000000000 upwards come out negative, as SQLite integers are signed
      // 64-bit: all bits set is written as -1.
      AppendDecimal(out, static_cast<int64_t>(v.u64));
      return true;
    case kBlob:
      // Tested before anything is written, so an id enters the queue only with a buffer behind it.
      if (v.blob == nullptr) return false;
      out->push_back(u'?');
      // Queued together with its "?", which keeps the n-th placeholder in the text and the n-th id
      // in the queue in step.
      m_blobParams.push_back(v.id);
      return true;
  }
  return false;
}

bool CMediaLibraryRecord::AppendSqlParam(const Value& v, std::vector<qxml::SqlParam>* params) {
  switch (v.kind) {
    case kText:
      if (v.text == nullptr) return false;
      // The parameter refers to the text inside the record, so the record must not be changed or
      // released before the statement has used it.
      params->push_back(qxml::SqlParam::Text(v.text, v.size));
      return true;
    case kDword:
      // Signed, as the literal form writes it: 0xFFFFFFFF is kept as -1.
      params->push_back(qxml::SqlParam::Int(static_cast<int32_t>(v.u32)));
      return true;
    case kInt64:
      params->push_back(qxml::SqlParam::Int(static_cast<int64_t>(v.u64)));
      return true;
    case kBlob:
      if (v.blob == nullptr) return false;
      params->push_back(qxml::SqlParam::Blob(v.blob, v.size));
      return true;
  }
  return false;
}

HRESULT CMediaLibraryRecord::BuildLists(bool assign, std::u16string* first,
                                        std::u16string* second,
                                        std::vector<qxml::SqlParam>* params) {
  first->clear();
  if (second != nullptr) second->clear();
  if (params != nullptr) params->clear();
  // Cleared for the bound form too. That form puts its blobs into *params, so the queue stays
  // empty and no blob would be bound twice.
  m_blobParams.clear();
  // m_values is ordered by id, so grouping by kind takes one scan per kind. A text in field 3, a
  // number in field 5 and a text in field 7 are written in the order 3, 7, 5. The same set of
  // fields and kinds therefore gives the same column order.
  static constexpr Kind kPasses[] = {kText, kDword, kInt64, kBlob};
  for (Kind pass : kPasses) {
    for (const Value& v : m_values) {
      if (v.kind != pass) continue;
      const WCHAR* name = LookupFieldName(m_tableMask, v.id, true);
      if (name == nullptr) return E_FAIL;
      // A column name has been written once *first is non-empty, so this test stands for "not the
      // first field" and serves both lists. *second is touched only without assign, which is why
      // update callers may pass NULL for it.
      if (!first->empty()) {
        first->push_back(u',');
        if (!assign) second->push_back(u',');
      }
      AppendSqlIdentifier(first, name);
      // Chooses where the value goes. A text x in column a and 5 in column b give "a"='x',"b"=5
      // with assign; without it, "a","b" goes to *first and 'x',5 to *second.
      std::u16string* out = first;
      if (assign) {
        first->push_back(u'=');
      } else {
        out = second;
      }
      if (params != nullptr) {
        // The parameter is appended before its placeholder, and a value that cannot be bound ends
        // the build. Any failure inside the loops can leave the outputs partly filled, so they are
        // usable only after S_OK.
        if (!AppendSqlParam(v, params)) return E_FAIL;
        out->push_back(u'?');
      } else if (!AppendSqlValue(v, out)) {
        return E_FAIL;
      }
    }
  }
  // An empty column list would not make a valid INSERT or UPDATE, so a record without values is
  // reported as a failure.
  return first->empty() ? E_FAIL : S_OK;
}

HRESULT CMediaLibraryRecord::BuildInsertColumnsAndValues(std::u16string* columns,
                                                         std::u16string* values) {
  if (columns == nullptr || values == nullptr) return E_POINTER;
  return BuildLists(false, columns, values, nullptr);
}

HRESULT CMediaLibraryRecord::BuildUpdateAssignments(std::u16string* assignments) {
  if (assignments == nullptr) return E_POINTER;
  return BuildLists(true, assignments, nullptr, nullptr);
}

HRESULT CMediaLibraryRecord::BuildInsertColumnsAndParams(std::u16string* columns,
                                                         std::u16string* placeholders,
                                                         std::vector<qxml::SqlParam>* params) {
  if (columns == nullptr || placeholders == nullptr || params == nullptr) return E_POINTER;
  return BuildLists(false, columns, placeholders, params);
}

HRESULT CMediaLibraryRecord::BuildUpdateParams(std::u16string* assignments,
                                               std::vector<qxml::SqlParam>* params) {
  if (assignments == nullptr || params == nullptr) return E_POINTER;
  return BuildLists(true, assignments, nullptr, params);
}

// ---------------------------------------------------------------------------
// Split

HRESULT CMediaLibraryRecord::SplitToSingleRecord(std::vector<IMediaLibraryRecord*>* out,
                                                 bool skipWide) {
  if (out == nullptr) return E_POINTER;
  std::vector<CMediaLibraryRecord*> parts;
  // Until the end, parts holds the single reference of each new record. Releasing them destroys
  // the records, and *out has not been touched yet.
  auto fail = [&parts]() {
    for (CMediaLibraryRecord* p : parts) p->NonDelegatingRelease();
    return E_OUTOFMEMORY;
  };
  try {
    // The shift pushes the top bit out and leaves 0, which ends the loop after 32 rounds. A dirty
    // mask of 5 makes two records, with masks 1 and 4.
    for (DWORD bit = 1; bit != 0; bit <<= 1) {
      if ((m_dirtyMask & bit) == 0) continue;
      CMediaLibraryRecord* part = Create(bit);
      if (part == nullptr) return fail();
      parts.push_back(part);
    }
    // Finds the part whose mask is exactly the field's table. NULL means that the table was not
    // dirty or the field has none; such values are left out of the split without an error.
    auto partOf = [&parts](DWORD fieldId) -> CMediaLibraryRecord* {
      DWORD table = GetTableOfField(fieldId);
      for (CMediaLibraryRecord* p : parts) {
        if (p->m_tableMask == table && table != 0) return p;
      }
      return nullptr;
    };
    for (const Value& v : m_values) {
      if (skipWide && (v.kind == kInt64 || v.kind == kBlob)) continue;
      CMediaLibraryRecord* part = partOf(v.id);
      if (part == nullptr) continue;
      switch (v.kind) {
        case kText:
          if (v.text == nullptr) {
            DebugLogW(u"[IMediaLibraryRecord][SplitToSingleRecord]Null path error");
            continue;
          }
          // Writes through StoreText rather than the public setter, so the part's dirty mask stays
          // 0. The text is copied, and the part does not depend on this record afterwards.
          if (FAILED(part->StoreText(v.id, v.text, v.size))) return fail();
          break;
        case kDword: {
          Value* dst = part->FindOrInsert(v.id, kDword);
          if (dst == nullptr) return fail();
          dst->u32 = v.u32;
          // The key is kept twice: as an ordinary field and in m_primaryKey, where
          // GetPrimaryKeyValue finds it without a lookup.
          if (IsPrimaryKeyField(v.id)) part->m_primaryKey = static_cast<int32_t>(v.u32);
          break;
        }
        case kInt64: {
          Value* dst = part->FindOrInsert(v.id, kInt64);
          if (dst == nullptr) return fail();
          dst->u64 = v.u64;
          break;
        }
        case kBlob:
          if (v.blob == nullptr) continue;
          if (FAILED(part->StoreBlob(v.id, v.blob, v.size))) return fail();
          break;
      }
    }
    // Makes the room while failure can still be undone. The push_back calls after the try block
    // then need no allocation and cannot throw halfway through handing over the references.
    out->reserve(out->size() + parts.size());
  } catch (const std::bad_alloc&) {
    return fail();
  }
  for (CMediaLibraryRecord* p : parts) out->push_back(static_cast<IMediaLibraryRecord*>(p));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Text copies for callers with fixed buffers

HRESULT CopyFieldText(IMediaLibraryRecord* record, DWORD fieldId, WCHAR* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return E_INVALIDARG;
  // Emptied before any further check, so every later failure leaves an empty text in the buffer.
  buffer[0] = 0;
  if (record == nullptr) return E_INVALIDARG;
  const WCHAR* text = nullptr;
  DWORD cch = 0;
  HRESULT hr = record->GetFieldValue_WSTR(fieldId, &text, &cch);
  if (FAILED(hr)) return hr;
  if (text == nullptr || cch == 0) return QXML_E_FIELD_NOT_SET;
  // cch includes the NUL: "abc" counts 4, fits a capacity of 4 and is refused at 3.
  if (cch > capacity) return HRESULT_FROM_WIN32(qxml::ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text, (cch - 1) * sizeof(WCHAR));
  buffer[cch - 1] = 0;
  return S_OK;
}

HRESULT GetFieldText(IMediaLibraryRecord* record, DWORD fieldId, std::u16string* out) {
  if (out == nullptr) return E_POINTER;
  out->clear();
  if (record == nullptr) return E_INVALIDARG;
  const WCHAR* text = nullptr;
  DWORD cch = 0;
  HRESULT hr = record->GetFieldValue_WSTR(fieldId, &text, &cch);
  if (FAILED(hr)) return hr;
  if (text == nullptr || cch == 0) return QXML_E_FIELD_NOT_SET;
  try {
    // Leaves out the NUL that cch counts, since the string keeps its own terminator.
    out->assign(text, cch - 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

DWORD RecordDword(IMediaLibraryRecord* record, DWORD fieldId, DWORD missing) {
  DWORD v = 0;
  // Every getter failure gives the default, a field outside the record's tables as well as an
  // unset one. A stored value equal to missing cannot be told apart from an absent one.
  if (record == nullptr || FAILED(record->GetFieldValue_DWORD(fieldId, &v))) return missing;
  return v;
}

uint64_t RecordInt64(IMediaLibraryRecord* record, DWORD fieldId, uint64_t missing) {
  uint64_t v = 0;
  // Only a 64-bit entry counts; a value stored as 32-bit under the same id also yields missing.
  if (record == nullptr || FAILED(record->GetFieldValue_INT64(fieldId, &v))) return missing;
  return v;
}
