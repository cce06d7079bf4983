/*
 * Turns the records of a commit into MediaChangeEntry values, one way for inserts and another for
 * updates. The insert path groups the written records by table, asks the caller's readRows for the
 * rows now stored under their paths and pairs rows with records by path, since the id comes from
 * the stored row. The update path reads the records directly and drops media rows that neither a
 * watching state nor a display folder makes relevant. Both take field ids from one column table,
 * where 0 means no such column, and start from the same blank entry.
 */
#include "scan/change_block.h"

#include <map>

#include "data/dispatcher.h"
#include "data/record.h"
#include "platform/text.h"

namespace {

// The columns of one media table that a change entry reads.
struct MediaColumns {
  uint32_t table;
  DWORD id;
  DWORD path;
  DWORD date;    // 0: the table has none in its entries
  DWORD rating;  // 0: likewise
  DWORD folder;
  DWORD watch[3];  // watching states of pictures, music, videos (0: none)
};

// Rows must stay in the order of the first four Group values, because BuildInsertedEntries indexes
// this array with a group number; MediaColumnsOf searches by table instead.
constexpr MediaColumns kMediaColumns[] = {
    {TF_PictureInfo,
     FID_PictureInfo_id,
     FID_PictureInfo_mediaFullPath,
     FID_PictureInfo_mediaDate,
     FID_PictureInfo_mediaRating,
     FID_PictureInfo_folderPath,
     {FID_PictureInfo_inWatchingList, 0, 0}},
    {TF_MusicInfo,
     FID_MusicInfo_id,
     FID_MusicInfo_mediaFullPath,
     FID_MusicInfo_mediaDate,
     FID_MusicInfo_mediaRating,
     FID_MusicInfo_folderPath,
     {0, FID_MusicInfo_inWatchingList, 0}},
    {TF_VideoInfo,
     FID_VideoInfo_id,
     FID_VideoInfo_mediaFullPath,
     FID_VideoInfo_mediaDate,
     FID_VideoInfo_mediaRating,
     FID_VideoInfo_folderPath,
     {0, 0, FID_VideoInfo_inWatchingList}},
    {TF_MediaPlayListInfo,
     FID_MediaPlayListInfo_id,
     FID_MediaPlayListInfo_mediaFullPath,
     0,
     0,
     FID_MediaPlayListInfo_folderPath,
     {FID_MediaPlayListInfo_inPictureWatchingList, FID_MediaPlayListInfo_inMusicWatchingList,
      FID_MediaPlayListInfo_inVideoWatchingList}},
};

const MediaColumns* MediaColumnsOf(uint32_t table) {
  for (const MediaColumns& c : kMediaColumns) {
    if (c.table == table) return &c;
  }
  return nullptr;
}

// The path column of a thumbnail table, 0 for other tables.
DWORD ThumbnailPathField(uint32_t table) {
  switch (table) {
    case TF_ThumbnailSmall:
      return FID_ThumbnailSmall_mediaFullPath;
    case TF_ThumbnailMedium:
      return FID_ThumbnailMedium_mediaFullPath;
    case TF_ThumbnailLarge:
      return FID_ThumbnailLarge_mediaFullPath;
    case TF_ThumbnailMini:
      return FID_ThumbnailMini_mediaFullPath;
    default:
      return 0;
  }
}

// Groups of a kind-3 block, in block order.
enum Group {
  kPictures,
  kMusic,
  kVideos,
  kPlaylists,
  kSmall,
  kMedium,
  kLarge,
  kArt,
  kMini,
  kOther,
  kGroupCount
};

// Unlisted tables go to kOther, so the result is always a valid group index and a written record
// of such a table still gets an entry.
Group GroupOf(uint32_t table) {
  switch (table) {
    case TF_PictureInfo:
      return kPictures;
    case TF_MusicInfo:
      return kMusic;
    case TF_VideoInfo:
      return kVideos;
    case TF_MediaPlayListInfo:
      return kPlaylists;
    case TF_ThumbnailSmall:
      return kSmall;
    case TF_ThumbnailMedium:
      return kMedium;
    case TF_ThumbnailLarge:
      return kLarge;
    case TF_ThumbnailAlbumArt:
      return kArt;
    case TF_ThumbnailMini:
      return kMini;
    default:
      return kOther;
  }
}

// Gives an empty string for field id 0 or a failed read, so callers can pass a missing column
// without testing it first.
std::u16string Text(IMediaLibraryRecord* r, DWORD fieldId) {
  std::u16string s;
  if (fieldId != 0 && FAILED(GetFieldText(r, fieldId, &s))) s.clear();
  return s;
}

// Zeroing the whole struct makes both text buffers empty strings; -1 then marks an id, date or
// rating that was not filled in.
MediaChangeEntry BlankEntry(uint32_t type) {
  MediaChangeEntry e;
  std::memset(&e, 0, sizeof(e));
  e.type = type;
  e.id = -1;
  e.mediaDate = -1;
  e.mediaRating = -1;
  return e;
}

void SetText(WCHAR* dst, size_t cap, const std::u16string& text) {
  // Cut, if ever, before a whole character: never inside a surrogate pair.
  qxml::WcsCopy(dst, cap, text);
}

// Packs the states into one bit per media type: a playlist with picture, music and video states 0,
// 3 and 1 gives 0 | 2 | 4 = 6, while a music row in state 4 gives 2.
uint32_t WatchBitsOf(IMediaLibraryRecord* r, const MediaColumns& c) {
  uint32_t bits = 0;
  for (int t = 0; t < 3; ++t) {
    if (c.watch[t] != 0) bits |= WatchBit(RecordDword(r, c.watch[t], 0)) << t;
  }
  return bits;
}

}  // namespace

