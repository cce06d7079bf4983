// A process-local COM runtime for the automation clients of the library:
// CoInitialize / CoUninitialize, CoCreateInstance over a class table the
// process fills itself, and the automation types BSTR and VARIANT_BOOL.
//
// No class is registered by the library: a class exists only while some
// code of this process (a test's stand-in server, for instance) has put a
// creation function in the table. CoCreateInstance of any other class
// answers REGDB_E_CLASSNOTREG.
//
// BSTR: a pointer to the first unit of a UTF-16 text that the runtime
// allocated, with its length (in bytes) stored in the four bytes in front
// of it and a NUL unit behind it. NULL is the empty string. The runtime
// counts the strings it handed out and not yet freed.
//
// Thread-safety: every function may be called from any thread.
#ifndef QXML_PLATFORM_COM_RUNTIME_H_
#define QXML_PLATFORM_COM_RUNTIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qxml/base.h"

typedef WCHAR* BSTR;
typedef int16_t VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Class contexts of CoCreateInstance.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// The text of count units (NUL units included as given), plus a NUL; NULL
// when count is too large or memory runs out. text NULL gives count NUL
// units.
BSTR SysAllocStringLen(const WCHAR* text, uint32_t count);
// A copy of the NUL-terminated text; NULL for NULL.
BSTR SysAllocString(const WCHAR* text);
// Frees a string of SysAllocString / SysAllocStringLen; NULL does nothing.
void SysFreeString(BSTR s);
// The length in units; 0 for NULL.
uint32_t SysStringLen(BSTR s);

// CoInitialize(NULL) / CoUninitialize for the calling thread, counted per
// thread: S_OK for the first call on a thread, S_FALSE for a nested one.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// CoCreateInstance: the object of the class registered for clsid, asked
// for riid. E_POINTER for NULL ppv; *ppv NULL and REGDB_E_CLASSNOTREG when
// no creation function is registered for the class (or none for the class
// context), else the creation function's result. The caller's thread
// need not have called CoInitialize (the runtime has no apartments).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** ppv);

namespace qxml {

// Makes an object of the class: its result and *ppv as CoCreateInstance
// answers them.
typedef HRESULT (*ComCreateFunction)(IUnknown* outer, REFIID riid, void** ppv, void* context);

// Puts a creation function for clsid and the contexts of clsContext into
// the class table (replacing one registered before for the class); context
// is handed to every call. RevokeComClass takes it out again.
void RegisterComClass(REFCLSID clsid, DWORD clsContext, ComCreateFunction create, void* context);
void RevokeComClass(REFCLSID clsid);

// Strings handed out by SysAllocString / SysAllocStringLen and not yet
// freed, in the whole process.
int64_t LiveBstrCount();

// A BSTR owned for one scope: freed by the destructor. out() frees the one
// held and gives the slot to a function that hands a new string back.
class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(BSTR s) : s_(s) {}
  ~ScopedBstr() { SysFreeString(s_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR get() const { return s_; }
  BSTR* out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::u16string_view view() const { return ViewOf(s_); }
  // The text of s without its terminator; empty for NULL.
  static std::u16string_view ViewOf(BSTR s) {
    return s == nullptr ? std::u16string_view() : std::u16string_view(s, SysStringLen(s));
  }

 private:
  BSTR s_ = nullptr;
};

// Holds one reference on an interface and releases it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the one held and gives the slot to a function that hands a
  // new reference back.
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_COM_RUNTIME_H_
