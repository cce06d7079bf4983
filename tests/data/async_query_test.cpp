// The asynchronous queries through the library object in local mode: rows
// one at a time through the host callback, interleaved per pass, end
// reports, cancel, refusals and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/async_query.h"
#include "data/dispatch_test_env.h"

namespace qxml_test {
namespace {

using namespace std::chrono_literals;

struct Delivery {
  std::u16string id;
  std::u16string tag;
  uint32_t arg;
  DWORD rowId;  // _id of the row; 0 for an end report
};

// What the callback saw, and a gate that holds the worker inside the
// callback of one query's row.
struct Collector {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Delivery> seen;
  std::u16string gateId;  // rows of this id wait until the gate opens
  bool gateOpen = true;
  bool gateReached = false;
  // Called on the worker for each row, with the lock released.
  std::function<void(const Delivery&)> onRow;

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, 60s, done);
  }
  size_t Count(const std::u16string& id, uint32_t arg) {
    size_t n = 0;
    for (const Delivery& d : seen) n += d.id == id && d.arg == arg ? 1 : 0;
    return n;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> l(lock);
    gateOpen = true;
    changed.notify_all();
  }
};

Collector* g_collector = nullptr;

uint32_t OnCallback(uint32_t code, void* payload, uint32_t arg, void* context) {
  Collector* c = g_collector;
  if (c == nullptr || code != qxml::kAsyncQueryCallbackCode) return 0;
  const auto* ids = static_cast<const qxml::AsyncQueryIdBlock*>(context);
  Delivery d{ids->queryId, ids->tag, arg, 0};
  if (payload != nullptr) {
    auto* result = static_cast<IQueryResult*>(payload);
    DWORD n = 0;
    EXPECT_EQ(result->GetCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    IMediaLibraryRecord* r = nullptr;
    if (SUCCEEDED(result->GetItem(0, &r))) {
      EXPECT_EQ(r->GetRecordState(), RS_QUERIED);
      // Every table here keeps its id first; the field ids differ.
      const DWORD flag = r->GetTableFlag();
      const DWORD field = flag == TF_MusicInfo     ? FID_MusicInfo_id
                          : flag == TF_PictureInfo ? FID_PictureInfo_id
                                                   : FID_VideoInfo_id;
      d.rowId = Dword(r, field, 0);
      r->Release();
    }
  }
  std::function<void(const Delivery&)> onRow;
  {
    std::unique_lock<std::mutex> l(c->lock);
    c->seen.push_back(d);
    c->changed.notify_all();
    if (payload != nullptr && d.id == c->gateId) {
      c->gateReached = true;
      c->changed.notify_all();
      c->changed.wait_for(l, 60s, [&] { return c->gateOpen; });
    }
    onRow = c->onRow;
  }
  if (onRow && payload != nullptr) onRow(d);
  return 0;
}

class AsyncQueryTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    g_collector = &collector_;
  }
  void TearDown() override {
    if (lib_ != nullptr) lib_->Uninitialize();
    g_collector = nullptr;
    DispatchTest::TearDown();
  }

  IAgent* OpenWithCallback() {
    IAgent* agent = Open();
    EXPECT_EQ(agent->SetCallback(&OnCallback, nullptr), S_OK);
    return agent;
  }
  // Fills table with ids 1..n.
  void Fill(const std::u16string& table, int n) {
    const std::u16string sql = u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                               u"WHERE n < " + qxml::Utf8ToUtf16(std::to_string(n)) +
                               u") INSERT INTO " + table +
                               u"(_id, mediaFullPath) SELECT n, 'C:\\R' || n FROM c";
    CSQLQueryAsync q(sql.c_str(), 0);
    ASSERT_EQ(lib_->ExecSQL(&q, -1, 0, 0), S_OK);
  }
  HRESULT Start(const std::u16string& sql, DWORD flag, const char16_t* id,
                const char16_t* tag = u"t") {
    CSQLQueryAsync q(sql.c_str(), static_cast<int>(flag));
    return lib_->AsyncQuery(&q, -1, 0, id, tag);
  }
  // Holds the worker inside the row callback of a one-row query "G", so
  // that what is queued meanwhile starts together.
  void HoldWorker() {
    {
      std::lock_guard<std::mutex> l(collector_.lock);
      collector_.gateId = u"G";
      collector_.gateOpen = false;
    }
    ASSERT_EQ(Start(u"SELECT 1 AS _id", TF_MusicInfo, u"G"), S_OK);
    ASSERT_TRUE(collector_.WaitFor([&] { return collector_.gateReached; }));
  }
  // The rows of id in delivery order, and whether its end report came
  // last of them.
  std::vector<DWORD> RowsOf(const std::u16string& id, bool* endedLast = nullptr) {
    std::lock_guard<std::mutex> l(collector_.lock);
    std::vector<DWORD> rows;
    bool ended = false;
    bool endAfterRow = true;
    for (const Delivery& d : collector_.seen) {
      if (d.id != id) continue;
      if (d.arg == qxml::kAsyncQueryEndArg) {
        ended = true;
      } else {
        if (ended) endAfterRow = false;
        rows.push_back(d.rowId);
      }
    }
    if (endedLast != nullptr) *endedLast = ended && endAfterRow;
    return rows;
  }

  Collector collector_;
};

