// A small writer of iTunes library XML files for the sync tests: tracks
// and playlists given field by field, written in the application's form.
#ifndef QXML_TESTS_ITUNES_ITUNES_LIBRARY_WRITER_H_
#define QXML_TESTS_ITUNES_ITUNES_LIBRARY_WRITER_H_

#include <string>
#include <vector>

namespace qxml_test {

// Builds the text of a whole library in one string from plain structs, so that a test sets the
// fields it cares about and leaves the others at their defaults. Tracks are written before
// playlists, and a playlist refers to its tracks by id alone. Nothing is checked: repeated ids, or
// items without a matching track, are written as they stand, which lets a test describe odd
// libraries too.
struct LibTrack {
  int id = 0;
  std::string persistentId;
  std::string location;  // written when not empty
  std::string dateModified = "2020-01-01T00:00:00Z";
  long long totalTimeMs = 180000;
  std::string name = "Song";
  std::string artist = "Artist";
  std::string album = "Album";
  std::string genre = "Rock";
  int trackNumber = 1;
};

struct LibPlaylist {
  std::string persistentId;
  std::string name;
  std::vector<int> items;
  bool master = false;
  std::string distinguishedKind;  // written when not empty
};

// Works one character at a time on the input, so the & of a reference just added is not escaped
// again: a&b gives a&#38;b. Quotes may stay, since values are written as element text and not as
// attributes.
inline std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&#38;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

inline std::string LibraryXml(const std::vector<LibTrack>& tracks,
                              const std::vector<LibPlaylist>& playlists) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>Major Version</key><integer>1</integer>\n"
      "\t<key>Tracks</key>\n\t<dict>\n";
  // Appends to x through the captured reference. Only the value is escaped; key and type go in raw
  // and must be fit for XML already.
  auto pair = [&](const char* key, const char* type, const std::string& v) {
    x += std::string("\t\t\t<key>") + key + "</key><" + type + ">" + XmlEscape(v) + "</" + type +
         ">\n";
  };
  for (const LibTrack& t : tracks) {
    x += "\t\t<key>" + std::to_string(t.id) + "</key>\n\t\t<dict>\n";
    pair("Track ID", "integer", std::to_string(t.id));
    pair("Name", "string", t.name);
    pair("Artist", "string", t.artist);
    pair("Album Artist", "string", t.artist);
    pair("Album", "string", t.album);
    pair("Genre", "string", t.genre);
    pair("Total Time", "integer", std::to_string(t.totalTimeMs));
    pair("Track Number", "integer", std::to_string(t.trackNumber));
    pair("Date Modified", "date", t.dateModified);
    pair("Persistent ID", "string", t.persistentId);
    if (!t.location.empty()) pair("Location", "string", t.location);
    x += "\t\t</dict>\n";
  }
  x += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
  for (const LibPlaylist& p : playlists) {
    x += "\t\t<dict>\n";
    pair("Name", "string", p.name);
    // A boolean is an empty element, which pair cannot write. When false, the key is left out
    // altogether.
    if (p.master) x += "\t\t\t<key>Master</key><true/>\n";
    if (!p.distinguishedKind.empty()) pair("Distinguished Kind", "integer", p.distinguishedKind);
    pair("Playlist Persistent ID", "string", p.persistentId);
    x += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    // Order and repeats are kept as given.
    for (int id : p.items) {
      x += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + std::to_string(id) +
           "</integer>\n\t\t\t\t</dict>\n";
    }
    x += "\t\t\t</array>\n\t\t</dict>\n";
  }
  x += "\t</array>\n</dict>\n</plist>\n";
  return x;
}

}  // namespace qxml_test

#endif  // QXML_TESTS_ITUNES_ITUNES_LIBRARY_WRITER_H_
