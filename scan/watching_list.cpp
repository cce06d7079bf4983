/*
 * Keeps, for pictures, music and video, which folders are watched, which of them are still
 * pending, which are display folders, and whether everything is watched. ListsOf maps a media type
 * to its members and locks, and the other methods work through that. UpdateWatchingList stores a
 * pruned folder list and copies it to the pending list, which a caller works off with
 * GetFirstPendingFolder and PopPendingFolder. Each list has its own lock; where two are held
 * together, the folder lock is taken before the pending lock.
 */
#include "scan/watching_list.h"

#include <mutex>
#include <set>

#include "platform/text.h"
#include "qxml/media_library.h"
#include "core/debug_log.h"

namespace {

// The upper-cased form with a final backslash, as the membership tests
// compare folders.
std::u16string UpperWithBackslash(std::u16string_view path) {
  std::u16string s = qxml::ToUpper(path);
  if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
  return s;
}

std::u16string WithBackslash(std::u16string_view path) {
  std::u16string s(path);
  if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
  return s;
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

CWatchingList::CWatchingList() { Reset(); }

CWatchingList::~CWatchingList() = default;

// Takes no lock itself: the caller must lock the matching mutex before it touches a list. The
// const_cast lets const methods such as IsWatchAll use the same lookup. For an unknown type *out
// stays untouched.
bool CWatchingList::ListsOf(int type, TypeLists* out) const {
  auto* self = const_cast<CWatchingList*>(this);
  switch (type) {
    case MEDIA_TYPE_PICTURE:
      *out = {&self->m_vecPhotoFolders,
              &self->m_vecPhotoPending,
              &self->m_mapPhotoDisplayFolders,
              &self->m_bPhotoWatchAll,
              &m_csPhotoFolders,
              &m_csPhotoPending,
              &m_csPhotoDisplay,
              u"Photo"};
      return true;
    case MEDIA_TYPE_MUSIC:
      *out = {&self->m_vecMusicFolders,
              &self->m_vecMusicPending,
              &self->m_mapMusicDisplayFolders,
              &self->m_bMusicWatchAll,
              &m_csMusicFolders,
              &m_csMusicPending,
              &m_csMusicDisplay,
              u"Music"};
      return true;
    case MEDIA_TYPE_VIDEO:
      *out = {&self->m_vecVideoFolders,
              &self->m_vecVideoPending,
              &self->m_mapVideoDisplayFolders,
              &self->m_bVideoWatchAll,
              &m_csVideoFolders,
              &m_csVideoPending,
              &m_csVideoDisplay,
              u"Video"};
      return true;
    default:
      return false;
  }
}

// Leaves the watch-all flags at 1, so until UpdateWatchingList says otherwise a non-empty path of
// a known type counts as watched.
void CWatchingList::Reset() {
  for (int type : {1, 2, 4}) {
    TypeLists l;
    if (!ListsOf(type, &l)) continue;
    {
      std::lock_guard<qxml::CriticalSection> g(*l.folderLock);
      l.folders->clear();
    }
    {
      std::lock_guard<qxml::CriticalSection> g(*l.displayLock);
      l.display->clear();
    }
    l.watchAll->store(1);
  }
}

// Null and empty entries are skipped, and a null array gives an empty list; with watchAll 0
// nothing of that type is then watched. The folder lock is held to the end, so the log shows the
// list just stored.
BOOL CWatchingList::UpdateWatchingList(int type, BOOL watchAll, const char16_t* const* folders,
                                       int count) {
  TypeLists l;
  if (!ListsOf(type, &l)) return 0;
  l.watchAll->store(watchAll);

  std::lock_guard<qxml::CriticalSection> g(*l.folderLock);
  l.folders->clear();
  for (int i = 0; folders != nullptr && i < count; ++i) {
    if (folders[i] != nullptr && folders[i][0] != 0) l.folders->emplace_back(folders[i]);
  }
  RemoveNestedFolders(*l.folders);
  {
    // Copied while the folder lock is still held, so no other update can come between the two
    // lists.
    std::lock_guard<qxml::CriticalSection> p(*l.pendingLock);
    *l.pending = *l.folders;
  }

  DebugLogW(
      u"[CMediaLibrary][UpdateWatchingList] %s Watching List in Memory : WatchAll = %d, Count = %d",
      l.logName, watchAll, static_cast<int>(l.folders->size()));
  for (const std::u16string& f : *l.folders) {
    DebugLogW(u"[CMediaLibrary][UpdateWatchingList] %s Watching List in Memory : %s", l.logName, f);
  }
  return 1;
}

BOOL CWatchingList::RemoveNestedFolders(std::vector<std::u16string>& folders) {
  std::vector<std::u16string> keys;
  keys.reserve(folders.size());
  for (const std::u16string& f : folders) keys.push_back(UpperWithBackslash(f));

  std::vector<std::u16string> kept;
  std::set<std::u16string> keptForms;  // upper-cased forms that stayed
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::u16string& a = keys[i];
    // An entry below another entry goes. Of entries naming the same folder
    // the first stays; testing for an ancestor first keeps a duplicated
    // nested folder from surviving through its twin.
    bool nested = false;
    for (size_t j = 0; j < folders.size() && !nested; ++j) {
      nested = j != i && keys[j].size() < a.size() && StartsWith(a, keys[j]);
    }
    const bool keep = !nested && keptForms.insert(a).second;
    if (keep) kept.push_back(folders[i]);
  }
  folders.swap(kept);
  return 1;
}

// An unknown type counts as watch-all here, whereas IsInWatchingList answers 0 for it.
BOOL CWatchingList::IsWatchAll(int type) const {
  TypeLists l;
  if (!ListsOf(type, &l)) return 1;
  return l.watchAll->load();
}

// A folder covers itself and what lies below it: a stored C:\PICS matches C:\Pics\Trip but not
// C:\Pics2. UpdateWatchingList stores folders as given, so their upper-casing must come from its
// caller.
BOOL CWatchingList::IsInWatchingList(int type, const char16_t* path) {
  if (path == nullptr || path[0] == 0) return 0;
  TypeLists l;
  if (!ListsOf(type, &l)) return 0;
  if (l.watchAll->load()) return 1;
  const std::u16string p = UpperWithBackslash(path);
  std::lock_guard<qxml::CriticalSection> g(*l.folderLock);
  for (const std::u16string& f : *l.folders) {
    // The stored folders are compared as stored (the table keeps them
    // upper-cased), case-sensitively.
    if (StartsWith(p, WithBackslash(f))) return 1;
  }
  return 0;
}

BOOL CWatchingList::IsDisplayFolder(int type, const char16_t* path) {
  if (path == nullptr || path[0] == 0) return 0;
  TypeLists l;
  if (!ListsOf(type, &l)) return 0;
  const std::u16string key = qxml::ToUpper(path);
  std::lock_guard<qxml::CriticalSection> g(*l.displayLock);
  return l.display->count(key) != 0 ? 1 : 0;
}

// Adding a folder that is already there succeeds and changes nothing; removing one that is not
// there gives E_FAIL. Removal with clearAll 1 empties the map and needs no path.
HRESULT CWatchingList::ModifyDisplayFolders(int type, BOOL remove, BOOL clearAll,
                                            const char16_t* path) {
  std::u16string key;
  if (clearAll != 1) {
    if (path == nullptr) return E_FAIL;
    key = qxml::ToUpper(path);
  }
  TypeLists l;
  if (!ListsOf(type, &l)) return E_FAIL;
  std::lock_guard<qxml::CriticalSection> g(*l.displayLock);
  if (!remove) {
    l.display->emplace(key, 0);
    return S_OK;
  }
  if (clearAll == 0) {
    return l.display->erase(key) != 0 ? S_OK : E_FAIL;
  }
  l.display->clear();
  return S_OK;
}

// Leaves the entry in place until PopPendingFolder removes it, so a folder can be worked on first.
// A null out just asks whether one is pending.
BOOL CWatchingList::GetFirstPendingFolder(int type, std::u16string* out) {
  TypeLists l;
  if (!ListsOf(type, &l)) return 0;
  if (l.watchAll->load()) return 0;
  std::lock_guard<qxml::CriticalSection> g(*l.pendingLock);
  if (l.pending->empty()) return 0;
  if (out != nullptr) *out = l.pending->front();
  return 1;
}

BOOL CWatchingList::PopPendingFolder(int type) {
  TypeLists l;
  if (!ListsOf(type, &l)) return 0;
  std::lock_guard<qxml::CriticalSection> g(*l.pendingLock);
  if (l.pending->empty()) return 0;
  l.pending->erase(l.pending->begin());
  return 1;
}

// Returns a copy made under the lock, so the caller can walk it while the list is being updated.
std::vector<std::u16string> CWatchingList::GetWatchedFolders(int type) {
  TypeLists l;
  if (!ListsOf(type, &l)) return {};
  std::lock_guard<qxml::CriticalSection> g(*l.folderLock);
  return *l.folders;
}

std::vector<std::u16string> CWatchingList::GetPendingFolders(int type) {
  TypeLists l;
  if (!ListsOf(type, &l)) return {};
  std::lock_guard<qxml::CriticalSection> g(*l.pendingLock);
  return *l.pending;
}
