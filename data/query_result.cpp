/*
 * Keeps a growing list of record pointers and hands them out by index as counted references.
 * Append stores through Adopt, and the destructor gives back one reference per slot, so a record
 * added twice is released twice. Reference calls on the interface go to the owner unknown, or
 * straight to the non-delegating methods when the object is its own owner.
 */
#include "data/query_result.h"

#include <atomic>
#include <new>

#include "core/debug_log.h"

namespace {
std::atomic<int32_t> g_liveResults{0};
}  // namespace

CQueryResult::CQueryResult(const WCHAR* name, IUnknown* outer) : CUnknown(name, outer) {
  if (qxml::IsDumpRefEnabled()) {
    // fetch_add returns the count before the addition, so the first live result logs 1.
    int32_t n = g_liveResults.fetch_add(1) + 1;
    DebugLogW(u"** CQueryResult ref = %i", n);
  }
}

CQueryResult::~CQueryResult() {
  for (IMediaLibraryRecord*& r : m_records) {
    if (r != nullptr) r->Release();
    r = nullptr;
  }
  if (qxml::IsDumpRefEnabled()) {
    int32_t n = g_liveResults.fetch_sub(1) - 1;
    DebugLogW(u"** ~CQueryResult ref = %i", n);
  }
}

CQueryResult* CQueryResult::Create(const WCHAR* name) {
  auto* r = new (std::nothrow) CQueryResult(name, nullptr);
  if (r != nullptr) r->NonDelegatingAddRef();
  return r;
}

int32_t CQueryResult::LiveCountForTest() { return g_liveResults.load(); }

bool CQueryResult::OwnsItself() const {
  return GetOwner() == &m_face;
}

HRESULT CQueryResult::QueryInterface(REFIID riid, void** ppv) {
  return OwnsItself() ? NonDelegatingQueryInterface(riid, ppv) : GetOwner()->QueryInterface(riid, ppv);
}

ULONG CQueryResult::AddRef() { return OwnsItself() ? NonDelegatingAddRef() : GetOwner()->AddRef(); }

ULONG CQueryResult::Release() { return OwnsItself() ? NonDelegatingRelease() : GetOwner()->Release(); }

HRESULT CQueryResult::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IQueryResult) return GetInterface(static_cast<IQueryResult*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CQueryResult::GetCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(m_records.size());
  return S_OK;
}

HRESULT CQueryResult::GetItem(DWORD index, IMediaLibraryRecord** record) {
  if (record == nullptr) return E_POINTER;
  // With 3 records, indexes 0 to 2 succeed and 3 gives E_FAIL, leaving *record untouched.
  if (m_records.empty() || index >= m_records.size()) return E_FAIL;
  IMediaLibraryRecord* r = m_records[index];
  // The caller gets its own reference, so the record outlives the result if need be.
  r->AddRef();
  *record = r;
  return S_OK;
}

HRESULT CQueryResult::Adopt(IMediaLibraryRecord* record) {
  if (record == nullptr) return E_POINTER;
  try {
    // A push_back that throws leaves the list unchanged, so no slot holds a reference the caller
    // still owns.
    m_records.push_back(record);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CQueryResult::Append(IMediaLibraryRecord* record) {
  HRESULT hr = Adopt(record);
  // Counted only once stored: a NULL record never gets here, and a failed append leaves the count
  // alone.
  if (SUCCEEDED(hr)) record->AddRef();
  return hr;
}

void CQueryResult::Reserve(size_t n) {
  try {
    m_records.reserve(n);
  } catch (const std::bad_alloc&) {
    // Only a hint.
  }
}
