// CPipeClient: connection, API exchange, reconnection, the callback receiver
// and the requests of the service connection.
#include "service/pipe_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/database_dispatcher.h"
#include "data/query_result.h"
#include "data/record.h"
#include "service/pipe_messages.h"

namespace wire = qxml::wire;

namespace {

// How long a call waits awake for its answer before it sleeps in the
// read: a little longer than the service takes for a single record.
constexpr uint32_t kAnswerSpinMicros = 150;

// The receiver thread of the client whose receiver runs on this thread.
thread_local const CPipeClient* t_receiverOf = nullptr;

// How many bytes a message body may add to its buffer per read, so a
// length from the wire never allocates more than what actually arrives.

constexpr uint32_t kCallbackSetTries = 30;

// The body of a request whose fields are u32 words.
std::vector<uint8_t> WordsBody(uint32_t id, std::initializer_list<uint32_t> words) {
  // The body opens with the request id, which SimpleRequest reads back to build the frame header;
  // the words follow in the order given, so that order is part of the protocol.
  std::vector<uint8_t> body = wire::BodyStart(id);
  wire::ByteWriter w(&body);
  for (uint32_t v : words) w.U32(v);
  return body;
}

// The smallest body of each event id the receiver dispatches.
uint32_t MinEventBody(uint32_t id) {
  // These minimums cover the fixed offsets ReceiverBody reads without further checks. Ids 2 to 4
  // read words at 4, 8 and 12, hence 16 bytes; 6 and 7 carry just the id, hence 4; 8 to 10 read
  // one word at 4, hence 8. They also keep the unsigned n - 16 and n - 8 from wrapping. An event
  // that reads a further field needs its minimum raised here.
  switch (id) {
    case 2:
    case 3:
    case 4:
      return 16;
    case 5:
      return wire::kSearchEventStreamOffset;
    case 6:
    case 7:
      return 4;
    default:
      return 8;
  }
}

}  // namespace

CPipeClient::CPipeClient(qxml::LibraryContext* ctx, ServiceStarter starter)
    : ctx_(ctx), starter_(std::move(starter)) {}

CPipeClient::~CPipeClient() {
  // The ending receiver leaves the callback pipe to this teardown.
  m_connectedOnce.store(0);
  Uninitialize();
}

// The thread-local holds the client whose receiver runs on the calling thread, so the receiver of
// another client does not count.
bool CPipeClient::OnReceiverThread() const { return t_receiverOf == this; }

std::u16string CPipeClient::CallbackPipeName() const {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  return m_callbackName;
}

void CPipeClient::SetCallback(EventCallback fn, void* context) {
  // Function and context change as a pair, so the receiver cannot combine a new function with an
  // old context. The receiver calls its copy outside this lock, so a call already under way may
  // still use the old context after this returns.
  std::lock_guard<std::mutex> guard(m_eventCallbackLock);
  m_eventCallback = fn;
  m_eventContext = context;
}

// ---------------------------------------------------------------------------
// Connection

HRESULT CPipeClient::InitConnection(const std::u16string& baseName, uint32_t timeoutMs) {
  // An open connection is kept as it is, without comparing baseName or taking over timeoutMs.
  if (m_apiStatus.load() == PIPE_STATUS_ALREADYCONNECTED) return S_OK;
  if (timeoutMs == 0 || m_closed.load()) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_apiLock);
  // Name and timeout are kept for ReconnectToServer, which calls back in here with the same
  // values.
  m_baseName = baseName;
  m_connectTimeoutMs.store(timeoutMs);
  m_apiPipeName = std::u16string(qxml::kPipeNamePrefix) + baseName + u"_MediaLibrary";
  m_apiStatus.store(PIPE_STATUS_CONNECTING);
  std::string path;
  // Ten attempts share the timeout: 5000 ms gives a pause of 500 ms after each failed one.
  // Uninitialize sets m_closed, which ends the loop at the next test.
  for (int attempt = 0; attempt < 10 && !m_closed.load(); ++attempt) {
    if (!qxml::PipeSocketPath(m_apiPipeName, &path)) break;
    qxml::LocalSocket sock;
    if (qxml::ConnectLocalSocket(path, &sock)) {
      qxml::PeerCredentials peer;
      // The peer must run under this process's effective user. The test comes before the socket is
      // stored, so no request can reach another user's process, and a mismatch ends the attempts
      // instead of using up the timeout.
      if (!qxml::GetPeerCredentials(sock.fd(), &peer) || peer.uid != geteuid()) {
        DebugLogA("[QXML][CPipeClient][InitConnection] QXMLSvc runs as another user, refused");
        break;
      }
      {
        // m_socketLock covers replacing, shutting down and closing the socket, not its reads and
        // writes. That lets CloseAPIPipe shut it down while an exchange holds m_apiLock.
        std::lock_guard<std::mutex> sockGuard(m_socketLock);
        m_apiSocket = std::move(sock);
      }
      // ReceiverBody later compares this process id with that of whoever connects to the callback
      // pipe.
      m_serverPid.store(peer.pid);
      DebugLogA("[QXML][CPipeClient][InitConnection] Connect to QXMLSvc Success");
      // Stored after the socket and the process id are in place, because other threads test this
      // status without m_apiLock.
      m_apiStatus.store(PIPE_STATUS_ALREADYCONNECTED);
      m_connectedOnce.store(1);
      return S_OK;
    }
    // Two errors are worth another attempt: the socket does not exist yet, or the service is busy.
    // Any other one ends the loop.
    const DWORD err = qxml::GetLastError();
    if (err == qxml::ERROR_FILE_NOT_FOUND) {
      DebugLogA("[QXML][CPipeClient][InitConnection] QXMLSvc is not ready, ERROR_FILE_NOT_FOUND");
    } else if (err == qxml::ERROR_PIPE_BUSY) {
      DebugLogA("[QXML][CPipeClient][InitConnection] QXMLSvc is busy, ERROR_PIPE_BUSY");
    } else {
      DebugLogA("[QXML][CPipeClient][InitConnection] QXMLSvc Unexpected Error = %d",
                static_cast<int>(err));
      break;
    }
    qxml::SleepMs(timeoutMs / 10);
  }
  {
    std::lock_guard<std::mutex> sockGuard(m_socketLock);
    m_apiSocket.Close();
  }
  // Reached when the attempts run out or one is refused. Status, name and process id go back to
  // the unconnected state, while m_connectedOnce keeps its value so that an earlier success is
  // still known.
  m_apiStatus.store(PIPE_STATUS_CLOSED);
  m_apiPipeName.clear();
  m_serverPid.store(-1);
  return E_FAIL;
}

