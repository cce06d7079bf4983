// MediaScanner: the IAgent methods of the watched-folder lists and the
// per-file scan entry IAgent::ScanMediaEx.
#include <memory>
#include <string>
#include <vector>

#include "data/query_result.h"
#include "data/record_batch.h"
#include "data/sql_query.h"
#include "data/scan_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/paths.h"
#include "scan/media_scanner.h"

namespace {

bool IsListType(int mediaType) {
  return mediaType == MEDIA_TYPE_PICTURE || mediaType == MEDIA_TYPE_MUSIC ||
         mediaType == MEDIA_TYPE_VIDEO;
}

// The registry value that keeps a type's watch-all flag; NULL for another
// type.
const char16_t* WatchAllValueName(int mediaType) {
  switch (mediaType) {
    case MEDIA_TYPE_PICTURE:
      return u"WatchingAllDrivePhoto";
    case MEDIA_TYPE_MUSIC:
      return u"WatchingAllDriveMusic";
    case MEDIA_TYPE_VIDEO:
      return u"WatchingAllDriveVideo";
    default:
      return nullptr;
  }
}

// A reload reads at most this many folders in one go; a longer list is
// read again with room for all of it.
constexpr int kReloadFolderChars = 1024;
constexpr int kReloadReadTries = 3;

}  // namespace

namespace qxml {

// ---------------------------------------------------------------------------
// Watch-all flags in the registry.

HRESULT MediaScanner::WatchingList_SetWatchingAllDriveRegKey(int mediaType, BOOL on) {
  DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingAllDriveRegKey] Enter \n");
  if (!ctx_->Settings().SupportWatchingList) return E_FAIL;
  const char16_t* name = WatchAllValueName(mediaType);
  if (name == nullptr) {
    DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingAllDriveRegKey] type fail \n");
    return E_FAIL;
  }
  qxml::RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != qxml::ERROR_SUCCESS) {
    DebugLogW(
        u"[CMediaLibrary][WatchingList_SetWatchingAllDriveRegKey] Cannot open "
        u"m_strRegPath_QXMLkey \n");
    return E_FAIL;
  }
  const LONG rc = key.SetDword(name, on != 0 ? 1 : 0);
  key.Close();
  return rc == qxml::ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT MediaScanner::WatchingList_GetWatchingAllDriveRegKey(int mediaType, BOOL* on) {
  DebugLogW(u"[CMediaLibrary][WatchingList_GetWatchingAllDriveRegKey] Enter \n");
  if (!ctx_->Settings().SupportWatchingList) return E_FAIL;
  const char16_t* name = WatchAllValueName(mediaType);
  if (name == nullptr) {
    DebugLogW(u"[CMediaLibrary][WatchingList_GetWatchingAllDriveRegKey] type fail \n");
    return E_FAIL;
  }
  if (on == nullptr) return E_POINTER;
  qxml::RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != qxml::ERROR_SUCCESS) {
    DebugLogW(
        u"[CMediaLibrary][WatchingList_GetWatchingAllDriveRegKey] Cannot open "
        u"m_strRegPath_QXMLkey \n");
    return E_FAIL;
  }
  DWORD value = 0;
  if (key.QueryDword(name, &value) != qxml::ERROR_SUCCESS) {
    DebugLogW(
        u"[CMediaLibrary][WatchingList_GetWatchingAllDriveRegKey] Cannot open "
        u"WATCH_ALL_DRIVE_KEYPATH \n");
    key.Close();
    return E_FAIL;
  }
  *on = value != 0 ? 1 : 0;
  key.Close();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Watched-folder lists.

