// The service's side of the pipes in the test process (qxml::PipeService
// over a library object in local mode): malformed and random input closes
// only that connection, out-of-range database addresses are refused, a
// client of another user is refused; and the record stream reader on random
// bytes. The random runs last QXML_FUZZ_SECONDS each (2 by default;
// scripts/fuzz-client.sh runs the service's for a minute under
// AddressSanitizer; the stream reader's long runs are fuzz/record_stream).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <list>
#include <random>
#include <thread>

#include "data/query_result.h"
#include "data/sql_query.h"
#include "service/pipe_messages.h"
#include "service/pipe_service.h"
#include "server/service_host.h"
#include "service/service_test_env.h"

namespace qxml_test {
namespace {

namespace wire = qxml::wire;

double FuzzSeconds() {
  const char* v = std::getenv("QXML_FUZZ_SECONDS");
  const double s = v != nullptr ? std::atof(v) : 2.0;
  return s > 0 ? s : 2.0;
}

class PipeServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
    lib_->SetLocalDatabaseMode(1);
    host_ = std::make_unique<qxml::LibraryServiceHost>(lib_);
    service_ = std::make_unique<qxml::PipeService>(host_.get(), BaseName(), 0);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    runner_ = std::thread([this] { service_->Run(); });
  }
  void TearDown() override {
    service_->Stop();
    if (runner_.joinable()) runner_.join();
    service_.reset();
    ServiceTest::TearDown();
  }

  // Sends bytes on a new connection; the answer's body, or nothing when the
  // service closed the connection (within the time-out).
  bool Exchange(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* answer,
                DWORD timeoutMs = 10000) {
    qxml::LocalSocket s;
    if (!qxml::ConnectLocalSocket(service_->ApiSocketPath(), &s)) return false;
    (void)s.WriteAll(bytes.data(), bytes.size());
    return ReadAnswer(&s, answer, timeoutMs);
  }
  static bool ReadAnswer(qxml::LocalSocket* s, std::vector<uint8_t>* answer, DWORD timeoutMs) {
    answer->clear();
    if (s->WaitReadable(nullptr, timeoutMs) != qxml::WAIT_OBJECT_0) {
      ADD_FAILURE() << "no answer and no close";
      return false;
    }
    uint8_t header[8];
    if (!s->ReadExact(header, 8)) return false;
    answer->resize(wire::ReadU32At(header + 4));
    return s->ReadExact(answer->data(), answer->size());
  }
  // A well-formed request still gets its answer.
  void ExpectServing() {
    std::vector<uint8_t> answer;
    ASSERT_TRUE(Exchange(wire::Frame(7, wire::BodyStart(7)), &answer));
    ASSERT_EQ(answer.size(), 8u);
    EXPECT_EQ(static_cast<HRESULT>(wire::ReadU32At(answer.data() + 4)), S_OK);
  }

  std::unique_ptr<qxml::LibraryServiceHost> host_;
  std::unique_ptr<qxml::PipeService> service_;
  std::thread runner_;
};

TEST_F(PipeServiceTest, MalformedRequestsCloseTheirConnection) {
  std::vector<uint8_t> over = {7, 0, 0, 0, 0, 0, 0, 0x7F};  // body length over the cap
  std::vector<uint8_t> shortBody = wire::Frame(3, wire::BodyStart(3));  // no priority word
  std::vector<uint8_t> otherId = wire::Frame(7, wire::BodyStart(9));    // id not repeated
  std::vector<uint8_t> shortBlock = wire::Frame(6, wire::BodyStart(6));  // no operation block
  std::vector<uint8_t> sqlPastEnd;
  {
    wire::OperationBlock b;
    b.operation = 4;
    b.location = -1;
    ASSERT_TRUE(wire::SerializeSqlRequest(b, u"SELECT 1", &sqlPastEnd));
    wire::PutU32At(&sqlPastEnd, 8 + 20, 5000);  // claims more text than was sent
  }
  // Scan roots: no counts; more roots counted than sent; a root more.
  std::vector<uint8_t> noCounts = wire::Frame(24, wire::BodyStart(24));
  const auto roots = [](std::vector<uint32_t> counts, size_t sent) {
    std::vector<uint8_t> body = wire::BodyStart(24);
    wire::ByteWriter w(&body);
    for (uint32_t n : counts) w.U32(n);
    w.Zeros(sent * 2 * wire::kPathChars);
    return wire::Frame(24, body);
  };
  const std::vector<std::vector<uint8_t>> cases = {
      over,         shortBody, otherId, shortBlock, sqlPastEnd, noCounts,
      roots({0, 2, 0, 0}, 1), roots({1, 0, 0, 0}, 2), roots({0xFFFFFFFFu, 1, 0, 0}, 0)};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> answer;
    EXPECT_FALSE(Exchange(cases[i], &answer));
    ExpectServing();
  }
  // A truncated message: the header promises more than comes.
  {
    qxml::LocalSocket s;
    ASSERT_TRUE(qxml::ConnectLocalSocket(service_->ApiSocketPath(), &s));
    const std::vector<uint8_t> part = {7, 0, 0, 0, 100, 0, 0, 0, 7, 0};
    ASSERT_TRUE(s.WriteAll(part.data(), part.size()));
  }
  ExpectServing();
}

