// Named mutexes (CreateMutexW / OpenMutexW / WaitForSingleObject /
// ReleaseMutex / CloseHandle on a named mutex) as lock files.
//
// A named mutex is a file of mode 0600 in the calling user's runtime folder;
// holding the mutex is holding an exclusive flock() on that file. Every
// process of the user that opens the same name reaches the same file, and a
// lock dies with the process that held it (where Windows would report the
// mutex abandoned, the next waiter here simply gets it).
//
// Folder: $QXML_RUNTIME_DIR when set (tests), else $XDG_RUNTIME_DIR/qxml,
// else /tmp/qxml-<uid>. It is created with mode 0700 on first use and
// refused when it exists as anything but a folder of the calling user that
// no one else may enter (a symbolic link, another owner, group or other
// permission bits), so no other account can plant or read the lock files.
//
// Names: the namespace prefixes "Global\" and "Local\" are dropped (both
// name the one per-user namespace); every character outside A-Z, a-z, 0-9,
// blank, '.', '_' and '-' becomes '_'; ".lock" is appended.
// "Global\QXML_DB_SERIALIZATION_READ 3" -> "QXML_DB_SERIALIZATION_READ 3.lock".
#ifndef QXML_PLATFORM_NAMED_MUTEX_H_
#define QXML_PLATFORM_NAMED_MUTEX_H_

#include <memory>
#include <string>
#include <string_view>

#include "qxml/base.h"

namespace qxml {

// ERROR_NOT_OWNER: ReleaseMutex by a handle that does not hold the mutex.
constexpr DWORD kErrorNotOwner = 288;

// Environment variable that moves the lock-file folder (tests).
constexpr const char* kRuntimeDirEnv = "QXML_RUNTIME_DIR";

// The lock-file folder, created when missing. False (GetLastError set) when
// it cannot be created or fails the ownership and permission test.
[[nodiscard]] bool GetNamedMutexFolder(std::string* folder);
// The lock-file name of a mutex name (see above). False for an empty name or
// one that is empty after its prefix.
[[nodiscard]] bool NamedMutexFileName(std::u16string_view name, std::string* fileName);

// One handle on a named mutex. A handle is used by one thread at a time;
// threads that contend for a mutex each open their own handle (a handle
// that holds the lock re-enters it, as the owning thread of a Windows mutex
// does). Closing the handle (the destructor) releases a lock it holds; the
// file itself stays, since other processes may hold handles on it.
class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // OpenMutexW(SYNCHRONIZE, FALSE, name): a handle on an existing mutex;
  // NULL (GetLastError ERROR_FILE_NOT_FOUND, or another status) when no
  // mutex of that name exists or the folder is refused.
  static std::unique_ptr<NamedMutex> Open(std::u16string_view name);
  // CreateMutexW(NULL, FALSE, name): opens the mutex or creates it, not
  // owned. *alreadyExisted (may be NULL) tells which. NULL (GetLastError
  // set) on failure.
  static std::unique_ptr<NamedMutex> Create(std::u16string_view name,
                                            bool* alreadyExisted = nullptr);

  // WaitForSingleObject: WAIT_OBJECT_0 once the lock is held (again, when
  // this handle holds it already), WAIT_TIMEOUT after timeoutMs (INFINITE:
  // no limit; 0: just try), WAIT_FAILED on an I/O error.
  DWORD Wait(DWORD timeoutMs);
  // ReleaseMutex: gives up one level of holding. False (kErrorNotOwner)
  // when this handle does not hold the lock.
  [[nodiscard]] bool Release();
  bool IsHeld() const { return depth_ > 0; }
  // The lock file's POSIX path.
  const std::string& path() const { return path_; }

 private:
  NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static std::unique_ptr<NamedMutex> OpenOrCreate(std::u16string_view name, bool create,
                                                  bool* alreadyExisted);

  int fd_;
  std::string path_;
  int depth_ = 0;  // levels of holding of this handle
};

}  // namespace qxml

#endif  // QXML_PLATFORM_NAMED_MUTEX_H_
