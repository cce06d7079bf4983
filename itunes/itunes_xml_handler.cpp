#include "itunes/itunes_xml_handler.h"

#include <chrono>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "itunes/itunes_convert.h"
#include "itunes/itunes_xml_parser.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace {

constexpr char kParseTag[] = "[CITunesXMLHandler][ParseITunesMusicLib]";
constexpr char kBodyTag[] = "[ITunesLibParser][ITunesXMLHanlder][XMLParseBody]";
constexpr size_t kMaxLibraryPath = 1023;

// Milliseconds of a steady clock since the first call in the process: the
// stand-in for the runtime's clock() in the timing lines.
int ClockMs() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

struct TypeName {
  const WCHAR* name;
  int type;
};
const TypeName kTypeNames[] = {
    {u"key", -1},  // the most frequent element: settled first, and no value type
    {u"string", ITUNES_ATTR_STRING}, {u"integer", ITUNES_ATTR_INTEGER},
    {u"date", ITUNES_ATTR_DATE},     {u"true", ITUNES_ATTR_TRUE},
    {u"false", ITUNES_ATTR_FALSE},   {u"dict", ITUNES_ATTR_DICT},
    {u"array", ITUNES_ATTR_ARRAY},   {u"data", ITUNES_ATTR_DATA},
};

// The value type an element name stands for, or -1. The names as the
// application writes them are settled by an exact comparison first.
int TypeOfElement(const WCHAR* name) {
  if (name == nullptr) return -1;
  const std::u16string_view n(name);
  for (const TypeName& t : kTypeNames) {
    if (n == t.name) return t.type;
  }
  for (const TypeName& t : kTypeNames) {
    if (qxml::EqualsNoCase(n, t.name)) return t.type;
  }
  return -1;
}

std::u16string_view FirstText(const XmlTreeNode& node) {
  const WCHAR* t = node.Text(0);
  return t == nullptr ? std::u16string_view() : std::u16string_view(t);
}

// GetKeyValue without copies: views into the tree.
bool PairOf(const XmlTreeNode& key, const XmlTreeNode& value, std::u16string_view* k,
            std::u16string_view* v, int* type) {
  *k = FirstText(key);
  *v = FirstText(value);
  *type = TypeOfElement(value.Name());
  return *type >= 0;
}

bool NameIs(const XmlTreeNode& node, const WCHAR* name) {
  return node.Name() != nullptr && qxml::EqualsNoCase(node.Name(), name);
}

// The top dict of an iTunes library: declaration -> plist -> dict, and the
// dict holds a "Tracks" dict. The empty node for anything else.
XmlTreeNode TopDict(const XmlTreeNode& root) {
  if (!root.IsDeclaration() || !NameIs(root, u"xml")) return XmlTreeNode();
  XmlTreeNode plist = root.Child(0);
  if (!NameIs(plist, u"plist")) return XmlTreeNode();
  XmlTreeNode dict = plist.Child(0);
  if (!NameIs(dict, u"dict")) return XmlTreeNode();
  const int count = dict.ChildCount();
  for (int i = 0; i + 1 < count; ++i) {
    XmlTreeNode k = dict.Child(i);
    if (NameIs(k, u"key") && FirstText(k) == u"Tracks" && NameIs(dict.Child(i + 1), u"dict")) {
      return dict;
    }
  }
  return XmlTreeNode();
}

}  // namespace

CITunesXMLHandler::CITunesXMLHandler() = default;

CITunesXMLHandler::~CITunesXMLHandler() { DebugLogA("[CITunesXMLHandler][~CITunesXMLHandler]"); }

int CITunesXMLHandler::ParseITunesMusicLib(const std::u16string& path) {
  m_libraryPath = path;
  return ParseITunesMusicLib();
}

int CITunesXMLHandler::ParseITunesMusicLib() {
  if (m_libraryPath.empty()) {
    DebugLogA("[CITunesXMLHandler][ParseITunesMusicLib] Library file is not set, exit.");
    return ITUNES_PARSE_NO_PATH;
  }
  if (m_libraryPath.size() > kMaxLibraryPath) {
    DebugLogA("%s Library file path is too long, exit.", kParseTag);
    return ITUNES_PARSE_CANNOT_OPEN;
  }
  const std::u16string path = m_libraryPath;
  int start = ClockMs();
  int error = 0;
  XmlTreeNode::SetThreadStopFlag(m_stop);
  XmlTreeNode root = ITunesXMLParser::openFileHelper(path.c_str(), &error, nullptr);
  XmlTreeNode::SetThreadStopFlag(nullptr);
  if (error != 0) return error;
  DebugLogA("%s time for open XML library file: %d ms", kParseTag, ClockMs() - start);

  start = ClockMs();
  XmlTreeNode dict = TopDict(root);
  if (dict.IsEmpty()) {
    DebugLogA("%s The file is no iTunes library (plist / dict with \"Tracks\" expected), exit.",
              kParseTag);
    return ITUNES_PARSE_BAD_FILE;
  }
  int result;
  m_playlistsRead = false;
  try {
    result = XMLParseBody(dict, ITUNES_PH_LIBRARY, nullptr);
    if (Stopped()) result = ITUNES_PARSE_BAD_FILE;
  } catch (const std::bad_alloc&) {
    DebugLogA("%s Out of memory while reading the library.", kParseTag);
    result = ITUNES_PARSE_BAD_FILE;
  }
  DebugLogA("[CITunesXMLHandler][ParseITunesMusicLib] time for parsing XML library: %d ms (now:%d)",
            ClockMs() - start, ClockMs());
  return result;
}