void CPipeClient::CloseAPIPipe() {
  {
    // Cut an exchange blocked on the pipe short, then wait for it.
    std::lock_guard<std::mutex> sockGuard(m_socketLock);
    // Done before m_apiLock is asked for: an exchange holds that lock while it reads without a
    // timeout, so waiting first could last as long as the service stays silent. The shutdown makes
    // that read fail and the lock come free.
    m_apiSocket.Shutdown();
  }
  std::lock_guard<std::mutex> guard(m_apiLock);
  m_apiStatus.store(PIPE_STATUS_CLOSED);
  {
    std::lock_guard<std::mutex> sockGuard(m_socketLock);
    m_apiSocket.Close();
  }
  // Bytes read ahead belong to the old connection and would otherwise be taken for the start of
  // the next one's first answer.
  m_apiReader.Reset();
  m_apiPipeName.clear();
}

HRESULT CPipeClient::ProcessAPIRequest(const std::vector<uint8_t>& request,
                                       std::vector<uint8_t>* reply, bool* writeFailed) {
  // Starts as true so that the early return below also counts as not sent, which allows
  // SendRequest to try again.
  if (writeFailed != nullptr) *writeFailed = true;
  // Held from the write until the answer is read. Answers are matched to requests by this order
  // alone, so two exchanges must not overlap on the pipe.
  std::unique_lock<std::mutex> guard(m_apiLock);
  if (m_apiStatus.load() != PIPE_STATUS_ALREADYCONNECTED || m_closed.load()) return E_FAIL;
  reply->clear();
  // After a failed exchange the position in the byte stream is unknown, so the connection is
  // dropped, not reused. The next SendRequest finds the status closed and reconnects. The error is
  // logged first, before the close can replace it.
  const auto fail = [&](const char* what) {
    DebugLogA(what, static_cast<int>(qxml::GetLastError()));
    m_apiStatus.store(PIPE_STATUS_CLOSED);
    {
      std::lock_guard<std::mutex> sockGuard(m_socketLock);
      m_apiSocket.Close();
    }
    m_apiReader.Reset();
    m_apiPipeName.clear();
    return E_FAIL;
  };
  if (!m_apiSocket.WriteAll(request.data(), request.size())) {
    return fail("[QXML][CPipeClient][ProcessAPIRequest] Write error ID = %d");
  }
  // From here on the service may have acted on the request, so a later failure must not lead to a
  // second sending.
  if (writeFailed != nullptr) *writeFailed = false;
  // Most answers come within the time the service takes for one record:
  // the thread waits for them awake, then sleeps in the read.
  if (!m_apiReader.HasPending()) (void)m_apiSocket.SpinUntilReadable(kAnswerSpinMicros);
  // One answer per request: bytes past it are a broken peer's.
  uint32_t id = 0;
  // The minimum of 8 bytes covers the id and the result word, which is why callers may read the
  // word at offset 4 of a successful answer without checking its size.
  if (!m_apiReader.Next(&m_apiSocket, nullptr, 8, &id, reply) || m_apiReader.HasPending()) {
    if (m_apiReader.HasPending()) qxml::SetLastError(qxml::ERROR_INVALID_DATA);
    reply->clear();
    return fail("[QXML][CPipeClient][ProcessAPIRequest] Read answer error ID = %d");
  }
  (void)id;  // the answer's id is not tested
  return S_OK;
}

