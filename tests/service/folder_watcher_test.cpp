// The service's folder watching: each change of a file directly inside a
// watched folder arrives as the library's file-change action.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/test_env.h"
#include "service/folder_watcher.h"

namespace qxml_test {
namespace {

// Runs real file operations in a temporary directory and checks the sequence of actions a
// FolderWatcher reports for them. The watcher's two callbacks feed a Recorder, which stores
// changes and gone folders under one mutex and signals an event. The test performs one operation,
// waits until the running total grows, and only then performs the next, so a change's index
// identifies its step.
struct Change {
  int action;
  std::u16string newPath, oldPath;
  uint32_t mask;
  int32_t location;
};

class Recorder {
 public:
  void Add(Change c) {
    std::lock_guard<std::mutex> g(mu_);
    changes_.push_back(std::move(c));
    arrived_.Set();
  }
  void Gone(const std::u16string& f) {
    std::lock_guard<std::mutex> g(mu_);
    gone_.push_back(f);
    arrived_.Set();
  }
  // Waits until n changes (or gone folders) arrived.
  bool WaitFor(size_t n, bool gone = false) {
    // The count is tested before each wait, so a change that arrived earlier returns at once. With
    // no signal, 500 rounds of 10 ms give up after about five seconds. The lock is released before
    // waiting because Add and Gone need it to record.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if ((gone ? gone_.size() : changes_.size()) >= n) return true;
      }
      arrived_.Wait(10);
    }
    return false;
  }
  std::vector<Change> Changes() {
    std::lock_guard<std::mutex> g(mu_);
    return changes_;
  }
  std::vector<std::u16string> GoneFolders() {
    std::lock_guard<std::mutex> g(mu_);
    return gone_;
  }

 private:
  std::mutex mu_;
  // Never cleared, so WaitFor takes totals since construction: the second step waits for 2, not
  // for 1 more.
  std::vector<Change> changes_;
  std::vector<std::u16string> gone_;
  qxml::Event arrived_{false, false};
};

std::u16string Win(const std::string& posix) {
  std::u16string w;
  // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(qxml::PosixToWindowsPath(posix, &w));
  return w;
}

TEST(FolderWatcherTest, FileChangesBecomeActions) {
  qxml::SetDriveTable({});
  TempDir root;
  const std::string a = root / "a", b = root / "b", out = root / "out";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  Recorder rec;
  // The callbacks hold rec by reference, so rec is declared first and outlives the watcher.
  qxml::FolderWatcher watcher(
      [&](int action, const std::u16string& n, const std::u16string& o, uint32_t mask,
          int32_t loc) { rec.Add({action, n, o, mask, loc}); },
      [&](const std::u16string& f) { rec.Gone(f); });
  ASSERT_EQ(watcher.Add(Win(a), 0x11, 2), S_OK);
  ASSERT_EQ(watcher.Add(Win(b), 0x22, -1), S_OK);
  EXPECT_EQ(watcher.Add(Win(root / "missing"), 0, 0), E_FAIL);
  EXPECT_EQ(watcher.WatchCount(), 2u);

  WriteTextFile(a + "/x.jpg", "data");                                  // 3 modified
  ASSERT_TRUE(rec.WaitFor(1));
  // Both folders are watched, so one action carries both paths. The next two renames cross into
  // and out of the unwatched folder and count as a removal and an addition.
  ASSERT_EQ(std::rename((a + "/x.jpg").c_str(), (b + "/y.jpg").c_str()), 0);  // 5 moved
  ASSERT_TRUE(rec.WaitFor(2));
  ASSERT_EQ(std::rename((b + "/y.jpg").c_str(), (out + "/y.jpg").c_str()), 0);  // 2 gone
  ASSERT_TRUE(rec.WaitFor(3));
  ASSERT_EQ(std::rename((out + "/y.jpg").c_str(), (a + "/z.jpg").c_str()), 0);  // 1 added
  ASSERT_TRUE(rec.WaitFor(4));
  ASSERT_EQ(unlink((a + "/z.jpg").c_str()), 0);                           // 2 removed
  ASSERT_TRUE(rec.WaitFor(5));
  const auto c = rec.Changes();
  // WaitFor also accepts more than n changes; the exact size catches a surplus one recorded by
  // now.
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].action, 3);
  EXPECT_EQ(c[0].newPath, Win(a + "/x.jpg"));
  EXPECT_EQ(c[0].mask, 0x11u);
  EXPECT_EQ(c[0].location, 2);
  EXPECT_EQ(c[1].action, 5);
  EXPECT_EQ(c[1].oldPath, Win(a + "/x.jpg"));
  EXPECT_EQ(c[1].newPath, Win(b + "/y.jpg"));
  EXPECT_EQ(c[2].action, 2);
  EXPECT_EQ(c[2].oldPath, Win(b + "/y.jpg"));
  EXPECT_EQ(c[3].action, 1);
  EXPECT_EQ(c[3].newPath, Win(a + "/z.jpg"));
  EXPECT_EQ(c[4].action, 2);
  EXPECT_EQ(c[4].oldPath, Win(a + "/z.jpg"));

  // A removed folder is reported and no longer watched; an unwatched
  // folder cannot be removed again.
  ASSERT_EQ(rmdir(b.c_str()), 0);
  ASSERT_TRUE(rec.WaitFor(1, true));
  EXPECT_EQ(rec.GoneFolders()[0], Win(b));
  EXPECT_EQ(watcher.WatchCount(), 1u);
  EXPECT_EQ(watcher.Remove(Win(a)), S_OK);
  EXPECT_EQ(watcher.Remove(Win(a)), E_FAIL);
  EXPECT_EQ(watcher.WatchCount(), 0u);
}

}  // namespace
}  // namespace qxml_test