int CITunesXMLHandler::GetKeyValue(XmlTreeNode key, XmlTreeNode value, CITunesVar* out) {
  std::u16string_view k;
  std::u16string_view v;
  int type;
  const bool known = PairOf(key, value, &k, &v, &type);
  if (out == nullptr) return known ? 0 : ITUNES_ATTR_UNKNOWN;
  out->key.assign(k);
  out->value.assign(v);
  if (!known) return ITUNES_ATTR_UNKNOWN;
  out->type = type;
  return 0;
}

int CITunesXMLHandler::XMLParseBody(XmlTreeNode node, int mode, CITunesBase* target) {
  const int count = node.ChildCount();
  if (mode == ITUNES_PH_PLAYLISTS) {
    for (int i = 0; i < count && !Stopped(); ++i) {
      auto* playlist = new CITunesPlaylist();
      XMLParseBody(node.Child(i), ITUNES_PH_PLAYLIST, playlist);
      if (!m_playlists.Add(playlist)) {
        // Only this playlist is dropped; the ones after it are still read.
        DebugLogA("%s ITUNES_PH_PLAYLISTS: playlist %d has no name, skipped.", kBodyTag, i);
        delete playlist;
      }
    }
    return 0;
  }
  if (mode == ITUNES_PH_PLAYLIST_ITEMS) {
    auto* playlist = dynamic_cast<CITunesPlaylist*>(target);
    std::vector<std::pair<int, CITunesTrack*>> items;
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      XmlTreeNode item = node.Child(i);
      std::u16string_view k;
      std::u16string_view v;
      int type;
      PairOf(item.Child(0), item.Child(1), &k, &v, &type);
      const int id = qxml::WideTextToInt(v);
      CITunesTrack* track = m_tracks.Find(id);
      if (track == nullptr) {
        DebugLogA("%s ITUNES_PH_PLAYLIST_ITEMS: Get corresponding track(%d) data failed", kBodyTag, id);
        continue;
      }
      items.emplace_back(id, track);
    }
    if (playlist != nullptr) playlist->AddTracks(std::move(items));
    return 0;
  }
  if (mode == ITUNES_PH_TRACK && target != nullptr) {
    // Room for every pair at once: a track is filled in one go.
    size_t units = 0;
    for (int i = 0; i < count; ++i) units += FirstText(node.Child(i)).size();
    target->Attributes().Reserve(static_cast<size_t>(count / 2), units);
  }
  for (int i = 0; i < count;) {
    if (mode == ITUNES_PH_TRACKS && (i & 0xFF) == 0 && Stopped()) return ITUNES_PARSE_BAD_FILE;
    XmlTreeNode key = node.Child(i);
    XmlTreeNode value = node.Child(i + 1);
    std::u16string_view k;
    std::u16string_view v;
    int type;
    if (!PairOf(key, value, &k, &v, &type)) {
      // An unknown value type: step by one, so the unknown element is
      // dropped and the walk gets back in step (a value element followed
      // by a key fails too).
      ++i;
      continue;
    }
    switch (mode) {
      case ITUNES_PH_LIBRARY:
        if (k == u"Tracks") {
          if (m_playlistsRead) {
            DebugLogA("%s ITUNES_PH_LIBRARY: \"Tracks\" after \"Playlists\" skipped.", kBodyTag);
          } else {
            XMLParseBody(value, ITUNES_PH_TRACKS, nullptr);
          }
        } else if (k == u"Playlists") {
          m_playlistsRead = true;
          const int r = XMLParseBody(value, ITUNES_PH_PLAYLISTS, nullptr);
          if (r != 0) return r;
        } else if (!m_library.AddAttribute(k, v, &type)) {
          DebugLogA("%s ITUNES_PH_LIBRARY: add attribute failed", kBodyTag);
        }
        break;
      case ITUNES_PH_TRACKS: {
        auto* track = new CITunesTrack();
        XMLParseBody(value, ITUNES_PH_TRACK, track);
        if (!m_tracks.Add(track)) delete track;  // no usable "Track ID"
        break;
      }
      case ITUNES_PH_TRACK:
        if (target == nullptr || !target->AddAttribute(k, v, &type)) {
          DebugLogA("%s ITUNES_PH_TRACK: add attribute failed", kBodyTag);
        }
        break;
      case ITUNES_PH_PLAYLIST:
        if (k == u"Playlist Items") {
          const int r = XMLParseBody(value, ITUNES_PH_PLAYLIST_ITEMS, target);
          if (r != 0) return r;
        } else if (target == nullptr || !target->AddAttribute(k, v, &type)) {
          DebugLogA("%s ITUNES_PH_PLAYLIST: Add attribute failed.", kBodyTag);
        }
        break;
      default:
        return 0;
    }
    i += 2;
  }
  return 0;
}
