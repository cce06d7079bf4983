// The background scan, the watched-folder setting and the resets in client
// mode: the library of the test process sends them to the service program
// (or to a stand-in service, for the exact requests), the service's
// library runs them on its own catalogue, and its progress comes back as
// service events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "data/sql_query.h"
#include "media/image_fixtures.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "service/client_test_env.h"
#include "service/pipe_messages.h"
#include "service/service_test_env.h"

namespace qxml_test {
namespace {

namespace wire = qxml::wire;
namespace img = qxml::test;
using namespace std::chrono_literals;

constexpr char16_t kRegPath[] = u"Software\\QXMLClientTest";
// Every wait of these tests gives up after this long.
constexpr auto kWait = 60s;
constexpr uint32_t kMask = QXML_SCANI_ITEM_PIC_BASEDATA;

void SetReg(const char16_t* name, DWORD v) {
  qxml::RegKey key;
  ASSERT_EQ(key.Create(qxml::RegRoot::kCurrentUser, kRegPath), qxml::ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(name, v), qxml::ERROR_SUCCESS);
}

// The service events of the background scan as the host hears them: the
// progress callbacks (code 2) by kind, and the rows of the change notices
// (code 1) by table.
class ProgressSink : public ServiceEventSink {
 public:
  HRESULT OnServiceEvent(uint32_t code, uint32_t, uintptr_t, void* data) override {
    if (data == nullptr) return S_OK;
    const auto* block = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> g(mu_);
    const uint32_t kind = wire::ReadU32At(block);
    if (code == 2) {
      ++kinds_[kind];
    } else if (code == 1 && kind == SCAN_NOTIFY_RECORDS_INSERTED) {
      const uint32_t count = wire::ReadU32At(block + 1040);
      for (uint32_t i = 0; i < count; ++i) {
        ++inserted_[wire::ReadU32At(block + 1048 + i * wire::kNotifyEntryBytes)];
      }
    }
    cv_.notify_all();
    return S_OK;
  }
  bool WaitForKind(uint32_t kind, size_t times) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, kWait, [&] { return kinds_[kind] >= times; });
  }
  size_t Kind(uint32_t kind) {
    std::lock_guard<std::mutex> g(mu_);
    return kinds_[kind];
  }
  size_t Inserted(uint32_t tableFlag) {
    std::lock_guard<std::mutex> g(mu_);
    return inserted_[tableFlag];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, size_t> kinds_;
  std::map<uint32_t, size_t> inserted_;
};

class ClientBackgroundTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    SetReg(u"AutoScan", 1);
    SetReg(u"WatchingAllDrivePhoto", 1);
    SetReg(u"WatchingAllDriveMusic", 1);
    SetReg(u"WatchingAllDriveVideo", 1);
  }
  void TearDown() override {
    // The sink cannot be unregistered: the connection ends first.
    if (lib_ != nullptr) (void)static_cast<IServerControl*>(lib_)->CloseConnection();
    ServiceTest::TearDown();
  }
  std::string IniText() const override {
    return ServiceTest::IniText() + "[Scan]\nSupportWatchingList=TRUE\n";
  }
  std::string Tree() const { return root_ / "tree"; }
  // folders x filesEach pictures in nested folders, and a text file each.
  size_t MakeTree(int folders, int filesEach) {
    const img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(16, 12));
    size_t n = 0;
    for (int i = 0; i < folders; ++i) {
      std::string dir = Tree() + "/g" + std::to_string(i / 3);
      if (i % 3 != 0) dir += "/s" + std::to_string(i % 3);
      std::filesystem::create_directories(dir);
      for (int f = 0; f < filesEach; ++f) {
        EXPECT_TRUE(img::WriteFile(dir + "/p" + std::to_string(f) + ".jpg", jpeg));
        ++n;
      }
      EXPECT_TRUE(img::WriteFile(dir + "/notes.txt", img::Bytes{'x'}));
    }
    return n;
  }
  // The rows of a COUNT(*) query through the client; -1 when it failed.
  long Count(const std::u16string& table) {
    const std::u16string sql = u"SELECT COUNT(*) AS COUNT FROM " + table;
    CSQLQueryAsync q(sql.c_str(), 0);
    IMediaLibraryRecord* row = nullptr;
    if (FAILED(lib_->QuerySingleRecord(&q, &row, -1, 0)) || row == nullptr) return -1;
    const long n = static_cast<long>(Dword(row, FID_COUNT));
    row->Release();
    return n;
  }
  bool WaitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  void SetPictureRoot() {
    const std::u16string root = WinPath(Tree());
    const WCHAR* roots[] = {root.c_str()};
    ASSERT_EQ(lib_->SetScanFolders(nullptr, 0, roots, 1, nullptr, 0, nullptr, 0), S_OK);
  }
  // A tree of folders x filesEach pictures, a client connected with sink_
  // as its service-event sink, the tree's root as the picture queue's.
  size_t ConnectOverTree(int folders, int filesEach) {
    const size_t files = MakeTree(folders, filesEach);
    EXPECT_NE(OpenClient(), nullptr);
    static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink_);
    SetPictureRoot();
    return files;
  }
  ProgressSink sink_;
};

