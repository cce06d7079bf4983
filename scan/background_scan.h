// BackgroundScan: the thread that keeps the catalogue in step with the
// disks without a request from the host.
//
// IAgent::BackgroundScan starts one worker thread. It picks a media type at
// a time by priority (picture 1, music 2, video 4: the module), runs for it
// the whole-drive pass (a type watching all drives walks the category scan
// queues, ScanQueues) or the watched-folder pass (the type's watched
// folders, CWatchingList), and marks the type done when the pass completes.
// With every type done it collects garbage in the database, tells the host
// (callback code 1, kind 1, progress 1.0) and idles on its events until it
// is woken (kick) or stopped. Pause, resume, priority, kick, abort and the
// done flags steer it; AutoScan in the registry says whether the passes
// run and whether watched folders already scanned are walked again.
//
// A folder of a pass: skipped when its folder row records its current
// last-write time (whole-drive pass; the watched-folder pass lists it for
// its subfolders only); else every file is scanned through
// IAgent::ScanMediaEx, committed in batches of at most 50, the rows of
// files that have gone are deleted, and the folder row is written. The
// registry progress of a folder is written only after its rows are
// committed, so a restart never skips a folder.
//
// Also here: setting a type's watched folders
// (IAgent::WatchingList_SetWatchingListEx) with the watching states of the
// catalogue rows, and the AlreadyScanned mark of a watched folder.
//
// Threads and locks. m_controlLock is held by a whole start and a whole
// close (abort, IAgent::Uninitialize); m_eventLock, taken inside it and by
// pause, resume and kick, orders the controls (a host callback on the
// thread may pause while a close waits). The flags are atomic words.
// m_lastFolderLock guards the last-folder text, m_priorityLock the
// priority. The thread registers m_stopBackground as its commit stop flag,
// so an abort stops this thread's commits only. The thread is started by
// the context's StartWorkerThread, polls its flags between files, waits on
// its events with no lock held, and is joined; never terminated.
#ifndef QXML_SCAN_BACKGROUND_SCAN_H_
#define QXML_SCAN_BACKGROUND_SCAN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/library_context.h"
#include "data/database_dispatcher.h"
#include "data/database_maintenance.h"
#include "data/record_batch.h"
#include "platform/sync.h"
#include "qxml/media_library.h"
#include "scan/commit_batcher.h"
#include "scan/media_scanner.h"
#include "scan/scan_progress.h"
#include "scan/scan_threads.h"

namespace qxml {

// Flags of IAgent::BackgroundScan.
constexpr uint32_t kBackgroundReturnAtOnce = 0x2;
constexpr uint32_t kBackgroundLowestPriority = 0x4;
constexpr uint32_t kBackgroundPauseBetweenFiles = 0x8;

class BackgroundScan {
 public:
  // The subsystems it works through; all outlive it. The two suppression
  // words are the library's, read by the service-event routing.
  struct Parts {
    LibraryContext* ctx = nullptr;
    CommitBatcher* batcher = nullptr;
    ScanThreads* folders = nullptr;
    MediaScanner* scanner = nullptr;
    DatabaseMaintenance* maintenance = nullptr;
    DatabaseDispatcher* database = nullptr;
    std::atomic<int32_t>* suppressServiceEvents = nullptr;
    std::atomic<int32_t>* suppressServiceReload = nullptr;
  };
  explicit BackgroundScan(const Parts& parts);
  ~BackgroundScan();
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

  // ---- The IAgent methods of the same names (background_scan.cpp)
  [[nodiscard]] HRESULT Start(uint32_t flags, uint32_t scanMask, uint32_t commitThreshold,
                              uint32_t reserved);
  uint32_t AbortBackgroundScan(uint32_t timeoutMs);
  HRESULT PauseBackgroundScan();
  HRESULT ResumeBackgroundScan();
  [[nodiscard]] HRESULT SetScanningPriority(int priority);
  HRESULT KickBackgroundScan();
  void SetMediaTypeScanCompleted(int mediaType, BOOL value);
  BOOL QueryBackgroundScanStatus() const;
  int QueryBackgroundScanStatusEx() const;
  [[nodiscard]] HRESULT GetLastBackgroundScanFolder(WCHAR* buffer);
  HRESULT SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture, int nPicture,
                         const WCHAR** video, int nVideo, const WCHAR** extra, int nExtra) {
    return m_queues.SetScanFolders(music, nMusic, picture, nPicture, video, nVideo, extra, nExtra);
  }
  HRESULT ResetScanProgress(const WCHAR** paths, int count) {
    return m_queues.ResetScanProgress(paths, count);
  }
  // Stops the thread (abort: set the stop flag first) and waits up to
  // timeoutMs: 0, or 1460 when it still runs (it then keeps its events
  // and IAgent::BackgroundScan answers QXML_E_SCAN_RUNNING until it ended).
  DWORD CloseThreadScanFolder(DWORD timeoutMs, BOOL abort);

