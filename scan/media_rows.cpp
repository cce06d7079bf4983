// ScanThreads: removing and moving the rows of a media file.
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/dispatcher.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scan/scan_threads.h"

namespace {

// Sets a text field from a string.
HRESULT SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  return r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// These codes travel through the action argument of UpdateMediaByFileChange, which answers other
// values, 4 among them, with E_INVALIDARG. Added and modified share one path there, and the scan
// decides which of the two is reported back.
constexpr int kActionAdded = 1;
constexpr int kActionRemoved = 2;
constexpr int kActionModified = 3;
constexpr int kActionRenamed = 5;
// A bit to test in the flags of DeleteRecords; the folder scan passes 2, which leaves it clear, so
// its deletions are announced.
constexpr uint8_t kDeleteWithoutNotice = 4;
constexpr int kBusyRetries = 10;
constexpr DWORD kBusyPauseMs = 100;

// The columns of an info table that the facts and a move read and write.
struct InfoColumns {
  // The members share one type and the tables below fill them by position, so a swapped pair would
  // compile without complaint. Keep both orders the same.
  DWORD id, rating, year, month, date, title, byTitle, name, path, folderPath, folderName;
};
// The tables are static, so the pointer stays valid for good. Playlists have no entry and yield
// null like unknown types, which is why callers handle them separately.
const InfoColumns* ColumnsOf(uint32_t type) {
  static constexpr InfoColumns kPicture{FID_PictureInfo_id,       FID_PictureInfo_mediaRating,
                                        FID_PictureInfo_mediaYear, FID_PictureInfo_mediaMonth,
                                        FID_PictureInfo_mediaDate, FID_PictureInfo_title,
                                        FID_PictureInfo_ByTitle,   FID_PictureInfo_mediaName,
                                        FID_PictureInfo_mediaFullPath,
                                        FID_PictureInfo_folderPath, FID_PictureInfo_folderName};
  // Music fills the year and month slots from its modify columns, unlike the other two types.
  static constexpr InfoColumns kMusic{FID_MusicInfo_id,         FID_MusicInfo_mediaRating,
                                      FID_MusicInfo_modifyYear, FID_MusicInfo_modifyMonth,
                                      FID_MusicInfo_mediaDate,  FID_MusicInfo_title,
                                      FID_MusicInfo_byTitle,    FID_MusicInfo_mediaName,
                                      FID_MusicInfo_mediaFullPath, FID_MusicInfo_folderPath,
                                      FID_MusicInfo_folderName};
  static constexpr InfoColumns kVideo{FID_VideoInfo_id,         FID_VideoInfo_mediaRating,
                                      FID_VideoInfo_mediaYear,  FID_VideoInfo_mediaMonth,
                                      FID_VideoInfo_mediaDate,  FID_VideoInfo_title,
                                      FID_VideoInfo_byTitle,    FID_VideoInfo_mediaName,
                                      FID_VideoInfo_mediaFullPath, FID_VideoInfo_folderPath,
                                      FID_VideoInfo_folderName};
  switch (type) {
    case MEDIA_TYPE_PICTURE:
      return &kPicture;
    case MEDIA_TYPE_MUSIC:
      return &kMusic;
    case MEDIA_TYPE_VIDEO:
      return &kVideo;
    default:
      return nullptr;
  }
}

// The facts of an info row: a fact the row does not hold leaves its output.
struct Facts {
  // Each pointer may be null when the caller does not want that fact.
  uint32_t* id;
  uint32_t* rating;
  uint32_t* year;
  uint32_t* month;
  int64_t* date;
};
// Copies the facts from the row into the outputs. Because failed reads change nothing, callers set
// their defaults beforehand.
void ReadFacts(IMediaLibraryRecord* row, uint32_t type, const Facts& out) {
  auto dword = [&](DWORD field, uint32_t* dst) {
    DWORD v = 0;
    if (dst != nullptr && SUCCEEDED(row->GetFieldValue_DWORD(field, &v))) *dst = v;
  };
  // A playlist row supplies an id alone; the other outputs get fixed values, 0 or -1 for the date,
  // in place of what the caller had there.
  if (type == MEDIA_TYPE_PLAYLIST) {
    dword(FID_MediaPlayListInfo_id, out.id);
    if (out.rating != nullptr) *out.rating = 0;
    if (out.year != nullptr) *out.year = 0;
    if (out.month != nullptr) *out.month = 0;
    if (out.date != nullptr) *out.date = -1;
    return;
  }
  const InfoColumns* c = ColumnsOf(type);
  if (c == nullptr) return;
  dword(c->id, out.id);
  dword(c->rating, out.rating);
  dword(c->year, out.year);
  dword(c->month, out.month);
  uint64_t d = 0;
  if (out.date != nullptr && SUCCEEDED(row->GetFieldValue_INT64(c->date, &d))) {
    *out.date = static_cast<int64_t>(d);
  }
}

// The query kind of the info row of a path by type; -1 for another type.
int InfoQueryKind(uint32_t type) {
  // Playlists have a query here although ColumnsOf has no columns for them, so they can be removed
  // by path like the other types.
  switch (type) {
    case MEDIA_TYPE_PICTURE:
      return SQLQK_PICTURE_BY_PATH;
    case MEDIA_TYPE_MUSIC:
      return SQLQK_MUSIC_BY_PATH;
    case MEDIA_TYPE_VIDEO:
      return SQLQK_VIDEO_BY_PATH;
    case MEDIA_TYPE_PLAYLIST:
      return SQLQK_MEDIA_PLAYLIST_BY_PATH;
    default:
      return -1;
  }
}

// The thumbnail tables of a type, in the order they are handled: query
// kind by path, table flag, DBKind, path and date columns.
struct ThumbTable {
  // Deleting looks a row up by queryKind, while a move uses flag with CQuerySingleMediaEx. Both
  // need kind to reach the right database.
  int queryKind;
  uint32_t flag;
  DBKind kind;
  DWORD pathField;
  // Compared with the file's last-write time to tell whether the thumbnail is still current.
  DWORD dateField;
  bool pictureOnly;
};
// Mini and small are marked as picture tables, so a video is looked up in medium and large alone.
constexpr ThumbTable kThumbTables[] = {
    {SQLQK_THUMB_MINI_BY_PATH, TF_ThumbnailMini, 6, FID_ThumbnailMini_mediaFullPath,
     FID_ThumbnailMini_mediaModifyDate, true},
    {SQLQK_THUMB_SMALL_BY_PATH, TF_ThumbnailSmall, 1, FID_ThumbnailSmall_mediaFullPath,
     FID_ThumbnailSmall_mediaModifyDate, true},
    {SQLQK_THUMB_MEDIUM_BY_PATH, TF_ThumbnailMedium, 2, FID_ThumbnailMedium_mediaFullPath,
     FID_ThumbnailMedium_mediaModifyDate, false},
    {SQLQK_THUMB_LARGE_BY_PATH, TF_ThumbnailLarge, 3, FID_ThumbnailLarge_mediaFullPath,
     FID_ThumbnailLarge_mediaModifyDate, false},
};
// Music and playlists match no table, so the thumbnail loops do nothing for them.
bool HasThumb(const ThumbTable& t, uint32_t type) {
  return type == MEDIA_TYPE_PICTURE || (type == MEDIA_TYPE_VIDEO && !t.pictureOnly);
}

// The caller must release the row it gets. Null stands for both a failed query and no match; a row
// delivered along with a failure is released here.
IMediaLibraryRecord* FetchOne(IAgent* agent, ISQLQuery* query, int32_t location, DBKind kind) {
  IMediaLibraryRecord* row = nullptr;
  const HRESULT hr = agent->QuerySingleRecord(query, &row, location, kind);
  if (FAILED(hr) && row != nullptr) {
    row->Release();
    row = nullptr;
  }
  return row;
}

// Deletes records, trying again while the file is busy.
HRESULT DeleteWithRetry(IAgent* agent, IMediaLibraryRecord** records, HRESULT* results,
                        uint32_t count, int32_t location, DBKind kind) {
  HRESULT hr = E_FAIL;
  // One first try and ten more make up to 11 calls. The pause follows each busy answer, so a file
  // that stays busy costs about 1.1 seconds of waiting. Another result, good or bad, ends the loop
  // at once.
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    hr = agent->DeleteRecords(records, count, results, 2, location, kind);
    if (hr != QXML_E_DB_BUSY) break;
    qxml::SleepMs(kBusyPauseMs);
  }
  return hr;
}

