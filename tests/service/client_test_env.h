// Fixture of the pipe client's tests: a library of the test process
// connected to a stand-in service (FakeService), a count of the service
// starts, and a sink that records the service events it receives.
#ifndef QXML_TESTS_SERVICE_CLIENT_TEST_ENV_H_
#define QXML_TESTS_SERVICE_CLIENT_TEST_ENV_H_

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "service/fake_service.h"
#include "service/service_test_env.h"

namespace qxml_test {

class RecordingSink : public ServiceEventSink {
 public:
  HRESULT OnServiceEvent(uint32_t code, uint32_t wParam, uintptr_t p1, void* data) override {
    std::lock_guard<std::mutex> g(mu);
    Call c{code, wParam, p1, data, 0, -1, u"", -1};
    if (code == 4) {
      c.tag = reinterpret_cast<const WCHAR*>(p1);
      if (data != nullptr) {
        DWORD n = 0;
        static_cast<IQueryResult*>(data)->GetCount(&n);
        c.rows = static_cast<int>(n);
      }
    }
    if (gateOnCall != nullptr) c.gateOpen = gateOnCall->IsSet() ? 1 : 0;
    // The data live only during the call.
    if (code == 1 && data != nullptr) c.firstByte = *static_cast<const uint8_t*>(data);
    calls.push_back(c);
    called.Set();
    return S_OK;
  }
  struct Call {
    uint32_t code, wParam;
    uintptr_t p1;
    void* data;
    int gateOpen;
    int rows;
    std::u16string tag;
    int firstByte;
  };
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<Call> calls;
  qxml::Event called{false, false};
  std::shared_ptr<qxml::Event> gateOnCall;
};

class ClientTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fake_ = std::make_unique<FakeService>(BaseName());
  }
  void TearDown() override {
    client_.reset();
    if (lib_ != nullptr) Release(lib_);
    lib_ = nullptr;
    fake_.reset();
    ServiceTest::TearDown();
  }
  // A library connected to the stand-in; starts counts the starter's runs.
  void Connect() {
    ASSERT_TRUE(fake_->Start());
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
    lib_->ServiceConnectionForTest().SetServiceStarterForTest([this] {
      ++starts_;
      return true;
    });
    ASSERT_EQ(static_cast<IServerControl*>(lib_)->InitConnection(0, 1), S_OK);
    client_ = lib_->ServiceConnectionForTest().Client();
    ASSERT_NE(client_, nullptr);
    // From here on starts_ counts the restarts.
    starts_ = 0;
  }
  std::unique_ptr<FakeService> fake_;
  std::shared_ptr<CPipeClient> client_;
  std::atomic<int> starts_{0};
};

}  // namespace qxml_test

#endif  // QXML_TESTS_SERVICE_CLIENT_TEST_ENV_H_
