#include "platform/exif.h"

#include <exiv2/exiv2.hpp>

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
  return ReadWith([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); });
}

}  // namespace qxml
