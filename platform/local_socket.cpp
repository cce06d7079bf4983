// Named pipes as Unix-domain stream sockets in the user's runtime folder.
#include "platform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/text.h"

namespace qxml {
namespace {

// Tests one UTF-16 unit at a time, so a character stored as a surrogate pair turns into two
// underscores in the file name.
bool IsSocketNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'.' || c == u'_' || c == u'-';
}

// Feeds each unit in as low byte, then high byte, whatever the machine's byte order; the products
// wrap modulo 2^64. The value becomes part of long socket names, so listener and client must
// compute it alike or they will not meet.
uint64_t Fnv1a64(std::u16string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : s) {
    h ^= static_cast<uint8_t>(c & 0xFF);
    h *= 1099511628211ull;
    h ^= static_cast<uint8_t>(c >> 8);
    h *= 1099511628211ull;
  }
  return h;
}

constexpr size_t kSunPathMax = sizeof(sockaddr_un{}.sun_path);
constexpr const char kSocketSuffix[] = ".sock";

// Fills addr for bind or connect. The path must be shorter than sun_path, because the zeroed byte
// after it serves as its terminator.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  if (path.empty() || path.size() >= kSunPathMax) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Polls fd for input together with cancel's descriptor.
DWORD PollWithCancel(int fd, Waitable* cancel, DWORD timeoutMs) {
  pollfd fds[2];
  fds[0] = {fd, POLLIN, 0};
  nfds_t n = 1;
  if (cancel != nullptr) {
    fds[1] = {cancel->WaitFd(), POLLIN, 0};
    n = 2;
  }
  // A timeout of -1 makes poll wait without limit.
  const int timeout = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs);
  for (;;) {
    const int r = poll(fds, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
    if (r == 0) return WAIT_TIMEOUT;
    // The cancel signal wins over data: a closing thread must not wait for
    // a stream that keeps coming.
    if (n == 2 && (fds[1].revents & POLLIN) != 0) return WAIT_OBJECT_0 + 1;
    // Any event counts, not just POLLIN: a hang-up or error also ends the wait, and the caller's
    // next recv or accept then reports it.
    if (fds[0].revents != 0) return WAIT_OBJECT_0;
  }
}

}  // namespace

// Maps each unit of the name after the prefix to one byte: "\\.\pipe\my app" gives "my_app.sock".
// *fileName is written only on success.
bool PipeSocketFileName(std::u16string_view pipeName, std::string* fileName) {
  const std::u16string_view prefix(kPipeNamePrefix);
  if (pipeName.size() <= prefix.size() || !EqualsNoCase(pipeName.substr(0, prefix.size()), prefix)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::u16string_view name = pipeName.substr(prefix.size());
  std::string out;
  out.reserve(name.size() + sizeof(kSocketSuffix));
  for (char16_t c : name) out.push_back(IsSocketNameChar(c) ? static_cast<char>(c) : '_');
  if (out == "." || out == "..") out.assign(out.size(), '_');
  *fileName = out + kSocketSuffix;
  return true;
}

// Uses folder/file as it is when it fits, and otherwise builds a shortened name that exactly fills
// the space available.
bool PipeSocketPath(std::u16string_view pipeName, std::string* path) {
  std::string file;
  if (!PipeSocketFileName(pipeName, &file)) return false;
  std::string folder;
  if (!GetNamedMutexFolder(&folder)) return false;
  std::string full = folder + "/" + file;
  if (full.size() < kSunPathMax) {
    *path = std::move(full);
    return true;
  }
  // Too long for a socket address: the first part of the name, then a hash
  // of the whole pipe name, so different long names stay different.
  char hash[24];
  std::snprintf(hash, sizeof(hash), "-%016llx",
                static_cast<unsigned long long>(Fnv1a64(pipeName)));
  // Everything but the kept part of the name: folder, slash, 17 characters of dash and hash, 5 of
  // suffix. With a 108-byte sun_path and a 20-byte folder that is 43, so keep is 108 - 1 - 43 = 64
  // and the path has 107 bytes. The check before the subtraction stops it from wrapping and leaves
  // at least one character of the name.
  const size_t fixed = folder.size() + 1 + std::strlen(hash) + std::strlen(kSocketSuffix);
  if (fixed + 1 >= kSunPathMax) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const size_t keep = kSunPathMax - 1 - fixed;
  *path = folder + "/" + file.substr(0, keep) + hash + kSocketSuffix;
  return true;
}

std::string SocketStatusPath(const std::string& socketPath) {
  const std::string suffix = kSocketSuffix;
  std::string base = socketPath;
  // A path that does not end in ".sock" is kept whole and merely gets ".status" appended.
  if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(),
                                                   suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  return base + ".status";
}

bool GetUserLoginName(std::u16string* name) {
  const uid_t uid = geteuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when it has no figure, hence the fallback size. The strings in pw point
  // into buf, so the name is converted while buf is still alive.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw;
  passwd* res = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
      res->pw_name != nullptr && res->pw_name[0] != 0) {
    *name = Utf8ToUtf16(res->pw_name);
    return true;
  }
  *name = Utf8ToUtf16(std::to_string(static_cast<unsigned long>(uid)));
  return true;
}

