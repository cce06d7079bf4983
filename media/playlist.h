// Playlist parsing: the parse wrapper of playlist files and its pass, which
// fill the MediaPlayListInfo record: names, folder, path, date and the
// watched-folder flags for every playlist file, and for a WPL file its
// title, its entries counted by media type and the mark of the
// application's own playlists. Smart playlists are refused.
//
// Nothing is written to the database here: the finished record is appended
// to the caller's record list and written later by the scan's commit.
#ifndef QXML_MEDIA_PLAYLIST_H_
#define QXML_MEDIA_PLAYLIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "data/scan_file.h"
#include "media/record_set.h"
#include "qxml/base.h"

class CQueryResult;

namespace qxml {

// Largest WPL file read; a larger one fails the parse.
constexpr uint64_t kMaxPlaylistFileBytes = uint64_t{8} << 20;
// The title buffer: a longer title is cut to 1023 units.
constexpr size_t kPlaylistTitleUnits = 1024;

class PlaylistPass final {
 public:
  explicit PlaylistPass(LibraryContext* ctx) : ctx_(ctx) {}

  // The wrapper: the playlist lookup, then the pass; the set is released.
  // 0 when a string is NULL or the stored row is current, else 1.
  int ParseMediaPlayListEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                           const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                           DBLocation location);

  // The pass: S_OK with the record appended, S_OK with nothing when slot 0
  // is empty, or the failure of ParseMediaPlayList (no record).
  HRESULT ParseMediaPlayListPassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                                   const WCHAR* folder, const WCHAR* ext,
                                   const ScanFileData& find);

 private:
  LibraryContext* const ctx_;
};

// Reads a WPL file: the head's title (a later one overwrites an earlier
// one; *title keeps its text when there is none), the head's tapdeck mark,
// and the src of every media element of every body/seq, in document order.
// E_FAIL for a file that cannot be read, is larger than the cap, is not
// well-formed XML, declares entities, or holds a smartPlaylist; the entries
// gathered so far then stay in *entries.
[[nodiscard]] HRESULT ParseMediaPlayList(const std::string& posixPath,
                                         std::vector<std::u16string>* entries,
                                         std::u16string* title, BOOL* isOwnPlaylist);

}  // namespace qxml

#endif  // QXML_MEDIA_PLAYLIST_H_
