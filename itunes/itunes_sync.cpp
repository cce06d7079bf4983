/*
 * Keeps the catalogue's music and playlist rows in step with the iTunes library file.
 * TriggerITunesSync starts one worker thread and wakes it; a sync parses the file into m_reader,
 * then runs a track pass and a playlist pass. A pass compares the model with a map of what was
 * last stored, writes new and changed entries in batches, then deletes rows whose ids were not
 * met. m_threadLock guards starting and stopping, m_libraryLock the replacing of the model, and
 * m_stop cuts long work short. A pass updates a map entry after its row is written, so unwritten
 * work comes up again.
 */
#include "itunes/itunes_sync.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/sql_query.h"
#include "itunes/itunes_convert.h"
#include "itunes/itunes_query.h"
#include "platform/com_runtime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "qxml/result_codes.h"

namespace qxml {

namespace {

constexpr DBLocation kMainLocation = -1;
constexpr DBKind kMainKind = 0;
constexpr uint32_t kCommitFlags = 1;
constexpr uint32_t kCommitThreshold = 100;
constexpr size_t kDeleteGroup = 10;
// Ids whose rows one read of the table finds (well under SQLite's limit of
// bound values).
constexpr size_t kDeleteLookup = 500;
constexpr uint32_t kSortFlags = 0x17;
constexpr uint32_t kMusicFlag = 2;
constexpr uint32_t kPlaylistFlag = 0x4000;
constexpr uint32_t kHostCallbackNotify = 1;
// How long the shutdown waits for the thread; it polls its stop flag
// everywhere, so it ends well within this.
constexpr DWORD kCloseWaitMs = 2000;

// Track keys.
constexpr const WCHAR* kDateModified = u"Date Modified";
constexpr const WCHAR* kPersistentId = u"Persistent ID";
constexpr const WCHAR* kLocation = u"Location";

void LogEnter(const WCHAR* name) { DebugLogW(u"[%s] Enter\n", name); }
void LogLeave(const WCHAR* name) { DebugLogW(u"[%s] Leave\n", name); }

// The length of a text field counts the terminating zero, so ABBA comes with cch 5 and four
// characters are copied. The result is a copy, so callers may release the record and keep the
// text.
std::u16string TextField(IMediaLibraryRecord* r, DWORD id) {
  const WCHAR* t = nullptr;
  DWORD cch = 0;
  if (FAILED(r->GetFieldValue_WSTR(id, &t, &cch)) || t == nullptr || cch == 0) return u"";
  return std::u16string(t, cch - 1);
}

void SetText(IMediaLibraryRecord* r, DWORD id, const std::u16string& s) {
  (void)r->SetFieldValue_WSTR(id, s.c_str(), static_cast<DWORD>(s.size() + 1));
}

DWORD DwordField(IMediaLibraryRecord* r, DWORD id, DWORD fallback) {
  DWORD v = fallback;
  if (FAILED(r->GetFieldValue_DWORD(id, &v))) return fallback;
  return v;
}

// Only a file URL names a file a row can stand for.
bool IsFileUrl(const std::u16string& location) {
  return location.size() >= 7 && EqualsNoCase(std::u16string_view(location).substr(0, 7), u"file://");
}

// The records of one batch kind handed to a commit, kept with what their
// map entry becomes once they are written.
template <typename Pending, typename Apply>
void Settle(std::vector<Pending>* pending, bool final, Apply apply) {
  // Compacts the list in place: written records are applied and released, failed ones just
  // released, and the rest move down to the next free slot. With the states inserted, waiting,
  // failed, waiting, updated, the entries at 1 and 3 end up at 0 and 1 and the tail is erased.
  size_t kept = 0;
  for (size_t i = 0; i < pending->size(); ++i) {
    Pending& p = (*pending)[i];
    const int32_t state = p.record->GetRecordState();
    if (state == RS_INSERTED || state == RS_UPDATED) {
      apply(p);
    } else if (state != RS_FAILED && !final) {
      if (kept != i) (*pending)[kept] = std::move(p);
      ++kept;
      continue;
    }
    p.record->Release();
  }
  pending->erase(pending->begin() + static_cast<std::ptrdiff_t>(kept), pending->end());
}

// The two lists a sync writes: inserts and updates of the main set.
struct SyncBatches {
  explicit SyncBatches(IAgent* agent) {
    for (CRecordBatch*& l : set) l = nullptr;
    set[0] = new CRecordBatch(agent);
    set[kBatchUpdateBase] = new CRecordBatch(agent);
  }
  ~SyncBatches() { DestroyRecordBatchSet(set); }
  SyncBatches(const SyncBatches&) = delete;
  SyncBatches& operator=(const SyncBatches&) = delete;
  // Hands record to list 7 when it was read from the database, else to
  // list 0; the list takes over the caller's reference.
  void Add(IMediaLibraryRecord* record) {
    (record->GetRecordState() == RS_QUERIED ? set[kBatchUpdateBase] : set[0])->Add(record);
  }
  RecordBatchSet set;
};

// Calls each(row) for every row of query in the main set, in order, until
// stop() answers true; each row is released after its call.
void ForEachMainRow(IAgent* agent, ISQLQuery* query, const std::function<bool()>& stop,
                    const std::function<void(IMediaLibraryRecord*)>& each) {
  // rows is released outside the success test, so a result handed out together with a failure code
  // is released too.
  IQueryResult* rows = nullptr;
  if (SUCCEEDED(agent->Query(query, &rows, kMainLocation, kMainKind)) && rows != nullptr) {
    DWORD n = 0;
    (void)rows->GetCount(&n);
    for (DWORD i = 0; i < n && !stop(); ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (FAILED(rows->GetItem(i, &r)) || r == nullptr) continue;
      each(r);
      r->Release();
    }
  }
  if (rows != nullptr) rows->Release();
}

}  // namespace

ITunesSync::ITunesSync(LibraryContext* ctx, SyncServices* services)
    : ctx_(ctx), services_(services) {}

ITunesSync::~ITunesSync() {
  // The library object shut the sync down in IAgent::Uninitialize; an
  // object never initialised still stops what it may have started.
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (!m_closed) {
    m_closed = true;
    CloseThreadITunesSync();
  }
}

// An override that is set but has no Windows form yields an empty path instead of the default one,
// so the user's real library is not synced in its place. An empty variable counts as unset.
std::u16string ITunesSync::LibraryXmlPath() {
  const char* over = std::getenv("QXML_ITUNES_LIBRARY_XML");
  if (over != nullptr && over[0] != '\0') {
    std::u16string win;
    if (PosixToWindowsPath(over, &win)) return win;
    DebugLogA("[CMediaLibrary][ThreadITunesSync] QXML_ITUNES_LIBRARY_XML has no Windows form: %s",
              over);
    return u"";
  }
  return GetITunesLibraryXmlPath();
}

void ITunesSync::SetLibraryPathForTest(std::u16string path) {
  std::lock_guard<std::mutex> guard(m_pathLock);
  m_pathForTest = std::move(path);
}

bool ITunesSync::IsThreadITunesSyncRunning() const {
  std::lock_guard<std::mutex> guard(m_threadLock);
  return m_thread != nullptr && !m_thread->IsFinished();
}

// n is a running total, not a number of further syncs: with 2 completed, asking for 3 waits for
// one more. A sync whose file could not be read counts as completed, a stopped one does not. The
// answer is false when the time runs out first.
bool ITunesSync::WaitForCompletedSyncs(uint64_t n, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(m_doneLock);
  return m_doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_completedSyncs.load() >= n; });
}

