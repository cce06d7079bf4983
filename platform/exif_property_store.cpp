/*
 * Pulls a photo's rating, keywords and date taken out of its metadata through exiv2.
 * ReadPhotoProperties opens the picture and hands its EXIF, IPTC and XMP sets to one reader per
 * property. A reader tries its sources in turn and stops at the first that yields a value it can
 * parse, so a blank or malformed entry does not hide a good one further down. Dates from all
 * sources pass through ParseDate into FileTimeFromFields, where 0 stands for no date.
 * InitExifLibrary runs before exiv2 reads anything.
 */
#include "platform/exif_property_store.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstdlib>

#include "platform/exif.h"
#include "platform/text.h"

namespace qxml {
namespace {

uint32_t StarsToPercent(long stars) {
  // Indexed by the number of stars, so 4 stars give 75. A value outside 0 to 5, such as a rating
  // of -1, counts as unrated and never reaches the table.
  static const uint32_t kPercent[] = {0, 1, 25, 50, 75, 99};
  return stars >= 0 && stars <= 5 ? kPercent[stars] : 0;
}

// Parses a whole decimal number (a trailing ".0" as xmp:Rating may carry
// is allowed). False for anything else.
bool ParseNumber(const std::string& text, long* out) {
  const char* s = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s) return false;
  while (*end == ' ') ++end;
  // The round trip through long rejects fractions: "4.0" comes back equal and passes, "4.5" comes
  // back as 4 and fails. Text left after the number fails as well.
  if (*end != '\0' || v != static_cast<double>(static_cast<long>(v))) return false;
  *out = static_cast<long>(v);
  return true;
}

// The pointer leads into the caller's metadata set, so it is good only while that set lives
// unchanged; nullptr means the key is absent.
const Exiv2::Xmpdatum* FindXmp(const Exiv2::XmpData& xmp, const char* key) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  return it == xmp.end() ? nullptr : &*it;
}

const Exiv2::Exifdatum* FindExif(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? nullptr : &*it;
}

uint32_t ReadRating(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp) {
  long v = 0;
  // A value that parses ends the search even when it is 0 or negative; only a missing or
  // unparsable one lets the next source speak. A percent of "0" here therefore wins over five
  // stars in xmp:Rating.
  if (const auto* d = FindXmp(xmp, "Xmp.MicrosoftPhoto.Rating"); d != nullptr && ParseNumber(d->toString(), &v))
    return v > 0 ? static_cast<uint32_t>(v) : 0;
  if (const auto* d = FindXmp(xmp, "Xmp.xmp.Rating"); d != nullptr && ParseNumber(d->toString(), &v))
    return StarsToPercent(v);
  if (const auto* d = FindExif(exif, "Exif.Image.RatingPercent"); d != nullptr && d->count() > 0)
    return d->toLong(0) > 0 ? static_cast<uint32_t>(d->toLong(0)) : 0;
  if (const auto* d = FindExif(exif, "Exif.Image.Rating"); d != nullptr && d->count() > 0)
    return StarsToPercent(d->toLong(0));
  return 0;
}

// IPTC text is UTF-8 in current files and Latin-1 in old ones.
std::u16string IptcText(const std::string& s) {
  std::u16string u = Utf8ToUtf16(s);
  // A replacement character in the result that the input did not itself contain (as EF BF BD)
  // shows that the bytes were not valid UTF-8.
  if (u.find(kReplacementChar) == std::u16string::npos || s.find("\xEF\xBF\xBD") != std::string::npos)
    return u;
  std::u16string latin;
  // Latin-1 bytes equal their code points, so 0xE9 becomes U+00E9. The loop variable must be
  // unsigned, or bytes from 0x80 up would be sign-extended.
  for (unsigned char c : s) latin.push_back(c);
  return latin;
}

