// ITunesSync: the iTunes sync subsystem of the library object. One worker
// thread, asleep until IAgent::TriggerITunesSync wakes it, re-reads the
// iTunes library XML file into the reader's model and mirrors it into the
// main database set (location -1, DBKind 0): every music track with a file
// location becomes a MusicInfo row, every ordinary playlist a
// MediaPlayListInfo row, marked inWatchingList / inMusicWatchingList 3 (known
// only from iTunes) or 4 (also in a watched folder). Two maps keyed by
// persistent id remember what earlier syncs wrote, so a sync writes only the
// differences; rows of tracks and playlists that left iTunes are deleted
// and reported to the host in kind-6 blocks.
//
// It also answers IAgent::GetITunesPLSTContent from the model the last
// sync parsed.
//
// The library file: the override named by the environment variable
// QXML_ITUNES_LIBRARY_XML (a POSIX path) when it is set and not empty, else
// the user's music folder + "iTunes\iTunes Music Library.xml".
//
// Threads and locks:
//   m_threadLock   guards starting and stopping the thread (the slot and
//                  the events), so triggers from several host threads
//                  start one thread;
//   m_libraryLock  guards the reader's model while the sync thread empties
//                  and re-parses it; IAgent::GetITunesPLSTContent reads under
//                  it. The sync thread reads the model afterwards without it
//                  (it is then the only writer).
//   The maps belong to the sync thread (and to the shutdown once the thread
//   has been joined). The stop flag is read without a lock: by the parse,
//   the model walk, the sync loops and the commits of the thread.
#ifndef QXML_ITUNES_ITUNES_SYNC_H_
#define QXML_ITUNES_ITUNES_SYNC_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/library_context.h"
#include "data/record_batch.h"
#include "data/sync_services.h"
#include "itunes/itunes_model.h"
#include "itunes/itunes_xml_handler.h"
#include "platform/sync.h"
#include "qxml/media_library.h"

namespace qxml {

// persistent id -> mediaModifyDate (FILETIME) of the tracks earlier syncs
// wrote.
typedef std::map<std::u16string, int64_t> ITunesTrackMap;
struct ITunesPlaylistData {
  std::u16string name;
  uint32_t trackCount = 0;
};
// playlist persistent id -> name and track count of the playlists written.
typedef std::map<std::u16string, ITunesPlaylistData> ITunesPlaylistMap;

class ITunesSync {
 public:
  ITunesSync(LibraryContext* ctx, SyncServices* services);
  ~ITunesSync();
  ITunesSync(const ITunesSync&) = delete;
  ITunesSync& operator=(const ITunesSync&) = delete;

  // IAgent::TriggerITunesSync: starts the thread when it does not run,
  // asks for a reload of both maps when rebuild is non-zero and wakes the
  // thread. E_FAIL when the thread cannot be started (also once the
  // library is shutting down).
  [[nodiscard]] HRESULT TriggerITunesSync(BOOL rebuild);
  // IAgent::GetITunesPLSTContent.
  [[nodiscard]] HRESULT GetITunesPLSTContent(const WCHAR* playlistPersistentId, int startIndex,
                                             uint32_t count, ITunesTrackInfo* items);
  // CMediaLibrary::UninitialITunesManager (the first step of
  // IAgent::Uninitialize): stops and joins the thread, empties the maps and
  // deletes the reader. Later triggers are refused.
  void UninitialITunesManager();

  bool IsThreadITunesSyncRunning() const;
  // The library file a sync reads now (see the top).
  static std::u16string LibraryXmlPath();

  // Test hooks. The file read instead of LibraryXmlPath() (empty: that
  // one); the number of syncs that ran to their end (or stopped at a failed
  // parse), with a wait for it that gives up after timeoutMs.
  void SetLibraryPathForTest(std::u16string path);
  uint64_t CompletedSyncs() const { return m_completedSyncs.load(); }
  bool WaitForCompletedSyncs(uint64_t n, DWORD timeoutMs);
  size_t TrackMapSizeForTest();
  size_t PlaylistMapSizeForTest();

