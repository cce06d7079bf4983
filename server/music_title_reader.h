// The music title reader the scanning threads are handed: music tags are
// not read in this build, so a moved music file has no tagged title and
// takes its new file name; the sort key is the library's own.
#ifndef QXML_SERVER_MUSIC_TITLE_READER_H_
#define QXML_SERVER_MUSIC_TITLE_READER_H_

#include <string>

#include "data/media_title_reader.h"
#include "media/sort_key.h"

namespace qxml {

class NoMusicTitleReader final : public MediaTitleReader {
 public:
  std::u16string ReadMusicTitle(const WCHAR* /*path*/) override { return {}; }
  // Sort key flags of a title (byTitle).
  std::u16string MusicTitleSortKey(const std::u16string& title) override {
    return MakeSortKey(title, kTitleSortKeyFlags);
  }

 private:
  static constexpr uint32_t kTitleSortKeyFlags = 0x17;
};

}  // namespace qxml

#endif  // QXML_SERVER_MUSIC_TITLE_READER_H_
