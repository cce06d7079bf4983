// The IAgent methods of the watched-folder lists and the per-file scan
// entry, forwarded to the scan subsystem (qxml::MediaScanner, scan/), and
// the change-block column extraction.
#include "server/media_library.h"
#include "core/interface_guard.h"

// Passes the watched-folder calls and the single-file scan to m_scanner, whose answer is what the
// caller gets. Adding or removing a display folder also tells the service process when
// SupportWatchingList is on, so that its separate lists can follow. Reading columns out of a query
// result is the exception: it goes to GetMediaArraysFromResultEx on this object. The two drive-key
// methods call the scanner directly, while the others run inside a guard.
HRESULT CMediaLibrary::WatchingList_SetWatchingAllDriveRegKey(int mediaType, BOOL on) {
  return m_scanner.WatchingList_SetWatchingAllDriveRegKey(mediaType, on);
}

HRESULT CMediaLibrary::WatchingList_GetWatchingAllDriveRegKey(int mediaType, BOOL* on) {
  return m_scanner.WatchingList_GetWatchingAllDriveRegKey(mediaType, on);
}

HRESULT CMediaLibrary::WatchingList_GetWatchingList(int mediaType, BOOL* watchAll, WCHAR** paths,
                                                    int* ioCount, int maxChars, int* isDefault,
                                                    int* isWin7, int* isCustom) {
  return qxml::GuardedCall(u"WatchingList_GetWatchingList", [&]() -> HRESULT {
    return m_scanner.WatchingList_GetWatchingList(mediaType, watchAll, paths, ioCount, maxChars,
                                                  isDefault, isWin7, isCustom);
  });
}

HRESULT CMediaLibrary::ReloadWatchingList(int mediaType) {
  return qxml::GuardedCall(u"ReloadWatchingList", [&]() -> HRESULT {
    return m_scanner.ReloadWatchingList(mediaType);
  });
}

BOOL CMediaLibrary::IsPathInWatchingList(int mediaType, const WCHAR* path) {
  // FALSE is also the guard's fallback, so a caller cannot tell a failed check from a path that is
  // not in the list.
  return qxml::GuardedCallOr(u"IsPathInWatchingList", BOOL{FALSE}, [&]() -> BOOL {
    return m_scanner.IsPathInWatchingList(mediaType, path);
  });
}

BOOL CMediaLibrary::IsDisplayFolder(int mediaType, const WCHAR* path) {
  return qxml::GuardedCallOr(u"IsDisplayFolder", BOOL{FALSE}, [&]() -> BOOL {
    return m_scanner.IsDisplayFolder(mediaType, path);
  });
}

HRESULT CMediaLibrary::WatchingList_AddDisplayFolder(int mediaType, const WCHAR* path) {
  return qxml::GuardedCall(u"WatchingList_AddDisplayFolder", [&] {
    // The scanner goes first and its result is kept. hr is not tested before the service is told,
    // so the service hears of the folder even when the scanner reports a failure.
    const HRESULT hr = m_scanner.WatchingList_AddDisplayFolder(mediaType, path);
    // The service keeps its own lists; its answer is not looked at.
    if (m_settings.SupportWatchingList) (void)m_service.AddDisplayFolder(mediaType, path);
    // If the scanner gives S_OK and the service gives E_FAIL because there is no pipe client, the
    // caller still gets S_OK.
    return hr;
  });
}

HRESULT CMediaLibrary::WatchingList_RemoveDisplayFolder(int mediaType, BOOL clearAll,
                                                        const WCHAR* path) {
  return qxml::GuardedCall(u"WatchingList_RemoveDisplayFolder", [&] {
    const HRESULT hr = m_scanner.WatchingList_RemoveDisplayFolder(mediaType, clearAll, path);
    // With the setting off, the service is not called at all and only the scanner's lists are
    // affected. ReadBool accepts just the word TRUE, in any case, so "1" in the INI file leaves
    // this off.
    if (m_settings.SupportWatchingList) {
      (void)m_service.RemoveDisplayFolder(mediaType, clearAll, path);
    }
    return hr;
  });
}

// Follow a reset with SetWatchingListEvent on every path, early returns included, because threads
// may be waiting on the watched-list gate.
HRESULT CMediaLibrary::ResetWatchingListEvent() {
  return qxml::GuardedCall(u"ResetWatchingListEvent", [&]() -> HRESULT {
    return m_scanner.ResetWatchingListEvent();
  });
}

HRESULT CMediaLibrary::SetWatchingListEvent() {
  return qxml::GuardedCall(u"SetWatchingListEvent", [&]() -> HRESULT {
    return m_scanner.SetWatchingListEvent();
  });
}

HRESULT CMediaLibrary::GetMediaArraysFromResult(IQueryResult* result, uint32_t table, int32_t* ids,
                                                std::vector<std::u16string>* paths, int64_t* dates,
                                                int32_t* ratings, uint32_t* count) {
  return qxml::GuardedCall(u"GetMediaArraysFromResult", [&]() -> HRESULT {
    // The nullptr stands for the one output that the Ex form has and this signature lacks. It must
    // stay between ratings and count, as the arguments are matched by position.
    return GetMediaArraysFromResultEx(result, table, ids, paths, dates, ratings, nullptr, count);
  });
}

HRESULT CMediaLibrary::ScanMediaEx(const WCHAR* path, IRecordList** out, BOOL commitNow,
                                   uint32_t scanMask, int32_t location) {
  return qxml::GuardedCall(u"ScanMediaEx", [&]() -> HRESULT {
    // scanMask and location are both integers that convert silently, so a swap would compile and
    // scan with the wrong mask.
    return m_scanner.ScanMediaEx(path, out, commitNow, scanMask, location);
  });
}