// For a stream socket the kernel records these when the connection is set up, so they do not
// follow later changes in the peer process.
bool GetPeerCredentials(int fd, PeerCredentials* out) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  out->pid = cred.pid;
  out->uid = cred.uid;
  return true;
}

LocalSocket& LocalSocket::operator=(LocalSocket&& o) noexcept {
  // Without this test, assigning a socket to itself would close its descriptor. Clearing o.fd_
  // below leaves a single owner, so the descriptor is not closed twice.
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// Resetting fd_ makes a second Close, or the destructor after it, do nothing.
void LocalSocket::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

void LocalSocket::Shutdown() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

namespace {

// The last error of a failed send: a peer that went away is a broken pipe.
void SetSendError(int error) {
  // These errors depend on how and when the peer went away; callers get one status for all of
  // them.
  if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
    SetLastError(ERROR_BROKEN_PIPE);
  } else {
    SetLastErrorFromErrno(error);
  }
}

}  // namespace

bool LocalSocket::WriteAll(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // send may accept only part of the data, so the loop goes on from what was taken. MSG_NOSIGNAL
    // turns a closed peer into EPIPE; otherwise SIGPIPE would by default end the process. With len
    // 0 nothing is sent and the call succeeds.
    const ssize_t n = send(fd_, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetSendError(errno);
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Keeps a cursor over the two pieces and moves it on after each partial send. The const_casts only
// satisfy iovec's type; sendmsg does not write to the buffers.
bool LocalSocket::WriteAll2(const void* head, size_t headLen, const void* body, size_t bodyLen) {
  iovec iov[2];
  iov[0].iov_base = const_cast<void*>(head);
  iov[0].iov_len = headLen;
  iov[1].iov_base = const_cast<void*>(body);
  iov[1].iov_len = bodyLen;
  iovec* next = iov;
  size_t left = 2;
  while (left > 0) {
    // Empty pieces are stepped over first, so two empty ones succeed without a system call.
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = left;
    const ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetSendError(errno);
      return false;
    }
    // Past what went out: whole pieces first, then into the next one.
    size_t sent = static_cast<size_t>(n);
    // Example: head 8, body 100, and 20 bytes go out. The head uses up 8, and the remaining 12
    // move the body's start, leaving 88 for the next round.
    while (left > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

DWORD LocalSocket::WaitReadable(Waitable* cancel, DWORD timeoutMs) {
  // poll ignores negative descriptors, so without this check a closed socket would wait out the
  // whole timeout, or forever with INFINITE.
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return PollWithCancel(fd_, cancel, timeoutMs);
}

// Polls before looking at the clock, so even maxMicros 0 asks once. A failed poll counts as "not
// yet". The steady clock keeps the limit unaffected by changes to the system time.
bool LocalSocket::SpinUntilReadable(uint32_t maxMicros) {
  if (fd_ < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(maxMicros);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

// With min and max equal, no byte of a following message is taken. The local count is needed
// because ReadAtLeast writes through its got pointer unconditionally, while here it may be null.
bool LocalSocket::ReadExact(void* data, size_t len, Waitable* cancel, size_t* got) {
  size_t n = 0;
  const bool ok = ReadAtLeast(data, len, len, cancel, &n);
  if (got != nullptr) *got = n;
  return ok;
}

// Asks for up to max bytes but stops once min have arrived: with min 4, max 64 and 10 bytes
// waiting, one recv returns all 10. *got is updated after each receive, so it is also right after
// a failure. A min of 0 returns at once without reading.
bool LocalSocket::ReadAtLeast(void* data, size_t min, size_t max, Waitable* cancel, size_t* got) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  *got = 0;
  while (done < min) {
    // Only with a cancel is there a wait before recv; without one, recv itself blocks and only
    // data, an error or the end of the stream gets it out.
    if (cancel != nullptr) {
      const DWORD w = PollWithCancel(fd_, cancel, INFINITE);
      if (w == WAIT_OBJECT_0 + 1) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
      }
      // With an infinite timeout this leaves WAIT_FAILED, for which PollWithCancel has already set
      // the last error.
      if (w != WAIT_OBJECT_0) return false;
    }
    const ssize_t n = recv(fd_, p + done, max - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET || errno == ENOTCONN) {
        SetLastError(ERROR_BROKEN_PIPE);
      } else {
        SetLastErrorFromErrno(errno);
      }
      return false;
    }
    // Since done < min <= max, the request is never for zero bytes, so 0 here can only mean the
    // end of the stream.
    if (n == 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    done += static_cast<size_t>(n);
    *got = done;
  }
  return true;
}

bool IsOwnSocketFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

// Anything else at path is left alone, and nothing is reported either way.
void RemoveSocketFile(const std::string& path) {
  if (IsOwnSocketFile(path)) unlink(path.c_str());
}

// The address is checked first, so a path that is too long touches nothing on disk. *out is
// assigned only once the socket listens; on earlier returns the destructor of s closes the
// descriptor.
bool ListenLocalSocket(const std::string& path, LocalSocket* out) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket file of ours is replaced (one left by a process that
    // ended); the caller decides beforehand whether a listener still runs.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // bind fails with EADDRINUSE while any file has this name, even when nobody listens on it.
    unlink(path.c_str());
  }
  LocalSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsValid()) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Mode 0600 whatever the umask (the folder is private already; this
  // keeps the file so should it ever be moved).
  chmod(path.c_str(), 0600);
  // Comes after chmod on purpose: connects are refused until listen, so nobody can get in while
  // the file still has the umask's mode. On failure the file bind created is removed again.
  if (listen(s.fd(), 64) != 0) {
    SetLastErrorFromErrno(errno);
    unlink(path.c_str());
    return false;
  }
  *out = std::move(s);
  return true;
}

DWORD AcceptLocalSocket(LocalSocket* listener, Waitable* cancel, DWORD timeoutMs,
                        LocalSocket* out) {
  for (;;) {
    const DWORD w = listener->WaitReadable(cancel, timeoutMs);
    if (w != WAIT_OBJECT_0) return w;
    // An accepted descriptor does not inherit close-on-exec from the listener, so the flag is
    // given here.
    const int fd = accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      *out = LocalSocket(fd);
      return WAIT_OBJECT_0;
    }
    // The client may have gone between poll and accept; that concerns one connection, not the
    // listener, so the wait starts over.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    SetLastErrorFromErrno(errno);
    return WAIT_FAILED;
  }
}

bool ConnectLocalSocket(const std::string& path, LocalSocket* out) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  LocalSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.IsValid()) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  for (;;) {
    if (connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    if (errno == EINTR) continue;
    // ENOENT means there is no socket file, ECONNREFUSED that one exists without a listener behind
    // it. A caller treats both as "no server".
    if (errno == ENOENT || errno == ECONNREFUSED) {
      SetLastError(ERROR_FILE_NOT_FOUND);
    } else if (errno == EAGAIN) {
      SetLastError(ERROR_PIPE_BUSY);
    } else {
      SetLastErrorFromErrno(errno);
    }
    return false;
  }
  *out = std::move(s);
  return true;
}

}  // namespace qxml
