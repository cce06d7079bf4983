#include "server/class_factory.h"

#include <new>

#include "qxml/media_library.h"
#include "server/media_library.h"
#include "core/interface_guard.h"

namespace qxml {

const ClassFactoryTemplate g_Templates[] = {
    {u"Morvane MediaLibrary", &CLSID_MediaLibrary, &CMediaLibrary::CreateInstance, nullptr,
     nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

void InitFactoryTemplates(BOOL loading) {
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].init != nullptr) g_Templates[i].init(loading, g_Templates[i].clsid);
  }
}

namespace {
// Stands in for the process attach and detach of the module's entry point.
// Nothing else runs at load: process-wide values are built on first use.
__attribute__((constructor)) void OnModuleLoad() { InitFactoryTemplates(TRUE); }
__attribute__((destructor)) void OnModuleUnload() { InitFactoryTemplates(FALSE); }
}  // namespace

}  // namespace qxml

CClassFactory::CClassFactory(const qxml::ClassFactoryTemplate* entry)
    : CBaseObject(u"Class Factory"), m_pTemplate(entry) {}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return m_cRef.fetch_add(1) + 1; }

ULONG CClassFactory::Release() {
  // Decided on the value this thread's decrement gave, so two releases at
  // once cannot both destroy the factory.
  const uint32_t now = m_cRef.fetch_sub(1) - 1;
  if (now == 0) delete this;
  return now;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return qxml::GuardedCall(u"CreateInstance", [&]() -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregating owner may only ask for the inner non-delegating unknown.
    if (outer != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* obj = m_pTemplate->create(outer, &hr);
    if (obj == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete obj;
      return hr;
    }
    // Hold a reference across the query, so a failed query destroys the fresh
    // object and a successful one leaves exactly the caller's reference.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  });
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    qxml::g_serverLockCount.fetch_add(1);
  } else {
    qxml::g_serverLockCount.fetch_sub(1);
  }
  return S_OK;
}

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qxml::GuardedCall(u"DllGetClassObject", [&]() -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < qxml::g_cTemplates; ++i) {
      const qxml::ClassFactoryTemplate& entry = qxml::g_Templates[i];
      if (*entry.clsid != rclsid) continue;
      CClassFactory* factory = new (std::nothrow) CClassFactory(&entry);
      if (factory == nullptr) return E_OUTOFMEMORY;
      *ppv = static_cast<IClassFactory*>(factory);
      factory->AddRef();
      return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

extern "C" HRESULT DllCanUnloadNow() {
  if (qxml::g_serverLockCount.load() > 0 || qxml::g_liveObjectCount.load() != 0) return S_FALSE;
  return S_OK;
}