 private:
  // A record handed to the batches whose map entry is set once it was
  // written (and dropped when its write failed).
  struct PendingTrack {
    IMediaLibraryRecord* record = nullptr;
    std::u16string id;
    int64_t date = 0;
  };
  struct PendingPlaylist {
    IMediaLibraryRecord* record = nullptr;
    std::u16string id;
    ITunesPlaylistData data;
  };

  void CloseThreadITunesSync();
  void ThreadITunesSync();
  void RunOneSync();
  void InitTrackMap_PersistentID_ModifyDate();
  void InitPlaylistMap_PersistentID_Data();
  void doSyncITunesTrack();
  void doSyncITunesPlaylist();
  // One pass over count() items: scan(i, &record, &pending) gives the
  // record to write, the batches are committed every 100 records and at
  // the end, apply(pending) sets the map entry of each record written, and
  // deleteLeft() runs when the pass was not stopped.
  template <typename Pending, typename Count, typename Scan, typename Apply, typename Delete>
  void RunSyncPass(Count count, Scan scan, Apply apply, Delete deleteLeft);
  // S_OK with *record (one reference for the caller) to write and *pending
  // filled; E_FAIL when there is nothing to write.
  HRESULT ScanITunesTrack(CITunesTrack* track, IMediaLibraryRecord** record,
                          ITunesTrackMap* remaining, PendingTrack* pending);
  HRESULT ScanITunesPlaylist(CITunesPlaylist* playlist, IMediaLibraryRecord** record,
                             ITunesPlaylistMap* remaining, PendingPlaylist* pending);
  void FillMusicFields(IMediaLibraryRecord* record, const CITunesTrack& track,
                       const std::u16string& path, int64_t date);
  // Whether a MusicInfo row may hold path (upper-cased): false only when
  // the stored paths could be read and none of them is path. Reads them at
  // the first call of a track pass.
  bool MayHaveMusicRow(const std::u16string& upperPath);
  void DeleteITunesTrackRecords(ITunesTrackMap* remaining);
  void DeleteITunesPLSTRecords(ITunesPlaylistMap* remaining);
  // Deletes the rows of ids (groups of 10) and reports each group; returns
  // the ids whose rows could not be deleted (they stay in the map).
  std::vector<std::u16string> DeleteITunesRecords(uint32_t type,
                                                  const std::vector<std::u16string>* ids);
  bool Stopping() const { return m_stop.load() != 0; }

  LibraryContext* const ctx_;
  SyncServices* const services_;

  // ---- Thread (guarded by m_threadLock)
  mutable std::mutex m_threadLock;
  std::unique_ptr<Thread> m_thread;
  std::unique_ptr<Event> m_stopEvent;  // auto-reset: wakes the thread to end
  std::unique_ptr<Event> m_syncEvent;  // auto-reset: wakes the thread to sync
  bool m_closed = false;               // UninitialITunesManager ran
  std::atomic<int32_t> m_stop{0};      // ends the thread, its loops and commits
  std::atomic<int32_t> m_rebuild{1};   // reload both maps before the next sync

  // ---- Model (guarded by m_libraryLock)
  CriticalSection m_libraryLock;
  std::unique_ptr<CITunesXMLHandler> m_reader;

  // ---- Maps (the sync thread's)
  ITunesTrackMap m_trackMap;
  ITunesPlaylistMap m_playlistMap;

  // ---- The track pass's hashes of the stored MusicInfo paths (the sync
  // thread's), with the paths the pass inserts added.
  bool m_storedPathsRead = false;
  bool m_storedPathsKnown = false;
  std::unordered_set<uint64_t> m_storedPaths;

  // ---- Test hooks and counters
  std::mutex m_pathLock;
  std::u16string m_pathForTest;  // guarded by m_pathLock
  std::atomic<uint64_t> m_completedSyncs{0};
  std::mutex m_doneLock;
  std::condition_variable m_doneCv;
};

}  // namespace qxml

#endif  // QXML_ITUNES_ITUNES_SYNC_H_
