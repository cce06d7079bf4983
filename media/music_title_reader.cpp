#include "media/music_title_reader.h"

#include "media/sort_key.h"
#include "platform/files.h"
#include "platform/music_tags.h"

namespace qxml {

namespace {
// Sort-key flags of a title (byTitle).
constexpr uint32_t kTitleSortKeyFlags = 0x17;
// A title is read into a buffer of this many units, as a path is.
constexpr uint16_t kTitleUnits = 1024;
}  // namespace

std::u16string MusicTitleReader::ReadMusicTitle(const WCHAR* path) {
  if (path == nullptr) return {};
  std::string posix;
  if (!ResolvePath(path, &posix)) return {};
  CWMAttributeReader reader;
  if (FAILED(reader.Open(posix))) return {};
  WCHAR title[kTitleUnits];
  if (FAILED(reader.GetStringAttribute(u"Title", title, kTitleUnits))) return {};
  return title;
}

std::u16string MusicTitleReader::MusicTitleSortKey(const std::u16string& title) {
  return MakeSortKey(title, kTitleSortKeyFlags);
}

}  // namespace qxml
