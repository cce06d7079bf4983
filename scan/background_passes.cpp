// BackgroundScan: the whole-drive pass, the watched-folder pass and the
// folder step they share.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/sql_query.h"
#include "platform/dir_listing.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/background_scan.h"

namespace qxml {

namespace {

// What makes an entry count as hidden or system for a pass.
constexpr DWORD kSkippedAttributes = 0x4106;
// Upper limit for the commit threshold of a pass: a setting of 200 becomes 50, and 20 stays 20.
constexpr uint32_t kMaxBackgroundThreshold = 50;
constexpr uint32_t kCommitNotify = 1;
// Clean folders passed over between two records of the progress.
constexpr uint64_t kCleanFoldersPerRecord = 64;

void ReleaseMap(FolderNameMap* map) {
  // Each entry holds a reference of its own, so dropping the map without this would leak the
  // records.
  for (auto& entry : *map) entry.second->Release();
  map->clear();
}

// The folderPath form of the catalogue's rows: upper-cased, no trailing
// backslash but for a drive root "X:\".
std::u16string StoredFolderForm(const std::u16string& folder) {
  // "c:\Music\" becomes "C:\MUSIC", "c:" becomes "C:\", and "C:\" keeps its backslash because it
  // has only three characters.
  std::u16string f = ToUpper(folder);
  if (f.size() > 3 && f.back() == u'\\') f.pop_back();
  if (f.size() == 2 && f[1] == u':') f.push_back(u'\\');
  return f;
}

}  // namespace

// The state of one run of a pass.
struct BackgroundScan::Pass {
  bool wholeDrive = true;
  const char16_t* name = u"DoBackgroundScanAll";
  uint32_t threshold = 0;
  bool pausing = false;
  uint32_t mask = 0;
  // Alternates between 0 and 1 in BetweenFiles; it is not a total of failures.
  int failures = 0;
  int sleepDirMs = 0;
  int sleepFileMs = 0;
  // Borrowed from the ScopedRecordBatchSet of the calling pass, which must outlive this struct.
  RecordBatchSet* set = nullptr;
};

void BackgroundScan::InitPass(Pass* pass, bool wholeDrive, RecordBatchSet* set) {
  const MediaLibrarySettings& settings = ctx_->Settings();
  pass->wholeDrive = wholeDrive;
  pass->name = wholeDrive ? u"DoBackgroundScanAll" : u"DoBackgroundScanWatchingList";
  // The threshold, flags and mask are read once here, so a change made during a pass takes effect
  // with the next one.
  pass->threshold = std::min(m_commitThreshold.load(), kMaxBackgroundThreshold);
  pass->pausing = (m_flags.load() & kBackgroundPauseBetweenFiles) != 0;
  pass->mask = m_scanMask.load();
  pass->sleepDirMs = wholeDrive ? settings.BackgroundScanSleepForDirInMsec
                                : settings.WatchingFolderSleepForDirInMsec;
  pass->sleepFileMs = settings.BackgroundScanSleepInMSec;
  pass->set = set;
}

// Paces the pass after each file and holds it while it is paused or gated. False means that the
// pass has to stop.
bool BackgroundScan::BetweenFiles(Pass* pass, HRESULT result) {
  if (pass->pausing) {
    if (result == S_OK) {
      // A negative setting is raised to 0, since as a DWORD it would become an enormous wait.
      SleepMs(static_cast<DWORD>(std::max(0, pass->sleepFileMs)));
    } else {
      // After results other than S_OK the pass sleeps every second time: failures is 0 and it
      // sleeps, then 1 and it does not, then 0 again. An S_OK in between does not reset the turn.
      if (pass->failures == 0 || pass->sleepDirMs == 0) {
        SleepMs(static_cast<DWORD>(std::max(0, pass->sleepDirMs)));
      }
      pass->failures = (pass->failures + 1) % 2;
    }
  }
  // The local shared_ptr keeps the event alive during the wait below, which is given only the raw
  // pointer.
  std::shared_ptr<Event> gate = ctx_->WatchingListGate();
  if (gate && !gate->IsSet()) {
    parts_.batcher->CommitBatch(pass->set, -1, kCommitNotify, 0);
    DebugLogW(u"[QXMediaLibrary][%s] pause before update watching list", pass->name);
    // The abort event is part of both waits because they have no time limit; without it a paused
    // pass could not be ended. StopPass then tells an abort from a resume.
    WaitForAny({&m_abortEvent, gate.get()}, INFINITE);
    DebugLogW(u"[QXMediaLibrary][%s] resume after update watching list", pass->name);
  }
  if (!m_pauseEvent.IsSet()) WaitForAny({&m_abortEvent, &m_pauseEvent}, INFINITE);
  return !StopPass();
}

void BackgroundScan::FolderStep(Pass* pass, const std::u16string& folder,
                                std::list<std::u16string>* subfolders) {
  SetLastFolder(folder);
  DebugLogW(u"[QXMediaLibrary][%s] Scanning Folder = %s", pass->name, folder);
  ScanThreads* rows = parts_.folders;
  // The length test keeps a drive root such as "C:\" from counting as clean, so it is listed each
  // time.
  const bool clean =
      folder.size() > 3 && !rows->IsFolderPlaylistOutdated(folder.c_str(), -1, 0, 0);
  if (clean && pass->wholeDrive) {
    // Unchanged since its last scan: not even listed; its subfolders are
    // queued on the next request.
    // Only every 64th is recorded: a restart walks the few in between
    // again, at the cost of their clean tests.
    uint64_t clean = 0;
    {
      std::lock_guard<std::mutex> guard(m_countersLock);
      // Inside this block clean is the counter, not the flag above. The value is taken under the
      // lock, so the test below uses this folder's own number: 64 and 128 are recorded, 65 is not.
      clean = ++m_counters.foldersClean;
    }
    m_queues.AdvanceScanQueue(folder, clean % kCleanFoldersPerRecord == 0);
    return;
  }
  // Starts with the rows the catalogue holds for this folder. Files found in the listing are
  // struck off, and whatever remains is deleted at the end. For a clean folder it stays empty.
  FolderNameMap map;
  if (!clean) {
    // Passes 0 where the call after the final commit passes 1. A step that is stopped in between
    // does not reach the second call.
    rows->AddFolderPlaylist(folder.c_str(), -1, 0, 0, 0);
    const std::u16string stored = StoredFolderForm(folder);
    CQueryAllPictureInFolderSortByDate pictures(stored.c_str());
    rows->QueryIntoPathMap(&pictures, FID_PictureInfo_mediaName, &map, -1, 0);
    CQueryAllMusicInFolderSortByDate music(stored.c_str());
    rows->QueryIntoPathMap(&music, FID_MusicInfo_mediaName, &map, -1, 0);
    CQueryAllVideoInFolderSortByDate videos(stored.c_str());
    rows->QueryIntoPathMap(&videos, FID_VideoInfo_mediaName, &map, -1, 0);
    CQueryAllMediaPlayListInFolderSortByDate playlists(stored.c_str());
    rows->QueryIntoPathMap(&playlists, FID_MediaPlayListInfo_mediaName, &map, -1, 0);
  }

  std::string posix;
  std::vector<DirEntry> entries;
  int error = 0;
  // The order matters: ResolvePath fills posix for the two tests after it. If one of the first two
  // refuses the folder, the log shows errno 0.
  if (!ResolvePath(folder, &posix) || IsPseudoFileSystemPath(posix) ||
      !ListFolderForScan(posix, &entries, nullptr, &error)) {
    DebugLogW(u"[QXMediaLibrary][%s] cannot list %s (errno %d)", pass->name, folder, error);
    // The whole-drive queue moves on past a folder that cannot be listed. The early return also
    // skips DeleteRecords, so the rows of a folder that is out of reach for now are kept.
    if (pass->wholeDrive && !StopPass()) m_queues.AdvanceScanQueue(folder);
    ReleaseMap(&map);
    return;
  }

  IAgent* agent = ctx_->Agent();
  std::list<std::u16string> below;
  for (const DirEntry& e : entries) {
    // Skipped before the file is struck off the map, so a row for a file that now has these
    // attributes is deleted below.
    if ((e.attributes & kSkippedAttributes) != 0) continue;
    const std::u16string path = PathJoin(folder, e.name);
    if (e.isDirectory) {
      if (!pass->wholeDrive && subfolders != nullptr && m_queues.WalkEnters(path)) {
        below.push_back(path);
      }
      continue;
    }
    if (!clean) {
      auto it = map.find(ToUpper(e.name));
      if (it != map.end()) {
        // Erasing drops only the pointer, so the reference is released first. This comes before
        // the scan, so a file that fails to scan keeps its row.
        it->second->Release();
        map.erase(it);
      }
    }
    if (StopPass()) break;
    // A clean folder is listed in the watched pass only to collect its subfolders; its files are
    // not scanned.
    if (clean) continue;
    // A file that is not media keeps this value, so BetweenFiles treats it as a failure and
    // applies the folder sleep, not the file sleep.
    HRESULT result = E_FAIL;
    if (agent->GetMediaTypeOfFile(path.c_str(), FALSE, FALSE, FALSE) != 0) {
      if (m_fileObserverForTest) m_fileObserverForTest(path);
      IRecordList* out = nullptr;
      result = agent->ScanMediaEx(path.c_str(), &out, FALSE, pass->mask, -1);
      if (out != nullptr) {
        IQueryResult* list = static_cast<IQueryResult*>(out);
        // Records are passed on whenever there are any, whatever the result; the result governs
        // only the commit and the sleep.
        DispatchRecordsToBatches(&list, *pass->set);
        out->Release();
      }
      std::lock_guard<std::mutex> guard(m_countersLock);
      ++m_counters.filesScanned;
    }
    if (StopPass()) break;
    if (result == S_OK) {
      const bool videoNow =
          (pass->mask & QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM) != 0 &&
          agent->GetMediaTypeOfFile(path.c_str(), FALSE, FALSE, TRUE) == MEDIA_TYPE_VIDEO;
      // When medium video thumbnails are asked for, a video is committed with threshold 0 and does
      // not wait for the batch to fill.
      parts_.batcher->CommitBatch(pass->set, -1, kCommitNotify, videoNow ? 0 : pass->threshold);
    }
    if (StopPass()) break;
    if (!BetweenFiles(pass, result)) break;
  }

  // Added at the end, so folders already waiting in the walk come before the ones found here.
  if (subfolders != nullptr) subfolders->splice(subfolders->end(), below);
  if (!StopPass()) {
    parts_.batcher->CommitBatch(pass->set, -1, kCommitNotify, 0);
    if (!StopPass()) rows->AddFolderPlaylist(folder.c_str(), -1, 0, 1, 0);
  }
  // Done even after a stop. The set is shared by all folders of the pass and must not carry
  // records into the next one.
  for (CRecordBatch* b : *pass->set) {
    if (b != nullptr) b->ReleaseAll();
  }
  // Not done after a stop: the loop may have ended early, and files it had not reached are still
  // in the map although they exist.
  if (!clean && !StopPass()) rows->DeleteRecords(map, 1, -1, 0);
  ReleaseMap(&map);
  if (StopPass()) return;
  {
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.foldersWalked;
  }
  if (pass->wholeDrive) {
    // The registry never runs ahead of the catalogue: the folder's rows are
    // committed before the queue records it as finished.
    if (!ctx_->Settings().AlwaysSyncDB) ctx_->Agent()->CommitAll();
    m_queues.AdvanceScanQueue(folder);
  }
}

// Returns 1 when the queue runs out or AutoScan is 0, and 0 when the pass is stopped or the
// setting cannot be read.
BOOL BackgroundScan::DoBackgroundScanAll(int module) {
  DebugLogW(u"[QXMediaLibrary][DoBackgroundScanAll] Enter, Scanning module = %d", module);
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) {
    DebugLogW(u"[CMediaLibrary][DoBackgroundScanAll] Cannot open m_strRegPath_QXMLkey \n");
    return 0;
  }
  DWORD autoScan = 0;
  if (key.QueryDword(u"AutoScan", &autoScan) != ERROR_SUCCESS) {
    DebugLogW(u"[CMediaLibrary][DoBackgroundScanAll] Cannot open AUTOSCAN_KEYPATH \n");
    return 0;
  }
  key.Close();
  if (autoScan == 0) return 1;
  WriteTimeOfDayRegValue(u"AutoScanBeginTime");
  ScopedRecordBatchSet batches(ctx_->Agent());
  Pass pass;
  InitPass(&pass, true, &batches.set);

