// qxml itunes-dump: reads an iTunes library XML file with the library's own
// reader (in this process) and prints the model it makes.
//
// Output format (stable; UTF-8, one record per line, fields separated by a
// tab):
//
//   result  N                            first line: the reader's result (0 read,
//                                        3 unparsable or no iTunes library, 4 cannot
//                                        be opened); nothing follows unless N is 0
//   library KEY TYPE VALUE               the library's own keys
//   track   TRACKID KEY TYPE VALUE       every track, in Track ID order
//   playlist PID KEY TYPE VALUE          every playlist, by "Playlist Persistent ID"
//   item    PID TRACKID                  after its keys, each track of the playlist,
//                                        in Track ID order
//
// The keys of one library, track or playlist come in UTF-16 code-unit
// order. TYPE is the number of the value's type (0 false, 1 true, 3
// integer, 4 string, 5 date, 6 dict, 7 array, 8 data); VALUE is the value
// text as the reader holds it, except for data, whose base64 text is
// printed without its white space. In KEY, VALUE and PID a backslash is
// written "\\", a tab "\t", a line feed "\n" and a carriage return "\r".
//
// Exit code 0 when the file was read, 1 when the reader refused it, 2 for a
// bad command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "itunes/itunes_model.h"
#include "itunes/itunes_xml_handler.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"

namespace {

void PrintItunesDumpUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml [--lib PATH] itunes-dump [--lib PATH] FILE\n"
               "\n"
               "Reads the iTunes library XML file FILE (a POSIX path, or a Windows path\n"
               "through the drive table of the QXML.ini beside the library) with the\n"
               "library's reader and prints its result, the library's keys, the tracks\n"
               "and the playlists as tab-separated lines (format in itunes_dump.cpp).\n"
               "\n"
               "  --lib PATH   the library whose QXML.ini gives the drive table\n"
               "  --help       this text\n");
}

std::string Field(std::u16string_view text) {
  std::string out;
  for (char c : qxml::Utf16ToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ValueField(const CITunesVar& v) {
  if (v.type != ITUNES_ATTR_DATA) return Field(v.value);
  std::u16string compact;
  for (char16_t c : v.value) {
    if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') compact.push_back(c);
  }
  return Field(compact);
}

void PrintAttributes(FILE* out, const std::string& prefix, const CITunesVarList& list) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const CITunesVar v = list.GetAt(i);
    std::fprintf(out, "%s%s\t%d\t%s\n", prefix.c_str(), Field(v.key).c_str(), v.type,
                 ValueField(v).c_str());
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int RunItunesDumpCommand(int argc, char** argv) {
  const char* file = nullptr;
  for (int i = 1; i < argc;) {
    std::string error;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintItunesDumpUsage(stdout);
      return qxmlhost::kExitOk;
    }
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml itunes-dump: %s\n", error.c_str());
        return qxmlhost::kExitUsage;
      }
      continue;
    }
    if (argv[i][0] == '-' || file != nullptr) {
      std::fprintf(stderr, "qxml itunes-dump: unexpected argument '%s'\n", argv[i]);
      PrintItunesDumpUsage(stderr);
      return qxmlhost::kExitUsage;
    }
    file = argv[i++];
  }
  if (file == nullptr) {
    std::fprintf(stderr, "qxml itunes-dump: no file given\n");
    PrintItunesDumpUsage(stderr);
    return qxmlhost::kExitUsage;
  }
  // Paths are named with the drive table the library itself would use.
  if (!qxml::LoadDriveTable(DirectoryOf(qxmlhost::LibraryPath()) + "/QXML.ini")) {
    std::fprintf(stderr, "qxml itunes-dump: cannot read the drive table; using Z=/\n");
  }
  std::u16string path;
  std::string error;
  if (!qxmlhost::ToWindowsPath(file, &path, &error)) {
    std::fprintf(stderr, "qxml itunes-dump: %s\n", error.c_str());
    return qxmlhost::kExitUsage;
  }

  CITunesXMLHandler reader;
  const int result = reader.ParseITunesMusicLib(path);
  FILE* out = stdout;
  std::fprintf(out, "result\t%d\n", result);
  if (result == ITUNES_PARSE_OK) {
    PrintAttributes(out, "library\t", reader.Library().Attributes());
    CITunesTracks& tracks = reader.Tracks();
    for (CITunesTrack* t = tracks.GetNext(true); t != nullptr; t = tracks.GetNext(false)) {
      PrintAttributes(out, "track\t" + std::to_string(t->GetTrackID()) + "\t", t->Attributes());
    }
    CITunesPlaylists& playlists = reader.Playlists();
    for (CITunesPlaylist* p = playlists.GetNext(true); p != nullptr; p = playlists.GetNext(false)) {
      const std::string pid = Field(p->GetPersistentID());
      PrintAttributes(out, "playlist\t" + pid + "\t", p->Attributes());
      for (int i = 0; i < p->GetTrackCount(); ++i) {
        std::fprintf(out, "item\t%s\t%d\n", pid.c_str(), p->GetTrackAt(i)->GetTrackID());
      }
    }
  }
  if (std::fflush(out) != 0) {
    std::fprintf(stderr, "qxml itunes-dump: cannot write the output\n");
    return qxmlhost::kExitFailure;
  }
  return result == ITUNES_PARSE_OK ? qxmlhost::kExitOk : qxmlhost::kExitFailure;
}
