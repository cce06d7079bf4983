// ServiceClient: connection, forwarded calls and the routing of service
// events.
#include "service/service_client.h"

#include <cstring>

#include "core/debug_log.h"
#include "core/folders.h"
#include "data/query_result.h"
#include "platform/files.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "service/pipe_messages.h"

namespace qxml {

namespace {
// Keeps one pipe client to the service and carries calls and events over it. InitConnection builds
// a client in a local variable, waits until its callback pipe is connected and only then publishes
// it in m_pCPipeClient. The forwarded calls copy that pointer through Client() and send their
// request on the copy. Events come back through the static PipeClientCallbackFuction, which gets
// this object as its context and either calls the host's sink or pauses, resumes or reloads local
// scanning. Client() locks m_clientLock, which is not recursive, so code that holds the lock must
// not call it.
constexpr uint32_t kConnectTimeoutMs = 3000;
// Polls of the callback pipe per try. With the 100 ms sleep after each failed poll, a try spends
// about 3 seconds here before it gives up.
constexpr int kCallbackWaits = 30;
constexpr char kRouter[] = "CMediaLibrary::PipeClientCallbackFuction";
}  // namespace

// Only stores the pointers; no connection is made. Either flag may be null, which the event router
// reads as "not suppressed", but ctx is used without a check and has to outlive this object.
ServiceClient::ServiceClient(LibraryContext* ctx, const std::atomic<int32_t>* suppressEvents,
                             const std::atomic<int32_t>* suppressReload)
    : ctx_(ctx), suppressEvents_(suppressEvents), suppressReload_(suppressReload) {}

// The client holds this object as its callback context and a starter that captures it, so it is
// shut down before the members go away.
ServiceClient::~ServiceClient() { (void)CloseConnection(); }

// The copy keeps the client alive when CloseConnection or a reconnect takes it out of the member
// during a call; the lock is held for the copy alone, not for the request.
std::shared_ptr<CPipeClient> ServiceClient::Client() const {
  std::lock_guard<std::mutex> guard(m_clientLock);
  return m_pCPipeClient;
}

// Waits for a running InitConnection, which calls m_starter under the same lock. An empty function
// brings the default program back, since StartService tests m_starter first.
void ServiceClient::SetServiceStarterForTest(std::function<bool()> starter) {
  std::lock_guard<std::mutex> guard(m_initLock);
  m_starter = std::move(starter);
}

// True does not prove that a service runs: an empty program path also gives true. False means that
// the path could not be resolved or that the start failed.
bool ServiceClient::StartService() const {
  if (m_starter) return m_starter();
  const std::u16string exe = GetServiceExePath();
  if (exe.empty()) return true;  // nothing to start
  std::string posix;
  if (!ResolvePath(exe, &posix)) return false;
  // Started hidden, without arguments; a running service keeps serving and
  // the new one exits at once.
  return StartDetachedProcess({posix});
}

// Holds m_initLock for the whole attempt, so a second caller waits and then finds the connected
// client. Until a try succeeds, Client() gives null and forwarded calls find no service. Locks are
// taken in the order m_initLock, then m_clientLock; keep to it.
HRESULT ServiceClient::InitConnection(int tries) {
  if (tries < 1) return E_FAIL;
  std::lock_guard<std::mutex> init(m_initLock);
  {
    // The inner block drops this reference early; otherwise it would keep a broken client alive
    // through all the tries below.
    std::shared_ptr<CPipeClient> current = Client();
    if (current != nullptr && current->GetAPIPipeStatus() == PIPE_STATUS_ALREADYCONNECTED) {
      return S_OK;
    }
  }
  // A client whose connection broke for good is replaced.
  {
    std::shared_ptr<CPipeClient> old;
    {
      std::lock_guard<std::mutex> guard(m_clientLock);
      // Swapped out under the lock but shut down after it, so threads in Client() do not wait for
      // the shutdown. If every try then fails, the member stays null.
      old.swap(m_pCPipeClient);
    }
    if (old != nullptr) old->Uninitialize();
  }
  // Lets the client start the service itself. The lambda holds a bare this and does not keep the
  // object alive.
  const std::function<bool()> starter = [this] { return StartService(); };
  for (int n = 0; n < tries; ++n) {
    // A failed start is only logged: a service that is already running can still accept the
    // connection.
    if (!StartService()) DebugLogW(u"[CMediaLibrary][InitConnection] Create QXMLSvc Fail");
    auto client = std::make_shared<CPipeClient>(ctx_, starter);
    std::u16string user;
    const std::u16string& app = ctx_->Settings().ApplicationName;
    // The name passed to the client needs both parts: login name user and application QXApp give
    // user_QXApp. With an empty ApplicationName no try can succeed, and the result is E_FAIL.
    bool ok = GetUserLoginName(&user) && !app.empty();
    if (ok) ok = SUCCEEDED(client->InitConnection(user + u"_" + app, kConnectTimeoutMs));
    if (ok && SUCCEEDED(client->InitPipeCallbackReceiverThread())) {
      for (int wait = 0; wait < kCallbackWaits; ++wait) {
        if (client->GetCallbackPipeStatus() == PIPE_STATUS_ALREADYCONNECTED) {
          // The router is set before the client is published, so no other thread can get a client
          // from Client() that has no callback.
          client->SetCallback(&ServiceClient::PipeClientCallbackFuction, this);
          DebugLogW(u"[CMediaLibrary][InitConnection] Connect to Server success");
          std::lock_guard<std::mutex> guard(m_clientLock);
          m_pCPipeClient = std::move(client);
          return S_OK;
        }
        DebugLogA("[QXML][InitConnection] Client wait m_tPipe_Callback.PStatus == "
                  "PIPE_STATUS_ALREADYCONNECTED Fail nRetryTime = %d",
                  n);
        SleepMs(100);
      }
    }
    // Takes down a half-made connection, such as an open API pipe whose callback pipe never came
    // up, before the next try builds a fresh client.
    client->Uninitialize();
  }
  return E_FAIL;
}

// May be called repeatedly: with no client the swap yields null and the result is still S_OK.
HRESULT ServiceClient::CloseConnection() {
  std::shared_ptr<CPipeClient> old;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    old.swap(m_pCPipeClient);
  }
  // Requests in flight fail with E_FAIL; the last holder frees the client.
  if (old != nullptr) old->Uninitialize();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Forwarded calls

HRESULT ServiceClient::RegisterMonitorFolder(const WCHAR* path, uint32_t a2, uint32_t a3) {
  // A null path is refused before the client is looked up. AddDisplayFolder and
  // RemoveDisplayFolder instead pass their path on as given.
  if (path == nullptr) return E_FAIL;
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_RegisterMonitorFolder_Svc(path, a2, a3);
}

HRESULT ServiceClient::UnRegisterMonitorFolder(const WCHAR* path) {
  if (path == nullptr) return E_FAIL;
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_UnRegisterMonitorFolder_Svc(path);
}

HRESULT ServiceClient::CancelSearchTask() {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_CancelSearchTask();
}

HRESULT ServiceClient::SetModulePriority(uint32_t priority) {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_SetModulePriority(priority);
}

HRESULT ServiceClient::AddDisplayFolder(int mediaType, const WCHAR* path) {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_AddDisplayFolder_Svc(static_cast<uint32_t>(mediaType), path);
}

HRESULT ServiceClient::RemoveDisplayFolder(int mediaType, BOOL clearAll, const WCHAR* path) {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL
                      : c->IPC_RemoveDisplayFolder_Svc(static_cast<uint32_t>(mediaType),
                                                       static_cast<uint32_t>(clearAll), path);
}

HRESULT ServiceClient::GetLastBackgroundScanFolderSvc(WCHAR* buffer) {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_GetLastBackgroundscanFolder(buffer);
}

// S_OK even without a client or after a failed request, so the caller cannot tell from the result
// whether the service got the value.
HRESULT ServiceClient::SetSyncITunesXML(uint32_t value) {
  // Nothing is stored here; the service keeps the value.
  if (std::shared_ptr<CPipeClient> c = Client()) (void)c->IPC_SetITunesSyncXML(value);
  return S_OK;
}

HRESULT ServiceClient::BackgroundScan(uint32_t flags, uint32_t scanMask,
                                      uint32_t commitThreshold, uint32_t reserved) {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_BackgroundScan(flags, scanMask, commitThreshold, reserved);
}

uint32_t ServiceClient::AbortBackgroundScan(uint32_t timeoutMs) {
  std::shared_ptr<CPipeClient> c = Client();
  // Preset to E_FAIL, which is what the caller gets if there is no client or the request leaves
  // the value unwritten. The request's own HRESULT is dropped.
  uint32_t result = static_cast<uint32_t>(E_FAIL);
  if (c != nullptr) (void)c->IPC_AbortBackgroundScan(timeoutMs, &result);
  return result;
}

HRESULT ServiceClient::PauseBackgroundScan() {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_PauseBackgroundScan();
}

HRESULT ServiceClient::ResumeBackgroundScan() {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_ResumeBackgroundScan();
}

HRESULT ServiceClient::KickBackgroundScan() {
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL : c->IPC_KickBackgroundScan();
}

void ServiceClient::SetMediaTypeScanCompleted(int mediaType, BOOL value) {
  if (std::shared_ptr<CPipeClient> c = Client()) {
    (void)c->IPC_SetMediaTypeScanCompleted(static_cast<uint32_t>(mediaType),
                                           static_cast<uint32_t>(value));
  }
}

HRESULT ServiceClient::SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture,
                                      int nPicture, const WCHAR** video, int nVideo,
                                      const WCHAR** extra, int nExtra) {
  std::shared_ptr<CPipeClient> c = Client();
  if (c == nullptr) return E_FAIL;
  // The order music, picture, video, extra is part of the request, and lists[i] belongs to
  // counts[i]; change both arrays together.
  const WCHAR* const* const lists[4] = {music, picture, video, extra};
  const int counts[4] = {nMusic, nPicture, nVideo, nExtra};
  return c->IPC_SetScanFolders(lists, counts);
}