  std::u16string folder;
  BOOL fromMain = 1;
  while (m_queues.GetNextScanFolder(&folder, &fromMain, Priority())) {
    if (StopPass()) break;
    if (folder.empty()) continue;
    FolderStep(&pass, std::u16string(folder), nullptr);
  }
  const BOOL complete = StopPass() ? 0 : 1;
  WriteTimeOfDayRegValue(u"AutoScanEndTime");
  DebugLogW(u"[QXMediaLibrary][DoBackgroundScanAll] Leave, Scanning module = %d, Complete = %d",
            module, complete);
  return complete;
}

BOOL BackgroundScan::DoBackgroundScanWatchingList(int module) {
  DebugLogW(u"[QXMediaLibrary][DoBackgroundScanWatchingList] Enter, Scanning module = %d",
            module);
  // Mode 0 ends the pass at once as complete. Mode 2 takes the front folder without looking at its
  // scanned mark; other modes read the mark from its row.
  const int mode = QueryBackgroundScanStatusEx();
  if (mode == 0) return 1;
  WriteTimeOfDayRegValue(u"AutoScanBeginTime");
  ScopedRecordBatchSet batches(ctx_->Agent());
  Pass pass;
  InitPass(&pass, false, &batches.set);
  CWatchingList& lists = parts_.scanner->WatchingList();
  IAgent* agent = ctx_->Agent();

  // Folders still to visit beneath the pending front. The front stays in the queue until this list
  // is empty, so a stopped pass finds it there again.
  std::list<std::u16string> walk;
  bool first = true;
  BOOL complete = 0;
  while (!StopPass()) {
    std::u16string folder;
    if (!walk.empty()) {
      folder = std::move(walk.front());
      walk.pop_front();
    } else {
      // On the first turn nothing has been walked yet, and popping the front would drop a folder
      // that was not scanned.
      if (!first) {
        // The walk of the pending front has ended: it leaves the queue
        // and is marked scanned.
        std::u16string done;
        if (StopPass()) break;
        if (lists.GetFirstPendingFolder(module, &done)) {
          (void)lists.PopPendingFolder(module);  // the front was just read
          SetWatchingFolderScanned(module, done.c_str(), TRUE);
        }
      }
      first = false;
      if (StopPass()) break;
      bool chosen = false;
      for (;;) {
        std::u16string front;
        const BOOL found = lists.GetFirstPendingFolder(module, &front);
        if (StopPass()) break;
        if (!found) {
          // The only place that sets complete: the pending queue is empty. An exit through
          // StopPass leaves it 0.
          complete = 1;
          break;
        }
        if (mode == 2) {
          folder = front;
          chosen = true;
          break;
        }
        CSQLQuery query(SQLQK_WATCHING_FOLDER, module, front.c_str(), nullptr, nullptr, nullptr,
                        nullptr);
        IMediaLibraryRecord* row = nullptr;
        agent->QuerySingleRecord(&query, &row, -1, 0);
        if (row == nullptr) {
          // A watched folder whose row has gone (the lists are being
          // replaced): taken off the queue, never asked for again.
          DebugLogW(u"[QXMediaLibrary][DoBackgroundScanWatchingList] no row for %s, dropped",
                    front);
          (void)lists.PopPendingFolder(module);  // the front was just read
          continue;
        }
        DWORD scanned = 0;
        // A mark that cannot be read counts as not scanned, so the folder is walked again and not
        // passed over.
        if (FAILED(row->GetFieldValue_DWORD(FID_WatchingList_AlreadyScanned, &scanned))) {
          scanned = 0;
        }
        row->Release();
        if (scanned == 0) {
          folder = front;
          chosen = true;
          break;
        }
        (void)lists.PopPendingFolder(module);  // the front was just read
      }
      if (!chosen) break;
    }
    FolderStep(&pass, folder, &walk);
  }
  WriteTimeOfDayRegValue(u"AutoScanEndTime");
  DebugLogW(u"[QXMediaLibrary][DoBackgroundScanWatchingList] Leave, Scanning module = %d, "
            u"Complete = %d",
            module, complete);
  return complete;
}

BOOL BackgroundScan::SetWatchingFolderScanned(int mediaType, const WCHAR* folder, BOOL value) {
  if (folder == nullptr) return 0;
  std::u16string f = std::u16string(folder).substr(0, 1023);
  // Brings the path to the form used for the query: "c:\music\" becomes "C:\MUSIC" and "d:"
  // becomes "D:\", while "D:\" stays. Testing for empty first protects back(). Anything still
  // shorter than three characters is refused below.
  if (f.empty() || f.back() != u'\\') {
    if (f.size() == 2 && f[1] == u':') f.push_back(u'\\');
  } else if (f.size() > 3) {
    f.pop_back();
  }
  if (f.size() < 3) return 0;
  ToUpperInPlace(f);
  CSQLQuery query(SQLQK_WATCHING_FOLDER, mediaType, f.c_str(), nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* row = nullptr;
  IAgent* agent = ctx_->Agent();
  agent->QuerySingleRecord(&query, &row, -1, 0);
  if (row == nullptr) return 0;
  row->SetFieldValue_DWORD(FID_WatchingList_AlreadyScanned, value != 0 ? 1 : 0);
  agent->UpdateRecord(row, -1, 0);
  row->Release();
  return 1;
}

}  // namespace qxml
