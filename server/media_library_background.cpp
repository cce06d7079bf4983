// The IAgent methods of the background scan, the scan queues and the
// watched-folder setting (forwards to qxml::BackgroundScan, scan/; outside
// local mode the background scan and its queues are the service's, and
// its methods go to qxml::ServiceClient, service/), and
// those of export, import and maintenance (qxml::DatabaseMaintenance,
// data/).
#include "core/interface_guard.h"
#include "server/media_library.h"

// Routes scan control to one of two objects: BackgroundScanInService() picks m_service or
// m_background, which take matching arguments. The choice is made afresh at each call and nothing
// is remembered here, so start, pause, resume and abort reach the same scan only while that answer
// stays the same. Several methods skip the choice and use m_background directly, so check each one
// before assuming where it goes. Export, import, table checks and resets go to m_maintenance,
// which this code reaches without asking about the service.
HRESULT CMediaLibrary::BackgroundScan(uint32_t flags, uint32_t scanMask, uint32_t commitThreshold,
                                      uint32_t reserved) {
  return qxml::GuardedCall(u"BackgroundScan", [&] {
    return BackgroundScanInService()
               ? m_service.BackgroundScan(flags, scanMask, commitThreshold, reserved)
               : m_background.Start(flags, scanMask, commitThreshold, reserved);
  });
}

// The second argument is accepted but ignored; only the timeout is forwarded. The result is an
// unsigned number rather than an HRESULT, so the guard's fallback, E_UNEXPECTED, is cast to
// uint32_t and a caller sees 0x8000FFFF.
uint32_t CMediaLibrary::AbortBackgroundScan(uint32_t timeoutMs, uint32_t) {
  return qxml::GuardedCallOr(u"AbortBackgroundScan", static_cast<uint32_t>(E_UNEXPECTED),
                             [&] {
                               return BackgroundScanInService()
                                          ? m_service.AbortBackgroundScan(timeoutMs)
                                          : m_background.AbortBackgroundScan(timeoutMs);
                             });
}

// Goes straight to m_background, without the service choice and without a guard, so an exception
// thrown below would pass through to the caller.
DWORD CMediaLibrary::CloseThreadScanFolder(DWORD timeoutMs, BOOL abort) {
  return m_background.CloseThreadScanFolder(timeoutMs, abort);
}

// The unnamed argument is part of the signature only; neither target receives it.
HRESULT CMediaLibrary::PauseBackgroundScan(uint32_t) {
  return qxml::GuardedCall(u"PauseBackgroundScan", [&] {
    return BackgroundScanInService() ? m_service.PauseBackgroundScan()
                                     : m_background.PauseBackgroundScan();
  });
}

HRESULT CMediaLibrary::ResumeBackgroundScan(uint32_t) {
  return qxml::GuardedCall(u"ResumeBackgroundScan",
                           [&] {
                             return BackgroundScanInService() ? m_service.ResumeBackgroundScan()
                                                              : m_background.ResumeBackgroundScan();
                           });
}

// The priority is passed on as given, with no range check at this level.
HRESULT CMediaLibrary::SetScanningPriority(int priority) {
  return qxml::GuardedCall(u"SetScanningPriority",
                           [&] {
                             return BackgroundScanInService()
                                        ? m_service.SetScanningPriority(priority)
                                        : m_background.SetScanningPriority(priority);
                           });
}

HRESULT CMediaLibrary::KickBackgroundScan() {
  return qxml::GuardedCall(u"KickBackgroundScan", [&] {
    return BackgroundScanInService() ? m_service.KickBackgroundScan()
                                     : m_background.KickBackgroundScan();
  });
}

// Returns nothing, so the caller cannot learn from this call whether the value was taken by the
// chosen target.
void CMediaLibrary::SetMediaTypeScanCompleted(int mediaType, BOOL value) {
  qxml::GuardedCallVoid(u"SetMediaTypeScanCompleted",
                        [&] {
                          if (BackgroundScanInService()) {
                            m_service.SetMediaTypeScanCompleted(mediaType, value);
                          } else {
                            m_background.SetMediaTypeScanCompleted(mediaType, value);
                          }
                        });
}

