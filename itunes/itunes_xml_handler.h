// The reader of the iTunes library XML file: parses the file with the
// library's XML parser and walks the property list into the model of
// itunes_model.h. The file is read and parsed a piece at a time, and each
// track and playlist is built as soon as its dict has been parsed, which
// is then freed: the reader holds the model and a window of the file, not
// the file's whole text or tree.
//
// The file as read: an XML declaration holding a plist element whose
// first child is the top dict. Pairs of the top dict become the library's
// attributes, except "Tracks" (a dict of track dicts) and "Playlists" (an
// array of playlist dicts, each with its "Playlist Items" array of item
// dicts naming a Track ID).
//
// Threads: one handler per library object; not locked by itself (its owner
// holds the iTunes library lock while it parses and while others read).
#ifndef QXML_ITUNES_ITUNES_XML_HANDLER_H_
#define QXML_ITUNES_ITUNES_XML_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "itunes/itunes_model.h"
#include "itunes/xml_tree_node.h"
#include "qxml/base.h"

enum ParseITunesMusicLibResult : int {
  ITUNES_PARSE_OK = 0,
  ITUNES_PARSE_BAD_FILE = 3,     // any parser or loader error, or not an iTunes library
  ITUNES_PARSE_CANNOT_OPEN = 4,  // the file cannot be opened
  ITUNES_PARSE_NO_PATH = 5,      // no library path is set
};

// Walk modes of CITunesXMLHandler::XMLParseBody.
enum ITunesParseMode : int {
  ITUNES_PH_LIBRARY = 0,
  ITUNES_PH_TRACKS = 1,
  ITUNES_PH_TRACK = 2,
  ITUNES_PH_PLAYLISTS = 3,
  ITUNES_PH_PLAYLIST = 4,
  ITUNES_PH_PLAYLIST_ITEMS = 5,
};

class CITunesXMLHandler {
 public:
  CITunesXMLHandler();
  ~CITunesXMLHandler();
  CITunesXMLHandler(const CITunesXMLHandler&) = delete;
  CITunesXMLHandler& operator=(const CITunesXMLHandler&) = delete;

  // Stores the path (Windows form), then reads it.
  int ParseITunesMusicLib(const std::u16string& path);
  // Reads the stored path into the model (ParseITunesMusicLibResult). The
  // caller empties the tracks and the playlists first; the library's
  // attributes are refreshed, not emptied. A file that is no iTunes
  // library (no declaration holding plist / dict with a "Tracks" dict)
  // gives 3 and adds nothing, so that a damaged file is never taken for an
  // empty library (the tracks and playlists read before the fault are
  // emptied again). A path of 1024 units or more gives 4.
  int ParseITunesMusicLib();

  // Walks one dict or array into target (mode ITunesParseMode); 0 when done.
  int XMLParseBody(XmlTreeNode node, int mode, CITunesBase* target);
  // out = the key element's first text, the value element's first text
  // ("" when either has none) and the type by the value element's name:
  // 0; or 2 when the name is no known type (key and value are filled all
  // the same, the type is left as it was).
  int GetKeyValue(XmlTreeNode key, XmlTreeNode value, CITunesVar* out);

  // A flag that, once set, ends a running parse and walk early (result 3;
  // the model then holds part of the file). NULL: none. The flag must
  // outlive the handler's parses.
  void SetStopFlag(const std::atomic<int32_t>* stop) { m_stop = stop; }

  const std::u16string& LibraryPath() const { return m_libraryPath; }
  CITunesBase& Library() { return m_library; }
  CITunesTracks& Tracks() { return m_tracks; }
  CITunesPlaylists& Playlists() { return m_playlists; }

 private:
  // Declared in this order so that the playlists go first, then the
  // tracks, the library's attributes and the path.
  std::u16string m_libraryPath;
  CITunesBase m_library;
  CITunesTracks m_tracks{true};
  CITunesPlaylists m_playlists;
  // Set once "Playlists" was read in the current walk: playlists hold
  // pointers to tracks, so a later "Tracks" pair may not replace them.
  bool m_playlistsRead = false;
  // Set while the top dict is walked after a streamed parse, which read
  // its tracks and playlists already.
  bool m_walkingTop = false;
  const std::atomic<int32_t>* m_stop = nullptr;
  class StreamReader;
  bool Stopped() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed) != 0; }
};

#endif  // QXML_ITUNES_ITUNES_XML_HANDLER_H_
