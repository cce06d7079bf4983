// The IAgent and IMediaLibraryExtra methods of the scanning threads, the
// folder and file-list scans and a file's rows, forwarded to the scan
// subsystem (qxml::ScanThreads, scan/).
#include "core/interface_guard.h"
#include "server/media_library.h"

// Hands scan requests to m_scanThreads and keeps no state here. Both folder scans meet in
// ScanFolderEx, so they share one path into the worker. The calls that return an HRESULT run
// inside GuardedCall, while the two that close threads pass their DWORD straight back.
HRESULT CMediaLibrary::ScanInterestItems(const ScanInterestItem* items, int32_t count,
                                         uint32_t request, uint32_t reserved) {
  return qxml::GuardedCall(u"ScanInterestItems", 
      [&] { return m_scanThreads.ScanInterestItems(items, count, request, reserved); });
}

HRESULT CMediaLibrary::ScanFolder(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                                  int32_t location) {
  // A plain folder scan is an extended one with force set to 0. No guard is needed here, as
  // ScanFolderEx has its own.
  return ScanFolderEx(folder, reserved1, reserved2, 0, location);
}

HRESULT CMediaLibrary::ScanFolderEx(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                                    BOOL force, int32_t location) {
  return qxml::GuardedCall(u"ScanFolderEx", [&] {
    return m_scanThreads.ScanFolder_worker(folder, reserved1, reserved2, force, location);
  });
}

HRESULT CMediaLibrary::ScanFileList(const WCHAR** files, int32_t count, BOOL videoScene,
                                    BOOL smallThumb, BOOL largeThumb, int32_t location) {
  return qxml::GuardedCall(u"ScanFileList", [&] {
    // The three BOOL arguments sit side by side, so swapping two of them would still compile; keep
    // their order.
    return m_scanThreads.ScanFileList(files, count, videoScene, smallThumb, largeThumb, location);
  });
}

// The argument is ignored: whatever value is passed, the same pause is requested.
HRESULT CMediaLibrary::PauseThumbnailScan(uint32_t) {
  return qxml::GuardedCall(u"PauseThumbnailScan", [&] { return m_scanThreads.PauseThumbnailScan(); });
}

// The argument is ignored here too, so it need not match the one given to PauseThumbnailScan.
HRESULT CMediaLibrary::ResumeThumbnailScan(uint32_t) {
  return qxml::GuardedCall(u"ResumeThumbnailScan", [&] { return m_scanThreads.ResumeThumbnailScan(); });
}

HRESULT CMediaLibrary::UpdateMediaByFileChange(const WCHAR* newPath, const WCHAR* oldPath,
                                               uint32_t* type, uint32_t* id, uint32_t* rating,
                                               uint32_t* year, uint32_t* month, int64_t* date,
                                               int* action, uint32_t scanMask, BOOL commitNow,
                                               int location) {
  return qxml::GuardedCall(u"UpdateMediaByFileChange", [&] {
    // The new path comes before the old one, and both have the same type, so the compiler will not
    // notice a swap.
    return m_scanThreads.UpdateMediaByFileChange(newPath, oldPath, type, id, rating, year, month,
                                                 date, action, scanMask, commitNow, location);
  });
}

// The DWORD is not an HRESULT, so do not test it with FAILED().
DWORD CMediaLibrary::CloseThreadInfoScan(DWORD timeoutMs, BOOL abort) {
  return m_scanThreads.CloseThreadInfoScan(timeoutMs, abort);
}

// Each close call has its own timeout, so calling both in turn adds the waits: 2000 ms each can
// mean about 4000 ms.
DWORD CMediaLibrary::CloseThreadThumbnailScan(DWORD timeoutMs, BOOL abort) {
  return m_scanThreads.CloseThreadThumbnailScan(timeoutMs, abort);
}
