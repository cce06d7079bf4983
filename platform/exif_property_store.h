// The three photo properties the library reads from the shell's property
// store (rating, keywords, date taken), read here from the picture's own
// XMP, IPTC and EXIF metadata with exiv2, in the order the shell's photo
// property handler prefers them:
//   rating:   XMP MicrosoftPhoto:Rating (percent), XMP xmp:Rating (stars),
//             EXIF RatingPercent (0x4749), EXIF Rating (0x4746 stars);
//             stars map to 1, 25, 50, 75, 99 as the shell writes them.
//   keywords: XMP dc:subject, IPTC Keywords, EXIF XPKeywords (0x9C9E).
//   date:     EXIF DateTimeOriginal, XMP exif:DateTimeOriginal,
//             xmp:CreateDate, photoshop:DateCreated, IPTC DateCreated with
//             TimeCreated.
// The date taken is the wall-clock time written in the file, kept as it is
// (a zone suffix is ignored): the FILETIME's fields read back the time the
// camera shows, the same way the library takes EXIF dates.
//
// Thread-safe; never throws or prints.
#ifndef QXML_PLATFORM_EXIF_PROPERTY_STORE_H_
#define QXML_PLATFORM_EXIF_PROPERTY_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

struct PhotoProperties {
  uint32_t rating = 0;                   // PKEY_Rating, 0 (none) or 1-99
  std::vector<std::u16string> keywords;  // PKEY_Keywords
  uint64_t dateTaken = 0;                // PKEY_Photo_DateTaken (FILETIME), 0 when none
};

// S_OK with the properties found (any may be empty); E_POINTER for a NULL
// out; E_FAIL when the file cannot be opened or parsed (*out then empty).
[[nodiscard]] HRESULT ReadPhotoProperties(const std::string& posixPath, PhotoProperties* out);

// The FILETIME number of a calendar time, or 0 when a field is out of range
// (years 1601-30827).
uint64_t FileTimeFromFields(int year, int month, int day, int hour, int minute, int second);

}  // namespace qxml

#endif  // QXML_PLATFORM_EXIF_PROPERTY_STORE_H_