size_t ITunesSync::TrackMapSizeForTest() {
  std::lock_guard<std::mutex> guard(m_threadLock);
  return m_trackMap.size();
}

size_t ITunesSync::PlaylistMapSizeForTest() {
  std::lock_guard<std::mutex> guard(m_threadLock);
  return m_playlistMap.size();
}

// S_OK means that the request was handed to the thread, not that a sync succeeded; the outcome
// comes later with the finished notice. The thread outlives a sync, so a further call just sets
// the event, unless the thread has ended and is replaced.
HRESULT ITunesSync::TriggerITunesSync(BOOL rebuild) {
  DebugLogW(u"[%s] Enter", u"CMediaLibrary::TriggerITunesSync");
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_closed) {
    DebugLogW(u"[%s] Refused: the library is shutting down\n", u"CMediaLibrary::TriggerITunesSync");
    return E_FAIL;
  }
  if (m_thread == nullptr || m_thread->IsFinished()) {
    // A stop request or a signal left over from an earlier thread would end or wake the new one,
    // so flag and events are cleared before it starts.
    m_stop.store(0);
    if (m_stopEvent == nullptr) m_stopEvent = std::make_unique<Event>(false, false);
    if (m_syncEvent == nullptr) m_syncEvent = std::make_unique<Event>(false, false);
    m_stopEvent->Reset();
    m_syncEvent->Reset();
    const HRESULT hr = ctx_->StartWorkerThread(&m_thread, [this] {
      (void)CoInitialize(nullptr);
      (void)SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
      ThreadITunesSync();
      CoUninitialize();
    });
    if (FAILED(hr)) {
      DebugLogW(u"[%s] Thread created failed\n", u"CMediaLibrary::TriggerITunesSync");
      return E_FAIL;
    }
  }
  // Stored before the event is set, so that the sync this call wakes finds it. A later call
  // without rebuild does not take it back.
  if (rebuild) m_rebuild.store(1);
  DebugLogW(u"[%s] Trigger the thread to sync iTunes\n", u"CMediaLibrary::TriggerITunesSync");
  m_syncEvent->Set();
  DebugLogW(u"[%s] Leave", u"CMediaLibrary::TriggerITunesSync");
  return S_OK;
}

// Returns with the thread gone and both events freed. The caller keeps m_threadLock through the
// wait, so code on the sync thread must not take that lock, or neither side could go on.
void ITunesSync::CloseThreadITunesSync() {
  LogEnter(u"CMediaLibrary::CloseThreadITunesSync");
  // Caller holds m_threadLock.
  m_stop.store(1);
  if (m_thread != nullptr) {
    // The flag reaches a sync that is running; a thread asleep in WaitForAny does not look at it
    // and needs the event to wake up.
    if (m_stopEvent != nullptr) m_stopEvent->Set();
    // The thread is never terminated: it finds its stop flag at its next
    // check and ends; this waits for it (without a limit when the first
    // wait runs out, since freeing the state under it is no option).
    if (ctx_->StopWorkerThread(&m_thread, kCloseWaitMs) != 0) {
      DebugLogW(u"[%s] The thread did not end within %d ms, still waiting\n",
                u"CMediaLibrary::CloseThreadITunesSync", static_cast<int>(kCloseWaitMs));
      (void)ctx_->StopWorkerThread(&m_thread, INFINITE);
    }
  }
  m_stopEvent.reset();
  m_syncEvent.reset();
  LogLeave(u"CMediaLibrary::CloseThreadITunesSync");
}

