// BackgroundScan: setting a type's watched folders and the watching states
// of the catalogue rows.
#include <set>
#include <vector>

#include "core/debug_log.h"
#include "data/sql_query.h"
#include "data/watching_state.h"
#include "platform/text.h"
#include "scan/background_scan.h"

namespace qxml {

namespace {

// Folder texts longer than this are not watched folders (they would be cut
// to a different folder).
constexpr size_t kMaxFolderChars = 1023;

// One stored row copied out of its record, so the record can be released while the list is still
// being read. A text that cannot be read leaves folder empty.
struct StoredRow {
  std::u16string folder;
  DWORD isDefault = 0;
  DWORD isWin7 = 0;
  DWORD isCustom = 0;
};

// A field that cannot be read counts as 0, so the row is treated as not having that flag. The
// second assignment discards anything a failed getter may have written to v.
DWORD DwordOf(IMediaLibraryRecord* r, DWORD id) {
  DWORD v = 0;
  if (FAILED(r->GetFieldValue_DWORD(id, &v))) v = 0;
  return v;
}

// Sets the suppression words for the life of the object.
class ScopedSuppression {
 public:
  ScopedSuppression(std::atomic<int32_t>* events, std::atomic<int32_t>* reload)
      : events_(events), reload_(reload) {
    // Either pointer may be null; that word is then left out here and in the destructor.
    if (events_ != nullptr) events_->store(1);
    if (reload_ != nullptr) reload_->store(1);
  }
  ~ScopedSuppression() {
    if (events_ != nullptr) events_->store(0);
    if (reload_ != nullptr) reload_->store(0);
  }
  // Not copyable, because the destructor of a copy would clear the words while the original scope
  // is still open.
  ScopedSuppression(const ScopedSuppression&) = delete;
  ScopedSuppression& operator=(const ScopedSuppression&) = delete;

