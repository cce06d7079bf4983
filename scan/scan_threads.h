// ScanThreads: the scanning threads of the library object and the work
// they are given.
//
//   - the information thread (base data, metadata) and the thumbnail thread
//     (thumbnails, album art, scenes), each with a priority list and a
//     normal list of ScanItem, filled by IAgent::ScanInterestItems and by
//     the folder scan (scan_queues.cpp);
//   - the folder scan IAgent::ScanFolder / ScanFolderEx with the folder
//     rows (folder_scan.cpp);
//   - the removal and moving of a file's rows: DeleteRecords,
//     RemoveMediaByPath, IMediaLibraryExtra::UpdateMediaByFileChange
//     (media_rows.cpp);
//   - the file-list scan IAgent::ScanFileList, one job per call on a thread
//     of its own (file_list_scan.cpp).
//
// It reaches the library through its LibraryContext (the record and scan
// methods of IAgent, the sinks, the gates, the worker-thread helpers),
// commits through the CommitBatcher and reads music titles through the
// MediaTitleReader it is given.
//
// Threads. Every thread is started by StartWorkerThread and polls a stop
// flag of its own, which it also registers for its commits (so a commit's
// disk-space wait ends on it); every wait of a thread (its work, the
// thumbnail run gate, the watched-list gate) also wakes for its stop
// request. IAgent::Uninitialize stops them: CloseThreadInfoScan,
// CloseThreadThumbnailScan, then CloseFileListJobs.
//
// Locks: each thread's lists are guarded by its own mutex (m_lock of its
// Worker); m_startLock serialises thread starts; m_jobsLock guards the
// file-list jobs. No lock is held while a file is scanned or a sink is
// called.
#ifndef QXML_SCAN_SCAN_THREADS_H_
#define QXML_SCAN_SCAN_THREADS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "data/media_title_reader.h"
#include "data/record_batch.h"
#include "data/scan_run_control.h"
#include "scan/commit_batcher.h"
#include "platform/sync.h"
#include "qxml/media_library.h"

namespace qxml {

// One queued work item: a file with its scan-item mask, a marker or a group
// request (ScanItemControlFlags).
struct ScanItem {
  uint32_t flags = 0;
  int32_t location = -1;
  std::u16string path;
  bool operator==(const ScanItem& o) const {
    return flags == o.flags && location == o.location && path == o.path;
  }
};

// The name map of a folder scan: the stored rows of a folder by their
// upper-cased file name, one reference each.
using FolderNameMap = std::map<std::u16string, IMediaLibraryRecord*>;

class ScanThreads final : public ScanRunControl {
 public:
  ScanThreads(LibraryContext* ctx, CommitBatcher* batcher, MediaTitleReader* titles);
  ~ScanThreads();
  ScanThreads(const ScanThreads&) = delete;
  ScanThreads& operator=(const ScanThreads&) = delete;

  // ---- Queues and threads (scan_queues.cpp)

