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

// Reads the tracks and the playlists while the file is parsed, so that
// each track's dict (and each playlist's) is freed as soon as its model
// entry is built and the tree never holds the whole library.
//
// It follows the walk of XMLParseBody: the children of the top dict
// (xml -> plist -> dict, each the first element of its parent) are paired
// as that walk pairs them; the value of a "Tracks" pair and of a
// "Playlists" pair is read child by child here (the elements of depth 5),
// the rest of the top dict stays in the tree for the walk after the parse,
// which passes over those two pairs. Whether the file is an iTunes library
// at all is only known at its end: the caller empties what was read when
// it is not.
class CITunesXMLHandler::StreamReader : public XmlElementSink {
 public:
  static constexpr int kDepth = 5;

  explicit StreamReader(CITunesXMLHandler* handler) : h_(handler) {}

  void OnStart(int depth, const WCHAR* name, bool isDeclaration) override {
    const int index = count_[depth]++;
    if (depth + 1 <= kDepth) count_[depth + 1] = 0;
    switch (depth) {
      case 1:
        onPath_[1] = index == 0 && isDeclaration && NameIs(name, u"xml");
        break;
      case 2:
        onPath_[2] = onPath_[1] && index == 0 && NameIs(name, u"plist");
        break;
      case 3:
        onPath_[3] = onPath_[2] && index == 0 && NameIs(name, u"dict");
        held_ = false;
        break;
      case 4: {
        container_ = kNone;
        keyPending_ = false;
        if (!onPath_[3]) break;
        if (held_ && TypeOfElement(name) >= 0) {
          held_ = false;
          if (heldKey_ == u"Tracks") {
            if (h_->m_playlistsRead) {
              DebugLogA("%s ITUNES_PH_LIBRARY: \"Tracks\" after \"Playlists\" skipped.", kBodyTag);
              container_ = kSkipped;
            } else {
              container_ = kTracks;
            }
          } else if (heldKey_ == u"Playlists") {
            h_->m_playlistsRead = true;
            container_ = kPlaylists;
          }
        } else {
          keyPending_ = true;  // the candidate key of the next pair
        }
        trackHeld_ = false;
        playlistIndex_ = 0;
        break;
      }
      case 5:
        valueNow_ = false;
        if (container_ == kTracks) {
          valueNow_ = trackHeld_ && TypeOfElement(name) >= 0;
          trackHeld_ = !valueNow_;
        }
        break;
      default:
        break;
    }
  }

  Action OnEnd(int depth, const XmlTreeNode& element) override {
    if (depth == 4) {
      if (keyPending_) {
        held_ = true;
        heldKey_.assign(FirstText(element));
      }
      container_ = kNone;
      return kKeep;
    }
    if (depth != 5 || container_ == kNone) return kKeep;
    switch (container_) {
      case kTracks:
        if (valueNow_) {
          if ((++pairs_ & 0x7F) == 0 && h_->Stopped()) return kStop;
          auto* track = new CITunesTrack();
          h_->XMLParseBody(element, ITUNES_PH_TRACK, track);
          if (!h_->m_tracks.Add(track)) delete track;  // no usable "Track ID"
        }
        return kDrop;
      case kPlaylists: {
        if (h_->Stopped()) return kStop;
        auto* playlist = new CITunesPlaylist();
        h_->XMLParseBody(element, ITUNES_PH_PLAYLIST, playlist);
        if (!h_->m_playlists.Add(playlist)) {
          // Only this playlist is dropped; the ones after it are still read.
          DebugLogA("%s ITUNES_PH_PLAYLISTS: playlist %d has no name, skipped.", kBodyTag,
                    playlistIndex_);
          delete playlist;
        }
        ++playlistIndex_;
        return kDrop;
      }
      default:
        return kDrop;
    }
  }

 private:
  enum Container { kNone, kTracks, kSkipped, kPlaylists };

  static bool NameIs(const WCHAR* name, const WCHAR* what) {
    return name != nullptr && qxml::EqualsNoCase(name, what);
  }

  CITunesXMLHandler* h_;
  int count_[kDepth + 1] = {};  // children of the open element, by depth
  bool onPath_[4] = {true, false, false, false};
  // The walk of the top dict: a candidate key held, with its text.
  bool held_ = false;
  std::u16string heldKey_;
  bool keyPending_ = false;  // the open depth-4 element is a candidate key
  Container container_ = kNone;
  // The walk of a "Tracks" value.
  bool trackHeld_ = false;
  bool valueNow_ = false;  // the open depth-5 element is a track's value
  uint32_t pairs_ = 0;
  int playlistIndex_ = 0;
};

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
  m_playlistsRead = false;
  XmlTreeNode root;
  {
    StreamReader reader(this);
    XmlTreeNode::SetThreadStopFlag(m_stop);
    try {
      root = ITunesXMLParser::openFileHelperStreamed(path.c_str(), &error, StreamReader::kDepth, &reader);
    } catch (const std::bad_alloc&) {
      DebugLogA("%s Out of memory while reading the library.", kParseTag);
      error = ITUNES_PARSE_BAD_FILE;
    }
    XmlTreeNode::SetThreadStopFlag(nullptr);
  }
  // What a file that cannot be read gave while it was parsed is not kept
  // (a stop leaves what was read).
  auto dropRead = [this] {
    if (Stopped()) return;
    m_playlists.Clear();
    m_tracks.Clear();
  };
  if (error != 0) {
    dropRead();
    return error;
  }
  DebugLogA("%s time for open XML library file: %d ms", kParseTag, ClockMs() - start);

  start = ClockMs();
  XmlTreeNode dict = TopDict(root);
  if (dict.IsEmpty()) {
    DebugLogA("%s The file is no iTunes library (plist / dict with \"Tracks\" expected), exit.",
              kParseTag);
    dropRead();
    return ITUNES_PARSE_BAD_FILE;
  }
  int result;
  try {
    // Tracks and playlists were read with the parse.
    m_walkingTop = true;
    result = XMLParseBody(dict, ITUNES_PH_LIBRARY, nullptr);
    m_walkingTop = false;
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
        if (m_walkingTop && (k == u"Tracks" || k == u"Playlists")) {
          // read while the file was parsed
        } else if (k == u"Tracks") {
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
