// The whole-file steps: the temporary copy with its mode, the renames with
// and without replacing, the deletion of a file, and the two small POSIX
// helpers beside them (link resolution, random bytes).
#include "platform/atomic_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/random.h"
#include "test_env.h"

namespace qxml {
namespace {

using qxml_test::ReadTextFile;
using qxml_test::TempDir;
using qxml_test::WriteTextFile;

// The copy is the first half of a two-step write. It leaves a finished file beside the target, and
// one of the renames tested below then gives it the target's name.
TEST(AtomicFilesTest, TempCopyHoldsTheBytesWithTheGivenMode) {
  TempDir dir;
  WriteTextFile(dir / "source", "template bytes");
  // The source gets 0600 while 0644 is asked for, so the mode check below fails if the copy takes
  // over the source's mode.
  chmod((dir / "source").c_str(), 0600);
  std::string temp;
  ASSERT_EQ(CopyToTempFile(dir / "source", dir / "target", 0644, &temp), TempCopy::kDone);
  // rfind with start position 0 can match at index 0 or nowhere, so this is a prefix test. The
  // prefix also places the copy in the target's own folder, which matters because a rename cannot
  // cross file systems.
  EXPECT_EQ(temp.rfind(dir / "target.tmp-", 0), 0u) << temp;
  EXPECT_EQ(ReadTextFile(temp), "template bytes");
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(PosixEntryExists(dir / "target"));
}

TEST(AtomicFilesTest, TempCopyRefusesWhatIsNoRegularFileOrHasNoFolder) {
  TempDir dir;
  std::string temp;
  EXPECT_EQ(CopyToTempFile(dir / "missing", dir / "target", 0644, &temp),
            TempCopy::kSourceUnreadable);
  // POSIX lets a folder be opened for reading, so a successful open alone does not prove a usable
  // source.
  EXPECT_EQ(CopyToTempFile(dir.path(), dir / "target", 0644, &temp),
            TempCopy::kSourceUnreadable);
  // With a readable source in place, the missing target folder is what remains to fail, and it has
  // its own result value.
  WriteTextFile(dir / "source", "x");
  EXPECT_EQ(CopyToTempFile(dir / "source", dir / "no-folder/target", 0644, &temp),
            TempCopy::kTempNotCreated);
}

TEST(AtomicFilesTest, NoReplaceRenameKeepsAnExistingTarget) {
  TempDir dir;
  WriteTextFile(dir / "temp", "new");
  WriteTextFile(dir / "target", "old");
  bool existed = false;
  // The flag tells a taken name from other failures. The temporary file survives the refusal, so
  // the caller still has it to retry or remove.
  EXPECT_FALSE(RenamePosixNoReplace(dir / "temp", dir / "target", &existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(ReadTextFile(dir / "target"), "old");
  EXPECT_TRUE(PosixEntryExists(dir / "temp"));

  RemovePosixEntry(dir / "target");
  EXPECT_TRUE(RenamePosixNoReplace(dir / "temp", dir / "target", &existed));
  // The flag still holds true from the refused call, so this also shows that a successful call
  // writes it.
  EXPECT_FALSE(existed);
  EXPECT_EQ(ReadTextFile(dir / "target"), "new");
  EXPECT_FALSE(PosixEntryExists(dir / "temp"));
  SyncFolderOfPosix(dir / "target");  // best effort; must not disturb the file
  EXPECT_EQ(ReadTextFile(dir / "target"), "new");
}

TEST(AtomicFilesTest, ReplacingRenameReplaces) {
  TempDir dir;
  WriteTextFile(dir / "temp", "new");
  WriteTextFile(dir / "target", "old");
  EXPECT_TRUE(RenamePosixReplacing(dir / "temp", dir / "target"));
  EXPECT_EQ(ReadTextFile(dir / "target"), "new");
  // The first rename used up the temporary file, so the same call now has no source.
  EXPECT_FALSE(RenamePosixReplacing(dir / "temp", dir / "target"));
}

TEST(AtomicFilesTest, DeleteRemovesFilesAndLinksButNotFolders) {
  TempDir dir;
  WriteTextFile(dir / "file", "x");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  // The link goes first, while its target exists, to show that the link itself is removed and not
  // followed.
  EXPECT_TRUE(DeletePosixFile(dir / "link"));
  EXPECT_TRUE(PosixEntryExists(dir / "file"));
  EXPECT_TRUE(DeletePosixFile(dir / "file"));
  EXPECT_FALSE(PosixEntryExists(dir / "file"));

  EXPECT_FALSE(DeletePosixFile(dir / "file"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(DeletePosixFile(dir / "folder"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(PosixEntryExists(dir / "folder"));
}

TEST(AtomicFilesTest, SymlinkResolvesOnlyLinksWithATarget) {
  TempDir dir;
  WriteTextFile(dir / "file", "x");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  std::string target;
  ASSERT_TRUE(ResolveSymlinkPosix(dir / "link", &target));
  // The expected path is canonical because the temporary folder may itself lie behind a link.
  EXPECT_EQ(target, std::filesystem::canonical(dir / "file").string());
  // An existing plain file also gives false, so a false result does not mean that the path is
  // missing.
  EXPECT_FALSE(ResolveSymlinkPosix(dir / "file", &target));
  EXPECT_FALSE(ResolveSymlinkPosix(dir / "dangling", &target));
  EXPECT_FALSE(ResolveSymlinkPosix(dir / "missing", &target));
}

TEST(AtomicFilesTest, RandomBytesFillTheWholeBuffer) {
  // Two 32-byte draws are equal, or either all zero, with a chance far
  // below anything a test run could meet.
  unsigned char a[32], b[32], zero[32] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
  EXPECT_TRUE(RandomBytes(a, 0));
}

}  // namespace
}  // namespace qxml
