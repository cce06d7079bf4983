// qxml: the command-line host of the media library. It loads libqxml.so
// with dlopen and drives the library object through its interfaces, as an
// application would.
//
//   qxml [--lib PATH] [--client] COMMAND [ARGS...]
//   qxml --help | qxml COMMAND --help
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml [--lib PATH] [--client] COMMAND [ARGS...]\n"
               "\n"
               "Loads the media library (default: ../lib/libqxml.so beside qxml) and runs\n"
               "one command. POSIX paths on the command line are turned into the library's\n"
               "Windows form through the drive table of the QXML.ini beside the library.\n"
               "\n"
               "commands:\n");
  qxmlhost::PrintCommandList(out);
  std::fprintf(out,
               "\n"
               "  --lib PATH   the library to load\n"
               "  --client     run the command through the service process (client mode;\n"
               "               the service is started when it does not run)\n"
               "  --help       this text; 'qxml COMMAND --help' describes a command\n");
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  // Stops at the first argument without a leading dash, an empty one included, and takes it as the
  // command; options after it are left for the command to parse.
  while (i < argc && argv[i][0] == '-') {
    // Options take effect in order, so an unknown option before --help still ends in a usage
    // error.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return qxmlhost::kExitOk;
    }
    if (std::strcmp(argv[i], "--client") == 0) {
      qxmlhost::SetClientMode(true);
      ++i;
      continue;
    }
    std::string error;
    // This branch continues without touching i, so TakeLibOption has to move i past what it took,
    // or the loop would read the same argument again. A true result can still carry an error,
    // hence the check on the text.
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml: %s\n", error.c_str());
        return qxmlhost::kExitUsage;
      }
      continue;
    }
    std::fprintf(stderr, "qxml: unknown option '%s'\n", argv[i]);
    PrintUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  if (i >= argc) {
    std::fprintf(stderr, "qxml: no command given\n");
    PrintUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  const qxmlhost::HostCommand* command = qxmlhost::FindCommand(argv[i]);
  if (command == nullptr) {
    std::fprintf(stderr, "qxml: unknown command '%s'\n", argv[i]);
    PrintUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  // Shifts the arguments so that the command's name becomes its argv[0]: for "qxml --client scan
  // a.jpg", i is 2 and the command gets argc 2 with "scan" and "a.jpg".
  return command->run(argc - i, argv + i);
}