std::vector<DWORD> OneTo(DWORD n) {
  std::vector<DWORD> v;
  for (DWORD i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST_F(AsyncQueryTest, TwoQueriesInterleaveOneRowPerPassThenReportTheirEnds) {
  OpenWithCallback();
  Fill(u"MusicInfo", 3);
  HoldWorker();
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo, u"A", u"tag A"), S_OK);
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id DESC", TF_MusicInfo, u"B"), S_OK);
  collector_.OpenGate();
  ASSERT_TRUE(collector_.WaitFor([&] {
    return collector_.Count(u"A", 17) == 1 && collector_.Count(u"B", 17) == 1;
  }));
  std::vector<std::u16string> order;
  for (const Delivery& d : collector_.seen) {
    if (d.id == u"G") continue;
    order.push_back(d.id + u":" + (d.arg == 17 ? u"end" : qxml::Utf8ToUtf16(std::to_string(d.rowId))));
    if (d.id == u"A") {
      EXPECT_EQ(d.tag, u"tag A");
    }
  }
  const std::vector<std::u16string> expected = {u"A:1", u"B:3", u"A:2", u"B:2", u"A:3",
                                                u"B:1", u"A:end", u"B:end"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(lib_->CancelAsyncQuery(u"A"), E_FAIL);  // finished: no longer queued
}

TEST_F(AsyncQueryTest, ThreeLargeQueriesWithACancelInTheMiddle) {
  OpenWithCallback();
  Fill(u"MusicInfo", 10000);
  Fill(u"PictureInfo", 10000);
  Fill(u"VideoInfo", 10000);
  // At X's 5000th row the host cancels Y from inside the callback.
  std::atomic<HRESULT> cancelled{E_FAIL};
  size_t seenAtCancel = 0;
  collector_.onRow = [&](const Delivery& d) {
    if (d.id == u"X" && d.rowId == 5000) {
      cancelled = lib_->CancelAsyncQuery(u"Y");
      std::lock_guard<std::mutex> l(collector_.lock);
      seenAtCancel = collector_.seen.size();
    }
  };
  HoldWorker();
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo, u"X"), S_OK);
  ASSERT_EQ(Start(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo, u"Y"), S_OK);
  ASSERT_EQ(Start(u"SELECT * FROM VideoInfo ORDER BY _id", TF_VideoInfo, u"Z"), S_OK);
  collector_.OpenGate();
  ASSERT_TRUE(collector_.WaitFor([&] {
    return collector_.Count(u"X", 17) == 1 && collector_.Count(u"Z", 17) == 1;
  }));
  EXPECT_EQ(cancelled.load(), S_OK);
  bool xEnded = false;
  bool zEnded = false;
  bool yEnded = true;
  EXPECT_EQ(RowsOf(u"X", &xEnded), OneTo(10000));
  EXPECT_EQ(RowsOf(u"Z", &zEnded), OneTo(10000));
  EXPECT_EQ(RowsOf(u"Y", &yEnded), OneTo(4999));
  EXPECT_TRUE(xEnded);
  EXPECT_TRUE(zEnded);
  EXPECT_FALSE(yEnded);
  EXPECT_EQ(collector_.Count(u"Y", 17), 0u);
  // One row per query per pass: X, Y, Z in turn until the cancel, then X
  // and Z in turn (the pass the cancel ended starts again at X).
  std::lock_guard<std::mutex> l(collector_.lock);
  size_t x = 0, y = 0, z = 0;
  for (size_t i = 0; i < collector_.seen.size(); ++i) {
    const Delivery& d = collector_.seen[i];
    if (d.id == u"G" || d.arg == 17) continue;
    (d.id == u"X" ? x : d.id == u"Y" ? y : z) += 1;
    if (i < seenAtCancel) {
      ASSERT_LE(x - z, 1u) << i;
      ASSERT_LE(x - y, 1u) << i;
      ASSERT_GE(x, z) << i;
      ASSERT_GE(x, y) << i;
    } else {
      ASSERT_LE(x > z ? x - z : z - x, 2u) << i;
    }
  }
}

