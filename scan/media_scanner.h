// MediaScanner: the scan subsystem as far as it is built: the watched-folder
// lists with their IAgent methods (reading the WatchingList table, the
// watch-all values in the registry, membership and display folders, the
// watched-list gate) and the per-file scan entry IAgent::ScanMediaEx. The
// library object forwards those methods here.
//
// It reaches the library through its LibraryContext, writes through the
// CommitBatcher and parses through the MediaParser it is given (the media
// passes, which sit beside scan/).
//
// Thread-safety: any thread. The lists guard themselves (CWatchingList's
// locks); the first membership test may load them on two threads at once,
// which only repeats the load.
#ifndef QXML_SCAN_MEDIA_SCANNER_H_
#define QXML_SCAN_MEDIA_SCANNER_H_

#include <atomic>

#include "core/library_context.h"
#include "data/media_parser.h"
#include "qxml/media_library.h"
#include "scan/commit_batcher.h"
#include "scan/watching_list.h"

namespace qxml {

class MediaScanner {
 public:
  MediaScanner(LibraryContext* ctx, CommitBatcher* batcher, MediaParser* parser)
      : ctx_(ctx), batcher_(batcher), parser_(parser) {}
  MediaScanner(const MediaScanner&) = delete;
  MediaScanner& operator=(const MediaScanner&) = delete;

  // The IAgent methods of the same names.
  [[nodiscard]] HRESULT WatchingList_GetWatchingList(int mediaType, BOOL* watchAll, WCHAR** paths,
                                       int* ioCount, int maxChars, int* isDefault, int* isWin7,
                                       int* isCustom);
  [[nodiscard]] HRESULT ReloadWatchingList(int mediaType);
  BOOL IsPathInWatchingList(int mediaType, const WCHAR* path);
  BOOL IsDisplayFolder(int mediaType, const WCHAR* path);
  [[nodiscard]] HRESULT WatchingList_AddDisplayFolder(int mediaType, const WCHAR* path);
  [[nodiscard]] HRESULT WatchingList_RemoveDisplayFolder(int mediaType, BOOL clearAll, const WCHAR* path);
  [[nodiscard]] HRESULT ResetWatchingListEvent();
  [[nodiscard]] HRESULT SetWatchingListEvent();
  [[nodiscard]] HRESULT ScanMediaEx(const WCHAR* path, IRecordList** out, BOOL commitNow, uint32_t scanMask,
                      int32_t location);
  // CMediaLibrary::WatchingList_SetWatchingAllDriveRegKey and ...Get...
  // (see server/media_library.h).
  [[nodiscard]] HRESULT WatchingList_SetWatchingAllDriveRegKey(int mediaType, BOOL on);
  [[nodiscard]] HRESULT WatchingList_GetWatchingAllDriveRegKey(int mediaType, BOOL* on);

  CWatchingList& WatchingList() { return m_watchingList; }
  // IAgent::Initialize: the lists are loaded again on the next membership
  // test.
  void ForgetWatchingListLoaded() { m_bWatchingListLoaded.store(FALSE); }
  // Whether the lists of the three types were loaded once, and the mark
  // the background scan sets after it loaded them.
  bool IsWatchingListLoaded() const { return m_bWatchingListLoaded.load() != FALSE; }
  void MarkWatchingListLoaded() { m_bWatchingListLoaded.store(TRUE); }

 private:
  LibraryContext* const ctx_;
  CommitBatcher* const batcher_;
  MediaParser* const parser_;
  CWatchingList m_watchingList;
  std::atomic<BOOL> m_bWatchingListLoaded{FALSE};
};

}  // namespace qxml

#endif  // QXML_SCAN_MEDIA_SCANNER_H_
