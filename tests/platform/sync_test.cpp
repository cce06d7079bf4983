/*
 * Checks events, threads, the critical section and thread priorities for Win32-like behaviour.
 * Zero-length waits read a state at once, while tests with a second thread steer it through events
 * or short sleeps. The waits on events and threads carry a time-out, so a lost wake-up fails the
 * test and does not hang it. WaitForAny reports which object ended the wait as WAIT_OBJECT_0 plus
 * its index, and that index is what several tests rely on.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace qxml {
namespace {

TEST(EventTest, InitialStateAndManualReset) {
  // The first argument selects manual reset, the second the initial state.
  Event manual(true, true);
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);  // stays signalled
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
  manual.Set();
  manual.Set();
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();  // one Reset undoes any number of Sets
  EXPECT_FALSE(manual.IsSet());

  Event unsignalled(true, false);
  EXPECT_EQ(unsignalled.Wait(10), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
  Event e(false, true);
  EXPECT_TRUE(e.IsSet());  // looking does not take the signal
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  // An auto-reset event keeps a flag and not a count, so two Sets with no wait between them
  // release one wait.
  e.Set();
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetWakesExactlyOneOfManyWaiters) {
  // stop is manual-reset so that one Set frees all the threads still waiting. They then get index
  // 1 and leave woken alone.
  Event e(false, false), stop(true, false);
  std::atomic<int> woken{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<Thread>());
    ASSERT_TRUE(threads.back()->Start([&] {
      if (WaitForAny({&e, &stop}, 10000) == WAIT_OBJECT_0) ++woken;
    }));
  }
  SleepMs(20);
  e.Set();
  // Polls for up to 10 s (1000 times 10 ms) for the first wake-up.
  for (int i = 0; i < 1000 && woken.load() == 0; ++i) SleepMs(10);
  SleepMs(20);  // room for a wrong second wake-up to show
  stop.Set();
  // The thread bodies use the locals by reference, so they must end before this scope does.
  for (auto& t : threads) ASSERT_TRUE(t->Join(10000));
  EXPECT_EQ(woken.load(), 1);
}

TEST(WaitForAnyTest, LowestSignalledIndexWins) {
  // a is manual and unset, b auto-reset and set, c manual and set. The first wait picks index 1
  // and consumes only b, so c is still set for the second.
  Event a(true, false), b(false, true), c(true, true);
  EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
  // b was auto-reset and taken; c is next.
  EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
  // a now wins at index 0 although c is signalled too.
  a.Set();
  EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0);
  a.Reset();
  c.Reset();
  EXPECT_EQ(WaitForAny({&a, &b, &c}, 20), WAIT_TIMEOUT);
}

TEST(WaitForAnyTest, WakesWhenAnotherThreadSets) {
  Event stop(true, false), work(false, false);
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    SleepMs(20);
    work.Set();
  }));
  EXPECT_EQ(WaitForAny({&stop, &work}, 10000), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(t.Join(10000));
}

TEST(WaitForAnyTest, BadArgumentsFail) {
  Event a(true, true);
  EXPECT_EQ(WaitForAny({}, 0), WAIT_FAILED);
  // a is signalled at index 0, yet the null entry makes the call fail: the list is checked before
  // a winner is chosen.
  EXPECT_EQ(WaitForAny({&a, nullptr}, 0), WAIT_FAILED);
}

TEST(ThreadTest, JoinWithTimeOut) {
  Event release(true, false);
  Thread t;
  ASSERT_TRUE(t.Start([&] { release.Wait(10000); }));
  EXPECT_FALSE(t.Start([] {}));  // already started
  EXPECT_FALSE(t.Join(20));      // still running: left running
  EXPECT_FALSE(t.IsFinished());
  release.Set();
  EXPECT_TRUE(t.Join(10000));
  EXPECT_TRUE(t.IsFinished());
  EXPECT_FALSE(t.Join(0));  // nothing left to join
}

TEST(ThreadTest, ThreadIsWaitableWithEvents) {
  Event never(true, false);
  Thread t;
  ASSERT_TRUE(t.Start([] { SleepMs(10); }));
  // A finished thread counts as signalled, and waiting for it this way does not use up the Join
  // that follows.
  EXPECT_EQ(WaitForAny({&never, &t}, 10000), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(t.Join(10000));
}

TEST(ThreadTest, DestroyingRunningThreadDetachesIt) {
  // The thread outlives its Thread object, so it shares ownership of both events and holds no
  // references to locals.
  auto release = std::make_shared<Event>(true, false);
  auto finished = std::make_shared<Event>(true, false);
  {
    Thread t;
    ASSERT_TRUE(t.Start([release, finished] {
      release->Wait(10000);
      finished->Set();
    }));
  }
  // Set only after the Thread object is gone, so the body cannot have finished before the
  // destructor ran.
  release->Set();
  EXPECT_EQ(finished->Wait(10000), WAIT_OBJECT_0);
  SleepMs(20);  // let the detached thread leave its body
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();  // the owner enters again
  // Starts as true, so the false expected below can only come from the other thread's TryEnter.
  // The owner itself would get in, as entry is recursive.
  std::atomic<bool> got{true};
  Thread t;
  ASSERT_TRUE(t.Start([&] { got = cs.TryEnter(); }));
  ASSERT_TRUE(t.Join(10000));
  EXPECT_FALSE(got.load());
  // Two Enters need two Leaves before t2 can get in.
  cs.Leave();
  cs.Leave();
  Thread t2;
  ASSERT_TRUE(t2.Start([&] {
    got = cs.TryEnter();
    if (got) cs.Leave();
  }));
  ASSERT_TRUE(t2.Join(10000));
  EXPECT_TRUE(got.load());
  // Compiles only while CriticalSection offers lock and unlock.
  std::lock_guard<CriticalSection> guard(cs);
}

TEST(ThreadPriorityTest, MapsWindowsPrioritiesToNice) {
  // Nice values run against priorities: a higher Windows priority gives a lower nice value.
  struct Case { int priority; int nice; } cases[] = {
      {THREAD_PRIORITY_IDLE, 19},         {THREAD_PRIORITY_LOWEST, 10},
      {THREAD_PRIORITY_BELOW_NORMAL, 5},  {THREAD_PRIORITY_NORMAL, 0},
      {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
      {THREAD_PRIORITY_TIME_CRITICAL, -15},
  };
  for (const auto& c : cases) EXPECT_EQ(NiceForThreadPriority(c.priority), c.nice) << c.priority;
}

TEST(ThreadPriorityTest, LoweringChangesOnlyTheCallingThread) {
  const int mine = GetCurrentThreadNice();
  // From a nice value above 10, going to 10 would raise the priority, which Linux normally refuses
  // to unprivileged threads.
  if (mine > 10) GTEST_SKIP() << "already below the lowest priority";
  // Lies outside the nice range of -20 to 19, so a failed priority call cannot pass for a result.
  int seen = -100;
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    if (SetCurrentThreadPriority(THREAD_PRIORITY_LOWEST)) seen = GetCurrentThreadNice();
  }));
  ASSERT_TRUE(t.Join(10000));
  EXPECT_EQ(seen, 10);
  EXPECT_EQ(GetCurrentThreadNice(), mine);
}

}  // namespace
}  // namespace qxml
