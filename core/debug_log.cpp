// The debug logger's switches and line writers.
#include "core/debug_log.h"

#include <atomic>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/registry.h"

namespace qxml {

namespace {

constexpr char16_t kSwitchKey[] = u"Software\\Morvane\\Common\\QXML";
constexpr size_t kMaxLineUnits = 1023;

std::mutex g_switchMu;
DebugSwitches g_switches{};         // written under g_switchMu before g_loaded
std::atomic<bool> g_loaded{false};  // the switches in g_switches are final

// Reads the three DWORD values; a missing key or value leaves a switch off.
void LoadDebugSwitches(DebugSwitches* block) {
  *block = DebugSwitches{};
  block->loaded = 1;
  RegKey key;
  if (key.Open(RegRoot::kLocalMachine, kSwitchKey) != ERROR_SUCCESS) return;
  DWORD v = 0;
  if (key.QueryDword(u"DumpMsg", &v) != ERROR_SUCCESS) v = 0;
  block->dumpMsg = v != 0 ? 1 : 0;
  if (key.QueryDword(u"DumpRef", &v) != ERROR_SUCCESS) v = 0;
  block->dumpRef = v != 0 ? 1 : 0;
  if (key.QueryDword(u"ReconnectDisable", &v) != ERROR_SUCCESS) v = 0;
  block->reconnectDisable = v != 0 ? 1 : 0;
}

}  // namespace

const DebugSwitches& GetDebugSwitches() {
  if (!g_loaded.load(std::memory_order_acquire)) {
    // Serialised so that every thread sees one reading of the registry.
    std::lock_guard<std::mutex> lock(g_switchMu);
    if (!g_loaded.load(std::memory_order_relaxed)) {
      LoadDebugSwitches(&g_switches);
      g_loaded.store(true, std::memory_order_release);
    }
  }
  return g_switches;
}

bool IsDumpMsgEnabled() { return GetDebugSwitches().dumpMsg != 0; }
bool IsDumpRefEnabled() { return GetDebugSwitches().dumpRef != 0; }
bool IsReconnectDisabled() { return GetDebugSwitches().reconnectDisable != 0; }

void ResetDebugSwitchesForTest() {
  std::lock_guard<std::mutex> lock(g_switchMu);
  g_loaded.store(false, std::memory_order_release);
}

void DebugLogWriteW(std::u16string_view text) {
  // A C-string buffer of 1024 units: the text ends at a NUL, and at most
  // 1023 units are kept, never half of a surrogate pair.
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  size_t n = text.size() < kMaxLineUnits ? text.size() : kMaxLineUnits;
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::u16string line(text.substr(0, n));
  line += u'\n';
  // Text and line break in one write, so concurrent lines never mix.
  OutputDebugStringW(line);
}

void DebugLogWriteA(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t n = text.size() < kMaxLineUnits ? text.size() : kMaxLineUnits;
  if (n < text.size()) {
    // Do not end the line inside a UTF-8 sequence: drop the cut sequence.
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    if (n - k < 4) n = k;
  }
  std::string line(text.substr(0, n));
  line += '\n';
  OutputDebugStringA(line);
}

}  // namespace qxml
