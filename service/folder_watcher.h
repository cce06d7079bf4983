// FolderWatcher: the service's watching of folders (requests 4 and 5) with
// inotify. Each change of a file directly inside a watched folder is handed
// to the change handler as the library's file-change action: 1 added (a
// file moved in), 2 removed (deleted or moved out), 3 modified (written and
// closed), 5 moved or renamed within the watched folders (old and new
// path). A watched folder that goes away (deleted, or its file system
// unmounted) is reported to the gone handler and no longer watched.
// Paths are in the library's Windows form.
//
// Thread-safety: Add and Remove from any thread; the handlers run on the
// watcher's own thread, one at a time. m_lock guards the watch table.
#ifndef QXML_SERVICE_FOLDER_WATCHER_H_
#define QXML_SERVICE_FOLDER_WATCHER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "qxml/base.h"

namespace qxml {

class FolderWatcher {
 public:
  // (action, newPath, oldPath, scanMask, location) of one change.
  using ChangeHandler = std::function<void(int action, const std::u16string& newPath,
                                           const std::u16string& oldPath, uint32_t scanMask,
                                           int32_t location)>;
  using GoneHandler = std::function<void(const std::u16string& folder)>;

  FolderWatcher(ChangeHandler onChange, GoneHandler onGone);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches the folder (Windows form); a folder watched already is watched
  // once (its scan mask and location are replaced). E_FAIL when it cannot
  // be resolved or is no folder, E_OUTOFMEMORY-like failures as E_FAIL.
  [[nodiscard]] HRESULT Add(const std::u16string& folder, uint32_t scanMask, int32_t location);
  // Stops watching it: S_OK, or E_FAIL when it was not watched.
  [[nodiscard]] HRESULT Remove(const std::u16string& folder);
  size_t WatchCount() const;

 private:
  struct Watch {
    std::u16string folder;  // Windows form, as registered
    std::string posix;
    uint32_t scanMask = 0;
    int32_t location = 0;
  };
  void Run();
  bool StartLocked();

  ChangeHandler onChange_;
  GoneHandler onGone_;
  mutable std::mutex m_lock;
  int m_fd = -1;                     // inotify descriptor, guarded by m_lock
  std::map<int, Watch> m_watches;    // by watch descriptor, guarded by m_lock
  Event m_stop{true, false};
  std::thread m_thread;
};

}  // namespace qxml

#endif  // QXML_SERVICE_FOLDER_WATCHER_H_
