// The rows supplied by the host.
#include "data/host_rows.h"

#include <ctime>
#include <memory>
#include <string>

#include "data/query_result.h"
#include "data/record_batch.h"
#include "data/sql_query.h"
#include "platform/text.h"

namespace qxml {

namespace {

// Writes rows that the host supplies into the library's tables and deletes such rows again. The
// writing calls upper-case the path, look up the stored row, set its fields and hand the record to
// CommitBatch in a batch set; all but the video info update create a record when no row is found.
// CommitBatch's return value is not used: success is read from the record's state or by querying
// the row again. Deletes run as one SQL statement built from a query kind and a text. Stored paths
// are upper-case, so a lookup by path has to use an upper-cased one.
constexpr int32_t kMainLocation = -1;
constexpr uint32_t kCommitFlags = 4;  // no change notices
constexpr uint32_t kSortFlags = 0x17;
// Goes into the watching-list columns of each music and playlist record written here, including
// one that was already stored.
constexpr DWORD kAddedByHost = 2;
// Marks an entry without a row in the caller's ids. It differs from -1, which TakeKey stores for
// an entry whose row id is still to be read.
constexpr int kNoRow = -2;

// The text of a field of n units: up to its terminator or the field's end.
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
  // A field filled to its last unit has no terminator, so the scan must also stop at N.
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::u16string(field, n);
}

// An upper-cased path of at most 1023 units.
std::u16string UpperPath(const WCHAR* path) {
  // A longer path is cut, not refused. 1023 units and a terminator are what the 1024-unit path
  // fields of the host's entries hold. path must not be NULL; the callers check that.
  size_t n = 0;
  while (n < 1023 && path[n] != 0) ++n;
  return ToUpper(std::u16string_view(path, n));
}

// The length handed over counts the terminator, so "ABC" goes as 4.
void SetText(IMediaLibraryRecord* r, DWORD id, const std::u16string& s) {
  (void)r->SetFieldValue_WSTR(id, s.c_str(), static_cast<DWORD>(s.size() + 1));
}

// The row of query, or NULL.
IMediaLibraryRecord* Fetch(IAgent* agent, ISQLQuery* query, int location, DBKind kind) {
  IMediaLibraryRecord* r = nullptr;
  // A record that was set although the query failed is released here, so the caller owns a
  // reference exactly when it gets a non-NULL pointer.
  if (FAILED(agent->QuerySingleRecord(query, &r, location, kind))) {
    if (r != nullptr) r->Release();
    return nullptr;
  }
  return r;
}

// The query of the row of an upper-case path in MusicInfo or
// MediaPlayListInfo.
std::unique_ptr<CSQLQueryBasic> KeyQuery(uint32_t table, const std::u16string& path) {
  // Any table other than MusicInfo is taken for MediaPlayListInfo, so a third table needs a branch
  // of its own here.
  if (table == TF_MusicInfo) return std::make_unique<CQuerySpecificMusicID>(path.c_str());
  return std::make_unique<CSQLQuery>(SQLQK_MEDIA_PLAYLIST_BY_PATH, 0, 0, 0, path.c_str(), nullptr,
                                     nullptr, nullptr, nullptr);
}

// The key of an entry: its path upper-cased, also in the caller's entry (as
// the stored path is). False, with *id -2, for an empty path; else *id -1.
bool TakeKey(WCHAR (&field)[1024], int* id, std::u16string* path) {
  *path = ToUpper(FieldText(field));
  *id = path->empty() ? kNoRow : -1;
  // Only the units of the path are overwritten and the field's own terminator stays. The copy
  // checks no bound, so it relies on ToUpper returning as many units as it was given.
  std::copy(path->begin(), path->end(), field);
  return !path->empty();
}

// The stored row of path in table, or a new record of table; NULL when
// neither can be had.
IMediaLibraryRecord* FetchOrCreate(IAgent* agent, uint32_t table, const std::u16string& path) {
  std::unique_ptr<CSQLQueryBasic> query = KeyQuery(table, path);
  IMediaLibraryRecord* r = Fetch(agent, query.get(), kMainLocation, 0);
  // CreateRecord runs only when the fetch found nothing, so a stored path yields its existing
  // record, not a second one.
  if (r == nullptr && (FAILED(agent->CreateRecord(table, &r)) || r == nullptr)) return nullptr;
  return r;
}

// Meaningful only after the commit. Any other state, such as the RS_FAILED that FinishWriteCall
// sets after a rollback, counts as not written.
bool Written(IMediaLibraryRecord* r) {
  const int32_t state = r->GetRecordState();
  return state == RS_INSERTED || state == RS_UPDATED;
}

}  // namespace

