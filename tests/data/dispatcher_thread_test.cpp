// Database operations from several threads at once: through one library
// object (its database-operation lock serialises them) and through two
// objects on the same files (their connections must never block each
// other for good).
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "data/dispatch_test_env.h"

namespace qxml_test {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(120);

// Waits for every task; a task that does not end in time fails the test at
// once, since a hung thread cannot be joined.
void WaitAll(std::vector<std::future<int>>* tasks, int expectedEach) {
  for (auto& t : *tasks) {
    if (t.wait_for(kTimeLimit) != std::future_status::ready) {
      ADD_FAILURE() << "a database thread did not finish";
      std::_Exit(1);
    }
    EXPECT_EQ(t.get(), expectedEach);
  }
}

// Inserts n music rows with paths prefix0..prefix(n-1), reading all rows
// back after each; returns how many inserts succeeded.
int InsertAndRead(IAgent* agent, const std::u16string& prefix, int n) {
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(agent->CreateRecord(TF_MusicInfo, &r))) return ok;
    SetText(r, FID_MusicInfo_mediaFullPath, prefix + qxml::Utf8ToUtf16(std::to_string(i)));
    HRESULT res[1] = {E_FAIL};
    if (agent->InsertRecords(&r, 1, res, 0, -1, 0) == S_OK && res[0] == S_OK &&
        r->GetRecordState() == RS_INSERTED) {
      ++ok;
    }
    r->Release();
    CSQLQueryAsync q(u"SELECT _id, mediaFullPath FROM MusicInfo", TF_MusicInfo);
    IQueryResult* rows = nullptr;
    if (SUCCEEDED(agent->Query(&q, &rows, -1, 0)) && rows != nullptr) rows->Release();
  }
  return ok;
}

DWORD CountRows(IAgent* agent) {
  CSQLQueryAsync q(u"SELECT _id FROM MusicInfo", TF_MusicInfo);
  IQueryResult* rows = nullptr;
  DWORD n = 0;
  if (SUCCEEDED(agent->Query(&q, &rows, -1, 0)) && rows != nullptr) {
    rows->GetCount(&n);
    rows->Release();
  }
  return n;
}

TEST_F(DispatchTest, ThreadsShareOneObject) {
  IAgent* agent = Open();
  std::vector<std::future<int>> tasks;
  for (int t = 0; t < 4; ++t) {
    const std::u16string prefix = u"C:\\T" + qxml::Utf8ToUtf16(std::to_string(t)) + u"\\";
    tasks.push_back(std::async(std::launch::async,
                               [agent, prefix] { return InsertAndRead(agent, prefix, 40); }));
  }
  WaitAll(&tasks, 40);
  EXPECT_EQ(CountRows(agent), 160u);
}

TEST_F(DispatchTest, TwoObjectsOnTheSameFilesNeverBlockEachOther) {
  IAgent* first = Open();
  CMediaLibrary* other = NewLibrary();
  ASSERT_EQ(other->Initialize(0, 0), S_OK);
  other->SetLocalDatabaseMode(1);
  IAgent* second = other;
  // Both hold their connections open from here on.
  EXPECT_EQ(CountRows(first), 0u);
  EXPECT_EQ(CountRows(second), 0u);

  std::vector<std::future<int>> tasks;
  tasks.push_back(std::async(std::launch::async,
                             [first] { return InsertAndRead(first, u"C:\\ONE\\", 40); }));
  tasks.push_back(std::async(std::launch::async,
                             [second] { return InsertAndRead(second, u"C:\\TWO\\", 40); }));
  WaitAll(&tasks, 40);
  EXPECT_EQ(CountRows(first), 80u);
  EXPECT_EQ(CountRows(second), 80u);
  Release(other);
}

}  // namespace
}  // namespace qxml_test
