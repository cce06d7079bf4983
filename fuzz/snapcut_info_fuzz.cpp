// The video pass's reader of the information file the video program
// writes: the frame facts and the scene stamp, and the completion mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "media/video.h"

namespace {
constexpr size_t kMaxInputBytes = 64 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string path = qxml_fuzz::WriteScratchFile("clip.info", data, size);
  if (path.empty()) return 0;
  int64_t duration = 0, scenePts = 0;
  uint32_t width = 0, height = 0, ax = 0, ay = 0;
  g_sink += static_cast<size_t>(
      qxml::ReadSnapcutInfoFile(path, &duration, &width, &height, &ax, &ay, &scenePts));
  g_sink += static_cast<size_t>(duration + scenePts) + width + height + ax + ay;
  // Only some outputs asked for.
  g_sink += static_cast<size_t>(
      qxml::ReadSnapcutInfoFile(path, nullptr, &width, nullptr, nullptr, &ay, nullptr));
  g_sink += static_cast<size_t>(qxml::ReadSnapcutCompleted(path));
  return 0;
}