HRESULT CPipeClient::ReconnectToServer() {
  // A client that never connected does not start the service from here; the first connection is
  // made by calling InitConnection directly.
  if (m_connectedOnce.load() == 0 || m_closed.load() || qxml::IsReconnectDisabled()) {
    return E_FAIL;
  }
  // Never on the receiver thread: it would have to stop itself.
  if (OnReceiverThread()) return E_FAIL;
  // Lets one thread restart the service while others that lost the same connection wait here.
  std::lock_guard<std::mutex> guard(m_reconnectLock);
  // Another thread reconnected while this one waited.
  if (m_apiStatus.load() == PIPE_STATUS_ALREADYCONNECTED) return S_OK;
  DebugLogA("[QXML][CPipeClient][ReconnectToServer] Reconnection");
  const uint32_t timeoutMs = m_connectTimeoutMs.load();
  if (timeoutMs == 0) return E_FAIL;
  // The API pipe goes first: the receiver may be blocked in its registration request on it, and
  // StopCallbackThread waits for that thread without a time limit.
  CloseAPIPipe();
  StopCallbackThread();
  // A failed start is only logged, and the connection is still tried.
  if (starter_ && !starter_()) {
    DebugLogA("[QXML][CPipeClient][ReconnectToServer] Create QXMLSvc Fail");
  }
  // The starter may take a while; the client may have been closed meanwhile.
  if (m_connectedOnce.load() == 0 || m_closed.load()) return E_FAIL;
  if (SUCCEEDED(InitConnection(m_baseName, timeoutMs))) {
    if (SUCCEEDED(InitPipeCallbackReceiverThread())) {
      // Gives the service up to 10 x 50 ms, half a second, to connect back. If it does not,
      // requests go on without events for now, and the receiver keeps waiting for it.
      for (int retry = 10; retry > 0; --retry) {
        if (m_callbackStatus.load() == PIPE_STATUS_ALREADYCONNECTED) break;
        DebugLogA("[QXML][CPipeClient][ReconnectToServer] Wait for Callback pipe connection, "
                  "retry = %d",
                  retry);
        qxml::SleepMs(50);
      }
    }
  } else {
    // A reconnection that cannot open the pipe ends reconnection.
    m_connectTimeoutMs.store(0);
  }
  // S_OK is returned even when InitConnection failed, so the caller must test m_apiStatus. After
  // such a failure the stored timeout is 0 and later calls stop at the test above, until
  // InitConnection is called directly with a new timeout.
  return S_OK;
}

HRESULT CPipeClient::SendRequest(const std::vector<uint8_t>& request,
                                 std::vector<uint8_t>* reply) {
  if (m_connectedOnce.load() == 0 || m_closed.load()) return E_FAIL;
  bool resent = false;
  // Runs at most twice. If the first write fails, the status is closed, the second pass reconnects
  // and sends again, and a further failure returns. If the write succeeded but the answer did not
  // come, the first pass already returns E_FAIL.
  for (;;) {
    if (m_apiStatus.load() != PIPE_STATUS_ALREADYCONNECTED) {
      // The status is tested again because ReconnectToServer can return S_OK without a connection.
      // On the receiver thread it refuses, so a request made from an event callback fails when the
      // pipe is down.
      if (FAILED(ReconnectToServer()) ||
          m_apiStatus.load() != PIPE_STATUS_ALREADYCONNECTED) {
        return E_FAIL;
      }
    }
    bool writeFailed = false;
    if (SUCCEEDED(ProcessAPIRequest(request, reply, &writeFailed))) return S_OK;
    // A request that may have reached the service is never sent again; one
    // whose write failed is sent once more, after a reconnection.
    if (!writeFailed || resent || m_closed.load()) return E_FAIL;
    resent = true;
  }
}

void CPipeClient::Uninitialize() {
  // Set first, so that no new exchange, reconnection or receiver starts while the rest is taken
  // down. It is not set back: a closed client stays closed.
  m_closed.store(true);
  SetCallback(nullptr, nullptr);
  StopCallbackThread();
  CloseAPIPipe();
}

// ---------------------------------------------------------------------------
// Callback receiver

HRESULT CPipeClient::InitPipeCallbackReceiverThread() {
  // The receiver announces its pipe name over the API pipe, so that connection must exist first.
  if (m_apiStatus.load() != PIPE_STATUS_ALREADYCONNECTED || m_closed.load()) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_receiverSlotLock);
  // One receiver at a time; a thread that has finished may be replaced.
  if (m_receiverThread != nullptr && !m_receiverThread->IsFinished()) return E_FAIL;
  // Cleared once no receiver is running. Earlier, it could take back a stop the old thread had not
  // seen; left set, it would end the new thread before it registers.
  m_stopEvent.Reset();
  std::weak_ptr<CPipeClient> weak = weak_from_this();
  // Null when the client is not held by a shared_ptr or is already being destroyed. As the thread
  // holds this reference, releasing the others does not run the destructor while the receiver
  // lives; Uninitialize is the way to stop it.
  std::shared_ptr<CPipeClient> self = weak.lock();
  if (self == nullptr) return E_FAIL;
  // The thread keeps the client alive until it returns.
  const HRESULT hr = ctx_->StartWorkerThread(&m_receiverThread, [self] { self->ReceiverBody(); });
  if (FAILED(hr)) {
    DebugLogA("[QXML][CPipeClient][InitPipeCallbackReceiverThread]Create Pipe Callback Receiver "
              "Thread failed!!!");
    return E_FAIL;
  }
  return S_OK;
}

void CPipeClient::CloseCallbackPipe() {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  // Both the receiver and StopCallbackThread come here, in either order, and the status makes the
  // second call harmless. The socket file is removed by hand because closing a listening socket
  // leaves it on disk.
  if (m_callbackStatus.load() != PIPE_STATUS_CLOSED) {
    m_callbackSocket.Close();
    m_callbackListener.Close();
    if (!m_callbackPath.empty()) qxml::RemoveSocketFile(m_callbackPath);
    m_callbackStatus.store(PIPE_STATUS_CLOSED);
  }
  m_callbackPath.clear();
  m_callbackName.clear();
}

