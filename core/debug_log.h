// The program-wide debug logger. Lines go to the debug output only while the
// machine-wide switch DumpMsg is on; with it off a call costs one test.
#ifndef QXML_CORE_DEBUG_LOG_H_
#define QXML_CORE_DEBUG_LOG_H_

#include <string>
#include <string_view>

#include "platform/text.h"

namespace qxml {

struct DebugSwitches {
  unsigned char loaded;
  unsigned char dumpMsg;
  unsigned char dumpRef;
  unsigned char reconnectDisable;
};

// Reads the switches once per process, on first use.
const DebugSwitches& GetDebugSwitches();
bool IsDumpMsgEnabled();
bool IsDumpRefEnabled();
bool IsReconnectDisabled();
// Test hook: forget the loaded switches so the next use reads them again.
void ResetDebugSwitchesForTest();

// Write one formatted text (cut at 1023 units, never inside a surrogate
// pair) followed by a line break.
void DebugLogWriteW(std::u16string_view text);
void DebugLogWriteA(std::string_view text);

}  // namespace qxml

template <typename... A>
inline void DebugLogW(std::u16string_view fmt, const A&... a) {
  if (!qxml::IsDumpMsgEnabled()) return;
  qxml::DebugLogWriteW(qxml::Format(fmt, a...));
}

template <typename... A>
inline void DebugLogA(std::string_view fmt, const A&... a) {
  if (!qxml::IsDumpMsgEnabled()) return;
  qxml::DebugLogWriteA(qxml::FormatA(fmt, a...));
}

#endif  // QXML_CORE_DEBUG_LOG_H_
