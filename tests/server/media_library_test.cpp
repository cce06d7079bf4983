// The library object's faces, reference count, shutdown and worker
// threads.
#include "server/media_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "library_test_env.h"
#include "qxml/media_library.h"

namespace {

using qxml_test::LibraryTest;

// {00000000-1111-2222-3333-444455556666}: served by nobody.
constexpr GUID kOtherGuid = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// The count covers the whole process, so the tests that expect 0 rely on earlier ones having
// released their objects.
int32_t LiveObjects() { return qxml::g_liveObjectCount.load(); }

// Polls cond for up to 10 s.
template <typename F>
bool WaitFor(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a condition that came true during it is not missed.
  return cond();
}

class MediaLibraryTest : public LibraryTest {};

TEST_F(MediaLibraryTest, QueryInterfaceFaces) {
  CMediaLibrary* lib = NewLibrary();
  // Each base of the object can sit at its own address, so the expected pointers are made with a
  // cast to that base. IID_IMediaLibrary and IID_IAgent share the IAgent face, while IID_IUnknown
  // gets the non-delegating one.
  struct Case {
    const IID* iid;
    void* face;
  } cases[] = {
      {&IID_IMediaLibrary, static_cast<IAgent*>(lib)},
      {&IID_IAgent, static_cast<IAgent*>(lib)},
      {&IID_IMediaLibraryExtra, static_cast<IMediaLibraryExtra*>(lib)},
      {&IID_IDatabaseUpgrade, static_cast<IDatabaseUpgrade*>(lib)},
      {&IID_IServerControl, static_cast<IServerControl*>(lib)},
      {&IID_IUnknown, lib->NonDelegatingFace()},
  };
  for (const Case& c : cases) {
    void* ppv = nullptr;
    ASSERT_EQ(lib->NonDelegatingQueryInterface(*c.iid, &ppv), S_OK);
    EXPECT_EQ(ppv, c.face);
    // One reference from NewLibrary and one from the query. The release below brings the count
    // back to 1 for the next case.
    EXPECT_EQ(lib->RefCount(), 2);
    lib->NonDelegatingRelease();
  }
  // A pointer that is not NULL beforehand shows that the refused query clears it.
  void* ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(lib->NonDelegatingQueryInterface(kOtherGuid, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(lib->NonDelegatingQueryInterface(IID_IAgent, nullptr), E_POINTER);
  // Reaching 0 here also proves that the two failed queries took no reference.
  EXPECT_EQ(Release(lib), 0u);
}

TEST_F(MediaLibraryTest, FacesShareOneCount) {
  CMediaLibrary* lib = NewLibrary();
  IUnknown* faces[] = {static_cast<IAgent*>(lib), static_cast<IMediaLibraryExtra*>(lib),
                       static_cast<IDatabaseUpgrade*>(lib), static_cast<IServerControl*>(lib)};
  // Follows the shared count through the four faces: up from 1 to 5, then back down to 1,
  // whichever face is used.
  ULONG expected = 1;
  for (IUnknown* f : faces) EXPECT_EQ(f->AddRef(), ++expected);
  for (IUnknown* f : faces) EXPECT_EQ(f->Release(), --expected);
  // A face's QueryInterface reaches the same object.
  void* ppv = nullptr;
  ASSERT_EQ(faces[1]->QueryInterface(IID_IServerControl, &ppv), S_OK);
  EXPECT_EQ(ppv, faces[3]);
  EXPECT_EQ(static_cast<IUnknown*>(ppv)->Release(), 1u);
  // The last reference is given back through a different face than the one just queried, and the
  // object still goes. From here on lib and faces must not be used.
  EXPECT_EQ(faces[2]->Release(), 0u);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(MediaLibraryTest, ReleaseWithoutInitialize) {
  CMediaLibrary* lib = NewLibrary();
  EXPECT_FALSE(lib->IsInitialized());
  EXPECT_EQ(Release(lib), 0u);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(MediaLibraryTest, UninitializeRunsOnce) {
  CMediaLibrary* lib = NewLibrary();
  ASSERT_EQ(lib->Initialize(0, 0), S_OK);
  ASSERT_NE(lib->WatchingListGate(), nullptr);
  EXPECT_EQ(lib->Uninitialize(), S_OK);
  EXPECT_TRUE(lib->IsClosing());
  EXPECT_EQ(lib->WatchingListGate(), nullptr);
  EXPECT_EQ(lib->Uninitialize(), S_OK);
  // Uninitialize, even called twice, leaves the reference count alone; the object lives until this
  // release.
  EXPECT_EQ(Release(lib), 0u);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(MediaLibraryTest, GateOutlivesUninitializeForItsHolders) {
  CMediaLibrary* lib = NewLibrary();
  ASSERT_EQ(lib->Initialize(0, 0), S_OK);
  // This copy shares ownership of the event, which is why it can be used after the library below
  // is gone.
  std::shared_ptr<qxml::Event> gate = lib->WatchingListGate();
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->IsManualReset());
  EXPECT_TRUE(gate->IsSet());
  Release(lib);
  // A thread that still holds the gate may go on using it.
  gate->Reset();
  EXPECT_FALSE(gate->IsSet());
}

// sqlite3_config succeeds only while the engine is shut down.
bool EngineIsShutDown() { return sqlite3_config(SQLITE_CONFIG_SERIALIZED) == SQLITE_OK; }

// Creates a table and writes a row in memory. sqlite3_open starts the engine by itself if it is
// down, so this shows that the engine can be used, not that it was already running.
bool EngineWorks() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return false;
  const bool ok = sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

TEST_F(MediaLibraryTest, SqliteEngineFollowsTheLastObject) {
  CMediaLibrary* first = NewLibrary();
  CMediaLibrary* second = NewLibrary();
  EXPECT_EQ(CMediaLibrary::InstanceCount(), 2);
  ASSERT_TRUE(EngineWorks());
  Release(first);
  // The second object still needs the engine, so releasing the first must leave it running.
  EXPECT_FALSE(EngineIsShutDown());
  EXPECT_TRUE(EngineWorks());
  Release(second);
  EXPECT_EQ(CMediaLibrary::InstanceCount(), 0);
  // Asked before anything opens a database again, since opening one would start the engine and
  // hide whether the last release had shut it down.
  EXPECT_TRUE(EngineIsShutDown());
  CMediaLibrary* third = NewLibrary();
  EXPECT_TRUE(EngineWorks());
  Release(third);
}

TEST_F(MediaLibraryTest, ConcurrentReleasesDestroyOnce) {
  // Whether the releases collide depends on timing, so the race is run twenty times with a new
  // object each time.
  for (int round = 0; round < 20; ++round) {
    CMediaLibrary* lib = NewLibrary();
    constexpr int kThreads = 8;
    // NewLibrary's reference plus seven more makes eight, one for each thread to release.
    for (int i = 1; i < kThreads; ++i) static_cast<IAgent*>(lib)->AddRef();
    std::atomic<int> zeros{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // Just one thread may see the count reach 0. A second zero would mean that the object was
        // destroyed twice.
        if (static_cast<IAgent*>(lib)->Release() == 0) zeros.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(LiveObjects(), 0);
  }
}

TEST_F(MediaLibraryTest, WorkerThreadsAreMarkedAndStopped) {
  CMediaLibrary* lib = NewLibrary();
  std::unique_ptr<qxml::Thread> worker;
  std::atomic<bool> marked{false};
  // 99 stands for "not written yet"; the test waits until the worker has replaced it with the
  // result of stopping itself.
  std::atomic<DWORD> selfStop{99};
  qxml::Event go(true, false);
  ASSERT_EQ(lib->StartWorkerThread(&worker,
                                   [&] {
                                     marked = lib->IsOnOwnWorkerThread();
                                     // Stopping itself must not wait for itself.
                                     selfStop = lib->StopWorkerThread(&worker, qxml::INFINITE);
                                     // Keeps the worker running while the test tries the busy
                                     // slot, for 10 s at most.
                                     go.Wait(10000);
                                   }),
            S_OK);
  // The mark belongs to the thread and not to the library: the test's own thread does not carry
  // it.
  EXPECT_FALSE(lib->IsOnOwnWorkerThread());
  ASSERT_TRUE(WaitFor([&] { return selfStop.load() != 99; }));
  EXPECT_EQ(selfStop.load(), 0u);
  EXPECT_TRUE(marked.load());
  // A second start while it runs is refused.
  std::unique_ptr<qxml::Thread>* slot = &worker;
  EXPECT_EQ(lib->StartWorkerThread(slot, [] {}), E_FAIL);
  // The worker is still waiting for go, so a wait of 0 ms times out. The thread stays in the slot,
  // and the later stop can still join it and empty the slot.
  EXPECT_EQ(lib->StopWorkerThread(&worker, 0), qxml::ERROR_TIMEOUT);
  go.Set();
  EXPECT_EQ(lib->StopWorkerThread(&worker, 10000), 0u);
  EXPECT_EQ(worker, nullptr);
  EXPECT_EQ(lib->StopWorkerThread(&worker, 0), 0u);  // empty slot

  // After Uninitialize no worker thread starts.
  EXPECT_EQ(lib->Uninitialize(), S_OK);
  bool ran = false;
  EXPECT_EQ(lib->StartWorkerThread(&worker, [&] { ran = true; }), E_FAIL);
  EXPECT_EQ(worker, nullptr);
  EXPECT_FALSE(ran);
  Release(lib);
}

TEST_F(MediaLibraryTest, LastReleaseOnOwnWorkerThread) {
  CMediaLibrary* lib = NewLibrary();
  ASSERT_EQ(lib->Initialize(0, 0), S_OK);
  // The worker holds the only reference and gives it back, as a host
  // releasing inside a callback would. The release must not wait for the
  // worker, and the object must go once the worker has ended.
  std::unique_ptr<qxml::Thread> worker;
  std::atomic<bool> released{false};
  std::atomic<bool> afterRelease{false};
  ASSERT_EQ(lib->StartWorkerThread(&worker,
                                   [&] {
                                     // May drop the last reference, so the worker must not touch
                                     // lib after this. What follows uses a static method and the
                                     // test's own variables.
                                     static_cast<IAgent*>(lib)->Release();
                                     released = true;
                                     // Still inside the worker: the object
                                     // has not been destroyed under it.
                                     afterRelease = CMediaLibrary::InstanceCount() == 1;
                                   }),
            S_OK);
  ASSERT_TRUE(WaitFor([&] { return released.load(); }));
  // The release helper joins the worker, then destroys the object.
  ASSERT_TRUE(WaitFor([] { return LiveObjects() == 0; }));
  // Read this late on purpose: the worker writes it after setting released, and the object count
  // reaches 0 after the worker has been joined.
  EXPECT_TRUE(afterRelease.load());
  // The thread object belongs to the test's own variable, so it can still be asked after the
  // library is gone.
  EXPECT_TRUE(worker->IsFinished());
}

TEST_F(MediaLibraryTest, ReferenceTracesWithDumpRef) {
  EnableDumpMsg();
  {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    // DumpRef is set in addition to DumpMsg. The reset after it makes the switches be read again,
    // so the new value takes effect.
    ASSERT_EQ(key.SetDword(u"DumpRef", 1), qxml::ERROR_SUCCESS);
    qxml::ResetDebugSwitchesForTest();
  }
  ASSERT_TRUE(qxml::IsDumpRefEnabled());
  CMediaLibrary* lib = NewLibrary();  // count 1
  void* agent = nullptr;
  ASSERT_EQ(lib->NonDelegatingQueryInterface(IID_IAgent, &agent), S_OK);  // 1 -> 2
  static_cast<IAgent*>(agent)->Release();  // 2 -> 1
  Release(lib);                            // 1 -> 0
  // Read after the last release, so that the destructor's line is in it.
  const std::string log = LogText();
  // The trace count is process-wide: read the value the constructor logged.
  int traced = -1;
  ASSERT_EQ(std::sscanf(log.c_str(), "@@ CMediaLibrary ref = %d", &traced), 1) << log;
  // The whole log must match. If the constructor logged 1, the destructor logs 0, and between them
  // m_cRef goes 2, 1, 0. The reference taken in NewLibrary leaves no line, and the agent face's
  // Release is logged as NonDelegatingRelease.
  const std::string expected =
      "@@ CMediaLibrary ref = " + std::to_string(traced) + "\n" +
      "@@ CMediaLibrary NonDelegatingQueryInterface ref m_cRef = 2\n"
      "@@ CMediaLibrary NonDelegatingRelease ref m_cRef = 1\n"
      "@@ CMediaLibrary NonDelegatingRelease ref m_cRef = 0\n"
      "@@ ~CMediaLibrary ref = " + std::to_string(traced - 1) + "\n";
  EXPECT_EQ(log, expected);
}

TEST_F(MediaLibraryTest, ProcessByExecutableName) {
  DWORD pid = 7;
  EXPECT_FALSE(CMediaLibrary::CheckIsProcessExistByName(nullptr, &pid));
  EXPECT_FALSE(CMediaLibrary::CheckIsProcessExistByName(u"no-such-program-qxml.exe", &pid));
  char exe[4096];
  // readlink does not terminate what it writes, so the string below is built from the returned
  // length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string self(exe, static_cast<size_t>(n));
  const std::u16string name = qxml::Utf8ToUtf16(self.substr(self.find_last_of('/') + 1));
  pid = 0;
  EXPECT_TRUE(CMediaLibrary::CheckIsProcessExistByName(name.c_str(), &pid));
  // Not compared with the test's own process id, because another process may be running under the
  // same executable name.
  EXPECT_GT(pid, 0u);
  // The name compares case-sensitively.
  EXPECT_FALSE(CMediaLibrary::CheckIsProcessExistByName(qxml::ToUpper(name).c_str(), nullptr));
}

}  // namespace