void CPipeClient::StopCallbackThread() {
  // Set before the shutdown, so that a receiver woken by it finds the stop and delivers no further
  // event.
  m_stopEvent.Set();
  {
    // Reads and accepts wait on the stop event as well; the shutdown ends a
    // write blocked on a full pipe.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    // The lock is let go before the wait below, because the ending receiver takes it in
    // CloseCallbackPipe.
    m_callbackSocket.Shutdown();
  }
  {
    std::lock_guard<std::mutex> guard(m_receiverSlotLock);
    // On the receiver thread itself this does not wait: the thread finds
    // the stop event when the callback it runs returns. An empty slot needs
    // nothing of the library (which may be gone when a last holder of a
    // closed client lets it go).
    if (m_receiverThread != nullptr) (void)ctx_->StopWorkerThread(&m_receiverThread, qxml::INFINITE);
  }
  // Covers a receiver that ended without closing the pipe, as it does while m_connectedOnce is 0.
  CloseCallbackPipe();
}

void CPipeClient::ReceiverBody() {
  // Lets ReconnectToServer recognise calls that event callbacks make on this thread.
  t_receiverOf = this;
  // A new GUID for each run keeps the name apart from that of an earlier receiver.
  const std::u16string name = std::u16string(qxml::kPipeNamePrefix) + qxml::CreateGuidString();
  std::string path;
  qxml::LocalSocket listener;
  // Listening starts before the name is sent, so the service can connect as soon as it learns it.
  if (!qxml::PipeSocketPath(name, &path) || !qxml::ListenLocalSocket(path, &listener)) {
    DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] Create Callback Pipe fail!!!");
    t_receiverOf = nullptr;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_callbackListener = std::move(listener);
    m_callbackPath = path;
    m_callbackName = name;
    m_callbackStatus.store(PIPE_STATUS_LISTENING);
  }
  bool connected = false;
  // Registration is tried up to 30 times with 100 ms between tries, about three seconds besides
  // the requests themselves. The pause waits on the stop event and so ends early when the client
  // stops.
  for (uint32_t n = 0; n < kCallbackSetTries && !m_stopEvent.IsSet(); ++n) {
    if (FAILED(IPC_SetCallbackToSvc(name))) {
      DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] IPC_SetCallbackToSvc Fail "
                "nRetry = %d",
                static_cast<int>(n));
      if (m_stopEvent.Wait(100) == qxml::WAIT_OBJECT_0) break;
      continue;
    }
    // Only the process that serves the API pipe may connect; anyone else
    // is dropped and the wait goes on.
    for (;;) {
      qxml::LocalSocket conn;
      const DWORD w = qxml::AcceptLocalSocket(&m_callbackListener, &m_stopEvent, qxml::INFINITE,
                                              &conn);
      if (w != qxml::WAIT_OBJECT_0) {
        DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] Stop "
                  "Thread_PipeCallbackReceiver, break!!!");
        break;
      }
      qxml::PeerCredentials peer;
      // The process id must be the one InitConnection recorded; the same user alone is not enough.
      if (!qxml::GetPeerCredentials(conn.fd(), &peer) || peer.uid != geteuid() ||
          peer.pid != m_serverPid.load()) {
        DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] A process other than the "
                  "service connected, refused");
        continue;
      }
      DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] There is a server connect "
                "now!!!!!!");
      std::lock_guard<std::mutex> guard(m_callbackLock);
      m_callbackSocket = std::move(conn);
      m_callbackStatus.store(PIPE_STATUS_ALREADYCONNECTED);
      connected = true;
      break;
    }
    // One accepted registration is enough: whether the service connected or the wait was stopped,
    // the name is not sent again.
    break;
  }

  if (connected) {
    std::vector<uint8_t> body;
    wire::FrameReader reader;
    uint8_t reply[wire::kCallbackReplyBytes];
    // The answer is the same for each event, so it is built once.
    wire::CallbackReply(reply);
    for (;;) {
      uint32_t id = 0;
      // No minimum is asked here since it depends on the id, which is known after the read;
      // MinEventBody is applied below. The read has no timeout and ends with a message, the stop
      // event or a broken pipe.
      if (!reader.Next(&m_callbackSocket, &m_stopEvent, 0, &id, &body)) {
        DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] Reading body, Callback "
                  "Connection Broken");
        break;
      }
      // An id outside 2 to 10 is answered but not handed on, so an event unknown to this client
      // does not end the connection.
      if (id >= 2 && id <= 10) {
        // A body shorter than its id's fields, or one that does not repeat
        // the id, is malformed: the connection ends without an answer.
        if (body.size() < MinEventBody(id) || wire::ReadU32At(body.data()) != id) {
          DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] Wrong Callback Event ID");
          break;
        }
        EventCallback fn = nullptr;
        void* context = nullptr;
        {
          // Copied under the lock and called without it, so the callback may call SetCallback
          // itself.
          std::lock_guard<std::mutex> guard(m_eventCallbackLock);
          fn = m_eventCallback;
          context = m_eventContext;
        }
        const uint8_t* b = body.data();
        const uint32_t n = static_cast<uint32_t>(body.size());
        // An event without payload hands on no pointer past its bytes.
        const auto payloadFrom = [&](uint32_t at) { return n > at ? b + at : nullptr; };
        // An event that arrives after the stop, or with no callback set, is skipped but still
        // answered below.
        if (fn != nullptr && !m_stopEvent.IsSet()) {
          switch (id) {
            case 2:
            case 3:
            case 4:
              // For ids 2 to 4 the event code comes from the body; ids 5 to 10 are handed on as 4
              // to 9. A body of 16 bytes gives a null payload of length 0, one of 20 gives b + 16
              // and length 4. The payload lies in body, which the next read overwrites, so the
              // callback must copy what it wants to keep.
              fn(wire::ReadU32At(b + 4), wire::ReadU32At(b + 8), wire::ReadU32At(b + 12),
                 payloadFrom(16), n - 16, context);
              break;
            case 5:
              // Unlike the others, this event passes its whole body, id included, so offsets the
              // callback uses count from the body's start.
              fn(4, wire::ReadU32At(b + 12), 0, b, n, context);
              break;
            case 6:
              fn(5, 0, 0, nullptr, 0, context);
              break;
            case 7:
              fn(6, 0, 0, nullptr, 0, context);
              break;
            case 8:
              fn(7, wire::ReadU32At(b + 4), 0, nullptr, 0, context);
              break;
            case 9:
              fn(8, wire::ReadU32At(b + 4), 0, payloadFrom(8), n - 8, context);
              break;
            case 10:
              fn(9, wire::ReadU32At(b + 4), 0, nullptr, 0, context);
              break;
            default:
              break;
          }
        }
      }
      // Written after the callback returns, so a slow callback delays the answer and the next
      // event.
      if (!m_callbackSocket.WriteAll(reply, sizeof(reply))) {
        DebugLogA("[QXML][CPipeClient][Thread_PipeCallbackReceiver] Write Error, Callback "
                  "Connection Broken");
        break;
      }
    }
  }
  // While connectedOnce is 0 the client is being destroyed and its teardown
  // closes the pipe.
  if (m_connectedOnce.load() == 1) CloseCallbackPipe();
  t_receiverOf = nullptr;
}

