// The picture readers' first look at a file: the format sniffed from the
// first bytes, the header of whichever format it is (JPEG, PNG, GIF, TIFF,
// BMP), a small decode of a picture whose header reads, and the bitmap the
// picture pass makes of the same bytes (header and EXIF items).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/imaging.h"
#include "platform/image_codec.h"
#include "platform/image_source.h"

namespace {
constexpr size_t kMaxInputBytes = 256 * 1024;
// Pixels decoded at most, so a small file of huge sides stays quick.
constexpr int64_t kMaxDecodePixels = int64_t{1} << 22;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  auto src = qxml::ImageSource::FromBytes(std::vector<uint8_t>(data, data + size));
  g_sink += static_cast<size_t>(qxml::SniffImageFormat(*src));
  qxml::ImageHeader header;
  if (qxml::ReadImageHeader(*src, &header) == qxml::ImageStatus::kOk &&
      static_cast<int64_t>(header.width) * header.height <= kMaxDecodePixels) {
    qxml::Raster raster;
    const int w = header.width < 24 ? header.width : 24;
    const int h = header.height < 24 ? header.height : 24;
    (void)qxml::DecodeImage(*src, header, w, h, &raster);
    g_sink += raster.pixels.size();
  }
  std::unique_ptr<qxml::Bitmap> bitmap =
      qxml::CreateBitmapFromMemory(data, static_cast<uint32_t>(size));
  if (bitmap != nullptr) {
    g_sink += static_cast<size_t>(bitmap->GetWidth()) + bitmap->GetPropertyItems().size();
  }
  return 0;
}
