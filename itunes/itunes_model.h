// The in-memory model of the iTunes library: the library's own keys, every
// track with its keys, and every playlist with its keys and the tracks it
// holds. All values are held as text, whatever their type in the file.
//
// Memory: a library of tens of thousands of tracks holds about a million
// keys, so a var list keeps its pairs in one sorted array with the texts in
// one pool instead of one map node and two strings per pair.
//
// Threads: the model is not locked by itself; its owner (the library
// object's iTunes library lock) serialises the parse and its readers. Each
// collection has its own iteration cursor.
#ifndef QXML_ITUNES_ITUNES_MODEL_H_
#define QXML_ITUNES_ITUNES_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qxml/base.h"

// The type of a value, by the name of its element in the file.
enum ITunesAttrType : int {
  ITUNES_ATTR_FALSE = 0,
  ITUNES_ATTR_TRUE = 1,
  ITUNES_ATTR_UNKNOWN = 2,  // a result of CITunesXMLHandler::GetKeyValue only, never stored
  ITUNES_ATTR_INTEGER = 3,
  ITUNES_ATTR_STRING = 4,
  ITUNES_ATTR_DATE = 5,
  ITUNES_ATTR_DICT = 6,
  ITUNES_ATTR_ARRAY = 7,
  ITUNES_ATTR_DATA = 8,
};

// One key, its value text and its type.
class CITunesVar {
 public:
  CITunesVar() = default;
  CITunesVar(std::u16string k, std::u16string v, int t)
      : key(std::move(k)), value(std::move(v)), type(t) {}

  std::u16string key;
  std::u16string value;
  int type = 0;
};

// Keys to values, ordered by key (UTF-16 code-unit order). A key added
// again replaces the earlier pair.
class CITunesVarList {
 public:
  CITunesVarList() = default;
  virtual ~CITunesVarList() = default;
  CITunesVarList(const CITunesVarList&) = default;
  CITunesVarList& operator=(const CITunesVarList&) = default;

  // Stores the pair (type NULL counts as 0). False when memory runs out;
  // the list is then unchanged.
  [[nodiscard]] bool Add(std::u16string_view key, std::u16string_view value, const int* type);
  bool HasKey(std::u16string_view key) const;
  // The value; empty for the empty key and for an absent key (NULL: empty).
  std::u16string GetValue(const std::u16string& key) const;
  std::u16string GetValue(const WCHAR* key) const;
  bool Clear();  // always true

  // The pairs in key order.
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  CITunesVar GetAt(int i) const;  // an empty CITunesVar for i out of range
  // Makes room for pairs more pairs with textUnits units of key and value
  // text in all, so that a list filled in one go holds no spare room.
  void Reserve(size_t pairs, size_t textUnits);
  // Gives back spare room.
  void Compact();

 private:
  struct Entry {
    uint32_t keyOffset;
    uint32_t keyLength;
    uint32_t valueOffset;
    uint32_t valueLength;
    int32_t type;
  };
  std::u16string_view KeyOf(const Entry& e) const {
    return std::u16string_view(m_pool.data() + e.keyOffset, e.keyLength);
  }
  std::u16string_view ValueOf(const Entry& e) const {
    return std::u16string_view(m_pool.data() + e.valueOffset, e.valueLength);
  }
  // Index of the first entry whose key is not below key.
  size_t LowerBound(std::u16string_view key) const;
  const Entry* FindEntry(std::u16string_view key) const;

  // Rebuilds the pool from the texts in use; without the memory for it the
  // list stays as it is.
  void Repack();

  std::vector<Entry> m_entries;  // sorted by key
  std::u16string m_pool;         // texts of the entries, back to back
  size_t m_deadUnits = 0;        // pool units no entry uses any more
};

// Something with keys: the library itself, a track or a playlist.
class CITunesBase {
 public:
  CITunesBase() = default;
  virtual ~CITunesBase() = default;
  CITunesBase(const CITunesBase&) = delete;
  CITunesBase& operator=(const CITunesBase&) = delete;