// ---------------------------------------------------------------------------
// Requests

HRESULT CPipeClient::IPC_SetCallbackToSvc(const std::u16string& pipeName) {
  // Tested here because this request bypasses SendRequest: it comes from the receiver thread,
  // which must not reconnect.
  if (m_connectedOnce.load() == 0 || m_apiStatus.load() != PIPE_STATUS_ALREADYCONNECTED) {
    return E_FAIL;
  }
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_SET_CALLBACK);
  wire::ByteWriter w(&body);
  if (!w.FixedText(pipeName, wire::kPathChars)) return E_INVALIDARG;
  std::vector<uint8_t> reply;
  // Sent once, never after a reconnection.
  if (FAILED(ProcessAPIRequest(wire::Frame(wire::IPC_SET_CALLBACK, body), &reply, nullptr))) {
    return E_FAIL;
  }
  return static_cast<HRESULT>(wire::ReadU32At(reply.data() + 4));
}

HRESULT CPipeClient::SimpleRequest(const char* name, const std::vector<uint8_t>& body,
                                   std::vector<uint8_t>* reply) {
  if (m_connectedOnce.load() == 0) return E_FAIL;
  DebugLogA("[QXML][CPipeClient][%s] Enter", name);
  std::vector<uint8_t> local;
  // Callers that need just the result pass no reply; the answer then lands in a local buffer.
  std::vector<uint8_t>* answer = reply != nullptr ? reply : &local;
  // The header's id is taken from the body's first word, so the two cannot differ.
  if (FAILED(SendRequest(wire::Frame(wire::ReadU32At(body.data()), body), answer))) {
    return E_FAIL;
  }
  DebugLogA("[QXML][CPipeClient][%s] Leave", name);
  // The service's own result. A failed exchange returns E_FAIL as well; callers that must tell
  // them apart pass an empty reply and look at its size, which stays below 8 when no answer came.
  return static_cast<HRESULT>(wire::ReadU32At(answer->data() + 4));
}

HRESULT CPipeClient::IPC_SetModulePriority(uint32_t priority) {
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_SET_MODULE_PRIORITY);
  wire::ByteWriter(&body).U32(priority);
  return SimpleRequest("IPC_SetModulePriority", body);
}

HRESULT CPipeClient::IPC_RegisterMonitorFolder_Svc(const WCHAR* path, uint32_t a2, uint32_t a3) {
  if (m_connectedOnce.load() == 0 || path == nullptr) return E_FAIL;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_REGISTER_MONITOR_FOLDER);
  wire::ByteWriter w(&body);
  // The fixed-width path comes first and the two words after it, whereas the display folder
  // requests put their words before the path. Text that FixedText refuses ends the call before
  // anything is sent.
  if (!w.FixedText(path, wire::kPathChars)) return E_INVALIDARG;
  w.U32(a2);
  w.U32(a3);
  return SimpleRequest("IPC_RegisterMonitorFolder_Svc", body);
}

