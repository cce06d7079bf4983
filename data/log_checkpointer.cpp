// The write-ahead logs copied into their files on a thread of their own.
#include "data/log_checkpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "data/connection.h"

namespace qxml {
namespace {

// The checkpointer's own connection to a catalogue file. It reads the
// file's first page at once, which is when SQLite finds the log: a
// checkpoint asked of a connection that never read does nothing.
sqlite3* OpenForCopies(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);  // a NULL connection is a no-op
    return nullptr;
  }
  return db;
}

}  // namespace

LogCheckpointer::~LogCheckpointer() {
  // The owner normally stopped the thread through the helpers already; its
  // context may be gone by now, so the thread is joined directly.
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_ != nullptr) (void)thread_->Join(INFINITE);
  for (auto& f : files_) sqlite3_close_v2(f->own);
}

void LogCheckpointer::SetThreadHelpers(StartThreadFn start, StopThreadFn stop) {
  std::lock_guard<std::mutex> guard(startStop_);
  start_ = std::move(start);
  stop_ = std::move(stop);
}

LogCheckpointer::File* LogCheckpointer::FindLocked(sqlite3* writer) {
  for (auto& f : files_) {
    if (f->writer == writer) return f.get();
  }
  return nullptr;
}

void LogCheckpointer::Watch(sqlite3* db) {
  if (db == nullptr) return;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (FindLocked(db) != nullptr) return;
    auto f = std::make_unique<File>();
    f->writer = db;
    f->path = name;
    files_.push_back(std::move(f));
  }
  sqlite3_wal_hook(db, &LogCheckpointer::OnCommit, this);
}

void LogCheckpointer::Forget(sqlite3* db) {
  if (db == nullptr) return;
  sqlite3* own = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    File* f = FindLocked(db);
    if (f == nullptr) return;
    f->due = false;
    changed_.wait(lock, [f] { return !f->copying; });
    own = f->own;
    files_.erase(std::find_if(files_.begin(), files_.end(),
                              [f](const std::unique_ptr<File>& p) { return p.get() == f; }));
  }
  // Back to SQLite's own copies (this replaces the hook); it waits for a
  // commit of db in progress on another thread.
  sqlite3_wal_autocheckpoint(db, kLogCheckpointPages);
  sqlite3_close_v2(own);
}

void LogCheckpointer::Stop() {
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_ != nullptr) {
    if (stop_ != nullptr) {
      (void)stop_(&thread_, INFINITE);
    } else {
      (void)thread_->Join(INFINITE);
    }
    thread_.reset();
  }
  std::vector<sqlite3*> own;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = false;
    threadState_ = ThreadState::kNone;
    for (auto& f : files_) {
      f->due = false;
      if (f->own != nullptr) own.push_back(std::exchange(f->own, nullptr));
    }
  }
  for (sqlite3* db : own) sqlite3_close_v2(db);
}

int LogCheckpointer::CopiesForTest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return copies_;
}

int LogCheckpointer::OnCommit(void* self, sqlite3* db, const char* schema, int pages) {
  static_cast<LogCheckpointer*>(self)->MarkDue(db, pages);
  // A log that still grew this long (no thread, or every copy held back by
  // a reader) is copied by the writer, as SQLite's own hook would.
  if (pages >= kLogCheckpointPages) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void LogCheckpointer::MarkDue(sqlite3* db, int pages) {
  if (pages < kCopyPages) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    File* f = FindLocked(db);
    if (f == nullptr || threadState_ == ThreadState::kRefused) return;
    f->due = true;
    if (threadState_ == ThreadState::kRunning) {
      changed_.notify_all();
      return;
    }
  }
  // The first file due starts the thread.
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (threadState_ != ThreadState::kNone) return;
  }
  const HRESULT hr = start_ != nullptr ? start_(&thread_, [this] { ThreadBody(); }) : E_FAIL;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threadState_ = SUCCEEDED(hr) ? ThreadState::kRunning : ThreadState::kRefused;
  }
  changed_.notify_all();
}

void LogCheckpointer::ThreadBody() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    File* f = nullptr;
    changed_.wait(lock, [this, &f] {
      if (quit_) return true;
      for (auto& p : files_) {
        if (p->due) {
          f = p.get();
          return true;
        }
      }
      return false;
    });
    if (quit_) return;
    f->due = false;
    f->copying = true;
    const std::string path = f->path;
    sqlite3* own = f->own;
    lock.unlock();
    if (own == nullptr) own = OpenForCopies(path);
    // Passive: copies what no reader still needs, without waiting for a
    // reader or the writer, and syncs the log before and the file after.
    if (own != nullptr) {
      (void)sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    lock.lock();
    f->own = own;
    f->copying = false;
    ++copies_;
    changed_.notify_all();
  }
}

}  // namespace qxml
