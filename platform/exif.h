// EXIF property items of a picture, read with exiv2, in the shape GDI+
// gives them: one flat list of (id, type, value bytes in little-endian
// order). Items come from the main picture's directory and its Exif
// directory under their own tag numbers; the embedded JPEG thumbnail
// becomes item 0x501B (ThumbnailData, type BYTE) as GDI+ names it.
//
// Readers never throw and never print (exiv2's log is muted for the whole
// process on first use); a file exiv2 cannot parse gives no items. All
// functions are thread-safe.
#ifndef QXML_PLATFORM_EXIF_H_
#define QXML_PLATFORM_EXIF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxml {

// GDI+ PropertyItem: the value's length is value.size().
struct PropertyItem {
  uint32_t id = 0;
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

constexpr uint16_t PropertyTagTypeByte = 1;
constexpr uint16_t PropertyTagTypeASCII = 2;
constexpr uint16_t PropertyTagTypeShort = 3;
constexpr uint16_t PropertyTagTypeLong = 4;
constexpr uint16_t PropertyTagTypeRational = 5;
constexpr uint16_t PropertyTagTypeUndefined = 7;
constexpr uint16_t PropertyTagTypeSLONG = 9;
constexpr uint16_t PropertyTagTypeSRational = 10;

constexpr uint32_t PropertyTagEquipMake = 0x010F;
constexpr uint32_t PropertyTagEquipModel = 0x0110;
constexpr uint32_t PropertyTagOrientation = 0x0112;
constexpr uint32_t PropertyTagDateTime = 0x0132;
constexpr uint32_t PropertyTagExifDTOrig = 0x9003;
constexpr uint32_t PropertyTagExifDTDigitized = 0x9004;
constexpr uint32_t PropertyTagExifPixXDim = 0xA002;
constexpr uint32_t PropertyTagExifPixYDim = 0xA003;
constexpr uint32_t PropertyTagThumbnailData = 0x501B;

// The items of a picture file (JPEG, TIFF, PNG and whatever else exiv2
// reads). Empty when the file has none or cannot be parsed.
std::vector<PropertyItem> ReadExifPropertyItems(const std::string& posixPath);
std::vector<PropertyItem> ReadExifPropertyItemsFromMemory(const uint8_t* data, size_t size);

// Mutes exiv2's log and prepares its XMP parser for use from several
// threads. Called by every reader; harmless to call again.
void InitExifLibrary();

}  // namespace qxml

#endif  // QXML_PLATFORM_EXIF_H_
