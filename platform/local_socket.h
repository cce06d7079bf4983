// Named pipes (CreateNamedPipeW / ConnectNamedPipe / CreateFileW on a pipe /
// ReadFile / WriteFile / DisconnectNamedPipe) as Unix-domain stream sockets.
//
// A pipe "\\.\pipe\NAME" is the socket file NAME.sock in the user's runtime
// folder, the folder of the named mutexes (platform/named_mutex.h: created
// 0700, refused unless it is a folder of the user and not a link). Every
// character of NAME outside A-Z, a-z, 0-9, '.', '_' and '-' becomes '_';
// a name whose path would not fit a socket address keeps its first part and
// ends in a hash of the whole name instead.
//
// Descriptors are close-on-exec; writes never raise SIGPIPE (a closed peer
// is an error of the write); reads and writes loop until their exact length
// or fail. Each read may be cut short by a "cancel" waitable (an event set
// by the closing thread): the read then fails with ERROR_OPERATION_ABORTED.
#ifndef QXML_PLATFORM_LOCAL_SOCKET_H_
#define QXML_PLATFORM_LOCAL_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sync.h"
#include "qxml/base.h"

namespace qxml {

constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// The text in front of every pipe name.
constexpr char16_t kPipeNamePrefix[] = u"\\\\.\\pipe\\";

// The socket file name of a pipe name (no folder): false for a name without
// the "\\.\pipe\" prefix (any case) or with nothing after it.
[[nodiscard]] bool PipeSocketFileName(std::u16string_view pipeName, std::string* fileName);
// The socket path of a pipe name in the runtime folder (created when
// missing). False (GetLastError set) for a bad name or a refused folder.
[[nodiscard]] bool PipeSocketPath(std::u16string_view pipeName, std::string* path);

// The status file a listener keeps beside its socket: the socket path with
// ".sock" replaced by ".status".
std::string SocketStatusPath(const std::string& socketPath);

// GetUserNameW: the login name of the process's effective user (the
// numeric id when the user has no entry). False when it cannot be read.
[[nodiscard]] bool GetUserLoginName(std::u16string* name);

// The credentials of the process at the other end of a connected socket
// (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
};
[[nodiscard]] bool GetPeerCredentials(int fd, PeerCredentials* out);

// An owned socket descriptor; closed by the destructor. Shutdown() ends
// every read and write blocked on it in other threads (they fail) without
// closing the descriptor, so no other thread's descriptor number is reused
// under it.
class LocalSocket {
 public:
  LocalSocket() = default;
  explicit LocalSocket(int fd) : fd_(fd) {}
  ~LocalSocket() { Close(); }
  LocalSocket(LocalSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LocalSocket& operator=(LocalSocket&& o) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();
  void Shutdown();
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Writes all len bytes. False (GetLastError: ERROR_BROKEN_PIPE for a
  // closed peer) otherwise.
  [[nodiscard]] bool WriteAll(const void* data, size_t len);
  // Writes head's headLen bytes, then body's bodyLen bytes, as one stream
  // in as few system calls as they allow (one while the socket has room),
  // so the peer wakes once for a whole message. Fails as WriteAll.
  [[nodiscard]] bool WriteAll2(const void* head, size_t headLen, const void* body, size_t bodyLen);
  // Reads exactly len bytes. False when the peer closed first
  // (ERROR_BROKEN_PIPE; *got, may be NULL, says how many came), on an
  // error, or when cancel (may be NULL) was signalled
  // (ERROR_OPERATION_ABORTED).
  [[nodiscard]] bool ReadExact(void* data, size_t len, Waitable* cancel = nullptr, size_t* got = nullptr);
  // Reads at least min and at most max bytes (min <= max), in as few
  // receives as the peer's writes allow: *got says how many came. Fails
  // as ReadExact when fewer than min came.
  [[nodiscard]] bool ReadAtLeast(void* data, size_t min, size_t max, Waitable* cancel,
                                 size_t* got);
  // Waits until bytes (or the peer's close) can be read: WAIT_OBJECT_0,
  // WAIT_OBJECT_0 + 1 when cancel was signalled, WAIT_TIMEOUT, WAIT_FAILED.
  DWORD WaitReadable(Waitable* cancel, DWORD timeoutMs);
  // Asks, again and again without sleeping, whether bytes (or the peer's
  // close) can be read, for at most maxMicros: true as soon as they can.
  // A blocking read that follows then finds them at once. An answer that
  // is due within tens of microseconds costs less this way than the
  // wake-up of a thread put to sleep, which on a virtual machine can take
  // as long as the work itself.
  bool SpinUntilReadable(uint32_t maxMicros);

 private:
  int fd_ = -1;
};

// A listening socket at path (a stale socket file of the user is replaced;
// anything else there is refused). Mode 0600, backlog 64.
[[nodiscard]] bool ListenLocalSocket(const std::string& path, LocalSocket* out);
// Takes the next connection: WAIT_OBJECT_0 with *out set, WAIT_OBJECT_0 + 1
// when cancel was signalled, WAIT_TIMEOUT, WAIT_FAILED.
DWORD AcceptLocalSocket(LocalSocket* listener, Waitable* cancel, DWORD timeoutMs,
                        LocalSocket* out);
// Connects to the socket at path. False with GetLastError
// ERROR_FILE_NOT_FOUND when no one listens there (no file, or a stale one),
// ERROR_PIPE_BUSY when the listener's queue is full, else another status.
[[nodiscard]] bool ConnectLocalSocket(const std::string& path, LocalSocket* out);
// True when path is a socket file owned by the effective user (lstat, so
// not a link).
[[nodiscard]] bool IsOwnSocketFile(const std::string& path);
// Removes the socket file at path when it is one of the user's.
void RemoveSocketFile(const std::string& path);

}  // namespace qxml

#endif  // QXML_PLATFORM_LOCAL_SOCKET_H_
