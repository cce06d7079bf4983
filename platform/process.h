// Processes: CreateProcessW / ShellExecuteW (hidden), WaitForSingleObject on
// a process handle, GetExitCodeProcess, TerminateProcess, and a process
// snapshot walk (CreateToolhelp32Snapshot) to find a running program by its
// executable name.
//
// A program is always started from an argument vector (argv[0] is the
// program's path, POSIX form), never from one command string, so no text
// is ever interpreted by a shell. The child gets stdin from /dev/null
// ("hidden": there is no window to show), keeps stdout and stderr, inherits
// no other descriptor, and has the parent's environment and working folder.
#ifndef QXML_PLATFORM_PROCESS_H_
#define QXML_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "qxml/base.h"

namespace qxml {

constexpr DWORD STILL_ACTIVE = 259;

// A started child process. Waitable: signalled once the child has ended
// (WaitForAny may cover it together with events). Move-only. The
// destructor neither waits for nor stops a child that still runs; such a
// child is put on a process-wide list and reaped (without blocking) by later
// calls of this header, so it does not stay a zombie for long.
// Thread-safe for Wait/GetExitCode/Terminate from several threads.
class Process final : public Waitable {
 public:
  Process() = default;
  ~Process() override;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // CreateProcessW: starts argv[0] with argv (posix_spawn; PATH is not
  // searched). False (GetLastError set: ERROR_FILE_NOT_FOUND for a missing
  // program, ERROR_ACCESS_DENIED for one that may not be run,
  // ERROR_INVALID_PARAMETER for an empty argv) when it could not be
  // started; this object is then empty.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv);
  // CreateProcessW with a command line and no application name: the line
  // is split by the Windows rules (SplitWindowsCommandLine) into argv, each
  // argument taken as UTF-8, and started as Start does; no shell reads it.
  // False (ERROR_INVALID_PARAMETER for a line without arguments) as Start.
  [[nodiscard]] bool StartCommandLine(std::u16string_view commandLine);
  bool IsValid() const { return pidfd_ >= 0; }
  pid_t Pid() const { return pid_; }

  // WaitForSingleObject: WAIT_OBJECT_0 once the child has ended,
  // WAIT_TIMEOUT, or WAIT_FAILED for an empty object.
  DWORD Wait(DWORD timeoutMs);
  // GetExitCodeProcess: STILL_ACTIVE while it runs; then its exit status,
  // the code given to Terminate when Terminate ended it, or 128 + signal
  // number when another signal did. False for an empty object.
  [[nodiscard]] bool GetExitCode(DWORD* code);
  // TerminateProcess: kills the child (SIGKILL) and records exitCode as its
  // exit code. False when the child had already ended or the signal could
  // not be sent.
  [[nodiscard]] bool Terminate(UINT exitCode);

  int WaitFd() const override { return pidfd_; }
  [[nodiscard]] bool TryAcquire() override { return true; }

 private:
  void Reap(bool block);  // collects the exit status once the child ended
  void Release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::unique_ptr<std::mutex> mu_;  // guards the fields below
  bool reaped_ = false;
  bool terminated_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  UINT terminateCode_ = 0;
};

// ShellExecuteW(SW_HIDE) of a program the library never waits for: starts
// argv[0] with argv, detached (its own session; reaped by init, not by this
// process), stdin from /dev/null. False (GetLastError set) when it could not
// be started; *pid (may be NULL) receives its process id.
[[nodiscard]] bool StartDetachedProcess(const std::vector<std::string>& argv, pid_t* pid = nullptr);

// Finds a running process whose executable name (the last component of
// /proc/<pid>/exe, else of its argv[0], else its comm) equals exeName
// exactly (case-sensitive). Zombies do not count. The lowest matching pid
// wins. False when none matches or /proc cannot be read.
[[nodiscard]] bool FindProcessByExeName(const std::string& exeName, pid_t* pid);

// CommandLineToArgvW: the arguments of a Windows command line. The first
// (the program) ends at the next quote when it starts with one, else at
// white space, and takes backslashes as they stand. The others are
// separated by spaces and tabs outside quotes; 2n backslashes before a
// quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 give n backslashes and a literal quote, backslashes before anything
// else stay as they are; inside a quoted part a doubled quote is a literal
// quote (every third quote of a run, as Windows counts them). An empty or
// blank line gives no arguments.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view commandLine);
// Appends arg (after a space when *commandLine is not empty) in the form
// SplitWindowsCommandLine reads back as exactly arg, as an argument after
// the first: quoted when it is empty or holds white space or a quote, with
// the backslashes before a quote and before the closing quote doubled.
void AppendWindowsArgument(std::u16string_view arg, std::u16string* commandLine);

}  // namespace qxml

#endif  // QXML_PLATFORM_PROCESS_H_
