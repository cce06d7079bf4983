// Per-file record sets and the lookups that decide, from a requested
// scan-item mask and the rows already stored, what a scan of one file still
// has to produce.
//
// ParseRecordSet holds the seven record slots of one file while it is
// parsed; slot k holds the record meant for the database file of DBKind k:
// 0 the info row (PictureInfo, MusicInfo, VideoInfo or MediaPlayListInfo),
// 1 ThumbnailSmall, 2 ThumbnailMedium, 3 ThumbnailLarge, 4 ThumbnailAlbumArt
// (filled by the music pass), 5 never, 6 ThumbnailMini. A NULL slot means
// nothing to write for that kind; a non-NULL slot holds exactly one
// reference on either a stored row (state 3, written as an update) or a new
// record (state -1, inserted), and its record carries the slot's DBKind.
//
// The lookups read through IAgent::QuerySingleRecord and create records
// with IAgent::CreateRecord; each call passes the library's database lock
// on its own, and a lookup holds no lock between calls. A query that fails
// counts as a missing row. They run on the thread of the scan that calls
// them; the set and the mask belong to that thread.
#ifndef QXML_MEDIA_RECORD_SET_H_
#define QXML_MEDIA_RECORD_SET_H_

#include "data/record.h"
#include "qxml/base.h"
#include "qxml/record.h"

class IAgent;

constexpr int kParseRecordSetSize = 7;
typedef IMediaLibraryRecord* ParseRecordSet[kParseRecordSetSize];

// Releases every non-NULL slot once and sets it to NULL, slots 0 to 6.
void ReleaseParseRecordSet(ParseRecordSet& set);

class CQueryResult;
// Adds a record to a parse pass's result list; one that cannot be added
// (out of memory) is left out of it with a log line, and the pass's caller
// sees it missing.
void AddToResultList(CQueryResult* out, IMediaLibraryRecord* record);

// The lookups. path is the upper-cased full path, lastWrite the file's
// last-write time, *mask the requested scan-item mask (narrowed on return
// to the work still needed; the picture lookup may add
// QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION and QXML_SCANI_ITEM_PIC_METADATA).
// Result: E_FAIL when nothing is left to do, else the OR of the results of
// the record creations made (S_OK when none failed or none were made). On
// any result the set holds what the lookup placed in it; the caller
// releases it.
[[nodiscard]] HRESULT IsPictureRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                             const FILETIME* lastWrite, DWORD* mask, DBLocation location);
[[nodiscard]] HRESULT IsMusicRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                           const FILETIME* lastWrite, DWORD* mask, DBLocation location);
[[nodiscard]] HRESULT IsVideoRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                           const FILETIME* lastWrite, DWORD* mask, DBLocation location);
// The playlist-file lookup ignores the mask: E_FAIL when the stored row is
// current, else S_OK with the stored or a new row in slot 0 (slot 0 stays
// NULL when the creation failed).
[[nodiscard]] HRESULT IsMediaPlayListRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                                   const FILETIME* lastWrite, DWORD* mask, DBLocation location);

#endif  // QXML_MEDIA_RECORD_SET_H_
