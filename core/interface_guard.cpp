#include "core/interface_guard.h"

#include "core/debug_log.h"

namespace qxml {

void LogEscapedException(const char16_t* method, bool outOfMemory) noexcept {
  try {
    DebugLogW(u"[QXMediaLibrary][%s] %s", method != nullptr ? method : u"?",
              outOfMemory ? u"out of memory" : u"unexpected failure");
  } catch (...) {
    // The log line itself could not be made: nothing more can be said.
  }
}

}  // namespace qxml
