// qxml service status: whether the service process of client mode runs for
// this user and the QXML.ini beside the library, and which sockets it
// serves: its API socket and the callback socket of each connected client
// (from the status file the service keeps beside its socket).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

void PrintServiceUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml [--lib PATH] service status\n"
               "\n"
               "Tells whether the service process (MusicQXMLSvc.exe beside the library) runs\n"
               "for this user and the ApplicationName of the QXML.ini beside the library,\n"
               "with its process id, its API socket and the callback socket of each client it\n"
               "serves. Exit status 0 when it runs, 1 when it does not or cannot be asked,\n"
               "2 for a bad command line.\n");
}

// For "/lib.so" the result is empty, which still gives "/QXML.ini" once the caller adds its slash;
// a name without a slash gives ".".
std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int RunServiceCommand(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintServiceUsage(stdout);
    return qxmlhost::kExitOk;
  }
  // argv[0] is the command word, so exactly one argument may follow it.
  if (argc != 2 || std::strcmp(argv[1], "status") != 0) {
    PrintServiceUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  const std::string ini = DirOf(qxmlhost::LibraryPath()) + "/QXML.ini";
  qxml::IniFile file;
  // Without the settings file every value keeps its default.
  (void)file.Load(ini);
  // An absent key and an absent file both give the empty default, which ends the command below, as
  // no socket name can be built without it.
  const std::u16string app = file.GetString(u"General", u"ApplicationName", u"");
  std::u16string user;
  if (app.empty() || !qxml::GetUserLoginName(&user)) {
    std::fprintf(stderr, "qxml service: no [General] ApplicationName in %s\n",
                 qxmlhost::Printable(std::string_view(ini)).c_str());
    return qxmlhost::kExitFailure;
  }
  std::string api;
  // User "ann" and application "Player" give the prefix followed by "ann_Player_MediaLibrary". The
  // probe reaches the service only if this is the very name it listens on.
  if (!qxml::PipeSocketPath(std::u16string(qxml::kPipeNamePrefix) + user + u"_" + app +
                                u"_MediaLibrary",
                            &api)) {
    std::fprintf(stderr, "qxml service: the runtime folder cannot be used\n");
    return qxmlhost::kExitFailure;
  }
  qxml::LocalSocket probe;
  qxml::PeerCredentials peer;
  // A connection decides, not the presence of the socket's file, because a file left behind by an
  // ended process refuses connections. The peer's credentials supply the pid and must be read
  // before the probe is closed.
  const bool running = qxml::ConnectLocalSocket(api, &probe) &&
                       qxml::GetPeerCredentials(probe.fd(), &peer);
  probe.Close();
  if (!running) {
    std::printf("service: not running\napi socket: %s\n",
                qxmlhost::Printable(std::string_view(api)).c_str());
    return qxmlhost::kExitFailure;
  }
  std::printf("service: running, pid %ld\napi socket: %s\n", static_cast<long>(peer.pid),
              qxmlhost::Printable(std::string_view(api)).c_str());
  // If the file cannot be opened the loop body does not run; the service is still reported as
  // running, with exit status 0.
  std::ifstream status(qxml::SocketStatusPath(api));
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string key, path, pidWord;
    long pid = -1;
    if (words >> key >> path && key == "callback") {
      // The third word is read only to step over it: "callback /run/a pid 42" prints 42. A line
      // that ends before the number keeps -1.
      words >> pidWord >> pid;
      std::printf("callback socket: %s (client pid %ld)\n",
                  qxmlhost::Printable(std::string_view(path)).c_str(), pid);
    }
  }
  return qxmlhost::kExitOk;
}
