// The pipe client and the routing of service events against a stand-in
// service in the test process: connection attempts, the size of every
// request, long answers, the callback receiver's answers and edge cases,
// reconnection and its limits, peers that are not the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <random>
#include <thread>

#include "data/query_result.h"
#include "data/sql_query.h"
#include "service/client_test_env.h"
#include "service/pipe_messages.h"
#include "service/service_test_env.h"

namespace qxml_test {
namespace {

namespace wire = qxml::wire;

// The second argument of InitConnection is the number of attempts. With 0 the call fails before it
// gets as far as asking for a service, so the starter below is never run.
TEST_F(ClientTest, NoTriesFailsWithoutStartingTheService) {
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  // The starter takes the place of launching a real service: it only counts its calls and reports
  // success, so starts_ tells how often the client asked for one.
  lib_->ServiceConnectionForTest().SetServiceStarterForTest([this] {
    ++starts_;
    return true;
  });
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 0), E_FAIL);
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(ClientTest, EmptyApplicationNameFailsEachAttemptAfterStartingOnce) {
  // The ini sets a database folder and no application name, so a start that reports success still
  // leads to no connection.
  WriteIni("[General]\nDBFolderPath=QXMLTestDb\n");
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  lib_->ServiceConnectionForTest().SetServiceStarterForTest([this] {
    ++starts_;
    return true;
  });
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 2), E_FAIL);
  // The starter runs once for each attempt, so the two tries allowed above give 2.
  EXPECT_EQ(starts_.load(), 2);
  EXPECT_EQ(lib_->ServiceConnectionForTest().Client(), nullptr);
  // Database operations fail without a client.
  EXPECT_EQ(lib_->CommitAll(), E_FAIL);
}

TEST_F(ClientTest, EveryRequestHasItsSize) {
  Connect();
  ITunesTrackInfo track;
  WCHAR folder[1024];
  const std::u16string path = WinPath(root_.path());
  // One call and the request it must produce. bodyLen leaves out the 8-byte frame header but
  // includes the id that opens the body: "unregister" is 4 + 1024 bytes of path = 1028, and
  // "register" adds two words for 1036.
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t id;
    uint32_t bodyLen;
  } cases[] = {
      {"priority", [&] { lib_->SetModulePriority(5); }, 3, 8},
      {"register", [&] { lib_->RegisterMonitorFolder(path.c_str(), 1, 2); }, 4, 1036},
      {"unregister", [&] { lib_->UnRegisterMonitorFolder(path.c_str()); }, 5, 1028},
      {"cancel", [&] { lib_->CancelSearchTask(); }, 7, 4},
      {"watching", [&] { (void)client_->IPC_UpdateWatchingStatus(2, 1); }, 8, 12},
      {"pause", [&] { (void)client_->IPC_PauseAllScanThread(); }, 9, 4},
      {"resume", [&] { (void)client_->IPC_ResumeAllScanThread(); }, 10, 4},
      {"add display", [&] { (void)client_->IPC_AddDisplayFolder_Svc(1, path.c_str()); }, 11, 1032},
      {"remove display", [&] { (void)client_->IPC_RemoveDisplayFolder_Svc(1, 0, path.c_str()); }, 12,
       1036},
      {"last folder", [&] { lib_->GetLastBackgroundScanFolderSvc(folder); }, 13, 4},
      {"minimise", [&] { (void)client_->IPC_SetItunesMinimized(); }, 15, 4},
      {"sync xml", [&] { lib_->SetSyncITunesXML(1); }, 16, 8},
      {"playlist", [&] { lib_->GetITunesPlstContentSvc(u"ABC", 0, 1, &track); }, 17, 2060},
  };
  // Each call must have its request recorded by the time it returns, because the last entry is
  // taken to be its own.
  for (const Case& c : cases) {
    c.call();
    const auto seen = fake_->Requests();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty()) << c.what;
    EXPECT_EQ(seen.back().id, c.id) << c.what;
    EXPECT_EQ(seen.back().bodyLen, c.bodyLen) << c.what;
    // The id travels twice, in the frame header and as the first word of the body, and the two
    // must agree.
    EXPECT_EQ(wire::ReadU32At(seen.back().body.data()), c.id) << c.what;
  }
  // Request 2 came from the receiver.
  EXPECT_EQ(fake_->Requests().front().id, 2u);
  // 4 bytes of id and a 1024-byte field with the name of the callback pipe.
  EXPECT_EQ(fake_->Requests().front().bodyLen, 1028u);

  // Two records of one 32-bit field each: 300 + 2 x (16 + 28) bytes.
  IMediaLibraryRecord* recs[2] = {};
  for (auto& r : recs) {
    ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
    r->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 3);
  }
  lib_->InsertRecords(recs, 2, nullptr, 0, -1, 0);
  // A record is a begin element of 16 bytes, a field of 12 + 4 and an end of 12, which makes 44.
  // Two of them after 300 bytes give 388, less the 8-byte frame header: 380.
  EXPECT_EQ(fake_->Requests().back().bodyLen, 300u + 2 * (16 + 28) - 8);
  for (auto& r : recs) r->Release();

  // A query of 10 characters: 292 + 22, the text from byte 300.
  CSQLQueryAsync q(u"SELECT 123", TF_PictureInfo);
  IQueryResult* res = nullptr;
  EXPECT_EQ(lib_->Query(&q, &res, -1, 0), S_OK);
  EXPECT_EQ(res, nullptr);  // a count of 0: no result object
  const SeenRequest last = fake_->Requests().back();
  // 11 UTF-16 units, the terminator included, take 22 bytes, so the body is 314 long.
  EXPECT_EQ(last.bodyLen, 292u + 22);
  EXPECT_EQ(wire::ReadU32At(last.body.data() + 4), 4u);      // operation
  EXPECT_EQ(wire::ReadU32At(last.body.data() + 16), static_cast<uint32_t>(TF_PictureInfo));
  EXPECT_EQ(wire::ReadU32At(last.body.data() + 20), 11u);  // length with the terminator
  // The -1 given to Query, seen as an unsigned word.
  EXPECT_EQ(wire::ReadU32At(last.body.data() + 24), 0xFFFFFFFFu);  // no row limit
  // Offsets into the body are 8 less than into the whole message, so byte 300 is index 292 here.
  // The terminator is unit 10, hence 20 bytes further on.
  EXPECT_EQ(last.body[292], 'S');
  EXPECT_EQ(last.body[292 + 20], 0);

  // Commit, asynchronous preparation and file deletion send nothing.
  const size_t before = fake_->Requests().size();
  EXPECT_EQ(lib_->CommitAll(), E_FAIL);
  EXPECT_EQ(lib_->DeleteDatabaseFile(-1, 0), E_FAIL);
  EXPECT_EQ(fake_->Requests().size(), before);
  // A tag longer than its field is refused, not cut.
  const std::u16string longTag(200, u'x');
  // The refusal comes before anything is written, so the request count below stays as it was.
  EXPECT_EQ(lib_->ServiceQueryEx(&q, longTag.c_str(), -1, 0), E_INVALIDARG);
  EXPECT_EQ(fake_->Requests().size(), before);
}

