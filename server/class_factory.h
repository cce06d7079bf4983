// The COM skeleton of the library: the class table, the class factory and
// the two exported entry points DllGetClassObject and DllCanUnloadNow.
#ifndef QXML_SERVER_CLASS_FACTORY_H_
#define QXML_SERVER_CLASS_FACTORY_H_

#include <atomic>

#include "qxml/base.h"
#include "core/com_base.h"

namespace qxml {

// One entry of the class table.
struct ClassFactoryTemplate {
  const WCHAR* name;
  const CLSID* clsid;
  // Returns the new object as its CUnknown part; *hr tells why not.
  CUnknown* (*create)(IUnknown* outer, HRESULT* hr);
  // Called with (loading, clsid) at load and unload; may be NULL.
  void (*init)(BOOL loading, const CLSID* clsid);
  const void* setup;  // may be NULL
};

// The class table: one entry, CLSID_MediaLibrary.
extern const ClassFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// Calls the init routine of every table entry that has one.
void InitFactoryTemplates(BOOL loading);

}  // namespace qxml

// The class factory of one table entry. Reference count atomic; the
// factory is destroyed by the Release that takes it to 0. Thread-safe.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const qxml::ClassFactoryTemplate* entry);

  // IID_IUnknown or IID_IClassFactory -> the factory with a reference;
  // NULL ppv -> E_POINTER; else E_NOINTERFACE with *ppv NULL.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // NULL ppv -> E_POINTER; *ppv is NULL after every failure. An outer
  // unknown may ask only for IID_IUnknown (E_NOINTERFACE before anything is
  // created). The fresh object is asked for riid; a failed query destroys
  // it.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  // TRUE: server-lock count + 1; FALSE: - 1 (no lower bound). S_OK.
  HRESULT LockServer(BOOL lock) override;

 private:
  ~CClassFactory() override = default;
  const qxml::ClassFactoryTemplate* const m_pTemplate;
  std::atomic<uint32_t> m_cRef{0};
};

// The exports. DllGetClassObject: NULL ppv -> E_POINTER; *ppv is NULL after
// every failure; riid other than IID_IUnknown / IID_IClassFactory ->
// E_NOINTERFACE (tested before the class id); unknown class ->
// CLASS_E_CLASSNOTAVAILABLE; else a new factory with one reference.
// DllCanUnloadNow: S_FALSE while a server lock is held or any factory,
// library object, record or result lives; else S_OK.
extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                 void** ppv);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
}

#endif  // QXML_SERVER_CLASS_FACTORY_H_
