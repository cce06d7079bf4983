/*
 * Connects the name of a command with the function that carries it out and with its one-line
 * description. Lookup and help listing walk the same constant table, so a command added there can
 * be run and is listed without further changes. The order of the entries is the order of the
 * listing. An entry whose function is null is passed over by both, as if it were not there.
 */
#include <cstring>

#include "tools/host/host_commands.h"

namespace qxmlhost {

namespace {

// One line per command.
const HostCommand kCommands[] = {
    {"info", "load and initialise the library, print the settings it reads back", RunInfoCommand},
    {"insert", "insert a record from FIELD=VALUE pairs", RunInsertCommand},
    {"query", "run a query (SQL or a statement kind) and print its rows", RunQueryCommand},
    {"sql", "run one SQL statement", RunSqlCommand},
    {"commit", "commit every open database connection", RunCommitCommand},
    {"add-tracks", "add or update music tracks from a tab-separated file", RunAddTracksCommand},
    {"add-playlists", "add or update playlists from a tab-separated file", RunAddPlaylistsCommand},
    {"delete-tracks", "delete tracks added with add-tracks", RunDeleteTracksCommand},
    {"delete-playlists", "delete playlists added with add-playlists", RunDeletePlaylistsCommand},
    {"scan", "scan files or folders into the catalogue and print what was found", RunScanCommand},
    {"scan-folder", "bring folders up to date with the library's scanning threads",
     RunScanFolderCommand},
    {"scan-list", "scan a list of files on a thread of the library", RunScanListCommand},
    {"background", "run the library's background scan over folders and follow it",
     RunBackgroundCommand},
    {"export", "write a consistent copy of the main catalogue to a file", RunExportCommand},
    {"import", "replace the main catalogue with a file made by export", RunImportCommand},
    {"check", "read every table of every catalogue file", RunCheckCommand},
    {"reset", "make every catalogue file a fresh copy of the template", RunResetCommand},
    {"thumbs", "write the stored thumbnails of the pictures into a folder", RunThumbsCommand},
    {"itunes-dump", "print the tracks and playlists of an iTunes library XML file",
     RunItunesDumpCommand},
    {"itunes-sync", "sync the iTunes library into the catalogue and print what changed",
     RunItunesSyncCommand},
    {"itunes-playlist", "sync, then print the tracks of one iTunes playlist", RunItunesPlaylistCommand},
    {"service", "'service status': whether the service process runs, and its sockets",
     RunServiceCommand},
};

}  // namespace

// Compares whole names with case, so "Scan" or "sca" finds nothing and gives null, which the
// caller must test for. The result points into the static table: it stays valid for the whole run
// and must not be freed. name must not be null.
const HostCommand* FindCommand(const char* name) {
  for (const HostCommand& c : kCommands) {
    if (c.run != nullptr && std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

// Names are padded to 12 characters to line up the summaries; a longer one such as
// "delete-playlists" is printed whole and pushes its summary to the right.
void PrintCommandList(FILE* out) {
  for (const HostCommand& c : kCommands) {
    if (c.run != nullptr) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  }
}

}  // namespace qxmlhost
