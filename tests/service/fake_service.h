// A stand-in service for the pipe client's tests: it serves the API socket
// in the test process, records every request, answers through a handler of
// the test, connects to the client's callback socket on request 2 and lets
// the test send events over it and read their answers.
#ifndef QXML_TESTS_SERVICE_FAKE_SERVICE_H_
#define QXML_TESTS_SERVICE_FAKE_SERVICE_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "platform/sync.h"
#include "service/pipe_messages.h"

namespace qxml_test {

struct SeenRequest {
  uint32_t id = 0;
  uint32_t bodyLen = 0;
  std::vector<uint8_t> body;
};

class FakeService {
 public:
  // The answer body of a request; an empty vector closes the connection
  // without answering.
  using Handler = std::function<std::vector<uint8_t>(uint32_t id, const std::vector<uint8_t>&)>;

  explicit FakeService(std::u16string baseName) : base_(std::move(baseName)) {}
  ~FakeService() { Stop(); }

  bool Start() {
    const std::u16string name =
        std::u16string(qxml::kPipeNamePrefix) + base_ + u"_MediaLibrary";
    if (!qxml::PipeSocketPath(name, &path_)) return false;
    if (!qxml::ListenLocalSocket(path_, &listener_)) return false;
    stop_.Reset();
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Stops serving: the listener and every connection close, the socket
  // file goes.
  void Stop() {
    stop_.Set();
    {
      std::lock_guard<std::mutex> g(mu_);
      conn_.Shutdown();
      callback_.Shutdown();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    listener_.Close();
    conn_.Close();
    callback_.Close();
    qxml::RemoveSocketFile(path_);
  }
  // Closes the current API connection (the listener stays).
  void DropConnection() {
    std::lock_guard<std::mutex> g(mu_);
    conn_.Shutdown();
    callback_.Shutdown();
  }

  void SetHandler(Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(h);
  }
  // When false, request 2 is answered S_OK without connecting back.
  void SetConnectBack(bool on) { connectBack_ = on; }
  std::vector<SeenRequest> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  size_t CountOf(uint32_t id) {
    size_t n = 0;
    for (const auto& r : Requests()) n += r.id == id ? 1 : 0;
    return n;
  }
  int Connections() const { return connections_.load(); }
  std::u16string CallbackName() {
    std::lock_guard<std::mutex> g(mu_);
    return callbackName_;
  }
  // Connects to the callback pipe named by the last request 2.
  bool ConnectCallback() {
    std::string path;
    if (!qxml::PipeSocketPath(CallbackName(), &path)) return false;
    qxml::LocalSocket s;
    if (!qxml::ConnectLocalSocket(path, &s)) return false;
    std::lock_guard<std::mutex> g(mu_);
    callback_ = std::move(s);
    return true;
  }
  // Writes raw bytes to the callback connection.
  bool WriteEvent(const std::vector<uint8_t>& bytes) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      fd = callback_.fd();
    }
    qxml::LocalSocket view(fd);
    const bool ok = view.WriteAll(bytes.data(), bytes.size());
    (void)ReleaseView(&view);
    return ok;
  }
  // Reads n bytes of the answer; false when the connection closed first or
  // nothing came within timeoutMs.
  bool ReadReply(std::vector<uint8_t>* out, size_t n, DWORD timeoutMs) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      fd = callback_.fd();
    }
    qxml::LocalSocket view(fd);
    out->assign(n, 0);
    bool ok = view.WaitReadable(nullptr, timeoutMs) == qxml::WAIT_OBJECT_0 &&
              view.ReadExact(out->data(), n);
    (void)ReleaseView(&view);
    return ok;
  }
  // True when the client closed the callback connection within timeoutMs.
  bool CallbackClosed(DWORD timeoutMs) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      fd = callback_.fd();
    }
    qxml::LocalSocket view(fd);
    uint8_t b = 0;
    bool closed = view.WaitReadable(nullptr, timeoutMs) == qxml::WAIT_OBJECT_0 &&
                  !view.ReadExact(&b, 1);
    (void)ReleaseView(&view);
    return closed;
  }

  // An event message: {id, len} body {id, words...} and payload.
  static std::vector<uint8_t> Event(uint32_t id, const std::vector<uint32_t>& words,
                                    const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> body = qxml::wire::BodyStart(id);
    qxml::wire::ByteWriter w(&body);
    for (uint32_t v : words) w.U32(v);
    w.Bytes(payload.data(), payload.size());
    return qxml::wire::Frame(id, body);
  }

 private:
  // The descriptor belongs to the service object, not to the view.
  static int ReleaseView(qxml::LocalSocket* view) { return view->Release(); }

  void Run() {
    for (;;) {
      qxml::LocalSocket c;
      const DWORD w = qxml::AcceptLocalSocket(&listener_, &stop_, qxml::INFINITE, &c);
      if (w != qxml::WAIT_OBJECT_0) return;
      ++connections_;
      int fd = c.fd();
      {
        std::lock_guard<std::mutex> g(mu_);
        conn_ = std::move(c);
      }
      qxml::LocalSocket view(fd);
      Serve(&view);
      (void)ReleaseView(&view);
      std::lock_guard<std::mutex> g(mu_);
      conn_.Close();
    }
  }

  void Serve(qxml::LocalSocket* s) {
    for (;;) {
      uint8_t header[8];
      if (!s->ReadExact(header, 8, &stop_)) return;
      SeenRequest r;
      r.id = qxml::wire::ReadU32At(header);
      r.bodyLen = qxml::wire::ReadU32At(header + 4);
      if (r.bodyLen > (64u << 20)) return;
      r.body.resize(r.bodyLen);
      if (r.bodyLen > 0 && !s->ReadExact(r.body.data(), r.bodyLen, &stop_)) return;
      Handler h;
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(r);
        h = handler_;
      }
      std::vector<uint8_t> answer;
      if (r.id == qxml::wire::IPC_SET_CALLBACK) {
        qxml::wire::ByteReader rd(r.body.data() + 4, r.body.size() - 4);
        std::u16string name;
        (void)rd.FixedText(512, &name);
        {
          std::lock_guard<std::mutex> g(mu_);
          callbackName_ = name;
        }
        const bool ok = !connectBack_ || ConnectCallback();
        answer = qxml::wire::AnswerBody(2, ok ? S_OK : E_FAIL);
      } else if (h) {
        answer = h(r.id, r.body);
        if (answer.empty()) return;
      } else {
        answer = DefaultAnswer(r);
      }
      const std::vector<uint8_t> msg = qxml::wire::Frame(r.id, answer);
      if (!s->WriteAll(msg.data(), msg.size())) return;
    }
  }

 public:
  // S_OK with the payload each request expects (no rows, no results).
  static std::vector<uint8_t> DefaultAnswer(const SeenRequest& r) {
    std::vector<uint8_t> payload;
    if (r.id == qxml::wire::IPC_DATABASE_OPERATION && r.body.size() >= 8) {
      const uint32_t op = qxml::wire::ReadU32At(r.body.data() + 4);
      if (op >= 1 && op <= 4) qxml::wire::ByteWriter(&payload).U32(0);
    }
    return qxml::wire::AnswerBody(r.id, S_OK, payload);
  }

 private:
  std::u16string base_;
  std::string path_;
  qxml::LocalSocket listener_;
  qxml::Event stop_{true, false};
  std::thread thread_;
  std::mutex mu_;
  qxml::LocalSocket conn_;
  qxml::LocalSocket callback_;
  std::u16string callbackName_;
  std::vector<SeenRequest> requests_;
  Handler handler_;
  std::atomic<bool> connectBack_{true};
  std::atomic<int> connections_{0};
};

}  // namespace qxml_test

#endif  // QXML_TESTS_SERVICE_FAKE_SERVICE_H_