// Final shutdown: m_closed stays set, so TriggerITunesSync refuses from here on. The thread has to
// end before the maps and the model go, since its passes use them without holding a lock.
void ITunesSync::UninitialITunesManager() {
  std::lock_guard<std::mutex> guard(m_threadLock);
  // The shutdown of a library whose sync never started writes no lines.
  const bool started = m_thread != nullptr || m_reader != nullptr;
  if (started) {
    LogEnter(u"CMediaLibrary::UninitialITunesManager");
    LogEnter(u"CMediaLibrary::IsThreadITunesSyncRunning");
  }
  m_closed = true;
  if (m_thread != nullptr && !m_thread->IsFinished()) {
    CloseThreadITunesSync();
  } else {
    m_stop.store(1);
    (void)ctx_->StopWorkerThread(&m_thread, kCloseWaitMs);
    m_stopEvent.reset();
    m_syncEvent.reset();
  }
  m_trackMap.clear();
  m_playlistMap.clear();
  {
    // GetITunesPLSTContent may be reading the model on another thread. It holds the same lock and
    // tests m_reader for null, so it either finishes first or finds no reader.
    std::lock_guard<CriticalSection> model(m_libraryLock);
    m_reader.reset();
  }
  if (started) LogLeave(u"CMediaLibrary::UninitialITunesManager");
}

void ITunesSync::ThreadITunesSync() {
  LogEnter(u"CMediaLibrary::ThreadITunesSync");
  {
    std::lock_guard<CriticalSection> model(m_libraryLock);
    if (m_reader == nullptr) m_reader = std::make_unique<CITunesXMLHandler>();
  }
  // The events live until the thread has been joined.
  Event* stopEvent = m_stopEvent.get();
  Event* syncEvent = m_syncEvent.get();
  while (!Stopping()) {
    // The order of the list gives the result its meaning: WAIT_OBJECT_0 is the stop event, one
    // more is a request for a sync. A failed wait ends the thread as well, since repeating it
    // could spin.
    const DWORD w = WaitForAny({stopEvent, syncEvent}, INFINITE);
    if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) {
      m_stop.store(1);
      break;
    }
    if (w != WAIT_OBJECT_0 + 1) continue;
    RunOneSync();
  }
  LogLeave(u"CMediaLibrary::ThreadITunesSync");
}

// Once a stop is noticed it returns without a finished notice and without counting the sync. A
// file that fails to parse skips both passes and changes no row, yet it is reported and counted,
// so a waiting host gets its answer.
void ITunesSync::RunOneSync() {
  DebugLogW(u"[%s] sync iTunes begin, now = %d\n", u"CMediaLibrary::ThreadITunesSync",
            static_cast<int>(TickCountMs()));
  std::u16string path;
  {
    std::lock_guard<std::mutex> guard(m_pathLock);
    path = m_pathForTest;
  }
  if (path.empty()) path = LibraryXmlPath();
  int result;
  {
    // Held from the clearing to the end of the parse, so GetITunesPLSTContent waits and does not
    // see a half-filled model. The passes below read without it: the contents change only on this
    // thread, which ends before m_reader is freed.
    std::lock_guard<CriticalSection> model(m_libraryLock);
    // Playlists point to tracks: they go first.
    m_reader->Playlists().Clear();
    m_reader->Tracks().Clear();
    m_reader->SetStopFlag(&m_stop);
    result = m_reader->ParseITunesMusicLib(path);
  }
  if (Stopping()) return;
  if (result != 0) {
    DebugLogW(u"[%s] ParseITunesMusicLib Fail!!!Ret of ParseITunesMusicLib(): %d",
              u"CMediaLibrary::ThreadITunesSync", result);
  } else {
    // Taken only after a successful parse, so a rebuild asked for while the file was unreadable
    // waits for the next sync that can read it. Without a rebuild the maps carry over from the
    // last sync.
    if (m_rebuild.exchange(0) != 0) {
      InitTrackMap_PersistentID_ModifyDate();
      InitPlaylistMap_PersistentID_Data();
    }
    doSyncITunesTrack();
    if (Stopping()) return;
    doSyncITunesPlaylist();
    if (Stopping()) return;
    DebugLogW(u"[%s] sync iTunes end, now = %d\n", u"CMediaLibrary::ThreadITunesSync",
              static_cast<int>(TickCountMs()));
  }
  // The end of a sync, for a host that waits for it: a "finished" notice
  // carrying the library file (progress 1.0 after a sync, 0.0 when the file
  // could not be read).
  ctx_->FireProgressCallback(kHostCallbackNotify, SCAN_NOTIFY_FINISHED, result == 0 ? 1.0 : 0.0,
                             path.c_str());
  {
    // The count is raised under the lock the waiter tests it with. Otherwise the notify could fall
    // between the test and the wait and be lost.
    std::lock_guard<std::mutex> guard(m_doneLock);
    m_completedSyncs.fetch_add(1);
  }
  m_doneCv.notify_all();
}

void ITunesSync::InitTrackMap_PersistentID_ModifyDate() {
  LogEnter(u"CMediaLibrary::InitTrackMap_PersistentID_ModifyDate");
  m_trackMap.clear();
  CSQLQuery query(SQLQK_ITUNES_TRACK_STAMPS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ForEachMainRow(ctx_->Agent(), &query, [this] { return Stopping(); },
                 [this](IMediaLibraryRecord* r) {
                   uint64_t date = 0;
                   (void)r->GetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, &date);
                   m_trackMap.emplace(TextField(r, FID_MusicInfo_persistentID),
                                      static_cast<int64_t>(date));
                 });
  LogLeave(u"CMediaLibrary::InitTrackMap_PersistentID_ModifyDate");
}

