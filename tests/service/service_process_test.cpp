// The service program and client mode end to end: the library of the test
// process starts MusicQXMLSvc.exe (a copy beside its own QXML.ini), sends
// its database operations over the pipe and gets the service's events.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/process.h"
#include "service/service_test_env.h"

namespace qxml_test {
namespace {

// Every field of a record as one line of text, so rows of two modes can be
// compared.
std::string Describe(IMediaLibraryRecord* r) {
  // The table flag and the record state lead the line, so two rows with equal fields but different
  // states still compare as different.
  std::string out = "flag=" + std::to_string(r->GetTableFlag()) +
                    " state=" + std::to_string(r->GetRecordState());
  // ids serves all four getters and is cleared before each further one, so an index in a loop
  // pairs the field id with the value of the same kind.
  std::vector<DWORD> ids, values, lens, sizes;
  r->GetDWORDFields(&ids, &values);
  for (size_t i = 0; i < ids.size(); ++i) {
    out += " d" + std::to_string(ids[i]) + "=" + std::to_string(values[i]);
  }
  ids.clear();
  std::vector<uint64_t> big;
  r->GetINT64Fields(&ids, &big);
  for (size_t i = 0; i < ids.size(); ++i) {
    out += " q" + std::to_string(ids[i]) + "=" + std::to_string(big[i]);
  }
  ids.clear();
  std::vector<const WCHAR*> texts;
  r->GetStringFields(&ids, &texts, &lens);
  for (size_t i = 0; i < ids.size(); ++i) {
    out += " t" + std::to_string(ids[i]) + "=" + qxml::Utf16ToUtf8(texts[i]);
  }
  ids.clear();
  std::vector<BYTE*> blobs;
  r->GetBlobFields(&ids, &blobs, &sizes);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The size comes before the bytes, so an empty blob still leaves a trace: field 7 gives "
    // b7=0" when empty and " b7=2,1,2" for the bytes 1 and 2.
    out += " b" + std::to_string(ids[i]) + "=" + std::to_string(sizes[i]);
    for (DWORD k = 0; k < sizes[i]; ++k) out += "," + std::to_string(blobs[i][k]);
  }
  return out;
}

// Results are logged as eight hex digits, so E_FAIL reads 80004005. The cast is there because %X
// takes an unsigned argument.
std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned>(hr));
  return buf;
}

// A record of table t with every column that is not the database's key set
// to a value made from seed.
IMediaLibraryRecord* FullRecord(IAgent* agent, const TableDef& t, int seed) {
  // The caller owns the returned record and must release it. Null comes back when the record can't
  // be created.
  IMediaLibraryRecord* r = nullptr;
  if (FAILED(agent->CreateRecord(t.flag, &r))) return nullptr;
  for (size_t i = 0; i < t.columnCount; ++i) {
    const ColumnDef& c = t.columns[i];
    if ((c.constraints & kColPrimaryKey) != 0) continue;
    // Seed and field id both go into the value, so a swapped column or row shows up in a
    // comparison: seed 1 and field 44 give 1044, seed 2 gives 2044.
    const DWORD v = static_cast<DWORD>(seed * 1000 + c.fieldId);
    switch (c.kind) {
      case ValueKind::kDword:
        r->SetFieldValue_DWORD(c.fieldId, v);
        break;
      case ValueKind::kInt64:
        // The seed sits above the low 32 bits, so a value cut to 32 bits would lose it: seed 1 and
        // field 44 give 0x10000002C, which would shrink to 44 for every seed.
        r->SetFieldValue_INT64(c.fieldId, 0x100000000ull * seed + c.fieldId);
        break;
      case ValueKind::kText: {
        // The apostrophe would end a quoted SQL literal early, so the text survives only if it is
        // bound or escaped on its way to the database.
        const std::u16string s = u"C:\\VAL\\" + qxml::Utf8ToUtf16(std::to_string(v)) + u" it's";
        SetText(r, c.fieldId, s);
        break;
      }
      case ValueKind::kBlob: {
        // The zero in the middle catches code that treats a blob as terminated text. The last two
        // bytes keep only the low eight bits of seed and field id.
        const BYTE b[5] = {1, 2, 0, static_cast<BYTE>(seed), static_cast<BYTE>(c.fieldId)};
        r->SetFieldValue_BLOB(c.fieldId, b, sizeof(b));
        break;
      }
      default:
        break;
    }
  }
  return r;
}

