// BackgroundScan: the thread, its events and flags, the choice of media
// type and the host's controls.
#include "scan/background_scan.h"

#include <ctime>

#include "core/debug_log.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/commit_stop.h"

namespace qxml {

namespace {

// These match the Windows THREAD_PRIORITY values for below normal and lowest.
constexpr int kThreadPriorityBelowNormal = -1;
constexpr int kThreadPriorityLowest = -2;
// Counts WCHARs with the terminator, so at most 1023 characters of a folder path are kept.
constexpr size_t kLastFolderChars = 1024;

}  // namespace

BackgroundScan::BackgroundScan(const Parts& parts)
    : parts_(parts), ctx_(parts.ctx), m_queues(parts.ctx) {}

BackgroundScan::~BackgroundScan() = default;

HRESULT BackgroundScan::Start(uint32_t flags, uint32_t scanMask, uint32_t commitThreshold,
                              uint32_t reserved) {
  bool closeNow = false;
  {
    std::lock_guard<std::mutex> guard(m_controlLock);
    // A thread that still runs (also one a timed-out close left running)
    // keeps its events; a second start changes nothing.
    if (m_running.load()) return QXML_E_SCAN_RUNNING;
    // All events are put in a known state before the thread exists. A pause or stop signal left
    // from an earlier run would otherwise hold up the new thread or end it at its first wait.
    m_doneEvent.Reset();
    m_pauseEvent.Set();
    m_abortEvent.Reset();
    m_stopEvent.Reset();
    m_wakeEvent.Reset();
    m_allDrivesEvent.Reset();
    m_watchedEvent.Reset();
    SetEventsMade(true);
    m_stopBackground.store(0);
    m_stopCurrentPass.store(0);
    // Set before the thread is started, because the thread clears it when it ends. Setting it
    // afterwards could overwrite the false of a thread that finished quickly and block every later
    // start.
    m_running.store(true);
    // The thread reads these settings as soon as it runs, so they too are stored before the start.
    m_flags.store(flags);
    m_scanMask.store(scanMask);
    m_commitThreshold.store(commitThreshold);
    m_reserved.store(reserved);
    // The lambda holds this, so the object must outlive the thread.
    const HRESULT hr = ctx_->StartWorkerThread(&m_thread, [this] { ThreadBody(); });
    if (FAILED(hr)) {
      DebugLogW(u"[QXMediaLibrary] [BackgroundScan] BackgroundScan thread created failed\n");
      // Nothing runs: the state set for the thread is rolled back, so a
      // later start is not refused.
      m_running.store(false);
      SetEventsMade(false);
      m_doneEvent.Set();
      return E_FAIL;
    }
    // Flags 0x6 contain bit 0x2, so Start leaves the thread running; flags 0x4 do not, so Start
    // closes it before returning.
    closeNow = (flags & kBackgroundReturnAtOnce) == 0;
    if (closeNow) {
      DebugLogW(u"[QXMediaLibrary][BackgroundScan] Will close BackgroundScan thread\n");
      // m_controlLock is already held and a std::mutex cannot be taken twice by one thread, so the
      // close goes through CloseLocked and not CloseThreadScanFolder.
      CloseLocked(INFINITE, TRUE);
    }
  }
  return S_OK;
}

void BackgroundScan::ThreadBody() {
  DebugLogW(u"[QXMediaLibrary] [_ThreadBackgroundScan] Enter\n");
  // A thread that keeps its priority still does its work.
  if (!SetCurrentThreadPriority((m_flags.load() & kBackgroundLowestPriority) != 0
                                    ? kThreadPriorityLowest
                                    : kThreadPriorityBelowNormal)) {
    DebugLogW(u"[QXMediaLibrary] [_ThreadBackgroundScan] priority unchanged");
  }
  // Must stay in scope for the whole of ThreadBackgroundScanEx, so that its commits are made under
  // this flag.
  ScopedCommitStopFlag stopFlag(&m_stopBackground);
  ThreadBackgroundScanEx();
  DebugLogW(u"[QXMediaLibrary] [_ThreadBackgroundScan] Leave\n");
}

// Each round picks a type, signals the event for its kind of pass, and then waits on all four loop
// events. Going through the wait even when work is ready lets a pending stop or kick be noticed
// before a new pass begins.
DWORD BackgroundScan::ThreadBackgroundScanEx() {
  DebugLogW(u"[QXMediaLibrary] [ThreadBackgroundScanEx] Enter\n");
  // The lists must be loaded before the loop, since both the choice of type and the choice of pass
  // ask IsWatchAll. They are marked loaded only after all three reloads, and later starts skip
  // this.
  if (!parts_.scanner->IsWatchingListLoaded()) {
    DebugLogW(u"[QXML][WatchingList] First time Init watch list");
    IAgent* agent = ctx_->Agent();
    agent->ReloadWatchingList(MEDIA_TYPE_PICTURE);
    agent->ReloadWatchingList(MEDIA_TYPE_MUSIC);
    agent->ReloadWatchingList(MEDIA_TYPE_VIDEO);
    parts_.scanner->MarkWatchingListLoaded();
  }
  // Every start makes all three types due again, whatever an earlier run completed.
  m_pictureDone.store(0);
  m_musicDone.store(0);
  m_videoDone.store(0);
  CWatchingList& lists = parts_.scanner->WatchingList();

  // True after a pass that ended incomplete without being told to (AutoScan
  // cannot be read): the thread then waits to be woken instead of running
  // the same pass again at once.
  bool idle = false;
  while (m_stopBackground.load() == 0) {
    // Cleared before the type is chosen. SetScanningPriority stores the priority first and this
    // flag second, so a change made before this line is seen by the choice below, and one made
    // after it still ends the new pass early.
    m_stopCurrentPass.store(0);
    int module = 0;
    if (!idle) {
      module = GetNextScanMediaType();
      if (module != 0) {
        (lists.IsWatchAll(module) ? m_allDrivesEvent : m_watchedEvent).Set();
      } else {
        {
          std::lock_guard<std::mutex> guard(m_countersLock);
          ++m_counters.garbageRuns;
        }
        // The collection is given the stop flag to poll, so that an abort need not wait for all of
        // it. A stopped run does not report completion to the host.
        parts_.maintenance->DBGarbageCollection([this] { return m_stopBackground.load() != 0; });
        if (m_stopBackground.load() == 0) ctx_->FireProgressCallback(1, 1, 1.0, nullptr);
      }
    }
    idle = false;
    // The position in this list is the result code: 0 stop, 1 wake, 2 whole-drive pass, 3
    // watched-folder pass. Reordering the events means changing the tests below.
    const DWORD r =
        WaitForAny({&m_stopEvent, &m_wakeEvent, &m_allDrivesEvent, &m_watchedEvent}, INFINITE);
    if (r == WAIT_OBJECT_0) {
      // A close without abort sets only the event, so the flag is raised here to make
      // IsStopRequested true.
      m_stopBackground.store(1);
      break;
    }
    // A kick only restarts the round, with idle already cleared, so the type is chosen afresh.
    if (r == WAIT_OBJECT_0 + 1) continue;
    // Any other result, such as a failed wait, ends the thread instead of looping on the error.
    if (r != WAIT_OBJECT_0 + 2 && r != WAIT_OBJECT_0 + 3) break;
    const bool wholeDrive = r == WAIT_OBJECT_0 + 2;
    if (m_stopBackground.load() == 0) ctx_->FireProgressCallback(1, 18, 0.0, nullptr);
    const BOOL complete =
        wholeDrive ? DoBackgroundScanAll(module) : DoBackgroundScanWatchingList(module);
    if (complete) {
      DebugLogW(wholeDrive ? u"[QXMediaLibrary][ThreadBackgroundScanEx] Scanning module = %d , "
                             u"ScanAll Completed"
                           : u"[QXMediaLibrary][ThreadBackgroundScanEx] Scanning module = %d , "
                             u"ScanWatchingList Completed",
                module);
      // Marking the type done makes GetNextScanMediaType move on to the next one. A pass that was
      // cut short is not marked, so its type stays due.
      switch (module) {
        case MEDIA_TYPE_PICTURE:
          m_pictureDone.store(1);
          break;
        case MEDIA_TYPE_MUSIC:
          m_musicDone.store(1);
          break;
        case MEDIA_TYPE_VIDEO:
          m_videoDone.store(1);
          break;
        default:
          DebugLogW(u"[QXMediaLibrary][ThreadBackgroundScanEx] Error : RT_UNKNOWN Completed");
          break;
      }
      if (wholeDrive) {
        if (m_stopBackground.load() != 0) break;
        ctx_->FireProgressCallback(1, 1, 1.0, nullptr);
      }
    } else if (!StopPass() && m_stopBackground.load() == 0) {
      idle = true;
    }
  }
  // Cleared by the thread itself, so that after a timed-out close Start is refused only until the
  // thread really ends. It precedes the done event, so whoever that event releases already sees
  // the scan as not running.
  m_running.store(false);
  m_doneEvent.Set();
  DebugLogW(u"[QXMediaLibrary] [ThreadBackgroundScanEx] Leave\n");
  return 0;
}

int BackgroundScan::Priority() {
  std::lock_guard<std::mutex> guard(m_priorityLock);
  return m_priority;
}

// Returns 0 when every type is done. Otherwise the type with priority wins if it is still due,
// then the fixed order picture, music, video applies. With priority 0, music done, picture
// watching all drives and video watching folders, the result is video (4).
int BackgroundScan::GetNextScanMediaType() {
  // Each flag is read once, because the host may change them meanwhile. The last return relies on
  // this: with not all done, and picture and music ruled out, only video can be left.
  const bool dP = m_pictureDone.load() != 0;
  const bool dM = m_musicDone.load() != 0;
  const bool dV = m_videoDone.load() != 0;
  if (dP && dM && dV) return 0;
  const int priority = Priority();
  if (priority == 0 && !dM) return MEDIA_TYPE_MUSIC;
  if (priority == 1 && !dP) return MEDIA_TYPE_PICTURE;
  if (priority == 2 && !dV) return MEDIA_TYPE_VIDEO;
  CWatchingList& lists = parts_.scanner->WatchingList();
  // Types that scan watched folders go before types that watch all drives.
  if (!dP && !lists.IsWatchAll(MEDIA_TYPE_PICTURE)) return MEDIA_TYPE_PICTURE;
  if (!dM && !lists.IsWatchAll(MEDIA_TYPE_MUSIC)) return MEDIA_TYPE_MUSIC;
  if (!dV && !lists.IsWatchAll(MEDIA_TYPE_VIDEO)) return MEDIA_TYPE_VIDEO;
  if (!dP) return MEDIA_TYPE_PICTURE;
  if (!dM) return MEDIA_TYPE_MUSIC;
  return MEDIA_TYPE_VIDEO;
}

DWORD BackgroundScan::CloseThreadScanFolder(DWORD timeoutMs, BOOL abort) {
  std::lock_guard<std::mutex> guard(m_controlLock);
  return CloseLocked(timeoutMs, abort);
}

// The caller must hold m_controlLock. With abort the stop flag is raised at once; without it the
// current pass is cut short and the loop then ends at its next wait, through m_stopEvent.
DWORD BackgroundScan::CloseLocked(DWORD timeoutMs, BOOL abort) {
  DebugLogW(u"[QXMediaLibrary] [CloseThreadScanFolder] Enter\n");
  if (abort) m_stopBackground.store(1);
  DWORD result = 0;
  bool made = false;
  {
    std::lock_guard<std::mutex> events(m_eventLock);
    made = m_eventsMade;
    if (made) {
      // The stop event ends the loop, the pass flag ends the running pass, and the abort event
      // cuts short a wait inside it. Each reaches the thread at a different point, so all are
      // needed.
      m_stopEvent.Set();
      m_stopCurrentPass.store(1);
      m_abortEvent.Set();
      // A paused pass must be able to see the stop.
      m_pauseEvent.Set();
      DebugLogW(u"[QXMediaLibrary][ResumeBackgroundScan] Done");
    }
  }
  // The wait holds the start-and-close lock only: a host callback on the
  // thread may still pause, resume or kick.
  if (made) {
    // A nonzero result means the thread outlived the timeout. m_eventsMade then stays true, so a
    // later close can signal and wait again.
    if (ctx_->StopWorkerThread(&m_thread, timeoutMs) != 0) {
      DebugLogW(u"[QXMediaLibrary] [CloseThreadScanFolder] Scan is in progress, not yet finished "
                u"(time out)\n");
      result = ERROR_TIMEOUT;
    } else {
      // The events are kept while a timed-out thread may still use them.
      SetEventsMade(false);
    }
    DebugLogW(u"[QXMediaLibrary] [CloseThreadScanFolder] Close thread complete");
  }
  DebugLogW(u"[QXMediaLibrary] [CloseThreadScanFolder] Leave\n");
  return result;
}

// Returns 0, ERROR_TIMEOUT, or the no-scan HRESULT cast to unsigned, so callers must tell these
// apart by value.
uint32_t BackgroundScan::AbortBackgroundScan(uint32_t timeoutMs) {
  DebugLogW(u"[QXMediaLibrary] [AbortBackgroundScan] Enter\n");
  if (!m_running.load()) {
    DebugLogW(u"[QXMediaLibrary] [AbortBackgroundScan] Fail to abort background Scan: No thread "
              u"is scanning");
    return static_cast<uint32_t>(QXML_E_NO_SCAN_RUNNING);
  }
  const DWORD r = CloseThreadScanFolder(timeoutMs, TRUE);
  DebugLogW(u"[QXMediaLibrary] [AbortBackgroundScan] Leave\n");
  return r;
}

// Takes m_eventLock itself, so the caller must not hold it.
void BackgroundScan::SetEventsMade(bool made) {
  std::lock_guard<std::mutex> guard(m_eventLock);
  m_eventsMade = made;
}

// Succeeds even when no thread runs, but then has no effect: the next Start sets the pause event
// again.
HRESULT BackgroundScan::PauseBackgroundScan() {
  std::lock_guard<std::mutex> guard(m_eventLock);
  if (m_eventsMade) {
    m_pauseEvent.Reset();
    DebugLogW(u"[QXMediaLibrary][PauseBackgroundScan] Done");
  }
  return S_OK;
}

HRESULT BackgroundScan::ResumeBackgroundScan() {
  std::lock_guard<std::mutex> guard(m_eventLock);
  if (m_eventsMade) {
    m_pauseEvent.Set();
    DebugLogW(u"[QXMediaLibrary][ResumeBackgroundScan] Done");
  }
  return S_OK;
}

HRESULT BackgroundScan::SetScanningPriority(int priority) {
  int old = 0;
  {
    std::lock_guard<std::mutex> guard(m_priorityLock);
    old = m_priority;
  }
  DebugLogW(u"[CMediaLibrary][SetScanningPriority] new modulePriority = %d, old modulePriority = "
            u"%d",
            priority, old);
  // Out-of-range values are refused before anything changes, so a running pass is not disturbed.
  if (priority < 0 || priority > 2) return E_FAIL;
  {
    std::lock_guard<std::mutex> guard(m_priorityLock);
    // Compared again under the lock, since the value read for the log may be stale. Setting the
    // same priority does not interrupt the pass.
    if (priority == m_priority) return S_OK;
    m_priority = priority;
  }
  m_stopCurrentPass.store(1);
  return S_OK;
}

// Ends the running pass and wakes an idle loop. It leaves the done flags alone, so when all types
// are done a kick only collects garbage again; clear a type's flag first to have it scanned.
HRESULT BackgroundScan::KickBackgroundScan() {
  m_stopCurrentPass.store(1);
  std::lock_guard<std::mutex> guard(m_eventLock);
  if (m_eventsMade) m_wakeEvent.Set();
  return S_OK;
}

// Takes one type at a time: a combined value such as 3 matches no case and is ignored. Clearing a
// flag does not wake the thread; the change counts at the next choice of type.
void BackgroundScan::SetMediaTypeScanCompleted(int mediaType, BOOL value) {
  const int32_t v = value != 0 ? 1 : 0;
  switch (mediaType) {
    case MEDIA_TYPE_PICTURE:
      m_pictureDone.store(v);
      break;
    case MEDIA_TYPE_MUSIC:
      m_musicDone.store(v);
      break;
    case MEDIA_TYPE_VIDEO:
      m_videoDone.store(v);
      break;
    default:
      break;
  }
}

BOOL BackgroundScan::IsScanDone(int mediaType) const {
  switch (mediaType) {
    case MEDIA_TYPE_PICTURE:
      return m_pictureDone.load();
    case MEDIA_TYPE_MUSIC:
      return m_musicDone.load();
    case MEDIA_TYPE_VIDEO:
      return m_videoDone.load();
    default:
      return 0;
  }
}

// The return value separates an unreadable setting from a stored 0, which the two query methods
// below both report as 0.
bool BackgroundScan::ReadAutoScan(DWORD* value) const {
  *value = 0;
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) return false;
  return key.QueryDword(u"AutoScan", value) == ERROR_SUCCESS;
}

