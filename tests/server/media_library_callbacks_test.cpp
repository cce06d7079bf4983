// The host callback and the notification sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "library_test_env.h"
#include "qxml/media_library.h"

namespace {

// The last call's arguments with a running count of calls. The tests read the plain fields on the
// thread that fired the callback, once the call has come back, so just the counter is atomic.
struct Recorder {
  std::atomic<int> calls{0};
  uint32_t code = 0;
  void* payload = nullptr;
  uint32_t arg = 0;
  void* context = nullptr;
  ScanNotifyInfo block{};
};

// The answer 42 lets a test tell a callback that ran from the 0 the library gives when none is
// registered.
uint32_t Record(uint32_t code, void* payload, uint32_t arg, void* context) {
  auto* r = static_cast<Recorder*>(context);
  r->code = code;
  r->payload = payload;
  r->arg = arg;
  r->context = context;
  // The payload is read as a block for codes 1 and 3 alone. The tests fire code 2 with the address
  // of an int and with NULL, where this copy would read past the int or through NULL. The copy is
  // what the tests look at later, after the firing call has ended.
  if (code == 1 || code == 3) r->block = *static_cast<ScanNotifyInfo*>(payload);
  r->calls.fetch_add(1);
  return 42;
}

class CallbacksTest : public qxml_test::LibraryTest {
 protected:
  void SetUp() override { lib_ = NewLibrary(); }
  // Uninitialize does not give up the reference taken in SetUp, so it is released here even after
  // the tests that shut the library down.
  void TearDown() override {
    if (lib_ != nullptr) Release(lib_);
  }
  CMediaLibrary* lib_ = nullptr;
};

TEST_F(CallbacksTest, NoCallbackCallsNothing) {
  int payload = 0;
  EXPECT_EQ(lib_->FireCallback(1, &payload, 0), 0u);
  EXPECT_EQ(lib_->FireProgressCallback(1, 18, 0.0, u"C:\\x"), 0u);
}

TEST_F(CallbacksTest, FireCallbackPassesTheRegisteredContext) {
  Recorder r;
  ASSERT_EQ(lib_->SetCallback(&Record, &r), S_OK);
  int payload = 0;
  EXPECT_EQ(lib_->FireCallback(2, &payload, 16), 42u);
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(r.payload, &payload);
  EXPECT_EQ(r.arg, 16u);
  EXPECT_EQ(r.context, &r);
  // A caller's own context (the asynchronous query's identity block).
  Recorder other;
  // The context given here replaces the registered one for this call: Record writes into other,
  // and r keeps what the call before left in it.
  EXPECT_EQ(lib_->FireCallbackWithContext(2, nullptr, 17, &other), 42u);
  EXPECT_EQ(other.calls.load(), 1);
  EXPECT_EQ(other.arg, 17u);
  // NULL clears it.
  ASSERT_EQ(lib_->SetCallback(nullptr, &r), S_OK);
  EXPECT_EQ(lib_->FireCallback(2, &payload, 16), 0u);
  // Three calls were fired after registering: the first reached r, the second went to other, and
  // the third found no callback. So r has counted one.
  EXPECT_EQ(r.calls.load(), 1);
}

TEST_F(CallbacksTest, ProgressBlocks) {
  Recorder r;
  lib_->SetCallback(&Record, &r);
  EXPECT_EQ(lib_->FireProgressCallback(3, 2, 0.25, u"C:\\Music\\a.mp3"), 42u);
  EXPECT_EQ(r.code, 3u);
  EXPECT_EQ(r.arg, 0u);
  EXPECT_EQ(r.block.kind, 2u);
  EXPECT_DOUBLE_EQ(r.block.progress, 0.25);
  EXPECT_EQ(std::u16string(r.block.path), u"C:\\Music\\a.mp3");
  EXPECT_EQ(r.block.count, 0u);
  EXPECT_EQ(r.block.entries, nullptr);

  // A NULL path delivers an empty path, no entries.
  lib_->FireProgressCallback(1, 1, 1.0, nullptr);
  // Record overwrites the whole block each time, so the empty path below comes from this call and
  // is no leftover of a.mp3.
  EXPECT_EQ(r.block.kind, 1u);
  EXPECT_EQ(r.block.path[0], 0);
  EXPECT_EQ(r.block.count, 0u);
  EXPECT_EQ(r.block.entries, nullptr);
  EXPECT_EQ(r.block.location, 0);

  // A long path is cut to 511 units.
  const std::u16string longPath(600, u'p');
  lib_->FireProgressCallback(1, 18, 0.0, longPath.c_str());
  // The string is built up to the first zero unit, so equality with 511 units also shows that the
  // cut path is terminated.
  EXPECT_EQ(std::u16string(r.block.path), std::u16string(511, u'p'));
}

struct Sinks : ScanItemSink, ServiceEventSink {
  HRESULT OnScanItemNotify(uint32_t, ScanNotifyInfo*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT OnServiceEvent(uint32_t, uint32_t, uintptr_t, void*) override { return S_OK; }
};

TEST_F(CallbacksTest, SinkRegistration) {
  Sinks a, b;
  EXPECT_EQ(lib_->GetScanItemSink(), nullptr);
  EXPECT_EQ(lib_->SetNotificationSink(&a), S_OK);
  EXPECT_EQ(lib_->GetScanItemSink(), &a);
  EXPECT_EQ(lib_->SetNotificationSink(nullptr), S_OK);  // NULL clears
  EXPECT_EQ(lib_->GetScanItemSink(), nullptr);

  // Unlike the notification sink, this one can be replaced but not cleared: after the NULL call &a
  // is still the answer, until &b takes its place.
  EXPECT_EQ(lib_->SetServerCallbackSink(&a), S_OK);
  EXPECT_EQ(lib_->SetServerCallbackSink(nullptr), S_OK);  // NULL is ignored
  EXPECT_EQ(lib_->GetServiceEventSink(), &a);
  EXPECT_EQ(lib_->SetServerCallbackSink(&b), S_OK);
  EXPECT_EQ(lib_->GetServiceEventSink(), &b);
}

TEST_F(CallbacksTest, NeverCalledAfterUninitialize) {
  Recorder r;
  lib_->SetCallback(&Record, &r);
  EXPECT_EQ(lib_->Uninitialize(), S_OK);
  EXPECT_EQ(lib_->FireCallback(1, nullptr, 0), 0u);
  EXPECT_EQ(lib_->FireProgressCallback(1, 1, 1.0, nullptr), 0u);
  // Registering again after Uninitialize has no effect.
  EXPECT_EQ(lib_->SetCallback(&Record, &r), S_OK);
  // SetCallback has answered S_OK, yet nothing was registered. The 0 here, where Record would give
  // 42, is what shows it.
  EXPECT_EQ(lib_->FireCallback(1, nullptr, 0), 0u);
  EXPECT_EQ(r.calls.load(), 0);
}

// A callback that is running on a worker thread while Uninitialize runs on
// the host's thread: Uninitialize returns only after it has returned, and
// nothing is called afterwards.
struct Slow {
  // Set by the first call and not cleared again, so it means that the callback has been entered at
  // least once.
  std::atomic<bool> inside{false};
  std::atomic<bool> uninitReturned{false};
  std::atomic<int> callsAfter{0};
  std::atomic<int> calls{0};
};

uint32_t SlowCallback(uint32_t, void*, uint32_t, void* context) {
  auto* s = static_cast<Slow*>(context);
  // Looked up on entry, so a call that began before Uninitialize returned is not counted as a late
  // one.
  if (s->uninitReturned.load()) s->callsAfter.fetch_add(1);
  s->calls.fetch_add(1);
  s->inside = true;
  // Keeps each call running for a while, which makes it likely that Uninitialize arrives while one
  // is in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 0;
}

TEST_F(CallbacksTest, UninitializeWaitsForCallsOnOtherThreads) {
  Slow s;
  lib_->SetCallback(&SlowCallback, &s);
  std::atomic<bool> stop{false};
  // Fires without a pause until stop is set, so calls are attempted before, during and after
  // Uninitialize.
  std::thread firer([&] {
    while (!stop.load()) lib_->FireProgressCallback(1, 2, 0.5, u"x");
  });
  for (int i = 0; i < 1000 && !s.inside.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(s.inside.load());
  EXPECT_EQ(lib_->Uninitialize(), S_OK);
  s.uninitReturned = true;
  // The other thread goes on firing for these 20 ms. A callback that still got through would find
  // uninitReturned set and raise callsAfter.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  firer.join();
  EXPECT_EQ(s.callsAfter.load(), 0);
  EXPECT_GT(s.calls.load(), 0);
}

// The host releases the object inside the callback on the firing thread:
// the release does not wait for the call it is made from.
struct Releaser {
  CMediaLibrary* lib = nullptr;
  std::atomic<int> calls{0};
};

// Shuts the library down from inside its own callback. The reference stays with the fixture, whose
// TearDown gives it back.
uint32_t ReleasingCallback(uint32_t, void*, uint32_t, void* context) {
  auto* r = static_cast<Releaser*>(context);
  r->calls.fetch_add(1);
  r->lib->Uninitialize();
  return 0;
}

TEST_F(CallbacksTest, UninitializeInsideTheCallback) {
  Releaser r;
  r.lib = lib_;
  lib_->SetCallback(&ReleasingCallback, &r);
  std::thread t([&] { lib_->FireCallback(1, nullptr, 0); });
  t.join();  // would hang if Uninitialize waited for its own call
  EXPECT_EQ(r.calls.load(), 1);
  // The shutdown made inside the callback lasts: the next call finds nothing to run and answers 0.
  EXPECT_EQ(lib_->FireCallback(1, nullptr, 0), 0u);
}

TEST(ResultCodesTest, Values) {
  struct Case {
    HRESULT code;
    uint32_t value;
  } cases[] = {
      {QXML_S_ROW, 0x00320064u},          {QXML_E_FIELD_NOT_SET, 0x80320064u},
      {QXML_RT_ERROR, 0x80320065u},       {QXML_E_FIELD_NOT_ALLOWED, 0x80320066u},
      {QXML_E_DB_BUSY, 0x80320067u},      {QXML_E_NO_ROWS, 0x80320068u},
      {QXML_E_NOT_INITIALIZED, 0x8032006Au}, {QXML_E_SCAN_RUNNING, 0x8032006Bu},
      {QXML_E_NO_SCAN_RUNNING, 0x8032006Cu},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(c.code), c.value) << c.value;
  // The two codes share their low 31 bits, facility 0x32 and code 0x64, and differ in the top bit,
  // which SUCCEEDED and FAILED test.
  EXPECT_TRUE(SUCCEEDED(QXML_S_ROW));
  EXPECT_TRUE(FAILED(QXML_E_FIELD_NOT_SET));
}

}  // namespace