// The rows of sql, described; plus the query's result.
std::vector<std::string> QueryLines(IAgent* agent, const std::u16string& sql, DWORD flag,
                                    DBLocation loc = -1, DBKind kind = 0) {
  // The first line is the query's result even when no row follows, so a failed query yields one
  // line and two different failures can be told apart.
  CSQLQueryAsync q(sql.c_str(), static_cast<int>(flag));
  IQueryResult* res = nullptr;
  const HRESULT hr = agent->Query(&q, &res, loc, kind);
  std::vector<std::string> lines{"query " + Hex(hr)};
  if (res != nullptr) {
    DWORD n = 0;
    res->GetCount(&n);
    for (DWORD i = 0; i < n; ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (SUCCEEDED(res->GetItem(i, &r))) {
        lines.push_back(Describe(r));
        // Each item got from the result carries a reference of its own, released here before the
        // result itself is released below.
        r->Release();
      }
    }
    res->Release();
  }
  return lines;
}

// The operations of the comparison, run against one library object; each
// appends what the host saw.
void RunOperationTable(IAgent* agent, std::vector<std::string>* log) {
  // Inserts into every table, in the file of its kind, with results.
  for (const TableDef* t = GetTableDefs(); t != GetTableDefs() + kTableCount; ++t) {
    // dbKind is passed on as the file kind of the insert, so a table with a negative one has no
    // file to go to and is left out.
    if (t->dbKind < 0) continue;
    // The null in the middle puts a missing record between two good ones. Its result is logged
    // too, so both modes have to treat the gap alike.
    IMediaLibraryRecord* recs[3] = {FullRecord(agent, *t, 1), nullptr, FullRecord(agent, *t, 2)};
    HRESULT results[3] = {S_OK, S_OK, S_OK};
    const HRESULT hr = agent->InsertRecords(recs, 3, results, 0, -1,
                                            static_cast<DBKind>(t->dbKind));
    // The states are read from the caller's own objects after the call, so client mode must bring
    // them back over the pipe to give the same line.
    log->push_back("insert " + qxml::Utf16ToUtf8(t->name) + " " + Hex(hr) + " " +
                   Hex(results[0]) + " " + Hex(results[1]) + " " + Hex(results[2]) + " " +
                   std::to_string(recs[0]->GetRecordState()) + " " +
                   std::to_string(recs[2]->GetRecordState()));
    recs[0]->Release();
    recs[2]->Release();
  }
  // A drive's set.
  {
    // Seed 7 keeps this row apart from those of seeds 1 and 2. It goes to location 2, which a
    // later query of PictureInfo reads by itself.
    IMediaLibraryRecord* r = FullRecord(agent, *GetTableDefByFlag(TF_PictureInfo), 7);
    log->push_back("insert drive C " + Hex(agent->InsertRecord(r, 2, 0)));
    r->Release();
  }
  // Update of a queried record: one changed field writes the row.
  {
    // The order by key makes both modes pick the same row, without which the logged fields could
    // differ for no real reason.
    CSQLQueryAsync q(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
    IMediaLibraryRecord* r = nullptr;
    log->push_back("single " + Hex(agent->QuerySingleRecord(&q, &r, -1, 0)));
    if (r != nullptr) {
      log->push_back(Describe(r));
      r->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 99);
      // The result starts as a failure, so a success in the log was written by the call. The
      // delete without key further down starts from S_OK for the opposite reason.
      HRESULT one = E_FAIL;
      const HRESULT hr = agent->UpdateRecords(&r, 1, &one, 0, -1, 0);
      log->push_back("update " + Hex(hr) + " " + Hex(one) + " " +
                     std::to_string(r->GetRecordState()));
      r->Release();
    }
  }
  // Delete of a queried music row.
  {
    // Descending order takes the row with the highest key.
    CSQLQueryAsync q(u"SELECT * FROM MusicInfo ORDER BY _id DESC", TF_MusicInfo);
    IMediaLibraryRecord* r = nullptr;
    log->push_back("single " + Hex(agent->QuerySingleRecord(&q, &r, -1, 0)));
    if (r != nullptr) {
      HRESULT one = E_FAIL;
      const HRESULT hr = agent->DeleteRecords(&r, 1, &one, 0, -1, 0);
      log->push_back("delete " + Hex(hr) + " " + Hex(one) + " " +
                     std::to_string(r->GetRecordState()));
      r->Release();
    }
  }
  // A delete without key fails for its record only.
  {
    IMediaLibraryRecord* r = nullptr;
    // No field is set on this record, so it has no key to delete by.
    agent->CreateRecord(TF_VideoInfo, &r);
    HRESULT one = S_OK;
    const HRESULT hr = agent->DeleteRecords(&r, 1, &one, 0, -1, 0);
    log->push_back("delete nokey " + Hex(hr) + " " + Hex(one) + " " +
                   std::to_string(r->GetRecordState()));
    r->Release();
  }
  // SQL and queries of several kinds.
  {
    CSQLQueryAsync q(u"UPDATE VideoInfo SET mediaRating = 5", 0);
    log->push_back("exec " + Hex(agent->ExecSQL(&q, -1, 0, 7)));
  }
  {
    // The small thumbnails are in the file of kind 1, so this statement and the later query of the
    // table both pass 1 where the others pass 0.
    CSQLQueryAsync q(u"DELETE FROM ThumbnailSmall WHERE ThumbnailID = 1", 0);
    log->push_back("exec " + Hex(agent->ExecSQL(&q, -1, 1, 0)));
  }
  // This line is only a marker in the log. The result of CommitAll is dropped and so takes no part
  // in the comparison.
  log->push_back("commit");
  (void)agent->CommitAll();
  for (const auto& l : QueryLines(agent, u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo))
    log->push_back(l);
  for (const auto& l : QueryLines(agent, u"SELECT COUNT(*) AS COUNT FROM VideoInfo", 0))
    log->push_back(l);
  for (const auto& l : QueryLines(agent, u"SELECT * FROM VideoInfo", TF_VideoInfo))
    log->push_back(l);
  for (const auto& l : QueryLines(agent, u"SELECT * FROM ThumbnailSmall", TF_ThumbnailSmall, -1, 1))
    log->push_back(l);
  for (const auto& l : QueryLines(agent, u"SELECT * FROM PictureInfo", TF_PictureInfo, 2, 0))
    log->push_back(l);
  // This query matches no row and the next one is not valid SQL. Both are here for their result
  // codes, which must be the same in the two modes.
  for (const auto& l : QueryLines(agent, u"SELECT * FROM MusicInfo WHERE _id = 12345", TF_MusicInfo))
    log->push_back(l);
  for (const auto& l : QueryLines(agent, u"SELEC nothing", TF_MusicInfo)) log->push_back(l);
  {
    // The path is the text FullRecord makes for seed 1 and field 44 (1 * 1000 + 44), but with IT'S
    // in capitals where the stored text has it's. The log thus also shows how each mode treats
    // case.
    CSQLQuery q(27, 0, 0, 0, u"C:\\VAL\\1044 IT'S", nullptr, nullptr, nullptr, nullptr);
    IMediaLibraryRecord* r = nullptr;
    log->push_back("kind27 " + Hex(agent->QuerySingleRecord(&q, &r, -1, 0)));
    if (r != nullptr) {
      log->push_back(Describe(r));
      r->Release();
    }
  }
}

