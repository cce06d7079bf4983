// MediaParser: the parse step of the per-file scan, as the scan sees it.
// The scan (scan/) and the parsers (media/) sit side by side and do not
// include each other; the parsers implement this interface and the library
// object hands it to the scan.
#ifndef QXML_DATA_MEDIA_PARSER_H_
#define QXML_DATA_MEDIA_PARSER_H_

#include <cstdint>

#include "data/scan_file.h"
#include "qxml/base.h"

class CQueryResult;

namespace qxml {

class MediaParser {
 public:
  // Parses one file of the media type (MediaType) into records appended to
  // out, for the work of mask still to do: fileName is the name without
  // extension in its case on disk, folder the upper-cased folder without
  // trailing backslash, path the upper-cased full path, ext the upper-cased
  // extension without its dot. 0 when the file was refused, nothing was
  // left to do or the type has no parser; else 1.
  virtual int ParseMedia(uint32_t mediaType, CQueryResult* out, const ScanFileData& find,
                         const WCHAR* fileName, const WCHAR* folder, const WCHAR* path,
                         const WCHAR* ext, DWORD mask, DBLocation location) = 0;

 protected:
  ~MediaParser() = default;
};

}  // namespace qxml

#endif  // QXML_DATA_MEDIA_PARSER_H_
