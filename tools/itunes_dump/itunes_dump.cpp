// qxml-itunes-dump: reads an iTunes library XML file with the library's own
// reader (linked into this program; no library object is made) and prints
// the model it makes. `qxml itunes-dump FILE` runs it, so the host itself
// keeps to the library's interfaces.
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
#include "tools/host/host_text.h"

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

// Appends text with the format's escapes.
void AppendField(std::string* out, std::u16string_view text) {
  const std::string utf8 = qxml::Utf16ToUtf8(text);
  for (char c : utf8) {
    switch (c) {
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
}

void AppendValueField(std::string* out, const CITunesVar& v) {
  if (v.type != ITUNES_ATTR_DATA) {
    AppendField(out, v.value);
    return;
  }
  std::u16string compact;
  for (char16_t c : v.value) {
    if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') compact.push_back(c);
  }
  AppendField(out, compact);
}

// One line per attribute, each built once into the output buffer.
void PrintAttributes(qxmlhost::OutputBuffer* out, std::string_view prefix,
                     const CITunesVarList& list) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const CITunesVar& v = list.GetAt(i);
    std::string& text = out->Text();
    text.append(prefix);
    AppendField(&text, v.key);
    text.push_back('\t');
    text.append(std::to_string(v.type));
    text.push_back('\t');
    AppendValueField(&text, v);
    text.push_back('\n');
    out->Commit();
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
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
  qxml::LoadDriveTable(DirectoryOf(qxmlhost::LibraryPath()) + "/QXML.ini");
  std::u16string path;
  std::string error;
  if (!qxmlhost::ToWindowsPath(file, &path, &error)) {
    std::fprintf(stderr, "qxml itunes-dump: %s\n", error.c_str());
    return qxmlhost::kExitUsage;
  }

  CITunesXMLHandler reader;
  const int result = reader.ParseITunesMusicLib(path);
  qxmlhost::OutputBuffer out(stdout);
  out.Append("result\t" + std::to_string(result) + "\n");
  if (result == ITUNES_PARSE_OK) {
    PrintAttributes(&out, "library\t", reader.Library().Attributes());
    CITunesTracks& tracks = reader.Tracks();
    for (CITunesTrack* t = tracks.GetNext(true); t != nullptr; t = tracks.GetNext(false)) {
      PrintAttributes(&out, "track\t" + std::to_string(t->GetTrackID()) + "\t", t->Attributes());
    }
    CITunesPlaylists& playlists = reader.Playlists();
    for (CITunesPlaylist* p = playlists.GetNext(true); p != nullptr; p = playlists.GetNext(false)) {
      std::string pid;
      AppendField(&pid, p->GetPersistentID());
      PrintAttributes(&out, "playlist\t" + pid + "\t", p->Attributes());
      const std::string item = "item\t" + pid + "\t";
      for (int i = 0; i < p->GetTrackCount(); ++i) {
        out.Append(item + std::to_string(p->GetTrackAt(i)->GetTrackID()) + "\n");
      }
    }
  }
  if (!out.Flush()) {
    std::fprintf(stderr, "qxml itunes-dump: cannot write the output\n");
    return qxmlhost::kExitFailure;
  }
  return result == ITUNES_PARSE_OK ? qxmlhost::kExitOk : qxmlhost::kExitFailure;
}
