// The EXIF and photo-property path of the picture pass: the EXIF items of
// a picture's bytes, the items the pass reads from its bitmap (dates and
// their parse, camera, size, orientation, the embedded thumbnail), and the
// shell's photo properties (rating, keywords, date taken) from XMP, IPTC
// and EXIF of the same bytes as a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/imaging.h"
#include "platform/exif.h"
#include "platform/exif_property_store.h"

namespace {
constexpr size_t kMaxInputBytes = 128 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  for (const qxml::PropertyItem& item : qxml::ReadExifPropertyItemsFromMemory(data, size)) {
    g_sink += item.id + item.value.size();
  }
  std::unique_ptr<qxml::Bitmap> bitmap = qxml::Bitmap::FromMemory(data, size);
  if (bitmap != nullptr) {
    char text[256];
    int32_t fields[6];
    for (uint32_t tag : {qxml::PropertyTagExifDTDigitized, qxml::PropertyTagExifDTOrig,
                         qxml::PropertyTagDateTime, qxml::PropertyTagEquipMake,
                         qxml::PropertyTagEquipModel}) {
      if (qxml::GetImagePropertyString(bitmap.get(), tag, text, sizeof(text))) {
        g_sink += static_cast<size_t>(qxml::ParseExifDateTime(text, fields));
      }
    }
    int32_t v = 0;
    for (uint32_t tag : {qxml::PropertyTagExifPixXDim, qxml::PropertyTagExifPixYDim,
                         qxml::PropertyTagOrientation}) {
      g_sink += static_cast<size_t>(qxml::GetImagePropertyInt(bitmap.get(), tag, &v));
    }
    std::vector<uint8_t> thumb;
    if (qxml::GetImagePropertyBytes(bitmap.get(), qxml::PropertyTagThumbnailData, &thumb) &&
        !thumb.empty()) {
      std::unique_ptr<qxml::Bitmap> t =
          qxml::CreateBitmapFromMemory(thumb.data(), static_cast<uint32_t>(thumb.size()));
      if (t != nullptr) g_sink += static_cast<size_t>(t->GetWidth());
    }
  }
  const std::string path = qxml_fuzz::WriteScratchFile("photo.jpg", data, size);
  if (path.empty()) return 0;
  qxml::PhotoProperties props;
  if (SUCCEEDED(qxml::GetShellPropertyStore(path, &props))) {
    g_sink += props.rating + props.keywords.size() + props.dateTaken;
  }
  g_sink += qxml::GetShellRatingStars(path);
  return 0;
}