  // ---- Watched folders (watching_list_set.cpp)
  [[nodiscard]] HRESULT WatchingList_SetWatchingListEx(int mediaType, BOOL watchAll,
                                                       const WCHAR** folders, int count,
                                                       uint32_t isDefault, uint32_t isWin7,
                                                       uint32_t isCustom);
  // Enables (0 -> 1, 3 -> 4) or disables (1 -> 0, 4 -> 3) the watching
  // states of a type's rows, or of the rows in a folder and below it. The
  // OR of the four statement results.
  HRESULT SetWatchingStateForType(int mediaType, BOOL enable);
  HRESULT SetWatchingStateForFolder(int mediaType, BOOL enable, const WCHAR* folder);
  // The four updates of both, on the rows in folder and below it, or on
  // every row of the type when folder is NULL.
  HRESULT SetWatchingStates(int mediaType, BOOL enable, const WCHAR* folder);
  // Sets AlreadyScanned of the folder's WatchingList row; 1 when the row
  // was found.
  BOOL SetWatchingFolderScanned(int mediaType, const WCHAR* folder, BOOL value);

  // ---- State for the library object, the host and tests
  bool IsRunning() const { return m_running.load(); }
  bool IsStopRequested() const { return m_stopBackground.load() != 0; }
  BOOL IsScanDone(int mediaType) const;
  ScanQueues& Queues() { return m_queues; }
  // Counters of this object's passes since it was made.
  struct Counters {
    uint64_t filesScanned = 0;   // files handed to IAgent::ScanMediaEx
    uint64_t foldersWalked = 0;  // folders whose step ran to its end
    uint64_t foldersClean = 0;   // folders passed over as unchanged
    uint64_t garbageRuns = 0;    // garbage collections started
  };
  Counters CountersForTest() const;
  // Called with every file a pass scans (on the background thread).
  void SetFileObserverForTest(std::function<void(const std::u16string&)> fn) {
    m_fileObserverForTest = std::move(fn);
  }

 private:
  struct Pass;  // the state of one run of a pass (background_passes.cpp)

  // The thread and its driver (background_scan.cpp).
  void ThreadBody();
  DWORD ThreadBackgroundScanEx();
  int GetNextScanMediaType();
  DWORD CloseLocked(DWORD timeoutMs, BOOL abort);
  void SetEventsMade(bool made);
  LONG WriteTimeOfDayRegValue(const char16_t* valueName) const;
  // The AutoScan value; false when the key or the value cannot be read.
  bool ReadAutoScan(DWORD* value) const;
  void SetLastFolder(const std::u16string& folder);
  int Priority();

  // The passes (background_passes.cpp).
  BOOL DoBackgroundScanAll(int module);
  BOOL DoBackgroundScanWatchingList(int module);
  // One folder of a pass; subfolders (watched-folder pass) receives the
  // folders to visit below it.
  void FolderStep(Pass* pass, const std::u16string& folder, std::list<std::u16string>* subfolders);
  // The settings of one run of a pass.
  void InitPass(Pass* pass, bool wholeDrive, RecordBatchSet* set);
  // Between two files: the optional sleep, the watched-list gate and the
  // pause. False when the pass must end.
  bool BetweenFiles(Pass* pass, HRESULT result);
  // Also true once the thread's commit stop flag is set or the library
  // closes: a commit cut short by either must never be followed by marking
  // the folder clean, or its files would be lost to every later pass.
  bool StopPass() const {
    return m_stopCurrentPass.load() != 0 || m_stopBackground.load() != 0 || ctx_->IsClosing();
  }

  const Parts parts_;
  LibraryContext* const ctx_;
  ScanQueues m_queues;

  std::mutex m_controlLock;          // held by a whole start and a whole close
  std::unique_ptr<Thread> m_thread;  // slot of StartWorkerThread; under m_controlLock
  std::mutex m_eventLock;            // orders pause, resume and kick with start and close
  bool m_eventsMade = false;         // the events are in use; under m_eventLock
  Event m_doneEvent{true, false};    // set when the thread ends
  Event m_pauseEvent{true, true};    // reset while paused
  Event m_abortEvent{true, false};   // set by a close: cuts short every wait of a pass
  Event m_stopEvent{false, false};   // the four loop events, in the order of the wait
  Event m_wakeEvent{false, false};
  Event m_allDrivesEvent{false, false};
  Event m_watchedEvent{false, false};

  std::atomic<int32_t> m_stopBackground{0};   // the thread leaves its loop; its commits stop
  std::atomic<int32_t> m_stopCurrentPass{0};  // the running pass ends at its next check
  std::atomic<bool> m_running{false};         // from Start until the thread ended
  std::atomic<uint32_t> m_flags{0};
  std::atomic<uint32_t> m_scanMask{0};
  std::atomic<uint32_t> m_commitThreshold{0};
  std::atomic<uint32_t> m_reserved{0};
  std::atomic<int32_t> m_pictureDone{1};
  std::atomic<int32_t> m_musicDone{1};
  std::atomic<int32_t> m_videoDone{1};

  std::mutex m_priorityLock;  // guards m_priority
  int m_priority = 0;         // 0 music first, 1 picture first, 2 video first

  std::mutex m_lastFolderLock;  // guards m_lastFolder
  std::u16string m_lastFolder;

  mutable std::mutex m_countersLock;  // guards m_counters
  Counters m_counters;
  std::function<void(const std::u16string&)> m_fileObserverForTest;
};

}  // namespace qxml

#endif  // QXML_SCAN_BACKGROUND_SCAN_H_