HRESULT CPipeClient::IPC_UnRegisterMonitorFolder_Svc(const WCHAR* path) {
  if (m_connectedOnce.load() == 0 || path == nullptr) return E_FAIL;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_UNREGISTER_MONITOR_FOLDER);
  wire::ByteWriter w(&body);
  if (!w.FixedText(path, wire::kPathChars)) return E_INVALIDARG;
  return SimpleRequest("IPC_UnRegisterMonitorFolder_Svc", body);
}

HRESULT CPipeClient::IPC_CancelSearchTask() {
  return SimpleRequest("IPC_CancelSearchTask", wire::BodyStart(wire::IPC_CANCEL_SEARCH_TASK));
}

HRESULT CPipeClient::IPC_UpdateWatchingStatus(uint32_t mediaType, uint32_t newFoldersToScan) {
  return SimpleRequest("IPC_UpdateWatchingStatus",
                       WordsBody(wire::IPC_UPDATE_WATCHING_STATUS, {mediaType, newFoldersToScan}));
}

HRESULT CPipeClient::IPC_PauseAllScanThread() {
  return SimpleRequest("IPC_PauseAllScanThread", wire::BodyStart(wire::IPC_PAUSE_ALL_SCAN));
}

HRESULT CPipeClient::IPC_ResumeAllScanThread() {
  return SimpleRequest("IPC_ResumeAllScanThread", wire::BodyStart(wire::IPC_RESUME_ALL_SCAN));
}

HRESULT CPipeClient::IPC_AddDisplayFolder_Svc(uint32_t mediaType, const WCHAR* path) {
  if (m_connectedOnce.load() == 0 || path == nullptr) return E_FAIL;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_ADD_DISPLAY_FOLDER);
  wire::ByteWriter w(&body);
  // Written before the path, the order this request's body has.
  w.U32(mediaType);
  if (!w.FixedText(path, wire::kPathChars)) return E_INVALIDARG;
  return SimpleRequest("IPC_AddDisplayFolder_Svc", body);
}

HRESULT CPipeClient::IPC_RemoveDisplayFolder_Svc(uint32_t mediaType, uint32_t clearAll,
                                                 const WCHAR* path) {
  if (m_connectedOnce.load() == 0 || path == nullptr) return E_FAIL;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_REMOVE_DISPLAY_FOLDER);
  wire::ByteWriter w(&body);
  w.U32(mediaType);
  w.U32(clearAll);
  if (!w.FixedText(path, wire::kPathChars)) return E_INVALIDARG;
  return SimpleRequest("IPC_RemoveDisplayFolder_Svc", body);
}

HRESULT CPipeClient::IPC_GetLastBackgroundscanFolder(WCHAR* buffer) {
  if (m_connectedOnce.load() == 0 || buffer == nullptr) return E_FAIL;
  std::vector<uint8_t> reply;
  const HRESULT hr = SimpleRequest("IPC_GetLastBackgroundscanFolder",
                                   wire::BodyStart(wire::IPC_GET_LAST_BACKGROUND_SCAN_FOLDER),
                                   &reply);
  // No answer came; the buffer is left as it was.
  if (reply.size() < 8) return hr;
  // The text as far as it came, at most 1023 characters, whatever the
  // answer's result.
  size_t n = 0;
  // The text starts at offset 8, after id and result, in little-endian pairs: 44 00 3A 00 gives
  // "D:". It ends at a zero, at the end of the answer or at the limit, and an odd last byte is
  // ignored. The caller's buffer must hold kFolderTextChars characters, the closing zero included.
  for (size_t at = 8; at + 1 < reply.size() && n < wire::kFolderTextChars - 1; at += 2) {
    const char16_t c = static_cast<char16_t>(reply[at] | (reply[at + 1] << 8));
    if (c == 0) break;
    buffer[n++] = c;
  }
  buffer[n] = 0;
  return hr;
}

HRESULT CPipeClient::IPC_SetItunesMinimized() {
  return SimpleRequest("IPC_SetItunesMinimized", wire::BodyStart(wire::IPC_SET_ITUNES_MINIMIZED));
}

HRESULT CPipeClient::IPC_SetITunesSyncXML(uint32_t value) {
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_SET_ITUNES_SYNC_XML);
  wire::ByteWriter(&body).U32(value);
  return SimpleRequest("IPC_SetITunesSyncXML", body);
}

HRESULT CPipeClient::IPC_GetITunesPlstContent(const WCHAR* playlistId, uint32_t startIndex,
                                              uint32_t count, ITunesTrackInfo* items) {
  if (m_connectedOnce.load() == 0 || playlistId == nullptr || items == nullptr) return E_FAIL;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_GET_ITUNES_PLST_CONTENT);
  wire::ByteWriter w(&body);
  if (!w.FixedText(playlistId, wire::kPlaylistIdChars)) return E_INVALIDARG;
  w.U32(startIndex);
  w.U32(count);
  std::vector<uint8_t> reply;
  const HRESULT hr = SimpleRequest("IPC_GetITunesPlstContent", body, &reply);
  if (FAILED(hr) || reply.size() < 8) return hr;
  wire::ByteReader r(reply.data() + 8, reply.size() - 8);
  uint32_t n = 0;
  // An answer without a track count leaves items untouched and returns the service's result.
  if (!r.U32(&n)) return hr;
  // Only as many as the caller's array and the received bytes hold.
  for (uint32_t i = 0; i < n && i < count; ++i) {
    // Read into a local first, so a record cut short does not reach the caller's array. With n =
    // 10 and count = 4, four entries are filled. The number filled is not reported.
    ITunesTrackInfo t;
    if (!wire::ReadTrackInfo(&r, &t)) break;
    items[i] = t;
  }
  return hr;
}

