// The values of the inWatchingList column of the media tables: where a row
// came from and whether its file lies in the watched folders of its type.
#ifndef QXML_DATA_WATCHING_STATE_H_
#define QXML_DATA_WATCHING_STATE_H_

#include <cstdint>

enum WatchingState : uint32_t {
  // A file scanned outside the watched folders.
  WATCHING_STATE_SCANNED_OUTSIDE = 0,
  // A file scanned inside the watched folders.
  WATCHING_STATE_SCANNED_INSIDE = 1,
  // A row the host supplied (IAgent::AddOrUpdateMusicTracks and the like).
  WATCHING_STATE_HOST_ROW = 2,
  // An iTunes row whose file lies outside the watched folders.
  WATCHING_STATE_ITUNES_OUTSIDE = 3,
  // An iTunes row whose file lies inside the watched folders.
  WATCHING_STATE_ITUNES_INSIDE = 4,
};

#endif  // QXML_DATA_WATCHING_STATE_H_
