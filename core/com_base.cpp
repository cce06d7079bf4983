#include "core/com_base.h"

#include <algorithm>

namespace qxml {
std::atomic<int32_t> g_liveObjectCount{0};
std::atomic<int32_t> g_serverLockCount{0};
}  // namespace qxml

CBaseObject::CBaseObject(const WCHAR*) { qxml::g_liveObjectCount.fetch_add(1); }

CBaseObject::~CBaseObject() { qxml::g_liveObjectCount.fetch_sub(1); }

CUnknown::CUnknown(const WCHAR* name, IUnknown* outer)
    : CBaseObject(name),
      m_face(this),
      m_pUnknown(outer != nullptr ? outer : &m_face),
      m_cRef(0) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppv = &m_face;
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  int32_t now = m_cRef.fetch_add(1) + 1;
  return static_cast<ULONG>(std::max<int32_t>(now, 1));
}

ULONG CUnknown::NonDelegatingRelease() {
  // The decision to destroy is taken on the value the atomic decrement gave
  // this thread, so two releases at once can never both see zero.
  int32_t now = m_cRef.fetch_sub(1) - 1;
  if (now == 0) {
    m_cRef.store(1);  // guards against re-entrant releases during destruction
    delete this;
    return 0;
  }
  return static_cast<ULONG>(std::max<int32_t>(now, 1));
}

HRESULT GetInterface(IUnknown* p, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = p;
  p->AddRef();
  return S_OK;
}