TEST_F(PipeServiceTest, ScanRootsReachTheLibraryQueues) {
  const std::u16string a = WinPath(root_ / "a"), b = WinPath(root_ / "b");
  std::vector<uint8_t> body = wire::BodyStart(24);
  wire::ByteWriter w(&body);
  for (uint32_t n : {1u, 1u, 0u, 1u}) w.U32(n);
  ASSERT_TRUE(w.FixedText(a, wire::kPathChars));
  ASSERT_TRUE(w.FixedText(b, wire::kPathChars));
  ASSERT_TRUE(w.FixedText(a, wire::kPathChars));
  std::vector<uint8_t> answer;
  ASSERT_TRUE(Exchange(wire::Frame(24, body), &answer));
  ASSERT_EQ(answer.size(), 8u);
  EXPECT_EQ(static_cast<HRESULT>(wire::ReadU32At(answer.data() + 4)), S_OK);
  qxml::ScanQueues& q = lib_->BackgroundScanForTest().Queues();
  EXPECT_EQ(q.RootsForTest(qxml::kScanMusic), (std::list<std::u16string>{a}));
  EXPECT_EQ(q.RootsForTest(qxml::kScanPicture), (std::list<std::u16string>{b}));
  EXPECT_TRUE(q.RootsForTest(qxml::kScanVideo).empty());
  EXPECT_EQ(q.RootsForTest(qxml::kScanExtra), (std::list<std::u16string>{a}));
}

TEST_F(PipeServiceTest, DatabaseAddressesOutsideTheCatalogueAreRefused) {
  struct Case {
    int32_t location;
    uint32_t kind;
    HRESULT want;
  } cases[] = {{-1, 0, QXML_E_NO_ROWS}, {25, 6, QXML_E_NO_ROWS}, {-2, 0, E_INVALIDARG},
               {26, 0, E_INVALIDARG},   {-1, 7, E_INVALIDARG},  {-4, 0, E_INVALIDARG}};
  for (const Case& c : cases) {
    wire::OperationBlock b;
    b.operation = 4;
    b.location = c.location;
    b.kind = c.kind;
    b.tableFlag = TF_PictureInfo;
    b.maxRows = -1;
    std::vector<uint8_t> req;
    ASSERT_TRUE(wire::SerializeSqlRequest(b, u"SELECT * FROM PictureInfo", &req));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(Exchange(req, &answer));
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(static_cast<HRESULT>(wire::ReadU32At(answer.data() + 4)), c.want)
        << c.location << " " << c.kind;
  }
}

