// Template copies, database file deletion and the serialisation mutexes.
//
// The file work here talks to POSIX directly: it needs exclusive temporary
// files, an exact mode and a rename that refuses to replace, which the
// general file calls of platform/files.h do not offer.
#include "data/database_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace qxml {
namespace {

constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void RemoveCompanions(const std::string& path) {
  for (const char* suffix : kCompanionSuffixes) unlink((path + suffix).c_str());
}

// Flushes the folder entry of a rename (best effort: some file systems do
// not sync folders).
void SyncFolderOf(const std::string& path) {
  const std::string folder = SplitPosixPath(path).first;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Puts temp at target without replacing an existing target. True when temp
// now is the target; *existed when the target was there first (temp is
// then removed by the caller).
bool RenameNoReplace(const std::string& temp, const std::string& target, bool* existed) {
  *existed = false;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    *existed = true;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system has no such rename: a hard link refuses to replace
  // too; FAT volumes have neither, and there the test and the rename are
  // two steps.
  if (link(temp.c_str(), target.c_str()) == 0) {
    unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) {
    *existed = true;
    return false;
  }
  if (EntryExists(target)) {
    *existed = true;
    return false;
  }
  return rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

std::u16string GetTemplateDatabasePath() {
  const std::string folder = GetModuleDirectoryPosix();
  if (folder.empty()) return std::u16string();
  std::u16string win;
  if (!PosixToWindowsPath(folder == "/" ? "/QXDB.db" : folder + "/QXDB.db", &win)) {
    return std::u16string();
  }
  return win;
}

HRESULT CreateDatabaseFromTemplate(const WCHAR* templatePath, const WCHAR* destination,
                                   BOOL overwrite) {
  if (destination == nullptr || destination[0] == 0) return E_INVALIDARG;
  std::string target;
  if (!ResolvePath(destination, &target)) return E_FAIL;
  if (!overwrite && EntryExists(target)) return S_OK;

  std::string source;
  if (templatePath == nullptr || templatePath[0] == 0 || !ResolvePath(templatePath, &source)) {
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] No template for %s", destination);
    return E_FAIL;
  }
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) close(in);
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Template %s cannot be read",
              templatePath);
    return E_FAIL;
  }

  std::string temp = target + ".tmp-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Cannot create %s", destination);
    return E_FAIL;
  }
  // The catalogue files are readable by the service process and the host
  // alike, whatever mode the template or the umask would give.
  bool ok = qxml::CopyFdToEnd(in, out) && fchmod(out, 0644) == 0 && fsync(out) == 0;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Failed to copy the template to %s",
              destination);
    return E_FAIL;
  }

  // An old log beside the name would be replayed into the new copy.
  bool placed = false;
  if (overwrite) {
    RemoveCompanions(target);
    placed = rename(temp.c_str(), target.c_str()) == 0;
  } else {
    if (!EntryExists(target)) RemoveCompanions(target);
    bool existed = false;
    placed = RenameNoReplace(temp, target, &existed);
    if (!placed && existed) {
      // Another process made the file first; it is left as it is.
      unlink(temp.c_str());
      return S_OK;
    }
  }
  if (!placed) {
    unlink(temp.c_str());
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Failed to place the copy at %s",
              destination);
    return E_FAIL;
  }
  SyncFolderOf(target);
  return S_OK;
}

bool DeleteDatabaseFileSet(std::u16string_view path) {
  std::string target;
  if (!ResolvePath(path, &target)) return false;
  struct stat st;
  bool deleted = false;
  if (lstat(target.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (unlink(target.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
  } else {
    deleted = true;
  }
  // Companions without their file are stale either way.
  RemoveCompanions(target);
  return deleted;
}

// ---------------------------------------------------------------------------
// DBSerializationMutexes

std::u16string DBSerializationMutexes::WriteName() {
  return u"Global\\QXML_DB_SERIALIZATION_WRITE";
}

std::u16string DBSerializationMutexes::ReadName(int i) {
  return Format(u"Global\\QXML_DB_SERIALIZATION_READ %i", i);
}

void DBSerializationMutexes::Create() {
  auto openOne = [](std::unique_ptr<NamedMutex>* slot, const std::u16string& name) {
    if (*slot == nullptr) *slot = NamedMutex::Open(name);
    return *slot != nullptr;
  };
  bool all = openOne(&write_, WriteName());
  for (int i = 0; i < kReadCount; ++i) all = openOne(&read_[i], ReadName(i)) && all;
  if (all) return;
  // Each mutex that did not open is created; access is the user's own by
  // the lock folder's mode, so no security descriptor is built.
  if (write_ == nullptr) write_ = NamedMutex::Create(WriteName());
  for (int i = 0; i < kReadCount; ++i) {
    if (read_[i] == nullptr) read_[i] = NamedMutex::Create(ReadName(i));
  }
}

void DBSerializationMutexes::Close() {
  write_.reset();
  for (auto& m : read_) m.reset();
}

}  // namespace qxml
