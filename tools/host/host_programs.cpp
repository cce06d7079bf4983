/*
 * Runs another program as a child process and, on request, collects its standard output in memory.
 * With out set, a pipe replaces the child's stdout and is read to its end before the child is
 * waited for; in that order a child that writes more than the pipe holds does not block forever.
 */
#include "tools/host/host_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/host/host_library.h"

extern char** environ;

namespace qxmlhost {

std::string SiblingProgram(const char* name) { return ExecutableDir() + "/" + name; }

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    // The copy made by dup2 does not carry close-on-exec, so the child keeps stdout and loses both
    // original pipe ends.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  // Whatever the host buffered goes out before the program writes.
  std::fflush(stdout);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The host's copy of the write end has to go, or the read loop would never see the end of the
  // output.
  if (out != nullptr) close(pipeFds[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    if (out != nullptr) close(pipeFds[0]);
    *error = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  if (out != nullptr) {
    char buf[65536];
    while (true) {
      const ssize_t n = read(pipeFds[0], buf, sizeof(buf));
      if (n > 0) {
        out->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipeFds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace qxmlhost
