// PipeService: the API socket, the clients' request threads, their event
// senders and search workers.
#include "service/pipe_service.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <new>
#include <thread>

#include "core/debug_log.h"
#include "data/database_dispatcher.h"
#include "data/query_result.h"
#include "data/query_worker.h"
#include "platform/text.h"
#include "service/frame_reader.h"
#include "service/pipe_messages.h"

namespace qxml {

namespace {

// How long a connection's thread waits awake for the next request after
// an answer before it sleeps in the read.
constexpr uint32_t kRequestSpinMicros = 150;

// Events waiting for one client beyond this many are dropped.
constexpr size_t kMaxQueuedEvents = 4096;
// A search's rows travel in events of at most this many records or bytes.
constexpr uint32_t kSearchGroupRecords = 256;
// The constants share a name stem because both limits end a search group. RunSearch tests them
// after each record, and whichever is reached first sends the group.
constexpr size_t kSearchGroupBytes = 1u << 20;
// At most this many iTunes tracks per request 17.
constexpr uint32_t kMaxTracksPerRequest = 1024;
// Run wakes at least this often without a connection, which is what lets it join ended clients and
// test the idle time. The same value is its pause after a failed accept.
constexpr DWORD kAcceptPollMs = 200;
// The answer buffer a client's request thread keeps between requests.
constexpr size_t kKeptAnswerBytes = 1u << 20;

// Accepts -3, -1 and 0 to 25 inclusive, so -2 and 26 are both refused. HandleDatabaseOperation
// relies on this before it passes a location from the wire to the host.
bool ValidLocation(int32_t location) {
  return location == -3 || location == -1 || (location >= 0 && location <= 25);
}

// The SQL text of a request as a query object for the library.
class WireQuery final : public ISQLQuery {
 public:
  // The object owns the text, so the pointer from GetSQL holds only while the object lives. Both
  // users keep it as a local that outlasts the host call.
  WireQuery(std::u16string sql, int tableFlag) : sql_(std::move(sql)), flag_(tableFlag) {}
  const WCHAR* GetSQL() override { return sql_.c_str(); }
  int GetTableFlag() override { return flag_; }

 private:
  std::u16string sql_;
  int flag_;
};

// The text of a wire field of chars characters at the reader's position,
// ending at its first NUL or at the field's end.
bool ReadSqlText(wire::ByteReader* r, uint32_t chars, std::u16string* out) {
  return r->FixedText(chars, out);
}

// Frames one library notification: the id, code, wParam, a zero word and, when info is given, its
// payload. The result is a complete message that Queue can hold and SendEvents can write
// unchanged.
std::vector<uint8_t> HostEvent(uint32_t id, uint32_t code, uint32_t wParam,
                               const ScanNotifyInfo* info) {
  std::vector<uint8_t> body = wire::BodyStart(id);
  wire::ByteWriter w(&body);
  w.U32(code);
  w.U32(wParam);
  w.U32(0);
  if (info != nullptr) wire::WriteNotifyPayload(&w, *info);
  return wire::Frame(id, body);
}

// The rows of a query (operation 4) as the answer's record stream, each
// written as the record the local query would make of it.
class AnswerRowSink final : public QueryRowSink {
 public:
  // The writer is bound to the same vector as the caller's, so rows follow whatever the answer
  // already holds. The vector must outlive the sink.
  AnswerRowSink(uint32_t tableFlag, std::vector<uint8_t>* answer)
      : flag_(tableFlag), answer_(answer), w_(answer) {}
  HRESULT Row(const RowReader& reader) override {
    // Growing the answer or the value list can throw. The exception is turned into a result here
    // so that it does not pass through the host's query code, and the caller learns of it from
    // TooLong.
    try {
      reader.Values(flag_, &values_);
      wire::WriteRowValues(&w_, flag_, values_.data(), values_.size());
    } catch (const std::bad_alloc&) {
      tooLong_ = true;
      return E_OUTOFMEMORY;
    }
    // The size is tested after the row has been written, so the answer can pass the cap by one row
    // before the query is stopped. The caller then cuts all rows off again.
    if (answer_->size() > wire::kMaxBodyBytes) {
      tooLong_ = true;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  bool TooLong() const { return tooLong_; }

 private:
  const uint32_t flag_;
  std::vector<uint8_t>* const answer_;
  wire::ByteWriter w_;
  std::vector<RowValue> values_;  // reused from row to row
  bool tooLong_ = false;
};

}  // namespace

// One connected client, shared by its request, sender and search threads, each of which holds a
// reference. The threads must be joined before the last reference goes, because destroying a
// joinable std::thread ends the process.
struct PipeService::Client {
  LocalSocket api;
  PeerCredentials peer;
  std::thread apiThread;
  std::thread senderThread;
  // Set as the last step of Serve. ReapFinished takes it as leave to remove the client and join
  // its threads, WriteStatus leaves such a client out and Queue drops events for it.
  std::atomic<bool> finished{false};  // the request thread has ended
  Event stop{true, false};            // set when the client's connection ends