  // IAgent::ScanInterestItems: the items in reverse array order, then
  // ScanInterestItemsWorker.
  HRESULT ScanInterestItems(const ScanInterestItem* items, int32_t count, uint32_t request,
                            uint32_t reserved);
  // Starts the threads that do not run (the information thread only for an
  // information request) and queues items by request (ScanRequestFlags).
  // S_OK, or E_FAIL when a thread cannot be started (items dropped).
  HRESULT ScanInterestItemsWorker(std::list<ScanItem> items, uint32_t request, uint32_t reserved);
  // 0x100000: each item inserted at the front in turn; 0x200000: appended;
  // neither: the queue replaced by the items.
  static void MergeItemsIntoQueue(std::list<ScanItem>* queue, std::list<ScanItem> items,
                                  uint32_t request);
  // Removes from the thumbnail priority (0x10000000) or normal (0x20000000)
  // list every entry whose flags and path equal item's.
  void RemovePendingEntry(const ScanItem& item, uint32_t request);
  // Expands one group request (album, artist, genre, iTunes playlist) into
  // file items at the front of the thumbnail list it came from.
  HRESULT ScanInterestItemsByCategory(const ScanItem& item, uint32_t request);
  // IAgent::PauseThumbnailScan / ResumeThumbnailScan: close and open the
  // thumbnail run gate; a pause also sets the thumbnail interrupt.
  HRESULT PauseThumbnailScan();
  HRESULT ResumeThumbnailScan();
  // Stop a thread (abort: at once, after its current step; else once its
  // lists are worked off) and wait up to timeoutMs: 0 or 1460.
  DWORD CloseThreadInfoScan(DWORD timeoutMs, BOOL abort);
  DWORD CloseThreadThumbnailScan(DWORD timeoutMs, BOOL abort);
  // The interrupt of the thumbnail work: set by a pause and a close, it cuts
  // short a wait of the thumbnail thread's helpers.
  Event& ThumbnailInterrupt() { return m_thumb.interrupt; }
  // The events of the calling thread when it is one of these threads (the
  // information or thumbnail thread, a file-list job): its own interrupt,
  // the thumbnail run gate (thumbnail thread only) and its stop request.
  ScanRunEvents CurrentRunEvents() const override;

  // ---- Folder scan (folder_scan.cpp)

  // IAgent::ScanFolderEx (IAgent::ScanFolder: force 0).
  HRESULT ScanFolder_worker(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                            BOOL force, int32_t location);
  // 1 when the folder needs a scan: its row is missing, its date is not the
  // folder's last-write time, or (typeCheck) its scan was not completed.
  BOOL IsFolderPlaylistOutdated(const WCHAR* folder, int32_t location, int32_t kind,
                                BOOL typeCheck);
  // Writes the folder row (single: Type 100 or 101 and the folder's date)
  // or the missing rows of the folder and its ancestors (Type 100, date 0).
  BOOL AddFolderPlaylist(const WCHAR* folder, int32_t location, int32_t kind, BOOL single,
                         BOOL type101);
  // Puts the rows of query into *map under their text column fieldId,
  // upper-cased; 1 always.
  BOOL QueryIntoPathMap(ISQLQuery* query, uint32_t fieldId, FolderNameMap* map,
                        int32_t location, int32_t kind);

  // ---- A file's rows (media_rows.cpp)

  // Deletes the rows of map and tells the sink (kind 6) which went, unless
  // flags & 4. The caller keeps its references.
  void DeleteRecords(const FolderNameMap& map, uint8_t flags, int32_t location, int32_t kind);
  // The info row of path and its thumbnail rows.
  HRESULT RemoveMediaByPath(const WCHAR* path, uint32_t* type, uint32_t* id, uint32_t* rating,
                            uint32_t* year, uint32_t* month, int64_t* date, int32_t location);
  // IMediaLibraryExtra::UpdateMediaByFileChange.
  HRESULT UpdateMediaByFileChange(const WCHAR* newPath, const WCHAR* oldPath, uint32_t* type,
                                  uint32_t* id, uint32_t* rating, uint32_t* year,
                                  uint32_t* month, int64_t* date, int* action,
                                  uint32_t scanMask, BOOL commitNow, int32_t location);

  // ---- File-list scan (file_list_scan.cpp)

  // IAgent::ScanFileList: a job of the non-empty paths on a thread of its
  // own. E_FAIL once IAgent::Uninitialize has begun or when the thread
  // cannot be started.
  HRESULT ScanFileList(const WCHAR** files, int32_t count, BOOL videoScene, BOOL smallThumb,
                       BOOL largeThumb, int32_t location);
  // Stops every running job (it ends after its current file) and joins it.
  void CloseFileListJobs();

  // ---- For tests

