// HostRowsWriter: the rows the host works out itself and hands to the
// library (IAgent::UpdateVideoInfo, IAgent::SetVideoThumbnail, the added
// playlists and music tracks and their deletes). Everything goes through
// the library's own IAgent record methods and the commit batches, so it
// works in local and in client mode. The playlist and track rows carry the
// watched-list value 2, which the scans leave alone and the deletes match.
//
// Thread-safety: no state of its own; each call runs on the caller's
// thread and each IAgent call takes the database locks by itself. The
// fetch-modify-commit sequence is not atomic against other writers.
//
// The host's entries are read only within their fields: a text without a
// terminator in its field ends at the field's end.
#ifndef QXML_DATA_HOST_ROWS_H_
#define QXML_DATA_HOST_ROWS_H_

#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "core/library_context.h"
#include "data/sync_services.h"
#include "qxml/media_library.h"

class CQueryResult;

namespace qxml {

class HostRowsWriter {
 public:
  HostRowsWriter(LibraryContext* ctx, SyncServices* services) : ctx_(ctx), services_(services) {}
  HostRowsWriter(const HostRowsWriter&) = delete;
  HostRowsWriter& operator=(const HostRowsWriter&) = delete;

  // Each gives E_FAIL for bad arguments and when nothing was written.
  [[nodiscard]] HRESULT UpdateVideoInfo(const WCHAR* path, int location, uint64_t duration,
                                        uint32_t width, uint32_t height, uint32_t aspectRatioX,
                                        uint32_t aspectRatioY);
  [[nodiscard]] HRESULT SetVideoThumbnail(const WCHAR* path, int location, uint32_t flags,
                                          const uint8_t* data, int size, uint64_t modifyDate,
                                          uint32_t resolution);
  // ids[i]: the _id of entry i's row after the commit, -2 when it has none.
  [[nodiscard]] HRESULT AddOrUpdateMediaPlayLists(AddedPlayListInfo* entries, int count,
                                                  int* ids);
  [[nodiscard]] HRESULT AddOrUpdateMusicTracks(AddedTrackInfo* entries, int count, int* ids);
  // mode: 0 all added rows, 1 an id list ("1,2,3", integers only), 5 a path.
  [[nodiscard]] HRESULT DeleteAddedMediaPlayLists(uint32_t mode, const WCHAR* text);
  // mode: 0 all, 1 id list, 2 albumID, 3 artistID, 4 genreID, 6 a path.
  [[nodiscard]] HRESULT DeleteAddedMusicTracks(uint32_t mode, const WCHAR* text);

  // The stamp of a thumbnail row: year, month, day, hour, minute and
  // second of the UTC time t printed one after the other without leading
  // zeros, read as a number.
  static uint64_t ThumbnailStamp(int64_t unixSeconds);

 private:
  [[nodiscard]] HRESULT RunDelete(int kind, const WCHAR* text);
  // Commits the records of list (releasing it), then sets ids[i] of every
  // entry not yet -2 to the _id of the row of paths[i] in table (MusicInfo
  // or MediaPlayListInfo), -2 when there is none. E_FAIL when none has one.
  [[nodiscard]] HRESULT CommitAndReadIds(CQueryResult* list, int* ids,
                                         const std::vector<std::u16string>& paths,
                                         uint32_t table);
  // The walk of both add-or-update methods: entry i's key is keyOf(i); its
  // row in table is fetched or made, marked as the host's, given its path
  // and filled by fill(i, row); then the rows are committed and the ids
  // read (CommitAndReadIds). E_OUTOFMEMORY when no list can be made.
  [[nodiscard]] HRESULT WriteEntries(
      int count, int* ids, uint32_t table, const std::function<WCHAR (*(int))[1024]>& keyOf,
      const std::function<void(int, IMediaLibraryRecord*)>& fill);

  LibraryContext* const ctx_;
  SyncServices* const services_;
};

}  // namespace qxml

#endif  // QXML_DATA_HOST_ROWS_H_