  std::mutex lock;  // guards the fields below
  std::condition_variable wake;
  std::deque<std::vector<uint8_t>> events;
  // Null until ConnectCallback succeeds, and null again after a failed send. It is shared so that
  // the sender can go on using its own reference while a new request 2 replaces this one.
  std::shared_ptr<LocalSocket> callback;
  std::string callbackPath;

  // Separate from lock because it is held while a search is joined, and that search needs lock to
  // queue its rows. Joining under lock instead would deadlock.
  std::mutex searchLock;  // guards searchThread
  std::thread searchThread;
  // RunSearch tests this between records only, so a cancel does not interrupt the query itself. It
  // takes effect once the rows have been fetched.
  std::atomic<bool> searchCancel{false};
};

// Both watcher callbacks capture this. The first passes a file change on to the library, and the
// second tells every client with a callback socket that a folder has gone.
PipeService::PipeService(ServiceHost* host, std::u16string baseName, DWORD idleExitMs)
    : host_(host),
      baseName_(std::move(baseName)),
      idleExitMs_(idleExitMs),
      m_watcher(
          [this](int action, const std::u16string& newPath, const std::u16string& oldPath,
                 uint32_t scanMask, int32_t location) {
            // These are output variables the call needs, and their values are not used afterwards.
            // The action is copied to act because the call takes it by pointer.
            uint32_t type = 0, id = 0, rating = 0, year = 0, month = 0;
            int64_t date = -1;
            int act = action;
            (void)host_->Extra()->UpdateMediaByFileChange(
                newPath.empty() ? nullptr : newPath.c_str(),
                oldPath.empty() ? nullptr : oldPath.c_str(), &type, &id, &rating, &year, &month,
                &date, &act, scanMask, TRUE, location);
          },
          [this](const std::u16string& folder) {
            // A watched folder that went away: its device is gone.
            std::vector<uint8_t> body = wire::BodyStart(wire::EVENT_DEVICE_CHANGE);
            wire::ByteWriter w(&body);
            w.U32(3);  // removal complete
            // A folder name that fills the field or is longer is left out, and the event then
            // carries only the number.
            if (folder.size() < wire::kPathChars) (void)w.FixedText(folder, wire::kPathChars);
            Broadcast(wire::Frame(wire::EVENT_DEVICE_CHANGE, body));
          }) {}

PipeService::~PipeService() {
  Stop();
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> guard(m_clientsLock);
    // The list is emptied under the lock but the joins happen outside it, since a request thread
    // may need m_clientsLock itself, for instance in WriteStatus, before it can end.
    clients.swap(m_clients);
  }
  for (auto& c : clients) {
    c->stop.Set();
    c->api.Shutdown();
    c->wake.notify_all();
    // The request thread is joined first. It is the one that starts searches, so once it has ended
    // no new searchThread can appear, and its last steps have already cancelled a running one.
    if (c->apiThread.joinable()) c->apiThread.join();
    if (c->senderThread.joinable()) c->senderThread.join();
    std::lock_guard<std::mutex> sguard(c->searchLock);
    if (c->searchThread.joinable()) c->searchThread.join();
  }
  if (!m_apiPath.empty()) RemoveSocketFile(m_apiPath);
  if (!m_statusPath.empty()) unlink(m_statusPath.c_str());
}

bool PipeService::Start(std::string* error) {
  const std::u16string name = std::u16string(kPipeNamePrefix) + baseName_ + u"_MediaLibrary";
  if (!PipeSocketPath(name, &m_apiPath)) {
    *error = "cannot use the runtime folder for the API socket";
    return false;
  }
  if (!ListenLocalSocket(m_apiPath, &m_listener)) {
    *error = "cannot listen on " + m_apiPath;
    // An empty path keeps the destructor from removing a socket file on which this object never
    // listened.
    m_apiPath.clear();
    return false;
  }
  m_statusPath = SocketStatusPath(m_apiPath);
  WriteStatus();
  return true;
}

void PipeService::Stop() { m_stop.Set(); }

size_t PipeService::ClientCount() const {
  std::lock_guard<std::mutex> guard(m_clientsLock);
  return m_clients.size();
}

// Builds the whole text in memory and then replaces the file. Locks are taken in the order
// m_statusLock, m_clientsLock, then a client's lock, so a caller must hold none of them.
void PipeService::WriteStatus() {
  std::lock_guard<std::mutex> guard(m_statusLock);
  // The path is empty until Start has succeeded, and there is nothing to write before that.
  if (m_statusPath.empty()) return;
  std::string text = "pid " + std::to_string(static_cast<long>(getpid())) + "\n";
  text += "api " + m_apiPath + "\n";
  {
    std::lock_guard<std::mutex> cguard(m_clientsLock);
    for (const auto& c : m_clients) {
      std::lock_guard<std::mutex> g(c->lock);
      if (c->callback != nullptr && !c->finished.load()) {
        text += "callback " + c->callbackPath + " pid " +
                std::to_string(static_cast<long>(c->peer.pid)) + "\n";
      }
    }
  }
  // The text goes to a temporary file which is then renamed over the real one, so a reader sees
  // either the old status or the new one and never half of it. m_statusLock keeps two threads from
  // writing the same temporary file.
  const std::string tmp = m_statusPath + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "we");
  if (f == nullptr) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is tested as well as fwrite, because buffered data may only reach the file on closing
  // and a full disk can show up there first.
  if (std::fclose(f) == 0 && ok) {
    std::rename(tmp.c_str(), m_statusPath.c_str());
  } else {
    unlink(tmp.c_str());
  }
}

// Moves ended clients out of the list under m_clientsLock and joins them after releasing it. A
// search thread that is still fetching rows makes this wait until it notices the cancel that Serve
// set.
void PipeService::ReapFinished() {
  std::vector<std::shared_ptr<Client>> ended;
  {
    std::lock_guard<std::mutex> guard(m_clientsLock);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      if ((*it)->finished.load()) {
        ended.push_back(*it);
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) {
    if (c->apiThread.joinable()) c->apiThread.join();
    if (c->senderThread.joinable()) c->senderThread.join();
    std::lock_guard<std::mutex> sguard(c->searchLock);
    if (c->searchThread.joinable()) c->searchThread.join();
  }
  // Must come after the block that held m_clientsLock, because WriteStatus takes that mutex and it
  // is not recursive.
  if (!ended.empty()) WriteStatus();
}

// The accept loop, which runs on the caller's thread. Each round accepts at most one connection,
// joins ended clients and tests the idle time; after the loop all clients are shut down and joined
// before the socket file is removed.
void PipeService::Run() {
  uint64_t idleSince = TickCountMs();
  for (;;) {
    LocalSocket conn;
    // There are three outcomes to tell apart: WAIT_OBJECT_0 is a new connection, WAIT_OBJECT_0 + 1
    // is the stop event, and a timeout falls through to the housekeeping below.
    const DWORD w = AcceptLocalSocket(&m_listener, &m_stop, kAcceptPollMs, &conn);
    if (w == WAIT_OBJECT_0 + 1) break;
    if (w == WAIT_OBJECT_0) {
      PeerCredentials peer;
      // Only processes of the service's own user are served.
      if (!GetPeerCredentials(conn.fd(), &peer) || peer.uid != geteuid()) {
        DebugLogA("[QXMLSvc][Run] A client of another user was refused");
        continue;
      }
      // The client joins the list before its threads start. Its first request may be request 2,
      // whose WriteStatus finds the callback only by walking m_clients.
      auto c = std::make_shared<Client>();
      c->api = std::move(conn);
      c->peer = peer;
      {
        std::lock_guard<std::mutex> guard(m_clientsLock);
        m_clients.push_back(c);
      }
      try {
        c->senderThread = std::thread([this, c] { SendEvents(c); });
        c->apiThread = std::thread([this, c] { Serve(c); });
      } catch (...) {
        // Reached when either thread could not be started. The sender may already be running, so
        // it is stopped and joined, and finished lets ReapFinished drop the client in this same
        // round.
        c->stop.Set();
        c->wake.notify_all();
        if (c->senderThread.joinable()) c->senderThread.join();
        c->finished.store(true);
      }
    } else if (w == WAIT_FAILED) {
      // An accept that fails at once would otherwise turn this loop into a busy one.
      SleepMs(kAcceptPollMs);
    }
    ReapFinished();
    // The start of the idle time moves forward in every round that still has a client, so the
    // count begins when the last one has been removed. With idleExitMs_ at 0 the loop ends only
    // through the stop event.
    if (ClientCount() > 0) {
      idleSince = TickCountMs();
    } else if (idleExitMs_ > 0 && TickCountMs() - idleSince >= idleExitMs_) {
      DebugLogA("[QXMLSvc][Run] No client for the idle time, ending");
      break;
    }
  }
  // Every client's reads end at once; their threads are joined.
  m_stop.Set();
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> guard(m_clientsLock);
    clients = m_clients;
  }
  // All clients are told to end before any is joined, so they wind down side by side and not one
  // after the other.
  for (auto& c : clients) {
    c->stop.Set();
    c->api.Shutdown();
    c->searchCancel.store(true);
    c->wake.notify_all();
  }
  for (auto& c : clients) {
    if (c->apiThread.joinable()) c->apiThread.join();
    // Also covers a client whose request thread never ran, so that the ReapFinished below removes
    // every client left in the list.
    c->finished.store(true);
  }
  ReapFinished();
  m_listener.Close();
  RemoveSocketFile(m_apiPath);
}

// ---------------------------------------------------------------------------
// Requests

void PipeService::Serve(const std::shared_ptr<Client>& c) {
  std::vector<uint8_t> body;
  std::vector<uint8_t> answer;  // reused from request to request
  // Kept for the whole connection, because it can hold input that was already read for the next
  // request. When it does, the spin before the read is skipped.
  wire::FrameReader reader;
  for (;;) {
    // A blocking read without a poll of the stop event first: Run and the
    // destructor end it by shutting the socket down. A length over the cap
    // breaks the connection before anything is allocated for it.
    uint32_t id = 0;
    // A client that is making calls one after the other sends its next
    // request within microseconds of the last answer.
    if (!reader.HasPending()) (void)c->api.SpinUntilReadable(kRequestSpinMicros);
    if (!reader.Next(&c->api, nullptr, 4, &id, &body)) break;
    // The body repeats the id of its header. A mismatch means the stream is out of step and no
    // later frame could be trusted to start where it seems to, so the connection ends.
    if (wire::ReadU32At(body.data()) != id) break;
    answer.clear();
    if (!Handle(c, id, body, &answer)) {
      DebugLogA("[QXMLSvc][Serve] Malformed request %u, connection closed", id);
      break;
    }
    // The header and the body as it was built (no copy of a long answer),
    // in one write: the client wakes once per answer.
    uint8_t answerHeader[wire::kHeaderBytes];
    wire::PutU32At(answerHeader, 0, id);
    wire::PutU32At(answerHeader, 4, static_cast<uint32_t>(answer.size()));
    if (!c->api.WriteAll2(answerHeader, sizeof(answerHeader), answer.data(), answer.size())) {
      break;
    }
    // A long answer's buffer is not kept for the next request.
    if (answer.capacity() > kKeptAnswerBytes) std::vector<uint8_t>().swap(answer);
  }
  // The client's end, reached from every break above. The search is cancelled, the sender is woken
  // and both sockets are shut down before finished is set.
  c->searchCancel.store(true);
  c->stop.Set();
  {
    // The stop event is set before this lock is taken. The sender tests it under the same lock, so
    // it either sees the event or is already waiting when notify_all comes, and the wake-up cannot
    // be lost.
    std::lock_guard<std::mutex> guard(c->lock);
    // Ends a write or a read on the callback socket in which the sender may be blocked with an
    // event under way.
    if (c->callback != nullptr) c->callback->Shutdown();
  }
  c->wake.notify_all();
  c->api.Shutdown();
  c->finished.store(true);
}

// Returning false closes the connection, so it is kept for bodies that cannot be parsed. A library
// call that fails is a normal answer with its HRESULT, and the function returns true.
bool PipeService::Handle(const std::shared_ptr<Client>& c, uint32_t id,
                         const std::vector<uint8_t>& body, std::vector<uint8_t>* answer) {
  IAgent* agent = host_->Agent();
  // The two requests with bodies of variable length are handled apart, before the fixed-length
  // test below.
  if (id == wire::IPC_DATABASE_OPERATION) return HandleDatabaseOperation(c, body, answer);
  if (id == wire::IPC_SET_SCAN_FOLDERS) return HandleSetScanFolders(body, answer);
  const uint32_t need = wire::FixedRequestBodyLen(id);
  // A request without a known fixed length gets E_NOTIMPL and the client stays connected.
  if (need == 0) {
    *answer = wire::AnswerBody(id, E_NOTIMPL);
    return true;
  }
  // Only a body that is too short is malformed here. Extra bytes after the fields are ignored.
  if (body.size() < need) return false;
  // Skips the 4 bytes of the repeated id, so the cases below read from their first own field. The
  // fields must be read in the order they have on the wire, which differs between requests.
  wire::ByteReader r(body.data() + 4, body.size() - 4);
  HRESULT hr = E_FAIL;
  std::vector<uint8_t> payload;
  std::u16string text;
  uint32_t a = 0, b = 0;
  switch (id) {
    case wire::IPC_SET_CALLBACK:
      if (!r.FixedText(wire::kPathChars, &text)) return false;
      hr = ConnectCallback(c, text);
      // Written whatever the result was. When connecting failed, an earlier callback is still in
      // place and is listed again.
      WriteStatus();
      break;
    case wire::IPC_SET_MODULE_PRIORITY:
      // The priority of the service's work: the order of its background
      // scan's media types.
      if (!r.U32(&a)) return false;
      hr = agent->SetScanningPriority(static_cast<int>(a));
      break;
    case wire::IPC_REGISTER_MONITOR_FOLDER:
      if (!r.FixedText(wire::kPathChars, &text) || !r.U32(&a) || !r.U32(&b)) return false;
      hr = m_watcher.Add(text, a, static_cast<int32_t>(b));
      break;
    case wire::IPC_UNREGISTER_MONITOR_FOLDER:
      if (!r.FixedText(wire::kPathChars, &text)) return false;
      hr = m_watcher.Remove(text);
      break;
    case wire::IPC_CANCEL_SEARCH_TASK:
      c->searchCancel.store(true);
      hr = S_OK;
      break;
    case wire::IPC_UPDATE_WATCHING_STATUS:
      if (!r.U32(&a) || !r.U32(&b)) return false;
      // The answer reports the reload alone. A kick asked for by the second field is made even if
      // the reload failed, and its result is dropped.
      hr = agent->ReloadWatchingList(static_cast<int>(a));
      if (b != 0) (void)agent->KickBackgroundScan();
      break;
    case wire::IPC_PAUSE_ALL_SCAN:
      (void)agent->ResetWatchingListEvent();
      (void)agent->PauseThumbnailScan(0);
      // Three things are paused, but only the background scan's result reaches the client. The
      // resume request below does the same.
      hr = agent->PauseBackgroundScan(0);
      break;
    case wire::IPC_RESUME_ALL_SCAN:
      (void)agent->SetWatchingListEvent();
      (void)agent->ResumeThumbnailScan(0);
      hr = agent->ResumeBackgroundScan(0);
      break;
    case wire::IPC_ADD_DISPLAY_FOLDER:
      if (!r.U32(&a) || !r.FixedText(wire::kPathChars, &text)) return false;
      hr = agent->WatchingList_AddDisplayFolder(static_cast<int>(a), text.c_str());
      break;
    case wire::IPC_REMOVE_DISPLAY_FOLDER:
      if (!r.U32(&a) || !r.U32(&b) || !r.FixedText(wire::kPathChars, &text)) return false;
      hr = agent->WatchingList_RemoveDisplayFolder(static_cast<int>(a), static_cast<BOOL>(b),
                                                   text.c_str());
      break;
    case wire::IPC_GET_LAST_BACKGROUND_SCAN_FOLDER: {
      // Zeroed first because the text is sent even when the call fails, and the field is then
      // empty if the call wrote nothing. The last character is set to NUL afterwards so that the
      // text always ends inside the array.
      WCHAR folder[wire::kFolderTextChars] = {};
      hr = agent->GetLastBackgroundScanFolder(folder);
      folder[wire::kFolderTextChars - 1] = 0;
      wire::ByteWriter w(&payload);
      (void)w.FixedText(folder, wire::kFolderTextChars);
      break;
    }
    case wire::IPC_SET_ITUNES_MINIMIZED:
      hr = E_NOTIMPL;  // there is no iTunes window to minimise here
      break;
    case wire::IPC_BACKGROUND_SCAN: {
      uint32_t commitThreshold = 0, reserved = 0;
      if (!r.U32(&a) || !r.U32(&b) || !r.U32(&commitThreshold) || !r.U32(&reserved)) {
        return false;
      }
      hr = agent->BackgroundScan(a, b, commitThreshold, reserved);
      break;
    }
    case wire::IPC_ABORT_BACKGROUND_SCAN:
      if (!r.U32(&a)) return false;
      // The result word carries the abort's u32 result.
      hr = static_cast<HRESULT>(agent->AbortBackgroundScan(a, 0));
      break;
    case wire::IPC_PAUSE_BACKGROUND_SCAN:
      hr = agent->PauseBackgroundScan(0);
      break;
    case wire::IPC_RESUME_BACKGROUND_SCAN:
      hr = agent->ResumeBackgroundScan(0);
      break;
    case wire::IPC_KICK_BACKGROUND_SCAN:
      hr = agent->KickBackgroundScan();
      break;
    case wire::IPC_SET_MEDIA_TYPE_SCAN_COMPLETED:
      if (!r.U32(&a) || !r.U32(&b)) return false;
      agent->SetMediaTypeScanCompleted(static_cast<int>(a), static_cast<BOOL>(b));
      hr = S_OK;
      break;
    case wire::IPC_RESET_ALL_DB:
      hr = agent->ResetAllDB();
      break;
    case wire::IPC_RESET_ALL_DRIVE_DB:
      agent->ResetAllDriveDB();
      hr = S_OK;
      break;
    case wire::IPC_SET_ITUNES_SYNC_XML:
      if (!r.U32(&a)) return false;
      hr = host_->StoreSyncITunesXML(a);
      break;
    case wire::IPC_GET_ITUNES_PLST_CONTENT: {
      if (!r.FixedText(wire::kPlaylistIdChars, &text) || !r.U32(&a) || !r.U32(&b)) return false;
      // Bounds the allocation below whatever the client asks for: a request for 5000 tracks is
      // served with at most 1024. A count of 0 is answered E_FAIL without calling the library.
      const uint32_t count = std::min(b, kMaxTracksPerRequest);
      std::vector<ITunesTrackInfo> items(count);
      hr = count == 0 ? E_FAIL
                      : agent->GetITunesPLSTContent(text.c_str(), static_cast<int>(a), count,
                                                    items.data());
      if (SUCCEEDED(hr)) {
        // Counts the tracks up to the first one that failed. With 5 asked for and the fourth
        // failing, n is 3 and the fifth is not sent even if it succeeded.
        uint32_t n = 0;
        while (n < count && SUCCEEDED(items[n].hr)) ++n;
        wire::ByteWriter w(&payload);
        w.U32(n);
        for (uint32_t i = 0; i < n; ++i) wire::WriteTrackInfo(&w, items[i]);
      }
      break;
    }
    default:
      hr = E_NOTIMPL;
      break;
  }
  *answer = wire::AnswerBody(id, hr, payload);
  return true;
}

bool PipeService::HandleSetScanFolders(const std::vector<uint8_t>& body,
                                       std::vector<uint8_t>* answer) {
  constexpr uint32_t id = wire::IPC_SET_SCAN_FOLDERS;
  wire::ByteReader r(body.data() + 4, body.size() - 4);
  uint32_t counts[4] = {};
  // 64 bits wide so that four 32-bit counts cannot wrap. Counts of 2, 1, 0 and 0 give 3, and the
  // rest of the body must then be exactly 3 paths of kPathChars 16-bit characters, with nothing
  // left over.
  uint64_t total = 0;
  for (uint32_t& n : counts) {
    if (!r.U32(&n)) return false;
    total += n;
  }
  // Every root must lie within the body.
  if (total > wire::kMaxScanFolderRoots || total * 2 * wire::kPathChars != r.Left()) return false;
  std::vector<std::u16string> texts[4];
  std::vector<const WCHAR*> lists[4];
  for (int i = 0; i < 4; ++i) {
    texts[i].resize(counts[i]);
    for (uint32_t k = 0; k < counts[i]; ++k) {
      if (!r.FixedText(wire::kPathChars, &texts[i][k])) return false;
    }
    // The pointers are taken only once all texts of this list are in place. Resizing or rewriting
    // the strings afterwards could leave them dangling.
    for (const std::u16string& t : texts[i]) lists[i].push_back(t.c_str());
  }
  // An empty list is passed as a null pointer with a count of 0.
  const auto at = [&](int i) { return lists[i].empty() ? nullptr : lists[i].data(); };
  const auto n = [&](int i) { return static_cast<int>(lists[i].size()); };
  const HRESULT hr = host_->Agent()->SetScanFolders(at(0), n(0), at(1), n(1), at(2), n(2), at(3),
                                                    n(3));
  *answer = wire::AnswerBody(id, hr);
  return true;
}

bool PipeService::HandleDatabaseOperation(const std::shared_ptr<Client>& c,
                                          const std::vector<uint8_t>& body,
                                          std::vector<uint8_t>* answer) {
  constexpr uint32_t id = wire::IPC_DATABASE_OPERATION;
  // Starts at the first byte of the body, not after the id as in the other handlers. Pos() is
  // therefore an offset into body, which the record stream below depends on.
  wire::ByteReader r(body.data(), body.size());
  wire::OperationBlock b;
  if (!ReadOperationBlock(&r, &b)) return false;
  // Operations 1 to 3 carry records and answer with one result for each; 4, 5 and 7 carry SQL
  // text.
  const bool recordOp = b.operation >= 1 && b.operation <= 3;
  const auto refuse = [&](HRESULT hr) {
    std::vector<uint8_t> payload;
    // Operations 1 to 4 answer with a count after the result, so a refusal carries a count of 0 to
    // keep the same layout. The others have no count.
    if (recordOp || b.operation == 4) wire::ByteWriter(&payload).U32(0);
    *answer = wire::AnswerBody(id, hr, payload);
    return true;
  };
  // Only the library's own database files: a location and kind of its
  // catalogue, never a path from the wire.
  if (!ValidLocation(b.location) || b.kind > 6) return refuse(E_INVALIDARG);
  IAgent* agent = host_->Agent();
  if (recordOp) {
    CQueryResult* list = nullptr;
    const HRESULT parsed =
        wire::ReadRecordStream(agent, body.data() + r.Pos(), r.Left(), b.recordCount, false, &list);
    if (FAILED(parsed)) return refuse(parsed);
    // These pointers come from list and are not released here, so list must stay alive until the
    // operation has returned.
    std::vector<IMediaLibraryRecord*> records;
    if (list != nullptr) {
      for (size_t i = 0; i < list->Size(); ++i) records.push_back(list->At(i));
    }
    // Filled with E_FAIL beforehand, so a record the operation never gets to is reported as
    // failed.
    std::vector<HRESULT> results(records.size(), E_FAIL);
    const HRESULT hr = host_->DatabaseOperation(
        static_cast<int>(b.operation), b.location, b.kind, nullptr, nullptr, 0,
        records.empty() ? nullptr : records.data(), results.empty() ? nullptr : results.data(),
        static_cast<uint32_t>(records.size()), b.flag);
    if (list != nullptr) list->Release();
    std::vector<uint8_t> payload;
    wire::ByteWriter w(&payload);
    w.U32(static_cast<uint32_t>(results.size()));
    for (HRESULT one : results) w.I32(one);
    *answer = wire::AnswerBody(id, hr, payload);
    return true;
  }
  // From here on only 4 (query), 5 and 7 (search) are left; any other number is answered E_FAIL
  // and the connection stays open.
  if (b.operation != 4 && b.operation != 5 && b.operation != 7) return refuse(E_FAIL);
  // The SQL text must lie within the body.
  if (static_cast<uint64_t>(b.sqlLength) * 2 > r.Left()) return false;
  std::u16string sql;
  if (!ReadSqlText(&r, b.sqlLength, &sql)) return false;
  if (b.operation == 7) {
    std::lock_guard<std::mutex> guard(c->searchLock);
    // A new search ends the one before it.
    c->searchCancel.store(true);
    // Waits for the old search to finish, including its end event, so the events of two searches
    // never mix in the queue. The flag is cleared only after this, or the old search could miss
    // its cancel.
    if (c->searchThread.joinable()) c->searchThread.join();
    c->searchCancel.store(false);
    try {
      // The request's data is captured by value because the thread outlives this call. The request
      // is answered once the thread has started, before any result is known.
      c->searchThread = std::thread([this, c, sql, b] {
        RunSearch(c, sql, b.tableFlag, b.location, b.kind, static_cast<uint32_t>(b.maxRows),
                  b.flag, b.text);
      });
    } catch (...) {
      return refuse(E_OUTOFMEMORY);
    }
    *answer = wire::AnswerBody(id, S_OK);
    return true;
  }
  WireQuery query(std::move(sql), static_cast<int>(b.tableFlag));
  if (b.operation == 5) {
    const HRESULT hr = host_->DatabaseOperation(5, b.location, b.kind, &query, nullptr, 0,
                                                nullptr, nullptr, b.recordCount, b.flag);
    *answer = wire::AnswerBody(id, hr);
    return true;
  }
  // The answer is written in place: reply id, result, count, then each row
  // straight from the statement into the stream.
  answer->clear();
  // The three words take 12 bytes: id at 0, result at 4 and count at 8. Result and count are
  // placeholders until the query has ended and are then overwritten in place.
  wire::ByteWriter w(answer);
  w.U32(id);
  w.I32(E_FAIL);
  w.U32(0);
  AnswerRowSink sink(b.tableFlag, answer);
  size_t n = 0;
  HRESULT hr = host_->StreamQuery(&query, &sink, static_cast<uint32_t>(b.maxRows), b.location,
                                  b.kind, &n);
  if (sink.TooLong()) {
    // Too many rows for one answer.
    answer->resize(12);
    // The rows have just been cut off, leaving the 12 bytes of the three words, so the count must
    // go back to 0 as well. After any other failure the rows already taken stay in the answer with
    // their count.
    n = 0;
    hr = E_OUTOFMEMORY;
  }
  wire::PutU32At(answer, 4, static_cast<uint32_t>(hr));
  wire::PutU32At(answer, 8, static_cast<uint32_t>(n));
  return true;
}

// Runs on the client's searchThread. It fetches the whole result as operation 4, then sends the
// records in groups through Queue, so 600 small records become events of 256, 256 and 88 followed
// by the end event.
void PipeService::RunSearch(const std::shared_ptr<Client>& c, std::u16string sql,
                            uint32_t tableFlag, int32_t location, uint32_t kind, uint32_t maxRows,
                            uint32_t flag, std::u16string tag) {
  WireQuery query(std::move(sql), static_cast<int>(tableFlag));
  IQueryResult* rows = nullptr;
  // IAgent::ServiceQueryEx sends no row limit (0): the search gives every row.
  if (maxRows == 0) maxRows = 0xFFFFFFFFu;
  (void)host_->DatabaseOperation(4, location, kind, &query, &rows, maxRows, nullptr, nullptr, 0,
                                 flag);
  // Stays 0 when the query gave no result object, and the client then receives only the end event.
  DWORD n = 0;
  if (rows != nullptr) rows->GetCount(&n);
  std::vector<uint8_t> stream;
  uint32_t inGroup = 0;
  // Sends the group gathered so far as a phase 1 event and starts an empty one. With nothing
  // gathered it does nothing, so an exact multiple of 256 records causes no empty group.
  const auto flush = [&] {
    if (inGroup == 0) return;
    Queue(c, wire::Frame(wire::EVENT_SEARCH_RESULT,
                         wire::SearchEventBody(inGroup, 1, tag, stream)));
    stream.clear();
    inGroup = 0;
  };
  for (DWORD i = 0; i < n && !c->searchCancel.load(); ++i) {
    IMediaLibraryRecord* rec = nullptr;
    if (FAILED(rows->GetItem(i, &rec)) || rec == nullptr) continue;
    wire::ByteWriter w(&stream);
    wire::WriteRecord(&w, rec);
    rec->Release();
    ++inGroup;
    // Tested after the record is appended, so the record that reaches the byte limit still belongs
    // to this group and is never split.
    if (inGroup >= kSearchGroupRecords || stream.size() >= kSearchGroupBytes) flush();
  }
  // After a cancel the last, partly filled group is dropped.
  if (!c->searchCancel.load()) flush();
  if (rows != nullptr) rows->Release();
  // The end of the search, also after a cancel.
  Queue(c, wire::Frame(wire::EVENT_SEARCH_RESULT, wire::SearchEventBody(0, 2, tag, {})));
}

// Nothing of the client changes until every check has passed, so a refused request leaves the
// earlier callback working.
HRESULT PipeService::ConnectCallback(const std::shared_ptr<Client>& c, const std::u16string& name) {
  std::string path;
  // The name maps into the user's runtime folder and nowhere else; the
  // socket there must be the user's and be served by this client's process.
  if (!PipeSocketPath(name, &path) || !IsOwnSocketFile(path)) return E_FAIL;
  auto sock = std::make_shared<LocalSocket>();
  if (!ConnectLocalSocket(path, sock.get())) return E_FAIL;
  PeerCredentials peer;
  // The file check before connecting says whose socket file it is, while this one asks who is
  // really at the other end. User and process must both match those recorded when the API
  // connection was accepted.
  if (!GetPeerCredentials(sock->fd(), &peer) || peer.uid != geteuid() || peer.pid != c->peer.pid) {
    DebugLogA("[QXMLSvc][ConnectCallback] The callback pipe is not the client's, refused");
    return E_FAIL;
  }
  {
    std::lock_guard<std::mutex> guard(c->lock);
    // The sender may be blocked on the old socket. Shutting it down ends that call, and the sender
    // takes up the new socket for the next event.
    if (c->callback != nullptr) c->callback->Shutdown();
    c->callback = std::move(sock);
    c->callbackPath = path;
  }
  c->wake.notify_all();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events

void PipeService::Queue(const std::shared_ptr<Client>& c, std::vector<uint8_t> message) {
  {
    std::lock_guard<std::mutex> guard(c->lock);
    // Events beyond 4096 are dropped silently, the newest ones first to go. The caller is never
    // blocked by a slow client.
    if (c->finished.load() || c->events.size() >= kMaxQueuedEvents) return;
    c->events.push_back(std::move(message));
  }
  c->wake.notify_all();
}

void PipeService::Broadcast(std::vector<uint8_t> message) {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> guard(m_clientsLock);
    // A copy of the list lets the loop take each client's lock without holding m_clientsLock, and
    // its references keep the clients alive meanwhile.
    clients = m_clients;
  }
  for (auto& c : clients) {
    bool connected = false;
    {
      std::lock_guard<std::mutex> guard(c->lock);
      connected = c->callback != nullptr;
    }
    // Notices are not stored up for a client without a callback socket. Search events call Queue
    // directly and do wait there until one is connected.
    if (connected) Queue(c, message);
  }
}

// The sender thread's loop. It is the only place that takes events off the queue, and it writes to
// the socket outside the lock so that Queue and Broadcast never wait for a client.
void PipeService::SendEvents(const std::shared_ptr<Client>& c) {
  uint8_t expected[wire::kCallbackReplyBytes];
  wire::CallbackReply(expected);
  for (;;) {
    std::vector<uint8_t> message;
    std::shared_ptr<LocalSocket> sock;
    {
      std::unique_lock<std::mutex> guard(c->lock);
      c->wake.wait(guard, [&] {
        // An event stays queued while there is no callback socket. The stop event is tested first
        // and again after the wait, so events still queued at the end are not sent.
        return c->stop.IsSet() || (c->callback != nullptr && !c->events.empty());
      });
      if (c->stop.IsSet()) return;
      message = std::move(c->events.front());
      c->events.pop_front();
      sock = c->callback;
    }
    // One event at a time: the next goes only after this one's answer.
    uint8_t reply[wire::kCallbackReplyBytes];
    const bool ok = sock->WriteAll(message.data(), message.size()) &&
                    sock->ReadExact(reply, sizeof(reply), &c->stop) &&
                    wire::ReadU32At(reply) == wire::kCallbackReplyId &&
                    wire::ReadU32At(reply + 4) == 8;
    if (!ok) {
      std::lock_guard<std::mutex> guard(c->lock);
      // Only the socket that failed is dropped. If request 2 has replaced it meanwhile, the new
      // socket and the events waiting for it are kept; the event that failed is not sent again.
      if (c->callback == sock) {
        c->callback.reset();
        c->events.clear();
      }
    }
  }
}

HRESULT PipeService::OnScanItemNotify(uint32_t code, ScanNotifyInfo* info, uint32_t arg,
                                      uint32_t) {
  // The call only queues the event and returns, so the library's notifying thread does not wait
  // for any client. A notice without info is not passed on.
  if (info != nullptr) Broadcast(HostEvent(wire::EVENT_HOST_2, code, arg, info));
  return S_OK;
}

uint32_t PipeService::HostCallbackToEvents(uint32_t code, void* payload, uint32_t arg,
                                           void* context) {
  auto* self = static_cast<PipeService*>(context);
  // context must be the PipeService this callback was registered with. Codes other than the two
  // below are ignored, and the result is 0 in every case.
  if (self == nullptr || payload == nullptr) return 0;
  const auto* info = static_cast<const ScanNotifyInfo*>(payload);
  if (code == HOST_CALLBACK_SCAN_PROGRESS) {
    self->Broadcast(HostEvent(wire::EVENT_HOST_3, 2, arg, info));
  } else if (code == HOST_CALLBACK_FILE_LIST_PROGRESS) {
    self->Broadcast(HostEvent(wire::EVENT_HOST_4, 3, arg, info));
  }
  return 0;
}

}  // namespace qxml