// A NULL entry is left out of the request, so positions in the answer differ from positions in the
// caller's array. Answers 0, 1 and 2 belong to recs[0], recs[2] and recs[3]; the failure given to
// answer 1 must therefore land on recs[2], while recs[1] gets its own E_FAIL without the service's
// help.
TEST_F(ClientTest, PerRecordResultsStayWithTheirRecords) {
  Connect();
  // The service answers three results for the three non-NULL records.
  fake_->SetHandler([](uint32_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> payload;
    wire::ByteWriter w(&payload);
    // The word at offset 28 of the body is the number of records sent, and the answer has to carry
    // as many results.
    const uint32_t n = wire::ReadU32At(body.data() + 28);
    w.U32(n);
    for (uint32_t i = 0; i < n; ++i) w.I32(i == 1 ? E_FAIL : S_OK);
    return wire::AnswerBody(id, S_OK, payload);
  });
  IMediaLibraryRecord* recs[4] = {};
  for (int i : {0, 2, 3}) {
    ASSERT_EQ(lib_->CreateRecord(TF_MusicInfo, &recs[i]), S_OK);
    SetText(recs[i], FID_MusicInfo_title, u"abc");
  }
  // Filled with S_OK, so that each E_FAIL found later must have been written by the call.
  HRESULT results[4] = {S_OK, S_OK, S_OK, S_OK};
  // The call as a whole succeeds even though single records fail; only the results array and the
  // record states tell.
  EXPECT_EQ(lib_->InsertRecords(recs, 4, results, 0, -1, 0), S_OK);
  const SeenRequest sent = fake_->Requests().back();
  EXPECT_EQ(wire::ReadU32At(sent.body.data() + 28), 3u);
  // The text travels as type 4, size 8: "abc" and its terminator.
  const uint8_t* stream = sent.body.data() + 292;
  // The record's begin element fills the first 16 bytes. The field follows with type, size and
  // field id at 16, 20 and 24, and its data from 28; "abc" takes 28 to 33, which puts the
  // terminator at 34.
  EXPECT_EQ(wire::ReadU32At(stream + 16), 4u);
  EXPECT_EQ(wire::ReadU32At(stream + 20), 8u);
  EXPECT_EQ(wire::ReadU32At(stream + 24), static_cast<uint32_t>(FID_MusicInfo_title));
  EXPECT_EQ(stream[28], 'a');
  EXPECT_EQ(stream[34], 0);
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], E_FAIL);  // the NULL entry
  EXPECT_EQ(results[2], E_FAIL);
  EXPECT_EQ(results[3], S_OK);
  EXPECT_EQ(recs[0]->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(recs[2]->GetRecordState(), RS_FAILED);
  EXPECT_EQ(recs[3]->GetRecordState(), RS_INSERTED);
  // Index 1 is skipped because no record was ever created there.
  for (int i : {0, 2, 3}) recs[i]->Release();
}

