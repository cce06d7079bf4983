// Child processes: posix_spawn from an argument vector, a pidfd to wait on,
// waitid to collect the exit status.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/error.h"
#include "platform/text.h"

// Starts child processes, follows them to their exit status, finds running ones by executable
// name, and splits or builds Windows command lines. A started child is held by its pid and a
// pidfd; waiting, polling and terminating all go through Reap, which collects the status once
// under the object's mutex and keeps it. A child still running when its object lets go, or one
// started detached, goes to a shared orphan list that later starts sweep. Locks are taken in one
// order, the object's mutex before the orphan list's.
extern char** environ;

namespace qxml {

namespace {

// Called through syscall(): the C library's header of these two lacks C
// linkage in the release this builds against.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Children whose Process object went away while they ran; reaped without
// blocking by later calls.
std::mutex g_orphanMu;
std::vector<pid_t> g_orphans;  // guarded by g_orphanMu

// An ended child keeps its pid until it is collected, so a listed pid does not pass to a stranger.
// waitpid gives 0 for a child still running, which stays listed; ECHILD means someone else
// collected it, so the entry is dropped.
void ReapOrphans() {
  std::lock_guard<std::mutex> lock(g_orphanMu);
  g_orphans.erase(std::remove_if(g_orphans.begin(), g_orphans.end(),
                                 [](pid_t p) {
                                   const pid_t r = waitpid(p, nullptr, WNOHANG);
                                   return r == p || (r < 0 && errno == ECHILD);
                                 }),
                  g_orphans.end());
}

// The pointers borrow the strings of argv, which must outlive the result and stay unchanged. The
// closing null is the end mark posix_spawn requires.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

// Takes the error number posix_spawn returns; that function reports failure by its result, not
// through errno.
DWORD SpawnError(int err) {
  if (err == ENOENT || err == ENOTDIR) return ERROR_FILE_NOT_FOUND;
  if (err == EACCES || err == ENOEXEC || err == EPERM) return ERROR_ACCESS_DENIED;
  return Win32ErrorFromErrno(err);
}

// posix_spawn with stdin from /dev/null and no descriptor but 0-2 passed on.
int Spawn(const std::vector<std::string>& argv, bool newSession, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Closing everything from 3 up keeps the host's files, sockets and locks out of the child; 1 and
  // 2 stay shared with the host.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The child starts with default signal handling and an empty mask,
  // whatever the host did to its own.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal set and mask stored above take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  auto ptrs = ArgvPointers(argv);
  // argv[0] is used as a path; posix_spawn does not search PATH, so a bare name means a file in
  // the current folder.
  const int r = posix_spawn(pid, argv[0].c_str(), &fa, &attr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return r;
}

bool CheckArgv(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

Process::~Process() { Release(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

// The old child is let go first, and the source ends with both ids at -1, so its destructor does
// nothing and the pidfd has one owner.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    mu_ = std::move(other.mu_);
    reaped_ = other.reaped_;
    terminated_ = other.terminated_;
    exitCode_ = other.exitCode_;
    terminateCode_ = other.terminateCode_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

void Process::Release() {
  if (pidfd_ < 0) return;
  {
    // This inner scope ends before mu_ is reset below: the mutex must be unlocked before it is
    // destroyed.
    std::lock_guard<std::mutex> lock(*mu_);
    Reap(false);
    if (!reaped_) {
      std::lock_guard<std::mutex> olock(g_orphanMu);
      g_orphans.push_back(pid_);
    }
  }
  close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  mu_.reset();
}

// Whatever child the object held is released before the arguments are checked, so a failed Start
// also leaves it without a process.
bool Process::Start(const std::vector<std::string>& argv) {
  Release();
  ReapOrphans();
  if (!CheckArgv(argv)) return false;
  pid_t pid = -1;
  const int r = Spawn(argv, false, &pid);
  if (r != 0) {
    SetLastError(SpawnError(r));
    return false;
  }
  const int fd = PidfdOpen(pid);
  if (fd < 0) {
    // errno is saved first because kill and waitpid may overwrite it. The child is killed and
    // collected, since without a pidfd this object could not follow it.
    const int e = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastErrorFromErrno(e);
    return false;
  }
  pid_ = pid;
  pidfd_ = fd;
  mu_ = std::make_unique<std::mutex>();
  reaped_ = false;
  terminated_ = false;
  exitCode_ = STILL_ACTIVE;
  return true;
}

// A blank command line yields no arguments, and Start then fails with ERROR_INVALID_PARAMETER.
bool Process::StartCommandLine(std::u16string_view commandLine) {
  std::vector<std::string> argv;
  for (const std::u16string& arg : SplitWindowsCommandLine(commandLine)) {
    argv.push_back(Utf16ToUtf8(arg));
  }
  return Start(argv);
}

// Caller holds *mu_.
void Process::Reap(bool block) {
  if (reaped_) return;
  siginfo_t si;
  // With WNOHANG, waitid also returns 0 when the child is still running; a si_pid left at zero
  // tells that case apart.
  std::memset(&si, 0, sizeof si);
  int r;
  do {
    r = waitid(P_PIDFD, static_cast<id_t>(pidfd_), &si, WEXITED | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r != 0 && errno == ECHILD) {
    // Reaped behind our back (a host that ignores SIGCHLD): it has ended,
    // with a status nobody can know.
    reaped_ = true;
    exitCode_ = terminated_ ? terminateCode_ : 0;
    return;
  }
  if (r != 0 || si.si_pid == 0) return;  // still running
  reaped_ = true;
  // After a successful Terminate its code is reported however the child ended, as Windows does.
  if (terminated_) {
    exitCode_ = terminateCode_;
  } else if (si.si_code == CLD_EXITED) {
    exitCode_ = static_cast<DWORD>(si.si_status);
  } else {
    // A death by signal follows the shell's convention: SIGSEGV, 11, gives 139.
    exitCode_ = 128u + static_cast<DWORD>(si.si_status);
  }
}

DWORD Process::Wait(DWORD timeoutMs) {
  if (pidfd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Waitable* self = this;
  // The mutex is not held while waiting, so another thread can still call Terminate or
  // GetExitCode.
  const DWORD r = WaitForAny(&self, 1, timeoutMs);
  if (r == WAIT_OBJECT_0) {
    std::lock_guard<std::mutex> lock(*mu_);
    Reap(true);  // the pidfd is readable: the child has ended
  }
  return r;
}

bool Process::GetExitCode(DWORD* code) {
  if (pidfd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> lock(*mu_);
  Reap(false);
  *code = reaped_ ? exitCode_ : STILL_ACTIVE;
  return true;
}

// Sends the kill without waiting for the end. Until the child is really gone, GetExitCode can
// still give STILL_ACTIVE; Wait returns once it has ended.
bool Process::Terminate(UINT exitCode) {
  if (pidfd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> lock(*mu_);
  Reap(false);
  if (reaped_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The pidfd names this child even if its pid were reused.
  if (PidfdSendSignal(pidfd_, SIGKILL) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  terminated_ = true;
  terminateCode_ = exitCode;
  return true;
}

bool StartDetachedProcess(const std::vector<std::string>& argv, pid_t* pid) {
  ReapOrphans();
  if (!CheckArgv(argv)) return false;
  pid_t child = -1;
  const int r = Spawn(argv, true, &child);
  if (r != 0) {
    SetLastError(SpawnError(r));
    return false;
  }
  // The pid is only a number to the caller: once the child ends and a later start sweeps the list,
  // the system may reuse it.
  if (pid != nullptr) *pid = child;
  // Nobody here waits for it; the orphan list reaps it once it ends.
  std::lock_guard<std::mutex> lock(g_orphanMu);
  g_orphans.push_back(child);
  return true;
}

namespace {

std::string BaseName(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The executable name of a process, as a snapshot's szExeFile gives it.
std::string ExeNameOf(const std::string& procDir) {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // Linux appends this mark to the link when the running file was removed or replaced; without
    // the cut such a process would not match its name.
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      target.resize(target.size() - deleted.size());
    }
    return BaseName(target);
  }
  // The link can be unreadable, as for another user's process. Then argv[0], up to the first null
  // byte, serves, and last the kernel's short name, which is cut to 15 characters.
  std::ifstream cmd(procDir + "/cmdline", std::ios::binary);
  std::string arg0;
  if (std::getline(cmd, arg0, '\0') && !arg0.empty()) return BaseName(arg0);
  std::ifstream comm(procDir + "/comm");
  std::string c;
  std::getline(comm, c);
  return c;
}

bool IsZombie(const std::string& procDir) {
  std::ifstream st(procDir + "/stat");
  std::string s;
  std::getline(st, s);
  // The name in parentheses may itself hold blanks and parentheses, so the last ')' is sought: in
  // "12 (a) b) Z 1" the state is two places after it.
  const size_t paren = s.rfind(')');
  return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z';
}

}  // namespace

// The lowest matching pid wins; the comparison is exact, including case. Zombies are passed over
// because their short name can still match.
bool FindProcessByExeName(const std::string& exeName, pid_t* pid) {
  DIR* d = opendir("/proc");
  if (d == nullptr) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  pid_t best = -1;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long p = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || p <= 0) continue;
    // Tested before the name so that no /proc files are read for a pid that could not win.
    if (best != -1 && p >= best) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (ExeNameOf(dir) == exeName && !IsZombie(dir)) best = static_cast<pid_t>(p);
  }
  closedir(d);
  if (best == -1) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  if (pid != nullptr) *pid = best;
  return true;
}

// The first argument has simpler rules than the rest: it ends at the closing quote, or at a blank
// when unquoted, and its backslashes stay literal.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [&](size_t k) { return k < n && (line[k] == u' ' || line[k] == u'\t'); };
  while (blank(i)) ++i;
  if (i >= n) return args;
  // The program: no backslash or quote processing.
  std::u16string arg;
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') arg.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !blank(i)) arg.push_back(line[i++]);
  }
  args.push_back(std::move(arg));
  while (blank(i)) ++i;
  if (i >= n) return args;
  arg.clear();
  bool inArg = true;   // an argument has begun (it may still be empty)
  int quotes = 0;      // quote state: odd while inside a quoted part
  size_t backslashes = 0;
  while (i < n) {
    const char16_t c = line[i];
    if ((c == u' ' || c == u'\t') && quotes == 0) {
      // inArg, not the text, decides whether an argument is stored, so "" yields an empty argument
      // while a run of blanks yields none.
      if (inArg) args.push_back(std::move(arg));
      arg.clear();
      inArg = false;
      backslashes = 0;
      ++i;
      continue;
    }
    inArg = true;
    if (c == u'\\') {
      arg.push_back(c);
      ++backslashes;
      ++i;
    } else if (c == u'"') {
      // Backslashes were stored as they came and are now halved. Two before a quote leave one and
      // the quote toggles quoting; three leave one and a literal quote.
      if (backslashes % 2 == 0) {
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg.push_back(u'"');
      }
      backslashes = 0;
      ++i;
      // A run of further quotes: every third one is a literal quote.
      while (i < n && line[i] == u'"') {
        if (++quotes == 3) {
          arg.push_back(u'"');
          quotes = 0;
        }
        ++i;
      }
      // Two quotes mean opened and closed again, so the state returns to 0 and the next blank ends
      // the argument.
      if (quotes == 2) quotes = 0;
    } else {
      arg.push_back(c);
      backslashes = 0;
      ++i;
    }
  }
  if (inArg) args.push_back(std::move(arg));
  return args;
}

// Writes an argument so that SplitWindowsCommandLine reads it back unchanged in any place after
// the program. Without blanks or quotes it goes in bare, since backslashes are special only before
// a quote.
void AppendWindowsArgument(std::u16string_view arg, std::u16string* commandLine) {
  if (!commandLine->empty()) commandLine->push_back(u' ');
  const bool quote = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string_view::npos;
  if (!quote) {
    commandLine->append(arg);
    return;
  }
  commandLine->push_back(u'"');
  size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Each pending backslash is doubled and one more escapes the quote: a\"b is written
      // "a\\\"b".
      commandLine->append(backslashes * 2 + 1, u'\\');
      commandLine->push_back(u'"');
    } else {
      commandLine->append(backslashes, u'\\');
      commandLine->push_back(c);
    }
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quote and are doubled, or they would escape it:
  // "a b\" with one backslash becomes "a b\\".
  commandLine->append(backslashes * 2, u'\\');
  commandLine->push_back(u'"');
}

}  // namespace qxml
