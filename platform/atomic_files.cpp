/*
 * Puts a file in place in steps the caller runs in order: CopyToTempFile, one of the two renames,
 * SyncFolderOfPosix. The temporary file lies in the target's folder, so the rename stays within
 * one file system and the target never shows a half-written copy. A failed rename leaves the
 * temporary file behind.
 */
#include "platform/atomic_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/files.h"

namespace qxml {

bool PosixEntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void RemovePosixEntry(const std::string& path) { unlink(path.c_str()); }

bool DeletePosixFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // lstat does not follow links, so a link to a folder passes this test and is itself deleted.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

TempCopy CopyToTempFile(const std::string& source, const std::string& target, unsigned mode,
                        std::string* temp) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) close(in);
    return TempCopy::kSourceUnreadable;
  }
  *temp = target + ".tmp-XXXXXX";
  // Overwrites the six X in place, so *temp holds the real name from here on.
  const int out = mkostemp(temp->data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return TempCopy::kTempNotCreated;
  }
  // Flushed before any rename, or a crash could leave the target name on data that never reached
  // the disk.
  bool ok = CopyFdToEnd(in, out) && fchmod(out, static_cast<mode_t>(mode)) == 0 &&
            fsync(out) == 0;
  close(in);
  // close can report a delayed write error, which counts as a failed copy.
  if (close(out) != 0) ok = false;
  if (!ok) {
    unlink(temp->c_str());
    return TempCopy::kCopyFailed;
  }
  return TempCopy::kDone;
}

bool RenamePosixReplacing(const std::string& temp, const std::string& target) {
  return rename(temp.c_str(), target.c_str()) == 0;
}

bool RenamePosixNoReplace(const std::string& temp, const std::string& target, bool* existed) {
  *existed = false;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    *existed = true;
    return false;
  }
  // Only these errors mean the flag is unsupported; others end here with *existed false.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system has no such rename: a hard link refuses to replace
  // too; FAT volumes have neither, and there the test and the rename are
  // two steps.
  if (link(temp.c_str(), target.c_str()) == 0) {
    // Both names denote one file now; dropping this one completes the rename.
    unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) {
    *existed = true;
    return false;
  }
  if (PosixEntryExists(target)) {
    *existed = true;
    return false;
  }
  return rename(temp.c_str(), target.c_str()) == 0;
}

void SyncFolderOfPosix(const std::string& path) {
  const std::string folder = SplitPosixPath(path).first;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace qxml
