// ScanThreads: the information and thumbnail threads and their lists.
#include <cstring>
#include <memory>
#include <utility>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/query_result.h"
#include "data/sql_query.h"
#include "platform/text.h"
#include "scan/commit_stop.h"
#include "scan/scan_threads.h"

namespace {

constexpr uint32_t kInfoBegin = SCAN_ITEM_INFO_GROUP_BEGIN;
constexpr uint32_t kInfoEnd = SCAN_ITEM_INFO_GROUP_END;
constexpr uint32_t kThumbBegin = SCAN_ITEM_THUMB_GROUP_BEGIN;
constexpr uint32_t kThumbEnd = SCAN_ITEM_THUMB_GROUP_END;
constexpr uint32_t kGroupMask = SCAN_ITEM_GROUP_MASK;
constexpr uint32_t kCommitFlags = 2;
// One page of an iTunes playlist's tracks.
constexpr uint32_t kPlaylistPage = 10;
// How long a held thread sleeps before it looks again (tests only).
constexpr DWORD kHoldPollMs = 20;

// The scanning thread running here and its run events (see
// ScanThreads::CurrentRunEvents).
thread_local const qxml::ScanThreads* t_runOwner = nullptr;
thread_local qxml::ScanRunEvents t_runEvents;

// The drive and folder of a file's path, with the trailing backslash.
std::u16string FolderOfFile(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

namespace qxml {

ScanThreads::ScanThreads(LibraryContext* ctx, CommitBatcher* batcher, MediaTitleReader* titles)
    : ctx_(ctx), batcher_(batcher), titles_(titles) {}

// The events sit in thread-local variables, so helpers running on the same thread reach them
// through CurrentRunEvents without having them passed along. The destructor clears them instead of
// restoring earlier values, so scopes on one thread must not be nested.
ScanThreads::ScopedRunEvents::ScopedRunEvents(const ScanThreads* owner,
                                              const ScanRunEvents& events) {
  t_runOwner = owner;
  t_runEvents = events;
}

ScanThreads::ScopedRunEvents::~ScopedRunEvents() {
  t_runOwner = nullptr;
  t_runEvents = ScanRunEvents{};
}

ScanRunEvents ScanThreads::CurrentRunEvents() const {
  return t_runOwner == this ? t_runEvents : ScanRunEvents{};
}

// IAgent::Uninitialize, which runs before the library object is
// destroyed, has stopped every thread.
ScanThreads::~ScanThreads() = default;

// push_front turns the array A, B, C into the list C, B, A; an insert at the front turns it round
// again, so the files are then taken in array order. A null array goes on as an empty list, which
// empties the target list when the request replaces it.
HRESULT ScanThreads::ScanInterestItems(const ScanInterestItem* items, int32_t count,
                                       uint32_t request, uint32_t reserved) {
  std::list<ScanItem> list;
  for (int32_t i = 0; items != nullptr && i < count; ++i) {
    ScanItem item;
    item.flags = items[i].flags;
    item.location = items[i].location;
    if (items[i].path != nullptr) item.path = items[i].path;
    list.push_front(std::move(item));
  }
  return ScanInterestItemsWorker(std::move(list), request, reserved);
}

// With X waiting and the items C, B, A, insertion at the front gives A, B, C, X, appending gives
// X, C, B, A, and replacing gives C, B, A. The insert bit wins when both are set. The caller must
// hold the lock of the queue.
void ScanThreads::MergeItemsIntoQueue(std::list<ScanItem>* queue, std::list<ScanItem> items,
                                      uint32_t request) {
  if ((request & SCAN_REQUEST_INSERT_FRONT) != 0) {
    for (ScanItem& item : items) queue->push_front(std::move(item));
  } else if ((request & SCAN_REQUEST_APPEND) != 0) {
    queue->splice(queue->end(), items);
  } else {
    *queue = std::move(items);
  }
}

// The caller holds m_startLock. Before a new start, entries left by an earlier run are dropped and
// the stop flag and events are cleared, or the new thread would end at once on the old stop
// request. The thumbnail gate is opened too, so an earlier pause does not hold the new thread.
bool ScanThreads::EnsureThread(Worker* w) {
  if (w->thread != nullptr && !w->thread->IsFinished()) return true;
  {
    std::lock_guard<std::mutex> guard(w->lock);
    w->priority.clear();
    w->normal.clear();
    w->busy = false;
  }
  w->stopFlag.store(0);
  w->stop.Reset();
  w->work.Reset();
  if (w->thumb) m_thumbRunGate.Set();
  return SUCCEEDED(ctx_->StartWorkerThread(&w->thread, [this, w] { ThreadBody(w); }));
}

HRESULT ScanThreads::ScanInterestItemsWorker(std::list<ScanItem> items, uint32_t request,
                                             uint32_t /*reserved*/) {
  DebugLogW(u"[QXMediaLibrary][ScanInterestItemsWorker] Enter, count = %d\n",
            static_cast<int>(items.size()));
  const bool info = (request & SCAN_REQUEST_INFO_LISTS) != 0;
  {
    // Two callers at once start one thread of each kind.
    std::lock_guard<std::mutex> guard(m_startLock);
    // The thumbnail thread is needed for either kind of request, the information thread just for
    // an information request. If a needed thread cannot start, nothing is queued.
    const bool started = (!info || EnsureThread(&m_info)) && EnsureThread(&m_thumb);
    if (!started) {
      DebugLogW(
          u"[QXMediaLibrary] [ScanInterestItems] ScanInterestItems thread created failed\n");
      return E_FAIL;
    }
  }
  Worker* w = info ? &m_info : &m_thumb;
  const bool priority = (request & SCAN_REQUEST_PRIORITY_LIST) != 0;
  {
    std::lock_guard<std::mutex> guard(w->lock);
    if (info) {
      (priority ? w->priority : w->normal) = std::move(items);
    } else if (priority) {
      MergeItemsIntoQueue(&w->priority, std::move(items), request);
    } else {
      if (!items.empty()) {
        const ScanItem begin{kThumbBegin, -1, u""};
        const ScanItem end{kThumbEnd, -1, u""};
        // The markers must enclose the group in the order the thread takes it. Insertion reverses
        // the list, so end, C, B, A, begin becomes begin, A, B, C, end; appending keeps the order,
        // so begin goes first. A replacing request gets no markers.
        if ((request & SCAN_REQUEST_INSERT_FRONT) != 0) {
          items.push_front(end);
          items.push_back(begin);
        } else if ((request & SCAN_REQUEST_APPEND) != 0) {
          items.push_front(begin);
          items.push_back(end);
        }
      }
      MergeItemsIntoQueue(&w->normal, std::move(items), request);
    }
  }
  w->work.Set();
  DebugLogW(u"[QXMediaLibrary][ScanInterestItemsWorker] Leave\n");
  return S_OK;
}

// When ThreadBody expands a group, that item is already off its list, so this removes further
// copies still waiting and spares a second expansion. A request with neither list bit removes
// nothing.
void ScanThreads::RemovePendingEntry(const ScanItem& item, uint32_t request) {
  std::lock_guard<std::mutex> guard(m_thumb.lock);
  std::list<ScanItem>* list = nullptr;
  if ((request & SCAN_REQUEST_PRIORITY_LIST) != 0) {
    list = &m_thumb.priority;
  } else if ((request & SCAN_REQUEST_NORMAL_LIST) != 0) {
    list = &m_thumb.normal;
  }
  if (list == nullptr) return;
  list->remove_if([&](const ScanItem& e) { return e.flags == item.flags && e.path == item.path; });
}

HRESULT ScanThreads::PlaylistContent(const WCHAR* id, int start, uint32_t count,
                                     ITunesTrackInfo* items) {
  if (m_playlistContentForTest) return m_playlistContentForTest(id, start, count, items);
  return ctx_->Agent()->GetITunesPlstContentSvc(id, start, count, items);
}

// Collects the group's files in a local list, then lets ScanInterestItemsWorker put them at the
// front, so they are scanned next. The caller must not hold the thumbnail list lock, because
// RemovePendingEntry and the worker both take it.
HRESULT ScanThreads::ScanInterestItemsByCategory(const ScanItem& item, uint32_t request) {
  // The group bits must go, or ThreadBody would take the resulting files for group requests and
  // expand them again.
  const uint32_t fileFlags = item.flags & ~kGroupMask;
  std::list<ScanItem> list;
  const char16_t* column = nullptr;
  if ((item.flags & SCAN_ITEM_GROUP_ALBUM) != 0) {
    column = u"album";
  } else if ((item.flags & SCAN_ITEM_GROUP_ARTIST) != 0) {
    column = u"artist";
  } else if ((item.flags & SCAN_ITEM_GROUP_GENRE) != 0) {
    column = u"genre";
  }
  if (column != nullptr) {
    RemovePendingEntry(item, request);
    CSQLQuery query(SQLQK_MUSIC_PATHS_BY_TAG, 0, 0, 0, column, item.path.c_str(), nullptr,
                    nullptr, nullptr);
    IQueryResult* result = nullptr;
    ctx_->Agent()->Query(&query, &result, item.location, 0);
    if (result != nullptr) {
      DWORD n = 0;
      result->GetCount(&n);
      for (DWORD i = 0; i < n; ++i) {
        IMediaLibraryRecord* r = nullptr;
        if (FAILED(result->GetItem(i, &r)) || r == nullptr) continue;
        const WCHAR* path = nullptr;
        DWORD cch = 0;
        if (SUCCEEDED(r->GetFieldValue_WSTR(FID_MusicInfo_mediaFullPath, &path, &cch)) &&
            path != nullptr) {
          list.push_front(ScanItem{fileFlags, item.location, path});
        }
        r->Release();
      }
      result->Release();
    }
  } else if ((item.flags & SCAN_ITEM_GROUP_ITUNES_PLAYLIST) != 0) {
    RemovePendingEntry(item, request);
    // Every track, a page at a time: a page that is not filled to its end
    // is the last one.
    std::vector<ITunesTrackInfo> page(kPlaylistPage);
    // With 23 tracks the calls start at 0, 10 and 20, and the third page, filled with 3, ends the
    // loop. With exactly 20 the third call is still made, since a full second page does not show
    // that it is the last.
    for (int start = 0;; start += static_cast<int>(kPlaylistPage)) {
      // Resetting the entries keeps tracks of the previous page from being taken again when a page
      // is filled in part.
      for (ITunesTrackInfo& e : page) e = ITunesTrackInfo();
      const HRESULT hr = PlaylistContent(item.path.c_str(), start, kPlaylistPage, page.data());
      if (FAILED(hr)) {
        if (start == 0) return E_FAIL;
        break;
      }
      bool full = true;
      for (const ITunesTrackInfo& e : page) {
        if (e.hr < 0) {
          full = false;
          continue;
        }
        list.push_front(ScanItem{fileFlags, item.location, e.location});
      }
      if (!full || StopRequested(&m_thumb)) break;
    }
  } else {
    return E_FAIL;
  }
  return ScanInterestItemsWorker(std::move(list), request | SCAN_REQUEST_INSERT_FRONT, 0);
}

// The lists are looked at afresh for each item, so a priority entry added during normal work is
// taken next. busy changes under the same lock as the lists, so IsIdleForTest cannot see an item
// gone from its list while busy is still false.
bool ScanThreads::PopItem(Worker* w, ScanItem* item, bool* fromPriority) {
  std::lock_guard<std::mutex> guard(w->lock);
  std::list<ScanItem>* list = !w->priority.empty() ? &w->priority
                              : !w->normal.empty() ? &w->normal
                                                   : nullptr;
  if (list == nullptr || m_holdForTest.load()) {
    w->busy = false;
    return false;
  }
  *fromPriority = list == &w->priority;
  *item = std::move(list->front());
  list->pop_front();
  w->busy = true;
  return true;
}

void ScanThreads::NotifySink(uint32_t kind, const std::u16string* path) {
  ScanNotifyInfo block;
  std::memset(&block, 0, sizeof(block));
  block.kind = kind;
  if (path != nullptr) WcsCopy(block.path, sizeof(block.path) / sizeof(block.path[0]), *path);
  ctx_->DeliverToScanItemSink(1, &block, 0);
}

// Records gathered so far are committed before the wait, so they are not held back for as long as
// the gate stays closed.
bool ScanThreads::WaitAtGate(Worker* w, Event* gate, const char16_t* pauseText,
                             const char16_t* resumeText, RecordBatchSet* set, int32_t location) {
  if (gate == nullptr || gate->IsSet()) return true;
  batcher_->CommitBatch(set, location, kCommitFlags, 0);
  DebugLogW(pauseText);
  const DWORD r = WaitForAny({&w->stop, gate}, INFINITE);
  if (r != WAIT_OBJECT_0 + 1) {
    // A close without abort sets the stop event but not the flag, and StopRequested reads just the
    // flag, so the stop is recorded here. A thread waiting at a gate thus ends without working off
    // its lists.
    w->stopFlag.store(1);
    return false;
  }
  DebugLogW(resumeText);
  return !StopRequested(w);
}

// The outer loop waits for a stop or for work; the inner loop takes items until PopItem has none.
// Between items the inner loop tests stopFlag, not the stop event, which is why a close without
// abort lets the lists run empty first, while an abort ends the thread after its current step.
void ScanThreads::ThreadBody(Worker* w) {
  const char16_t* const name = w->thumb ? u"ThreadThumbnailScan" : u"ThreadInfoScan";
  DebugLogW(u"[QXMediaLibrary] [_%s] Enter\n", name);
  DebugLogW(u"[QXMediaLibrary] [%s] Enter\n", name);
  // Below normal; a thread that keeps its priority still does its work.
  if (!SetCurrentThreadPriority(-1)) DebugLogW(u"[QXMediaLibrary] [%s] priority unchanged", name);
  ScopedCommitStopFlag stopFlag(&w->stopFlag);
  const ScopedRunEvents runEvents(
      this, ScanRunEvents{&w->interrupt, w->thumb ? &m_thumbRunGate : nullptr, &w->stop});
  ScopedRecordBatchSet batches(ctx_->Agent());
  RecordBatchSet* set = &batches.set;
  const MediaLibrarySettings& settings = ctx_->Settings();
  const uint32_t threshold = static_cast<uint32_t>(
      w->thumb ? settings.FrontgroundThumbCommitNum : settings.FrontgroundInfoCommitNum);
  const char16_t* const pauseText =
      w->thumb ? u"[QXMediaLibrary][ThreadThumbnailScan] pause before update watching list"
               : u"[QXMediaLibrary][ThreadInfoScan] pause before update watching list";
  const char16_t* const resumeText =
      w->thumb ? u"[QXMediaLibrary][ThreadThumbnailScan] resume after update watching list"
               : u"[QXMediaLibrary][ThreadInfoScan] resume after update watching list";
  int32_t lastLocation = -1;
  uint32_t lastFlags = 0;
  std::u16string lastFolder;

  bool running = true;
  while (running) {
    const DWORD r = WaitForAny({&w->stop, &w->work}, m_holdForTest.load() ? kHoldPollMs : INFINITE);
    if (r == WAIT_OBJECT_0 || StopRequested(w)) break;
    // A timeout, possible while the queues are held, goes on to the lists like a work signal. Any
    // other result, such as a failed wait, ends the thread instead of letting it spin.
    if (r != WAIT_OBJECT_0 + 1 && r != WAIT_TIMEOUT) break;
    DebugLogW(u"[QXMediaLibrary] [%s] Process - Enter\n", name);
    for (;;) {
      ScanItem item;
      bool fromPriority = false;
      if (!PopItem(w, &item, &fromPriority)) {
        batcher_->CommitBatch(set, lastLocation, kCommitFlags, 0);
        DebugLogW(u"[QXMediaLibrary] [%s] Process - Leave\n", name);
        break;
      }
      if (w->thumb && !fromPriority && settings.BackgroundScanSleepInMSec > 0) {
        SleepMs(static_cast<DWORD>(settings.BackgroundScanSleepInMSec));
      }
      if (StopRequested(w)) {
        running = false;
        break;
      }
      const uint32_t f = item.flags;
      // Markers are markers whether or not a sink listens; only the notice
      // needs one.
      if (!w->thumb && (f & kInfoBegin) != 0) {
        NotifySink(fromPriority ? SCAN_NOTIFY_INFO_GROUP_BEGIN_PRIORITY
                                : SCAN_NOTIFY_INFO_GROUP_BEGIN_NORMAL,
                   &item.path);
        continue;
      }
      if (!w->thumb && (f & kInfoEnd) != 0) {
        // The commit comes before the notice, so the sink hears of the end after the group's last
        // records went to the batcher. A stop seen after it skips both folder row and notice, so
        // an aborted group is not reported as finished.
        batcher_->CommitBatch(set, lastLocation, kCommitFlags, 0);
        if (StopRequested(w)) {
          running = false;
          break;
        }
        if (!fromPriority) AddFolderPlaylist(item.path.c_str(), item.location, 0, 1, 1);
        NotifySink(fromPriority ? SCAN_NOTIFY_INFO_GROUP_END_PRIORITY
                                : SCAN_NOTIFY_INFO_GROUP_END_NORMAL,
                   &item.path);
        continue;
      }
      if (w->thumb && (f & kGroupMask) != 0) {
        // The result is dropped: a group that cannot be expanded is skipped. The files of the
        // others come back through PopItem from the same list.
        ScanInterestItemsByCategory(item, fromPriority ? SCAN_REQUEST_PRIORITY_LIST
                                                       : SCAN_REQUEST_NORMAL_LIST);
        continue;
      }
      if (w->thumb && (f & kThumbBegin) != 0) {
        NotifySink(SCAN_NOTIFY_THUMB_GROUP_BEGIN, nullptr);
        continue;
      }
      if (w->thumb && (f & kThumbEnd) != 0) {
        batcher_->CommitBatch(set, lastLocation, kCommitFlags, 0);
        if (StopRequested(w)) {
          running = false;
          break;
        }
        NotifySink(SCAN_NOTIFY_THUMB_GROUP_END, nullptr);
        continue;
      }

      // A file.
      if (item.location != lastLocation || f != lastFlags) {
        batcher_->CommitBatch(set, lastLocation, kCommitFlags, 0);
      }
      if (StopRequested(w)) {
        running = false;
        break;
      }
      if (w->thumb) {
        const std::u16string folder = FolderOfFile(item.path);
        // A run of files from one folder asks for its rows once. Hidden, system and filtered
        // folders get no row from here, but the file itself is still scanned.
        if (folder != lastFolder && !folder.empty() &&
            !IsHiddenOrSystemPath(folder.c_str(), nullptr) &&
            !PathContainsAnyOf(folder.c_str(), ctx_->FilterPaths())) {
          AddFolderPlaylist(folder.c_str(), item.location, 0, 0, 0);
        }
        lastFolder = folder;
      }
      if (m_scanObserverForTest) m_scanObserverForTest(w->thumb, item);
      IRecordList* out = nullptr;
      ctx_->Agent()->ScanMediaEx(item.path.c_str(), &out, 0, f, item.location);
      if (out != nullptr) {
        // The list ScanMediaEx hands out is a query result.
        IQueryResult* list = static_cast<IQueryResult*>(out);
        DispatchRecordsToBatches(&list, *set);
        out->Release();
      }
      lastLocation = item.location;
      lastFlags = f;
      if (StopRequested(w)) {
        running = false;
        break;
      }
      // The media type is looked up just when the medium video thumbnail is requested. A video
      // then passes 0, as the forced commits do, in place of the configured count.
      const bool videoNow = (f & QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM) != 0 &&
                            ctx_->Agent()->GetMediaTypeOfFile(item.path.c_str(), 0, 0, 1) ==
                                MEDIA_TYPE_VIDEO;
      batcher_->CommitBatch(set, item.location, kCommitFlags, videoNow ? 0 : threshold);

      // The gates are tested after the file's records are dispatched, so a pause holds the thread
      // between files. The run gate concerns the thumbnail thread alone; the watched-list gate
      // holds both threads.
      if (w->thumb &&
          !WaitAtGate(w, &m_thumbRunGate, pauseText, resumeText, set, item.location)) {
        running = false;
        break;
      }
      std::shared_ptr<Event> listGate = ctx_->WatchingListGate();
      if (!WaitAtGate(w, listGate.get(), pauseText, resumeText, set, item.location)) {
        running = false;
        break;
      }
    }
  }
  {
    // A stop can leave the loop with an item taken, past the PopItem call that would have cleared
    // busy. Items still queued stay in the lists until EnsureThread drops them at the next start.
    std::lock_guard<std::mutex> guard(w->lock);
    w->busy = false;
  }
  DebugLogW(u"[QXMediaLibrary] [%s] Leave\n", name);
  DebugLogW(u"[QXMediaLibrary] [_%s] Leave\n", name);
}

// The gate closes before the interrupt is set, so work cut short by the interrupt finds the gate
// closed when it reaches WaitAtGate.
HRESULT ScanThreads::PauseThumbnailScan() {
  m_thumbRunGate.Reset();
  m_thumb.interrupt.Set();
  return S_OK;
}

// The reverse order of the pause: the interrupt is cleared before the gate opens, so the next file
// is not cut short by it.
HRESULT ScanThreads::ResumeThumbnailScan() {
  m_thumb.interrupt.Reset();
  m_thumbRunGate.Set();
  return S_OK;
}

// With abort, the flag is set before the interrupt, so a thread coming back from an interrupted
// step sees the stop. The interrupt is reset afterwards even on a timeout, and would otherwise cut
// short later work. A thread that was not started gives 0.
DWORD ScanThreads::CloseThread(Worker* w, DWORD timeoutMs, BOOL abort, const char16_t* name) {
  w->stop.Set();
  if (abort) w->stopFlag.store(1);
  DWORD rc = 0;
  // Only a thread that was started has anything to close.
  if (w->thread != nullptr) {
    DebugLogW(u"[QXMediaLibrary] [%s] Enter\n", name);
    w->interrupt.Set();
    rc = ctx_->StopWorkerThread(&w->thread, timeoutMs);
    if (rc != 0) {
      DebugLogW(u"[QXMediaLibrary] [%s] Scan is in progress, not yet finished (time out)\n",
                name);
    } else {
      DebugLogW(u"[QXMediaLibrary] [%s] Close thread complete", name);
    }
    w->interrupt.Reset();
    DebugLogW(u"[QXMediaLibrary] [%s] Leave\n", name);
  }
  return rc;
}

DWORD ScanThreads::CloseThreadInfoScan(DWORD timeoutMs, BOOL abort) {
  return CloseThread(&m_info, timeoutMs, abort, u"CloseThreadInfoScan");
}

DWORD ScanThreads::CloseThreadThumbnailScan(DWORD timeoutMs, BOOL abort) {
  return CloseThread(&m_thumb, timeoutMs, abort, u"CloseThreadThumbnailScan");
}

std::vector<ScanItem> ScanThreads::ListForTest(bool thumb, bool priority) {
  Worker* w = thumb ? &m_thumb : &m_info;
  std::lock_guard<std::mutex> guard(w->lock);
  const std::list<ScanItem>& list = priority ? w->priority : w->normal;
  return std::vector<ScanItem>(list.begin(), list.end());
}

// The flag alone would not wake a thread in an endless wait. The work signal makes it look again,
// to start polling on a hold or to take up its lists on a release.
void ScanThreads::HoldQueuesForTest(bool hold) {
  m_holdForTest.store(hold);
  m_info.work.Set();
  m_thumb.work.Set();
}

// Looks at one worker after the other, each under its own lock, so the answer is not a joint
// snapshot of both.
bool ScanThreads::IsIdleForTest() {
  for (Worker* w : {&m_info, &m_thumb}) {
    std::lock_guard<std::mutex> guard(w->lock);
    if (w->busy || !w->priority.empty() || !w->normal.empty()) return false;
  }
  return true;
}

}  // namespace qxml