TEST_F(PipeServiceTest, RandomBytesCloseTheConnectionWithoutACrash) {
  std::mt19937 rng(1234);
  const uint64_t until = qxml::TickCountMs() + static_cast<uint64_t>(FuzzSeconds() * 1000);
  int runs = 0;
  while (qxml::TickCountMs() < until) {
    std::vector<uint8_t> bytes;
    const int shape = static_cast<int>(rng() % 3);
    if (shape == 0) {
      // Plain random bytes.
      bytes.resize(rng() % 600);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      // A valid frame of a random request id with a random body.
      const uint32_t id = rng() % 8 == 0 ? 24 : 2 + rng() % 17;
      std::vector<uint8_t> body = wire::BodyStart(id);
      const size_t n = rng() % (shape == 1 ? 40 : 2200);
      for (size_t i = 0; i < n; ++i) body.push_back(static_cast<uint8_t>(rng()));
      if (id == 24 && shape == 2 && rng() % 2 == 0) {
        // Counts that match the roots sent, so the roots are read.
        const uint32_t k = rng() % 3;
        body.resize(20 + 2 * wire::kPathChars * k);
        for (int c = 0; c < 4; ++c) wire::PutU32At(&body, 4 + 4 * c, c == 0 ? k : 0);
      }
      if (id == 6 && body.size() >= 12) {
        // Mostly valid addresses and operations, so the stream reader runs.
        wire::PutU32At(&body, 4, 1 + rng() % 7);
        wire::PutU32At(&body, 8, static_cast<uint32_t>(-1));
        wire::PutU32At(&body, 12, rng() % 7);
      }
      if (id == 2 && body.size() >= 4 + 1024) {
        // Never a name that exists: the service must refuse or fail.
        body[4] = 'x';
      }
      bytes = wire::Frame(id, body);
    }
    qxml::LocalSocket s;
    ASSERT_TRUE(qxml::ConnectLocalSocket(service_->ApiSocketPath(), &s));
    (void)s.WriteAll(bytes.data(), bytes.size());
    s.Shutdown();  // no more bytes: a waiting reader sees the end
    std::vector<uint8_t> answer;
    (void)ReadAnswer(&s, &answer, 10000);
    ++runs;
  }
  EXPECT_GT(runs, 10);
  ExpectServing();
}

TEST_F(PipeServiceTest, ClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string path = service_->ApiSocketPath();
  const pid_t child = ForkAsOtherUser([&] {
    qxml::LocalSocket s;
    if (!qxml::ConnectLocalSocket(path, &s)) return 4;
    const std::vector<uint8_t> req = wire::Frame(7, wire::BodyStart(7));
    (void)s.WriteAll(req.data(), req.size());
    if (s.WaitReadable(nullptr, 10000) != qxml::WAIT_OBJECT_0) return 5;
    uint8_t b;
    return s.ReadExact(&b, 1) ? 1 : 0;  // closed without an answer
  });
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectServing();
}


// Records each service event's code, wParam and the notice it carries, and
// asks the service a query from inside the event (over the API pipe).
class CallingSink : public ServiceEventSink {
 public:
  explicit CallingSink(IAgent* agent) : agent_(agent) {}
  HRESULT OnServiceEvent(uint32_t code, uint32_t wParam, uintptr_t, void* data) override {
    CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
    IQueryResult* res = nullptr;
    const HRESULT hr = agent_->Query(&q, &res, -1, 0);
    if (res != nullptr) res->Release();
    const auto* p = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> g(mu);
    seen.push_back({code, wParam, wire::ReadU32At(p), p[16], wire::ReadU32At(p + 1040),
                    wire::ReadU32At(p + 1048 + 4), hr});
    arrived.Set();
    return S_OK;
  }
  struct Seen {
    uint32_t code, wParam, kind;
    uint8_t pathFirst;
    uint32_t count, entryId;
    HRESULT queryInside;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  qxml::Event arrived{false, false};

