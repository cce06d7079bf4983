// ScanThreads: the folder scan and the folder rows.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/sql_query.h"
#include "platform/dir_listing.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/scan_threads.h"

namespace {

// Sets a text field from a string.
HRESULT SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  // The length handed over counts the terminating zero, so a text of 5 units goes in as 6 and an
  // empty one as 1.
  return r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// With its type check on, IsFolderPlaylistOutdated reports a row of type 100 as outdated even when
// the time matches; a row of type 101 with a matching time passes.
constexpr uint32_t kFolderRowKnown = 100;
constexpr uint32_t kFolderRowDone = 101;
constexpr uint32_t kInfoPriority = SCAN_REQUEST_INFO_LISTS | SCAN_REQUEST_PRIORITY_LIST;
constexpr uint32_t kInfoNormal = SCAN_REQUEST_INFO_LISTS | SCAN_REQUEST_NORMAL_LIST;
// What makes a file count as hidden or system for the folder scan.
constexpr DWORD kSkippedAttributes = 0x4106;

// "D:" and "D:\" qualify, "D:\M" is too long, and a short path without a colon is no root.
bool IsDriveRoot(const std::u16string& dir) {
  return dir.size() <= 3 && dir.find(u':') != std::u16string::npos;
}

// The folder without one trailing separator, unless that leaves a drive
// root shorter than "X:\".
std::u16string StripOneSeparator(std::u16string dir) {
  // The length test keeps back() off an empty string and leaves "D:\" whole.
  if (dir.size() > 3 && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
  return dir;
}

// The folder's last-write time; false when it is no folder on disk.
bool FolderWriteTime(const std::u16string& dir, uint64_t* time) {
  qxml::FileInfo info;
  // A plain file at this path fails too, and *time is then left unset, so the result must be
  // tested first.
  if (!qxml::GetFileInfo(dir, &info) || !info.isDirectory) return false;
  *time = info.lastWrite;
  return true;
}

// The map owns one reference to each row in it. Clearing it after the releases leaves no dead
// pointers behind.
void ReleaseMap(qxml::FolderNameMap* map) {
  for (auto& entry : *map) entry.second->Release();
  map->clear();
}

}  // namespace

namespace qxml {

// Compares the folder's last-write time on disk with the time stored in its row. A result of 1
// asks for a scan; 0 means the row is current or the path cannot be judged.
BOOL ScanThreads::IsFolderPlaylistOutdated(const WCHAR* folder, int32_t location, int32_t kind,
                                           BOOL typeCheck) {
  if (folder == nullptr) return 0;
  const std::u16string dir(folder);
  uint64_t written = 0;
  if (dir.size() <= 3 || !FolderWriteTime(dir, &written)) return 0;
  CQueryIsFolderPlaylistExisted query(dir.c_str());
  IMediaLibraryRecord* row = nullptr;
  const HRESULT hr = ctx_->Agent()->QuerySingleRecord(&query, &row, location, kind);
  // A folder without a readable row has not been recorded yet, which counts as outdated.
  if (FAILED(hr) || row == nullptr) {
    if (row != nullptr) row->Release();
    return 1;
  }
  uint64_t date = 0;
  DWORD type = 0;
  const bool hasDate = SUCCEEDED(row->GetFieldValue_INT64(FID_PlaylistInfo_mediaModifyDate, &date));
  if (FAILED(row->GetFieldValue_DWORD(FID_PlaylistInfo_Type, &type))) type = 0;
  row->Release();
  // The times are tested for equality, not order, so a folder whose time went backwards is
  // outdated too.
  if (!hasDate || date != written) return 1;
  return typeCheck && type == kFolderRowKnown ? 1 : 0;
}

// With single set, one row is written and stamped with the folder's real time. Otherwise the
// method walks up from the folder and adds a row for the levels that lack one.
BOOL ScanThreads::AddFolderPlaylist(const WCHAR* folder, int32_t location, int32_t kind,
                                    BOOL single, BOOL type101) {
  if (folder == nullptr) return 0;
  std::u16string dir(folder);
  if (dir.size() > 3 && dir.back() == u'\\') dir.pop_back();
  uint64_t written = 0;
  if (dir.size() <= 3 || !FolderWriteTime(dir, &written)) return 0;
  // Upper-casing waits until the disk has been asked under the caller's spelling; from here on dir
  // serves as the stored key.
  ToUpperInPlace(dir);
  IAgent* agent = ctx_->Agent();

  if (single) {
    CQueryIsFolderPlaylistExisted query(dir.c_str());
    IMediaLibraryRecord* row = nullptr;
    agent->QuerySingleRecord(&query, &row, location, kind);
    // The row pointer, not the result of the query, decides between update and insert.
    const bool existed = row != nullptr;
    if (!existed && (FAILED(agent->CreateRecord(TF_PlaylistInfo, &row)) || row == nullptr)) {
      return 0;
    }
    SetText(row, FID_PlaylistInfo_mediaName, dir);
    row->SetFieldValue_DWORD(FID_PlaylistInfo_Type, type101 ? kFolderRowDone : kFolderRowKnown);
    row->SetFieldValue_INT64(FID_PlaylistInfo_mediaModifyDate, written);
    if (existed) {
      agent->UpdateRecord(row, location, kind);
    } else {
      agent->InsertRecord(row, location, kind);
    }
    row->Release();
    return 1;
  }

  // For D:\A\B this visits D:\A\B and then D:\A, whose last backslash is at index 2, so the walk
  // ends there and the drive root gets no row. Levels that already have a row are left as they
  // are.
  for (std::u16string level = dir;;) {
    CQueryIsFolderPlaylistExisted query(level.c_str());
    IMediaLibraryRecord* row = nullptr;
    agent->QuerySingleRecord(&query, &row, location, kind);
    if (row != nullptr) {
      row->Release();
    } else if (SUCCEEDED(agent->CreateRecord(TF_PlaylistInfo, &row)) && row != nullptr) {
      SetText(row, FID_PlaylistInfo_mediaName, level);
      row->SetFieldValue_DWORD(FID_PlaylistInfo_Type, kFolderRowKnown);
      // Time 0 does not match a real write time, so IsFolderPlaylistOutdated still asks for a scan
      // of this level.
      row->SetFieldValue_INT64(FID_PlaylistInfo_mediaModifyDate, 0);
      agent->InsertRecord(row, location, kind);
      row->Release();
    }
    const size_t slash = level.find_last_of(u'\\');
    if (slash == std::u16string::npos || slash <= 2) break;
    level.resize(slash);
  }
  return 1;
}

BOOL ScanThreads::QueryIntoPathMap(ISQLQuery* query, uint32_t fieldId, FolderNameMap* map,
                                   int32_t location, int32_t kind) {
  IQueryResult* result = nullptr;
  ctx_->Agent()->Query(query, &result, location, kind);
  if (result == nullptr) return 1;
  DWORD n = 0;
  result->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(result->GetItem(i, &r)) || r == nullptr) continue;
    const WCHAR* text = nullptr;
    DWORD cch = 0;
    // The reference from GetItem passes to the map. When the name is already there the first row
    // stays and this one is released, as is a row without a name.
    if (SUCCEEDED(r->GetFieldValue_WSTR(fieldId, &text, &cch)) && text != nullptr) {
      // Keyed by the upper-cased name: the stored name and the listing may
      // differ in case, and the paths of the catalogue do not.
      if (!map->emplace(ToUpper(text), r).second) r->Release();
    } else {
      r->Release();
    }
  }
  result->Release();
  return 1;
}

