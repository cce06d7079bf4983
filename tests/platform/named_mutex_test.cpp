// Named mutexes as lock files, and the database serialisation mutexes.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data/database_files.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "platform/test_env.h"
#include "platform/text.h"

namespace qxml {
namespace {

using qxml_test::ScopedEnv;
using qxml_test::TempDir;

// Uses lstat, so a symbolic link gives its own mode and not its target's. A path that can't be
// examined gives 0, which matches neither 0700 nor 0600 in the checks below.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(NamedMutexName, FileNames) {
  struct Case {
    const char16_t* name;
    const char* file;  // nullptr: refused
  } cases[] = {
      {u"Global\\QXML_DB_SERIALIZATION_WRITE", "QXML_DB_SERIALIZATION_WRITE.lock"},
      {u"Global\\QXML_DB_SERIALIZATION_READ 3", "QXML_DB_SERIALIZATION_READ 3.lock"},
      {u"global\\Lower", "Lower.lock"},
      {u"Local\\Mine", "Mine.lock"},
      {u"Plain-name_1.x", "Plain-name_1.x.lock"},
      {u"a/b\\c:d", "a_b_c_d.lock"},
      {u"..", "__.lock"},
      {u"\u00e9t\u00e9", "_t_.lock"},
      {u"", nullptr},
      {u"Global\\", nullptr},
  };
  for (const Case& c : cases) {
    std::string file;
    const bool ok = NamedMutexFileName(c.name, &file);
    if (c.file == nullptr) {
      EXPECT_FALSE(ok) << Utf16ToUtf8(c.name);
    } else {
      ASSERT_TRUE(ok) << Utf16ToUtf8(c.name);
      EXPECT_EQ(file, c.file);
    }
  }
}

// The members depend on their order: folder_ is built from dir_, and env_ from folder_. The run
// folder is only named here, not made, so each test decides whether the code must create it or
// finds one already there.
class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest() : folder_(dir_ / "run"), env_(kRuntimeDirEnv, folder_) {}
  TempDir dir_;
  std::string folder_;
  ScopedEnv env_;
};

TEST_F(NamedMutexTest, FolderIsCreatedPrivate) {
  std::string folder;
  ASSERT_TRUE(GetNamedMutexFolder(&folder));
  EXPECT_EQ(folder, folder_);
  EXPECT_EQ(ModeOf(folder_), 0700u);
}

TEST_F(NamedMutexTest, FolderOthersCanReachIsRefused) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask: under 077 the folder would come out as 0700 and be accepted.
  // chmod sets the wide mode whatever the umask is.
  chmod(folder_.c_str(), 0755);
  std::string folder;
  EXPECT_FALSE(GetNamedMutexFolder(&folder));
  EXPECT_EQ(NamedMutex::Create(u"X"), nullptr);
}

TEST_F(NamedMutexTest, FolderThatIsALinkIsRefused) {
  const std::string real = dir_ / "real";
  // The target has the private mode that would be accepted, so the link itself is the only ground
  // for refusal.
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), folder_.c_str()), 0);
  std::string folder;
  EXPECT_FALSE(GetNamedMutexFolder(&folder));
}

