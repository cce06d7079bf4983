// Synchronisation stand-ins: events (CreateEvent/SetEvent/ResetEvent),
// waits on one or several objects (WaitForSingleObject /
// WaitForMultipleObjects without bWaitAll), critical sections
// (EnterCriticalSection), threads with a timed join (CreateThread +
// WaitForSingleObject on the thread + CloseHandle) and thread priorities
// (SetThreadPriority).
//
// Every waitable object owns one file descriptor that poll() reports
// readable while the object is signalled (an eventfd for events, a pidfd
// for processes), so one wait can cover events, threads and processes.
#ifndef QXML_PLATFORM_SYNC_H_
#define QXML_PLATFORM_SYNC_H_

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

#include "qxml/base.h"

namespace qxml {

// Wait results, as WaitForMultipleObjects gives them.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Something a wait can cover. Implemented by Event, Thread and Process.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // A descriptor that poll() reports readable while the object is signalled.
  virtual int WaitFd() const = 0;
  // Called when WaitFd() polled readable: takes the signal (an auto-reset
  // event resets itself here). False when another waiter took it first.
  [[nodiscard]] virtual bool TryAcquire() = 0;
};

// WaitForMultipleObjects(n, objects, FALSE, timeoutMs): waits until one of
// the objects is signalled and answers WAIT_OBJECT_0 + index; when several
// are signalled the lowest index wins (and only that one is acquired).
// WAIT_TIMEOUT after timeoutMs (INFINITE: no limit; 0: just test).
// WAIT_FAILED for an empty list, a NULL entry or a poll failure
// (GetLastError then holds the status). Thread-safe.
DWORD WaitForAny(std::initializer_list<Waitable*> objects, DWORD timeoutMs);
DWORD WaitForAny(Waitable* const* objects, size_t count, DWORD timeoutMs);

// CreateEvent(NULL, manualReset, initialState, NULL). An auto-reset event
// releases exactly one waiter per Set and resets itself then; a manual-reset
// event stays signalled until Reset. All members are thread-safe.
class Event final : public Waitable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False when the event could not be created (out of descriptors); such
  // an event never signals and every wait on it fails.
  bool IsValid() const { return fd_ >= 0; }
  bool IsManualReset() const { return manual_; }

  void Set();    // SetEvent
  void Reset();  // ResetEvent
  // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD Wait(DWORD timeoutMs);
  // Whether it is signalled now, without taking the signal of an
  // auto-reset event.
  bool IsSet() const;

  int WaitFd() const override { return fd_; }
  [[nodiscard]] bool TryAcquire() override;

 private:
  const bool manual_;
  int fd_;  // eventfd: counter > 0 means signalled
  // A manual-reset event's state, kept beside its counter under setLock_
  // so that IsSet needs no system call: only Set and Reset change the
  // counter of such an event.
  std::mutex setLock_;
  std::atomic<bool> signalled_;
};

// CRITICAL_SECTION: a recursive lock (the owning thread may enter again; it
// must leave as often as it entered). Meets BasicLockable, so
// std::lock_guard<CriticalSection> works.
class CriticalSection {
 public:
  void Enter() { mu_.lock(); }    // EnterCriticalSection
  [[nodiscard]] bool TryEnter() { return mu_.try_lock(); }
  void Leave() { mu_.unlock(); }  // LeaveCriticalSection
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::recursive_mutex mu_;
};

// Thread priorities of SetThreadPriority.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The nice value a Windows thread priority maps to: idle 19, lowest 10,
// below normal 5, normal 0, above normal -5, highest -10, time critical
// -15; values between take the nearer named one below them.
int NiceForThreadPriority(int priority);
// SetThreadPriority(GetCurrentThread(), priority): sets the nice value of
// the calling thread only. Raising it above what the process started with
// needs privilege; false (GetLastError set) when the system refuses.
[[nodiscard]] bool SetCurrentThreadPriority(int priority);
// The calling thread's nice value.
int GetCurrentThreadNice();

// Sleep(ms).
void SleepMs(DWORD ms);
// GetTickCount64: milliseconds of a monotonic clock.
uint64_t TickCountMs();

// A thread with a handle that can be waited on (signalled once the body has
// returned) and joined with a time-out. Start once; the body runs on its own
// thread. Not copyable; Start, Join and the destructor must not race with
// each other (one owner thread), while WaitFd / IsFinished may be used from
// any thread.
class Thread final : public Waitable {
 public:
  Thread();
  // Joins a finished thread; a thread that still runs is detached and
  // keeps running (as CloseHandle on a running thread's handle).
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // CreateThread. False (GetLastError set) when a thread was already started
  // or could not be created; the body is then not run.
  [[nodiscard]] bool Start(std::function<void()> body);
  bool IsStarted() const { return thread_.joinable(); }
  bool IsFinished() const { return done_->IsSet(); }
  // Waits up to timeoutMs for the body to return, then joins it: true.
  // False when it still runs after the time-out (the thread is left
  // running and may be joined later), or when no thread was started.
  // Must not be called from the thread itself.
  [[nodiscard]] bool Join(DWORD timeoutMs);
  // True when called on this object's own thread.
  bool IsCurrentThread() const;

  int WaitFd() const override { return done_->WaitFd(); }
  [[nodiscard]] bool TryAcquire() override { return done_->IsSet(); }

 private:
  // Manual-reset, set when the body has returned. Shared with the thread so
  // that a detached thread can still set it after this object is gone.
  std::shared_ptr<Event> done_;
  // Id of the running body's thread, written by that thread itself before
  // the body starts, so the body may ask IsCurrentThread() at once.
  std::shared_ptr<std::atomic<std::thread::id>> id_;
  std::thread thread_;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_SYNC_H_
