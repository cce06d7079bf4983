#include "platform/exif.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <mutex>
#include <set>

namespace qxml {
namespace {

std::recursive_mutex& XmpMutex() {
  static std::recursive_mutex m;
  return m;
}

void XmpLockUnlock(void*, bool lock) {
  if (lock)
    XmpMutex().lock();
  else
    XmpMutex().unlock();
}

std::vector<PropertyItem> ItemsOf(const Exiv2::ExifData& exif) {
  std::vector<PropertyItem> items;
  std::set<uint32_t> seen;
  for (const Exiv2::Exifdatum& d : exif) {
    const std::string group = d.groupName();
    if (group != "Image" && group != "Photo") continue;
    const uint32_t id = d.tag();
    if (!seen.insert(id).second) continue;
    PropertyItem item;
    item.id = id;
    item.type = static_cast<uint16_t>(d.typeId());
    item.value.resize(d.size());
    if (!item.value.empty()) d.copy(item.value.data(), Exiv2::littleEndian);
    items.push_back(std::move(item));
  }
  Exiv2::ExifThumbC thumb(exif);
  const char* mime = thumb.mimeType();
  if (mime != nullptr && std::string(mime) == "image/jpeg") {
    Exiv2::DataBuf buf = thumb.copy();
    if (buf.pData_ != nullptr && buf.size_ > 0) {
      PropertyItem item;
      item.id = PropertyTagThumbnailData;
      item.type = PropertyTagTypeByte;
      item.value.assign(buf.pData_, buf.pData_ + buf.size_);
      items.push_back(std::move(item));
    }
  }
  return items;
}

template <typename Open>
std::vector<PropertyItem> ReadWith(Open open) {
  InitExifLibrary();
  try {
    auto image = open();  // Exiv2 0.27 hands out a std::auto_ptr
    if (image.get() == nullptr) return {};
    image->readMetadata();
    return ItemsOf(image->exifData());
  } catch (...) {
    // exiv2 reports every unreadable or malformed file by exception.
    return {};
  }
}

// False for a JPEG stream whose segments up to its first scan were all read
// and none is an APP1 segment of EXIF data: exiv2 would find nothing in it
// either. True when there is one, for any other stream, and wherever the
// walk meets something it does not expect (exiv2 then judges the file).
bool MayHoldExif(const uint8_t* d, size_t n) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return true;
  size_t i = 2;
  for (;;) {
    if (i >= n || d[i] != 0xFF) return true;
    while (i < n && d[i] == 0xFF) ++i;  // fill bytes before a marker
    if (i >= n) return true;
    const uint8_t marker = d[i++];
    if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (i + 2 > n) return true;
    const size_t length = static_cast<size_t>(d[i]) << 8 | d[i + 1];
    if (length < 2) return true;
    if (marker == 0xE1 && length >= 8 && i + 8 <= n && std::memcmp(d + i + 2, "Exif\0\0", 6) == 0) {
      return true;
    }
    i += length;
  }
}

}  // namespace

void InitExifLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(XmpLockUnlock, nullptr);
  });
}

std::vector<PropertyItem> ReadExifPropertyItems(const std::string& posixPath) {
  if (posixPath.empty()) return {};
  // exiv2 takes "scheme://" names as URLs; a relative name is anchored so
  // that it is always read as a file.
  const std::string path = posixPath[0] == '/' ? posixPath : "./" + posixPath;
  return ReadWith([&] { return Exiv2::ImageFactory::open(path, false); });
}

std::vector<PropertyItem> ReadExifPropertyItemsFromMemory(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > size_t(INT32_MAX)) return {};
  // Most pictures without EXIF are JPEG files: they are known by their
  // segments without the cost of opening them in exiv2.
  if (!MayHoldExif(data, size)) return {};
  return ReadWith([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); });
}

}  // namespace qxml
