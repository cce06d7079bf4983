// The write-ahead logs copied into their files on the checkpointer's
// thread: the copies, the writer's last close, a refused thread and the
// stop.
#include "data/log_checkpointer.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "data/connection.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "platform/test_env.h"

namespace qxml {
namespace {

using qxml_test::TempDir;

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The rows of table t that a fresh read-only connection to path finds; -1
// when it cannot be read.
long long RowsIn(const std::string& path) {
  sqlite3* db = nullptr;
  long long n = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// Waits up to 10 s for done().
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Worker-thread helpers that start plain threads, count their calls and
// can refuse to start.
struct Helpers {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> refuse{false};

  void AttachTo(LogCheckpointer* c) {
    c->SetThreadHelpers(
        [this](std::unique_ptr<Thread>* slot, std::function<void()> body) -> HRESULT {
          ++starts;
          if (refuse) return E_FAIL;
          auto t = std::make_unique<Thread>();
          if (!t->Start(std::move(body))) return E_FAIL;
          *slot = std::move(t);
          return S_OK;
        },
        [this](std::unique_ptr<Thread>* slot, DWORD ms) -> DWORD {
          ++stops;
          if (*slot != nullptr && !(*slot)->Join(ms)) return ERROR_TIMEOUT;
          slot->reset();
          return 0;
        });
  }
};

// A file in write-ahead-log mode with one table, written through db_ as
// the library's writers do.
class LogCheckpointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "catalogue.db";
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                   "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)"),
              SQLITE_OK);
    initialSize_ = FileSize(path_);
  }
  void TearDown() override {
    if (db_ != nullptr) {
      checkpointer_.Forget(db_);
      sqlite3_close(db_);
    }
  }

  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // commits transactions of rows rows of a blob of blobBytes each.
  void Write(int commits, int rows, int blobBytes) {
    for (int c = 0; c < commits; ++c) {
      ASSERT_EQ(Exec("BEGIN"), SQLITE_OK);
      for (int r = 0; r < rows; ++r) {
        const std::string sql =
            "INSERT INTO t(data) VALUES(randomblob(" + std::to_string(blobBytes) + "))";
        ASSERT_EQ(Exec(sql.c_str()), SQLITE_OK);
      }
      ASSERT_EQ(Exec("COMMIT"), SQLITE_OK);
      written_ += rows;
    }
  }
  // The rows a fresh connection of its own finds.
  long long RowsSeenAfresh() const { return RowsIn(path_); }
  std::string Wal() const { return path_ + "-wal"; }

  TempDir dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
  long long initialSize_ = 0;
  long long written_ = 0;
  Helpers helpers_;
  LogCheckpointer checkpointer_;
};

TEST_F(LogCheckpointerTest, CopiesTheLogOnItsThreadAndTheWritersCloseTakesTheRest) {
  helpers_.AttachTo(&checkpointer_);
  checkpointer_.Watch(db_);
  // Short logs are left alone: no thread for them.
  Write(1, 10, 100);
  EXPECT_EQ(helpers_.starts, 0);
  EXPECT_EQ(FileSize(path_), initialSize_);

  // About 100 pages a commit: the third passes kCopyPages.
  Write(3, 100, 3000);
  ASSERT_TRUE(WaitFor([&] { return checkpointer_.CopiesForTest() >= 1; }));
  EXPECT_EQ(helpers_.starts, 1);
  // The pages reached the file while the writer still has it open.
  ASSERT_TRUE(WaitFor([&] { return FileSize(path_) > initialSize_ + 200 * 4096; }));

  // Once a copy took the whole log, the next commit starts the log again
  // from its beginning instead of growing it: after ten more commits as
  // long as the first three, the log is no longer than it was then.
  const long long walAfterFirstCopy = FileSize(Wal());
  for (int i = 0; i < 10; ++i) {
    const int copies = checkpointer_.CopiesForTest();
    Write(1, 300, 3000);
    ASSERT_TRUE(WaitFor([&] { return checkpointer_.CopiesForTest() > copies; }));
  }
  EXPECT_LT(FileSize(Wal()), 2 * walAfterFirstCopy);
  EXPECT_EQ(helpers_.starts, 1);
  EXPECT_EQ(RowsSeenAfresh(), written_);

  // The checkpointer lets go of the file, so the writer's close is its last
  // and copies and removes the log.
  checkpointer_.Forget(db_);
  ASSERT_EQ(sqlite3_close(db_), SQLITE_OK);
  db_ = nullptr;
  EXPECT_EQ(FileSize(Wal()), -1);
  EXPECT_EQ(RowsSeenAfresh(), written_);
}