// Asks m_background whichever object BackgroundScanInService() would choose. The guard's fallback
// is FALSE, which a caller cannot tell from a FALSE that m_background returned itself.
BOOL CMediaLibrary::QueryBackgroundScanStatus() {
  return qxml::GuardedCallOr(u"QueryBackgroundScanStatus", BOOL{FALSE},
                             [&] { return m_background.QueryBackgroundScanStatus(); });
}

// Like QueryBackgroundScanStatus, but with an int result and 0 as the fallback value.
int CMediaLibrary::QueryBackgroundScanStatusEx() {
  return qxml::GuardedCallOr(u"QueryBackgroundScanStatusEx", 0,
                             [&] { return m_background.QueryBackgroundScanStatusEx(); });
}

// The buffer arrives without a length and none is passed on, so the caller must supply one large
// enough for the folder path. The service's counterpart has a different name, ending in Svc.
HRESULT CMediaLibrary::GetLastBackgroundScanFolder(WCHAR* buffer) {
  return qxml::GuardedCall(u"GetLastBackgroundScanFolder",
                           [&] {
                             return BackgroundScanInService()
                                        ? m_service.GetLastBackgroundScanFolderSvc(buffer)
                                        : m_background.GetLastBackgroundScanFolder(buffer);
                           });
}

// Four lists, each an array followed by its own count, in the order music, picture, video, extra.
// The types of the four pairs are identical, so the compiler will not notice if two of them are
// swapped; keep the order the same in both branches.
HRESULT CMediaLibrary::SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture,
                                      int nPicture, const WCHAR** video, int nVideo,
                                      const WCHAR** extra, int nExtra) {
  return qxml::GuardedCall(u"SetScanFolders", [&] {
    return BackgroundScanInService()
               ? m_service.SetScanFolders(music, nMusic, picture, nPicture, video, nVideo, extra,
                                          nExtra)
               : m_background.SetScanFolders(music, nMusic, picture, nPicture, video, nVideo,
                                             extra, nExtra);
  });
}

// Not subject to the service choice: the paths go to m_background in every mode.
HRESULT CMediaLibrary::ResetScanProgress(const WCHAR** paths, int count) {
  return qxml::GuardedCall(u"ResetScanProgress",
                           [&] { return m_background.ResetScanProgress(paths, count); });
}

// Also goes to m_background in every mode. The last three arguments are all uint32_t, so their
// order has to be kept by hand.
HRESULT CMediaLibrary::WatchingList_SetWatchingListEx(int mediaType, BOOL watchAll,
                                                      const WCHAR** folders, int count,
                                                      uint32_t isDefault, uint32_t isWin7,
                                                      uint32_t isCustom) {
  return qxml::GuardedCall(u"WatchingList_SetWatchingListEx", [&] {
    return m_background.WatchingList_SetWatchingListEx(mediaType, watchAll, folders, count,
                                                       isDefault, isWin7, isCustom);
  });
}

// The returned HRESULT is whatever m_maintenance reports for the start of the export; nothing here
// waits or follows up.
HRESULT CMediaLibrary::StartExportDatabase(const WCHAR* target) {
  return qxml::GuardedCall(u"StartExportDatabase",
                           [&] { return m_maintenance.StartExportDatabase(target); });
}

HRESULT CMediaLibrary::StartImportDatabase(const WCHAR* source) {
  return qxml::GuardedCall(u"StartImportDatabase",
                           [&] { return m_maintenance.StartImportDatabase(source); });
}

HRESULT CMediaLibrary::CheckAllTableInDB() {
  return qxml::GuardedCall(u"CheckAllTableInDB", [&] { return m_maintenance.CheckAllTableInDB(); });
}

HRESULT CMediaLibrary::ResetAllDB() {
  return qxml::GuardedCall(u"ResetAllDB", [&] { return m_maintenance.ResetAllDB(); });
}

// Unlike ResetAllDB this has no result, so a failure inside m_maintenance cannot be reported
// through the return value.
void CMediaLibrary::ResetAllDriveDB() {
  qxml::GuardedCallVoid(u"ResetAllDriveDB", [&] { m_maintenance.ResetAllDriveDB(); });
}

// Called through the class name rather than through m_maintenance, so it uses no state of this
// library object. It is also outside the guard.
HRESULT CMediaLibrary::GetExtraItem(int index, void* item) {
  return qxml::DatabaseMaintenance::GetExtraItem(index, item);
}