HRESULT ServiceClient::SetScanningPriority(int priority) {
  std::shared_ptr<CPipeClient> c = Client();
  // Sends the same request as SetModulePriority. A negative priority wraps in the cast: -1 goes
  // out as 0xFFFFFFFF.
  return c == nullptr ? E_FAIL : c->IPC_SetModulePriority(static_cast<uint32_t>(priority));
}

HRESULT ServiceClient::GetITunesPlstContentSvc(const WCHAR* playlistPersistentId, int startIndex,
                                               uint32_t count, ITunesTrackInfo* items) {
  if (playlistPersistentId == nullptr || count == 0 || items == nullptr) return E_FAIL;
  std::shared_ptr<CPipeClient> c = Client();
  return c == nullptr ? E_FAIL
                      : c->IPC_GetITunesPlstContent(playlistPersistentId,
                                                    static_cast<uint32_t>(startIndex), count,
                                                    items);
}

// ---------------------------------------------------------------------------
// Service events

HRESULT ServiceClient::ByteArrayToQueryResult(IAgent* agent, IQueryResult** out,
                                              const BYTE* eventBody, uint32_t bodyBytes) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Checked before the count at byte 8 is read. A body of exactly the offset's length passes and
  // leaves a stream of 0 bytes.
  if (eventBody == nullptr || bodyBytes < wire::kSearchEventStreamOffset) return E_FAIL;
  const uint32_t count = wire::ReadU32At(eventBody + 8);
  CQueryResult* result = nullptr;
  const HRESULT hr = wire::ReadRecordStream(agent, eventBody + wire::kSearchEventStreamOffset,
                                            bodyBytes - wire::kSearchEventStreamOffset, count,
                                            true, &result);
  // Rows are handed over even when hr is a failure, so the caller has to release a non-null *out
  // in both cases.
  if (result != nullptr) *out = result;
  return hr;
}