// Works by elimination: the stored rows of the folder go into a map, each file found on disk
// strikes out its row and is queued, and the rows left over are deleted. Subfolders are not
// entered.
HRESULT ScanThreads::ScanFolder_worker(const WCHAR* folder, uint32_t /*reserved1*/,
                                       uint32_t /*reserved2*/, BOOL force, int32_t location) {
  DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] Enter");
  if (folder == nullptr) return E_FAIL;
  // D:\Music\ and D:\Music are the same folder.
  const std::u16string dir = StripOneSeparator(folder);

  // The information work queued before is discarded whatever follows.
  ScanInterestItemsWorker({}, kInfoPriority, 0);
  ScanInterestItemsWorker({}, kInfoNormal, 0);

  const bool root = IsDriveRoot(dir);
  std::string posix;
  if (!ResolvePath(dir, &posix) || IsPseudoFileSystemPath(posix)) {
    DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] not a folder to scan, Leave");
    return E_FAIL;
  }
  if (!root) {
    if (IsHiddenOrSystemPath(dir.c_str(), nullptr) ||
        PathContainsAnyOf(dir.c_str(), ctx_->FilterPaths())) {
      DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] hidden or excluded, Leave");
      return E_FAIL;
    }
    // Without force, an unchanged folder ends the scan here. On a FAT volume with a location other
    // than -1 the stored time is not consulted and the scan goes on.
    if (!force && (location == -1 || !IsFatVolume(dir.c_str())) &&
        !IsFolderPlaylistOutdated(dir.c_str(), location, 0, 1)) {
      DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] not dirty, Leave");
      return E_FAIL;
    }
    // The row is stamped before the folder is listed, so a file added during the scan gives the
    // folder a newer time than the stored one and the next check notices it.
    AddFolderPlaylist(dir.c_str(), location, 0, 1, 0);
  }

  // The stored rows of the folder (folderPath: upper-cased, without a
  // trailing backslash but for a drive root "X:\").
  std::u16string stored = ToUpper(dir);
  // A root given as "D:" becomes "D:\", the form the rows use.
  if (root && stored.back() != u'\\') stored.push_back(u'\\');
  FolderNameMap map;
  {
    CQueryAllPictureInFolderSortByDate pictures(stored.c_str());
    QueryIntoPathMap(&pictures, FID_PictureInfo_mediaName, &map, location, 0);
    CQueryAllMusicInFolderSortByDate music(stored.c_str());
    QueryIntoPathMap(&music, FID_MusicInfo_mediaName, &map, location, 0);
    CQueryAllVideoInFolderSortByDate videos(stored.c_str());
    QueryIntoPathMap(&videos, FID_VideoInfo_mediaName, &map, location, 0);
    CQueryAllMediaPlayListInFolderSortByDate playlists(stored.c_str());
    QueryIntoPathMap(&playlists, FID_MediaPlayListInfo_mediaName, &map, location, 0);
  }

  std::vector<DirEntry> entries;
  std::vector<SkippedEntry> skipped;
  int error = 0;
  if (!ListFolderForScan(posix, &entries, &skipped, &error)) {
    // The rows go only with the folder itself: a folder that cannot be
    // read now, or whose drive is not there, keeps them.
    std::string driveRoot;
    struct stat st;
    const bool driveThere = WindowsToPosixPath(dir.substr(0, 2), &driveRoot) &&
                            stat(driveRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A missing drive can also make the folder look absent, hence the second condition. Another
    // error, such as denied access, keeps the rows in either case.
    if ((error == ENOENT || error == ENOTDIR) && driveThere) {
      DeleteRecords(map, 2, location, 0);
    } else {
      DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] cannot list %s (errno %d), rows kept", dir,
                error);
    }
    // DeleteRecords does not release the rows, so the map still has to.
    ReleaseMap(&map);
    DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] Leave");
    return E_FAIL;
  }
  for (const SkippedEntry& s : skipped) {
    DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] skipped %s: %s", Utf8ToUtf16(s.name),
              Utf8ToUtf16(s.reason));
  }

  // The group markers carry the folder as the caller spelled it, while the file paths below are
  // built from the trimmed dir.
  const ScanItem begin{SCAN_ITEM_INFO_GROUP_BEGIN, location, std::u16string(folder)};
  const ScanItem end{SCAN_ITEM_INFO_GROUP_END, location, std::u16string(folder)};
  std::list<ScanItem> base{begin};
  std::list<ScanItem> meta{begin};
  const MediaLibrarySettings& settings = ctx_->Settings();
  for (const DirEntry& e : entries) {
    // A skipped file does not strike out its row, so a file that turned hidden loses its row
    // below.
    if (e.isDirectory || (e.attributes & kSkippedAttributes) != 0) continue;
    auto it = map.find(ToUpper(e.name));
    if (it != map.end()) {
      // The row is current, so its reference is dropped along with the entry. The file is queued
      // all the same, known or new.
      it->second->Release();
      map.erase(it);
    }
    const std::u16string full = PathJoin(dir, e.name);
    base.push_back(ScanItem{settings.ScanFolderBaseMask, location, full});
    meta.push_back(ScanItem{settings.ScanFolderMetaMask, location, full});
  }
  base.push_back(end);
  meta.push_back(end);
  // Both lists hold the same files between the same markers but differ in mask and queue: the base
  // work is queued as priority, the meta work as normal.
  ScanInterestItemsWorker(std::move(base), kInfoPriority, 0);
  ScanInterestItemsWorker(std::move(meta), kInfoNormal, 0);

  // What is left are the rows of files that have gone (or became hidden).
  DeleteRecords(map, 2, location, 0);
  // The release comes after DeleteRecords, which still reads the type, id and path of the deleted
  // rows.
  ReleaseMap(&map);
  DebugLogW(u"[QXMediaLibrary][ScanFolder_worker] Leave");
  return S_OK;
}

}  // namespace qxml
