// The music title reader the scanning threads are handed: the "Title"
// attribute of a music file read with the attribute reader, and the sort
// key a title is stored with.
#ifndef QXML_MEDIA_MUSIC_TITLE_READER_H_
#define QXML_MEDIA_MUSIC_TITLE_READER_H_

#include <string>

#include "data/media_title_reader.h"

namespace qxml {

class MusicTitleReader final : public MediaTitleReader {
 public:
  std::u16string ReadMusicTitle(const WCHAR* path) override;
  std::u16string MusicTitleSortKey(const std::u16string& title) override;
};

}  // namespace qxml

#endif  // QXML_MEDIA_MUSIC_TITLE_READER_H_