  // Copies of a thread's lists (thumb: the thumbnail thread's).
  std::vector<ScanItem> ListForTest(bool thumb, bool priority);
  // While held, the threads take no item from their lists.
  void HoldQueuesForTest(bool hold);
  // The iTunes playlist content in place of IAgent::GetITunesPlstContentSvc.
  using PlaylistContentFn =
      std::function<HRESULT(const WCHAR* id, int start, uint32_t count, ITunesTrackInfo* items)>;
  void SetPlaylistContentForTest(PlaylistContentFn fn) { m_playlistContentForTest = std::move(fn); }
  // Called with every file item a thread scans (thumb: the thumbnail thread).
  using ScanObserverFn = std::function<void(bool thumb, const ScanItem& item)>;
  void SetScanObserverForTest(ScanObserverFn fn) { m_scanObserverForTest = std::move(fn); }
  // True when both threads wait for work with empty lists.
  bool IsIdleForTest();

 private:
  // One of the two threads and its lists.
  struct Worker {
    explicit Worker(bool t) : thumb(t) {}
    const bool thumb;
    std::mutex lock;                 // guards the two lists and busy
    std::list<ScanItem> priority;
    std::list<ScanItem> normal;
    bool busy = false;               // an item taken and not yet done
    Event stop{false, false};        // asks the thread to end
    Event work{false, false};        // new items
    Event interrupt{false, false};   // cuts the current file's run short
    std::atomic<int32_t> stopFlag{0};
    std::unique_ptr<Thread> thread;  // slot of StartWorkerThread
  };
  // One file-list job.
  struct FileListJob {
    std::vector<std::u16string> paths;
    uint32_t mask = 0;
    int32_t location = -1;
    std::atomic<int32_t> stopFlag{0};
    Event stop{true, false};       // set with stopFlag
    Event interrupt{false, false}; // cuts the current file's run short
    std::unique_ptr<Thread> thread;
  };

  // Marks the calling thread as one of these threads with its events, for
  // CurrentRunEvents, until the object goes out of scope.
  class ScopedRunEvents {
   public:
    ScopedRunEvents(const ScanThreads* owner, const ScanRunEvents& events);
    ~ScopedRunEvents();
    ScopedRunEvents(const ScopedRunEvents&) = delete;
    ScopedRunEvents& operator=(const ScopedRunEvents&) = delete;
  };

  // Starts w's thread unless it runs; false when it cannot be started.
  bool EnsureThread(Worker* w);
  void ThreadBody(Worker* w);
  // Takes the next item (priority list first); false when both are empty.
  bool PopItem(Worker* w, ScanItem* item, bool* fromPriority);
  // Waits at gate until it opens or w is asked to stop; false on a stop.
  bool WaitAtGate(Worker* w, Event* gate, const char16_t* pauseText,
                  const char16_t* resumeText, RecordBatchSet* set, int32_t location);
  bool StopRequested(Worker* w) const { return w->stopFlag.load() != 0; }
  // Sends the sink a block of kind (with path when not NULL).
  void NotifySink(uint32_t kind, const std::u16string* path);
  DWORD CloseThread(Worker* w, DWORD timeoutMs, BOOL abort, const char16_t* name);
  HRESULT PlaylistContent(const WCHAR* id, int start, uint32_t count, ITunesTrackInfo* items);
  void RunFileListJob(FileListJob* job);

  LibraryContext* const ctx_;
  CommitBatcher* const batcher_;
  MediaTitleReader* const titles_;
  Worker m_info{false};
  Worker m_thumb{true};
  std::mutex m_startLock;                  // serialises the starts of the two threads
  Event m_thumbRunGate{true, true};        // open while the thumbnail thread may run
  std::atomic<bool> m_holdForTest{false};

  std::mutex m_jobsLock;  // guards the two members below
  std::list<std::unique_ptr<FileListJob>> m_jobs;
  bool m_jobsClosed = false;

  PlaylistContentFn m_playlistContentForTest;
  ScanObserverFn m_scanObserverForTest;
};

}  // namespace qxml

#endif  // QXML_SCAN_SCAN_THREADS_H_
