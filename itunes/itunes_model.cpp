/*
 * Stores the parsed library as text pairs and files tracks and playlists under ids taken from
 * those pairs. An object's keys must be in place before it is added, because a later change of its
 * id does not move it. Each var list keeps offsets into one text pool, so pointers and views into
 * it hold only until the list next changes. Playlists point at tracks they do not own, and those
 * pointers are good only while the tracks live. Each collection has one cursor, so two loops over
 * it disturb each other.
 */
#include "itunes/itunes_model.h"

#include <algorithm>
#include <limits>
#include <new>

#include "itunes/itunes_convert.h"
#include "core/debug_log.h"

// ---------------------------------------------------------------------------
// CITunesVarList

size_t CITunesVarList::LowerBound(std::u16string_view key) const {
  // Entries before lo are below key, those from hi on are not. With keys a, c, e and key d: mid 1
  // (c) moves lo to 2, mid 2 (e) moves hi to 2, and 2 is also the place to insert.
  size_t lo = 0;
  size_t hi = m_entries.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (KeyOf(m_entries[mid]) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const CITunesVarList::Entry* CITunesVarList::FindEntry(std::u16string_view key) const {
  const size_t i = LowerBound(key);
  if (i < m_entries.size() && KeyOf(m_entries[i]) == key) return &m_entries[i];
  return nullptr;
}

bool CITunesVarList::Add(std::u16string_view key, std::u16string_view value, const int* type) {
  constexpr size_t kMaxPool = std::numeric_limits<uint32_t>::max();
  // Offsets are 32-bit, so the whole pool, unused text included, is limited to what they can
  // reach; this also keeps the casts below exact.
  if (m_pool.size() + key.size() + value.size() > kMaxPool) return false;
  const size_t poolBefore = m_pool.size();
  try {
    const size_t i = LowerBound(key);
    const bool replace = i < m_entries.size() && KeyOf(m_entries[i]) == key;
    Entry e;
    e.type = type != nullptr ? *type : 0;
    e.valueOffset = static_cast<uint32_t>(m_pool.size());
    e.valueLength = static_cast<uint32_t>(value.size());
    if (replace) {
      Entry& old = m_entries[i];
      e.keyOffset = old.keyOffset;
      e.keyLength = old.keyLength;
      // "12345" replaced by "678" leaves 2 dead units; a later value of five units does not fit in
      // the 3 and is appended, which makes the dead count 5.
      if (value.size() <= old.valueLength) {
        // The library's own keys are set again by every parse, mostly with
        // a value of the same length: it goes where the earlier one was.
        e.valueOffset = old.valueOffset;
        if (!value.empty()) m_pool.replace(old.valueOffset, value.size(), value);
        m_deadUnits += old.valueLength - value.size();
      } else {
        m_pool.append(value);
        m_deadUnits += old.valueLength;
      }
      // Written only after the append above, which can throw: until here the entry still describes
      // its old text.
      old = e;
      // Unused text is bounded: once it outweighs the texts in use, the
      // pool is rebuilt (a list refreshed over and over must not grow).
      if (m_deadUnits > 256 && m_deadUnits > m_pool.size() / 2) Repack();
    } else {
      // The value must go in before the key, since valueOffset was set to the pool's size above.
      // With 10 units in the pool, value "ab" and key "Name", the value is at 10, the key at 12
      // and the pool ends at 16.
      m_pool.append(value);
      e.keyOffset = static_cast<uint32_t>(m_pool.size());
      e.keyLength = static_cast<uint32_t>(key.size());
      m_pool.append(key);
      m_entries.insert(m_entries.begin() + static_cast<ptrdiff_t>(i), e);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Cuts off whatever was appended; shrinking allocates nothing, so the way back cannot fail.
    m_pool.resize(poolBefore);
    return false;
  }
}

bool CITunesVarList::HasKey(std::u16string_view key) const { return FindEntry(key) != nullptr; }

std::u16string CITunesVarList::GetValue(const std::u16string& key) const {
  if (key.empty()) return std::u16string();
  const Entry* e = FindEntry(key);
  return e == nullptr ? std::u16string() : std::u16string(ValueOf(*e));
}

std::u16string CITunesVarList::GetValue(const WCHAR* key) const {
  if (key == nullptr || key[0] == 0) return std::u16string();
  const Entry* e = FindEntry(key);
  return e == nullptr ? std::u16string() : std::u16string(ValueOf(*e));
}

bool CITunesVarList::Clear() {
  // Swapping with empty temporaries frees the memory, which clear() may keep.
  std::vector<Entry>().swap(m_entries);
  std::u16string().swap(m_pool);
  m_deadUnits = 0;
  return true;
}

// Add calls this once more than 256 units and more than half the pool are dead: 257 of 400 is
// enough, 200 of 300 is not.
void CITunesVarList::Repack() {
  std::u16string pool;
  size_t units = 0;
  for (const Entry& e : m_entries) units += e.keyLength + e.valueLength;
  try {
    // With room for all texts reserved, the appends below cannot throw and leave some entries with
    // offsets into the wrong pool.
    pool.reserve(units);
  } catch (const std::bad_alloc&) {
    return;  // the old pool stays: still right, only larger
  }
  for (Entry& e : m_entries) {
    const size_t value = pool.size();
    // ValueOf and KeyOf still read the old pool through the old offsets, so both texts are copied
    // before the offsets change, and the swap waits for the last entry.
    pool.append(ValueOf(e));
    const size_t key = pool.size();
    pool.append(KeyOf(e));
    e.valueOffset = static_cast<uint32_t>(value);
    e.keyOffset = static_cast<uint32_t>(key);
  }
  m_pool.swap(pool);
  m_deadUnits = 0;
}

CITunesVar CITunesVarList::GetAt(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= m_entries.size()) return CITunesVar();
  const Entry& e = m_entries[static_cast<size_t>(i)];
  return CITunesVar(std::u16string(KeyOf(e)), std::u16string(ValueOf(e)), e.type);
}

void CITunesVarList::Reserve(size_t pairs, size_t textUnits) {
  try {
    m_entries.reserve(m_entries.size() + pairs);
    m_pool.reserve(m_pool.size() + textUnits);
  } catch (const std::exception&) {
    // Only a hint: the lists still grow as pairs come.
  }
}

void CITunesVarList::Compact() {
  m_entries.shrink_to_fit();
  m_pool.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// CITunesBase

bool CITunesBase::AddAttribute(std::u16string_view key, std::u16string_view value,
                               const int* type) {
  return m_attributes.Add(key, value, type);
}

std::u16string CITunesBase::GetAttribute(const std::u16string& key) const {
  return m_attributes.GetValue(key);
}

std::u16string CITunesBase::GetAttribute(const WCHAR* key) const {
  return m_attributes.GetValue(key);
}

bool CITunesBase::HasAttribute(const WCHAR* key) const {
  if (key == nullptr || key[0] == 0) return false;
  return m_attributes.HasKey(key);
}

// ---------------------------------------------------------------------------
// CITunesTrack

int CITunesTrack::GetTrackID() const { return qxml::WideTextToInt(GetAttribute(u"Track ID")); }

// ---------------------------------------------------------------------------
// CITunesPlaylist

CITunesPlaylist::~CITunesPlaylist() {
  // The tracks belong to the track collection: only the references go.
  DebugLogA("[CITunesPlaylist][~CITunesPlaylist]");
}

std::u16string CITunesPlaylist::GetName() const { return GetAttribute(u"Name"); }

std::u16string CITunesPlaylist::GetPersistentID() const {
  return GetAttribute(u"Playlist Persistent ID");
}

CITunesTrack* CITunesPlaylist::GetTrackAt(int i) const {
  // front() needs a non-empty list, so this comes before the test for a negative i.
  if (m_tracks.empty()) return nullptr;
  if (i < 0) return m_tracks.front().second;
  if (static_cast<size_t>(i) >= m_tracks.size()) return nullptr;
  return m_tracks[static_cast<size_t>(i)].second;
}

bool CITunesPlaylist::AddTrack(CITunesTrack* track) {
  if (track == nullptr) return false;
  // An ID of 0 is accepted here, unlike in CITunesTracks::Add.
  const int id = track->GetTrackID();
  auto it = std::lower_bound(m_tracks.begin(), m_tracks.end(), id,
                             [](const std::pair<int, CITunesTrack*>& p, int v) { return p.first < v; });
  if (it != m_tracks.end() && it->first == id) {
    it->second = track;
  } else {
    m_tracks.insert(it, std::make_pair(id, track));
  }
  return true;
}

// The IDs come from the pairs, not from the tracks. Held (5,A) and new (3,B), (5,C) join to 5A 3B
// 5C, sort to 3B 5A 5C and end as 3B 5C. Only the final swap touches m_tracks, so an allocation
// that throws leaves the playlist as it was.
void CITunesPlaylist::AddTracks(std::vector<std::pair<int, CITunesTrack*>> tracks) {
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [](const std::pair<int, CITunesTrack*>& p) { return p.second == nullptr; }),
               tracks.end());
  if (tracks.empty()) return;
  // Earlier entries first, so that of equal Track IDs the last added wins,
  // as with AddTrack one by one.
  tracks.insert(tracks.begin(), m_tracks.begin(), m_tracks.end());
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const std::pair<int, CITunesTrack*>& a, const std::pair<int, CITunesTrack*>& b) {
                     return a.first < b.first;
                   });
  std::vector<std::pair<int, CITunesTrack*>> unique;
  unique.reserve(tracks.size());
  for (const auto& p : tracks) {
    if (!unique.empty() && unique.back().first == p.first) {
      unique.back().second = p.second;
    } else {
      unique.push_back(p);
    }
  }
  unique.shrink_to_fit();
  m_tracks.swap(unique);
}