HRESULT MediaScanner::WatchingList_GetWatchingList(int mediaType, BOOL* watchAll, WCHAR** paths,
                                                   int* ioCount, int maxChars, int* isDefault,
                                                   int* isWin7, int* isCustom) {
  DebugLogW(u"[CMediaLibrary][WatchingList_GetWatchingList] Enter \n");
  if (!ctx_->Settings().SupportWatchingList || paths == nullptr) return E_FAIL;
  if (ioCount == nullptr) return E_POINTER;
  BOOL flag = 0;
  if (FAILED(WatchingList_GetWatchingAllDriveRegKey(mediaType, &flag))) return E_FAIL;
  if (watchAll != nullptr) *watchAll = flag;

  CSQLQuery query(SQLQK_WATCHING_LIST_OF_TYPE, mediaType, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
  IQueryResult* result = nullptr;
  const HRESULT hr = ctx_->Agent()->Query(&query, &result, -1, 0);
  if (FAILED(hr) && result != nullptr) {
    result->Release();
    result = nullptr;
  }
  const int capacity = *ioCount;
  *ioCount = 0;
  if (result == nullptr) return S_OK;

  DWORD n = 0;
  result->GetCount(&n);
  *ioCount = static_cast<int>(n);
  if (static_cast<int64_t>(n) > capacity) {
    result->Release();
    return S_FALSE;
  }
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(result->GetItem(i, &r)) || r == nullptr) continue;
    if (paths[i] == nullptr) {
      r->Release();
      result->Release();
      return E_FAIL;
    }
    const WCHAR* text = nullptr;
    DWORD cch = 0;
    const bool has = SUCCEEDED(r->GetFieldValue_WSTR(FID_WatchingList_folderPath, &text, &cch)) &&
                     text != nullptr;
    const size_t len = has ? qxml::WcsLen(text) : 0;
    // A folder that does not fit the caller's buffer is handed out empty,
    // never cut.
    if (maxChars > 0) {
      if (has && len + 1 < static_cast<size_t>(maxChars)) {
        qxml::WcsCopy(paths[i], static_cast<size_t>(maxChars), std::u16string_view(text, len));
      } else {
        paths[i][0] = 0;
      }
    }
    DWORD v = 0;
    if (isDefault != nullptr) {
      isDefault[i] = SUCCEEDED(r->GetFieldValue_DWORD(FID_WatchingList_IsDefault, &v)) ? v : 0;
    }
    if (isWin7 != nullptr) {
      isWin7[i] = SUCCEEDED(r->GetFieldValue_DWORD(FID_WatchingList_IsWin7, &v)) ? v : 0;
    }
    if (isCustom != nullptr) {
      isCustom[i] = SUCCEEDED(r->GetFieldValue_DWORD(FID_WatchingList_IsCustom, &v)) ? v : 0;
    }
    r->Release();
  }
  result->Release();
  return S_OK;
}

HRESULT MediaScanner::ReloadWatchingList(int mediaType) {
  if (!IsListType(mediaType)) return E_FAIL;
  if (!ctx_->Settings().SupportWatchingList) {
    return m_watchingList.UpdateWatchingList(mediaType, TRUE, nullptr, 0) ? S_OK : E_FAIL;
  }
  // Pass on only what the read filled: after a failed read the type has no
  // folders and the watch-all flag the read left (0). A list longer than
  // the buffers is read again with room for all of it.
  BOOL watchAll = 0;
  int rows = 0;
  std::vector<WCHAR> storage;
  std::vector<WCHAR*> buffers;
  HRESULT hr = S_FALSE;
  for (int attempt = 0; attempt < kReloadReadTries && hr == S_FALSE; ++attempt) {
    const int room = attempt == 0 ? 0 : rows;
    storage.assign(static_cast<size_t>(room) * kReloadFolderChars + 1, 0);
    buffers.assign(static_cast<size_t>(room) + 1, nullptr);
    for (int i = 0; i < room; ++i)
      buffers[i] = storage.data() + static_cast<size_t>(i) * kReloadFolderChars;
    rows = room;
    hr = WatchingList_GetWatchingList(mediaType, &watchAll, buffers.data(), &rows,
                                      kReloadFolderChars, nullptr, nullptr, nullptr);
  }
  if (hr != S_OK) rows = 0;
  return m_watchingList.UpdateWatchingList(mediaType, watchAll, buffers.data(), rows) ? S_OK
                                                                                       : E_FAIL;
}

