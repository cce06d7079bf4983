// qxml itunes-dump: runs qxml-itunes-dump, the program beside the host that
// reads the file with the library's iTunes reader, with the host's --lib
// (whose QXML.ini gives the drive table) and the command's own arguments.
// Its output and exit code are the command's.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_programs.h"

int RunItunesDumpCommand(int argc, char** argv) {
  std::vector<std::string> args = {qxmlhost::SiblingProgram("qxml-itunes-dump"), "--lib",
                                   qxmlhost::LibraryPath()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::string error;
  const int rc = qxmlhost::RunProgram(args, nullptr, &error);
  if (rc < 0) {
    std::fprintf(stderr, "qxml itunes-dump: %s\n", error.c_str());
    return qxmlhost::kExitFailure;
  }
  return rc;
}