// ---------------------------------------------------------------------------
// CITunesTracks

CITunesTracks::CITunesTracks(bool owner) : m_owner(owner), m_cursor(m_tracks.begin()) {}

CITunesTracks::~CITunesTracks() {
  DebugLogA("[CITunesTracks][~CITunesTracks]");
  Clear();
}

bool CITunesTracks::Add(CITunesTrack* track) {
  if (track == nullptr) return false;
  const int id = track->GetTrackID();
  if (id == 0) return false;
  auto [it, inserted] = m_tracks.emplace(id, track);
  // The same track added twice must not be deleted as its own predecessor. Overwriting the pointer
  // keeps the map node, so a cursor on it stays valid.
  if (!inserted && it->second != track) {
    if (m_owner) delete it->second;
    it->second = track;
  }
  return true;
}

CITunesTrack* CITunesTracks::Find(int trackID) const {
  auto it = m_tracks.find(trackID);
  return it == m_tracks.end() ? nullptr : it->second;
}

CITunesTrack* CITunesTracks::GetNext(bool first) {
  // The flag, not the iterator, stands for the beginning: begin() is taken at the call, so a track
  // added before it with a lower ID is still met. With two tracks the calls give the first, the
  // second, NULL, then the first again.
  if (first || m_cursorAtStart) {
    m_cursor = m_tracks.begin();
    m_cursorAtStart = false;
  }
  if (m_cursor == m_tracks.end()) {
    m_cursorAtStart = true;
    return nullptr;
  }
  CITunesTrack* t = m_cursor->second;
  ++m_cursor;
  return t;
}