BOOL MediaScanner::IsPathInWatchingList(int mediaType, const WCHAR* path) {
  if (path == nullptr || path[0] == 0) return 0;
  if (!ctx_->Settings().SupportWatchingList) return 1;
  // Two threads may both load the lists the first time; that only repeats
  // the load.
  if (!m_bWatchingListLoaded.load()) {
    DebugLogW(u"[QXML][WatchingList] First time Init watch list");
    // Fails only for a type that has no list, and these three have one.
    (void)ReloadWatchingList(MEDIA_TYPE_PICTURE);
    (void)ReloadWatchingList(MEDIA_TYPE_MUSIC);
    (void)ReloadWatchingList(MEDIA_TYPE_VIDEO);
    m_bWatchingListLoaded.store(TRUE);
  }
  return IsListType(mediaType) ? m_watchingList.IsInWatchingList(mediaType, path) : 0;
}

BOOL MediaScanner::IsDisplayFolder(int mediaType, const WCHAR* path) {
  if (path == nullptr || path[0] == 0) return 0;
  if (!ctx_->Settings().SupportWatchingList) return 1;
  return IsListType(mediaType) ? m_watchingList.IsDisplayFolder(mediaType, path) : 0;
}

HRESULT MediaScanner::WatchingList_AddDisplayFolder(int mediaType, const WCHAR* path) {
  DebugLogW(u"[CMediaLibrary][WatchingList_AddDisplayFolder] Enter \n");
  if (!ctx_->Settings().SupportWatchingList) return E_FAIL;
  const HRESULT hr = m_watchingList.ModifyDisplayFolders(mediaType, FALSE, FALSE, path);
  DebugLogW(u"[CMediaLibrary][WatchingList_AddDisplayFolder] Leave \n");
  return hr;
}

HRESULT MediaScanner::WatchingList_RemoveDisplayFolder(int mediaType, BOOL clearAll,
                                                       const WCHAR* path) {
  DebugLogW(u"[CMediaLibrary][WatchingList_RemoveDisplayFolder] Enter \n");
  if (!ctx_->Settings().SupportWatchingList) return E_FAIL;
  const HRESULT hr = m_watchingList.ModifyDisplayFolders(mediaType, TRUE, clearAll, path);
  DebugLogW(u"[CMediaLibrary][WatchingList_RemoveDisplayFolder] Leave \n");
  return hr;
}

HRESULT MediaScanner::ResetWatchingListEvent() {
  std::shared_ptr<qxml::Event> gate = ctx_->WatchingListGate();
  if (gate == nullptr) return E_FAIL;
  gate->Reset();
  return S_OK;
}

HRESULT MediaScanner::SetWatchingListEvent() {
  std::shared_ptr<qxml::Event> gate = ctx_->WatchingListGate();
  if (gate == nullptr) return E_FAIL;
  gate->Set();
  return S_OK;
}

// ---------------------------------------------------------------------------
// The per-file scan entry.