BOOL BackgroundScan::QueryBackgroundScanStatus() const {
  DWORD v = 0;
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) {
    DebugLogW(u"[CMediaLibrary][QueryBackgroundScanStatus] Cannot open m_strRegPath_QXMLkey \n");
    return 0;
  }
  // The conditional operator binds last, so both tests form its condition. AutoScan 2 gives 0 here
  // but 2 from QueryBackgroundScanStatusEx.
  return key.QueryDword(u"AutoScan", &v) == ERROR_SUCCESS && v == 1 ? 1 : 0;
}

int BackgroundScan::QueryBackgroundScanStatusEx() const {
  DWORD v = 0;
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) {
    DebugLogW(u"[CMediaLibrary][QueryBackgroundScanStatus] Cannot open m_strRegPath_QXMLkey \n");
    return 0;
  }
  if (key.QueryDword(u"AutoScan", &v) != ERROR_SUCCESS) return 0;
  // Values other than 1 and 2 are reported as 0.
  return v == 1 ? 1 : v == 2 ? 2 : 0;
}

LONG BackgroundScan::WriteTimeOfDayRegValue(const char16_t* valueName) const {
  RegKey key;
  const LONG r = ctx_->OpenQXMLRegKey(&key, false, u"");
  if (r != ERROR_SUCCESS) return r;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills a local struct, so other threads converting times cannot overwrite
  // it.
  localtime_r(&now, &local);
  char text[16];
  // Local time without a date, such as 09:05:03: eight characters and a terminator, well within
  // the 16.
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return key.SetString(valueName, Utf8ToUtf16(text));
}

void BackgroundScan::SetLastFolder(const std::u16string& folder) {
  std::lock_guard<std::mutex> guard(m_lastFolderLock);
  m_lastFolder = folder.substr(0, kLastFolderChars - 1);
}

// The buffer must have room for 1024 WCHARs, as its size is not passed in. Fails while no folder
// has been recorded.
HRESULT BackgroundScan::GetLastBackgroundScanFolder(WCHAR* buffer) {
  std::lock_guard<std::mutex> guard(m_lastFolderLock);
  if (m_lastFolder.empty() || buffer == nullptr) return E_FAIL;
  WcsCopy(buffer, kLastFolderChars, m_lastFolder);
  return S_OK;
}

// Returns a copy taken under the lock, so the four numbers belong together.
BackgroundScan::Counters BackgroundScan::CountersForTest() const {
  std::lock_guard<std::mutex> guard(m_countersLock);
  return m_counters;
}

}  // namespace qxml