TEST_F(ClientTest, LongAnswerIsReadWhole) {
  Connect();
  std::vector<uint8_t> big(10000);
  // The pattern repeats only after 256 bytes, so a chunk lost or read twice shows up unless its
  // length is a multiple of that.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  fake_->SetHandler([&](uint32_t, const std::vector<uint8_t>&) { return big; });
  std::vector<uint8_t> reply;
  // Starts as true, so the false expected below has to come from the call.
  bool writeFailed = true;
  // The answer's body is handed back unjudged: this one begins with 0, 7, 14 and not with the
  // request's id, and the call still returns S_OK.
  ASSERT_EQ(client_->ProcessAPIRequest(wire::Frame(7, wire::BodyStart(7)), &reply, &writeFailed),
            S_OK);
  EXPECT_FALSE(writeFailed);
  EXPECT_EQ(reply, big);
}

TEST_F(ClientTest, CallbackReceiverAnswersAndEndsOnAWrongId) {
  Connect();
  std::vector<uint8_t> reply;
  uint8_t expected[16];
  // This reply comes from the library's own helper. The literal bytes in want below pin the format
  // itself, so a change made on both sides alike is still noticed.
  wire::CallbackReply(expected);
  // An id outside 2 to 10 is not dispatched and answered.
  ASSERT_TRUE(fake_->WriteEvent(FakeService::Event(11, {})));
  ASSERT_TRUE(fake_->ReadReply(&reply, 16, 5000));
  EXPECT_EQ(reply, std::vector<uint8_t>(expected, expected + 16));
  const std::vector<uint8_t> want = {1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(reply, want);
  // Without an event callback every valid event is answered too.
  client_->SetCallback(nullptr, nullptr);
  ASSERT_TRUE(fake_->WriteEvent(FakeService::Event(6, {})));
  ASSERT_TRUE(fake_->ReadReply(&reply, 16, 5000));
  EXPECT_EQ(reply, want);
  // An event 6 whose body begins with 7 ends the receiver unanswered.
  std::vector<uint8_t> wrong = FakeService::Event(6, {});
  // Byte 8 is the first after the frame header, the low byte of the repeated id.
  wrong[8] = 7;
  ASSERT_TRUE(fake_->WriteEvent(wrong));
  EXPECT_TRUE(fake_->CallbackClosed(5000));
  // The peer can see the close before the client has updated its status, so poll for up to 30
  // seconds (3000 times 10 ms).
  for (int i = 0; i < 3000 && client_->GetCallbackPipeStatus() != PIPE_STATUS_CLOSED; ++i) {
    qxml::SleepMs(10);
  }
  EXPECT_EQ(client_->GetCallbackPipeStatus(), static_cast<uint32_t>(PIPE_STATUS_CLOSED));
}

TEST_F(ClientTest, MalformedEventsCloseTheCallbackPipe) {
  // The first case is a bare header with a length of 0x7FFFFFFF and no body, so the receiver has
  // to refuse it on the length alone and not wait for the bytes.
  const std::vector<std::vector<uint8_t>> cases = {
      {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},  // a body length over the cap
      FakeService::Event(2, {1}),             // shorter than its three words
      FakeService::Event(5, {0, 0, 1}),       // no tag, no stream
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    fake_ = std::make_unique<FakeService>(BaseName());
    Connect();
    ASSERT_TRUE(fake_->WriteEvent(cases[i]));
    EXPECT_TRUE(fake_->CallbackClosed(5000));
    Release(lib_);
    lib_ = nullptr;
    client_.reset();
  }
}

TEST_F(ClientTest, EventsReachTheSinkAndTheScanning) {
  Connect();
  RecordingSink sink;
  // Lets the sink note whether the gate was open at the moment of each call, which the order check
  // on device change 4 needs.
  sink.gateOnCall = lib_->WatchingListGate();
  static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink);
  std::vector<uint8_t> reply;
  // Waiting for the 16-byte reply keeps the events in step: what an event did can be checked as
  // soon as send returns. A failed ASSERT in here leaves the lambda only, not the test.
  const auto send = [&](const std::vector<uint8_t>& e) {
    ASSERT_TRUE(fake_->WriteEvent(e));
    ASSERT_TRUE(fake_->ReadReply(&reply, 16, 5000));
  };
  // A long event is read whole and dispatched once.
  std::vector<uint8_t> payload(10000, 0xAB);
  // The three words come out as the sink's code 1, wParam 7 and p1 9.
  send(FakeService::Event(2, {1, 7, 9}, payload));
  // Search results: rows, then no rows, then the end.
  std::vector<uint8_t> stream;
  {
    IMediaLibraryRecord* r = nullptr;
    ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
    SetText(r, FID_PictureInfo_mediaFullPath, u"C:\\A.JPG");
    wire::ByteWriter w(&stream);
    wire::WriteRecord(&w, r);
    wire::WriteRecord(&w, r);
    r->Release();
  }
  // The first two arguments are the row count and the phase. The stream holds the same record
  // twice, hence 2.
  send(qxml::wire::Frame(5, wire::SearchEventBody(2, 1, u"tag", stream)));
  send(qxml::wire::Frame(5, wire::SearchEventBody(0, 1, u"tag", {})));
  send(qxml::wire::Frame(5, wire::SearchEventBody(0, 2, u"tag", {})));
  // Device change 4: the sink first, then the scanning pauses; 7 only logs.
  send(FakeService::Event(9, {4}));
  EXPECT_FALSE(lib_->WatchingListGate()->IsSet());
  send(FakeService::Event(7, {}));
  EXPECT_TRUE(lib_->WatchingListGate()->IsSet());
  send(FakeService::Event(9, {7}));
  EXPECT_TRUE(lib_->WatchingListGate()->IsSet());
  send(FakeService::Event(6, {}));
  EXPECT_FALSE(lib_->WatchingListGate()->IsSet());
  send(FakeService::Event(7, {}));
  send(FakeService::Event(10, {42}));

  const auto calls = sink.Calls();
  // Ten events were sent and seven calls arrive: the event 6 and the two events 7 only close and
  // open the gate.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].code, 1u);
  EXPECT_EQ(calls[0].wParam, 7u);
  EXPECT_EQ(calls[0].p1, 9u);
  EXPECT_EQ(calls[0].firstByte, 0xAB);
  EXPECT_EQ(calls[1].code, 4u);
  EXPECT_EQ(calls[1].wParam, 1u);
  EXPECT_EQ(calls[1].rows, 2);
  EXPECT_EQ(calls[1].tag, u"tag");
  EXPECT_EQ(calls[2].rows, -1);  // phase 1 with no rows: NULL result
  EXPECT_EQ(calls[3].wParam, 2u);
  EXPECT_EQ(calls[3].data, nullptr);
  EXPECT_EQ(calls[4].code, 8u);
  EXPECT_EQ(calls[4].wParam, 4u);
  EXPECT_EQ(calls[4].gateOpen, 1);  // the sink saw it before the pause
  EXPECT_EQ(calls[5].code, 8u);
  EXPECT_EQ(calls[5].wParam, 7u);
  EXPECT_EQ(calls[6].code, 9u);
  EXPECT_EQ(calls[6].wParam, 42u);
  // The sink is a local and dies before the library does, so it has to be unhooked first.
  static_cast<IServerControl*>(lib_)->SetServerCallbackSink(nullptr);
}

