// CWatchingList: the in-memory watched-folder lists of the three media types
// that have them (1 picture, called Photo in the log lines; 2 music; 4 video).
//
// For each type it holds the watch-all flag, the watched folders (from the
// WatchingList table, nested folders removed), the pending folders that the
// watched-folder pass still has to walk, and the display folders that the
// host marked (kept in memory only, keyed by the upper-cased path).
//
// Thread-safety: every method may be called from any thread. Each list has
// its own lock; the only nesting is a type's folder lock, then the same
// type's pending lock (UpdateWatchingList). No method calls out while it
// holds a lock. The watch-all flags are atomic words read without a lock.
//
// A type other than 1, 2 or 4 gets the result each method names.
#ifndef QXML_SCAN_WATCHING_LIST_H_
#define QXML_SCAN_WATCHING_LIST_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "qxml/base.h"

class CWatchingList {
 public:
  // Empty lists; every type watches all drives.
  CWatchingList();
  virtual ~CWatchingList();
  CWatchingList(const CWatchingList&) = delete;
  CWatchingList& operator=(const CWatchingList&) = delete;

  // Empties the watched folders and the display sets and sets the three
  // watch-all flags to 1. Called once, by the constructor.
  void Reset();

  // Replaces the type's watch-all flag and its watched folders (entries with
  // an empty text are skipped, nested folders removed) and restarts its
  // pending list from the watched folders. Returns 0 for another type, else 1.
  [[nodiscard]] BOOL UpdateWatchingList(int type, BOOL watchAll, const char16_t* const* folders, int count);

  // Keeps, in order and with their own text, the entries that are not below
  // another entry; of entries naming the same folder (ignoring a-z case and
  // a final backslash) only the first stays. Returns 1.
  static BOOL RemoveNestedFolders(std::vector<std::u16string>& folders);

  // The type's watch-all flag; 1 for another type.
  BOOL IsWatchAll(int type) const;

  // 1 when the type watches all drives or the path (upper-cased, with a
  // final backslash) begins with one of its watched folders. 0 for a NULL or
  // empty path and for another type.
  BOOL IsInWatchingList(int type, const char16_t* path);

  // 1 when the upper-cased path is one of the type's display folders (no
  // backslash normalisation). 0 for a NULL or empty path, another type.
  BOOL IsDisplayFolder(int type, const char16_t* path);

  // remove FALSE: adds the upper-cased path (S_OK also when present).
  // remove TRUE, clearAll 0: removes it; E_FAIL when it was not there.
  // remove TRUE, clearAll non-zero: empties the set; path is not read.
  // E_FAIL for a NULL path (unless clearAll is 1) and for another type.
  [[nodiscard]] HRESULT ModifyDisplayFolders(int type, BOOL remove, BOOL clearAll, const char16_t* path);

  // 0 when the type watches all drives, its pending list is empty or the
  // type is unknown; else copies the front into *out and returns 1.
  [[nodiscard]] BOOL GetFirstPendingFolder(int type, std::u16string* out);
  // Removes the front of the pending list whatever the watch-all flag; 1
  // when one was removed, 0 otherwise and for another type.
  [[nodiscard]] BOOL PopPendingFolder(int type);

  // Test and diagnostics helpers: copies of the current lists.
  std::vector<std::u16string> GetWatchedFolders(int type);
  std::vector<std::u16string> GetPendingFolders(int type);

 private:
  // The members of one type, reached by type number.
  struct TypeLists {
    std::vector<std::u16string>* folders;
    std::vector<std::u16string>* pending;
    std::map<std::u16string, int>* display;
    std::atomic<BOOL>* watchAll;
    qxml::CriticalSection* folderLock;
    qxml::CriticalSection* pendingLock;
    qxml::CriticalSection* displayLock;
    const char16_t* logName;  // "Photo", "Music" or "Video"
  };
  // false for a type other than 1, 2 and 4.
  [[nodiscard]] bool ListsOf(int type, TypeLists* out) const;

  // Watched folders, texts unchanged, nested folders removed.
  std::vector<std::u16string> m_vecPhotoFolders;  // guarded by m_csPhotoFolders
  std::vector<std::u16string> m_vecMusicFolders;  // guarded by m_csMusicFolders
  std::vector<std::u16string> m_vecVideoFolders;  // guarded by m_csVideoFolders
  // Folders the watched-folder pass still has to walk, front first.
  std::vector<std::u16string> m_vecPhotoPending;  // guarded by m_csPhotoPending
  std::vector<std::u16string> m_vecMusicPending;  // guarded by m_csMusicPending
  std::vector<std::u16string> m_vecVideoPending;  // guarded by m_csVideoPending
  // Display folders keyed by the upper-cased path; the value is always 0.
  std::map<std::u16string, int> m_mapPhotoDisplayFolders;  // guarded by m_csPhotoDisplay
  std::map<std::u16string, int> m_mapMusicDisplayFolders;  // guarded by m_csMusicDisplay
  std::map<std::u16string, int> m_mapVideoDisplayFolders;  // guarded by m_csVideoDisplay
  // Watch-all flags, read and written without a lock.
  std::atomic<BOOL> m_bPhotoWatchAll{1};
  std::atomic<BOOL> m_bMusicWatchAll{1};
  std::atomic<BOOL> m_bVideoWatchAll{1};
  mutable qxml::CriticalSection m_csPhotoFolders;
  mutable qxml::CriticalSection m_csMusicFolders;
  mutable qxml::CriticalSection m_csVideoFolders;
  mutable qxml::CriticalSection m_csPhotoPending;
  mutable qxml::CriticalSection m_csMusicPending;
  mutable qxml::CriticalSection m_csVideoPending;
  mutable qxml::CriticalSection m_csPhotoDisplay;
  mutable qxml::CriticalSection m_csMusicDisplay;
  mutable qxml::CriticalSection m_csVideoDisplay;
};

#endif  // QXML_SCAN_WATCHING_LIST_H_