HRESULT MediaScanner::ScanMediaEx(const WCHAR* path, IRecordList** out, BOOL commitNow,
                                  uint32_t scanMask, int32_t location) {
  DebugLogW(u"[QXMediaLibrary][ScanMediaEx] file = %s \n", path);
  if (out == nullptr) return E_POINTER;
  // A path that does not fit the library's 1024-unit buffers is refused
  // before anything else, never cut.
  const size_t pathLen = qxml::WcsLen(path);
  if (path == nullptr || pathLen < 4 || pathLen >= qxml::kMaxPathUnits) return E_FAIL;

  // The additional formats count in a display folder of any type; all
  // three are asked.
  const std::u16string upperFolder = qxml::GetUpperFolderPath(path);
  BOOL additional = 0;
  for (int type : {MEDIA_TYPE_PICTURE, MEDIA_TYPE_MUSIC, MEDIA_TYPE_VIDEO}) {
    if (IsDisplayFolder(type, upperFolder.c_str())) additional = 1;
  }

  std::u16string working(path, pathLen);
  if (ctx_->Agent()->GetMediaTypeOfFile(path, 0, 0, 1) == MEDIA_TYPE_SHORTCUT) {
    working = qxml::ResolveShortcutTarget(path);
    if (working.size() >= qxml::kMaxPathUnits) return E_FAIL;
  }
  const uint32_t type = ctx_->Agent()->GetMediaTypeOfFile(working.c_str(), additional, 0, 1);
  if (type == MEDIA_TYPE_NONE) return E_FAIL;

  ScanFileData find;
  qxml::FileInfo info;
  // A working path still of the shortcut type is a shortcut that could not
  // be resolved: its existence is that of the link itself, not followed,
  // so one whose target is missing gets its list and is refused at the
  // size step.
  const bool shortcut = type == MEDIA_TYPE_SHORTCUT;
  bool found = false;
  if (!qxml::ResolvePathWithInfo(working, !shortcut, &find.posixPath, &info, &found)) {
    return E_FAIL;
  }
  if (!found || info.isDirectory || (!shortcut && !info.isRegular)) return E_FAIL;
  // A shortcut's own attributes are those of its target, when it has one.
  DWORD own = info.attributes;
  if (shortcut) {
    own = qxml::GetFileAttributesW(working);
    if (own == qxml::INVALID_FILE_ATTRIBUTES) own = 0;
  }
  if (qxml::IsHiddenOrSystemPathRemembered(working, own)) return E_FAIL;
  if (qxml::PathContainsAnyOf(working.c_str(), ctx_->FilterPaths())) return E_FAIL;

  // Split the working path: folder (drive and folder without the trailing
  // backslash; "X:" for a file in a drive root), file name in its case on
  // disk, extension with its dot.
  const size_t slash = working.find_last_of(u'\\');
  if (slash == std::u16string::npos) return E_FAIL;
  const std::u16string lastComponent = working.substr(slash + 1);
  const size_t dot = lastComponent.find_last_of(u'.');
  const std::u16string ext = dot == std::u16string::npos ? u"" : lastComponent.substr(dot);
  if (ext.size() < 3) return E_FAIL;
  std::u16string folder = working.substr(0, slash);
  find.fileName = qxml::Utf8ToUtf16(qxml::SplitPosixPath(find.posixPath).second);
  const size_t diskDot = find.fileName.find_last_of(u'.');
  const std::u16string fileName =
      diskDot == std::u16string::npos ? find.fileName : find.fileName.substr(0, diskDot);
  find.attributes = info.attributes;
  find.size = info.size;
  find.lastWrite = qxml::ToFILETIME(info.lastWrite);
  find.lastAccess = qxml::ToFILETIME(info.lastAccess);

  const std::u16string upperPath = qxml::ToUpper(working);
  const std::u16string upperExt = qxml::ToUpper(ext);
  qxml::ToUpperInPlace(folder);

  CQueryResult* list = CQueryResult::Create(u"IRecordList");
  if (list == nullptr) return E_OUTOFMEMORY;
  IQueryResult* listFace = list;
  *out = listFace;  // the caller owns the one reference of Create

  int64_t minSize = 0;
  switch (type) {
    case MEDIA_TYPE_PICTURE:
      minSize = ctx_->Settings().MinValidPicSize;
      break;
    case MEDIA_TYPE_MUSIC:
      minSize = ctx_->Settings().MinValidMusicSize;
      break;
    case MEDIA_TYPE_VIDEO:
      minSize = ctx_->Settings().MinValidVideoSize;
      break;
    case MEDIA_TYPE_PLAYLIST:
      break;
    default:
      return E_FAIL;  // a shortcut left unresolved
  }
  if (find.size < static_cast<uint64_t>(minSize)) return E_FAIL;

  const int accepted =
      parser_->ParseMedia(type, list, find, fileName.c_str(), folder.c_str(), upperPath.c_str(),
                          upperExt.c_str() + 1, scanMask, location);
  if (accepted == 0) return E_FAIL;

  if (commitNow) {
    ScopedRecordBatchSet batches(ctx_->Agent());
    DispatchRecordsToBatches(&listFace, batches.set);
    batcher_->CommitBatch(&batches.set, location, 4, 0);
    // The records tell what the commit did: a record that is neither
    // inserted nor updated was skipped (stop, shutdown, full disk) or
    // failed, and the call reports it.
    for (size_t i = 0; i < list->Size(); ++i) {
      const int32_t state = list->At(i)->GetRecordState();
      if (state != RS_INSERTED && state != RS_UPDATED) return E_FAIL;
    }
  }
  DebugLogW(u"[QXMediaLibrary][ScanMediaEx] Leave");
  return S_OK;
}

}  // namespace qxml