void ITunesSync::InitPlaylistMap_PersistentID_Data() {
  LogEnter(u"CMediaLibrary::InitPlaylistMap_PersistentID_Data");
  m_playlistMap.clear();
  CSQLQuery query(SQLQK_ITUNES_PLAYLISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ForEachMainRow(ctx_->Agent(), &query, [this] { return Stopping(); },
                 [this](IMediaLibraryRecord* r) {
                   // The table keeps a playlist's persistent id in mediaFullPath, which is why
                   // that field supplies the key. Only name and track count are remembered,
                   // because ScanITunesPlaylist compares nothing else.
                   ITunesPlaylistData data;
                   data.name = TextField(r, FID_MediaPlayListInfo_mediaName);
                   data.trackCount = DwordField(r, FID_MediaPlayListInfo_musicCount, 0);
                   m_playlistMap.emplace(TextField(r, FID_MediaPlayListInfo_mediaFullPath),
                                         std::move(data));
                 });
  LogLeave(u"CMediaLibrary::InitPlaylistMap_PersistentID_Data");
}

// remaining starts as a copy of the map and loses each id that ScanITunesTrack matches, so the
// rest belongs to rows without a track. Suppose the map holds A:10, B:20 and C:30 and the file has
// A:10, B:25 and D:5. A is skipped, B updated, D inserted and C deleted, and m_trackMap follows
// once each write or delete has succeeded.
void ITunesSync::doSyncITunesTrack() {
  LogEnter(u"CMediaLibrary::doSyncITunesTrack");
  ITunesTrackMap remaining = m_trackMap;
  CITunesTracks& tracks = m_reader->Tracks();
  m_storedPathsRead = false;
  m_storedPathsKnown = false;
  RunSyncPass<PendingTrack>(
      [&] { return tracks.GetCount(); },
      [&](int i, IMediaLibraryRecord** record, PendingTrack* p) {
        // GetNext keeps its own position, and passing true for index 0 restarts it. RunSyncPass
        // therefore has to call scan exactly once per index, also for entries that are skipped.
        return ScanITunesTrack(tracks.GetNext(i == 0), record, &remaining, p);
      },
      [this](PendingTrack& p) { m_trackMap[p.id] = p.date; },
      [&] { DeleteITunesTrackRecords(&remaining); });
  std::unordered_set<uint64_t>().swap(m_storedPaths);
  LogLeave(u"CMediaLibrary::doSyncITunesTrack");
}

void ITunesSync::doSyncITunesPlaylist() {
  LogEnter(u"CMediaLibrary::doSyncITunesPlaylist");
  ITunesPlaylistMap remaining = m_playlistMap;
  CITunesPlaylists& playlists = m_reader->Playlists();
  RunSyncPass<PendingPlaylist>(
      [&] { return playlists.GetCount(); },
      [&](int i, IMediaLibraryRecord** record, PendingPlaylist* p) {
        return ScanITunesPlaylist(playlists.GetNext(i == 0), record, &remaining, p);
      },
      [this](PendingPlaylist& p) { m_playlistMap[p.id] = p.data; },
      [&] { DeleteITunesPLSTRecords(&remaining); });
  LogLeave(u"CMediaLibrary::doSyncITunesPlaylist");
}

// Drives one pass: scan turns an entry into a record or declines it, CommitBatch writes, and
// Settle applies what was written. Scan hands over one reference; a second is added so that the
// batch list and pending each own one, and the record's state can still be read after the commit.
template <typename Pending, typename Count, typename Scan, typename Apply, typename Delete>
void ITunesSync::RunSyncPass(Count count, Scan scan, Apply apply, Delete deleteLeft) {
  SyncBatches batches(ctx_->Agent());
  std::vector<Pending> pending;
  bool stopped = false;
  // The count is read again on every pass.
  for (int i = 0; i < count(); ++i) {
    if (Stopping()) {
      stopped = true;
      break;
    }
    IMediaLibraryRecord* record = nullptr;
    Pending p{};
    if (scan(i, &record, &p) != S_OK) continue;
    record->AddRef();
    p.record = record;
    pending.push_back(std::move(p));
    batches.Add(record);
    if (Stopping()) {
      stopped = true;
      break;
    }
    // Called after each record, but the threshold may leave the lists to grow. The states then
    // stay unchanged, and Settle keeps the entries for a later round.
    services_->CommitBatch(&batches.set, kMainLocation, kCommitFlags, kCommitThreshold, &m_stop);
    Settle(&pending, false, apply);
  }
  if (!stopped && !Stopping()) {
    services_->CommitBatch(&batches.set, kMainLocation, kCommitFlags, 0, &m_stop);
    Settle(&pending, false, apply);
  }
  // Only a complete pass may delete. After a break remaining still holds the ids of entries not
  // reached, and their rows would be taken for ones that left iTunes.
  if (!stopped && !Stopping()) deleteLeft();
  // Records not written are dropped; their map entries stay as they were.
  Settle(&pending, true, apply);
}

// S_OK hands the caller a record with one reference and fills pending for the later map update;
// E_FAIL covers unusable and unchanged tracks alike. The map is asked before the table, so an
// unchanged track costs no lookup.
HRESULT ITunesSync::ScanITunesTrack(CITunesTrack* track, IMediaLibraryRecord** record,
                                    ITunesTrackMap* remaining, PendingTrack* pending) {
  *record = nullptr;
  if (track == nullptr) return E_FAIL;
  const std::u16string dateText = track->GetAttribute(kDateModified);
  const std::u16string id = track->GetAttribute(kPersistentId);
  const std::u16string location = track->GetAttribute(kLocation);
  // A stream, a podcast URL or a track without location has no file.
  if (!IsFileUrl(location)) return E_FAIL;
  const CITunesConvert convert;
  const std::u16string path = convert.LocationToPath(location);
  IAgent* agent = ctx_->Agent();
  // Like a location that is not a file URL, another media type returns before the id is taken out
  // of remaining. A row stored under that id is therefore up for deletion after the pass.
  if (agent->GetMediaTypeOfFile(path.c_str(), FALSE, FALSE, TRUE) != MEDIA_TYPE_MUSIC) {
    return E_FAIL;
  }
  const int64_t date = static_cast<int64_t>(convert.DateToFileTime(dateText));
  bool insert = false;
  bool update = false;
  auto known = remaining->find(id);
  if (known != remaining->end()) {
    // Strictly newer: with 100 in the map, a track dated 100 is left alone and one dated 101 is
    // updated. The entry is erased in both cases, which marks the id as still in iTunes even if
    // making the record fails further down.
    update = date > known->second;
    remaining->erase(known);
  } else {
    insert = true;
  }
  if (!insert && !update) return E_FAIL;

  CSQLQuery query(SQLQK_MUSIC_BY_PATH, 0, 0, 0, path.c_str(), nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* r = nullptr;
  // Set when the stored row is at least as new as the track: its descriptive fields stay, and only
  // the id and the watch mark are written.
  bool remarkOnly = false;
  // A path no row holds needs no lookup: its track is inserted.
  if (MayHaveMusicRow(ToUpper(path)) &&
      SUCCEEDED(agent->QuerySingleRecord(&query, &r, kMainLocation, kMainKind)) && r != nullptr) {
    uint64_t stored = 0;
    if (SUCCEEDED(r->GetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, &stored)) &&
        static_cast<int64_t>(stored) >= date) {
      remarkOnly = true;
    }
  } else {
    if (r != nullptr) r->Release();
    r = nullptr;
    // A row to update that is gone (deleted behind the library's back) is
    // written anew.
    if (FAILED(agent->CreateRecord(kMusicFlag, &r)) || r == nullptr) {
      DebugLogW(u"[%s] Generate record fail, bInsert = %d, bUpdate = %d \n",
                u"CMediaLibrary::ScanITunesTrack", insert ? 1 : 0, update ? 1 : 0);
      return E_FAIL;
    }
  }
  (void)r->SetDBKind(kMainKind);
  if (!remarkOnly) FillMusicFields(r, *track, path, date);
  SetText(r, FID_MusicInfo_persistentID, id);
  // A row without a mark goes from 0 to 3 and one from a watched folder from 1 to 4; other values
  // stay, so marking a row twice changes nothing. DeleteITunesRecords relies on this: it turns 4
  // back into 1 and keeps the row, and deletes music rows with another value.
  const DWORD watch = DwordField(r, FID_MusicInfo_inWatchingList, 0);
  (void)r->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList,
                               watch == 0 ? 3 : watch == 1 ? 4 : watch);
  *record = r;
  pending->id = id;
  pending->date = date;
  return S_OK;
}