TEST_F(ClientBackgroundTest, ServiceScanCataloguesEveryFileAndTheHostHearsIt) {
  const size_t files = ConnectOverTree(9, 3);
  ASSERT_NE(lib_, nullptr);
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  EXPECT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0),
            QXML_E_SCAN_RUNNING);
  // Three whole-drive passes start (kind 18), each ends with a done notice
  // (kind 1), and the garbage collection's follows.
  ASSERT_TRUE(sink_.WaitForKind(SCAN_NOTIFY_FINISHED, 4));
  EXPECT_EQ(sink_.Kind(SCAN_NOTIFY_PASS_START), 3u);
  EXPECT_EQ(Count(u"PictureInfo"), static_cast<long>(files));
  EXPECT_EQ(sink_.Inserted(TF_PictureInfo), files);
  // The folder the service's passes reached last, read through the client.
  WCHAR last[1024] = {};
  ASSERT_EQ(lib_->GetLastBackgroundScanFolder(last), S_OK);
  const std::u16string root = qxml::ToUpper(WinPath(Tree()));
  EXPECT_EQ(qxml::ToUpper(std::u16string(last)).rfind(root, 0), 0u) << qxml::Utf16ToUtf8(last);
  // The client process ran no scan of its own.
  EXPECT_FALSE(lib_->BackgroundScanForTest().IsRunning());
  EXPECT_EQ(lib_->AbortBackgroundScan(5000, 0), 0u);
  EXPECT_EQ(lib_->AbortBackgroundScan(5000, 0), static_cast<uint32_t>(QXML_E_NO_SCAN_RUNNING));
}

TEST_F(ClientBackgroundTest, PauseHoldsTheServiceScanAndResumeFinishesIt) {
  const size_t files = ConnectOverTree(12, 4);
  ASSERT_NE(lib_, nullptr);
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce | qxml::kBackgroundPauseBetweenFiles,
                                 kMask, 10, 0),
            S_OK);
  ASSERT_EQ(lib_->PauseBackgroundScan(0), S_OK);
  // Paused after its current file: nothing more is written.
  std::this_thread::sleep_for(500ms);
  const long held = Count(u"PictureInfo");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(u"PictureInfo"), held);
  EXPECT_LT(held, static_cast<long>(files));
  ASSERT_EQ(lib_->ResumeBackgroundScan(0), S_OK);
  ASSERT_TRUE(sink_.WaitForKind(SCAN_NOTIFY_FINISHED, 4));
  EXPECT_EQ(Count(u"PictureInfo"), static_cast<long>(files));
  // A kick makes the idle thread choose again: the collection runs and
  // reports once more.
  ASSERT_EQ(lib_->KickBackgroundScan(), S_OK);
  ASSERT_TRUE(sink_.WaitForKind(SCAN_NOTIFY_FINISHED, 5));
  EXPECT_EQ(lib_->AbortBackgroundScan(qxml::INFINITE, 0), 0u);
  WCHAR last[1024] = {};
  EXPECT_EQ(lib_->GetLastBackgroundScanFolder(last), S_OK);
}

