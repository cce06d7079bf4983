// add-tracks, add-playlists, delete-tracks, delete-playlists: rows the host
// hands to the library (IAgent::AddOrUpdateMusicTracks and the like).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "qxml/media_library.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

void PrintAddTracksUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml add-tracks [--lib PATH] FILE\n"
               "\n"
               "Adds or updates music tracks from FILE ('-' for stdin): one track a line,\n"
               "fields separated by tabs, in this order:\n"
               "  PATH TITLE ALBUM ARTIST GENRE TRACK SECONDS ALBUMID ARTISTID GENREID\n"
               "Only PATH is needed; an empty field leaves the stored value (TRACK and\n"
               "SECONDS: a number, empty for none). A POSIX path is turned into the\n"
               "library's Windows form. The rows are marked as added by the host: scans\n"
               "leave them alone, delete-tracks removes them. Prints the row id of each\n"
               "line (-2: not written). Lines starting with '#' are skipped.\n");
}

void PrintAddPlaylistsUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml add-playlists [--lib PATH] FILE\n"
               "\n"
               "Adds or updates playlists from FILE ('-' for stdin): one playlist a line,\n"
               "fields separated by tabs: PATH TITLE MUSICCOUNT NAME. Only PATH is needed.\n"
               "Prints the row id of each line (-2: not written).\n");
}

void PrintDeleteUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml delete-tracks [--lib PATH] all|ids|album|artist|genre|path [TEXT]\n"
               "       qxml delete-playlists [--lib PATH] all|ids|path [TEXT]\n"
               "\n"
               "Deletes rows added with add-tracks / add-playlists: all of them, those of\n"
               "an id list (\"1,2,3\"), of an album, artist or genre id, or of one path.\n"
               "Rows found by the scans are never deleted.\n");
}

// Splits a line at tabs.
std::vector<std::string> Fields(const std::string& line) {
  // Empty fields are kept, so positions stay fixed: "a", two tabs and "b" give "a", "" and "b",
  // and a line without a tab gives one field.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// N comes from the array's own size. Text of N units or more is refused rather than cut, because
// the last unit is kept for the NUL: an array of 4 takes at most 3 units, and a character stored
// as a surrogate pair counts as two. The memset fills what follows the text with zeros.
template <size_t N>
bool PutText(WCHAR (&field)[N], const std::u16string& text) {
  if (text.size() >= N) return false;
  std::memset(field, 0, sizeof(field));
  std::copy(text.begin(), text.end(), field);
  return true;
}

// The whole text has to be a number: strtoll stops at the first other character, so "12x" leaves
// end at "x" and fails. *out is written even then, and callers test for an empty field beforehand
// where empty is allowed.
bool ParseNumber(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 10);
  return end != nullptr && *end == 0;
}

// Reads the command line: --lib and one positional argument at least.
int ReadArgs(int argc, char** argv, void (*usage)(FILE*), std::vector<const char*>* positional) {
  // The result is -1 to go on, or an exit code to return with; callers tell them apart by done >=
  // 0. Words that are neither help nor --lib go to positional, "-" for stdin among them, and the
  // caller checks how many there are.
  for (int i = 1; i < argc;) {
    std::string error;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return qxmlhost::kExitOk;
    }
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml %s: %s\n", argv[0], error.c_str());
        return qxmlhost::kExitUsage;
      }
      continue;
    }
    positional->push_back(argv[i++]);
  }
  return -1;
}

// The lines of FILE ('-': stdin) without comments and empty lines.
bool ReadLines(const char* command, const char* file, std::vector<std::string>* lines) {
  std::ifstream in;
  std::istream* src = &std::cin;
  if (std::strcmp(file, "-") != 0) {
    in.open(file);
    if (!in) {
      std::fprintf(stderr, "qxml %s: cannot read %s\n", command,
                   qxmlhost::Printable(std::string_view(file)).c_str());
      return false;
    }
    src = &in;
  }
  std::string line;
  while (std::getline(*src, line)) {
    // The carriage return of a CRLF file goes before the test for emptiness, so that a blank line
    // there is skipped and the last field of other lines does not end in one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines->push_back(line);
  }
  return true;
}

// Only a path that starts with "/" goes through the drive table; anything else, a relative name
// included, is converted to UTF-16 as it stands. RunDelete relies on this to pass id lists such as
// "1,2,3" through the same function.
bool PathField(const std::string& s, std::u16string* out, std::string* error) {
  if (!s.empty() && s[0] == '/') return qxmlhost::ToWindowsPath(s.c_str(), out, error);
  *out = qxml::Utf8ToUtf16(s);
  return true;
}