HRESULT CPipeClient::IPC_BackgroundScan(uint32_t flags, uint32_t scanMask,
                                        uint32_t commitThreshold, uint32_t reserved) {
  return SimpleRequest("IPC_BackgroundScan",
                       WordsBody(wire::IPC_BACKGROUND_SCAN,
                                 {flags, scanMask, commitThreshold, reserved}));
}

HRESULT CPipeClient::IPC_AbortBackgroundScan(uint32_t timeoutMs, uint32_t* result) {
  std::vector<uint8_t> reply;
  const HRESULT hr = SimpleRequest(
      "IPC_AbortBackgroundScan", WordsBody(wire::IPC_ABORT_BACKGROUND_SCAN, {timeoutMs}), &reply);
  // The answer's result word is the abort's own result.
  if (reply.size() >= 8 && result != nullptr) *result = wire::ReadU32At(reply.data() + 4);
  // S_OK says that an answer came, whatever the abort's own result was; that one is found in
  // *result. Without an answer the exchange's failure is returned and *result is unchanged.
  return reply.size() >= 8 ? S_OK : hr;
}

HRESULT CPipeClient::IPC_PauseBackgroundScan() {
  return SimpleRequest("IPC_PauseBackgroundScan",
                       wire::BodyStart(wire::IPC_PAUSE_BACKGROUND_SCAN));
}

HRESULT CPipeClient::IPC_ResumeBackgroundScan() {
  return SimpleRequest("IPC_ResumeBackgroundScan",
                       wire::BodyStart(wire::IPC_RESUME_BACKGROUND_SCAN));
}

HRESULT CPipeClient::IPC_KickBackgroundScan() {
  return SimpleRequest("IPC_KickBackgroundScan", wire::BodyStart(wire::IPC_KICK_BACKGROUND_SCAN));
}

HRESULT CPipeClient::IPC_SetMediaTypeScanCompleted(uint32_t mediaType, uint32_t value) {
  return SimpleRequest("IPC_SetMediaTypeScanCompleted",
                       WordsBody(wire::IPC_SET_MEDIA_TYPE_SCAN_COMPLETED, {mediaType, value}));
}

HRESULT CPipeClient::IPC_SetScanFolders(const WCHAR* const* const lists[4], const int counts[4]) {
  if (m_connectedOnce.load() == 0) return E_FAIL;
  std::vector<const WCHAR*> roots[4];
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    // A null list counts as empty and null entries are dropped, so the counts sent are those of
    // the filtered lists: counts {2, 1, 0, 0} with one null in the first list are sent as 1, 1, 0,
    // 0.
    for (int k = 0; lists[i] != nullptr && k < counts[i]; ++k) {
      if (lists[i][k] != nullptr) roots[i].push_back(lists[i][k]);
    }
    total += roots[i].size();
  }
  // Tested on the sum of all four lists, before the body is built.
  if (total > wire::kMaxScanFolderRoots) return E_INVALIDARG;
  std::vector<uint8_t> body = wire::BodyStart(wire::IPC_SET_SCAN_FOLDERS);
  wire::ByteWriter w(&body);
  // All four counts go first, then the roots in the same list order, which is what allows the
  // single run of paths to be split again.
  for (const auto& list : roots) w.U32(static_cast<uint32_t>(list.size()));
  for (const auto& list : roots) {
    for (const WCHAR* root : list) {
      if (!w.FixedText(root, wire::kPathChars)) return E_INVALIDARG;
    }
  }
  return SimpleRequest("IPC_SetScanFolders", body);
}

HRESULT CPipeClient::IPC_ResetAllDB() {
  return SimpleRequest("IPC_ResetAllDB", wire::BodyStart(wire::IPC_RESET_ALL_DB));
}

HRESULT CPipeClient::IPC_ResetAllDriveDB() {
  return SimpleRequest("IPC_ResetAllDriveDB", wire::BodyStart(wire::IPC_RESET_ALL_DRIVE_DB));
}

HRESULT CPipeClient::ForwardServiceRequest(int code, uint32_t a, uint32_t b, WCHAR* text,
                                           size_t textCap) {
  // Emptied first, so that each code, even an unknown one, leaves a terminated string.
  if (text != nullptr && textCap > 0) text[0] = 0;
  switch (code) {
    case qxml::SVCREQ_UPDATE_WATCHING_STATUS:
      return IPC_UpdateWatchingStatus(a, b);
    case qxml::SVCREQ_PAUSE_ALL_SCAN_THREAD:
      return IPC_PauseAllScanThread();
    case qxml::SVCREQ_RESUME_ALL_SCAN_THREAD:
      return IPC_ResumeAllScanThread();
    case qxml::SVCREQ_GET_LAST_BACKGROUND_FOLDER: {
      // IPC_GetLastBackgroundscanFolder does not know textCap and may write kFolderTextChars
      // characters, so it gets a full-size local buffer.
      WCHAR folder[wire::kFolderTextChars] = {};
      const HRESULT hr = IPC_GetLastBackgroundscanFolder(folder);
      if (text != nullptr && textCap > 0) {
        size_t n = 0;
        // Cuts the text to fit with its closing zero: a textCap of 4 turns "D:\Music" into "D:\".
        while (n + 1 < textCap && folder[n] != 0) {
          text[n] = folder[n];
          ++n;
        }
        text[n] = 0;
      }
      return hr;
    }
    case qxml::SVCREQ_RESET_ALL_DB:
      return IPC_ResetAllDB();
    case qxml::SVCREQ_RESET_ALL_DRIVE_DB:
      return IPC_ResetAllDriveDB();
    default:
      return E_INVALIDARG;
  }
}