// True asks the caller to do a lookup, false says that no stored path matches. The table is read
// at the first call of a pass, so a pass without new or changed tracks skips it. The argument must
// be upper case, as FillMusicFields stores it, because the hashes compare exactly.
bool ITunesSync::MayHaveMusicRow(const std::u16string& upperPath) {
  if (!m_storedPathsRead) {
    m_storedPathsRead = true;
    m_storedPaths.clear();
    CQueryITunesMusicPaths query;
    IQueryResult* rows = nullptr;
    const HRESULT hr = ctx_->Agent()->Query(&query, &rows, kMainLocation, kMainKind);
    // An empty table answers "no rows": every path is then new.
    if (hr == QXML_E_NO_ROWS && rows == nullptr) m_storedPathsKnown = true;
    if (SUCCEEDED(hr) && rows != nullptr) {
      DWORD n = 0;
      (void)rows->GetCount(&n);
      m_storedPaths.reserve(n);
      bool all = true;
      for (DWORD i = 0; i < n; ++i) {
        IMediaLibraryRecord* row = nullptr;
        if (FAILED(rows->GetItem(i, &row)) || row == nullptr) {
          // One unreadable row makes the list useless as proof that a path is absent; relying on
          // it could insert a second row for the same file. Each track then gets its own lookup.
          all = false;
          continue;
        }
        m_storedPaths.insert(std::hash<std::u16string>()(TextField(row, FID_MusicInfo_mediaFullPath)));
        row->Release();
      }
      m_storedPathsKnown = all;
    }
    if (rows != nullptr) rows->Release();
  }
  if (!m_storedPathsKnown) return true;
  // Hashes only: a collision costs one lookup. The path is added, so a
  // second track of the same file looks its row up.
  return !m_storedPaths.insert(std::hash<std::u16string>()(upperPath)).second;
}

