// The parse step the per-file scan calls: the pass of the file's media
// type, each a subsystem of media/ owned by the library object.
#ifndef QXML_SERVER_MEDIA_PARSERS_H_
#define QXML_SERVER_MEDIA_PARSERS_H_

#include "data/media_parser.h"
#include "media/music.h"
#include "media/picture.h"
#include "media/playlist.h"
#include "media/video.h"

namespace qxml {

// Routes one scanned file to the parser of its media type. ParseMedia switches on mediaType,
// passes the file's details on and returns the chosen pass's int unchanged, so the meaning of that
// value is the pass's own. The four passes are borrowed pointers set once at construction and not
// deleted here: they must outlive this object, and the one a file's type selects must not be null.
class MediaParsers final : public MediaParser {
 public:
  MediaParsers(PicturePass* pictures, MusicPass* music, PlaylistPass* playlists,
               VideoPass* videos)
      : pictures_(pictures), music_(music), playlists_(playlists), videos_(videos) {}

  int ParseMedia(uint32_t mediaType, CQueryResult* out, const ScanFileData& find,
                 const WCHAR* fileName, const WCHAR* folder, const WCHAR* path, const WCHAR* ext,
                 DWORD mask, DBLocation location) override {
    switch (mediaType) {
      case MEDIA_TYPE_PICTURE:
        return pictures_->ParseMedia(mediaType, out, find, fileName, folder, path, ext, mask,
                                     location);
      case MEDIA_TYPE_MUSIC:
        return music_->ParseMusicEx(out, find, fileName, folder, path, ext, mask, location);
      case MEDIA_TYPE_VIDEO:
        return videos_->ParseVideoEx(out, find, fileName, folder, path, ext, mask, location);
      case MEDIA_TYPE_PLAYLIST:
        return playlists_->ParseMediaPlayListEx(out, find, fileName, folder, path, ext, mask,
                                                location);
      default:
        // A type without a pass yields 0 and leaves out as the caller gave it.
        return 0;
    }
  }

 private:
  PicturePass* const pictures_;
  MusicPass* const music_;
  PlaylistPass* const playlists_;
  VideoPass* const videos_;
};

}  // namespace qxml

#endif  // QXML_SERVER_MEDIA_PARSERS_H_
