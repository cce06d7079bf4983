// Test helpers for the tests that run the built programs (qxml, qxreg) as
// child processes: where the build is, and running a program with a
// time-out while its output is caught in files.
#ifndef QXML_TESTS_TEST_SUPPORT_H_
#define QXML_TESTS_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_env.h"

namespace qxml_test {

// The build folder ($QXML_TEST_BUILD_DIR; test_main sets it when the run
// does not): lib/ holds the library, bin/ the programs.
inline std::string BuildDir() {
  const char* dir = getenv("QXML_TEST_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Starts argv (argv[0] the program's path) with env added to the inherited
// environment, stdout and stderr going to outPath and errPath; the child's
// process id, or -1 (and a test failure) when it could not start.
inline pid_t StartProgram(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::string& outPath, const std::string& errPath) {
  if (argv.empty()) {
    ADD_FAILURE() << "no program to run";
    return -1;
  }
  // The child's environment: the inherited one with env laid over it. It
  // is built here and started with posix_spawn, so the child of a
  // multithreaded test never runs setenv (or anything else that allocates)
  // between fork and exec.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
    return -1;
  }
  return pid;
}

// Runs argv (argv[0] the program's path) with env added to the inherited
// environment. stdout and stderr go to files in scratch, so neither pipe can
// block the child. A program still running after timeout is killed: the test
// fails, exitCode stays -1 and err starts with "timed out".
inline ProgramResult RunProgram(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const std::string& scratch,
                                std::chrono::seconds timeout = std::chrono::seconds(60)) {
  ProgramResult r;
  const std::string outPath = scratch + "/stdout.txt";
  const std::string errPath = scratch + "/stderr.txt";
  const pid_t pid = StartProgram(argv, env, outPath, errPath);
  if (pid < 0) return r;
  int status = 0;
  bool finished = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << argv[0] << " did not finish";
      r.err = "timed out\n";
      finished = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (finished && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = ReadTextFile(outPath);
  r.err += ReadTextFile(errPath);
  return r;
}

// One run of a program: its arguments, the exit status it must give and a
// piece its standard output and its standard error must each hold ("" is
// in any text).
struct UsageCase {
  std::vector<std::string> args;
  int exitCode;
  const char* stdoutHas;
  const char* stderrHas;
};

// Runs each case through run (arguments -> ProgramResult) and checks it.
template <typename Run>
void ExpectUsage(const std::vector<UsageCase>& cases, Run run) {
  for (const UsageCase& c : cases) {
    const ProgramResult r = run(c.args);
    std::string what;
    for (const std::string& a : c.args) what += (what.empty() ? "" : " ") + a;
    if (what.empty()) what = "(no arguments)";
    EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err;
    EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << what << "\n" << r.err;
  }
}

// The library's Windows form of an absolute POSIX path when no [Drives]
// entry maps it: the whole tree is drive Z.
inline std::string WindowsForm(const std::string& posix) {
  std::string w = "Z:" + posix;
  for (char& c : w) {
    if (c == '/') c = '\\';
  }
  return w;
}

}  // namespace qxml_test

#endif  // QXML_TESTS_TEST_SUPPORT_H_
