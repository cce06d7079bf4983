// The playlist pass's WPL reader over a file of the bytes: title, own mark
// and the entries of every body/seq.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/playlist.h"

namespace {
constexpr size_t kMaxInputBytes = 128 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string path = qxml_fuzz::WriteScratchFile("list.wpl", data, size);
  if (path.empty()) return 0;
  std::vector<std::u16string> entries;
  std::u16string title = u"untitled";
  BOOL own = FALSE;
  g_sink += static_cast<size_t>(qxml::ParseMediaPlayList(path, &entries, &title, &own));
  for (const std::u16string& e : entries) g_sink += e.size();
  g_sink += title.size() + own;
  return 0;
}