void CITunesTracks::Clear() {
  if (m_owner) {
    for (auto& [id, track] : m_tracks) delete track;
  }
  m_tracks.clear();
  m_cursor = m_tracks.begin();
  m_cursorAtStart = true;
}

// ---------------------------------------------------------------------------
// CITunesPlaylists

CITunesPlaylists::~CITunesPlaylists() {
  DebugLogA("[CITunesPlaylists][~CITunesPlaylists]");
  Clear();
}

bool CITunesPlaylists::Add(CITunesPlaylist* playlist) {
  if (playlist == nullptr) return false;
  if (playlist->GetName().empty()) return false;
  // A missing persistent ID is filed as the empty key, so at most one such playlist is held and
  // the next one replaces it.
  auto [it, inserted] = m_playlists.emplace(playlist->GetPersistentID(), playlist);
  if (!inserted && it->second != playlist) {
    delete it->second;
    it->second = playlist;
  }
  return true;
}

CITunesPlaylist* CITunesPlaylists::Find(const std::u16string& persistentID) const {
  auto it = m_playlists.find(persistentID);
  return it == m_playlists.end() ? nullptr : it->second;
}

CITunesPlaylist* CITunesPlaylists::GetNext(bool first) {
  // m_cursor has no position until this runs; the flag starts as true, so the first call sets the
  // cursor before the comparison below.
  if (first || m_cursorAtStart) {
    m_cursor = m_playlists.begin();
    m_cursorAtStart = false;
  }
  if (m_cursor == m_playlists.end()) {
    m_cursorAtStart = true;
    return nullptr;
  }
  CITunesPlaylist* p = m_cursor->second;
  ++m_cursor;
  return p;
}

// A playlist's destructor does not touch its tracks, so playlists and tracks may be cleared in
// either order.
void CITunesPlaylists::Clear() {
  for (auto& [id, playlist] : m_playlists) delete playlist;
  m_playlists.clear();
  m_cursor = m_playlists.begin();
  m_cursorAtStart = true;
}