void ITunesSync::FillMusicFields(IMediaLibraryRecord* r, const CITunesTrack& track,
                                 const std::u16string& path, int64_t date) {
  // The path as _wsplitpath splits it: drive and folder, name, extension.
  size_t cut = path.rfind(u'\\');
  std::u16string folder;
  std::u16string fileName;
  // C:\Music\Abba\Song.mp3 splits into C:\Music\Abba and Song.mp3, and the extension becomes mp3.
  // A path such as C:Song.mp3 has no backslash and is cut after the colon instead.
  if (cut != std::u16string::npos) {
    folder = path.substr(0, cut);
    fileName = path.substr(cut + 1);
  } else if (path.size() >= 2 && path[1] == u':') {
    folder = path.substr(0, 2);
    fileName = path.substr(2);
  } else {
    fileName = path;
  }
  const size_t dot = fileName.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos ? u"" : fileName.substr(dot + 1);
  std::u16string upperFolder = ToUpper(folder);
  if (IsDriveSpec(upperFolder.c_str())) upperFolder += u'\\';
  const std::u16string upperPath = ToUpper(path);

  auto text = [&](const WCHAR* key) { return track.GetAttribute(key); };
  const std::u16string name = text(u"Name");
  const std::u16string genre = text(u"Genre");
  const std::u16string artist = text(u"Artist");
  const std::u16string album = text(u"Album");
  // Milliseconds to 100-ns units in 64 bits: a long track overflows 32.
  const int64_t duration = static_cast<int64_t>(WideTextToInt(text(u"Total Time"))) * 10000;

  SetText(r, FID_MusicInfo_mediaName, fileName);
  SetText(r, FID_MusicInfo_title, name);
  SetText(r, FID_MusicInfo_byTitle, services_->MakeSortKey(name, kSortFlags));
  SetText(r, FID_MusicInfo_folderPath, upperFolder);
  SetText(r, FID_MusicInfo_mediaFullPath, upperPath);
  SetText(r, FID_MusicInfo_mediaFormat, ToUpper(ext));
  (void)r->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, static_cast<uint64_t>(duration));
  (void)r->SetFieldValue_INT64(FID_MusicInfo_byDuration,
                               static_cast<uint64_t>(duration / 10000000));
  (void)r->SetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, static_cast<uint64_t>(date));
  SetText(r, FID_MusicInfo_genre, genre);
  SetText(r, FID_MusicInfo_byGenre, services_->MakeSortKey(genre, kSortFlags));
  SetText(r, FID_MusicInfo_artist, artist);
  SetText(r, FID_MusicInfo_byArtist, services_->MakeSortKey(artist, kSortFlags));
  SetText(r, FID_MusicInfo_album, album);
  SetText(r, FID_MusicInfo_byAlbum, services_->MakeSortKey(album, kSortFlags));
  SetText(r, FID_MusicInfo_mediaAlbumArtist, text(u"Album Artist"));
  (void)r->SetFieldValue_DWORD(FID_MusicInfo_trackNumber,
                               static_cast<DWORD>(WideTextToInt(text(u"Track Number"))));
  (void)r->SetFieldValue_DWORD(FID_MusicInfo_isCompleteRecord, 1);
  SetText(r, FID_MusicInfo_folderName, GetParentFolderName(upperPath.c_str()));
}

// Gives its results as ScanITunesTrack does, but finds the row by the playlist's persistent id,
// which is kept in mediaFullPath.
HRESULT ITunesSync::ScanITunesPlaylist(CITunesPlaylist* playlist, IMediaLibraryRecord** record,
                                       ITunesPlaylistMap* remaining, PendingPlaylist* pending) {
  *record = nullptr;
  if (playlist == nullptr) return E_FAIL;
  const std::u16string name = playlist->GetAttribute(u"Name");
  const std::u16string id = playlist->GetAttribute(u"Playlist Persistent ID");
  // The library playlist and iTunes' special playlists are not the user's.
  if (!playlist->GetAttribute(u"Distinguished Kind").empty() || playlist->HasAttribute(u"Master")) {
    return E_FAIL;
  }
  const uint32_t n = static_cast<uint32_t>(playlist->GetTrackCount());
  bool insert = false;
  bool update = false;
  auto known = remaining->find(id);
  if (known != remaining->end()) {
    // The row holds the name and the counts but no track list, which GetITunesPLSTContent takes
    // from the parsed model. So a rename or a change from 12 to 13 tracks calls for a write.
    update = known->second.name != name || known->second.trackCount != n;
    remaining->erase(known);
  } else {
    insert = true;
  }
  if (!insert && !update) return E_FAIL;
  IAgent* agent = ctx_->Agent();
  IMediaLibraryRecord* r = nullptr;
  if (update) {
    CSQLQuery query(SQLQK_MEDIA_PLAYLIST_BY_PATH, 0, 0, 0, id.c_str(), nullptr, nullptr, nullptr,
                    nullptr);
    if (FAILED(agent->QuerySingleRecord(&query, &r, kMainLocation, kMainKind)) || r == nullptr) {
      if (r != nullptr) r->Release();
      r = nullptr;
      DebugLogW(u"[%s] Generate record fail, bUpdate = %d \n", u"CMediaLibrary::ScanITunesPlaylist",
                1);
    }
  }
  // A new playlist, or one whose row is gone: a new row.
  if (r == nullptr && (FAILED(agent->CreateRecord(kPlaylistFlag, &r)) || r == nullptr)) {
    DebugLogW(u"[%s] Generate record fail, bInsert = %d \n", u"CMediaLibrary::ScanITunesPlaylist",
              1);
    return E_FAIL;
  }
  (void)r->SetDBKind(kMainKind);
  SetText(r, FID_MediaPlayListInfo_mediaFullPath, id);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_mediaCount, n);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_musicCount, n);
  SetText(r, FID_MediaPlayListInfo_mediaName, name);
  SetText(r, FID_MediaPlayListInfo_title, name);
  SetText(r, FID_MediaPlayListInfo_byTitle, services_->MakeSortKey(name, kSortFlags));
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_photoCount, 0);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_videoCount, 0);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inPictureWatchingList, 0);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inVideoWatchingList, 0);
  (void)r->SetFieldValue_DWORD(FID_MediaPlayListInfo_inMusicWatchingList, 3);
  *record = r;
  pending->id = id;
  pending->data = ITunesPlaylistData{name, n};
  return S_OK;
}