 private:
  IAgent* agent_;
};

TEST_F(PipeServiceTest, LibraryNoticesReachClientsWhichMayCallBack) {
  CMediaLibrary* client = NewLibrary();
  ASSERT_EQ(client->Initialize(0, 0), S_OK);
  client->ServiceConnectionForTest().SetServiceStarterForTest([] { return true; });
  ASSERT_EQ(static_cast<IServerControl*>(client)->InitConnection(0, 1), S_OK);
  CallingSink sink(client);
  static_cast<IServerControl*>(client)->SetServerCallbackSink(&sink);
  MediaChangeEntry entry{};
  entry.type = TF_PictureInfo;
  entry.id = 7;
  ScanNotifyInfo info{};
  info.kind = SCAN_NOTIFY_RECORDS_INSERTED;
  std::memcpy(info.path, u"C:\\A.JPG", 18);
  info.count = 1;
  info.entries = &entry;
  info.location = -1;
  service_->OnScanItemNotify(1, &info, 5, 0);
  qxml::PipeService::HostCallbackToEvents(HOST_CALLBACK_SCAN_PROGRESS, &info, 0, service_.get());
  qxml::PipeService::HostCallbackToEvents(HOST_CALLBACK_FILE_LIST_PROGRESS, &info, 0,
                                          service_.get());
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> g(sink.mu);
      if (sink.seen.size() >= 3) break;
    }
    sink.arrived.Wait(20);
  }
  static_cast<IServerControl*>(client)->SetServerCallbackSink(nullptr);
  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_EQ(sink.seen.size(), 3u);
  const uint32_t codes[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.seen[i].code, codes[i]);
    EXPECT_EQ(sink.seen[i].kind, static_cast<uint32_t>(SCAN_NOTIFY_RECORDS_INSERTED));
    EXPECT_EQ(sink.seen[i].pathFirst, 'C');
    EXPECT_EQ(sink.seen[i].count, 1u);
    EXPECT_EQ(sink.seen[i].entryId, 7u);
    // The client's query from inside the event was answered.
    EXPECT_EQ(sink.seen[i].queryInside, QXML_E_NO_ROWS);
  }
  EXPECT_EQ(sink.seen[0].wParam, 5u);
  Release(client);
}

TEST(RecordStreamTest, RandomStreamsNeverReadPastTheirBytes) {
  // A library-less reader: records of flag 0 only, every other begin fails.
  std::mt19937 rng(99);
  const uint64_t until = qxml::TickCountMs() + static_cast<uint64_t>(FuzzSeconds() * 1000);
  while (qxml::TickCountMs() < until) {
    std::vector<uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : rng() % 7);
    // A copy of exactly the size, so a read past it is caught by the
    // sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    CQueryResult* out = nullptr;
    const HRESULT hr =
        wire::ReadRecordStream(nullptr, exact.get(), bytes.size(), rng() % 5, true, &out);
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
    if (out != nullptr) out->Release();
  }
}

TEST(PipeMessagesTest, FixedTextsAreTerminatedWithinTheirField) {
  std::vector<uint8_t> field;
  for (int i = 0; i < 8; ++i) {
    field.push_back('a');
    field.push_back(0);
  }
  wire::ByteReader r(field.data(), field.size());
  std::u16string text;
  ASSERT_TRUE(r.FixedText(8, &text));
  EXPECT_EQ(text, u"aaaaaaaa");
  EXPECT_EQ(r.Left(), 0u);
  wire::ByteReader shortField(field.data(), 10);
  EXPECT_FALSE(shortField.FixedText(8, &text));
  std::vector<uint8_t> out;
  wire::ByteWriter w(&out);
  EXPECT_FALSE(w.FixedText(u"abcd", 4));  // no room for the terminator
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(w.FixedText(u"abc", 4));
  EXPECT_EQ(out.size(), 8u);
  EXPECT_EQ(out[6], 0);
}

TEST(PipeMessagesTest, FixedRequestSizes) {
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {2, 1028}, {3, 8},   {4, 1036}, {5, 1028}, {7, 4},  {8, 12},   {9, 4},
      {10, 4},   {11, 1032}, {12, 1036}, {13, 4}, {15, 4}, {16, 8}, {17, 2060},
      {18, 20},  {19, 8},    {20, 4},    {21, 4}, {22, 4}, {23, 12}, {25, 4}, {26, 4}};
  for (const auto& [id, len] : sizes) EXPECT_EQ(wire::FixedRequestBodyLen(id), len) << id;
  EXPECT_EQ(wire::FixedRequestBodyLen(6), 0u);
  EXPECT_EQ(wire::FixedRequestBodyLen(24), 0u);
  EXPECT_EQ(wire::FixedRequestBodyLen(27), 0u);
  EXPECT_EQ(wire::FixedRequestBodyLen(14), 0u);
  uint8_t reply[16];
  wire::CallbackReply(reply);
  const uint8_t want[16] = {1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(reply, want, 16), 0);
  std::vector<uint8_t> block;
  wire::ByteWriter w(&block);
  ASSERT_TRUE(wire::WriteOperationBlock(&w, wire::OperationBlock{}));
  EXPECT_EQ(block.size(), wire::kOperationBlockBytes);
}