// Deletes the thumbnail rows of path that keep (keep: whether a row stays);
// the first failure, else S_OK.
template <typename Keep>
HRESULT DeleteThumbRows(IAgent* agent, const WCHAR* path, uint32_t type, int32_t location,
                        Keep keep) {
  // A failure is remembered but does not stop the loop, so the remaining tables are still handled.
  // A table without a row for the path is no failure.
  HRESULT first = S_OK;
  for (const ThumbTable& t : kThumbTables) {
    if (!HasThumb(t, type)) continue;
    CSQLQuery query(t.queryKind, 0, 0, 0, path, nullptr, nullptr, nullptr, nullptr);
    IMediaLibraryRecord* row = FetchOne(agent, &query, location, t.kind);
    if (row == nullptr) continue;
    if (!keep(t, row)) {
      const HRESULT hr = agent->DeleteRecord(row, location, t.kind);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    row->Release();
  }
  return first;
}

// The path column of the info table of a type (Part of the change entry).
DWORD PathFieldOf(uint32_t type) {
  // The result 0 means that the type has no path column; DeleteRecords then leaves the path of its
  // entry empty.
  if (type == MEDIA_TYPE_PLAYLIST) return FID_MediaPlayListInfo_mediaFullPath;
  const InfoColumns* c = ColumnsOf(type);
  return c != nullptr ? c->path : 0;
}

}  // namespace

