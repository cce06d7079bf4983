// The guard at the interface boundary: no C++ exception leaves a method of
// the library's interfaces, its records or its result objects. Each such
// method runs its body through GuardedCall; an exception thrown inside
// (std::bad_alloc while building a string, std::length_error, anything
// else) becomes E_OUTOFMEMORY or E_FAIL, or the method's own failure value
// when it returns something other than an HRESULT, with a log line naming
// the method.
//
//   HRESULT CMediaLibrary::CommitAll() {
//     return qxml::GuardedCall(u"CommitAll", [&] { return m_database.CommitAll(); });
//   }
//   BOOL CMediaLibrary::IsDisplayFolder(int type, const WCHAR* path) {
//     return qxml::GuardedCallOr(u"IsDisplayFolder", BOOL{FALSE}, [&] { ... });
//   }
#ifndef QXML_CORE_INTERFACE_GUARD_H_
#define QXML_CORE_INTERFACE_GUARD_H_

#include <new>
#include <type_traits>
#include <utility>

#include "qxml/base.h"

namespace qxml {

// Writes the log line of a caught exception; never throws.
void LogEscapedException(const char16_t* method, bool outOfMemory) noexcept;

// For a body that returns an HRESULT: its result, or E_OUTOFMEMORY for
// std::bad_alloc and E_FAIL for any other exception.
template <typename Body>
[[nodiscard]] HRESULT GuardedCall(const char16_t* method, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    LogEscapedException(method, true);
    return E_OUTOFMEMORY;
  } catch (...) {
    LogEscapedException(method, false);
    return E_FAIL;
  }
}

// For a body that returns something else (a count, a BOOL, a pointer):
// its result, or onFailure for any exception.
template <typename R, typename Body>
[[nodiscard]] R GuardedCallOr(const char16_t* method, R onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    LogEscapedException(method, true);
  } catch (...) {
    LogEscapedException(method, false);
  }
  return onFailure;
}

// For a body without a result.
template <typename Body>
void GuardedCallVoid(const char16_t* method, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    LogEscapedException(method, true);
  } catch (...) {
    LogEscapedException(method, false);
  }
}

}  // namespace qxml

#endif  // QXML_CORE_INTERFACE_GUARD_H_