TEST_F(ClientTest, SuppressedEventsDoNotReachTheSink) {
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  RecordingSink sink;
  static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink);
  std::atomic<int32_t> suppressEvents{1}, suppressReload{1};
  // The router reads both flags through pointers, so the test can change them between calls. It is
  // driven directly here, with no connection.
  qxml::ServiceClient router(lib_, &suppressEvents, &suppressReload);
  std::vector<uint8_t> body = wire::SearchEventBody(0, 1, u"t", {});
  for (uint32_t code : {1u, 2u, 3u, 9u}) {
    qxml::ServiceClient::PipeClientCallbackFuction(code, 0, 0, nullptr, 0, &router);
  }
  qxml::ServiceClient::PipeClientCallbackFuction(4, 1, 0, body.data(),
                                                 static_cast<uint32_t>(body.size()), &router);
  qxml::ServiceClient::PipeClientCallbackFuction(8, 3, 0, nullptr, 0, &router);
  qxml::ServiceClient::PipeClientCallbackFuction(7, 1, 0, nullptr, 0, &router);
  EXPECT_TRUE(sink.Calls().empty());
  // Only this flag is cleared and suppressReload stays 1, yet codes 1 and 4 get through, which
  // gives the two calls expected below.
  suppressEvents = 0;
  qxml::ServiceClient::PipeClientCallbackFuction(1, 0, 0, nullptr, 0, &router);
  qxml::ServiceClient::PipeClientCallbackFuction(4, 1, 0, body.data(),
                                                 static_cast<uint32_t>(body.size()), &router);
  EXPECT_EQ(sink.Calls().size(), 2u);
  // No context: nothing.
  EXPECT_EQ(qxml::ServiceClient::PipeClientCallbackFuction(1, 0, 0, nullptr, 0, nullptr), 0u);
  static_cast<IServerControl*>(lib_)->SetServerCallbackSink(nullptr);
}

