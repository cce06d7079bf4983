/*
 * Hands out length-prefixed strings and makes objects through a class table, both shared by the
 * whole process. RegisterComClass fills the table that CoCreateInstance searches, under one mutex.
 * A string must go back through SysFreeString, since its block starts before the text. The
 * CoInitialize count is kept per thread and object creation does not consult it.
 */
#include "platform/com_runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> g_liveBstrs{0};
thread_local int t_comInitCount = 0;

struct ClassEntry {
  CLSID clsid;
  DWORD context;
  qxml::ComCreateFunction create;
  void* param;
};

std::mutex& TableLock() {
  static std::mutex mu;
  return mu;
}
// Callers hold TableLock for as long as they use the reference.
std::vector<ClassEntry>& Table() {
  static std::vector<ClassEntry> table;
  return table;
}

// The length prefix sits in front of the text.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, uint32_t count) {
  // Keeps the byte length within its 32-bit prefix: 0x3FFFFFFF units make 0x7FFFFFFE bytes.
  if (count > 0x3FFFFFFFu) return nullptr;
  // For 3 units: 4 bytes of prefix plus 4 units with the NUL, 12 in all; the prefix stores 6.
  const size_t bytes = kPrefix + (static_cast<size_t>(count) + 1) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const uint32_t byteLength = count * static_cast<uint32_t>(sizeof(WCHAR));
  std::memcpy(block, &byteLength, kPrefix);
  auto* s = reinterpret_cast<WCHAR*>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(s, text, count * sizeof(WCHAR));
  } else {
    std::memset(s, 0, count * sizeof(WCHAR));
  }
  s[count] = 0;
  g_liveBstrs.fetch_add(1);
  return s;
}

BSTR SysAllocString(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<WCHAR>::length(text)));
}

void SysFreeString(BSTR s) {
  if (s == nullptr) return;
  g_liveBstrs.fetch_sub(1);
  std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

uint32_t SysStringLen(BSTR s) {
  if (s == nullptr) return 0;
  uint32_t byteLength = 0;
  std::memcpy(&byteLength, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
  return byteLength / static_cast<uint32_t>(sizeof(WCHAR));
}

HRESULT CoInitialize(void*) { return t_comInitCount++ == 0 ? S_OK : S_FALSE; }

// A surplus call leaves the count at 0, so the next CoInitialize still answers S_OK.
void CoUninitialize() {
  if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  qxml::ComCreateFunction create = nullptr;
  void* param = nullptr;
  {
    // The lock covers the search only, so a creation function may itself use the table without
    // deadlock. A call may thus still run after its class is revoked, and param must stay valid
    // until then.
    std::lock_guard<std::mutex> guard(TableLock());
    for (const ClassEntry& e : Table()) {
      // One shared bit is enough: a class registered for 0x4 is found with CLSCTX_ALL (0x17), not
      // with 0x1.
      if (e.clsid == clsid && (e.context & clsContext) != 0) {
        create = e.create;
        param = e.param;
        break;
      }
    }
  }
  if (create == nullptr) return REGDB_E_CLASSNOTREG;
  return create(outer, riid, ppv, param);
}

namespace qxml {

void RegisterComClass(REFCLSID clsid, DWORD clsContext, ComCreateFunction create, void* context) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (ClassEntry& e : Table()) {
    // One entry per class: registering for 0x1 and then 0x4 leaves only 0x4.
    if (e.clsid == clsid) {
      e = ClassEntry{clsid, clsContext, create, context};
      return;
    }
  }
  Table().push_back(ClassEntry{clsid, clsContext, create, context});
}

void RevokeComClass(REFCLSID clsid) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto& table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].clsid == clsid) {
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

int64_t LiveBstrCount() { return g_liveBstrs.load(); }

}  // namespace qxml