namespace qxml {

// Deletes the mapped rows in one call, then their thumbnails, and reports what went in a single
// notice. The references stay with the map, so the caller releases them afterwards.
void ScanThreads::DeleteRecords(const FolderNameMap& map, uint8_t flags, int32_t location,
                                int32_t kind) {
  DebugLogW(u"[QXMediaLibrary][DeleteRecords] Enter: Ready to delete %d items",
            static_cast<int>(map.size()));
  if (map.empty()) {
    DebugLogW(u"[QXMediaLibrary][DeleteRecords] Leave");
    return;
  }
  IAgent* agent = ctx_->Agent();
  std::vector<IMediaLibraryRecord*> records;
  records.reserve(map.size());
  for (const auto& entry : map) records.push_back(entry.second);
  // Starting from E_FAIL makes a row for which the call sets no result count as not deleted. These
  // results decide what is reported, not the result of the whole call.
  std::vector<HRESULT> results(records.size(), E_FAIL);
  DeleteWithRetry(agent, records.data(), results.data(), static_cast<uint32_t>(records.size()),
                  location, kind);

  // Only the rows that went are reported, and their thumbnails go with
  // them.
  std::vector<MediaChangeEntry> entries;
  for (size_t i = 0; i < records.size(); ++i) {
    if (results[i] != S_OK) continue;
    IMediaLibraryRecord* r = records[i];
    MediaChangeEntry e;
    // Zeroing leaves the path empty for a row whose path cannot be read; date and rating get -1
    // below as their unknown value.
    std::memset(&e, 0, sizeof(e));
    e.type = r->GetTableFlag();
    e.id = GetRecordIDByMediaType(r, e.type);
    e.mediaDate = -1;
    e.mediaRating = -1;
    const WCHAR* path = nullptr;
    DWORD cch = 0;
    const DWORD field = PathFieldOf(e.type);
    if (field != 0 && SUCCEEDED(r->GetFieldValue_WSTR(field, &path, &cch)) && path != nullptr) {
      WcsCopy(e.mediaFullPath, sizeof(e.mediaFullPath) / sizeof(e.mediaFullPath[0]), path);
      if (DeleteThumbRows(agent, path, e.type, location,
                          [](const ThumbTable&, IMediaLibraryRecord*) { return false; }) != S_OK) {
        DebugLogW(u"[QXMediaLibrary][DeleteRecords] thumbnails of %s not deleted", path);
      }
    }
    // The row itself is gone at this point, so it is reported even when its thumbnails could not
    // be deleted.
    entries.push_back(e);
  }
  if (!entries.empty() && (flags & kDeleteWithoutNotice) == 0) {
    ScanNotifyInfo block;
    std::memset(&block, 0, sizeof(block));
    block.kind = SCAN_NOTIFY_RECORDS_DELETED;
    block.count = static_cast<uint32_t>(entries.size());
    // The vector keeps ownership, so this pointer is good only until the method returns.
    block.entries = entries.data();
    block.location = location;
    ctx_->DeliverToScanItemSink(1, &block, 0);
  }
  DebugLogW(u"[QXMediaLibrary][DeleteRecords] Leave");
}

// Finds the info row of the path, reads its facts, then deletes the row and its thumbnails. Type,
// id and date are reset here, but rating, year and month keep the caller's values unless the row
// supplies them; UpdateMediaByFileChange zeroes them before it calls.
HRESULT ScanThreads::RemoveMediaByPath(const WCHAR* path, uint32_t* type, uint32_t* id,
                                       uint32_t* rating, uint32_t* year, uint32_t* month,
                                       int64_t* date, int32_t location) {
  if (type != nullptr) *type = 0;
  if (id != nullptr) *id = 0;
  if (date != nullptr) *date = -1;
  if (path == nullptr) return E_INVALIDARG;
  IAgent* agent = ctx_->Agent();
  const uint32_t t = agent->GetMediaTypeOfFile(path, 0, 0, 1);
  // The type is handed out before the lookup, so the caller has it even when no row is found.
  if (type != nullptr) *type = t;
  const int kind = InfoQueryKind(t);
  if (kind < 0) return E_FAIL;
  CSQLQuery query(kind, 0, 0, 0, path, nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* row = FetchOne(agent, &query, location, 0);
  if (row == nullptr) return E_FAIL;
  // The facts are read while the row still exists in the database, so the caller can tell what was
  // removed.
  ReadFacts(row, t, Facts{id, rating, year, month, date});
  HRESULT result = E_FAIL;
  HRESULT hr = DeleteWithRetry(agent, &row, &result, 1, location, 0);
  row->Release();
  // The call as a whole and the single row report separately, and either can fail. The thumbnails
  // are touched only after both went well.
  if (FAILED(hr)) return hr;
  if (FAILED(result)) return result;
  // The thumbnails go after the info row; a failure there fails the call.
  return DeleteThumbRows(agent, path, t, location,
                         [](const ThumbTable&, IMediaLibraryRecord*) { return false; });
}

// Brings the catalogue in line with one file event. The action argument says what happened and,
// for an added or changed file, returns which of the two it turned out to be. The other outputs
// start at 0, or -1 for the date, and are filled from the row where one is found.
HRESULT ScanThreads::UpdateMediaByFileChange(const WCHAR* newPath, const WCHAR* oldPath,
                                             uint32_t* type, uint32_t* id, uint32_t* rating,
                                             uint32_t* year, uint32_t* month, int64_t* date,
                                             int* action, uint32_t scanMask, BOOL commitNow,
                                             int32_t location) {
  for (uint32_t* p : {type, id, rating, year, month}) {
    if (p != nullptr) *p = 0;
  }
  if (date != nullptr) *date = -1;
  if (action == nullptr) return E_INVALIDARG;
  IAgent* agent = ctx_->Agent();
  const Facts facts{id, rating, year, month, date};

  switch (*action) {
    case kActionRemoved:
      // A removal uses oldPath; newPath is ignored and may be null.
      return RemoveMediaByPath(oldPath, type, id, rating, year, month, date, location);

    case kActionAdded:
    case kActionModified: {
      if (newPath == nullptr) return E_INVALIDARG;
      const uint32_t t = agent->GetMediaTypeOfFile(newPath, 0, 0, 1);
      FileInfo info;
      // A path that is gone or is a folder ends the call before its thumbnails are touched.
      if (!GetFileInfo(newPath, &info) || info.isDirectory) return E_FAIL;
      const uint64_t written = info.lastWrite;
      // Thumbnails made before the file last changed are stale.
      const HRESULT dropped =
          DeleteThumbRows(agent, newPath, t, location, [&](const ThumbTable& tt, IMediaLibraryRecord* r) {
            uint64_t d = 0;
            // True keeps the thumbnail. Only an exact match of the times does; a date that cannot
            // be read counts as stale.
            return SUCCEEDED(r->GetFieldValue_INT64(tt.dateField, &d)) && d == written;
          });
      if (FAILED(dropped)) return dropped;
      IRecordList* list = nullptr;
      const HRESULT r = agent->ScanMediaEx(newPath, &list, commitNow, scanMask, location);
      if (SUCCEEDED(r) && list != nullptr) {
        *action = kActionModified;
        DWORD n = 0;
        list->GetCount(&n);
        for (DWORD i = 0; i < n; ++i) {
          IMediaLibraryRecord* rec = nullptr;
          if (FAILED(list->GetItem(i, &rec)) || rec == nullptr) continue;
          // Kind 0 holds the info rows. A thumbnail row inserted for a file already catalogued has
          // another kind, so it does not turn a change into an addition.
          const bool inserted = rec->GetRecordState() == RS_INSERTED && rec->GetDBKind() == 0;
          rec->Release();
          if (inserted) {
            *action = kActionAdded;
            break;
          }
        }
      }
      // MediaScanner::ScanMediaEx hands out its list before it checks the file size, so a failed
      // scan can leave a list to release as well.
      if (list != nullptr) list->Release();
      if (FAILED(r)) return r;
      // The facts come from the stored row, not from the scan list. Without such a row the call
      // still returns the scan's result, with type 0 and the default facts.
      CQuerySingleMedia query(static_cast<int>(t), newPath);
      if (IMediaLibraryRecord* row = FetchOne(agent, &query, location, 0)) {
        if (type != nullptr) *type = t;
        ReadFacts(row, t, facts);
        row->Release();
      }
      return r;
    }

    case kActionRenamed:
      break;

    default:
      return E_INVALIDARG;
  }

  // A move or a new name.
  if (newPath == nullptr || oldPath == nullptr) return E_INVALIDARG;
  // The type comes from the old path, because that is where the row is still stored.
  const uint32_t t = agent->GetMediaTypeOfFile(oldPath, 0, 0, 1);
  if (t == 0) return E_FAIL;
  CQuerySingleMedia oldQuery(static_cast<int>(t), oldPath);
  IMediaLibraryRecord* row = FetchOne(agent, &oldQuery, location, 0);
  if (row == nullptr) return E_FAIL;

  const std::u16string target(newPath);
  // The upper-cased form is what gets stored and what is compared below. For a change of case
  // alone, such as Song.mp3 to SONG.mp3, both sides are equal and the removal is skipped;
  // otherwise it would delete the very row being renamed.
  const std::u16string full = ToUpper(target);
  // A file moved onto a catalogued one replaces it: that row (and its
  // thumbnails) goes first, so the path keeps one row.
  if (full != ToUpper(std::u16string(oldPath))) {
    // The target is classified anew, since the row it replaces may belong to another type than the
    // moved file.
    const uint32_t targetType = agent->GetMediaTypeOfFile(newPath, 0, 0, 1);
    const int kind = InfoQueryKind(targetType);
    if (kind >= 0) {
      CSQLQuery existing(kind, 0, 0, 0, newPath, nullptr, nullptr, nullptr, nullptr);
      // Looking first matters because RemoveMediaByPath returns E_FAIL when there is no row, and
      // that would end an ordinary move to a free path.
      if (IMediaLibraryRecord* other = FetchOne(agent, &existing, location, 0)) {
        other->Release();
        uint32_t ignored[5] = {};
        int64_t ignoredDate = 0;
        const HRESULT hr = RemoveMediaByPath(newPath, &ignored[0], &ignored[1], &ignored[2],
                                             &ignored[3], &ignored[4], &ignoredDate, location);
        if (FAILED(hr)) {
          // The row of the old path has been held since before the removal, so the early exits
          // below have to release it too.
          row->Release();
          return hr;
        }
      }
    }
  }

  const size_t slash = target.find_last_of(u'\\');
  if (slash == std::u16string::npos) {
    row->Release();
    return E_INVALIDARG;
  }
  const std::u16string file = target.substr(slash + 1);
  const size_t dot = file.find_last_of(u'.');
  // For D:\Music\a.b.mp3 the file is a.b.mp3, the name a.b and the folder D:\MUSIC. Only the last
  // dot separates the extension.
  std::u16string name = dot == std::u16string::npos ? file : file.substr(0, dot);
  std::u16string folder = ToUpper(target.substr(0, slash + 1));
  // A file in a drive root keeps "D:\" with its backslash, the same form ScanFolder_worker uses to
  // look up the rows of a folder.
  if (folder.size() > 3) folder.pop_back();
  const std::u16string folderName = GetParentFolderName(full.c_str());
  if (type != nullptr) *type = t;

  HRESULT failed = S_OK;
  // Remembers the first failure among the dependent rows and lets the loops go on, so one bad row
  // does not leave the others on the old path.
  auto keep = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(failed)) failed = hr;
  };
  // A playlist row has its path changed and nothing else; there are no thumbnails or scenes to
  // follow it.
  if (t == MEDIA_TYPE_PLAYLIST) {
    SetText(row, FID_MediaPlayListInfo_mediaFullPath, full);
    ReadFacts(row, t, facts);
  } else if (const InfoColumns* c = ColumnsOf(t)) {
    std::u16string byTitle;
    if (t == MEDIA_TYPE_MUSIC) {
      const std::u16string tagged = titles_ != nullptr ? titles_->ReadMusicTitle(newPath) : u"";
      // A title from the file's tag wins over the file name. Without a reader or a tagged title
      // the name without extension stays, and the sort key is built from whichever was chosen.
      if (!tagged.empty()) name = tagged;
      byTitle = titles_ != nullptr ? titles_->MusicTitleSortKey(name) : ToUpper(name);
    } else {
      byTitle = ToUpper(name);
    }
    SetText(row, c->title, name);
    SetText(row, c->byTitle, byTitle);
    // This column takes the file name with its extension and in the case of newPath, while the
    // path and folder columns are stored upper-cased.
    SetText(row, c->name, file);
    SetText(row, c->path, full);
    SetText(row, c->folderPath, folder);
    SetText(row, c->folderName, folderName);
    ReadFacts(row, t, facts);

    for (const ThumbTable& tt : kThumbTables) {
      if (!HasThumb(tt, t)) continue;
      // The thumbnails are still stored under the old path, so they are looked up by it and then
      // given the new one.
      CQuerySingleMediaEx query(static_cast<int>(tt.flag), oldPath);
      IMediaLibraryRecord* thumb = FetchOne(agent, &query, location, tt.kind);
      if (thumb == nullptr) continue;
      SetText(thumb, tt.pathField, full);
      keep(agent->UpdateRecord(thumb, location, tt.kind));
      thumb->Release();
    }
    if (t == MEDIA_TYPE_VIDEO) {
      // A video can have several scene rows, so they are fetched as a list from kind 5 and moved
      // one by one.
      CQuerySingleMediaEx query(TF_VideoScene, oldPath);
      IQueryResult* scenes = nullptr;
      agent->Query(&query, &scenes, location, 5);
      if (scenes != nullptr) {
        DWORD n = 0;
        scenes->GetCount(&n);
        for (DWORD i = 0; i < n; ++i) {
          IMediaLibraryRecord* scene = nullptr;
          if (FAILED(scenes->GetItem(i, &scene)) || scene == nullptr) continue;
          SetText(scene, FID_VideoScene_mediaFullPath, full);
          keep(agent->UpdateRecord(scene, location, 5));
          scene->Release();
        }
        scenes->Release();
      }
    }
  } else {
    row->Release();
    return E_FAIL;
  }
  // The info row is written last and its failure takes precedence. If it succeeds, the first
  // failure of a thumbnail or scene is returned, so a failing result does not mean that the info
  // row stayed at the old path.
  const HRESULT hr = agent->UpdateRecord(row, location, 0);
  row->Release();
  if (FAILED(hr)) return hr;
  return failed;
}

}  // namespace qxml