TEST_F(NamedMutexTest, OpenFindsOnlyCreatedMutexes) {
  EXPECT_EQ(NamedMutex::Open(u"Global\\M"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Starts as true, so the false expected below must have been written by Create.
  bool existed = true;
  auto created = NamedMutex::Create(u"Global\\M", &existed);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(created->path(), folder_ + "/M.lock");
  EXPECT_EQ(ModeOf(created->path()), 0600u);
  auto again = NamedMutex::Create(u"Global\\M", &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_NE(NamedMutex::Open(u"Global\\M"), nullptr);
}

TEST_F(NamedMutexTest, CreatedModeIgnoresUmask) {
  // With this umask a plain 0600 creation would give 0400, and 0700 would give 0500. The umask
  // belongs to the whole process, so it is put back before any check can leave the test.
  const mode_t old = umask(0277);
  auto m = NamedMutex::Create(u"U");
  umask(old);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ModeOf(m->path()), 0600u);
}

TEST_F(NamedMutexTest, WaitAndReleaseBetweenHandles) {
  auto a = NamedMutex::Create(u"Global\\L");
  auto b = NamedMutex::Open(u"Global\\L");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A release without a hold fails, and the last error tells the caller that this handle is not
  // the owner.
  EXPECT_FALSE(a->Release());
  EXPECT_EQ(GetLastError(), kErrorNotOwner);

  EXPECT_EQ(a->Wait(0), WAIT_OBJECT_0);
  // The handle counts its holds: two waits need two releases before b can get in.
  EXPECT_EQ(a->Wait(0), WAIT_OBJECT_0);  // the holder enters again
  EXPECT_EQ(b->Wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(b->Wait(30), WAIT_TIMEOUT);
  EXPECT_TRUE(a->Release());
  EXPECT_EQ(b->Wait(0), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(a->Release());
  EXPECT_FALSE(a->IsHeld());
  EXPECT_EQ(b->Wait(0), WAIT_OBJECT_0);
  // Closing a holding handle frees the mutex.
  b.reset();
  EXPECT_EQ(a->Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(a->Release());
}

TEST_F(NamedMutexTest, WaitGetsTheMutexWhenReleasedInTime) {
  auto a = NamedMutex::Create(u"T");
  auto b = NamedMutex::Open(u"T");
  // The main thread takes the mutex and the releaser thread gives it back through the same handle,
  // so the hold goes with the handle and not with the thread.
  ASSERT_EQ(a->Wait(0), WAIT_OBJECT_0);
  Thread releaser;
  ASSERT_TRUE(releaser.Start([&] {
    SleepMs(50);
    EXPECT_TRUE(a->Release());
  }));
  EXPECT_EQ(b->Wait(10000), WAIT_OBJECT_0);
  EXPECT_TRUE(releaser.Join(10000));
  EXPECT_TRUE(b->Release());
}

// Another process holds the lock; it is freed when that process ends.
TEST_F(NamedMutexTest, LockOfAnotherProcessDiesWithIt) {
  // Created before the fork, so the lock file is there when the child opens its path.
  auto m = NamedMutex::Create(u"Global\\P");
  ASSERT_NE(m, nullptr);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const std::string path = m->path();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the file itself. A descriptor inherited over fork shares its flock lock with
    // the parent's, so the two would not exclude each other.
    const int fd = open(path.c_str(), O_RDONLY);
    char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);
    // Leaves at once, without running the fixture's destructors or the rest of the test program in
    // the child.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried for its lock; without this the wait below could win the mutex
  // first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(m->Wait(20), WAIT_TIMEOUT);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(m->Wait(10000), WAIT_OBJECT_0);
  EXPECT_TRUE(m->Release());
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(NamedMutexTest, SerializationMutexesAreCreatedOnceAndOpenedAfter) {
  DBSerializationMutexes first;
  first.Create();
  ASSERT_NE(first.write(), nullptr);
  EXPECT_EQ(first.write()->path(), folder_ + "/QXML_DB_SERIALIZATION_WRITE.lock");
  for (int i = 0; i < DBSerializationMutexes::kReadCount; ++i) {
    ASSERT_NE(first.read(i), nullptr) << i;
    EXPECT_EQ(first.read(i)->path(),
              folder_ + "/QXML_DB_SERIALIZATION_READ " + std::to_string(i) + ".lock");
  }
  // An index past the last read mutex gives null, not a failure.
  EXPECT_EQ(first.read(10), nullptr);
  EXPECT_EQ(DBSerializationMutexes::ReadName(7), u"Global\\QXML_DB_SERIALIZATION_READ 7");

  // A second object (another library object or process) opens the same
  // mutexes, and one handle's lock excludes the other's.
  DBSerializationMutexes second;
  second.Create();
  ASSERT_NE(second.write(), nullptr);
  EXPECT_EQ(first.write()->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(second.write()->Wait(0), WAIT_TIMEOUT);
  // Closes while the write mutex is still held. That frees the lock for the second object, and the
  // accessor gives null from then on.
  first.Close();
  EXPECT_EQ(first.write(), nullptr);
  EXPECT_EQ(second.write()->Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(second.write()->Release());
}

TEST_F(NamedMutexTest, SerializationMutexesStayNullWhenTheFolderIsRefused) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
  chmod(folder_.c_str(), 0777);
  DBSerializationMutexes m;
  // The refusal shows only in the null accessors, so users of these mutexes must check the
  // pointers.
  m.Create();
  EXPECT_EQ(m.write(), nullptr);
  EXPECT_EQ(m.read(0), nullptr);
}

}  // namespace
}  // namespace qxml
