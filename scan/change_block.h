// The entries of the change blocks that tell the host which rows a commit
// wrote: kind 3 after an insert (the key columns of the new media rows,
// read back from the database), kind 5 after an update (the updated
// records themselves).
//
// The builders only build; reading the rows back and delivering the block
// are the notifier's (CMediaLibrary::NotifyRecordsCommitted). They keep no
// state and may run on any thread.
#ifndef QXML_SCAN_CHANGE_BLOCK_H_
#define QXML_SCAN_CHANGE_BLOCK_H_

#include <functional>
#include <string>
#include <vector>

#include "qxml/media_library.h"

// Key columns of one media row as the notifier reads them back.
struct MediaRowKeys {
  int32_t id = -1;
  std::u16string path;
  int64_t date = -1;
  int32_t rating = 0;
  uint32_t watchBits = 0;
};

// Reads back the rows of the media table (1, 2, 4 or 0x4000) whose
// mediaFullPath is one of paths. False when the query failed.
using MediaRowReader = std::function<bool(uint32_t table, const std::vector<std::u16string>& paths,
                                          std::vector<MediaRowKeys>* rows)>;
// IAgent::IsDisplayFolder of a media type and a folder.
using DisplayFolderTest = std::function<BOOL(int mediaType, const WCHAR* folder)>;

// The bit a watching state gives its media type: 1 for any state but 0, as
// the update report counts it. (Scaling the state itself by the type's
// bit would let the host's and iTunes' states 2 to 4 set other types'
// bits.)
inline uint32_t WatchBit(DWORD state) { return state != 0 ? 1u : 0u; }

// Entries of a kind-3 block: one per written record (results[i] == 0) of
// records, in the order pictures, music, videos, playlists, small, medium,
// large thumbnails, album art, mini thumbnails, other tables (list order
// within each). A media entry takes the read-back row of its own path; a
// record whose row was not read back (or when the read failed) gets a
// placeholder (id -1, empty path, date -1, rating -1, watchBits all set).
std::vector<MediaChangeEntry> BuildInsertedEntries(IMediaLibraryRecord* const* records,
                                                   const HRESULT* results, size_t count,
                                                   const MediaRowReader& readRows);

// Entries of a kind-5 block: the written records of records in list order.
// At a location other than -1 every one is reported with watchBits 7. At -1
// a picture, music or video record is reported when its inWatchingList is
// not 0 or its folderPath is a display folder of its type; a playlist
// record when one of its three watching states is not 0 or its folderPath
// is a display folder of type 1, 2 or 4 (all three asked); records of other
// tables always, with watchBits 0.
std::vector<MediaChangeEntry> BuildUpdatedEntries(IMediaLibraryRecord* const* records,
                                                  const HRESULT* results, size_t count,
                                                  DBLocation location,
                                                  const DisplayFolderTest& isDisplayFolder);

// The key columns of every record of a query result of the media table
// (1, 2, 4 or 0x4000), in result order: _id, mediaFullPath, mediaDate,
// mediaRating (-1 for playlists) and the watching bits. A column the row
// does not hold keeps its start value (id -1, "", date -1, rating 0).
std::vector<MediaRowKeys> ReadMediaRowKeys(IQueryResult* result, uint32_t table);

#endif  // QXML_SCAN_CHANGE_BLOCK_H_