uint64_t HostRowsWriter::ThumbnailStamp(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm utc{};
  gmtime_r(&t, &utc);
  // The parts are joined without leading zeros, so a stamp has 9 to 14 digits for a four-digit
  // year and fits in 64 bits. Second 0 is 1970-1-1 0:0:0 and gives 197011000. tm_year counts from
  // 1900 and tm_mon from 0, hence the two additions.
  const std::string text = std::to_string(utc.tm_year + 1900) + std::to_string(utc.tm_mon + 1) +
                           std::to_string(utc.tm_mday) + std::to_string(utc.tm_hour) +
                           std::to_string(utc.tm_min) + std::to_string(utc.tm_sec);
  return std::stoull(text);
}

// Changes a stored row only: when the path has no row at location, the result is E_FAIL and
// nothing is created. The record is committed as a batch of one, and the result comes from its
// state afterwards.
HRESULT HostRowsWriter::UpdateVideoInfo(const WCHAR* path, int location, uint64_t duration,
                                        uint32_t width, uint32_t height, uint32_t aspectRatioX,
                                        uint32_t aspectRatioY) {
  if (path == nullptr) return E_FAIL;
  IAgent* agent = ctx_->Agent();
  const std::u16string p = UpperPath(path);
  CSQLQuery query(SQLQK_VIDEO_BY_PATH, 0, 0, 0, p.c_str(), nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* r = Fetch(agent, &query, location, 0);
  if (r == nullptr) return E_FAIL;
  (void)r->SetDBKind(0);
  (void)r->SetFieldValue_INT64(FID_VideoInfo_mediaDuration, duration);
  (void)r->SetFieldValue_DWORD(FID_VideoInfo_width, width);
  (void)r->SetFieldValue_DWORD(FID_VideoInfo_height, height);
  (void)r->SetFieldValue_DWORD(FID_VideoInfo_aspectRatioX, aspectRatioX);
  (void)r->SetFieldValue_DWORD(FID_VideoInfo_aspectRatioY, aspectRatioY);
  (void)r->SetFieldValue_DWORD(FID_VideoInfo_isCompleteRecord, 1);
  r->AddRef();  // one reference stays here to read the outcome
  ScopedRecordBatchSet batches(agent);
  // The set keeps inserts at index kind and updates at kBatchUpdateBase + kind. This row was
  // fetched, so it goes to the update batch of kind 0.
  batches.set[kBatchUpdateBase + 0]->Add(r);
  services_->CommitBatch(&batches.set, location, kCommitFlags, 0, nullptr);
  // The state has to be read before the Release below, which may drop the last reference.
  const bool written = Written(r);
  r->Release();
  return written ? S_OK : E_FAIL;
}

HRESULT HostRowsWriter::SetVideoThumbnail(const WCHAR* path, int location, uint32_t flags,
                                          const uint8_t* data, int size, uint64_t modifyDate,
                                          uint32_t resolution) {
  if (path == nullptr || data == nullptr || size < 1) return E_FAIL;
  IAgent* agent = ctx_->Agent();
  const std::u16string p = UpperPath(path);
  int kindOfQuery = 0;
  uint32_t table = 0;
  // kind selects the database of the fetch, the kind set on the record and the batch index, and
  // these three have to agree.
  DBKind kind = 0;
  // Field ids of the table, in the order mediaType, mediaFullPath,
  // resolution, mediaModifyDate, thumbnail, recordTimeStamp.
  DWORD f[6] = {};
  // Tested first, so flags with both bits set, 0xC000, write the large thumbnail only. With
  // neither bit the call fails before any query.
  if ((flags & 0x8000u) != 0) {
    kindOfQuery = SQLQK_THUMB_LARGE_BY_PATH;
    table = TF_ThumbnailLarge;
    kind = 3;
    const DWORD ids[6] = {FID_ThumbnailLarge_mediaType,     FID_ThumbnailLarge_mediaFullPath,
                          FID_ThumbnailLarge_resolution,    FID_ThumbnailLarge_mediaModifyDate,
                          FID_ThumbnailLarge_thumbnail,     FID_ThumbnailLarge_recordTimeStamp};
    std::copy(ids, ids + 6, f);
  } else if ((flags & 0x4000u) != 0) {
    kindOfQuery = SQLQK_THUMB_MEDIUM_BY_PATH;
    table = TF_ThumbnailMedium;
    kind = 2;
    const DWORD ids[6] = {FID_ThumbnailMedium_mediaType,     FID_ThumbnailMedium_mediaFullPath,
                          FID_ThumbnailMedium_resolution,    FID_ThumbnailMedium_mediaModifyDate,
                          FID_ThumbnailMedium_thumbnail,     FID_ThumbnailMedium_recordTimeStamp};
    std::copy(ids, ids + 6, f);
  } else {
    return E_FAIL;
  }
  CSQLQuery query(kindOfQuery, 0, 0, 0, p.c_str(), nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* r = Fetch(agent, &query, location, kind);
  // Noted before CreateRecord fills r, because afterwards a new record could not be told from a
  // fetched one, and the choice of batch depends on it.
  const bool created = r == nullptr;
  if (created && (FAILED(agent->CreateRecord(table, &r)) || r == nullptr)) return E_FAIL;
  (void)r->SetDBKind(kind);
  (void)r->SetFieldValue_DWORD(f[0], 4);
  SetText(r, f[1], p);
  (void)r->SetFieldValue_DWORD(f[2], resolution);
  (void)r->SetFieldValue_INT64(f[3], modifyDate);
  (void)r->SetFieldValue_BLOB(f[4], data, static_cast<DWORD>(size));
  (void)r->SetFieldValue_INT64(f[5], ThumbnailStamp(static_cast<int64_t>(std::time(nullptr))));
  r->AddRef();
  ScopedRecordBatchSet batches(agent);
  // A new medium thumbnail goes to index 2, a changed one to kBatchUpdateBase + 2.
  batches.set[created ? kind : kBatchUpdateBase + kind]->Add(r);
  services_->CommitBatch(&batches.set, location, kCommitFlags, 0, nullptr);
  const bool written = Written(r);
  r->Release();
  return written ? S_OK : E_FAIL;
}

// Commits the records of list and then queries each path again, because the id of a new row is
// known only once it is inserted. Takes over the caller's reference to list. On return each ids
// entry holds a row id or -2.
HRESULT HostRowsWriter::CommitAndReadIds(CQueryResult* list, int* ids,
                                         const std::vector<std::u16string>& paths,
                                         uint32_t table) {
  IAgent* agent = ctx_->Agent();
  {
    ScopedRecordBatchSet batches(agent);
    // A separate pointer of the interface type, since its address is passed on; list itself stays
    // unchanged for the Release below.
    IQueryResult* asList = list;
    DispatchRecordsToBatches(&asList, batches.set);
    services_->CommitBatch(&batches.set, kMainLocation, kCommitFlags, 0, nullptr);
  }
  list->Release();
  const bool music = table == TF_MusicInfo;
  bool any = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    // These entries had an empty path or got no record, so there is no row to look for.
    if (ids[i] == kNoRow) continue;
    std::unique_ptr<CSQLQueryBasic> query = KeyQuery(table, paths[i]);
    IMediaLibraryRecord* r = Fetch(agent, query.get(), kMainLocation, 0);
    DWORD id = 0;
    const DWORD idField = music ? FID_MusicInfo_id : FID_MediaPlayListInfo_id;
    ids[i] = r != nullptr && SUCCEEDED(r->GetFieldValue_DWORD(idField, &id))
                 ? static_cast<int>(id)
                 : kNoRow;
    if (r != nullptr) r->Release();
    // One entry with an id is enough for S_OK: ids of {17, -2} still succeed, so the host has to
    // look at each entry.
    any = any || ids[i] != kNoRow;
  }
  return any ? S_OK : E_FAIL;
}

// The common part of the playlist and track calls. keyOf(i) returns a pointer to the 1024-unit
// path field of entry i, so that TakeKey can write the upper-cased path back into it; fill(i,
// record) sets the fields that differ between the tables. An entry that fails gets -2 and the loop
// goes on with the next.
HRESULT HostRowsWriter::WriteEntries(
    int count, int* ids, uint32_t table, const std::function<WCHAR (*(int))[1024]>& keyOf,
    const std::function<void(int, IMediaLibraryRecord*)>& fill) {
  IAgent* agent = ctx_->Agent();
  CQueryResult* list = CQueryResult::Create(u"IRecordList");
  if (list == nullptr) return E_OUTOFMEMORY;
  const DWORD pathField =
      table == TF_MusicInfo ? FID_MusicInfo_mediaFullPath : FID_MediaPlayListInfo_mediaFullPath;
  // One slot per entry, also for skipped ones, so that index i means the same entry here, in ids
  // and in CommitAndReadIds.
  std::vector<std::u16string> paths(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!TakeKey(*keyOf(i), &ids[i], &paths[i])) continue;
    IMediaLibraryRecord* r = FetchOrCreate(agent, table, paths[i]);
    if (r == nullptr) {
      ids[i] = kNoRow;
      continue;
    }
    (void)r->SetDBKind(0);
    fill(i, r);
    SetText(r, pathField, paths[i]);
    // On success the reference belongs to list, so only a refused record is released here.
    if (FAILED(list->Adopt(r))) {
      r->Release();
      ids[i] = kNoRow;
    }
  }
  return CommitAndReadIds(list, ids, paths, table);
}

