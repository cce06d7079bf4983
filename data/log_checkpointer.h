// LogCheckpointer: copies the write-ahead log of each catalogue file into
// the file on a thread of its own while the writer goes on.
//
// A connection in write-ahead-log mode appends every commit to the file's
// log; SQLite copies the log into the file (a checkpoint) and syncs both.
// Left to the writer, that copy and its two syncs fall on the thread that
// commits, and the whole log is copied when the last connection closes.
// Here the writer's commit only marks its file due once the log holds
// kCopyPages pages; the checkpointer's thread then runs a passive checkpoint
// through a connection of its own, which never waits for the writer or
// blocks it. Once a copy took the whole log, the writer's next commit starts
// the log again from its beginning, so the log stays short and the close
// has little left to copy.
//
// The thread is started by the first file that falls due, through the
// library's worker-thread helpers. When it cannot be started (the library
// is closing) or has been stopped, the writer copies its own log once it
// holds kLogCheckpointPages pages, as it does without a checkpointer.
//
// Thread-safety: every method may be called from any thread; one lock
// guards the files and the thread's state. The commit hook runs on the
// committing thread inside SQLite and only takes that lock. Forget waits
// for a copy of that file in progress, which never waits for anything.
#ifndef QXML_DATA_LOG_CHECKPOINTER_H_
#define QXML_DATA_LOG_CHECKPOINTER_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "qxml/base.h"

struct sqlite3;

namespace qxml {

class LogCheckpointer {
 public:
  // Log pages at which a file falls due for a copy.
  static constexpr int kCopyPages = 256;

  using StartThreadFn = std::function<HRESULT(std::unique_ptr<Thread>*, std::function<void()>)>;
  using StopThreadFn = std::function<DWORD(std::unique_ptr<Thread>*, DWORD)>;

  LogCheckpointer() = default;
  // Stops the thread (Stop) when it still runs.
  ~LogCheckpointer();
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // The worker-thread helpers that start and stop the thread. Until they
  // are set no thread is started.
  void SetThreadHelpers(StartThreadFn start, StopThreadFn stop);

  // Takes over the log copies of a writing connection: installs the commit
  // hook on db (replacing SQLite's own automatic checkpoint). A connection
  // without a file name (a temporary or in-memory database) is left alone.
  void Watch(sqlite3* db);
  // Before db closes: removes the hook, waits for a copy of its file that is
  // in progress and closes the checkpointer's own connection to the file,
  // so that the writer's close is the file's last and takes the log with
  // it. Nothing for a connection that is not watched.
  void Forget(sqlite3* db);
  // Ends the thread and closes the checkpointer's own connections; the
  // files still watched copy their own logs from now on. A file that falls
  // due later starts a new thread.
  void Stop();

  // Tests: the number of passive checkpoints run so far.
  int CopiesForTest() const;

 private:
  struct File {
    sqlite3* writer = nullptr;
    std::string path;         // the file, as SQLite opened it
    sqlite3* own = nullptr;   // the checkpointer's connection, opened on the first copy
    bool due = false;         // a copy was asked for and has not begun
    bool copying = false;     // the thread is copying; Forget waits
  };

  static int OnCommit(void* self, sqlite3* db, const char* schema, int pages);
  void MarkDue(sqlite3* db, int pages);
  void ThreadBody();
  // Under mu_: the file of a writer, or nullptr.
  File* FindLocked(sqlite3* writer);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<File>> files_;
  StartThreadFn start_;
  StopThreadFn stop_;
  // Under mu_. threadState_ says whether a thread runs, could not be
  // started (writers copy their own logs until the next Stop), or none was
  // started yet.
  enum class ThreadState { kNone, kRunning, kRefused };
  ThreadState threadState_ = ThreadState::kNone;
  bool quit_ = false;
  int copies_ = 0;
  // Started and stopped under startStop_ (never under mu_: the thread
  // takes mu_).
  std::mutex startStop_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace qxml

#endif  // QXML_DATA_LOG_CHECKPOINTER_H_