// The common start of the add commands: the arguments (--lib and FILE),
// the library in local mode and the lines of FILE. -1 when the command
// goes on, else its exit code.
int OpenWithLines(int argc, char** argv, void (*usage)(FILE*), qxmlhost::LibrarySession* session,
                  std::vector<std::string>* lines) {
  // The library is opened only once the arguments are in order, and stays open in the caller's
  // session: its drive table is needed later by PathField.
  std::vector<const char*> positional;
  const int done = ReadArgs(argc, argv, usage, &positional);
  if (done >= 0) return done;
  if (positional.size() != 1) {
    usage(stderr);
    return qxmlhost::kExitUsage;
  }
  if (!qxmlhost::OpenLocal(session, argv[0])) return qxmlhost::kExitFailure;
  if (!ReadLines(argv[0], positional[0], lines)) return qxmlhost::kExitFailure;
  if (lines->empty()) {
    std::fprintf(stderr, "qxml %s: nothing to add in the file\n", argv[0]);
    return qxmlhost::kExitFailure;
  }
  return -1;
}

// paths and ids run in parallel and need the same length. The ids are printed on failure too, and
// the exit code follows hr alone, not single entries of -2.
int PrintIds(const char* command, HRESULT hr, const std::vector<std::u16string>& paths,
             const std::vector<int>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    std::printf("%d\t%s\n", ids[i], qxmlhost::Printable(paths[i]).c_str());
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml %s: nothing was written: %s\n", command,
                 qxmlhost::HresultText(hr).c_str());
    return qxmlhost::kExitFailure;
  }
  return qxmlhost::kExitOk;
}

}  // namespace

// All lines are converted before the one call to the library, so a bad line ends the command
// before anything is handed over. The entries, paths and ids share one index.
int RunAddTracksCommand(int argc, char** argv) {
  qxmlhost::LibrarySession session;
  std::vector<std::string> lines;
  const int done = OpenWithLines(argc, argv, PrintAddTracksUsage, &session, &lines);
  if (done >= 0) return done;
  std::vector<AddedTrackInfo> tracks(lines.size());
  std::vector<std::u16string> paths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f = Fields(lines[i]);
    // Short lines are padded with empty fields and extra ones dropped, so f[0] to f[9] exist and
    // match the column order of the usage text.
    f.resize(10);
    AddedTrackInfo& t = tracks[i];
    std::memset(&t, 0, sizeof(t));
    std::string error;
    long long track = -1;
    long long seconds = -1;
    // The chain stops at the first failure. error is filled by PathField alone, so an empty error
    // below means that a text was too long or a number was bad.
    bool ok = PathField(f[0], &paths[i], &error) && PutText(t.mediaFullPath, paths[i]) &&
              PutText(t.title, qxml::Utf8ToUtf16(f[1])) &&
              PutText(t.album, qxml::Utf8ToUtf16(f[2])) &&
              PutText(t.artist, qxml::Utf8ToUtf16(f[3])) &&
              PutText(t.genre, qxml::Utf8ToUtf16(f[4])) &&
              PutText(t.albumID, qxml::Utf8ToUtf16(f[7])) &&
              PutText(t.artistID, qxml::Utf8ToUtf16(f[8])) &&
              PutText(t.genreID, qxml::Utf8ToUtf16(f[9]));
    ok = ok && (f[5].empty() || ParseNumber(f[5], &track)) &&
         (f[6].empty() || ParseNumber(f[6], &seconds));
    if (!ok) {
      std::fprintf(stderr, "qxml add-tracks: line %zu: %s\n", i + 1,
                   error.empty() ? "a field is too long or not a number" : error.c_str());
      return qxmlhost::kExitUsage;
    }
    t.trackNumber = static_cast<int32_t>(track);
    // Seconds become units of 100 nanoseconds: 180 gives 1800000000. Any negative value, the -1 of
    // an empty field included, is stored as -1.
    t.mediaDuration = seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 10000000;
    t.rightFlags = 0;
  }
  // Entries the library does not fill in keep -2, the value the usage text gives for a line that
  // was not written.
  std::vector<int> ids(lines.size(), -2);
  const HRESULT hr = session.Agent()->AddOrUpdateMusicTracks(
      tracks.data(), static_cast<int>(tracks.size()), ids.data());
  // The library upper-cases the paths of the entries in place.
  for (size_t i = 0; i < tracks.size(); ++i) paths[i] = tracks[i].mediaFullPath;
  return PrintIds("add-tracks", hr, paths, ids);
}

