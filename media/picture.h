// Picture parsing: the parse wrapper of picture files and its pass, which
// fill the PictureInfo record (base fields from the directory entry,
// metadata from the EXIF items and, when PicSupportIPropertyStore is on,
// the photo properties) and the small, medium, large and mini thumbnails
// (JPEG, either the EXIF thumbnail or scaled from the picture).
//
// Nothing is written to the database here: finished records are appended
// to the caller's record list (one reference each) and written later by
// the scan's commit. Runs on the thread of the scan that calls it; uses
// only its own bitmaps and reads settings fixed at IAgent::Initialize.
#ifndef QXML_MEDIA_PICTURE_H_
#define QXML_MEDIA_PICTURE_H_

#include <cstdint>
#include <string>

#include "core/library_context.h"
#include "data/media_parser.h"
#include "media/record_set.h"
#include "data/scan_file.h"
#include "qxml/base.h"

class CQueryResult;

namespace qxml {

// The picture pass of the scans. Stateless besides its context, from which
// it reads the settings and the watched-folder membership and through which
// it looks up and creates records. As the scan's MediaParser it takes the
// picture files and refuses the other types (which have no parser yet).
class PicturePass final : public MediaParser {
 public:
  explicit PicturePass(LibraryContext* ctx) : ctx_(ctx) {}

  // MediaParser: ParsePictureEx for MEDIA_TYPE_PICTURE, else 0.
  int ParseMedia(uint32_t mediaType, CQueryResult* out, const ScanFileData& find,
                 const WCHAR* fileName, const WCHAR* folder, const WCHAR* path, const WCHAR* ext,
                 DWORD mask, DBLocation location) override {
    if (mediaType != MEDIA_TYPE_PICTURE) return 0;
    return ParsePictureEx(out, find, fileName, folder, path, ext, mask, location);
  }

  // The wrapper: runs the picture lookup (IsPictureRecordExist) with the
  // file's last-write time, then the pass with the narrowed mask, and
  // releases the record set. fileName is the name without extension (its
  // case on disk), folder the upper-cased folder without trailing backslash,
  // path the upper-cased full path, ext the upper-cased extension without its
  // dot. Returns 0 when a string is NULL or the lookup left nothing to do (or
  // failed), else 1 whatever the pass did.
  int ParsePictureEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                     const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                     DBLocation location);

  // The pass over a record set the lookup filled. S_OK when at least one
  // record was appended to out, else E_FAIL. The set keeps its own
  // references.
  [[nodiscard]] HRESULT ParsePicturePassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                             const WCHAR* folder, const WCHAR* fileName, const WCHAR* ext,
                             const ScanFileData& find, DWORD mask, DBLocation location);

 private:
  LibraryContext* const ctx_;
};

}  // namespace qxml

// The time stamp of the thumbnail rows: the current UTC year, month, day,
// hour, minute and second printed one after the other without leading
// zeros ("%u%u%u%u%u%u") and read back as a number.
uint64_t ThumbnailTimeStamp();
// The same for a given UTC time (seconds since 1970).
uint64_t ThumbnailTimeStampOf(int64_t unixSeconds);

#endif  // QXML_MEDIA_PICTURE_H_
