// Events are eventfds: the counter is non-zero while the event is signalled.
// Waits poll the descriptors of all their objects, so events, threads and
// processes (pidfds) can be waited on together.
#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/error.h"

namespace qxml {

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Poll time-out for the rest of a wait. INFINITE gives -1.
int RemainingMs(DWORD timeoutMs, uint64_t start) {
  if (timeoutMs == INFINITE) return -1;
  const uint64_t elapsed = NowMs() - start;
  if (elapsed >= timeoutMs) return 0;
  const uint64_t left = timeoutMs - elapsed;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

}  // namespace

DWORD WaitForAny(std::initializer_list<Waitable*> objects, DWORD timeoutMs) {
  return WaitForAny(objects.begin(), objects.size(), timeoutMs);
}

DWORD WaitForAny(Waitable* const* objects, size_t count, DWORD timeoutMs) {
  if (objects == nullptr || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr || objects[i]->WaitFd() < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds[i] = pollfd{objects[i]->WaitFd(), POLLIN, 0};
  }
  const uint64_t start = NowMs();
  for (;;) {
    for (auto& f : fds) f.revents = 0;
    const int n = poll(fds.data(), fds.size(), RemainingMs(timeoutMs, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
    if (n > 0) {
      // Lowest index first; an auto-reset event that another waiter took in
      // the meantime is passed over and the wait goes on.
      for (size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) {
          SetLastError(ERROR_INVALID_HANDLE);
          return WAIT_FAILED;
        }
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && objects[i]->TryAcquire()) {
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    if (RemainingMs(timeoutMs, start) == 0) return WAIT_TIMEOUT;
  }
}

// ---------------------------------------------------------------------------

Event::Event(bool manualReset, bool initialState)
    : manual_(manualReset),
      fd_(eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)),
      signalled_(fd_ >= 0 && initialState) {}

Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

void Event::Set() {
  if (fd_ < 0) return;
  std::unique_lock<std::mutex> guard(setLock_, std::defer_lock);
  if (manual_) {
    guard.lock();
    if (signalled_.load(std::memory_order_relaxed)) return;
  }
  // Before the counter: a waiter that polls the counter readable finds the
  // state set too.
  if (manual_) signalled_.store(true, std::memory_order_release);
  // Only the counter being non-zero matters; one increment is enough, and
  // the counter cannot overflow from repeated Sets in practice (2^64 - 2).
  const uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Reset() {
  if (fd_ < 0) return;
  std::unique_lock<std::mutex> guard(setLock_, std::defer_lock);
  if (manual_) {
    guard.lock();
    if (!signalled_.load(std::memory_order_relaxed)) return;
  }
  uint64_t v;
  while (read(fd_, &v, sizeof v) < 0 && errno == EINTR) {
  }
  if (manual_) signalled_.store(false, std::memory_order_release);
}

bool Event::IsSet() const {
  if (fd_ < 0) return false;
  if (manual_) return signalled_.load(std::memory_order_acquire);
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::TryAcquire() {
  if (manual_) return IsSet();
  // Reading empties the counter: exactly one waiter gets each signal.
  uint64_t v;
  for (;;) {
    if (read(fd_, &v, sizeof v) == sizeof v) return true;
    if (errno != EINTR) return false;
  }
}

DWORD Event::Wait(DWORD timeoutMs) {
  Waitable* self = this;
  return WaitForAny(&self, 1, timeoutMs);
}

// ---------------------------------------------------------------------------

int NiceForThreadPriority(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority <= THREAD_PRIORITY_LOWEST) return 10;
  if (priority <= THREAD_PRIORITY_BELOW_NORMAL) return 5;
  if (priority <= THREAD_PRIORITY_NORMAL) return 0;
  if (priority <= THREAD_PRIORITY_ABOVE_NORMAL) return -5;
  if (priority < THREAD_PRIORITY_TIME_CRITICAL) return -10;
  return -15;
}

bool SetCurrentThreadPriority(int priority) {
  // On Linux the nice value belongs to the thread (its task id), so this
  // changes the calling thread only.
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, NiceForThreadPriority(priority)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

int GetCurrentThreadNice() {
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  return getpriority(PRIO_PROCESS, tid);
}

void SleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t TickCountMs() { return NowMs(); }

// ---------------------------------------------------------------------------

Thread::Thread()
    : done_(std::make_shared<Event>(true, false)),
      id_(std::make_shared<std::atomic<std::thread::id>>()) {}

Thread::~Thread() {
  if (!thread_.joinable()) return;
  if (done_->IsSet() && !IsCurrentThread()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool Thread::Start(std::function<void()> body) {
  if (thread_.joinable() || !done_->IsValid() || !body) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  done_->Reset();
  try {
    // The thread holds its own reference to the done event, so it may
    // outlive this object when the owner detached it.
    thread_ = std::thread([done = done_, id = id_, fn = std::move(body)]() {
      id->store(std::this_thread::get_id());
      fn();
      done->Set();
    });
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool Thread::Join(DWORD timeoutMs) {
  if (!thread_.joinable() || IsCurrentThread()) return false;
  if (done_->Wait(timeoutMs) != WAIT_OBJECT_0) return false;
  thread_.join();
  id_->store(std::thread::id());
  return true;
}

bool Thread::IsCurrentThread() const {
  return id_->load() == std::this_thread::get_id();
}

}  // namespace qxml