// Every catalogue file of folder and its sqlite3 .dump.
std::map<std::string, std::string> Dumps(const std::string& folder) {
  // Directory order is not fixed, so the map keyed by file name gives both modes the same order
  // and lets files be matched by name.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The length is tested first because size() - 3 would wrap around for a shorter name and make
    // substr throw. The ending also leaves out SQLite's side files, such as a .db-wal.
    if (name.size() < 3 || name.substr(name.size() - 3) != ".db") continue;
    std::string dump;
    // The dump compares content as SQL text. The raw files could differ in page layout while
    // holding the same rows.
    EXPECT_EQ(RunSqliteCli(e.path().string(), ".dump", &dump), 0) << name;
    out[name] = dump;
  }
  return out;
}

// Gathers what a service query sends back as events: code 4 with wParam 1 carries a batch of rows,
// and wParam 2 marks the end. Rows are stored with the query's tag in front, and the test waits on
// ended before it reads them.
class SearchSink : public ServiceEventSink {
 public:
  HRESULT OnServiceEvent(uint32_t code, uint32_t wParam, uintptr_t p1, void* data) override {
    // Events may arrive while the test's own thread is using the sink, so rows is touched only
    // under this lock.
    std::lock_guard<std::mutex> guard(mu);
    if (code != 4) return S_OK;
    // p1 is read as the tag text only after the code has been checked, since other events may put
    // something else there.
    const std::string tag = qxml::Utf16ToUtf8(reinterpret_cast<const WCHAR*>(p1));
    if (wParam == 1) {
      // The result is only borrowed for the call: the sink releases the items it takes from it but
      // not the result.
      auto* res = static_cast<IQueryResult*>(data);
      DWORD n = 0;
      if (res != nullptr) res->GetCount(&n);
      for (DWORD i = 0; i < n; ++i) {
        IMediaLibraryRecord* r = nullptr;
        if (SUCCEEDED(res->GetItem(i, &r))) {
          rows.push_back(tag + " " + Describe(r));
          r->Release();
        }
      }
    } else if (wParam == 2) {
      ended.Set();
    }
    return S_OK;
  }
  std::mutex mu;
  std::vector<std::string> rows;
  qxml::Event ended{true, false};
};

