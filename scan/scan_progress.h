// ScanQueues: the four category queues of the whole-drive pass (Music,
// Picture, Video, Extra) and their progress in the registry.
//
// The host names root folders per category (SetScanFolders); each queue
// walks its roots one after the other, each breadth-first, and hands out one
// folder at a time (GetNextScanFolder) until the pass says it is done with
// it (AdvanceScanQueue). Progress is kept under
// HKCU\<registry path>\Scan\<category>\<n> (RootPath, LastPath, Finish), so
// a later run, in the same or a new process, goes on where the last one
// stopped: finished roots are skipped and the pending list of the first
// unfinished root is rebuilt from its LastPath in the order the live walk
// would have taken.
//
// Walks never follow a link to a folder, never enter /proc, /sys, /dev or
// /run, never enter a folder that is another drive letter's root, and skip
// hidden, system, temporary and encrypted folders and folders the scan
// exclusion list names.
//
// Thread-safety: every public method may be called from any thread; the
// queues are guarded by m_csScanQueue, held for a whole call (listings and
// registry writes included). The registry store is safe between processes.
#ifndef QXML_SCAN_SCAN_PROGRESS_H_
#define QXML_SCAN_SCAN_PROGRESS_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "platform/sync.h"
#include "qxml/base.h"

namespace qxml {

// The progress of one root.
struct ScanProgress {
  std::u16string rootPath;  // as the host gave it
  std::u16string lastPath;  // the folder finished last under it; "" when none
  uint32_t finish = 0;      // 1: the whole root is finished; when written, only 0 or 1 is stored
};

using ScanProgressMap = std::map<std::u16string, ScanProgress>;

// The categories, in the order IAgent::SetScanFolders names them.
enum ScanCategory : int { kScanMusic = 0, kScanPicture = 1, kScanVideo = 2, kScanExtra = 3 };

class ScanQueues {
 public:
  explicit ScanQueues(LibraryContext* ctx) : ctx_(ctx) {}
  ScanQueues(const ScanQueues&) = delete;
  ScanQueues& operator=(const ScanQueues&) = delete;

  // IAgent::SetScanFolders: replaces the four queues from the roots and the
  // saved progress. S_OK always.
  HRESULT SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture, int nPicture,
                         const WCHAR** video, int nVideo, const WCHAR** extra, int nExtra);
  // IAgent::ResetScanProgress: every stored record of a named root gets an
  // empty LastPath and Finish 0; nothing is created. S_OK always.
  HRESULT ResetScanProgress(const WCHAR** paths, int count);

  // The next folder of the whole-drive pass (the same one again until it
  // is advanced), categories in the order of priority (0 Music, Picture,
  // Video; 1 Picture first; 2 Video first), Extra last (*fromMainQueue 0
  // once Extra was consulted). False when every queue is exhausted.
  BOOL GetNextScanFolder(std::u16string* out, BOOL* fromMainQueue, int priority);
  // The pass is done with folder (taken by value: the folder walked, not
  // whatever the front is now): the first category whose front it is moves
  // past it and, with record, records it as the root's LastPath (without,
  // the registry stays behind: a restart walks the folder again). False
  // when no front matched.
  BOOL AdvanceScanQueue(std::u16string folder, bool record = true);

  // Registry helpers, on HKCU\<registry path>\<keyPath> (keyPath such as
  // "Scan\Music"). Without a registry path nothing is read or written.
  LONG LoadScanProgress(const std::u16string& keyPath, ScanProgressMap* map) const;
  void SetScanProgressRegistry(const std::u16string& keyPath, const ScanProgress& progress,
                               bool create) const;

  // Whether a walk enters the folder joined (a subfolder found in a
  // listing, not hidden): not excluded, no pseudo file system, not another
  // drive letter's root.
  bool WalkEnters(const std::u16string& joined) const;
  // The subfolders of every folder of folders, in order, that a walk
  // enters (see the top).
  void CollectSubFolders(const std::list<std::u16string>& folders,
                         std::list<std::u16string>* out) const;
  // Restores the pending list of a walk of root whose last finished folder
  // was last: the folders of last's depth not yet taken, then the
  // subfolders of those of that depth already finished (last included).
  // last == root: root's subfolders; last not met: root itself.
  void RebuildPendingFromLastPath(const std::u16string& root, const std::u16string& last,
                                  std::list<std::u16string>* pending) const;

  // Copies for tests and progress displays.
  std::list<std::u16string> PendingForTest(ScanCategory c);
  std::list<std::u16string> RootsForTest(ScanCategory c);
  // The registry key path of a category ("Scan\Music" ...).
  static std::u16string KeyOf(ScanCategory c);

 private:
  struct Category {
    std::list<std::u16string> roots;
    std::list<std::u16string> pending;
    std::u16string current;
    ScanProgressMap saved;
  };
  void InitCategoryScanQueue(const WCHAR** roots, int count, const ScanProgressMap& saved,
                             const std::u16string& keyPath, Category* c);
  BOOL NextOfCategory(ScanCategory which, std::u16string* out);
  // True when the root is a folder on disk now (a missing root is never
  // written finished: its drive may only be unmounted).
  static bool RootIsThere(const std::u16string& root);

  LibraryContext* const ctx_;
  CriticalSection m_csScanQueue;  // guards m_categories
  Category m_categories[4];
};

}  // namespace qxml

#endif  // QXML_SCAN_SCAN_PROGRESS_H_