TEST_F(LogCheckpointerTest, RefusedThreadLeavesTheCopiesToTheWriter) {
  helpers_.refuse = true;
  helpers_.AttachTo(&checkpointer_);
  checkpointer_.Watch(db_);
  // Past kCopyPages: the thread is asked for once and refused; the log
  // stays in the log.
  Write(4, 100, 3000);
  EXPECT_EQ(helpers_.starts, 1);
  EXPECT_EQ(checkpointer_.CopiesForTest(), 0);
  EXPECT_EQ(FileSize(path_), initialSize_);
  // Past kLogCheckpointPages the writer copies its log itself, as SQLite's
  // own hook would: about 17 pages a row.
  const int rows = kLogCheckpointPages / 17 + 100;
  Write(rows / 100 + 1, 100, 64 * 1024);
  EXPECT_EQ(helpers_.starts, 1);
  EXPECT_EQ(checkpointer_.CopiesForTest(), 0);
  EXPECT_GT(FileSize(path_), initialSize_ + 30ll * 1024 * 1024);
  EXPECT_EQ(RowsSeenAfresh(), written_);
}

TEST_F(LogCheckpointerTest, StopEndsTheThreadAndALaterCopyStartsAnother) {
  helpers_.AttachTo(&checkpointer_);
  checkpointer_.Watch(db_);
  Write(3, 100, 3000);
  ASSERT_TRUE(WaitFor([&] { return checkpointer_.CopiesForTest() >= 1; }));
  checkpointer_.Stop();
  EXPECT_EQ(helpers_.stops, 1);
  const int copies = checkpointer_.CopiesForTest();
  // The file stays watched; the next log long enough starts a new thread.
  Write(3, 100, 3000);
  ASSERT_TRUE(WaitFor([&] { return checkpointer_.CopiesForTest() > copies; }));
  EXPECT_EQ(helpers_.starts, 2);
  // Stopped with the writer open: the stop closed the checkpointer's own
  // connection, so the writer's close is still the last.
  checkpointer_.Stop();
  ASSERT_EQ(sqlite3_close(db_), SQLITE_OK);
  db_ = nullptr;
  EXPECT_EQ(FileSize(Wal()), -1);
  EXPECT_EQ(RowsSeenAfresh(), written_);
}

// Files written on two threads at once while one of them is forgotten and
// closed mid-way; every row stays.
TEST(LogCheckpointerThreads, WritersOnTwoThreadsAndAForgetDuringCopies) {
  TempDir dir;
  Helpers helpers;
  LogCheckpointer checkpointer;
  helpers.AttachTo(&checkpointer);
  auto writer = [&](const std::string& path, int rounds, std::atomic<long long>* rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, "
                           "data BLOB)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    checkpointer.Watch(db);
    for (int i = 0; i < rounds; ++i) {
      ASSERT_EQ(sqlite3_exec(db,
                             "BEGIN; INSERT INTO t(data) SELECT randomblob(3000) FROM "
                             "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 60) SELECT x FROM c); COMMIT",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      *rows += 60;
    }
    checkpointer.Forget(db);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  };
  std::atomic<long long> rowsA{0}, rowsB{0};
  std::thread a(writer, dir / "a.db", 40, &rowsA);
  std::thread b(writer, dir / "b.db", 15, &rowsB);
  a.join();
  b.join();
  checkpointer.Stop();
  EXPECT_EQ(FileSize(dir / "a.db-wal"), -1);
  EXPECT_EQ(FileSize(dir / "b.db-wal"), -1);
  EXPECT_EQ(RowsIn(dir / "a.db"), rowsA.load());
  EXPECT_EQ(RowsIn(dir / "b.db"), rowsB.load());
  EXPECT_GE(checkpointer.CopiesForTest(), 1);
}

}  // namespace
}  // namespace qxml