void ITunesSync::DeleteITunesTrackRecords(ITunesTrackMap* remaining) {
  LogEnter(u"CMediaLibrary::DeleteITunesTrackRecords");
  std::vector<std::u16string> ids;
  ids.reserve(remaining->size());
  for (const auto& [id, date] : *remaining) ids.push_back(id);
  remaining->clear();
  const std::vector<std::u16string> kept = DeleteITunesRecords(kMusicFlag, &ids);
  // The map loses what left iTunes, except rows that could not be deleted
  // (the next sync tries them again).
  std::map<std::u16string, int64_t> keep;
  // The entries of the kept ids are saved first, then all ids are erased, then the saved ones
  // return. For ids A, B and C with B kept, A and C are gone afterwards and B has its old date.
  for (const std::u16string& id : kept) {
    auto it = m_trackMap.find(id);
    if (it != m_trackMap.end()) keep.emplace(id, it->second);
  }
  for (const std::u16string& id : ids) m_trackMap.erase(id);
  m_trackMap.insert(keep.begin(), keep.end());
  LogLeave(u"CMediaLibrary::DeleteITunesTrackRecords");
}

void ITunesSync::DeleteITunesPLSTRecords(ITunesPlaylistMap* remaining) {
  LogEnter(u"CMediaLibrary::DeleteITunesPLSTRecords");
  std::vector<std::u16string> ids;
  ids.reserve(remaining->size());
  for (const auto& entry : *remaining) ids.push_back(entry.first);
  remaining->clear();
  const std::vector<std::u16string> kept = DeleteITunesRecords(kPlaylistFlag, &ids);
  ITunesPlaylistMap keep;
  for (const std::u16string& id : kept) {
    auto it = m_playlistMap.find(id);
    if (it != m_playlistMap.end()) keep.emplace(id, it->second);
  }
  for (const std::u16string& id : ids) m_playlistMap.erase(id);
  m_playlistMap.insert(keep.begin(), keep.end());
  LogLeave(u"CMediaLibrary::DeleteITunesPLSTRecords");
}

// Returns the ids whose map entries have to stay: those of a failed lookup, those whose row could
// not be updated or deleted, and those not reached before a stop. An id without a row in the table
// is not returned, so the map forgets it.
std::vector<std::u16string> ITunesSync::DeleteITunesRecords(
    uint32_t type, const std::vector<std::u16string>* ids) {
  LogEnter(u"CMediaLibrary::DeleteITunesRecords");
  std::vector<std::u16string> kept;
  IAgent* agent = ctx_->Agent();
  const bool music = type == kMusicFlag;
  const DWORD idField = music ? FID_MusicInfo_id : FID_MediaPlayListInfo_id;
  const DWORD pathField = music ? FID_MusicInfo_mediaFullPath : FID_MediaPlayListInfo_mediaFullPath;
  const DWORD watchField = music ? FID_MusicInfo_inWatchingList : FID_MediaPlayListInfo_inMusicWatchingList;
  auto entryOf = [&](IMediaLibraryRecord* row) {
    MediaChangeEntry e;
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    e.id = static_cast<int32_t>(DwordField(row, idField, 0xFFFFFFFFu));
    WcsCopy(e.mediaFullPath, sizeof(e.mediaFullPath) / sizeof(e.mediaFullPath[0]),
            TextField(row, pathField));
    e.watchBits = DwordField(row, watchField, 0);
    return e;
  };
  auto send = [&](uint32_t kind, std::vector<MediaChangeEntry>* entries) {
    // The block and the entries are locals that the host can use only during the callback. An
    // empty list goes out with count 0 and a null pointer.
    ScanNotifyInfo block;
    std::memset(&block, 0, sizeof(block));
    block.kind = kind;
    block.count = static_cast<uint32_t>(entries->size());
    block.entries = entries->empty() ? nullptr : entries->data();
    block.location = kMainLocation;
    ctx_->FireCallback(kHostCallbackNotify, &block, 0);
  };
  // The rows are read for many groups at once (persistentID has no index,
  // so each read is a pass over the table); they are deleted and reported
  // a group of ids at a time, as a lookup per group would find them.
  size_t settled = 0;  // ids before this were deleted, kept or reported
  for (size_t first = 0; first < ids->size() && !Stopping(); first += kDeleteLookup) {
    const size_t last = std::min(ids->size(), first + kDeleteLookup);
    const std::vector<std::u16string> chunk(ids->begin() + static_cast<std::ptrdiff_t>(first),
                                            ids->begin() + static_cast<std::ptrdiff_t>(last));
    CQuerySpecificITunesData query(type, &chunk);
    IQueryResult* rows = nullptr;
    if (FAILED(agent->Query(&query, &rows, kMainLocation, kMainKind)) || rows == nullptr) {
      // Nothing is known of these rows: they stay for the next sync.
      if (rows != nullptr) rows->Release();
      kept.insert(kept.end(), chunk.begin(), chunk.end());
      settled = last;
      continue;
    }
    // The group of each id, and the rows of each group in the order read.
    std::unordered_map<std::u16string, size_t> groupOf;
    // Position 23 of the chunk falls in group 2. The number of groups is rounded up: 203 ids give
    // (203 + 9) / 10 = 21, the last with three ids.
    for (size_t k = 0; k < chunk.size(); ++k) groupOf.emplace(chunk[k], k / kDeleteGroup);
    std::vector<std::vector<IMediaLibraryRecord*>> groups((chunk.size() + kDeleteGroup - 1) /
                                                          kDeleteGroup);
    DWORD n = 0;
    (void)rows->GetCount(&n);
    for (DWORD k = 0; k < n; ++k) {
      IMediaLibraryRecord* row = nullptr;
      if (FAILED(rows->GetItem(k, &row)) || row == nullptr) continue;
      const std::u16string key = music ? TextField(row, FID_MusicInfo_persistentID)
                                       : TextField(row, FID_MediaPlayListInfo_mediaFullPath);
      auto g = groupOf.find(key);
      if (g == groupOf.end()) {
        row->Release();
        continue;
      }
      groups[g->second].push_back(row);
    }
    rows->Release();
    for (size_t g = 0; g < groups.size(); ++g) {
      if (Stopping()) {
        // settled still points at this group, so its ids and all later ones are added to kept at
        // the end; here only their rows need releasing.
        for (size_t h = g; h < groups.size(); ++h) {
          for (IMediaLibraryRecord* row : groups[h]) row->Release();
        }
        break;
      }
      std::vector<MediaChangeEntry> deleted;
      std::vector<MediaChangeEntry> changed;
      std::vector<IMediaLibraryRecord*> doomed;
      for (IMediaLibraryRecord* row : groups[g]) {
        if (music && DwordField(row, FID_MusicInfo_inWatchingList, 0) == 4) {
          // The file is also in a watched folder, which is not rescanned
          // while it is unchanged: the row stays, as a watched-folder row.
          const std::u16string key = TextField(row, FID_MusicInfo_persistentID);
          (void)row->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, 1);
          // The id was copied above because kept needs it if the update fails. With the field
          // emptied in the table, a later lookup by that id no longer finds this row.
          SetText(row, FID_MusicInfo_persistentID, u"");
          (void)row->SetDBKind(kMainKind);
          if (SUCCEEDED(agent->UpdateRecord(row, kMainLocation, kMainKind))) {
            changed.push_back(entryOf(row));
          } else {
            kept.push_back(key);
          }
          row->Release();
        } else {
          doomed.push_back(row);
        }
      }
      if (!doomed.empty()) {
        // One call for the group; each row's own result says whether it went.
        std::vector<HRESULT> results(doomed.size(), E_FAIL);
        (void)agent->DeleteRecords(doomed.data(), static_cast<uint32_t>(doomed.size()),
                                   results.data(), 2, kMainLocation, kMainKind);
        // The results start as E_FAIL, so a row the call never got to counts as not deleted and
        // its id is kept. The entry for a deleted row is built from the record still held, hence
        // the release comes last.
        for (size_t k = 0; k < doomed.size(); ++k) {
          if (SUCCEEDED(results[k])) {
            deleted.push_back(entryOf(doomed[k]));
          } else {
            kept.push_back(music ? TextField(doomed[k], FID_MusicInfo_persistentID)
                                 : TextField(doomed[k], FID_MediaPlayListInfo_mediaFullPath));
          }
          doomed[k]->Release();
        }
      }
      if (!changed.empty()) send(SCAN_NOTIFY_RECORDS_UPDATED, &changed);
      // Sent for each finished group, even when nothing in it was deleted; the update notice goes
      // out only when it has entries.
      send(SCAN_NOTIFY_RECORDS_DELETED, &deleted);
      // For group 20 of a chunk that runs from 1000 to 1203 the sum gives 1210, which min holds to
      // 1203.
      settled = std::min(last, first + (g + 1) * kDeleteGroup);
    }
  }
  // A stopped sync keeps the entries it did not come to.
  kept.insert(kept.end(), ids->begin() + static_cast<std::ptrdiff_t>(settled), ids->end());
  LogLeave(u"CMediaLibrary::DeleteITunesRecords");
  return kept;
}