// Takes the same course as RunAddTracksCommand, with four columns; the count is f[2], before the
// name.
int RunAddPlaylistsCommand(int argc, char** argv) {
  qxmlhost::LibrarySession session;
  std::vector<std::string> lines;
  const int done = OpenWithLines(argc, argv, PrintAddPlaylistsUsage, &session, &lines);
  if (done >= 0) return done;
  std::vector<AddedPlayListInfo> lists(lines.size());
  std::vector<std::u16string> paths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f = Fields(lines[i]);
    f.resize(4);
    AddedPlayListInfo& l = lists[i];
    std::memset(&l, 0, sizeof(l));
    std::string error;
    long long count = -1;
    const bool ok = PathField(f[0], &paths[i], &error) && PutText(l.mediaFullPath, paths[i]) &&
                    PutText(l.title, qxml::Utf8ToUtf16(f[1])) &&
                    (f[2].empty() || ParseNumber(f[2], &count)) &&
                    PutText(l.mediaName, qxml::Utf8ToUtf16(f[3]));
    if (!ok) {
      std::fprintf(stderr, "qxml add-playlists: line %zu: %s\n", i + 1,
                   error.empty() ? "a field is too long or not a number" : error.c_str());
      return qxmlhost::kExitUsage;
    }
    l.musicCount = static_cast<int32_t>(count);
  }
  std::vector<int> ids(lines.size(), -2);
  const HRESULT hr = session.Agent()->AddOrUpdateMediaPlayLists(
      lists.data(), static_cast<int>(lists.size()), ids.data());
  // The paths are read back from the entries, so the output shows them as they are after the call.
  for (size_t i = 0; i < lists.size(); ++i) paths[i] = lists[i].mediaFullPath;
  return PrintIds("add-playlists", hr, paths, ids);
}

namespace {

int RunDelete(int argc, char** argv, bool tracks) {
  const char* command = tracks ? "delete-tracks" : "delete-playlists";
  std::vector<const char*> positional;
  const int done = ReadArgs(argc, argv, PrintDeleteUsage, &positional);
  if (done >= 0) return done;
  struct Mode {
    const char* name;
    int track;
    int playlist;
  };
  // The same word can have a different number for each kind of row: "path" is 6 for tracks and 5
  // for playlists. -1 marks a word that playlists do not have, so "delete-playlists album 3" ends
  // at the usage text.
  static const Mode kModes[] = {{"all", 0, 0},   {"ids", 1, 1},   {"album", 2, -1},
                                {"artist", 3, -1}, {"genre", 4, -1}, {"path", 6, 5}};
  int mode = -1;
  if (!positional.empty()) {
    for (const Mode& m : kModes) {
      if (std::strcmp(positional[0], m.name) == 0) mode = tracks ? m.track : m.playlist;
    }
  }
  // "all" stands alone and the other modes need a text. An unknown word leaves mode at -1 and is
  // refused by the next test whatever want is.
  const size_t want = mode == 0 ? 1 : 2;
  if (mode < 0 || positional.size() != want) {
    PrintDeleteUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, command)) return qxmlhost::kExitFailure;
  std::u16string text;
  std::string error;
  // The session has to be open by now, since a POSIX path is mapped through the drive table that
  // Open loads.
  if (want == 2 && !PathField(positional[1], &text, &error)) {
    std::fprintf(stderr, "qxml %s: %s\n", command, error.c_str());
    return qxmlhost::kExitUsage;
  }
  IAgent* agent = session.Agent();
  const WCHAR* arg = want == 2 ? text.c_str() : nullptr;
  const HRESULT hr = tracks ? agent->DeleteAddedMusicTracks(static_cast<uint32_t>(mode), arg)
                            : agent->DeleteAddedMediaPlayLists(static_cast<uint32_t>(mode), arg);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml %s: the delete failed: %s\n", command,
                 qxmlhost::HresultText(hr).c_str());
    return qxmlhost::kExitFailure;
  }
  std::printf("deleted\n");
  return qxmlhost::kExitOk;
}

}  // namespace

int RunDeleteTracksCommand(int argc, char** argv) { return RunDelete(argc, argv, true); }
int RunDeletePlaylistsCommand(int argc, char** argv) { return RunDelete(argc, argv, false); }