TEST_F(AsyncQueryTest, NoRowOfACancelledQueryArrivesAfterTheCancelReturned) {
  OpenWithCallback();
  Fill(u"MusicInfo", 10000);
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo, u"P"), S_OK);
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id DESC", TF_MusicInfo, u"Q"), S_OK);
  ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"P", 16) >= 100; }));
  ASSERT_EQ(lib_->CancelAsyncQuery(u"P"), S_OK);
  const size_t atCancel = [&] {
    std::lock_guard<std::mutex> l(collector_.lock);
    return collector_.Count(u"P", 16);
  }();
  ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"Q", 17) == 1; }));
  std::lock_guard<std::mutex> l(collector_.lock);
  EXPECT_EQ(collector_.Count(u"P", 16), atCancel);
  EXPECT_EQ(collector_.Count(u"P", 17), 0u);
  EXPECT_EQ(collector_.Count(u"Q", 16), 10000u);
}

TEST_F(AsyncQueryTest, EmptyQueryIsReportedFinishedAtOnce) {
  OpenWithCallback();
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo", TF_MusicInfo, u"E"), S_OK);
  ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"E", 17) == 1; }));
  EXPECT_EQ(collector_.Count(u"E", 16), 0u);
}

TEST_F(AsyncQueryTest, RefusedRequestsQueueNothing) {
  OpenWithCallback();
  Fill(u"MusicInfo", 3);
  HoldWorker();
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo", TF_MusicInfo, u"A"), S_OK);
  const std::u16string longId(512, u'i');
  const std::u16string longTag(128, u't');
  CSQLQueryAsync ok(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  CSQLQueryAsync bad(u"SELECT * FROM NoSuchTable", TF_MusicInfo);
  struct Case {
    const char* name;
    ISQLQuery* query;
    const WCHAR* id;
    const WCHAR* tag;
    HRESULT want;
  } cases[] = {
      {"null id", &ok, nullptr, u"t", E_FAIL},
      {"null query", nullptr, u"N", u"t", E_FAIL},
      {"id already queued", &ok, u"A", u"t", E_FAIL},
      {"failed preparation", &bad, u"F", u"t", E_FAIL},
      {"id of 512 characters", &ok, longId.c_str(), u"t", E_INVALIDARG},
      {"tag of 128 characters", &ok, u"L", longTag.c_str(), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib_->AsyncQuery(c.query, -1, 0, c.id, c.tag), c.want) << c.name;
  }
  EXPECT_EQ(lib_->CancelAsyncQuery(nullptr), E_FAIL);
  EXPECT_EQ(lib_->CancelAsyncQuery(u"not queued"), E_FAIL);
  // The longest allowed id and tag work, a NULL tag is empty.
  const std::u16string maxId(511, u'm');
  const std::u16string maxTag(127, u'u');
  EXPECT_EQ(lib_->AsyncQuery(&ok, -1, 0, maxId.c_str(), maxTag.c_str()), S_OK);
  EXPECT_EQ(lib_->AsyncQuery(&ok, -1, 0, u"nulltag", nullptr), S_OK);
  collector_.OpenGate();
  // The first query with id A runs whole.
  ASSERT_TRUE(collector_.WaitFor([&] {
    return collector_.Count(u"A", 17) == 1 && collector_.Count(maxId, 17) == 1 &&
           collector_.Count(u"nulltag", 17) == 1;
  }));
  EXPECT_EQ(RowsOf(u"A").size(), 3u);
  std::lock_guard<std::mutex> l(collector_.lock);
  for (const Delivery& d : collector_.seen) {
    if (d.id == maxId) {
      EXPECT_EQ(d.tag, maxTag);
    }
    if (d.id == u"nulltag") {
      EXPECT_EQ(d.tag, u"");
    }
    EXPECT_NE(d.id, u"F");
  }
}

TEST_F(AsyncQueryTest, RefusedInClientModeAndAfterUninitialize) {
  lib_ = NewLibrary();
  ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  // Neither local mode nor a service connection.
  EXPECT_EQ(Start(u"SELECT 1", TF_MusicInfo, u"C"), E_FAIL);
  lib_->SetLocalDatabaseMode(1);
  ASSERT_EQ(lib_->Uninitialize(), S_OK);
  EXPECT_EQ(Start(u"SELECT 1", TF_MusicInfo, u"U"), E_FAIL);
}

TEST_F(AsyncQueryTest, ShutdownWithQueriesRunningStopsAndDeliversNothingAfter) {
  OpenWithCallback();
  Fill(u"MusicInfo", 10000);
  collector_.onRow = [](const Delivery&) { std::this_thread::sleep_for(100us); };
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo", TF_MusicInfo, u"S1"), S_OK);
  ASSERT_EQ(Start(u"SELECT * FROM MusicInfo", TF_MusicInfo, u"S2"), S_OK);
  ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"S1", 16) >= 10; }));
  ASSERT_EQ(lib_->Uninitialize(), S_OK);
  const size_t after = [&] {
    std::lock_guard<std::mutex> l(collector_.lock);
    return collector_.seen.size();
  }();
  std::this_thread::sleep_for(20ms);
  std::lock_guard<std::mutex> l(collector_.lock);
  EXPECT_EQ(collector_.seen.size(), after);
  EXPECT_LT(collector_.Count(u"S1", 16), 10000u);
}