// Runs the same operations once in the test process and once through the service, each with its
// own data folder. The two logs are then compared line by line, and the catalogue files by their
// dumps.
TEST_F(ServiceTest, OperationTableLeavesTheSameCatalogueInBothModes) {
  if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 program is missing";
  // Local mode, catalogue under data-local.
  ScopedEnv localData("XDG_DATA_HOME", root_ / "data-local");
  // The reset follows the change of XDG_DATA_HOME so that the folders are worked out from the new
  // value. The module folder is set again after it, and the client part repeats the same order.
  qxml::ResetProcessFoldersForTest();
  qxml::SetModuleFolderForTest(WinPath(ModuleDir()));
  std::vector<std::string> localLog;
  std::string localDir;
  {
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
    lib_->SetLocalDatabaseMode(1);
    RunOperationTable(lib_, &localLog);
    localLog.insert(localLog.end(), {"search rows:"});
    // Local mode answers with a plain query, so the lines expected from the service's events are
    // built by hand: the same tag in front, and the leading "query" line left out because the sink
    // never sees one.
    for (const auto& l : QueryLines(lib_, u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo)) {
      if (l.rfind("query", 0) != 0) localLog.push_back("tag-1 " + l);
    }
    localDir = CatalogueDir();
    Release(lib_);
    lib_ = nullptr;
  }
  // Client mode against a fresh catalogue under data-client, which the
  // service (started now, with this environment) uses.
  std::vector<std::string> clientLog;
  std::string clientDir;
  {
    // This must be in place before OpenClient, as the service takes over the environment at its
    // start.
    ScopedEnv clientData("XDG_DATA_HOME", root_ / "data-client");
    qxml::ResetProcessFoldersForTest();
    qxml::SetModuleFolderForTest(WinPath(ModuleDir()));
    SearchSink sink;
    IAgent* agent = OpenClient();
    ASSERT_NE(lib_, nullptr);
    static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink);
    RunOperationTable(agent, &clientLog);
    clientLog.insert(clientLog.end(), {"search rows:"});
    {
      CSQLQueryAsync q(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
      ASSERT_EQ(agent->ServiceQueryEx(&q, u"tag-1", -1, 0), S_OK);
      // The wait comes before the lock. Holding sink.mu while waiting would block the handler that
      // has to set ended.
      ASSERT_EQ(sink.ended.Wait(20000), qxml::WAIT_OBJECT_0);
      std::lock_guard<std::mutex> guard(sink.mu);
      clientLog.insert(clientLog.end(), sink.rows.begin(), sink.rows.end());
    }
    // The sink is a local of this block, so the library must let go of it before the block ends.
    static_cast<IServerControl*>(lib_)->SetServerCallbackSink(nullptr);
    clientDir = CatalogueDir();
    Release(lib_);
    lib_ = nullptr;
    // SIGTERM: the service commits and exits.
    StopAllServices();
  }
  // A difference in length does not stop the test, so the loop below can still show the first line
  // where the modes part.
  EXPECT_EQ(localLog.size(), clientLog.size());
  for (size_t i = 0; i < localLog.size() && i < clientLog.size(); ++i) {
    EXPECT_EQ(localLog[i], clientLog[i]) << "line " << i;
  }
  const auto local = Dumps(localDir);
  const auto client = Dumps(clientDir);
  // A minimum number of files keeps the test from passing on two empty folders.
  EXPECT_GE(local.size(), 8u);
  ASSERT_EQ(local.size(), client.size());
  for (const auto& [name, dump] : local) {
    // With equal counts, finding every local name among the client's files proves the two sets
    // equal. It also keeps at() below from throwing.
    ASSERT_TRUE(client.count(name)) << name;
    EXPECT_EQ(dump, client.at(name)) << name;
  }
}