HRESULT CPipeClient::IPC_DatabaseOperation(int op, DBLocation location, DBKind kind,
                                           ISQLQuery* query, std::vector<uint8_t>* reply,
                                           uint32_t maxRows, IMediaLibraryRecord** records,
                                           uint32_t count, uint32_t flag, const WCHAR* text) {
  // Cleared at once, so that a request refused below does not leave an older answer for the caller
  // to read.
  reply->clear();
  wire::OperationBlock block;
  block.operation = static_cast<uint32_t>(op);
  block.location = location;
  block.kind = kind;
  block.flag = flag;
  std::vector<uint8_t> request;
  // Operations 1 to 3 send records, while 4, 5 and 7 send SQL text with its settings in the block.
  // Any other code, 6 included, is refused without a request.
  switch (op) {
    case 1:
    case 2:
    case 3:
      // A null array is accepted when count is 0.
      if (records == nullptr && count != 0) return E_POINTER;
      if (!wire::SerializeRecords(records, count, block, &request)) return E_INVALIDARG;
      break;
    case 4:
    case 5:
    case 7: {
      if (query == nullptr || query->GetSQL() == nullptr) return E_POINTER;
      block.tableFlag = static_cast<uint32_t>(query->GetTableFlag());
      block.maxRows = static_cast<int32_t>(maxRows);
      if (op == 5) block.recordCount = count;  // ExecSQL's value travels as the count
      // The text travels with operation 7; for the others it is ignored.
      if (op == 7 && text != nullptr) block.text = text;
      if (!wire::SerializeSqlRequest(block, query->GetSQL(), &request)) return E_INVALIDARG;
      break;
    }
    default:
      return E_FAIL;
  }
  return SendRequest(request, reply);
}

HRESULT CPipeClient::ForwardDatabaseOperation(int op, DBLocation location, DBKind kind,
                                              ISQLQuery* query, IQueryResult** result,
                                              uint32_t maxRows, IMediaLibraryRecord** records,
                                              HRESULT* results, uint32_t count, uint32_t flag,
                                              const WCHAR* text) {
  if (result != nullptr) *result = nullptr;
  const bool recordOp = op >= 1 && op <= 3;
  if (recordOp && results != nullptr) {
    // Filled in before sending, so entries for null records, or ones a failed or short answer does
    // not reach, read as failed.
    for (uint32_t i = 0; i < count; ++i) results[i] = E_FAIL;
  }
  std::vector<uint8_t> reply;
  const HRESULT sent = IPC_DatabaseOperation(op, location, kind, query, &reply, maxRows, records,
                                             count, flag, text);
  if (FAILED(sent)) return sent;
  wire::ByteReader r(reply.data(), reply.size());
  uint32_t replyId = 0;
  int32_t hr = E_FAIL;
  // An answer starts with its id and the operation's result; what follows depends on the
  // operation.
  if (!r.U32(&replyId) || !r.I32(&hr)) return E_FAIL;
  if (recordOp) {
    uint32_t n = 0;
    if (!r.U32(&n)) return hr;
    const int32_t done = op == 1 ? RS_INSERTED : op == 2 ? RS_UPDATED : RS_DELETED;
    // The answer holds one result per record sent; NULL entries were not
    // sent, so the results are matched to the non-NULL records in order.
    uint32_t j = 0;
    // With records {A, null, B} and n = 2, A takes the first result, the null entry keeps E_FAIL
    // and B takes the second. j counts results read, i the caller's positions. A null array with a
    // nonzero count was already refused by IPC_DatabaseOperation.
    for (uint32_t i = 0; i < count && j < n; ++i) {
      if (records[i] == nullptr) continue;
      int32_t one = E_FAIL;
      if (!r.I32(&one)) break;
      ++j;
      if (results != nullptr) results[i] = one;
      // The state is kept by the library's own record class; a record of another implementation
      // gets its result but no state.
      if (CMediaLibraryRecord* lib = dynamic_cast<CMediaLibraryRecord*>(records[i])) {
        lib->SetRecordState(SUCCEEDED(one) ? done : RS_FAILED);
      }
    }
    return hr;
  }
  if (op == 4 && result != nullptr) {
    uint32_t rows = 0;
    if (!r.U32(&rows)) return hr;
    // The records follow the id, the result and the row count, three words of 4 bytes, so the
    // stream starts at offset 12 and takes the rest of the answer.
    const uint8_t* stream = reply.data() + r.Pos();
    CQueryResult* built = nullptr;
    const HRESULT parsed = wire::ReadRecordStream(ctx_->Agent(), stream, r.Left(), rows, true,
                                                  &built);
    // A stream that cannot be read outweighs the service's result, and *result stays null.
    if (FAILED(parsed)) return parsed;
    if (built != nullptr) *result = built;
  }
  return hr;
}