TEST_F(AsyncQueryTest, HostReleasingTheLibraryInsideARowCallback) {
  OpenWithCallback();
  Fill(u"MusicInfo", 100);
  const int32_t before = qxml::g_liveObjectCount.load();
  CMediaLibrary* lib = lib_;
  std::atomic<bool> released{false};
  collector_.onRow = [&](const Delivery&) {
    if (!released.exchange(true)) Release(lib);
  };
  lib_ = nullptr;  // the callback gives back the last reference
  {
    // The first row waits until the calls below have returned.
    std::lock_guard<std::mutex> l(collector_.lock);
    collector_.gateId = u"R";
    collector_.gateOpen = false;
  }
  ASSERT_EQ(lib->AsyncQuery(nullptr, -1, 0, u"N", u""), E_FAIL);  // starts the thread
  CSQLQueryAsync q(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  ASSERT_EQ(lib->AsyncQuery(&q, -1, 0, u"R", u""), S_OK);
  collector_.OpenGate();
  // The object is destroyed once its query thread has ended.
  for (int i = 0; i < 6000 && qxml::g_liveObjectCount.load() >= before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(qxml::g_liveObjectCount.load(), before);
  std::lock_guard<std::mutex> l(collector_.lock);
  EXPECT_EQ(collector_.Count(u"R", 16), 1u);
}

// A query whose catalogue file is deleted under it: its statement ends
// before the connection closes, its report says it was cut short, and no
// row of it follows; the recreated catalogue serves the next query. The
// delete comes from another thread, and from inside the query's own row
// callback.
TEST_F(AsyncQueryTest, DeletedCatalogueCutsItsQueriesShort) {
  for (bool fromCallback : {false, true}) {
    SCOPED_TRACE(fromCallback ? "delete inside the row callback" : "delete from another thread");
    OpenWithCallback();
    Fill(u"MusicInfo", 10000);
    std::atomic<int> rows{0};
    std::atomic<HRESULT> deleted{static_cast<HRESULT>(1)};  // not called yet
    collector_.onRow = [&](const Delivery& d) {
      if (d.id == u"C" && ++rows == 10 && fromCallback) {
        deleted = lib_->DeleteDatabaseFile(-1, 0);
      }
      std::this_thread::sleep_for(50us);
    };
    ASSERT_EQ(Start(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo, u"C"), S_OK);
    ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"C", 16) >= 10; }));
    if (!fromCallback) deleted = lib_->DeleteDatabaseFile(-1, 0);
    ASSERT_TRUE(collector_.WaitFor(
        [&] { return collector_.Count(u"C", qxml::kAsyncQueryCutShortArg) == 1; }));
    EXPECT_EQ(deleted.load(), S_OK);
    const size_t atEnd = [&] {
      std::lock_guard<std::mutex> l(collector_.lock);
      return collector_.Count(u"C", 16);
    }();
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard<std::mutex> l(collector_.lock);
      EXPECT_EQ(collector_.Count(u"C", 16), atEnd);
      EXPECT_LT(atEnd, 10000u);
      EXPECT_EQ(collector_.Count(u"C", 17), 0u);
      ASSERT_FALSE(collector_.seen.empty());
      EXPECT_EQ(collector_.seen.back().arg, qxml::kAsyncQueryCutShortArg);
    }
    ASSERT_EQ(Start(u"SELECT * FROM MusicInfo", TF_MusicInfo, u"D"), S_OK);
    ASSERT_TRUE(collector_.WaitFor([&] { return collector_.Count(u"D", 17) == 1; }));
    EXPECT_EQ(collector_.Count(u"D", 16), 0u);
    collector_.onRow = nullptr;
    lib_->Uninitialize();
    Release(lib_);
    lib_ = nullptr;
    std::lock_guard<std::mutex> l(collector_.lock);
    collector_.seen.clear();
  }
}

}  // namespace
}  // namespace qxml_test
