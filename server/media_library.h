// CMediaLibrary: the one class the library serves. One instance is the whole
// media library for its host: it owns every setting, thread, queue, lock,
// event, cache and list, and presents the four interfaces of
// qxml/media_library.h.
//
// Life: created by the class factory (nothing read, no thread) ->
// IAgent::Initialize (settings, folders, locks and gates) -> local or
// client mode -> IAgent::Uninitialize (run by the host or by the last
// release; its steps run once) -> destroyed.
//
// Where the code goes. This folder holds the object's own methods:
//   media_library.cpp            creation, QueryInterface, last release,
//                                Uninitialize, destructor, worker threads
//   media_library_init.cpp       Initialize and the registry key
//   media_library_callbacks.cpp  host callback and notification sinks
//   media_library_info.cpp       the small read-back methods
//   media_library_db.cpp         the record and query methods
//   media_library_scanning.cpp   watched folders and the per-file scan entry
//                                (forwards to the scan subsystem)
//   media_library_scan_threads.cpp  the scanning threads, folder and
//                                file-list scans, a file's rows (forwards)
//
// Subsystems. Everything with state of its own is a subsystem: a class in
// the folder it belongs to, never here, e.g.
//   qxml::DatabaseDispatcher (data/)  database operations and connections
//   qxml::CommitBatcher      (scan/)  commit batches and change notices
//   qxml::PicturePass        (media/) the picture pass of the scans
//   qxml::MusicPass          (media/) the music pass of the scans
//   qxml::PlaylistPass       (media/) the playlist pass of the scans
//   qxml::VideoPass          (media/) the video pass of the scans
//   qxml::MediaScanner       (scan/)  watched folders, the per-file scan
// and, built the same way, the iTunes sync (itunes/), the pipe client and
// the service (service/), the scanning threads and the background scan
// (scan/) and video (media/). A subsystem
//   - keeps its state in its own members, guarded by a lock of its own
//     (named beside the members it guards);
//   - reaches the rest of the library only through qxml::LibraryContext
//     (core/library_context.h), handed to its constructor, never through
//     this header; what one subsystem needs of another folder beside it
//     goes through a small interface declared below both;
//   - is owned by CMediaLibrary, one member per subsystem (see
//     "Subsystems" below), and CMediaLibrary's methods of its part are
//     one-line forwards to it;
//   - starts and stops its threads through the worker-thread helpers of
//     the context: a thread is never terminated, it polls its stop flag and
//     is joined by StopWorkerThread; its shutdown hook (called from
//     Uninitialize) sets the flag and stops it.
#ifndef QXML_SERVER_MEDIA_LIBRARY_H_
#define QXML_SERVER_MEDIA_LIBRARY_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/com_base.h"
#include "core/library_context.h"
#include "core/media_library_settings.h"
#include "data/async_query.h"
#include "data/connection_cache.h"
#include "data/database_dispatcher.h"
#include "data/database_maintenance.h"
#include "data/host_rows.h"
#include "data/record_batch.h"
#include "data/sync_services.h"
#include "itunes/itunes_automation.h"
#include "itunes/itunes_sync.h"
#include "media/picture.h"
#include "server/media_parsers.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "qxml/media_library.h"
#include "scan/background_scan.h"
#include "scan/commit_batcher.h"
#include "scan/media_scanner.h"
#include "scan/scan_threads.h"
#include "media/music_title_reader.h"
#include "scan/watching_list.h"
#include "service/service_client.h"

struct sqlite3;
struct sqlite3_stmt;
class CMediaLibraryRecord;

namespace qxml {

// The two faces whose slot 7 has the same name and signature but
// different behaviour: each gets its body here, so the library object does
// not override both with one method.
class MediaLibraryExtraFace : public IMediaLibraryExtra {
 public:
  HRESULT Reserved7() final { return S_OK; }

 protected:
  ~MediaLibraryExtraFace() = default;
};

class DatabaseUpgradeFace : public IDatabaseUpgrade {
 public:
  HRESULT Reserved7() final { return E_NOTIMPL; }

 protected:
  ~DatabaseUpgradeFace() = default;
};

}  // namespace qxml