TEST_F(ClientBackgroundTest, AbortInTheMiddleAndStartAgainGoesOn) {
  const size_t files = ConnectOverTree(12, 4);
  ASSERT_NE(lib_, nullptr);
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Count(u"PictureInfo") > 0; }));
  EXPECT_EQ(lib_->AbortBackgroundScan(qxml::INFINITE, 0), 0u);
  EXPECT_EQ(lib_->AbortBackgroundScan(100, 0), static_cast<uint32_t>(QXML_E_NO_SCAN_RUNNING));
  SetPictureRoot();
  ASSERT_EQ(lib_->BackgroundScan(qxml::kBackgroundReturnAtOnce, kMask, 10, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Count(u"PictureInfo") == static_cast<long>(files); }));
  EXPECT_EQ(lib_->AbortBackgroundScan(qxml::INFINITE, 0), 0u);
}

// The bytes of every file directly inside a folder.
std::map<std::string, std::string> FileBytes(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST_F(ClientBackgroundTest, ResetsActOnTheServiceCatalogueOnly) {
  // A catalogue of the test process, with a row, where the client library
  // would find its files.
  const std::string localDir = CatalogueDir();
  {
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
    lib_->SetLocalDatabaseMode(1);
    IMediaLibraryRecord* r = nullptr;
    ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
    SetText(r, FID_PictureInfo_mediaFullPath, u"C:\\LOCAL.JPG");
    ASSERT_EQ(lib_->InsertRecord(r, -1, 0), S_OK);
    r->Release();
    ASSERT_EQ(lib_->CommitAll(), S_OK);
    Release(lib_);
    lib_ = nullptr;
  }
  const auto before = FileBytes(localDir);
  ASSERT_FALSE(before.empty());
  // The service keeps its catalogue under a data folder of its own.
  {
    ScopedEnv serviceData("XDG_DATA_HOME", root_ / "data-service");
    qxml::Process svc;
    ASSERT_TRUE(svc.Start({ServiceExe()}));
    ASSERT_TRUE(WaitServiceListening(10000));
  }
  qxml::ResetProcessFoldersForTest();
  qxml::SetModuleFolderForTest(WinPath(ModuleDir()));
  ASSERT_NE(OpenClient(), nullptr);
  for (const char16_t* path : {u"C:\\A.JPG", u"C:\\B.JPG"}) {
    IMediaLibraryRecord* r = nullptr;
    ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
    SetText(r, FID_PictureInfo_mediaFullPath, path);
    ASSERT_EQ(lib_->InsertRecord(r, -1, 0), S_OK);
    r->Release();
  }
  {
    IMediaLibraryRecord* r = nullptr;
    ASSERT_EQ(lib_->CreateRecord(TF_PictureInfo, &r), S_OK);
    SetText(r, FID_PictureInfo_mediaFullPath, u"C:\\DRIVE.JPG");
    ASSERT_EQ(lib_->InsertRecord(r, 2, 0), S_OK);
    r->Release();
  }
  ASSERT_EQ(Count(u"PictureInfo"), 2);
  lib_->ResetAllDriveDB();
  {
    CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
    IQueryResult* res = nullptr;
    EXPECT_EQ(lib_->Query(&q, &res, 2, 0), QXML_E_NO_ROWS);
    if (res != nullptr) res->Release();
  }
  EXPECT_EQ(Count(u"PictureInfo"), 2);  // the main set stays
  EXPECT_EQ(lib_->ResetAllDB(), S_OK);
  EXPECT_EQ(Count(u"PictureInfo"), 0);
  // The files of the test process's folder were never touched.
  EXPECT_EQ(FileBytes(localDir), before);
}

TEST_F(ClientBackgroundTest, SettingTheWatchedFoldersWorksThroughTheService) {
  SetReg(u"WatchingAllDriveMusic", 0);
  ASSERT_NE(OpenClient(), nullptr);
  const std::u16string a = WinPath(root_ / "music-a");
  const std::u16string b = WinPath(root_ / "music-b");
  const WCHAR* both[] = {a.c_str(), b.c_str()};
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(MEDIA_TYPE_MUSIC, FALSE, both, 2, 0, 0, 0), S_OK);
  EXPECT_EQ(Count(u"WatchingList"), 2);
  // The client's own lists were reloaded from the service's rows.
  EXPECT_TRUE(lib_->IsPathInWatchingList(MEDIA_TYPE_MUSIC, (b + u"\\X.MP3").c_str()));
  const WCHAR* one[] = {a.c_str()};
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(MEDIA_TYPE_MUSIC, FALSE, one, 1, 0, 0, 0), S_OK);
  EXPECT_EQ(Count(u"WatchingList"), 1);
  EXPECT_FALSE(lib_->IsPathInWatchingList(MEDIA_TYPE_MUSIC, (b + u"\\X.MP3").c_str()));
}