  // Stores the pair; false when it cannot be stored (memory). The pair
  // lives in the compact list, so there is no CITunesVar object to hand
  // back: true stands for "the new CITunesVar was made".
  [[nodiscard]] bool AddAttribute(std::u16string_view key, std::u16string_view value, const int* type);
  // The value; empty when absent.
  std::u16string GetAttribute(const std::u16string& key) const;
  std::u16string GetAttribute(const WCHAR* key) const;
  // False for NULL or the empty key and for an absent key; true for a
  // present key whatever its value.
  bool HasAttribute(const WCHAR* key) const;
  void Clear() { m_attributes.Clear(); }

  const CITunesVarList& Attributes() const { return m_attributes; }
  CITunesVarList& Attributes() { return m_attributes; }

 protected:
  CITunesVarList m_attributes;
};

class CITunesTrack : public CITunesBase {
 public:
  // The integer value of "Track ID" (0 when missing or empty).
  int GetTrackID() const;
};

// A playlist: its keys and the tracks it holds, each once, in Track ID
// order. It does not own its tracks (the track collection does).
class CITunesPlaylist : public CITunesBase {
 public:
  CITunesPlaylist() = default;
  ~CITunesPlaylist() override;

  std::u16string GetName() const;          // "Name"
  std::u16string GetPersistentID() const;  // "Playlist Persistent ID"
  int GetTrackCount() const { return static_cast<int>(m_tracks.size()); }
  // The i-th track in Track ID order; NULL when i is not below the count;
  // the first track (or NULL) for a negative i.
  CITunesTrack* GetTrackAt(int i) const;
  // False for NULL; else stored under its Track ID (replacing a track of
  // the same Track ID).
  [[nodiscard]] bool AddTrack(CITunesTrack* track);
  // Adds many (Track ID, track) pairs at once, as AddTrack of each in
  // turn would; NULL tracks are skipped. n log n for any order.
  void AddTracks(std::vector<std::pair<int, CITunesTrack*>> tracks);

 private:
  std::vector<std::pair<int, CITunesTrack*>> m_tracks;  // sorted by Track ID, unique
};

// Tracks by Track ID.
class CITunesTracks {
 public:
  // owner: the collection deletes its tracks (the reader's does).
  explicit CITunesTracks(bool owner);
  ~CITunesTracks();
  CITunesTracks(const CITunesTracks&) = delete;
  CITunesTracks& operator=(const CITunesTracks&) = delete;

  // False for NULL or Track ID 0 (the caller keeps the track); else stored
  // under its Track ID. A track stored earlier under the same Track ID is
  // deleted when the collection owns it.
  [[nodiscard]] bool Add(CITunesTrack* track);
  CITunesTrack* Find(int trackID) const;
  // first = true starts at the beginning; each call returns the track at
  // the cursor and advances; at the end NULL, and the cursor goes back to
  // the beginning.
  CITunesTrack* GetNext(bool first);
  int GetCount() const { return static_cast<int>(m_tracks.size()); }
  void Clear();

 private:
  bool m_owner;
  std::map<int, CITunesTrack*> m_tracks;
  std::map<int, CITunesTrack*>::iterator m_cursor;
  bool m_cursorAtStart = true;
};

// Playlists by "Playlist Persistent ID"; the collection owns them.
class CITunesPlaylists {
 public:
  CITunesPlaylists() = default;
  ~CITunesPlaylists();
  CITunesPlaylists(const CITunesPlaylists&) = delete;
  CITunesPlaylists& operator=(const CITunesPlaylists&) = delete;

  // False for NULL or an empty "Name" (the caller keeps the playlist);
  // else stored under its persistent id, deleting one stored earlier
  // under the same id.
  [[nodiscard]] bool Add(CITunesPlaylist* playlist);
  CITunesPlaylist* Find(const std::u16string& persistentID) const;
  // As CITunesTracks::GetNext.
  CITunesPlaylist* GetNext(bool first);
  int GetCount() const { return static_cast<int>(m_playlists.size()); }
  void Clear();

 private:
  std::map<std::u16string, CITunesPlaylist*> m_playlists;
  std::map<std::u16string, CITunesPlaylist*>::iterator m_cursor;
  bool m_cursorAtStart = true;
};

#endif  // QXML_ITUNES_ITUNES_MODEL_H_
