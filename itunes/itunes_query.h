// CQuerySpecificITunesData: the rows of the catalogue that a group of iTunes
// ids names. Type 2: the MusicInfo rows whose persistentID is one of the
// ids (_id, mediaFullPath, inWatchingList, persistentID; table flag 2). Any
// other type: the MediaPlayListInfo rows whose mediaFullPath is one of the
// ids (_id, mediaFullPath, inMusicWatchingList; table flag 0x4000).
//
// The ids are bound values of the statement (BoundSQL, one "?" each); the
// text of GetSQL carries them as SQL string literals with every quote
// doubled and every lone surrogate replaced, so no id can change what the
// statement does. An empty list gives an empty text.
#ifndef QXML_ITUNES_ITUNES_QUERY_H_
#define QXML_ITUNES_ITUNES_QUERY_H_

#include <string>
#include <vector>

#include "data/sql_query.h"

class CQuerySpecificITunesData : public CSQLQueryBasic {
 public:
  CQuerySpecificITunesData(uint32_t type, const std::vector<std::u16string>* ids);
};

// The _id and mediaFullPath of every MusicInfo row (table flag 2): which
// paths have a row, read once by a sync that writes tracks, so that a
// track whose path has none is inserted without a lookup of its own.
class CQueryITunesMusicPaths : public CSQLQueryBasic {
 public:
  CQueryITunesMusicPaths();
};

#endif  // QXML_ITUNES_ITUNES_QUERY_H_