// The vector gets its full size first, so rows[i] matches result item i even if that item cannot
// be fetched and keeps its defaults. A null result or a failed GetCount gives no rows.
std::vector<MediaRowKeys> ReadMediaRowKeys(IQueryResult* result, uint32_t table) {
  std::vector<MediaRowKeys> rows;
  const MediaColumns* c = MediaColumnsOf(table);
  DWORD n = 0;
  if (result == nullptr || FAILED(result->GetCount(&n))) return rows;
  rows.resize(n);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    // Testing c before GetItem means no record is obtained that would then miss the Release below.
    if (c == nullptr || FAILED(result->GetItem(i, &r)) || r == nullptr) continue;
    MediaRowKeys& k = rows[i];
    k.id = static_cast<int32_t>(RecordDword(r, c->id, 0xFFFFFFFFu));
    k.path = Text(r, c->path);
    if (c->date != 0) k.date = static_cast<int64_t>(RecordInt64(r, c->date, ~uint64_t{0}));
    k.rating = c->rating != 0 ? static_cast<int32_t>(RecordDword(r, c->rating, 0)) : -1;
    k.watchBits = WatchBitsOf(r, *c);
    r->Release();
  }
  return rows;
}

std::vector<MediaChangeEntry> BuildInsertedEntries(IMediaLibraryRecord* const* records,
                                                   const HRESULT* results, size_t count,
                                                   const MediaRowReader& readRows) {
  std::vector<IMediaLibraryRecord*> groups[kGroupCount];
  for (size_t i = 0; i < count; ++i) {
    if (results[i] != S_OK || records[i] == nullptr) continue;
    groups[GroupOf(records[i]->GetTableFlag())].push_back(records[i]);
  }

  // An entry holds two paths of 512 units: reserved once, never moved.
  std::vector<MediaChangeEntry> entries;
  entries.reserve(count);
  for (int g = kPictures; g <= kPlaylists; ++g) {
    if (groups[g].empty()) continue;
    const MediaColumns& c = kMediaColumns[g];
    std::vector<std::u16string> paths;
    for (IMediaLibraryRecord* r : groups[g]) paths.push_back(Text(r, c.path));
    std::vector<MediaRowKeys> rows;
    // Rows left behind by a failed read are dropped, so the whole group becomes placeholders.
    if (!readRows || !readRows(c.table, paths, &rows)) rows.clear();
    // Rows come back in the database's order: each entry takes the first
    // unused row of its own path.
    std::multimap<std::u16string, size_t> byPath;
    for (size_t k = 0; k < rows.size(); ++k) byPath.emplace(rows[k].path, k);
    for (const std::u16string& path : paths) {
      MediaChangeEntry& e = entries.emplace_back(BlankEntry(c.table));
      // An erased row cannot be taken twice: two records with the same path get two rows if both
      // were read back, and the second becomes a placeholder if just one was. An empty path never
      // matches.
      auto it = path.empty() ? byPath.end() : byPath.find(path);
      if (it != byPath.end()) {
        const MediaRowKeys& row = rows[it->second];
        byPath.erase(it);
        e.id = row.id;
        SetText(e.mediaFullPath, 512, row.path);
        e.mediaDate = row.date;
        e.mediaRating = row.rating;
        e.watchBits = row.watchBits;
      } else {
        // All bits set tells a placeholder from a row whose watching states are all 0.
        e.watchBits = 0xFFFFFFFFu;
      }
    }
  }
  for (int g : {kSmall, kMedium, kLarge, kArt, kMini, kOther}) {
    for (IMediaLibraryRecord* r : groups[g]) {
      const uint32_t type = r->GetTableFlag();
      MediaChangeEntry& e = entries.emplace_back(BlankEntry(type));
      e.watchBits = 0;
      if (g == kArt) {
        SetText(e.mediaFullPath, 512, Text(r, FID_ThumbnailAlbumArt_albumName));
        SetText(e.text, 512, Text(r, FID_ThumbnailAlbumArt_albumAndArtist));
      } else if (g == kOther) {
        e.id = 0;
      } else {
        SetText(e.mediaFullPath, 512, Text(r, ThumbnailPathField(type)));
      }
    }
  }
  return entries;
}

