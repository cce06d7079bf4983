// Named mutexes as flock()ed lock files in the user's runtime folder.
#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace qxml {
namespace {

// The folder must be ours alone: a folder (not a link), owned by the
// effective user, without group or other permission bits.
bool CheckPrivateFolder(const std::string& path) {
  // lstat reports a symbolic link as the link itself, so a link to a folder fails the S_ISDIR test
  // below instead of being judged by its target.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The mask 077 covers the group and other bits: 0700 passes, 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// An existing entry is no error, but it must pass the same test as a new folder. Only the last
// component is made; a missing parent fails with mkdir's error.
bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return CheckPrivateFolder(path);
}

// A variable counts only when it holds an absolute path; an empty or relative value falls through
// to the next choice. The override is taken as it is, without "/qxml" added.
std::string FolderFromEnvironment() {
  const char* over = std::getenv(kRuntimeDirEnv);
  if (over != nullptr && over[0] == '/') return over;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/qxml";
  return "/tmp/qxml-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Neither slash is in the set, so a mapped name stays a single path component.
bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u' ' || c == u'.' || c == u'_' || c == u'-';
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool GetNamedMutexFolder(std::string* folder) {
  std::string path = FolderFromEnvironment();
  if (!MakePrivateFolder(path)) return false;
  *folder = path;
  return true;
}

bool NamedMutexFileName(std::u16string_view name, std::string* fileName) {
  // One prefix at most is dropped, in any letter case. A second one is part of the name:
  // "Global\Local\x" gives "Local_x.lock".
  if (StartsWithNoCase(name, u"Global\\")) {
    name.remove_prefix(7);
  } else if (StartsWithNoCase(name, u"Local\\")) {
    name.remove_prefix(6);
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string out;
  out.reserve(name.size() + 5);
  for (char16_t c : name) out.push_back(IsNameChar(c) ? static_cast<char>(c) : '_');
  // "." and ".." must not name the folder or its parent.
  if (out == "." || out == "..") out.assign(out.size(), '_');
  out += ".lock";
  *fileName = std::move(out);
  return true;
}

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(std::u16string_view name, bool create,
                                                     bool* alreadyExisted) {
  std::string folder, file;
  if (!GetNamedMutexFolder(&folder) || !NamedMutexFileName(name, &file)) return nullptr;
  std::string path = folder + "/" + file;
  // flock needs no write access, so read-only is enough. The lock belongs to the open file
  // description; without O_CLOEXEC a program started from here could inherit the descriptor and
  // keep the lock after this handle closes.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  bool existed = true;
  int fd = -1;
  if (create) {
    // O_EXCL makes creation and the answer to "did it exist" one atomic step. When another process
    // was first, EEXIST leads to the plain open below and existed stays true.
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      existed = false;
      // The creation mode passed the umask; the file gets exactly 0600.
      fchmod(fd, 0600);
    } else if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  if (fd < 0) {
    fd = open(path.c_str(), kFlags);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  struct stat st;
  // The test runs on the open descriptor, so it judges the very file that will be locked, whatever
  // happens to the path meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (alreadyExisted != nullptr) *alreadyExisted = existed;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, std::move(path)));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name) {
  return OpenOrCreate(name, false, nullptr);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::u16string_view name, bool* alreadyExisted) {
  return OpenOrCreate(name, true, alreadyExisted);
}

NamedMutex::~NamedMutex() {
  // Closing the descriptor drops a lock this handle holds.
  if (fd_ >= 0) close(fd_);
}

// Only the first level touches flock; nested waits just count and ignore the time-out.
DWORD NamedMutex::Wait(DWORD timeoutMs) {
  if (depth_ > 0) {
    ++depth_;
    return WAIT_OBJECT_0;
  }
  if (timeoutMs == INFINITE) {
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return WAIT_FAILED;
      }
    }
    depth_ = 1;
    return WAIT_OBJECT_0;
  }
  // flock has no time-out: poll the non-blocking form, a few milliseconds
  // apart, until the time is up.
  const uint64_t deadline = TickCountMs() + timeoutMs;
  // The lock is tried before the clock is read, so a time-out of 0 still makes one attempt. With
  // 12 ms the sleeps are about 5, 5 and 2 ms, the last cut to what remains.
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      depth_ = 1;
      return WAIT_OBJECT_0;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
    const uint64_t now = TickCountMs();
    if (now >= deadline) return WAIT_TIMEOUT;
    SleepMs(static_cast<DWORD>(std::min<uint64_t>(5, deadline - now)));
  }
}

bool NamedMutex::Release() {
  if (depth_ <= 0) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  // Only the outermost release unlocks: after two successful waits the first call takes depth_
  // from 2 to 1 and the file stays locked.
  if (--depth_ == 0 && flock(fd_, LOCK_UN) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace qxml
