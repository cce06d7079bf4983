// The pipe client under threads: closing the connection while other
// threads send requests through it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/sql_query.h"
#include "service/client_test_env.h"

namespace qxml_test {
namespace {

// Four threads, two querying and two setting the priority, share one library while the main thread
// closes its connection. Each call must end in S_OK or E_FAIL.
TEST_F(ClientTest, CloseConnectionWhileOtherThreadsUseTheClient) {
  Connect();
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0}, other{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      CSQLQueryAsync q(u"SELECT * FROM PictureInfo", TF_PictureInfo);
      while (!stop.load()) {
        IQueryResult* res = nullptr;
        const HRESULT hr = t % 2 == 0 ? lib_->Query(&q, &res, -1, 0) : lib_->SetModulePriority(1);
        if (res != nullptr) res->Release();
        if (hr == S_OK) {
          ++ok;
        } else if (hr == E_FAIL) {
          ++failed;
        } else {
          ++other;
        }
      }
    });
  }
  qxml::SleepMs(100);
  // Drop the test's own reference first, so that it does not keep the client alive past the close.
  client_.reset();
  EXPECT_EQ(static_cast<IServerControl*>(lib_)->CloseConnection(), S_OK);
  qxml::SleepMs(100);
  stop = true;
  for (auto& u : users) u.join();
  // Both outcomes must occur, which shows that calls ran before and after the close.
  EXPECT_GT(ok.load(), 0);
  EXPECT_GT(failed.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // A closed connection stays closed: a later request does not reopen it.
  EXPECT_EQ(lib_->SetModulePriority(1), E_FAIL);
}

}  // namespace
}  // namespace qxml_test