TEST_F(ServiceTest, SecondStartLeavesTheFirstServing) {
  qxml::Process first;
  ASSERT_TRUE(first.Start({ServiceExe()}));
  ASSERT_TRUE(WaitServiceListening(10000));
  const pid_t pid = ServicePid();
  EXPECT_EQ(pid, first.Pid());
  qxml::Process second;
  ASSERT_TRUE(second.Start({ServiceExe()}));
  ASSERT_EQ(second.Wait(10000), qxml::WAIT_OBJECT_0);
  // 99 is a value the service is not expected to return, so the 0 checked below must come from
  // GetExitCode.
  DWORD code = 99;
  ASSERT_TRUE(second.GetExitCode(&code));
  EXPECT_EQ(code, 0u);
  // The second process has ended by itself with status 0, while the first still runs and is still
  // the one registered as the service.
  EXPECT_FALSE(ProcessGone(pid));
  EXPECT_EQ(ServicePid(), pid);
  IAgent* agent = OpenClient();
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(lib_->ServiceConnectionForTest().Client()->ServerPid(), pid);
  // SIGTERM ends it with status 0.
  Release(lib_);
  lib_ = nullptr;
  kill(pid, SIGTERM);
  ASSERT_EQ(first.Wait(10000), qxml::WAIT_OBJECT_0);
  ASSERT_TRUE(first.GetExitCode(&code));
  EXPECT_EQ(code, 0u);
}

