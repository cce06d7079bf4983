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
#include <cstdint>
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

// Appends text as UTF-8 with the format's escapes, converting each unit
// once (lone surrogates become U+FFFD).
void AppendField(std::string* out, std::u16string_view text) {
  size_t at = out->size();
  out->resize(at + text.size() * 3);  // the most one unit can take
  char* p = out->data() + at;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      switch (c) {
        case '\\': *p++ = '\\'; *p++ = '\\'; break;
        case '\t': *p++ = '\\'; *p++ = 't'; break;
        case '\n': *p++ = '\\'; *p++ = 'n'; break;
        case '\r': *p++ = '\\'; *p++ = 'r'; break;
        default: *p++ = static_cast<char>(c);
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A pair takes two units and four bytes, within the room made.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out->resize(static_cast<size_t>(p - out->data()));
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
