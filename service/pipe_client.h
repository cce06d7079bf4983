// CPipeClient: the library's side of the two pipes to the service process
// (client mode). It opens the service's API pipe and exchanges one request
// and its answer at a time over it, reconnects (restarting the service)
// after a broken connection, and runs the callback receiver: a thread that
// serves a pipe of its own, tells the service its name (request 2), accepts
// the service's connection and hands each event to the event callback.
//
// Peers are checked with SO_PEERCRED: the API server must run as this
// process's user, and the callback pipe accepts only the process that
// serves the API pipe.
//
// Locks: m_apiLock makes each write-and-read exchange atomic and is held
// while the API pipe is closed or opened; m_reconnectLock serialises
// reconnections (never held by the receiver thread, which never
// reconnects); m_socketLock guards only the descriptors, so Uninitialize can
// cut blocked reads short without waiting for the exchange that blocks.
// Lifetime: the object is shared (std::shared_ptr); the receiver thread and
// every request in flight hold a reference, so Uninitialize (the end of
// IServerControl::CloseConnection) frees nothing under them: their calls
// fail with E_FAIL and the last reference frees the object.
#ifndef QXML_SERVICE_PIPE_CLIENT_H_
#define QXML_SERVICE_PIPE_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "data/service_connection.h"
#include "platform/local_socket.h"
#include "service/frame_reader.h"
#include "platform/sync.h"
#include "qxml/media_library.h"

enum PipeStatus : uint32_t {
  PIPE_STATUS_CLOSED = 1,
  PIPE_STATUS_CONNECTING = 2,
  PIPE_STATUS_LISTENING = 3,
  PIPE_STATUS_ALREADYCONNECTED = 4,
};