 private:
  std::atomic<int32_t>* events_;
  std::atomic<int32_t>* reload_;
};

// The {old, new} states of enabling (0 -> 1, 3 -> 4) or disabling
// (1 -> 0, 4 -> 3); other states (host rows) never change.
void StatePairs(BOOL enable, int pairs[2][2]) {
  const int outside = static_cast<int>(WATCHING_STATE_SCANNED_OUTSIDE);
  const int inside = static_cast<int>(WATCHING_STATE_SCANNED_INSIDE);
  const int itunesOut = static_cast<int>(WATCHING_STATE_ITUNES_OUTSIDE);
  const int itunesIn = static_cast<int>(WATCHING_STATE_ITUNES_INSIDE);
  // The two pairs do not chain: no new state is the old state of the other pair. Enabling runs 0
  // to 1 and 3 to 4, so the statements can run in either order without moving a row twice.
  pairs[0][0] = enable ? outside : inside;
  pairs[0][1] = enable ? inside : outside;
  pairs[1][0] = enable ? itunesOut : itunesIn;
  pairs[1][1] = enable ? itunesIn : itunesOut;
}

}  // namespace

HRESULT BackgroundScan::SetWatchingStateForType(int mediaType, BOOL enable) {
  return SetWatchingStates(mediaType, enable, nullptr);
}

HRESULT BackgroundScan::SetWatchingStateForFolder(int mediaType, BOOL enable,
                                                  const WCHAR* folder) {
  // SetWatchingStates reads a null folder as the whole type, so without this test a missing path
  // would switch every row of the type.
  if (folder == nullptr) return E_INVALIDARG;
  return SetWatchingStates(mediaType, enable, folder);
}

HRESULT BackgroundScan::SetWatchingStates(int mediaType, BOOL enable, const WCHAR* folder) {
  IAgent* agent = ctx_->Agent();
  int pairs[2][2];
  StatePairs(enable, pairs);
  // The folder argument picks the statement pair: with a folder the IN_FOLDER kinds, without one
  // the kinds for the whole type.
  const int info = folder != nullptr ? SQLQK_SET_WATCH_STATE_IN_FOLDER : SQLQK_SET_WATCH_STATE;
  const int lists = folder != nullptr ? SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER
                                      : SQLQK_SET_PLAYLIST_WATCH_STATE;
  HRESULT r = S_OK;
  // Four statements run in all: both state pairs for the first kind, then both for the playlist
  // kind. A failing one does not stop the rest.
  for (int kind : {info, lists}) {
    for (const auto& p : pairs) {
      CSQLQuery q(kind, mediaType, nullptr, folder, &p[0], &p[1], nullptr);
      // OR keeps the sign bit of a failure, so FAILED(r) holds if one of the four failed. The
      // merged value may equal none of the single codes, so test it only with FAILED or SUCCEEDED.
      r |= agent->ExecSQL(&q, -1, 0, 0);
    }
  }
  return r;
}

HRESULT BackgroundScan::WatchingList_SetWatchingListEx(int mediaType, BOOL watchAll,
                                                       const WCHAR** folders, int count,
                                                       uint32_t isDefault, uint32_t isWin7,
                                                       uint32_t isCustom) {
  DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] Enter \n");
  if (!ctx_->Settings().SupportWatchingList) return E_FAIL;
  // The requested folders: NULL, over-long and repeated entries are left
  // out (a repeat would be inserted twice), each with a log line.
  std::vector<std::u16string> requested;
  {
    std::set<std::u16string> seen;
    // A null array or a count of 0 gives an empty request. With watchAll 0 that removes every
    // stored row that matches the flags.
    for (int i = 0; folders != nullptr && i < count; ++i) {
      if (folders[i] == nullptr) {
        DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] input list[%d] is NULL, "
                  u"skipped \n",
                  i);
        continue;
      }
      const std::u16string f(folders[i]);
      DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] input list[%d] = %s \n", i, f);
      if (f.empty() || f.size() > kMaxFolderChars) {
        DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] input list[%d] is empty or "
                  u"too long, skipped \n",
                  i);
        continue;
      }
      const std::u16string upper = ToUpper(f);
      if (!seen.insert(upper).second) {
        DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] input list[%d] repeats %s, "
                  u"skipped \n",
                  i, upper);
        continue;
      }
      requested.push_back(upper);
    }
  }

  // Held until the function returns, on each path out, so the words are still set when the resume
  // request is sent.
  ScopedSuppression suppress(parts_.suppressServiceEvents, parts_.suppressServiceReload);
  DatabaseDispatcher* db = parts_.database;
  // Sampled once, so the resume at the end depends on the same answer as the pause here.
  const bool service = db->GetServiceConnection() != nullptr;
  if (service) {
    const HRESULT hr = db->ServiceRequest(SVCREQ_PAUSE_ALL_SCAN_THREAD, 0, 0, nullptr, 0);
    // Leaves before the stored list is read or a state is changed.
    if (FAILED(hr)) return hr;
  }

  IAgent* agent = ctx_->Agent();
  bool changed = false;
  bool newFolders = false;
  // The stored list, read whole (no row count limit).
  BOOL storedWatchAll = 0;
  HRESULT r = parts_.scanner->WatchingList_GetWatchingAllDriveRegKey(mediaType, &storedWatchAll);
  std::vector<StoredRow> stored;
  if (SUCCEEDED(r)) {
    CSQLQuery q(SQLQK_WATCHING_LIST_OF_TYPE, mediaType, nullptr, nullptr, nullptr, nullptr,
                nullptr);
    IQueryResult* rows = nullptr;
    r = agent->Query(&q, &rows, -1, 0);
    // Without this a type with no stored folders would count as failed, and its first list could
    // never be written.
    if (r == QXML_E_NO_ROWS) r = S_OK;  // no folder stored yet
    if (rows != nullptr) {
      DWORD n = 0;
      rows->GetCount(&n);
      for (DWORD i = 0; i < n; ++i) {
        IMediaLibraryRecord* row = nullptr;
        if (FAILED(rows->GetItem(i, &row)) || row == nullptr) continue;
        const WCHAR* text = nullptr;
        DWORD cch = 0;
        StoredRow s;
        if (SUCCEEDED(row->GetFieldValue_WSTR(FID_WatchingList_folderPath, &text, &cch)) &&
            text != nullptr) {
          s.folder = text;
        }
        s.isDefault = DwordOf(row, FID_WatchingList_IsDefault);
        s.isWin7 = DwordOf(row, FID_WatchingList_IsWin7);
        s.isCustom = DwordOf(row, FID_WatchingList_IsCustom);
        row->Release();
        // The index is the position in stored, which falls behind i once an unreadable row has
        // been skipped.
        DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] original list[%d] = %s \n",
                  static_cast<int>(stored.size()), s.folder);
        stored.push_back(std::move(s));
      }
      rows->Release();
    }
  }

  // If the flag or the stored list could not be read, nothing is changed, but the service is still
  // resumed below.
  if (SUCCEEDED(r)) {
    // Compared as truth values, so a stored 1 and a passed 2 count as equal.
    if ((storedWatchAll != 0) != (watchAll != 0)) {
      r = parts_.scanner->WatchingList_SetWatchingAllDriveRegKey(mediaType, watchAll);
      changed = true;
    }
    if (watchAll) {
      // Turning watch-all on only switches the states; the requested folders are ignored and the
      // stored rows stay. If it was already on, nothing happens.
      if (storedWatchAll == 0) {
        r = SetWatchingStateForType(mediaType, TRUE);
        newFolders = true;
      }
    } else {
      // A flag passed as 0 places no condition on the row. With isDefault 1 and the others 0, a
      // row with IsDefault and IsWin7 set matches, and a row with only IsCustom set does not.
      const auto matches = [&](const StoredRow& s) {
        return (isDefault == 0 || s.isDefault != 0) && (isWin7 == 0 || s.isWin7 != 0) &&
               (isCustom == 0 || s.isCustom != 0);
      };
      // The whole type is switched off first, then the folders that remain watched are switched on
      // again; the reverse order would undo them. Example: A is stored as default, B as custom,
      // and the call passes C with isDefault 1. C is switched on and inserted, B is switched on
      // and kept, A is deleted and stays off.
      r = SetWatchingStateForType(mediaType, FALSE);
      std::vector<std::u16string> inserts;
      for (const std::u16string& x : requested) {
        bool both = false;
        for (const StoredRow& s : stored) {
          // The same folder stored under flags that do not match is not a hit, so it gets a
          // further row with the flags of this call.
          if (matches(s) && s.folder == x) both = true;
        }
        if (both) {
          DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] in both watchlist = %s \n",
                    x);
        } else {
          DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] in input watchlist (only) "
                    u"= %s \n",
                    x);
          inserts.push_back(x);
          changed = true;
          newFolders = true;
        }
        r = SetWatchingStateForFolder(mediaType, TRUE, x.c_str());
      }
      for (const StoredRow& s : stored) {
        if (!matches(s)) {
          DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] in original watchlist "
                    u"(diff attr, don't delete) = %s \n",
                    s.folder);
          // The row belongs to another flag set and stays, so its folder must recover from the
          // switch-off above.
          r = SetWatchingStateForFolder(mediaType, TRUE, s.folder.c_str());
          continue;
        }
        bool kept = false;
        for (const std::u16string& x : requested) kept = kept || x == s.folder;
        if (kept) continue;
        DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] in original watchlist (same "
                  u"attr, need delete) = %s \n",
                  s.folder);
        const int flags[3] = {static_cast<int>(isDefault), static_cast<int>(isWin7),
                              static_cast<int>(isCustom)};
        CSQLQuery q(SQLQK_WATCHING_FOLDER_EXACT, mediaType, s.folder.c_str(), nullptr, &flags[0],
                    &flags[1], &flags[2]);
        IMediaLibraryRecord* row = nullptr;
        agent->QuerySingleRecord(&q, &row, -1, 0);
        if (row != nullptr) {
          agent->DeleteRecord(row, -1, 0);
          row->Release();
        }
        changed = true;
      }
      for (const std::u16string& x : inserts) {
        IMediaLibraryRecord* row = nullptr;
        if (FAILED(agent->CreateRecord(TF_WatchingList, &row)) || row == nullptr) continue;
        const DWORD type =
            mediaType == MEDIA_TYPE_PICTURE || mediaType == MEDIA_TYPE_MUSIC ||
                    mediaType == MEDIA_TYPE_VIDEO
                ? static_cast<DWORD>(mediaType)
                : 0;
        row->SetFieldValue_DWORD(FID_WatchingList_mediaType, type);
        // The length passed includes the terminating null.
        row->SetFieldValue_WSTR(FID_WatchingList_folderPath, x.c_str(),
                                static_cast<DWORD>(x.size() + 1));
        row->SetFieldValue_DWORD(FID_WatchingList_IsDefault, isDefault);
        row->SetFieldValue_DWORD(FID_WatchingList_IsWin7, isWin7);
        row->SetFieldValue_DWORD(FID_WatchingList_IsCustom, isCustom);
        agent->InsertRecord(row, -1, 0);
        row->Release();
      }
    }
    // Comes after the deletes and inserts, so the reload follows the finished table changes.
    if (changed) agent->ReloadWatchingList(mediaType);
  }

  if (service) {
    // The update is sent before the resume. Its last number is 1 when a folder was added or
    // watch-all was turned on; a call that only removes folders sends 0.
    if (changed) {
      (void)db->ServiceRequest(SVCREQ_UPDATE_WATCHING_STATUS, static_cast<uint32_t>(mediaType),
                               newFolders ? 1 : 0, nullptr, 0);
    }
    (void)db->ServiceRequest(SVCREQ_RESUME_ALL_SCAN_THREAD, 0, 0, nullptr, 0);
  }
  DebugLogW(u"[CMediaLibrary][WatchingList_SetWatchingListEx] Leave \n");
  return r;
}

}  // namespace qxml