// Reads a window of a playlist from the parsed model, not from the table, and waits while a parse
// holds m_libraryLock. An unknown playlist or a count of 0 also returns S_OK and leaves items
// unwritten; otherwise each item carries its own hr.
HRESULT ITunesSync::GetITunesPLSTContent(const WCHAR* playlistPersistentId, int startIndex,
                                         uint32_t count, ITunesTrackInfo* items) {
  DebugLogW(u"[%s] Enter\n", u"CMediaLibrary::GetITunesPLSTContent");
  if (playlistPersistentId == nullptr || items == nullptr) return E_FAIL;
  std::lock_guard<CriticalSection> model(m_libraryLock);
  CITunesPlaylist* playlist =
      m_reader == nullptr ? nullptr : m_reader->Playlists().Find(playlistPersistentId);
  if (playlist != nullptr && count > 0) {
    const CITunesConvert convert;
    const int first = startIndex < 0 ? 0 : startIndex;
    const int tracks = playlist->GetTrackCount();
    for (uint32_t i = 0; i < count; ++i) {
      ITunesTrackInfo& item = items[i];
      item.hr = E_FAIL;
      item.trackDatabaseID = 0;
      item.duration = 0;
      item.name[0] = 0;
      item.location[0] = 0;
      item.album[0] = 0;
      item.artist[0] = 0;
      item.albumArtist[0] = 0;
      item.persistentID[0] = 0;
      // Added in 64 bits, since the sum can pass the int range. With start 8, count 5 and 10
      // tracks, items 0 and 1 can be filled while items 2 to 4 keep E_FAIL and empty texts.
      const int64_t position = static_cast<int64_t>(first) + i;
      if (position >= tracks) continue;
      const CITunesTrack* track = playlist->GetTrackAt(static_cast<int>(position));
      if (track == nullptr) continue;
      const std::u16string path = convert.LocationToPath(track->GetAttribute(kLocation));
      item.hr = S_OK;
      WcsCopy(item.location, 1024, path);
      WcsCopy(item.persistentID, 1024, track->GetAttribute(kPersistentId));
    }
  }
  DebugLogW(u"[%s] Leave\n", u"CMediaLibrary::GetITunesPLSTContent");
  return S_OK;
}

}  // namespace qxml