HRESULT HostRowsWriter::AddOrUpdateMediaPlayLists(AddedPlayListInfo* entries, int count,
                                                  int* ids) {
  if (count < 1 || entries == nullptr || ids == nullptr) return E_FAIL;
  return WriteEntries(
      count, ids, TF_MediaPlayListInfo, [&](int i) { return &entries[i].mediaFullPath; },
      [&](int i, IMediaLibraryRecord* r) {
        const AddedPlayListInfo& e = entries[i];
        (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inPictureWatchingList, kAddedByHost);
        (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inMusicWatchingList, kAddedByHost);
        (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inVideoWatchingList, kAddedByHost);
        const std::u16string name = FieldText(e.mediaName);
        // An empty text means not given: the field is not set, so a stored name cannot be cleared
        // through this call. The title below follows the same rule.
        if (!name.empty()) SetText(r, FID_MediaPlayListInfo_mediaName, name);
        const std::u16string title = FieldText(e.title);
        if (!title.empty()) {
          SetText(r, FID_MediaPlayListInfo_title, title);
          SetText(r, FID_MediaPlayListInfo_byTitle, services_->MakeSortKey(title, kSortFlags));
        }
        // A count of 0 is written; a negative one means not given.
        if (e.musicCount > -1) {
          (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_musicCount,
                                       static_cast<DWORD>(e.musicCount));
        }
      });
}