std::vector<std::u16string> ReadKeywords(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                                         const Exiv2::XmpData& xmp) {
  std::vector<std::u16string> out;
  if (const auto* d = FindXmp(xmp, "Xmp.dc.subject"); d != nullptr) {
    const Exiv2::Value& v = d->value();
    for (long i = 0; i < v.count(); ++i) {
      std::u16string k = Utf8ToUtf16(v.toString(i));
      if (!k.empty()) out.push_back(std::move(k));
    }
    // A list that holds only empty entries counts as absent, and IPTC is tried next.
    if (!out.empty()) return out;
  }
  for (const Exiv2::Iptcdatum& d : iptc) {
    if (d.key() != "Iptc.Application2.Keywords") continue;
    std::u16string k = IptcText(d.toString());
    if (!k.empty()) out.push_back(std::move(k));
  }
  if (!out.empty()) return out;
  if (const auto* d = FindExif(exif, "Exif.Image.XPKeywords"); d != nullptr && d->size() >= 2) {
    std::vector<uint8_t> raw(d->size());
    d->copy(raw.data(), Exiv2::littleEndian);
    std::u16string text;
    // The value is UTF-16 in little-endian byte order. An odd last byte is dropped, and the text
    // ends at the first NUL.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    text = ReplaceLoneSurrogates(text);
    size_t start = 0;
    // Splits at semicolons and skips empty pieces: "a;;b" gives "a" and "b". The last piece sets
    // end to the text's size, so start becomes size + 1 and the loop stops, also for an empty
    // text.
    while (start <= text.size()) {
      size_t end = text.find(u';', start);
      if (end == std::u16string::npos) end = text.size();
      if (end > start) out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

// "YYYY:MM:DD HH:MM:SS" (EXIF) or "YYYY-MM-DDTHH:MM[:SS]..." (XMP, whose
// seconds are optional); a date without a time is taken at midnight.
uint64_t ParseDate(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char sep1 = 0, sep2 = 0;
  // The character between date and time is skipped by %*c and not counted. A full date and time
  // gives n = 8, one without seconds 7, and a date alone 5.
  const int n = std::sscanf(s.c_str(), "%4d%c%2d%c%2d%*c%2d:%2d:%2d", &y, &sep1, &mo, &sep2, &d, &h, &mi, &sec);
  if (n < 5 || sep1 != sep2 || (sep1 != ':' && sep1 != '-')) return 0;
  // An hour without minutes (n = 6) is dropped too, so a half-read time becomes midnight.
  if (n < 7) h = mi = 0;
  if (n < 8) sec = 0;
  return FileTimeFromFields(y, mo, d, h, mi, sec);
}

uint64_t ReadDateTaken(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
  if (const auto* d = FindExif(exif, "Exif.Photo.DateTimeOriginal"); d != nullptr) {
    // A date that is present but unusable, such as "0000:00:00 00:00:00", comes back as 0 and
    // falls through to the XMP keys.
    if (uint64_t t = ParseDate(d->toString()); t != 0) return t;
  }
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.xmp.CreateDate", "Xmp.photoshop.DateCreated"}) {
    if (const auto* d = FindXmp(xmp, key); d != nullptr) {
      if (uint64_t t = ParseDate(d->toString()); t != 0) return t;
    }
  }
  auto date = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.DateCreated"));
  // Date and time are separate IPTC entries, joined here into the XMP form: "2004-05-01" and
  // "10:20:30+01:00" make "2004-05-01T10:20:30+01:00". ParseDate stops after the seconds, so the
  // zone has no effect.
  if (date != iptc.end()) {
    std::string text = date->toString();  // YYYY-MM-DD
    auto time = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.TimeCreated"));
    if (time != iptc.end()) text += "T" + time->toString();  // HH:MM:SS+hh:mm
    return ParseDate(text);
  }
  return 0;
}

}  // namespace

uint64_t FileTimeFromFields(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, which keeps the table index within 0 to 11. February 29 passes in
  // 2000 but not in 1900.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
  // Days since 1970-01-01 (Hinnant's days-from-civil), then since 1601-01-01.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = y / 400;  // years here are never negative
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on March 1, which puts the leap day last so that it shifts no other
  // month.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 era is 4 and doe is 135080, so the first two terms make 719468 and days is
  // 134774, the distance from 1601 to 1970.
  const int64_t days = era * 146097 + doe - 719468 + 134774;
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<uint64_t>(seconds) * 10000000ull;
}

HRESULT ReadPhotoProperties(const std::string& posixPath, PhotoProperties* out) {
  if (out == nullptr) return E_POINTER;
  *out = PhotoProperties();
  if (posixPath.empty()) return E_FAIL;
  InitExifLibrary();
  const std::string path = posixPath[0] == '/' ? posixPath : "./" + posixPath;
  try {
    auto image = Exiv2::ImageFactory::open(path, false);  // a std::auto_ptr in Exiv2 0.27
    if (image.get() == nullptr) return E_FAIL;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const Exiv2::IptcData& iptc = image->iptcData();
    const Exiv2::XmpData& xmp = image->xmpData();
    // Filled locally and moved out only when all three readers are done, so an exception halfway
    // cannot leave *out partly set.
    PhotoProperties p;
    p.rating = ReadRating(exif, xmp);
    p.keywords = ReadKeywords(exif, iptc, xmp);
    p.dateTaken = ReadDateTaken(exif, iptc, xmp);
    *out = std::move(p);
    return S_OK;
  } catch (...) {
    *out = PhotoProperties();
    return E_FAIL;
  }
}

}  // namespace qxml
