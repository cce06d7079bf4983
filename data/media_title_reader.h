// MediaTitleReader: reads the title tag of a music file, for the code that
// rewrites a file's rows when the file is given a new name (a tagged title
// survives a rename; an untagged file takes its new name) and makes its
// sort key. Declared here so
// the scan subsystem can ask for it without knowing the music reader; the
// library object hands the scan subsystem its implementation.
#ifndef QXML_DATA_MEDIA_TITLE_READER_H_
#define QXML_DATA_MEDIA_TITLE_READER_H_

#include <string>

#include "qxml/base.h"

namespace qxml {

class MediaTitleReader {
 public:
  // The "Title" attribute of the music file at path (Windows form); empty
  // when the file has none or cannot be read. Any thread.
  virtual std::u16string ReadMusicTitle(const WCHAR* path) = 0;
  // The sort key a music title is stored with (byTitle). Any thread.
  virtual std::u16string MusicTitleSortKey(const std::u16string& title) = 0;

 protected:
  ~MediaTitleReader() = default;
};

}  // namespace qxml

#endif  // QXML_DATA_MEDIA_TITLE_READER_H_
