// ServiceClient: the service connection of the library object in client
// mode. It makes the connection (IServerControl::InitConnection: starts the
// service program, opens its API pipe, waits for the callback pipe), owns
// the pipe client, forwards the library's control calls to the service as
// pipe requests, and routes the service's events
// (CMediaLibrary::PipeClientCallbackFuction) to the host's ServiceEventSink
// or to the library's own scanning.
//
// The database dispatcher (data/) reaches the pipe client through
// qxml::ServiceConnection, which the library object hands it from
// Connection().
//
// Thread-safety: any thread. m_initLock serialises InitConnection and
// CloseConnection; m_clientLock guards the pointer, which users copy for
// the length of their call (so CloseConnection frees nothing under them).
#ifndef QXML_SERVICE_SERVICE_CLIENT_H_
#define QXML_SERVICE_SERVICE_CLIENT_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "core/library_context.h"
#include "data/service_connection.h"
#include "qxml/media_library.h"
#include "service/pipe_client.h"

namespace qxml {

// Device events of the service's code-8 event.
enum DeviceChangeEvent : uint32_t {
  DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE = 1,
  DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE_FAILED = 2,
  DEVICE_CHANGE_CB_EVENT_ID_DEVICE_REMOVE_COMPLETE = 3,
  DEVICE_CHANGE_CB_EVENT_ID_PRE_REMOVE = 4,
};

class ServiceClient {
 public:
  // suppressEvents / suppressReload: the library's two change-suppression
  // flags (set while the watched folders are replaced).
  ServiceClient(LibraryContext* ctx, const std::atomic<int32_t>* suppressEvents,
                const std::atomic<int32_t>* suppressReload);
  // Destroys a pipe client the host left open.
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // IServerControl::InitConnection and CloseConnection. A connected client
  // makes InitConnection return S_OK without a second connection.
  [[nodiscard]] HRESULT InitConnection(int tries);
  [[nodiscard]] HRESULT CloseConnection();

  // The pipe client (NULL while there is none), as the dispatcher and the
  // forwards use it.
  std::shared_ptr<CPipeClient> Client() const;
  std::shared_ptr<ServiceConnection> Connection() const { return Client(); }

  // The forwarded IAgent / IServerControl methods: E_FAIL without a pipe
  // client, else the request's result.
  [[nodiscard]] HRESULT RegisterMonitorFolder(const WCHAR* path, uint32_t a2, uint32_t a3);
  [[nodiscard]] HRESULT UnRegisterMonitorFolder(const WCHAR* path);
  [[nodiscard]] HRESULT CancelSearchTask();
  [[nodiscard]] HRESULT SetModulePriority(uint32_t priority);
  [[nodiscard]] HRESULT AddDisplayFolder(int mediaType, const WCHAR* path);
  [[nodiscard]] HRESULT RemoveDisplayFolder(int mediaType, BOOL clearAll, const WCHAR* path);
  [[nodiscard]] HRESULT GetLastBackgroundScanFolderSvc(WCHAR* buffer);
  [[nodiscard]] HRESULT SetSyncITunesXML(uint32_t value);
  // The background scan of client mode runs in the service: these IAgent
  // methods go there (requests 3, 13 and 18 to 24). AbortBackgroundScan
  // gives the service's result, E_FAIL without a pipe client.
  [[nodiscard]] HRESULT BackgroundScan(uint32_t flags, uint32_t scanMask, uint32_t commitThreshold,
                                       uint32_t reserved);
  uint32_t AbortBackgroundScan(uint32_t timeoutMs);
  [[nodiscard]] HRESULT PauseBackgroundScan();
  [[nodiscard]] HRESULT ResumeBackgroundScan();
  [[nodiscard]] HRESULT KickBackgroundScan();
  void SetMediaTypeScanCompleted(int mediaType, BOOL value);
  [[nodiscard]] HRESULT SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture,
                                       int nPicture, const WCHAR** video, int nVideo,
                                       const WCHAR** extra, int nExtra);
  [[nodiscard]] HRESULT SetScanningPriority(int priority);
  [[nodiscard]] HRESULT GetITunesPlstContentSvc(const WCHAR* playlistPersistentId, int startIndex,
                                  uint32_t count, ITunesTrackInfo* items);

  // CMediaLibrary::PipeClientCallbackFuction: routes one service event
  // (context: this object). Always 0.
  static uint32_t PipeClientCallbackFuction(uint32_t code, uint32_t wParam, uint32_t p1,
                                            const void* data, uint32_t dataBytes, void* context);
  // CMediaLibrary::ByteArrayToQueryResult, event form: the rows of a
  // search-result event body (count at byte 8, stream from byte 272).
  [[nodiscard]] static HRESULT ByteArrayToQueryResult(IAgent* agent, IQueryResult** out, const BYTE* eventBody,
                                        uint32_t bodyBytes);

  // Test hooks: what starts the service program (default: the program
  // beside the library), and the wait for the callback pipe per try.
  void SetServiceStarterForTest(std::function<bool()> starter);

 private:
  bool StartService() const;
  void PauseLocalScanning();
  void ResumeLocalScanning();

  LibraryContext* const ctx_;
  const std::atomic<int32_t>* const suppressEvents_;
  const std::atomic<int32_t>* const suppressReload_;
  std::mutex m_initLock;
  mutable std::mutex m_clientLock;
  std::shared_ptr<CPipeClient> m_pCPipeClient;  // guarded by m_clientLock
  std::function<bool()> m_starter;              // guarded by m_initLock
};

}  // namespace qxml

#endif  // QXML_SERVICE_SERVICE_CLIENT_H_
