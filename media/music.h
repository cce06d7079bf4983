// Music parsing: the parse wrapper of music files and its pass, which fill
// the MusicInfo record (base fields from the directory entry, tags from the
// attribute reader or, for M4A, M4P and AAC files, from the shell columns)
// and the ThumbnailAlbumArt record of the file's album (from a picture a
// media player left in the album's folder, the picture embedded in the
// file, or the desktop's thumbnail of the file, in that order).
//
// Nothing is written to the database here: finished records are appended
// to the caller's record list (one reference each) and written later by
// the scan's commit. Runs on the thread of the scan that calls it; the
// readers are objects of one call.
#ifndef QXML_MEDIA_MUSIC_H_
#define QXML_MEDIA_MUSIC_H_

#include <cstdint>
#include <string>

#include "core/library_context.h"
#include "data/scan_file.h"
#include "media/record_set.h"
#include "platform/file_property.h"
#include "qxml/base.h"

class CQueryResult;

namespace qxml {

// The music pass of the scans. Stateless besides its context.
class MusicPass final {
 public:
  explicit MusicPass(LibraryContext* ctx) : ctx_(ctx) {}

  // The wrapper: the music lookup (IsMusicRecordExist) with the file's
  // last-write time, then the pass with the narrowed mask; the set is
  // released. 0 when a string is NULL or the lookup left nothing to do,
  // else 1 whatever the pass did.
  int ParseMusicEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                   const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                   DBLocation location);

  // The pass over the set the lookup filled. E_FAIL for a NULL argument, a
  // base or metadata request without a record in slot 0, and a shell
  // reader that could not open the file; else the result of the last step.
  HRESULT ParseMusicPassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                           const WCHAR* folder, const WCHAR* fileName, const WCHAR* ext,
                           const ScanFileData& find, DWORD mask, DBLocation location);

  // Tries between the first and the last open of a file, when the failure
  // may pass; tests shorten the pause.
  void SetRetryPauseMs(DWORD ms) { retryPauseMs_ = ms; }

 private:
  LibraryContext* const ctx_;
  DWORD retryPauseMs_ = 100;
};

// The shell-tags column of the MusicInfo record: E_INVALIDARG when either
// pointer is NULL, else S_OK.
[[nodiscard]] HRESULT FillMusicRecordFromTags(const MusicTagStrings* tags,
                                              IMediaLibraryRecord* record, uint32_t rating);
// The blank column: complete, no duration, empty texts, rating 0. NULL does
// nothing.
void BlankMusicMetadata(IMediaLibraryRecord* record);
// A WAV file's duration from its RIFF header (0 when it cannot be read),
// its title trimmed, and the empty texts of BlankMusicMetadata. Always S_OK.
HRESULT FillWaveRecord(const std::string& posixPath, IMediaLibraryRecord* record);

// A signed decimal integer as the runtime reads one: leading blanks, one
// sign, digits up to the first other character; 0 without a number.
int64_t ReadDecimal(const std::u16string& text);

}  // namespace qxml

#endif  // QXML_MEDIA_MUSIC_H_