class CMediaLibrary : public CUnknown,
                      public qxml::MediaLibraryExtraFace,
                      public qxml::DatabaseUpgradeFace,
                      public IServerControl,
                      public IAgent,
                      public qxml::LibraryContext {
 public:
  // The creation function of the class table: a new object with the name
  // "Morvane MediaLibrary" and the outer unknown; *hr = S_OK, or NULL and
  // E_OUTOFMEMORY.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  CMediaLibrary(const WCHAR* name, IUnknown* outer);
  ~CMediaLibrary() override;

  QXML_DECLARE_IUNKNOWN

  // IID_IMediaLibrary and IID_IAgent -> the IAgent face, then the three
  // other faces; IID_IUnknown -> the non-delegating face; else
  // E_NOINTERFACE with *ppv NULL.
  [[nodiscard]] HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The release that takes the count to 0 runs IAgent::Uninitialize, then
  // destroys the object. When that release happens on one of the object's
  // own worker threads (a host releasing inside a callback), the object is
  // destroyed by a helper thread once that worker thread has ended.
  ULONG NonDelegatingRelease() override;

  // ---- IMediaLibraryExtra
  HRESULT Reserved3(uint32_t) override;
  HRESULT GetExtraItem(int index, void* item) override;
  HRESULT Reserved5(uint32_t, uint32_t) override;
  HRESULT UpdateMediaByFileChange(const WCHAR* newPath, const WCHAR* oldPath, uint32_t* type,
                                  uint32_t* id, uint32_t* rating, uint32_t* year,
                                  uint32_t* month, int64_t* date, int* action, uint32_t scanMask,
                                  BOOL commitNow, int location) override;
  HRESULT GetDatabaseLastWriteTime(FILETIME* out) override;
  HRESULT Reserved9(uint32_t, uint32_t, uint32_t, uint32_t) override;

  // ---- IDatabaseUpgrade
  HRESULT StartExportDatabase(const WCHAR* target) override;
  HRESULT GetUpgradeProgress(int* percent) override;
  HRESULT StartImportDatabase(const WCHAR* source) override;
  bool Reserved6(uint32_t, uint32_t) override;

  // ---- IServerControl (SetModulePriority serves IAgent too)
  HRESULT InitConnection(uint32_t reserved, int tries) override;
  HRESULT CloseConnection() override;
  HRESULT SetServerCallbackSink(ServiceEventSink* sink) override;
  HRESULT SetModulePriority(uint32_t priority) override;

  // ---- IAgent
  HRESULT Initialize(uint32_t, uint32_t) override;
  HRESULT CreateRecord(uint32_t tableFlag, IMediaLibraryRecord** out) override;
  HRESULT InsertRecords(IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                        uint32_t flag, DBLocation location, DBKind kind) override;
  HRESULT InsertRecordsNoResult(IMediaLibraryRecord** records, uint32_t count, uint32_t flag,
                                DBLocation location, DBKind kind) override;
  HRESULT InsertRecord(IMediaLibraryRecord* record, DBLocation location, DBKind kind) override;
  HRESULT UpdateRecords(IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                        uint32_t flag, DBLocation location, DBKind kind) override;
  HRESULT UpdateRecordsNoResult(IMediaLibraryRecord** records, uint32_t count, uint32_t flag,
                                DBLocation location, DBKind kind) override;
  HRESULT UpdateRecord(IMediaLibraryRecord* record, DBLocation location, DBKind kind) override;
  HRESULT QuerySingleRecord(ISQLQuery* query, IMediaLibraryRecord** record, DBLocation location,
                            DBKind kind) override;
  HRESULT Query(ISQLQuery* query, IQueryResult** result, DBLocation location,
                DBKind kind) override;
  HRESULT DeleteRecords(IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                        uint32_t flag, DBLocation location, DBKind kind) override;
  HRESULT DeleteRecordsNoResult(IMediaLibraryRecord** records, uint32_t count, uint32_t flag,
                                DBLocation location, DBKind kind) override;
  HRESULT DeleteRecord(IMediaLibraryRecord* record, DBLocation location, DBKind kind) override;
  HRESULT ExecSQL(ISQLQuery* query, DBLocation location, DBKind kind, uint32_t value) override;
  HRESULT ScanInterestItems(const ScanInterestItem* items, int32_t count, uint32_t request,
                            uint32_t reserved) override;
  HRESULT ScanFolder(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                     int32_t location) override;
  HRESULT Reserved19(uint32_t, uint32_t) override;
  uint32_t AbortBackgroundScan(uint32_t timeoutMs, uint32_t ignored) override;
  HRESULT RegisterMonitorFolder(const WCHAR* path, uint32_t a2, uint32_t a3) override;
  HRESULT UnRegisterMonitorFolder(const WCHAR* path) override;
  HRESULT ScanMediaEx(const WCHAR* path, IRecordList** out, BOOL commitNow, uint32_t scanMask,
                      int32_t location) override;
  HRESULT ScanFileList(const WCHAR** files, int32_t count, BOOL videoScene, BOOL smallThumb,
                       BOOL largeThumb, int32_t location) override;
  HRESULT SetNotificationSink(ScanItemSink* sink) override;
  HRESULT SetCallback(HostCallback fn, void* context) override;
  HRESULT Uninitialize() override;
  HRESULT GetExtensionList(int kind, WCHAR* dst, uint32_t len) override;
  BOOL QueryBackgroundScanStatus() override;
  HRESULT GetVideoDateTimeFormat(int* year, int* month, int* date) override;
  HRESULT ResumeThumbnailScan(uint32_t reserved) override;
  HRESULT PauseThumbnailScan(uint32_t reserved) override;
  HRESULT GetMediaArraysFromResult(IQueryResult* result, uint32_t table, int32_t* ids,
                                   std::vector<std::u16string>* paths, int64_t* dates,
                                   int32_t* ratings, uint32_t* count) override;
  HRESULT GetITunesPlaylistCount(int* count) override;
  HRESULT GetITunesPlaylistInfo(int index, ITunesPlaylistInfo* info) override;
  HRESULT GetITunesPlaylistTrackCount(uint32_t playlistID, int* count) override;
  HRESULT GetITunesTrackInfo(uint32_t playlistID, int index, ITunesTrackInfo* entry) override;
  HRESULT CreateITunesPlaylist(const WCHAR* name, const WCHAR** paths, int count) override;
  HRESULT DeleteITunesPlaylist(uint32_t playlistID) override;
  HRESULT LaunchITunes() override;
  int GetITunesStatus() override;
  LONG SetITunesStatus(int status) override;
  HRESULT GetITunesTrackInfos(uint32_t playlistID, int startIndex, int count,
                              ITunesTrackInfo* entries) override;
  HRESULT StartSearchTask(ISQLQuery* query, DBLocation location, DBKind kind) override;
  HRESULT CancelSearchTask() override;
  HRESULT WatchingList_GetWatchingList(int mediaType, BOOL* watchAll, WCHAR** paths,
                                       int* ioCount, int maxChars, int* isDefault, int* isWin7,
                                       int* isCustom) override;
  HRESULT ResetWatchingListEvent() override;
  HRESULT SetWatchingListEvent() override;
  HRESULT WatchingList_AddDisplayFolder(int mediaType, const WCHAR* path) override;
  HRESULT WatchingList_RemoveDisplayFolder(int mediaType, BOOL clearAll,
                                           const WCHAR* path) override;
  HRESULT WatchingList_SetWatchingListEx(int mediaType, BOOL watchAll, const WCHAR** folders,
                                         int count, uint32_t isDefault, uint32_t isWin7,
                                         uint32_t isCustom) override;
  HRESULT GetThumbnailSize(uint32_t kind, uint32_t* width, uint32_t* height) override;
  HRESULT UpdateVideoInfo(const WCHAR* path, int location, uint64_t duration, uint32_t width,
                          uint32_t height, uint32_t aspectRatioX,
                          uint32_t aspectRatioY) override;
  HRESULT SetVideoThumbnail(const WCHAR* path, int location, uint32_t flags,
                            const uint8_t* data, int size, uint64_t modifyDate,
                            uint32_t resolution) override;
  HRESULT ServiceQueryEx(ISQLQuery* query, const WCHAR* id, DBLocation location,
                         DBKind kind) override;
  HRESULT ScanFolderEx(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2, BOOL force,
                       int32_t location) override;
  HRESULT GetLastBackgroundScanFolderSvc(WCHAR* buffer) override;
  uint32_t GetFilterPathCount() override;
  const WCHAR* GetFilterPath(uint32_t index) override;
  HRESULT AddOrUpdateMediaPlayLists(AddedPlayListInfo* entries, int count, int* ids) override;
  HRESULT DeleteAddedMediaPlayLists(uint32_t mode, const WCHAR* text) override;
  HRESULT AddOrUpdateMusicTracks(AddedTrackInfo* entries, int count, int* ids) override;
  HRESULT DeleteAddedMusicTracks(uint32_t mode, const WCHAR* text) override;
  HRESULT IsITunesInstalled() override;
  BOOL GetSyncITunesXML() override;
  HRESULT SetSyncITunesXML(uint32_t value) override;
  HRESULT GetITunesPlstContentSvc(const WCHAR* playlistPersistentId, int startIndex,
                                  uint32_t count, ITunesTrackInfo* items) override;
  HRESULT BackgroundScan(uint32_t flags, uint32_t scanMask, uint32_t commitThreshold,
                         uint32_t reserved) override;
  HRESULT SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture, int nPicture,
                         const WCHAR** video, int nVideo, const WCHAR** extra,
                         int nExtra) override;
  HRESULT ResetScanProgress(const WCHAR** paths, int count) override;
  HRESULT GetLastBackgroundScanFolder(WCHAR* buffer) override;
  HRESULT SetScanningPriority(int priority) override;
  HRESULT PauseBackgroundScan(uint32_t ignored) override;
  HRESULT ResumeBackgroundScan(uint32_t ignored) override;
  int QueryBackgroundScanStatusEx() override;
  HRESULT KickBackgroundScan() override;
  void SetMediaTypeScanCompleted(int mediaType, BOOL value) override;
  HRESULT AsyncQuery(ISQLQuery* query, DBLocation location, DBKind kind, const WCHAR* queryId,
                     const WCHAR* tag) override;
  HRESULT CancelAsyncQuery(const WCHAR* queryId) override;
  void SetLocalDatabaseMode(uint32_t on) override;
  HRESULT CommitAll() override;
  HRESULT DeleteDatabaseFile(DBLocation location, DBKind kind) override;
  void ResetAllDriveDB() override;
  HRESULT CheckAllTableInDB() override;
  HRESULT ResetAllDB() override;
  HRESULT CreateDatabaseFromTemplate(const WCHAR* destination, BOOL overwrite) override;
  HRESULT GetDatabaseFolder(WCHAR* buffer) override;
  BOOL IsPathInWatchingList(int mediaType, const WCHAR* path) override;
  BOOL IsDisplayFolder(int mediaType, const WCHAR* path) override;
  HRESULT ReloadWatchingList(int mediaType) override;
  HRESULT TriggerITunesSync(BOOL rebuild) override;
  HRESULT GetITunesPLSTContent(const WCHAR* playlistPersistentId, int startIndex,
                               uint32_t count, ITunesTrackInfo* items) override;
  uint32_t GetMediaTypeOfFile(const WCHAR* path, BOOL useAdditional, BOOL checkTRA,
                              BOOL checkM4P) override;

  // ---- Host callback (media_library_callbacks.cpp)

  // Calls the host callback with (code, payload, arg, the registered
  // context) and returns its result; 0 when no callback is set or after
  // IAgent::Uninitialize. Any thread.
  uint32_t FireCallback(uint32_t code, void* payload, uint32_t arg) override;
  // The same with a context of the caller's instead of the registered one
  // (the asynchronous query passes the address of its identity block).
  uint32_t FireCallbackWithContext(uint32_t code, void* payload, uint32_t arg,
                                   void* context) override;
  // Sends a zero-filled ScanNotifyInfo with kind, progress and, when path
  // is not NULL, the path (at most 511 units) through FireCallback with
  // arg 0.
  uint32_t FireProgressCallback(uint32_t code, uint32_t kind, double progress,
                                const WCHAR* path) override;
  // The registered sinks (NULL when none); read without a lock.
  ScanItemSink* GetScanItemSink() const override { return m_pScanItemSink.load(); }
  bool DeliverToScanItemSink(uint32_t code, ScanNotifyInfo* info, uint32_t arg) override;
  ServiceEventSink* GetServiceEventSink() const override { return m_pServiceEventSink.load(); }

  // ---- Worker threads (media_library.cpp)

  // Starts body on a new thread stored in *slot, marked as one of this
  // object's worker threads. A finished thread already in *slot is joined
  // and replaced. E_FAIL, without starting anything, once IAgent::Uninitialize
  // has begun, when *slot holds a thread that still runs, or when the
  // thread cannot be created. Serialised with IAgent::Uninitialize, so no
  // thread starts after its closing steps began.
  [[nodiscard]] HRESULT StartWorkerThread(std::unique_ptr<qxml::Thread>* slot,
                            std::function<void()> body) override;
  // Waits up to timeoutMs for the thread in *slot to end and joins it: 0,
  // or ERROR_TIMEOUT (1460) when it still runs. Called on that thread
  // itself (IAgent::Uninitialize reached from inside a callback), it does
  // not wait for itself and returns 0 at once; the caller has set the
  // thread's stop flag, so the thread ends when the callback returns. An
  // empty slot gives 0.
  [[nodiscard]] DWORD StopWorkerThread(std::unique_ptr<qxml::Thread>* slot, DWORD timeoutMs) override;
  // True on a thread started by StartWorkerThread of this object.
  bool IsOnOwnWorkerThread() const override;

  // ---- Registry (media_library_settings.cpp)

  // Opens (create: creates) HKCU\<RegPath_QXMLkey>\<subKey>. Without a
  // registry path (no INI file was read) there is no registry state:
  // ERROR_FILE_NOT_FOUND and nothing is read or created under the root.
  [[nodiscard]] LONG OpenQXMLRegKey(qxml::RegKey* key, bool create,
                      std::u16string_view subKey = u"") const override;

  // ---- Commit batches, change notifications, watched folders
  //      (forwards to qxml::CommitBatcher and qxml::MediaScanner, scan/)

  // Writes the lists of *set that are due: the insert lists when list 0, 1,
  // 2 or 6 holds more than threshold records or list 3 or 4 any; the update
  // lists by the same rule on 7, 8, 9, 13 and 10, 11 (and then the inserts
  // too). Waits first while the database volume has MinDiskSpaceInMB or
  // less free; stops, writing nothing, when the calling thread's stop flag
  // (scan/commit_stop.h) is set or the object is closing; on a host thread
  // the wait gives up after HostCommitDiskWaitMs and marks the due records
  // failed (-100). Written lists are emptied (their records released);
  // flags & 4 writes without change notification. Lists of DBKind 5 are
  // never written. Not-written records stay in their lists.
  void CommitBatch(RecordBatchSet* set, int32_t location, uint32_t flags, uint32_t threshold) {
    m_commitBatcher.CommitBatch(set, location, flags, threshold);
  }
  // Tells the host what one written list changed (mode 0: inserted, block
  // kind 3; mode 1: updated, kind 5); results[i] is the write result of
  // record i of that list, count its length. Sent to the ScanItemSink, else
  // to the HostCallback (code 1); nothing is sent while the calling
  // thread's stop flag is set or the object is closing.
  void NotifyRecordsCommitted(uint32_t mode, CRecordBatch* inserted, CRecordBatch* updated,
                              int32_t location, const HRESULT* results, uint32_t count) {
    m_commitBatcher.NotifyRecordsCommitted(mode, inserted, updated, location, results, count);
  }
  // ---- Scanning threads (forwards to qxml::ScanThreads, scan/; see
  //      scan/scan_threads.h)
  HRESULT ScanInterestItemsWorker(std::list<qxml::ScanItem> items, uint32_t request,
                                  uint32_t reserved) {
    return m_scanThreads.ScanInterestItemsWorker(std::move(items), request, reserved);
  }
  HRESULT ScanFolder_worker(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                            BOOL force, int32_t location) {
    return m_scanThreads.ScanFolder_worker(folder, reserved1, reserved2, force, location);
  }
  BOOL IsFolderPlaylistOutdated(const WCHAR* folder, int32_t location, int32_t kind,
                                BOOL typeCheck) {
    return m_scanThreads.IsFolderPlaylistOutdated(folder, location, kind, typeCheck);
  }
  BOOL AddFolderPlaylist(const WCHAR* folder, int32_t location, int32_t kind, BOOL single,
                         BOOL type101) {
    return m_scanThreads.AddFolderPlaylist(folder, location, kind, single, type101);
  }
  void DeleteRecords(const qxml::FolderNameMap& map, uint8_t flags, int32_t location,
                     int32_t kind) {
    m_scanThreads.DeleteRecords(map, flags, location, kind);
  }
  HRESULT RemoveMediaByPath(const WCHAR* path, uint32_t* type, uint32_t* id, uint32_t* rating,
                            uint32_t* year, uint32_t* month, int64_t* date, int32_t location) {
    return m_scanThreads.RemoveMediaByPath(path, type, id, rating, year, month, date, location);
  }
  qxml::ScanThreads& ScanThreadsForTest() { return m_scanThreads; }
  qxml::VideoPass& VideoPassForTest() { return m_videoPass; }

  // IAgent::GetMediaArraysFromResult plus the watching bits of each row.
  [[nodiscard]] HRESULT GetMediaArraysFromResultEx(IQueryResult* result, uint32_t table, int32_t* ids,
                                     std::vector<std::u16string>* paths, int64_t* dates,
                                     int32_t* ratings, uint32_t* watchBits, uint32_t* count) {
    return qxml::CommitBatcher::GetMediaArraysFromResultEx(result, table, ids, paths, dates,
                                                           ratings, watchBits, count);
  }
  // The persistent watch-all flags (WatchingAllDrivePhoto, ...Music,
  // ...Video under the registry path). E_FAIL with SupportWatchingList off,
  // for another type, without a registry path or a missing value.
  [[nodiscard]] HRESULT WatchingList_SetWatchingAllDriveRegKey(int mediaType, BOOL on);
  [[nodiscard]] HRESULT WatchingList_GetWatchingAllDriveRegKey(int mediaType, BOOL* on);
  CWatchingList& WatchingList() { return m_scanner.WatchingList(); }
  // Test hooks of the commit's disk-space wait: the free-byte query of the
  // database volume (empty: the real one) and the host thread's wait limit.
  void SetCommitDiskHooksForTest(std::function<bool(uint64_t*)> freeBytes, DWORD hostWaitMs) {
    m_commitBatcher.SetCommitDiskHooksForTest(std::move(freeBytes), hostWaitMs);
  }

  // ---- Database operations (forwards to qxml::DatabaseDispatcher, data/;
  //      the IAgent methods over them in server/media_library_db.cpp)

  // The one entry of every record and query method: holds the
  // database-operation lock for the whole call; in local mode runs the
  // worker of op on the connection of (location, kind); in client mode
  // hands the operation to the pipe client; with neither, E_FAIL. query:
  // ops 4, 5, 7, 8; result: op 4 (on a failed step it keeps the rows read
  // before it, which the caller releases); statement: op 8; maxRows: op 4
  // (0xFFFFFFFF no limit); records, results (may be NULL), count: ops 1 to
  // 3; flag and text travel only to the service. Any thread.
  [[nodiscard]] HRESULT DatabaseOperation(DBOperationCode op, DBLocation location, DBKind kind,
                            ISQLQuery* query, IQueryResult** result, sqlite3_stmt** statement,
                            uint32_t maxRows, IMediaLibraryRecord** records, HRESULT* results,
                            uint32_t count, uint32_t flag, const WCHAR* text) {
    return m_database.DatabaseOperation(op, location, kind, query, result, statement, maxRows,
                                        records, results, count, flag, text);
  }
  // The query of operation 4 with its rows handed to sink as they are read
  // rather than made into records (qxml::DatabaseDispatcher::StreamQuery):
  // local mode only. Any thread.
  [[nodiscard]] HRESULT StreamQuery(ISQLQuery* query, qxml::QueryRowSink* sink, uint32_t maxRows,
                                    DBLocation location, DBKind kind, size_t* rows) {
    return m_database.StreamQuery(query, sink, maxRows, location, kind, rows);
  }
  // Operation 8: prepares the query's text on the connection of (location,
  // kind) into *statement, which the caller steps and finalizes. Caller
  // holds the database-operation lock.
  [[nodiscard]] HRESULT SearchWorkerEx(ISQLQuery* query, sqlite3_stmt** statement, DBLocation location,
                         DBKind kind) {
    return m_database.SearchWorkerEx(query, statement, location, kind);
  }
  // Reads the current row of statement into record (see data/query_worker.h)
  // and clears its dirty-table mask. E_FAIL for NULL arguments.
  [[nodiscard]] static HRESULT FetchData(sqlite3_stmt* statement, CMediaLibraryRecord* record) {
    return qxml::DatabaseDispatcher::FetchData(statement, record);
  }
  // The library's own record behind an interface pointer; NULL for NULL or
  // for a host's own implementation of the interface.
  static CMediaLibraryRecord* AsLibraryRecord(IMediaLibraryRecord* record) {
    return qxml::DatabaseDispatcher::AsLibraryRecord(record);
  }
  // The connection cache and the lock that guards it.
  qxml::ConnectionCache& DatabaseConnections() { return m_database.DatabaseConnections(); }
  qxml::CriticalSection& DatabaseOperationLock() { return m_database.DatabaseOperationLock(); }

  // ---- Service connection (forwards to qxml::ServiceClient, service/;
  //      the methods in server/media_library_service.cpp)

  // Routes one event of the service (context: the service connection).
  static uint32_t PipeClientCallbackFuction(uint32_t code, uint32_t wParam, uint32_t p1,
                                            const void* data, uint32_t dataBytes,
                                            void* context) {
    return qxml::ServiceClient::PipeClientCallbackFuction(code, wParam, p1, data, dataBytes,
                                                          context);
  }
  qxml::ServiceClient& ServiceConnectionForTest() { return m_service; }
  // Outside local mode the background scan and its queues are the
  // service's: the IAgent methods of the background scan go there.
  bool BackgroundScanInService() const { return !m_database.IsLocalDatabaseMode(); }

  // ---- State for other subsystems and tests

  // The IAgent face, for the subsystems.
  IAgent* Agent() override { return this; }
  bool IsInitialized() const override { return m_bInitialized.load(); }
  bool IsClosing() const override { return m_bClosing.load(); }
  const qxml::MediaLibrarySettings& Settings() const override { return m_settings; }
  // The registry path and the music scan-state key derived from it.
  const std::u16string& RegPathQXMLKey() const { return m_strRegPath_QXMLkey; }
  const std::u16string& RegPathScanMusic() const { return m_strRegPath_ScanMusic; }
  // [SQL Statement] of the INI file, applied once to every new database.
  const std::vector<std::u16string>& SqlStatements() const override { return m_sqlStatements; }
  const std::u16string& DatabaseFolder() const override { return m_strDatabaseFolder; }
  const std::u16string& SnapcutPath() const override { return m_strSnapcutPath; }
  const std::vector<std::u16string>& FilterPaths() const override { return m_filterPaths; }
  // Test hook: the byte counters of a running export or import.
  void SetUpgradeProgressForTest(uint64_t done, uint64_t total) {
    m_maintenance.SetProgressForTest(done, total);
  }
  // The background scan and the database maintenance, for tests and tools.
  qxml::BackgroundScan& BackgroundScanForTest() { return m_background; }
  qxml::DatabaseMaintenance& MaintenanceForTest() { return m_maintenance; }
  // The watched-list gate (NULL before IAgent::Initialize and after
  // IAgent::Uninitialize). Holders keep the event alive while they wait.
  std::shared_ptr<qxml::Event> WatchingListGate() const override;
  // The iTunes sync, for tests.
  qxml::ITunesSync& ITunesSyncForTest() { return m_itunesSync; }
  // Live library objects of the process.
  static int32_t InstanceCount() { return s_instanceCount.load(); }
  // TRUE with *pid (may be NULL) set when a running process's executable
  // name equals exeName exactly (case-sensitive); FALSE otherwise. NULL
  // exeName is logged and gives FALSE. Any thread.
  static BOOL CheckIsProcessExistByName(const WCHAR* exeName, DWORD* pid);

 private:
  // Start-up and shutdown hooks, each forwarding to its subsystem. Each
  // shutdown hook stops or frees only what was started; all are called
  // once, in the order of IAgent::Uninitialize.
  void InitialITunesManagerDefaultValue();  // constructor: iTunes sync state
  void CreateDBSerializationMutexes() {    // constructor: database mutexes
    m_database.CreateDBSerializationMutexes();
  }
  void UninitialITunesManager();            // stops the iTunes sync
  DWORD CloseThreadInfoScan(DWORD timeoutMs, BOOL abort);
  DWORD CloseThreadThumbnailScan(DWORD timeoutMs, BOOL abort);
  DWORD CloseThreadScanFolder(DWORD timeoutMs, BOOL abort);
  [[nodiscard]] HRESULT StopAsyncQueryThread() { return m_asyncQueries.StopAsyncQueryThread(); }
  // Commits and closes every cached connection.
  HRESULT CloseAllConnections() { return m_database.CloseAllConnections(); }

  // The local workers of DatabaseOperation; callers hold the
  // database-operation lock. Each refuses with QXML_E_NOT_INITIALIZED before
  // IAgent::Initialize. The write workers report each record's outcome in
  // its state and its results entry (E_FAIL until it succeeded); the call
  // fails when the commit after its writes failed (qxml::FinishWriteCall).
  [[nodiscard]] HRESULT InsertWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind) {
    return m_database.InsertWorker(records, results, count, location, kind);
  }
  [[nodiscard]] HRESULT UpdateWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind) {
    return m_database.UpdateWorker(records, results, count, location, kind);
  }
  [[nodiscard]] HRESULT DeleteWorker(IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                       DBLocation location, DBKind kind) {
    return m_database.DeleteWorker(records, results, count, location, kind);
  }
  [[nodiscard]] HRESULT QueryWorker(ISQLQuery* query, IQueryResult** result, uint32_t maxRows,
                      DBLocation location, DBKind kind) {
    return m_database.QueryWorker(query, result, maxRows, location, kind);
  }
  [[nodiscard]] HRESULT ExecSQLEx(ISQLQuery* query, DBLocation location, DBKind kind) {
    return m_database.ExecSQLEx(query, location, kind);
  }
  // A failed insert of a MusicInfo row whose path is stored already: merges
  // the watched states and writes the record over the stored row.
  [[nodiscard]] HRESULT InsertWorkerForCollisionHelper(sqlite3* db, CMediaLibraryRecord* record,
                                         DBLocation location, DBKind kind) {
    return m_database.InsertWorkerForCollisionHelper(db, record, location, kind);
  }
  // Hands the database folder, template, [SQL Statement] list and
  // AlwaysSyncDB to the connection cache (IAgent::Initialize).
  void ConfigureDatabaseConnections() { m_database.ConfigureDatabaseConnections(); }

  // Builds the scan exclusion list (once per object).
  void LoadFilterPaths(std::vector<std::u16string>* out);
  // Calls the callback with the registered context (useRegistered) or with
  // context; 0 when none is set or it was closed.
  uint32_t CallHostCallback(uint32_t code, void* payload, uint32_t arg, bool useRegistered,
                            void* context);
  // Publishes "no callback" and waits until calls of the callback running on
  // other threads have returned (those on this thread are not waited for).
  void CloseHostCallback();
  // Waits until the deliveries to a ScanItemSink running on other threads
  // have returned (those on this thread are not waited for).
  void WaitForSinkDeliveries(std::unique_lock<std::mutex>* lock);
  // Destroys the object once the worker thread that made the last release
  // has ended.
  void DestroyAfterWorkerThread();
  // The extension list of a GetExtensionList kind, NULL for another kind.
  const std::u16string* ExtensionListOf(int kind) const;

  // ---- Closing and initialised flags
  std::atomic<bool> m_bClosing{false};      // set once Uninitialize began; guarded by m_workerStartLock for writes
  std::atomic<bool> m_bInitialized{false};  // set by Initialize
  std::mutex m_workerStartLock;             // serialises StartWorkerThread with Uninitialize

  // ---- Host callback and sinks
  std::mutex m_callbackLock;
  std::condition_variable m_callbackIdle;
  HostCallback m_pfnCallback = nullptr;  // guarded by m_callbackLock
  void* m_pCallbackContext = nullptr;    // guarded by m_callbackLock
  bool m_bCallbackClosed = false;        // guarded by m_callbackLock
  int m_callbacksInFlight = 0;           // guarded by m_callbackLock
  std::atomic<ScanItemSink*> m_pScanItemSink{nullptr};  // written under m_sinkLock
  std::mutex m_sinkLock;
  std::condition_variable m_sinkIdle;
  int m_sinkDeliveriesInFlight = 0;  // guarded by m_sinkLock
  std::atomic<ServiceEventSink*> m_pServiceEventSink{nullptr};

  // ---- Settings, folders and lists (written by Initialize)
  qxml::MediaLibrarySettings m_settings;
  std::u16string m_strRegPath_QXMLkey;  // HKCU key of the registry state; "" without INI
  std::u16string m_strRegPath_ScanMusic;
  std::u16string m_strRegPath_ScanVideo;
  std::u16string m_strRegPath_ScanPicture;
  std::u16string m_strRegPath_ScanExtra;
  std::vector<std::u16string> m_sqlStatements;  // [SQL Statement], read once per Initialize
  std::u16string m_strDatabaseFolder;            // ends with a backslash
  std::u16string m_strSnapcutPath;               // module folder + "snapcut.exe"
  std::vector<std::u16string> m_filterPaths;    // scan exclusion list; built once, then read-only
  bool m_bFilterPathsLoaded = false;

  // ---- Events shared by the scanning subsystems
  mutable std::mutex m_gateLock;                // guards the pointer below
  std::shared_ptr<qxml::Event> m_hWatchingListEvent;  // manual-reset watched-list gate

  // ---- Service events
  std::atomic<int32_t> m_bSuppressServiceEvents{0};
  std::atomic<int32_t> m_bSuppressServiceReload{0};

  // ---- Subsystems (each with its own state and lock; see the top)
  // The database operations: connection cache, database-operation lock,
  // local mode, serialisation mutexes and the service connection's client.
  qxml::DatabaseDispatcher m_database{this};
  // The host's queued queries and their worker thread.
  qxml::AsyncQueryRunner m_asyncQueries{this, &m_database};
  // Commit batches and their change notifications.
  qxml::CommitBatcher m_commitBatcher{this};
  // The picture, music and playlist passes of the scans, and the scan's
  // MediaParser that hands each file to the pass of its type.
  qxml::PicturePass m_picturePass{this};
  qxml::MusicPass m_musicPass{this};
  qxml::PlaylistPass m_playlistPass{this};
  // The video pass; its runs of the video-thumbnail program obey the
  // calling scanning thread's events (m_scanThreads, declared below: only
  // its address is taken here).
  qxml::VideoPass m_videoPass{this, &m_scanThreads};
  qxml::MediaParsers m_parsers{&m_picturePass, &m_musicPass, &m_playlistPass, &m_videoPass};
  // The watched-folder lists and the per-file scan entry.
  qxml::MediaScanner m_scanner{this, &m_commitBatcher, &m_parsers};
  // The music title of a moved file, read from its tags.
  qxml::MusicTitleReader m_musicTitles;
  // The information and thumbnail threads, the folder scan, the file-list
  // scan and the removal and moving of a file's rows.
  qxml::ScanThreads m_scanThreads{this, &m_commitBatcher, &m_musicTitles};
  // What the iTunes sync needs of the commit batches and the sort keys.
  class SyncServicesImpl final : public qxml::SyncServices {
   public:
    explicit SyncServicesImpl(qxml::CommitBatcher* batcher) : batcher_(batcher) {}
    void CommitBatch(RecordBatchSet* set, int32_t location, uint32_t flags, uint32_t threshold,
                     const std::atomic<int32_t>* stopFlag) override;
    std::u16string MakeSortKey(const std::u16string& text, uint32_t flags) override;

   private:
    qxml::CommitBatcher* const batcher_;
  };
  SyncServicesImpl m_syncServices{&m_commitBatcher};
  // The rows the host supplies (video facts and thumbnails, added
  // playlists and tracks).
  qxml::HostRowsWriter m_hostRows{this, &m_syncServices};
  // The iTunes sync thread, its maps and the parsed iTunes library.
  qxml::ITunesSync m_itunesSync{this, &m_syncServices};
  // The host's iTunes methods: registry state, launch, automation.
  qxml::ITunesAutomation m_itunesAutomation{this};
  // Export, import, the table check, the resets and the garbage collection.
  qxml::DatabaseMaintenance m_maintenance{this, &m_database};
  // The background scan: its thread, the category scan queues, the passes,
  // and the setting of the watched folders.
  qxml::BackgroundScan m_background{qxml::BackgroundScan::Parts{
      this, &m_commitBatcher, &m_scanThreads, &m_scanner, &m_maintenance, &m_database,
      &m_bSuppressServiceEvents, &m_bSuppressServiceReload}};
  // The service connection of client mode: the pipe client, the forwarded
  // calls and the routing of the service's events. Last, so it is destroyed
  // (its receiver thread stopped) before the subsystems it calls.
  qxml::ServiceClient m_service{this, &m_bSuppressServiceEvents, &m_bSuppressServiceReload};

  // Live library objects of the process; the last destructor frees the
  // shared schema maps and shuts the SQLite engine down.
  static std::atomic<int32_t> s_instanceCount;
};

#endif  // QXML_SERVER_MEDIA_LIBRARY_H_