HRESULT HostRowsWriter::AddOrUpdateMusicTracks(AddedTrackInfo* entries, int count, int* ids) {
  if (count < 1 || entries == nullptr || ids == nullptr) return E_FAIL;
  return WriteEntries(
      count, ids, TF_MusicInfo, [&](int i) { return &entries[i].mediaFullPath; },
      [&](int i, IMediaLibraryRecord* r) {
        const AddedTrackInfo& e = entries[i];
        (void)r->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, kAddedByHost);
        struct TextField {
          const std::u16string text;
          DWORD id;
          DWORD sortId;  // 0: none
        };
        // Each entry pairs a text with its column and, where sortId is not 0, with the column of
        // its sort key. Both are written in the same step of the loop, so a changed title, album,
        // genre or artist cannot keep an old sort key.
        const TextField texts[] = {
            {FieldText(e.mediaName), FID_MusicInfo_mediaName, 0},
            {FieldText(e.title), FID_MusicInfo_title, FID_MusicInfo_byTitle},
            {FieldText(e.album), FID_MusicInfo_album, FID_MusicInfo_byAlbum},
            {FieldText(e.genre), FID_MusicInfo_genre, FID_MusicInfo_byGenre},
            {FieldText(e.artist), FID_MusicInfo_artist, FID_MusicInfo_byArtist},
            {FieldText(e.mediaAlbumArtist), FID_MusicInfo_mediaAlbumArtist, 0},
            {FieldText(e.albumID), FID_MusicInfo_albumID, 0},
            {FieldText(e.artistID), FID_MusicInfo_artistID, 0},
            {FieldText(e.genreID), FID_MusicInfo_genreID, 0},
        };
        for (const TextField& t : texts) {
          if (t.text.empty()) continue;
          SetText(r, t.id, t.text);
          if (t.sortId != 0) SetText(r, t.sortId, services_->MakeSortKey(t.text, kSortFlags));
        }
        // Negative means not given here and for the duration below. rightFlags has no such mark
        // and is set on each record.
        if (e.trackNumber > -1) {
          (void)r->SetFieldValue_DWORD(FID_MusicInfo_trackNumber,
                                       static_cast<DWORD>(e.trackNumber));
        }
        // The duration is stored twice: as given, and divided by 10000000 with the fraction
        // dropped, so 2345000000 gives 234 in byDuration.
        if (e.mediaDuration >= 0) {
          (void)r->SetFieldValue_INT64(FID_MusicInfo_mediaDuration,
                                       static_cast<uint64_t>(e.mediaDuration));
          (void)r->SetFieldValue_INT64(FID_MusicInfo_byDuration,
                                       static_cast<uint64_t>(e.mediaDuration / 10000000));
        }
        (void)r->SetFieldValue_DWORD(FID_MusicInfo_rightFlags, e.rightFlags);
      });
}