// ---------------------------------------------------------------------------
// Against the stand-in service: the exact requests.

class ClientRequestTest : public ClientTest {
 protected:
  std::string IniText() const override {
    return ServiceTest::IniText() + "[Scan]\nSupportWatchingList=TRUE\n";
  }
};

TEST_F(ClientRequestTest, BackgroundScanRequestsCarryTheirArguments) {
  Connect();
  fake_->SetHandler([](uint32_t id, const std::vector<uint8_t>& body) {
    if (id == wire::IPC_ABORT_BACKGROUND_SCAN) return wire::AnswerBody(id, 1460);
    if (id == wire::IPC_GET_LAST_BACKGROUND_SCAN_FOLDER) {
      std::vector<uint8_t> payload;
      (void)wire::ByteWriter(&payload).FixedText(u"C:\\LAST", wire::kFolderTextChars);
      return wire::AnswerBody(id, S_OK, payload);
    }
    return FakeService::DefaultAnswer(SeenRequest{id, static_cast<uint32_t>(body.size()), body});
  });
  const std::u16string r1 = u"C:\\ONE", r2 = u"C:\\TWO";
  const WCHAR* pictures[] = {r1.c_str(), nullptr, r2.c_str()};
  const WCHAR* extra[] = {r2.c_str()};
  WCHAR last[1024] = {};
  uint32_t abortResult = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t id;
    uint32_t bodyLen;
    std::vector<uint32_t> words;  // the u32 fields after the id
  } cases[] = {
      {"start", [&] { EXPECT_EQ(lib_->BackgroundScan(2, 0x21, 10, 7), S_OK); }, 18, 20,
       {2, 0x21, 10, 7}},
      {"abort", [&] { abortResult = lib_->AbortBackgroundScan(250, 0); }, 19, 8, {250}},
      {"pause", [&] { EXPECT_EQ(lib_->PauseBackgroundScan(0), S_OK); }, 20, 4, {}},
      {"resume", [&] { EXPECT_EQ(lib_->ResumeBackgroundScan(0), S_OK); }, 21, 4, {}},
      {"kick", [&] { EXPECT_EQ(lib_->KickBackgroundScan(), S_OK); }, 22, 4, {}},
      {"done flag", [&] { lib_->SetMediaTypeScanCompleted(4, 1); }, 23, 12, {4, 1}},
      {"priority", [&] { EXPECT_EQ(lib_->SetScanningPriority(1), S_OK); }, 3, 8, {1}},
      {"folders", [&] {
         EXPECT_EQ(lib_->SetScanFolders(nullptr, 0, pictures, 3, nullptr, 0, extra, 1), S_OK);
       }, 24, 20 + 3 * 1024, {0, 2, 0, 1}},
      {"last folder", [&] { EXPECT_EQ(lib_->GetLastBackgroundScanFolder(last), S_OK); }, 13, 4,
       {}},
      {"reset", [&] { EXPECT_EQ(lib_->ResetAllDB(), S_OK); }, 25, 4, {}},
      {"reset drives", [&] { lib_->ResetAllDriveDB(); }, 26, 4, {}},
  };
  for (const Case& c : cases) {
    const size_t before = fake_->Requests().size();
    c.call();
    const auto seen = fake_->Requests();
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    EXPECT_EQ(seen.back().id, c.id) << c.what;
    EXPECT_EQ(seen.back().bodyLen, c.bodyLen) << c.what;
    EXPECT_EQ(wire::ReadU32At(seen.back().body.data()), c.id) << c.what;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(wire::ReadU32At(seen.back().body.data() + 4 + 4 * i), c.words[i]) << c.what;
    }
  }
  EXPECT_EQ(abortResult, 1460u);
  EXPECT_EQ(std::u16string(last), u"C:\\LAST");
  // The roots in their order: the pictures (NULL left out), then extra.
  const auto folders = fake_->Requests()[fake_->Requests().size() - 4].body;
  wire::ByteReader rd(folders.data() + 20, folders.size() - 20);
  std::u16string text;
  for (const std::u16string& want : {r1, r2, r2}) {
    ASSERT_TRUE(rd.FixedText(wire::kPathChars, &text));
    EXPECT_EQ(text, want);
  }
  // A root longer than its field is refused, nothing sent.
  const std::u16string longRoot = u"C:\\" + std::u16string(600, u'a');
  const WCHAR* tooLong[] = {longRoot.c_str()};
  const size_t before = fake_->Requests().size();
  EXPECT_EQ(lib_->SetScanFolders(tooLong, 1, nullptr, 0, nullptr, 0, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(fake_->Requests().size(), before);
  // Without a connection the requests fail.
  ASSERT_EQ(static_cast<IServerControl*>(lib_)->CloseConnection(), S_OK);
  EXPECT_EQ(lib_->BackgroundScan(2, kMask, 10, 0), E_FAIL);
  EXPECT_EQ(lib_->AbortBackgroundScan(0, 0), static_cast<uint32_t>(E_FAIL));
  EXPECT_EQ(lib_->PauseBackgroundScan(0), E_FAIL);
  EXPECT_EQ(lib_->ResetAllDB(), E_FAIL);
}

TEST_F(ClientRequestTest, EventsAreSuppressedWhileTheWatchedFoldersChange) {
  SetReg(u"WatchingAllDriveMusic", 0);
  Connect();
  RecordingSink sink;
  static_cast<IServerControl*>(lib_)->SetServerCallbackSink(&sink);
  std::vector<uint8_t> reply;
  const auto send = [&](const std::vector<uint8_t>& e) {
    return fake_->WriteEvent(e) && fake_->ReadReply(&reply, 16, 5000);
  };
  // A change notice for the host and the service's "reload your lists":
  // the reload would ask the service (busy with the pause) for the rows and
  // never answer the event.
  const std::vector<uint8_t> notice = FakeService::Event(2, {1, 0, 0});
  const std::vector<uint8_t> reload = FakeService::Event(8, {MEDIA_TYPE_MUSIC});
  std::atomic<bool> answered{false};
  fake_->SetHandler([&](uint32_t id, const std::vector<uint8_t>& body) {
    if (id == wire::IPC_PAUSE_ALL_SCAN) answered = send(notice) && send(reload);
    return FakeService::DefaultAnswer(SeenRequest{id, static_cast<uint32_t>(body.size()), body});
  });
  const std::u16string a = u"C:\\MUSIC";
  const WCHAR* folders[] = {a.c_str()};
  ASSERT_EQ(lib_->WatchingList_SetWatchingListEx(MEDIA_TYPE_MUSIC, FALSE, folders, 1, 0, 0, 0),
            S_OK);
  EXPECT_TRUE(answered.load());
  EXPECT_TRUE(sink.Calls().empty());
  // Pause first, the new folder told to the service, resume last.
  std::vector<uint32_t> order;
  for (const auto& r : fake_->Requests()) {
    if (r.id == 8 || r.id == 9 || r.id == 10) order.push_back(r.id);
  }
  ASSERT_EQ(order, (std::vector<uint32_t>{9, 8, 10}));
  const auto requests = fake_->Requests();
  for (const auto& r : requests) {
    if (r.id != 8) continue;
    EXPECT_EQ(wire::ReadU32At(r.body.data() + 4), static_cast<uint32_t>(MEDIA_TYPE_MUSIC));
    EXPECT_EQ(wire::ReadU32At(r.body.data() + 8), 1u);  // a new folder to scan
  }
  // Afterwards the same events reach the sink and reload the lists.
  const size_t before = fake_->Requests().size();
  fake_->SetHandler(nullptr);
  ASSERT_TRUE(send(notice));
  ASSERT_TRUE(send(reload));
  ASSERT_EQ(sink.Calls().size(), 1u);
  EXPECT_EQ(sink.Calls()[0].code, 1u);
  EXPECT_EQ(sink.Calls()[0].data, nullptr);  // no payload: no pointer past the event
  EXPECT_GT(fake_->Requests().size(), before);  // the reload's queries
  static_cast<IServerControl*>(lib_)->CloseConnection();
}

}  // namespace
}  // namespace qxml_test