std::vector<MediaChangeEntry> BuildUpdatedEntries(IMediaLibraryRecord* const* records,
                                                  const HRESULT* results, size_t count,
                                                  DBLocation location,
                                                  const DisplayFolderTest& isDisplayFolder) {
  std::vector<MediaChangeEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    IMediaLibraryRecord* r = records[i];
    if (results[i] != S_OK || r == nullptr) continue;
    const uint32_t type = r->GetTableFlag();
    const MediaColumns* c = MediaColumnsOf(type);

    uint32_t bits = 0;
    if (location != -1) {
      bits = 7;
    } else if (c != nullptr) {
      bits = WatchBitsOf(r, *c);
      // The folder is looked up just when no watching state is set, and an entry kept for its
      // folder goes out with watchBits 0. For a video row the loop skips t = 0 and 1 and asks for
      // type 1 << 2 = 4.
      if (bits == 0) {
        const std::u16string folder = Text(r, c->folder);
        bool shown = false;
        for (int t = 0; t < 3 && !shown; ++t) {
          // A playlist asks all three types; a media row its own type.
          if (c->watch[t] == 0) continue;
          shown = isDisplayFolder && isDisplayFolder(1 << t, folder.c_str()) != 0;
        }
        if (!shown) continue;
      }
    }

    MediaChangeEntry e = BlankEntry(type);
    e.watchBits = bits;
    if (c != nullptr) {
      e.id = GetRecordIDByMediaType(r, type);
      SetText(e.mediaFullPath, 512, Text(r, c->path));
      // One test covers both columns because in kMediaColumns date and rating are either both set
      // or both 0; playlists keep -1 for both.
      if (c->date != 0) {
        e.mediaDate = static_cast<int64_t>(RecordInt64(r, c->date, ~uint64_t{0}));
        e.mediaRating = static_cast<int32_t>(RecordDword(r, c->rating, 0xFFFFFFFFu));
      }
    } else if (type == TF_ThumbnailAlbumArt) {
      SetText(e.mediaFullPath, 512, Text(r, FID_ThumbnailAlbumArt_albumName));
      SetText(e.text, 512, Text(r, FID_ThumbnailAlbumArt_albumAndArtist));
    } else {
      // For a table that is not a thumbnail table either, the field id is 0 and the path stays
      // empty.
      SetText(e.mediaFullPath, 512, Text(r, ThumbnailPathField(type)));
    }
    entries.push_back(e);
  }
  return entries;
}