TEST_F(ServiceTest, IdleServiceEndsWithoutClient) {
  // The file is written before the start so that the service finds the one second limit. The wait
  // of 15 seconds leaves ample room for a slow machine.
  WriteIni(std::string("[General]\nApplicationName=") + kTestAppName +
           "\nDBFolderPath=QXMLTestDb\n[Service]\nIdleExitSeconds=1\n");
  qxml::Process svc;
  ASSERT_TRUE(svc.Start({ServiceExe()}));
  ASSERT_EQ(svc.Wait(15000), qxml::WAIT_OBJECT_0);
  DWORD code = 99;
  ASSERT_TRUE(svc.GetExitCode(&code));
  EXPECT_EQ(code, 0u);
}

// Counts the starts of the real service program.
class CountingStarter {
 public:
  explicit CountingStarter(std::string exe) : exe_(std::move(exe)) {}
  bool operator()() {
    // The count goes up before the start is tried, so an attempt that fails is counted too.
    ++starts;
    return qxml::StartDetachedProcess({exe_});
  }
  std::string exe_;
  std::atomic<int> starts{0};
};

TEST_F(ServiceTest, KilledServiceIsRestartedAndNoRequestRunsTwice) {
  auto counter = std::make_shared<CountingStarter>(ServiceExe());
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  // The lambda holds a shared pointer, so the counter lives as long as the library keeps the
  // starter. It is set before InitConnection, which may already need it.
  lib_->ServiceConnectionForTest().SetServiceStarterForTest([counter] { return (*counter)(); });
  ASSERT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 3), S_OK);
  // This one client object is kept through both restarts: ServerPid is asked again after each and
  // gives the process then serving.
  std::shared_ptr<CPipeClient> client = lib_->ServiceConnectionForTest().Client();
  ASSERT_NE(client, nullptr);
  const pid_t first = client->ServerPid();
  Remember(first);
  // Later checks are relative to this number, so starts made while connecting do not matter.
  const int startsBefore = counter->starts.load();

  // Killed during a request: that request fails and is not sent again.
  std::atomic<HRESULT> slow{S_OK};
  // Counting 300 million rows takes far longer than the 300 ms slept below, so the kill lands
  // while the request is running. It needs its own thread because ExecSQL blocks until the service
  // answers or dies.
  std::thread t([&] {
    CSQLQueryAsync q(u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                     u"WHERE x < 300000000) SELECT COUNT(*) FROM c",
                     0);
    slow = lib_->ExecSQL(&q, -1, 0, 0);
  });
  qxml::SleepMs(300);
  kill(first, SIGKILL);
  t.join();
  EXPECT_EQ(slow.load(), E_FAIL);
  // The process must be gone before the next insert, or that request might still reach the old
  // pipe.
  ASSERT_TRUE(WaitProcessGone(first, 5000));

  // The next request finds the pipe closed: one restart, sent once.
  IMediaLibraryRecord* r = nullptr;
  ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
  SetText(r, FID_PictureInfo_mediaFullPath, u"C:\\ONE.JPG");
  EXPECT_EQ(lib_->InsertRecord(r, -1, 0), S_OK);
  EXPECT_EQ(r->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(counter->starts.load(), startsBefore + 1);
  const pid_t second = client->ServerPid();
  Remember(second);
  EXPECT_NE(second, first);

  // Killed between requests: the write of the next one fails, the service
  // is restarted once and the request is sent again, once.
  kill(second, SIGKILL);
  ASSERT_TRUE(WaitProcessGone(second, 5000));
  SetText(r, FID_PictureInfo_mediaFullPath, u"C:\\TWO.JPG");
  EXPECT_EQ(lib_->InsertRecord(r, -1, 0), S_OK);
  EXPECT_EQ(counter->starts.load(), startsBefore + 2);
  Remember(client->ServerPid());
  r->Release();

  // One row each for ONE.JPG and TWO.JPG is expected. A lost insert would lower the count and a
  // row added twice would raise it.
  CSQLQueryAsync count(u"SELECT COUNT(*) AS COUNT FROM PictureInfo", 0);
  IMediaLibraryRecord* row = nullptr;
  ASSERT_EQ(lib_->QuerySingleRecord(&count, &row, -1, 0), S_OK);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Dword(row, FID_COUNT), 2u);
  row->Release();
}

