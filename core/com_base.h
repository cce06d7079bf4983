// The COM base shared by every object the library hands out: the module-wide
// count of live objects, the non-delegating IUnknown with its reference
// count, and the forwarding of each interface face to the outer unknown.
#ifndef QXML_CORE_COM_BASE_H_
#define QXML_CORE_COM_BASE_H_

#include <atomic>

#include "qxml/base.h"

namespace qxml {
// Number of CBaseObject instances alive (factories and CUnknown objects).
extern std::atomic<int32_t> g_liveObjectCount;
// Net count of IClassFactory::LockServer(TRUE) minus LockServer(FALSE).
extern std::atomic<int32_t> g_serverLockCount;
}  // namespace qxml

// Counts one live object for the whole of its life.
class CBaseObject {
 public:
  explicit CBaseObject(const WCHAR* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
};

// The non-delegating face. Slots: QueryInterface, AddRef, Release, then the
// virtual deleting destructor.
class INonDelegatingUnknown {
 public:
  [[nodiscard]] virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
  virtual ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // outer == NULL: the object is not aggregated and its own non-delegating
  // face is the outer unknown.
  CUnknown(const WCHAR* name, IUnknown* outer);
  ~CUnknown() override = default;

  [[nodiscard]] HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return m_pUnknown; }
  int32_t RefCount() const { return m_cRef.load(); }
  // The non-delegating face as an IUnknown: what IID_IUnknown yields and
  // what an aggregating owner holds.
  IUnknown* NonDelegatingFace() { return &m_face; }

 protected:
  // A real IUnknown whose three slots are the non-delegating methods, so that
  // callers holding the object's IUnknown call through a genuine IUnknown
  // vtable (no reinterpretation of one interface as another).
  class Face final : public IUnknown {
   public:
    explicit Face(CUnknown* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      return owner_->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return owner_->NonDelegatingAddRef(); }
    ULONG Release() override { return owner_->NonDelegatingRelease(); }

   private:
    CUnknown* const owner_;
  };

  Face m_face;
  IUnknown* const m_pUnknown;  // outer unknown (or m_face when not aggregated)
  std::atomic<int32_t> m_cRef;
};

// *ppv = p and p->AddRef() through p's own slot 1. NULL ppv -> E_POINTER.
[[nodiscard]] HRESULT GetInterface(IUnknown* p, void** ppv);

// Puts the three IUnknown slots into an interface face of a CUnknown-derived
// class; each forwards to the outer unknown so all faces share one count.
#define QXML_DECLARE_IUNKNOWN                                           \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {           \
    return GetOwner()->QueryInterface(riid, ppv);                      \
  }                                                                    \
  ULONG AddRef() override { return GetOwner()->AddRef(); }             \
  ULONG Release() override { return GetOwner()->Release(); }

#endif  // QXML_CORE_COM_BASE_H_