TEST(PipeMessagesTest, StreamReaderEdgeCases) {
  std::vector<uint8_t> s;
  wire::ByteWriter w(&s);
  // A field before any begin element is skipped; an end without a begin
  // too; an unknown type consumes only its header.
  w.U32(2); w.U32(4); w.U32(1); w.U32(77);
  w.U32(1); w.U32(0); w.U32(0);
  w.U32(9); w.U32(1000); w.U32(0);
  w.U32(6); w.U32(4); w.U32(0); w.U32(0);  // begin, flag 0
  w.U32(2); w.U32(4); w.U32(1); w.U32(5);  // COUNT = 5
  w.U32(1); w.U32(0); w.U32(0);
  CQueryResult* out = nullptr;
  ASSERT_EQ(wire::ReadRecordStream(nullptr, s.data(), s.size(), 1, true, &out), S_OK);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->Size(), 1u);
  DWORD v = 0;
  EXPECT_EQ(out->At(0)->GetFieldValue_DWORD(1, &v), S_OK);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(out->At(0)->GetRecordState(), RS_QUERIED);
  out->Release();
  // A count of 0: no result.
  ASSERT_EQ(wire::ReadRecordStream(nullptr, s.data(), s.size(), 0, true, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  // A stream that ends before its count: the records read so far.
  ASSERT_EQ(wire::ReadRecordStream(nullptr, s.data(), s.size(), 3, true, &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Size(), 1u);
  out->Release();
}

class StreamLibraryTest : public LibraryTest {};

TEST_F(StreamLibraryTest, BeginOfNoTableEndsTheReadWithNoResult) {
  CMediaLibrary* lib = NewLibrary();
  ASSERT_EQ(lib->Initialize(0, 0), S_OK);
  // A flag with a bit of no table fails; a mask of two tables is a record
  // of both, as a local query over them gives.
  for (const auto& [flag, want] : {std::pair<uint32_t, HRESULT>{0x8001, E_FAIL},
                                   {0x400000, E_FAIL}, {0x3, S_OK}}) {
    std::vector<uint8_t> s;
    wire::ByteWriter w(&s);
    w.U32(6); w.U32(4); w.U32(0); w.U32(flag);
    w.U32(1); w.U32(0); w.U32(0);
    CQueryResult* out = reinterpret_cast<CQueryResult*>(1);
    EXPECT_EQ(wire::ReadRecordStream(lib, s.data(), s.size(), 1, true, &out), want) << flag;
    if (want == E_FAIL) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->At(0)->GetTableFlag(), flag);
      out->Release();
    }
  }
  CQueryResult* out = nullptr;
  // Round trip of every kind of field through the writer and the reader.
  IMediaLibraryRecord* r = nullptr;
  ASSERT_EQ(lib->CreateRecord(TF_ThumbnailSmall, &r), S_OK);
  r->SetFieldValue_DWORD_Any(FID_ThumbnailSmall_ThumbnailID, 42);
  r->SetFieldValue_INT64(FID_ThumbnailSmall_mediaModifyDate, 0x1122334455667788ull);
  SetText(r, FID_ThumbnailSmall_mediaFullPath, u"C:\\\u00e9t\u00e9.JPG");
  const BYTE blob[3] = {0, 255, 7};
  r->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, blob, 3);
  std::vector<uint8_t> one;
  wire::ByteWriter w2(&one);
  wire::WriteRecord(&w2, r);
  EXPECT_EQ(one.size(), 28u + wire::RecordFieldBytes(r));
  ASSERT_EQ(wire::ReadRecordStream(lib, one.data(), one.size(), 1, true, &out), S_OK);
  ASSERT_NE(out, nullptr);
  IMediaLibraryRecord* back = out->At(0);
  EXPECT_EQ(Dword(back, FID_ThumbnailSmall_ThumbnailID), 42u);
  EXPECT_EQ(Int64(back, FID_ThumbnailSmall_mediaModifyDate), 0x1122334455667788ull);
  EXPECT_EQ(Text(back, FID_ThumbnailSmall_mediaFullPath), u"C:\\\u00e9t\u00e9.JPG");
  BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_EQ(back->GetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, &data, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[1], 255);
  out->Release();
  r->Release();
  Release(lib);
}

}  // namespace
}  // namespace qxml_test
