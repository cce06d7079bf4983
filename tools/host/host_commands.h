// The command table of the command-line host qxml.
//
// Each command group lives in its own file (info_command.cpp, ...) and
// provides a function int Run<Name>Command(int argc, char** argv), where
// argv[0] is the command name and the rest its own arguments. A command
// prints its results on stdout and its errors on stderr, answers --help,
// and returns the process exit code (kExitOk, kExitUsage, kExitFailure).
// To add a command: declare its function below and add one line to the
// table in command_table.cpp; every .cpp file of this folder is built
// into the host.
#ifndef QXML_TOOLS_HOST_HOST_COMMANDS_H_
#define QXML_TOOLS_HOST_HOST_COMMANDS_H_

#include <cstdio>

namespace qxmlhost {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command ran and failed
constexpr int kExitUsage = 2;    // bad command line

struct HostCommand {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);  // NULL: the command is not built in
};

// The command of that name, or NULL.
const HostCommand* FindCommand(const char* name);
// "  name  summary" lines of every built-in command.
void PrintCommandList(FILE* out);

}  // namespace qxmlhost

// Command functions.
int RunInfoCommand(int argc, char** argv);
// db_commands.cpp: the database operations in local mode.
int RunInsertCommand(int argc, char** argv);
int RunQueryCommand(int argc, char** argv);
int RunSqlCommand(int argc, char** argv);
int RunCommitCommand(int argc, char** argv);
// scan_commands.cpp: scanning files into the catalogue, writing thumbnails out.
int RunScanCommand(int argc, char** argv);
int RunThumbsCommand(int argc, char** argv);
// scan_folder_commands.cpp
int RunScanFolderCommand(int argc, char** argv);
int RunScanListCommand(int argc, char** argv);
// background_commands.cpp: the background scan; export, import, check and
// reset of the catalogue.
int RunBackgroundCommand(int argc, char** argv);
int RunExportCommand(int argc, char** argv);
int RunImportCommand(int argc, char** argv);
int RunCheckCommand(int argc, char** argv);
int RunResetCommand(int argc, char** argv);
// itunes_dump_command.cpp: runs qxml-itunes-dump beside the host.
int RunItunesDumpCommand(int argc, char** argv);
// itunes_commands.cpp: one sync of the iTunes library, one playlist's content.
int RunItunesSyncCommand(int argc, char** argv);
int RunItunesPlaylistCommand(int argc, char** argv);
// service_command.cpp: the state of the service process of client mode.
int RunServiceCommand(int argc, char** argv);
// host_rows_commands.cpp
int RunAddTracksCommand(int argc, char** argv);
int RunAddPlaylistsCommand(int argc, char** argv);
int RunDeleteTracksCommand(int argc, char** argv);
int RunDeletePlaylistsCommand(int argc, char** argv);

#endif  // QXML_TOOLS_HOST_HOST_COMMANDS_H_