TEST_F(ClientTest, BrokenConnectionReconnectsAndResendsOnce) {
  Connect();
  ASSERT_EQ(fake_->Connections(), 1);
  fake_->DropConnection();
  // Wait until the client has noticed the loss, so that the request below starts from a connection
  // known to be broken.
  for (int i = 0; i < 3000 && client_->GetCallbackPipeStatus() != PIPE_STATUS_CLOSED; ++i) {
    qxml::SleepMs(10);
  }
  EXPECT_EQ(lib_->SetModulePriority(3), S_OK);
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_EQ(fake_->Connections(), 2);
  EXPECT_EQ(fake_->CountOf(3), 1u);
}

TEST_F(ClientTest, AnswerLostAfterTheWriteIsNotResent) {
  Connect();
  // The stand-in takes the request and closes without answering.
  fake_->SetHandler([](uint32_t, const std::vector<uint8_t>&) { return std::vector<uint8_t>(); });
  // Once a request is written the service may already have acted on it, so sending it again could
  // run it twice. The client fails instead, without starting a service.
  EXPECT_EQ(lib_->SetModulePriority(3), E_FAIL);
  EXPECT_EQ(fake_->CountOf(3), 1u);
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(ClientTest, ReconnectDisabledFails) {
  Connect();
  qxml::RegKey key;
  ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
            qxml::ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(u"ReconnectDisable", 1), qxml::ERROR_SUCCESS);
  // The registry value is set after Connect(), so switches read before then have to be dropped.
  qxml::ResetDebugSwitchesForTest();
  fake_->DropConnection();
  qxml::SleepMs(50);
  EXPECT_EQ(lib_->SetModulePriority(3), E_FAIL);
  EXPECT_EQ(starts_.load(), 0);
}

TEST_F(ClientTest, FailedReconnectionEndsReconnecting) {
  Connect();
  fake_->Stop();
  // The starter still reports success, but nobody listens any more, so the one reconnection fails.
  EXPECT_EQ(lib_->SetModulePriority(3), E_FAIL);
  EXPECT_EQ(starts_.load(), 1);
  const uint64_t t0 = qxml::TickCountMs();
  EXPECT_EQ(lib_->SetModulePriority(3), E_FAIL);
  // A different request fails as well and the start count stays at 1: the failure is remembered
  // for the connection, not for one kind of request.
  EXPECT_EQ(lib_->CancelSearchTask(), E_FAIL);
  EXPECT_EQ(starts_.load(), 1);
  // No further attempt: no waiting for a service either.
  EXPECT_LT(qxml::TickCountMs() - t0, 1000u);
}

