// The BMP reader: header, then the pixels at the full size (for a small
// picture) and scaled down.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_codec.h"
#include "platform/image_source.h"

namespace {
constexpr size_t kMaxInputBytes = 128 * 1024;
constexpr int64_t kMaxDecodePixels = int64_t{1} << 20;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  auto src = qxml::ImageSource::FromBytes(std::vector<uint8_t>(data, data + size));
  qxml::ImageHeader header;
  if (qxml::ReadBmpHeader(*src, &header) != qxml::ImageStatus::kOk) return 0;
  if (static_cast<int64_t>(header.width) * header.height > kMaxDecodePixels) return 0;
  qxml::Raster full;
  (void)qxml::DecodeBmp(*src, header.width, header.height, &full);
  qxml::Raster small;
  (void)qxml::DecodeBmp(*src, (header.width + 2) / 3, (header.height + 2) / 3, &small);
  g_sink += full.pixels.size() + small.pixels.size();
  return 0;
}
