// The stop flag that ends the commits and change notifications of the
// calling thread.
//
// Each scanning thread (information, thumbnail, background, iTunes sync)
// registers its own stop flag for its life with ScopedCommitStopFlag; a
// commit or a notification on that thread then stops when that flag is set
// (or the library object shuts down), and is not disturbed by another
// thread's flag: after one scan is aborted, other commits still write.
// A thread without a registered flag is a host thread (IAgent::ScanMediaEx,
// the host-row methods): only the shutdown stops it.
#ifndef QXML_SCAN_COMMIT_STOP_H_
#define QXML_SCAN_COMMIT_STOP_H_

#include <atomic>
#include <cstdint>

namespace qxml {

// The flag registered on the calling thread, or NULL on a host thread.
const std::atomic<int32_t>* CurrentCommitStopFlag();
// True when the calling thread registered a flag and it is set.
bool IsCommitStopRequested();

// Registers flag (which must outlive the object) as the calling thread's
// stop flag until the object is destroyed; the flag registered before is
// restored then. Not copyable; use on the thread's own stack.
class ScopedCommitStopFlag {
 public:
  explicit ScopedCommitStopFlag(const std::atomic<int32_t>* flag);
  ~ScopedCommitStopFlag();
  ScopedCommitStopFlag(const ScopedCommitStopFlag&) = delete;
  ScopedCommitStopFlag& operator=(const ScopedCommitStopFlag&) = delete;

 private:
  const std::atomic<int32_t>* previous_;
};

}  // namespace qxml

#endif  // QXML_SCAN_COMMIT_STOP_H_