TEST_F(ClientTest, CallbackPipeAcceptsOnlyTheService) {
  fake_->SetConnectBack(false);
  ASSERT_TRUE(fake_->Start());
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  std::atomic<HRESULT> hr{E_NOTIMPL};
  // InitConnection needs the callback connection before it can succeed, and this thread makes that
  // connection later, so the call has to run beside it.
  std::thread connect([&] { hr = static_cast<IServerControl*>(lib_)->InitConnection(0, 1); });
  // Joined on every way out of the test, a failed assertion included (the
  // connection attempt gives up by itself).
  struct Joiner {
    std::thread* t;
    ~Joiner() {
      // Destroying a std::thread that is still joinable ends the process. After the normal join
      // below this does nothing.
      if (t->joinable()) t->join();
    }
  } joiner{&connect};
  // A loaded machine may take a while to start the receiver.
  for (int i = 0; i < 3000 && fake_->CallbackName().empty(); ++i) qxml::SleepMs(10);
  ASSERT_FALSE(fake_->CallbackName().empty());
  std::string path;
  ASSERT_TRUE(qxml::PipeSocketPath(fake_->CallbackName(), &path));
  // Another process of the same user connects first: it is dropped.
  const pid_t child = fork();
  // The child leaves through _exit only, so it runs none of the test framework's or the fixture's
  // clean-up. Exit code 2 means it could not connect, 1 that it was sent a byte, 0 that it was
  // dropped.
  if (child == 0) {
    qxml::LocalSocket s;
    if (!qxml::ConnectLocalSocket(path, &s)) _exit(2);
    uint8_t b;
    _exit(s.ReadExact(&b, 1) ? 1 : 0);  // closed by the receiver
  }
  int status = -1;
  // The stranger must be finished before the service connects, or it might not have been first.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The service itself (this process) is accepted.
  ASSERT_TRUE(fake_->ConnectCallback());
  connect.join();
  EXPECT_EQ(hr.load(), S_OK);
}

TEST_F(ClientTest, ServerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  std::string path = ApiSocketPath();
  // The child writes a byte here once it is listening, so the client does not try before the
  // socket exists.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = ForkAsOtherUser([&] {
    qxml::LocalSocket l;
    if (!qxml::ListenLocalSocket(path, &l)) return 4;
    (void)write(ready[1], "x", 1);
    qxml::LocalSocket c;
    // The child accepts and then blocks in the read, so the refusal has to come from the client.
    qxml::AcceptLocalSocket(&l, nullptr, 10000, &c);
    uint8_t b;
    (void)c.ReadExact(&b, 1);
    return 0;
  });
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  lib_->ServiceConnectionForTest().SetServiceStarterForTest([] { return true; });
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 1), E_FAIL);
  EXPECT_EQ(lib_->ServiceConnectionForTest().Client(), nullptr);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}


TEST_F(ClientTest, RandomEventsNeverCrashTheReceiver) {
  const char* v = std::getenv("QXML_FUZZ_SECONDS");
  // Two seconds, unless the variable holds a positive number.
  const double seconds = v != nullptr && std::atof(v) > 0 ? std::atof(v) : 2.0;
  const uint64_t until = qxml::TickCountMs() + static_cast<uint64_t>(seconds * 1000);
  // A fixed seed gives the same sequence on each run; only the number of rounds depends on the
  // time.
  std::mt19937 rng(4321);
  RecordingSink sink;
  int rounds = 0;
  while (qxml::TickCountMs() < until) {
    fake_ = std::make_unique<FakeService>(BaseName());
    Connect();
    static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink);
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> bytes;
      // One message in four is raw bytes. The others are framed properly with ids 2 to 11, where
      // 11 lies just outside the range that is dispatched.
      if (rng() % 4 == 0) {
        bytes.resize(rng() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      } else {
        const uint32_t id = 2 + rng() % 10;
        std::vector<uint8_t> body = wire::BodyStart(id);
        // Event 5 carries a tag before its records, so it gets longer bodies to reach the record
        // stream.
        const size_t n = rng() % (id == 5 ? 700 : 64);
        for (size_t k = 0; k < n; ++k) body.push_back(static_cast<uint8_t>(rng() % 9));
        if (id == 5 && body.size() >= 16) wire::PutU32At(&body, 12, 1);  // phase 1
        bytes = wire::Frame(id, body);
      }
      if (!fake_->WriteEvent(bytes)) break;
      std::vector<uint8_t> reply;
      if (!fake_->ReadReply(&reply, 16, 2000)) break;  // closed (or waiting for more bytes)
    }
    static_cast<IServerControl*>(lib_)->SetServerCallbackSink(nullptr);
    client_.reset();
    Release(lib_);
    lib_ = nullptr;
    ++rounds;
  }
  // Getting this far without a crash is the real result; this only makes sure that something ran.
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace qxml_test