class CPipeClient final : public qxml::ServiceConnection,
                          public std::enable_shared_from_this<CPipeClient> {
 public:
  // The event callback: (code, wParam, p1, data, dataBytes, context).
  // data points into the event's body (dataBytes of it readable) and is
  // valid during the call only.
  using EventCallback = uint32_t (*)(uint32_t code, uint32_t wParam, uint32_t p1,
                                     const void* data, uint32_t dataBytes, void* context);
  // Starts the service program; false when it could not be started.
  using ServiceStarter = std::function<bool()>;

  // ctx: the library (its worker threads and record creation); starter:
  // run at each reconnection.
  CPipeClient(qxml::LibraryContext* ctx, ServiceStarter starter);
  ~CPipeClient();
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  // Opens "\\.\pipe\<baseName>_MediaLibrary": S_OK at once when connected;
  // E_FAIL for a time-out of 0, after 10 tries that found no service
  // (timeoutMs / 10 apart), for another error, and for a server of another
  // user.
  [[nodiscard]] HRESULT InitConnection(const std::u16string& baseName, uint32_t timeoutMs);
  // Starts the callback receiver: E_FAIL when the API pipe is not
  // connected, a receiver runs already, or the thread cannot be started.
  [[nodiscard]] HRESULT InitPipeCallbackReceiverThread();
  uint32_t GetCallbackPipeStatus() const { return m_callbackStatus.load(); }
  uint32_t GetAPIPipeStatus() const { return m_apiStatus.load(); }
  void SetCallback(EventCallback fn, void* context);

  // One exchange on the API pipe: writes request (a whole message), reads
  // the answer's header and body; *reply = the answer's body (reply id,
  // HRESULT, payload). E_FAIL when the pipe is not connected or any step
  // fails (the pipe is then closed); *writeFailed (may be NULL) tells
  // whether the request may not have reached the service at all.
  [[nodiscard]] HRESULT ProcessAPIRequest(const std::vector<uint8_t>& request,
                                          std::vector<uint8_t>* reply, bool* writeFailed);
  // Closes the API pipe, stops the receiver, restarts the service and
  // opens the pipe again with a new receiver (S_OK also when that failed:
  // the caller tests the pipe's status; a failed open ends reconnection for
  // the life of this client). E_FAIL when the pipe was never opened, the
  // client is closed, ReconnectDisable is set or reconnection ended.
  [[nodiscard]] HRESULT ReconnectToServer();
  void CloseAPIPipe();
  void StopCallbackThread();
  // Ends the client: no event callback, receiver stopped, API pipe closed;
  // later requests fail with E_FAIL. Safe while other threads use the
  // client.
  void Uninitialize();

  // Sends a whole request: reconnects first when the pipe is not connected
  // (never on the receiver thread), and resends once when its write failed.
  // *reply holds the answer body (at least reply id and HRESULT). E_FAIL
  // when it could not be exchanged.
  [[nodiscard]] HRESULT SendRequest(const std::vector<uint8_t>& request,
                                    std::vector<uint8_t>* reply);

  // The requests; each returns the answer's HRESULT, E_FAIL when it could
  // not be sent, E_INVALIDARG for a text longer than its field.
  [[nodiscard]] HRESULT IPC_SetCallbackToSvc(const std::u16string& pipeName);
  [[nodiscard]] HRESULT IPC_SetModulePriority(uint32_t priority);
  [[nodiscard]] HRESULT IPC_RegisterMonitorFolder_Svc(const WCHAR* path, uint32_t a2, uint32_t a3);
  [[nodiscard]] HRESULT IPC_UnRegisterMonitorFolder_Svc(const WCHAR* path);
  [[nodiscard]] HRESULT IPC_CancelSearchTask();
  [[nodiscard]] HRESULT IPC_UpdateWatchingStatus(uint32_t mediaType, uint32_t newFoldersToScan);
  [[nodiscard]] HRESULT IPC_PauseAllScanThread();
  [[nodiscard]] HRESULT IPC_ResumeAllScanThread();
  [[nodiscard]] HRESULT IPC_AddDisplayFolder_Svc(uint32_t mediaType, const WCHAR* path);
  [[nodiscard]] HRESULT IPC_RemoveDisplayFolder_Svc(uint32_t mediaType, uint32_t clearAll, const WCHAR* path);
  // Copies the folder text (at most 1023 characters) into buffer (1024).
  [[nodiscard]] HRESULT IPC_GetLastBackgroundscanFolder(WCHAR* buffer);
  [[nodiscard]] HRESULT IPC_SetItunesMinimized();
  [[nodiscard]] HRESULT IPC_SetITunesSyncXML(uint32_t value);
  // Copies at most count records of the answer into items.
  [[nodiscard]] HRESULT IPC_GetITunesPlstContent(const WCHAR* playlistId, uint32_t startIndex, uint32_t count,
                                   ITunesTrackInfo* items);
  // The service's background scan (requests 18 to 24) and the resets of
  // its catalogue (25, 26); see service/pipe_messages.h.
  [[nodiscard]] HRESULT IPC_BackgroundScan(uint32_t flags, uint32_t scanMask,
                                           uint32_t commitThreshold, uint32_t reserved);
  // *result: the service's IAgent::AbortBackgroundScan result (untouched
  // when the request could not be exchanged).
  [[nodiscard]] HRESULT IPC_AbortBackgroundScan(uint32_t timeoutMs, uint32_t* result);
  [[nodiscard]] HRESULT IPC_PauseBackgroundScan();
  [[nodiscard]] HRESULT IPC_ResumeBackgroundScan();
  [[nodiscard]] HRESULT IPC_KickBackgroundScan();
  [[nodiscard]] HRESULT IPC_SetMediaTypeScanCompleted(uint32_t mediaType, uint32_t value);
  // lists[i] holds counts[i] roots (music, picture, video, extra); NULL
  // entries are left out. E_INVALIDARG for a root longer than its field or
  // more than wire::kMaxScanFolderRoots roots.
  [[nodiscard]] HRESULT IPC_SetScanFolders(const WCHAR* const* const lists[4], const int counts[4]);
  [[nodiscard]] HRESULT IPC_ResetAllDB();
  [[nodiscard]] HRESULT IPC_ResetAllDriveDB();
  // Request 6: builds the request of op (1 to 3 records, 4, 5 and 7 SQL;
  // others E_FAIL without sending), sends it and leaves the answer body in
  // *reply. S_OK when an exchange completed.
  [[nodiscard]] HRESULT IPC_DatabaseOperation(int op, DBLocation location, DBKind kind, ISQLQuery* query,
                                std::vector<uint8_t>* reply, uint32_t maxRows,
                                IMediaLibraryRecord** records, uint32_t count, uint32_t flag,
                                const WCHAR* text);

  // qxml::ServiceConnection
  [[nodiscard]] HRESULT ForwardDatabaseOperation(int op, DBLocation location, DBKind kind, ISQLQuery* query,
                                   IQueryResult** result, uint32_t maxRows,
                                   IMediaLibraryRecord** records, HRESULT* results,
                                   uint32_t count, uint32_t flag, const WCHAR* text) override;
  [[nodiscard]] HRESULT ForwardServiceRequest(int code, uint32_t a, uint32_t b, WCHAR* text,
                                              size_t textCap) override;

  // The process serving the API pipe (-1 when not connected).
  pid_t ServerPid() const { return m_serverPid.load(); }
  // The callback pipe's name ("" while there is none).
  std::u16string CallbackPipeName() const;

 private:
  void ReceiverBody();
  void CloseCallbackPipe();
  // A request of one fixed layout: the common form of requests 3 to 17.
  HRESULT SimpleRequest(const char* name, const std::vector<uint8_t>& body,
                        std::vector<uint8_t>* reply = nullptr);
  bool OnReceiverThread() const;

  qxml::LibraryContext* const ctx_;
  ServiceStarter starter_;

  // API pipe.
  std::mutex m_apiLock;                  // held for each exchange and while the pipe is closed
  std::mutex m_socketLock;               // guards the two sockets' descriptors
  qxml::LocalSocket m_apiSocket;         // guarded by m_apiLock and m_socketLock (writes)
  qxml::wire::FrameReader m_apiReader;   // reads m_apiSocket; guarded by m_apiLock
  std::atomic<uint32_t> m_apiStatus{PIPE_STATUS_CLOSED};
  std::atomic<pid_t> m_serverPid{-1};
  std::u16string m_apiPipeName;          // guarded by m_apiLock

  // Reconnection.
  std::mutex m_reconnectLock;
  std::u16string m_baseName;             // guarded by m_reconnectLock after InitConnection
  std::atomic<uint32_t> m_connectTimeoutMs{0};
  std::atomic<uint32_t> m_connectedOnce{0};
  std::atomic<bool> m_closed{false};

  // Callback pipe and receiver.
  mutable std::mutex m_callbackLock;     // guards the fields below and the socket
  qxml::LocalSocket m_callbackListener;
  qxml::LocalSocket m_callbackSocket;
  std::string m_callbackPath;
  std::u16string m_callbackName;
  std::atomic<uint32_t> m_callbackStatus{PIPE_STATUS_CLOSED};
  qxml::Event m_stopEvent{true, false};  // manual-reset: set to stop the receiver
  std::unique_ptr<qxml::Thread> m_receiverThread;  // a worker thread of the library
  std::mutex m_receiverSlotLock;         // guards m_receiverThread

  std::mutex m_eventCallbackLock;
  EventCallback m_eventCallback = nullptr;  // guarded by m_eventCallbackLock
  void* m_eventContext = nullptr;
};

#endif  // QXML_SERVICE_PIPE_CLIENT_H_