HRESULT HostRowsWriter::RunDelete(int kind, const WCHAR* text) {
  CSQLQuery query(kind, 0, 0, 0, text, nullptr, nullptr, nullptr, nullptr);
  // An id list that is not a list of integers is refused, never run.
  if (FAILED(query.BuildResult())) return E_FAIL;
  // Every failure becomes E_FAIL. Whether the statement matched a row is not asked.
  return SUCCEEDED(ctx_->Agent()->ExecSQL(&query, kMainLocation, 0, 0)) ? S_OK : E_FAIL;
}

HRESULT HostRowsWriter::DeleteAddedMediaPlayLists(uint32_t mode, const WCHAR* text) {
  // Mode 0 ignores text. The other modes need it, and UpperPath reads it without a check of its
  // own.
  if (text == nullptr && mode != 0) return E_FAIL;
  switch (mode) {
    case 0: return RunDelete(SQLQK_DELETE_ADDED_PLAYLISTS, nullptr);
    case 1: return RunDelete(SQLQK_DELETE_ADDED_PLAYLISTS_BY_IDS, text);
    // The temporary string lives until RunDelete has returned, so the pointer into it stays valid
    // while the query uses it.
    case 5: return RunDelete(SQLQK_DELETE_ADDED_PLAYLISTS_BY_PATH, UpperPath(text).c_str());
    default: return E_FAIL;
  }
}

// The mode numbers differ from those of the playlists: a path is mode 6 here and 5 there, and each
// call refuses the other's number.
HRESULT HostRowsWriter::DeleteAddedMusicTracks(uint32_t mode, const WCHAR* text) {
  if (text == nullptr && mode != 0) return E_FAIL;
  switch (mode) {
    case 0: return RunDelete(SQLQK_DELETE_ADDED_MUSIC, nullptr);
    case 1: return RunDelete(SQLQK_DELETE_ADDED_MUSIC_BY_IDS, text);
    case 2: return RunDelete(SQLQK_DELETE_ADDED_MUSIC_BY_ALBUM, text);
    case 3: return RunDelete(SQLQK_DELETE_ADDED_MUSIC_BY_ARTIST, text);
    case 4: return RunDelete(SQLQK_DELETE_ADDED_MUSIC_BY_GENRE, text);
    // Stored paths are upper-case, so the path is matched upper-cased.
    case 6: return RunDelete(SQLQK_DELETE_ADDED_MUSIC_BY_PATH, UpperPath(text).c_str());
    default: return E_FAIL;
  }
}

}  // namespace qxml
