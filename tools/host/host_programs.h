// Programs installed beside the host that do work the host leaves out of
// its own process: those that use the library's code directly rather than
// through its interfaces (qxml-itunes-dump, qxml-query-text).
#ifndef QXML_TOOLS_HOST_HOST_PROGRAMS_H_
#define QXML_TOOLS_HOST_HOST_PROGRAMS_H_

#include <string>
#include <vector>

namespace qxmlhost {

// The path of the program of this name in the host's own folder.
std::string SiblingProgram(const char* name);

// Runs argv (argv[0] the program's path) without a shell and waits for it.
// Its stdin and stderr are the host's; its stdout too, unless out is given,
// which then receives everything it wrote there. Returns its exit code
// (128 + the signal when a signal ended it), or -1 with *error set when it
// could not be started.
int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* error);

}  // namespace qxmlhost

#endif  // QXML_TOOLS_HOST_HOST_PROGRAMS_H_
