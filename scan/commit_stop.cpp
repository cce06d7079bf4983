/*
 * Keeps the calling thread's stop flag in a thread-local pointer, so nested scopes must end in
 * reverse order for each destructor to put back the right previous flag.
 */
#include "scan/commit_stop.h"

namespace qxml {

namespace {
thread_local const std::atomic<int32_t>* t_commitStopFlag = nullptr;
}  // namespace

const std::atomic<int32_t>* CurrentCommitStopFlag() { return t_commitStopFlag; }

bool IsCommitStopRequested() {
  const std::atomic<int32_t>* f = t_commitStopFlag;
  return f != nullptr && f->load() != 0;
}

ScopedCommitStopFlag::ScopedCommitStopFlag(const std::atomic<int32_t>* flag)
    : previous_(t_commitStopFlag) {
  t_commitStopFlag = flag;
}

ScopedCommitStopFlag::~ScopedCommitStopFlag() { t_commitStopFlag = previous_; }

}  // namespace qxml