TEST_F(ServiceTest, WithReconnectionDisabledARequestFails) {
  IAgent* agent = OpenClient();
  ASSERT_NE(agent, nullptr);
  std::shared_ptr<CPipeClient> client = lib_->ServiceConnectionForTest().Client();
  const pid_t pid = client->ServerPid();
  Remember(pid);
  {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"ReconnectDisable", 1), qxml::ERROR_SUCCESS);
    // The switches are read anew after the value is written, so the setting takes effect in this
    // running process.
    qxml::ResetDebugSwitchesForTest();
  }
  kill(pid, SIGKILL);
  ASSERT_TRUE(WaitProcessGone(pid, 5000));
  CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  IQueryResult* res = nullptr;
  EXPECT_EQ(agent->Query(&q, &res, -1, 0), E_FAIL);
  EXPECT_EQ(res, nullptr);
  // A second call fails as well, so the first failure did not bring the service back behind the
  // scenes.
  EXPECT_EQ(agent->CancelSearchTask(), E_FAIL);
}

TEST_F(ServiceTest, ConnectedClientConnectsOnce) {
  IAgent* agent = OpenClient();
  ASSERT_NE(agent, nullptr);
  std::shared_ptr<CPipeClient> first = lib_->ServiceConnectionForTest().Client();
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 1), S_OK);
  // The same pointer shows that the second InitConnection kept the existing connection and did not
  // replace it with a new one.
  EXPECT_EQ(lib_->ServiceConnectionForTest().Client(), first);
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->CloseConnection(), S_OK);
  EXPECT_EQ(lib_->ServiceConnectionForTest().Client(), nullptr);
  // The agent pointer stays usable after the connection is closed, but its calls fail and do not
  // connect again by themselves.
  EXPECT_EQ(agent->CancelSearchTask(), E_FAIL);
  CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  IQueryResult* res = nullptr;
  EXPECT_EQ(agent->Query(&q, &res, -1, 0), E_FAIL);
  // Connecting again works.
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 2), S_OK);
  // The catalogue is empty, so "no rows" is the right answer here. It proves that the service
  // replied, where a missing connection gives E_FAIL.
  EXPECT_EQ(agent->Query(&q, &res, -1, 0), QXML_E_NO_ROWS);
}

TEST_F(ServiceTest, WatchedFolderChangesReachTheServiceLibrary) {
  IAgent* agent = OpenClient();
  ASSERT_NE(agent, nullptr);
  const std::string folder = root_ / "watched";
  // The folder has to exist before it is registered, since a missing one is refused, as checked
  // below.
  mkdir(folder.c_str(), 0755);
  EXPECT_EQ(agent->RegisterMonitorFolder(WinPath(folder).c_str(), 0, static_cast<uint32_t>(-1)),
            S_OK);
  EXPECT_EQ(agent->UnRegisterMonitorFolder(WinPath(folder).c_str()), S_OK);
  // The first call removed the registration, so there is nothing left for the second to remove.
  EXPECT_EQ(agent->UnRegisterMonitorFolder(WinPath(folder).c_str()), E_FAIL);
  EXPECT_EQ(agent->RegisterMonitorFolder(WinPath(root_ / "missing").c_str(), 0, 0), E_FAIL);
  // A path longer than its wire field is refused, not cut.
  const std::u16string longPath = u"C:\\" + std::u16string(600, u'a');
  // The path has 603 characters. E_INVALIDARG sets this refusal apart from the E_FAIL of a folder
  // that does not exist.
  EXPECT_EQ(agent->RegisterMonitorFolder(longPath.c_str(), 0, 0), E_INVALIDARG);
}

}  // namespace
}  // namespace qxml_test
