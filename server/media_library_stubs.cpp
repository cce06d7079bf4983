// Methods whose subsystems are not built yet, one per line: E_NOTIMPL (or
// the nearest value for the few methods that do not return an HRESULT).
// A subsystem that builds a method deletes its line here and defines the
// method in a file of its own.
//
// Then the start-up and shutdown hooks: what each does while its subsystem
// does not exist yet (nothing was started, so there is nothing to stop).
// The owner of the subsystem moves its hook out and fills it; each
// thread-stopping hook stops its thread with StopWorkerThread, which does
// not wait when called on that thread itself.
#include "server/media_library.h"

// clang-format off
HRESULT CMediaLibrary::GetExtraItem(int, void*) { return E_NOTIMPL; }
HRESULT CMediaLibrary::StartExportDatabase(const WCHAR*) { return E_NOTIMPL; }
HRESULT CMediaLibrary::StartImportDatabase(const WCHAR*) { return E_NOTIMPL; }
uint32_t CMediaLibrary::AbortBackgroundScan(uint32_t, uint32_t) { return static_cast<uint32_t>(E_NOTIMPL); }
BOOL CMediaLibrary::QueryBackgroundScanStatus() { return FALSE; }
HRESULT CMediaLibrary::WatchingList_SetWatchingListEx(int, BOOL, const WCHAR**, int, uint32_t, uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT CMediaLibrary::BackgroundScan(uint32_t, uint32_t, uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT CMediaLibrary::SetScanFolders(const WCHAR**, int, const WCHAR**, int, const WCHAR**, int, const WCHAR**, int) { return E_NOTIMPL; }
HRESULT CMediaLibrary::ResetScanProgress(const WCHAR**, int) { return E_NOTIMPL; }
HRESULT CMediaLibrary::GetLastBackgroundScanFolder(WCHAR*) { return E_NOTIMPL; }
HRESULT CMediaLibrary::SetScanningPriority(int) { return E_NOTIMPL; }
HRESULT CMediaLibrary::PauseBackgroundScan(uint32_t) { return E_NOTIMPL; }
HRESULT CMediaLibrary::ResumeBackgroundScan(uint32_t) { return E_NOTIMPL; }
int CMediaLibrary::QueryBackgroundScanStatusEx() { return static_cast<int>(E_NOTIMPL); }
HRESULT CMediaLibrary::KickBackgroundScan() { return E_NOTIMPL; }
void CMediaLibrary::SetMediaTypeScanCompleted(int, BOOL) {}
void CMediaLibrary::ResetAllDriveDB() {}
HRESULT CMediaLibrary::CheckAllTableInDB() { return E_NOTIMPL; }
HRESULT CMediaLibrary::ResetAllDB() { return E_NOTIMPL; }

DWORD CMediaLibrary::CloseThreadScanFolder(DWORD, BOOL) { return 0; }
// clang-format on