// ResumeLocalScanning undoes both steps. Nothing is counted here: after two pauses a single resume
// already issues the resuming calls.
void ServiceClient::PauseLocalScanning() {
  IAgent* agent = ctx_->Agent();
  (void)agent->ResetWatchingListEvent();
  (void)agent->PauseThumbnailScan(0);
}

void ServiceClient::ResumeLocalScanning() {
  IAgent* agent = ctx_->Agent();
  (void)agent->SetWatchingListEvent();
  (void)agent->ResumeThumbnailScan(0);
}

// Codes 1, 2, 3 and 9 go to the sink unchanged, code 4 is decoded first, codes 5 to 7 act on the
// library's own scanning without telling the sink, and code 8 does both.
uint32_t ServiceClient::PipeClientCallbackFuction(uint32_t code, uint32_t wParam, uint32_t p1,
                                                  const void* data, uint32_t dataBytes,
                                                  void* context) {
  auto* self = static_cast<ServiceClient*>(context);
  if (self == nullptr) return 0;
  LibraryContext* ctx = self->ctx_;
  // No host object is called once the library is closing.
  if (ctx->IsClosing()) return 0;
  ServiceEventSink* sink = ctx->GetServiceEventSink();
  // Read once, so a flag that changes midway cannot split the handling of one event.
  const bool suppressed = self->suppressEvents_ != nullptr && self->suppressEvents_->load() != 0;
  void* payload = const_cast<void*>(data);
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 9:
      if (sink != nullptr && !suppressed) sink->OnServiceEvent(code, wParam, p1, payload);
      break;
    case 4: {
      // The length test comes first because the tag is read straight from byte 16 of the body.
      if (sink == nullptr || suppressed || data == nullptr ||
          dataBytes < wire::kSearchEventStreamOffset) {
        break;
      }
      // The search's tag, terminated within its field.
      WCHAR tag[wire::kTagChars];
      wire::ByteReader r(static_cast<const uint8_t*>(data) + 16, 2 * wire::kTagChars);
      std::u16string text;
      if (!r.FixedText(wire::kTagChars, &text)) break;
      // A tag that fills its whole field has no terminator. Cutting it by one unit leaves the last
      // zero of the memset in place, so the sink always gets a terminated string.
      if (text.size() >= wire::kTagChars) text.resize(wire::kTagChars - 1);
      std::memset(tag, 0, sizeof(tag));
      std::memcpy(tag, text.data(), text.size() * sizeof(WCHAR));
      if (wParam == 1) {
        IQueryResult* result = nullptr;
        (void)ByteArrayToQueryResult(ctx->Agent(), &result, static_cast<const BYTE*>(data),
                                     dataBytes);
        // The tag lives on this stack frame, so its address is good only during the call. The sink
        // is told even when decoding failed; the result may then be null.
        sink->OnServiceEvent(4, 1, reinterpret_cast<uintptr_t>(tag), result);
        // Drops this function's reference; a sink that keeps the rows needs one of its own.
        if (result != nullptr) result->Release();
      } else if (wParam == 2) {
        sink->OnServiceEvent(4, 2, reinterpret_cast<uintptr_t>(tag), nullptr);
      }
      break;
    }
    case 5:
      self->PauseLocalScanning();
      break;
    case 6:
      self->ResumeLocalScanning();
      break;
    case 7:
      if (self->suppressReload_ == nullptr || self->suppressReload_->load() == 0) {
        (void)ctx->Agent()->ReloadWatchingList(static_cast<int>(wParam));
      }
      break;
    case 8:
      // Suppression silences only the host; the pausing and resuming below happens regardless.
      if (sink != nullptr && !suppressed) sink->OnServiceEvent(code, wParam, p1, payload);
      switch (wParam) {
        case DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE:
          DebugLogA("[QXML][%s] DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE, PauseAllScanThread",
                    kRouter);
          self->PauseLocalScanning();
          break;
        case DEVICE_CHANGE_CB_EVENT_ID_PRE_REMOVE:
          DebugLogA("[QXML][%s] DEVICE_CHANGE_CB_EVENT_ID_PRE_REMOVE, PauseAllScanThread",
                    kRouter);
          self->PauseLocalScanning();
          break;
        case DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE_FAILED:
          DebugLogA("[QXML][%s] DEVICE_CHANGE_CB_EVENT_ID_QUERY_REMOVE_FAILED, "
                    "ResumeAllScanThread",
                    kRouter);
          self->ResumeLocalScanning();
          break;
        case DEVICE_CHANGE_CB_EVENT_ID_DEVICE_REMOVE_COMPLETE:
          DebugLogA("[QXML][%s] DEVICE_CHANGE_CB_EVENT_ID_DEVICE_REMOVE_COMPLETE, "
                    "ResumeAllScanThread",
                    kRouter);
          self->ResumeLocalScanning();
          break;
        default:
          // An unknown id changes no scanning, though the sink may already have received it above.
          DebugLogA("[QXML][CMediaLibrary::PipeClientCallbackFuction] Wrong Callback wParam");
          break;
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace qxml
