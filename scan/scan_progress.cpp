// ScanQueues: the category queues of the whole-drive pass and their
// progress in the registry.
#include "scan/scan_progress.h"

#include <cstdlib>
#include <mutex>

#include "core/debug_log.h"
#include "core/paths.h"
#include "platform/dir_listing.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace qxml {

namespace {

// What makes a folder count as hidden or system for a walk.
constexpr DWORD kSkippedAttributes = 0x4106;
// Texts of the registry are read into buffers of 2048 bytes.
constexpr size_t kMaxRegistryText = 1023;

// A decimal subkey name's number; 0 for any other name.
unsigned long SubKeyNumber(const std::u16string& name) {
  // Nine digits at most keep the value within 999999999, which a 32-bit unsigned long holds, so
  // the loop below cannot overflow. A name of ten digits therefore counts as 0.
  if (name.empty() || name.size() > 9) return 0;
  unsigned long n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + static_cast<unsigned long>(c - u'0');
  }
  return n;
}

// Builds the text from its last digit forwards: 120 gives "0", then "20", then "120". Testing n
// after the first digit is what makes 0 come out as "0" and not as an empty name.
std::u16string Decimal(unsigned long n) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return s;
}

// Text over the limit is reported as an error and out is emptied, so a caller that ignores the
// result does not go on with an overlong path.
LONG ReadText(const RegKey& key, const char16_t* name, std::u16string* out) {
  const LONG r = key.QueryString(name, out);
  if (r == ERROR_SUCCESS && out->size() > kMaxRegistryText) {
    out->clear();
    return ERROR_MORE_DATA;
  }
  return r;
}

}  // namespace

// These strings are where the progress is stored, so changing one leaves the records saved under
// the old key unread. A value outside the enum falls to Extra.
std::u16string ScanQueues::KeyOf(ScanCategory c) {
  switch (c) {
    case kScanMusic:
      return u"Scan\\Music";
    case kScanPicture:
      return u"Scan\\Picture";
    case kScanVideo:
      return u"Scan\\Video";
    case kScanExtra:
    default:
      return u"Scan\\Extra";
  }
}

LONG ScanQueues::LoadScanProgress(const std::u16string& keyPath, ScanProgressMap* map) const {
  RegKey key;
  LONG r = ctx_->OpenQXMLRegKey(&key, true, keyPath);
  if (r != ERROR_SUCCESS) return r;
  std::u16string name;
  for (DWORD i = 0; key.EnumKey(i, &name) == ERROR_SUCCESS; ++i) {
    RegKey sub;
    // One unreadable record is passed over and the enumeration goes on, so it costs only its own
    // root's progress.
    if (ctx_->OpenQXMLRegKey(&sub, false, keyPath + u"\\" + name) != ERROR_SUCCESS) continue;
    ScanProgress p;
    if (ReadText(sub, u"RootPath", &p.rootPath) != ERROR_SUCCESS || p.rootPath.empty()) continue;
    // Without a readable LastPath the root counts as not begun and is walked from its top.
    if (ReadText(sub, u"LastPath", &p.lastPath) != ERROR_SUCCESS) p.lastPath.clear();
    DWORD finish = 0;
    // A missing Finish is read as unfinished: walking a root again costs time, while skipping it
    // would lose its folders.
    if (sub.QueryDword(u"Finish", &finish) != ERROR_SUCCESS) finish = 0;
    p.finish = finish;
    map->emplace(p.rootPath, p);  // the first subkey of a root wins
  }
  return key.Close();
}

// Looks through all subkeys for records whose RootPath equals the root exactly, letter case
// included, and updates each match, so duplicate records of one root stay in step. Only when none
// matched, and create is set, is a new record added.
void ScanQueues::SetScanProgressRegistry(const std::u16string& keyPath,
                                         const ScanProgress& progress, bool create) const {
  if (progress.rootPath.empty()) return;
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, true, keyPath) != ERROR_SUCCESS) return;
  bool found = false;
  unsigned long highest = 0;
  std::u16string name;
  for (DWORD i = 0; key.EnumKey(i, &name) == ERROR_SUCCESS; ++i) {
    const unsigned long n = SubKeyNumber(name);
    // Counted before the subkey is opened, so a record that cannot be opened or read still keeps
    // its number from being reused.
    if (n > highest) highest = n;
    RegKey sub;
    if (ctx_->OpenQXMLRegKey(&sub, false, keyPath + u"\\" + name) != ERROR_SUCCESS) continue;
    std::u16string root;
    if (ReadText(sub, u"RootPath", &root) != ERROR_SUCCESS || root != progress.rootPath) continue;
    // One write of the store, and none when nothing changed.
    std::vector<RegValueData> values{RegValueData::String(u"LastPath", progress.lastPath)};
    // Any other finish value leaves the stored Finish as it is and updates LastPath alone.
    if (progress.finish == 0 || progress.finish == 1) {
      values.push_back(RegValueData::Dword(u"Finish", progress.finish));
    }
    if (sub.SetValues(values) != ERROR_SUCCESS) {
      DebugLogW(u"[QXMediaLibrary][ScanProgress] the progress of %s was not written", name);
    }
    found = true;
  }
  if (found || !create) return;
  // Numbered past the highest number in use, so no existing record is
  // ever overwritten, whatever gaps the numbers have.
  for (unsigned long n = highest + 1;; ++n) {
    const std::u16string subPath = keyPath + u"\\" + Decimal(n);
    RegKey probe;
    // The highest number alone is not proof that a name is free. With "999999999" in use the next
    // candidate has ten digits, which SubKeyNumber counts as 0, so an existing "1000000000" is
    // found only by this probe. With 1, 2 and 7 in use, the new record is 8.
    if (ctx_->OpenQXMLRegKey(&probe, false, subPath) == ERROR_SUCCESS) continue;
    RegKey sub;
    if (ctx_->OpenQXMLRegKey(&sub, true, subPath) != ERROR_SUCCESS) return;
    if (sub.SetValues({RegValueData::String(u"RootPath", progress.rootPath),
                       RegValueData::String(u"LastPath", progress.lastPath),
                       RegValueData::Dword(u"Finish", progress.finish)}) != ERROR_SUCCESS) {
      DebugLogW(u"[QXMediaLibrary][ScanProgress] the progress of %s was not written", subPath);
    }
    return;
  }
}

// Applied to subfolders found in a listing. The roots the host names go into the queues without
// this test.
bool ScanQueues::WalkEnters(const std::u16string& joined) const {
  if (joined.empty() || PathContainsAnyOf(joined.c_str(), ctx_->FilterPaths())) return false;
  std::string child;
  if (!WindowsToPosixPath(joined, &child)) return false;
  // The runtime's pseudo file systems are never walked, nor is a mount
  // that another drive letter stands for: it is walked as that drive,
  // never twice.
  if (IsPseudoFileSystemPath(child)) return false;
  // The letter is raised to upper case to compare with the drive table, so that a path written
  // with a small letter is not taken for one on a different drive.
  const char16_t letter = joined[0] >= u'a' && joined[0] <= u'z'
                              ? static_cast<char16_t>(joined[0] - u'a' + u'A')
                              : joined[0];
  for (const DriveMapping& d : GetDriveTable()) {
    if (d.letter != letter && d.root == child) return false;
  }
  return true;
}

// Appends to out without clearing it, parents in the given order and children in listing order.
// The breadth-first walk and its rebuilding after a restart both rest on this order. A folder that
// cannot be resolved or listed adds nothing and does not stop the others.
void ScanQueues::CollectSubFolders(const std::list<std::u16string>& folders,
                                   std::list<std::u16string>* out) const {
  for (const std::u16string& folder : folders) {
    std::string posix;
    if (folder.empty() || !ResolvePath(folder, &posix)) continue;
    std::vector<DirEntry> entries;
    int error = 0;
    if (!ListFolderForScan(posix, &entries, nullptr, &error, /*foldersOnly=*/true)) continue;
    for (const DirEntry& e : entries) {
      if (!e.isDirectory || (e.attributes & kSkippedAttributes) != 0) continue;
      if (e.name == u"." || e.name == u"..") continue;
      // Paths are built by joining names onto the root as the host wrote it, which lets a rebuilt
      // path compare equal to a stored LastPath.
      std::u16string joined = PathJoin(folder, e.name);
      if (WalkEnters(joined)) out->push_back(std::move(joined));
    }
  }
}

// Lists the tree level by level until last turns up. Take root R with subfolders A, B and C, where
// A holds A1 and B holds B1. With last B, level ends as A, B and next still holds C, so pending
// becomes C, A1, B1, just what the live walk had left after B.
void ScanQueues::RebuildPendingFromLastPath(const std::u16string& root,
                                            const std::u16string& last,
                                            std::list<std::u16string>* pending) const {
  if (root.empty()) return;
  if (last.empty()) {
    pending->push_back(root);
    return;
  }
  if (root == last) {
    CollectSubFolders({root}, pending);
    return;
  }
  std::list<std::u16string> level{root};
  for (;;) {
    std::list<std::u16string> next;
    CollectSubFolders(level, &next);
    level.clear();
    while (!next.empty()) {
      std::u16string f = std::move(next.front());
      next.pop_front();
      // Compared before the move, which leaves f without a dependable value. The folder goes into
      // level even when it matches, because its own subfolders are still to be walked.
      const bool match = f == last;
      level.push_back(std::move(f));
      if (match) {
        // A live walk that has just finished last holds the folders of
        // last's depth it has not taken yet, then the subfolders of those
        // it finished, in that order.
        for (std::u16string& rest : next) pending->push_back(std::move(rest));
        CollectSubFolders(level, pending);
        return;
      }
    }
    // An empty level means the tree has no deeper folders, so a last that was deleted or renamed
    // is noticed only after the whole tree has been listed.
    if (level.empty()) {
      pending->push_back(root);  // last is gone: the root starts again
      return;
    }
  }
}

bool ScanQueues::RootIsThere(const std::u16string& root) {
  std::string posix;
  if (!ResolvePath(root, &posix)) return false;
  FileInfo info;
  return GetFileInfo(root, &info) && info.isDirectory;
}

void ScanQueues::InitCategoryScanQueue(const WCHAR** roots, int count,
                                       const ScanProgressMap& saved,
                                       const std::u16string& keyPath, Category* c) {
  if (roots != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (roots[i] == nullptr || roots[i][0] == 0) continue;
      const std::u16string root(roots[i]);
      auto it = saved.find(root);
      if (it != saved.end()) {
        // A finished root is left out of the queue altogether. ResetScanProgress clears the mark,
        // and the next SetScanFolders then takes the root in again.
        if (it->second.finish != 0) continue;
      } else {
        // The new record is not added to saved, so the lookup further down finds nothing for this
        // root and starts it at its top.
        SetScanProgressRegistry(keyPath, ScanProgress{root, u"", 0}, true);
      }
      c->roots.push_back(root);
    }
  }
  while (!c->roots.empty()) {
    const std::u16string first = c->roots.front();
    auto it = saved.find(first);
    const std::u16string last = it == saved.end() ? std::u16string() : it->second.lastPath;
    if (last.empty()) {
      c->pending.push_back(first);
      return;
    }
    RebuildPendingFromLastPath(first, last, &c->pending);
    if (!c->pending.empty()) return;
    // Walked to its end before the process stopped.
    if (RootIsThere(first)) SetScanProgressRegistry(keyPath, ScanProgress{first, last, 1}, true);
    c->roots.pop_front();
    if (!c->roots.empty()) {
      c->pending.push_back(c->roots.front());
      return;
    }
  }
}

HRESULT ScanQueues::SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture,
                                   int nPicture, const WCHAR** video, int nVideo,
                                   const WCHAR** extra, int nExtra) {
  // Held through the listings of the rebuild as well, so other threads asking for a folder wait
  // until the queues are ready.
  std::lock_guard<CriticalSection> guard(m_csScanQueue);
  // The index serves as the ScanCategory value below, so both arrays must keep the order of the
  // enum.
  const WCHAR** lists[4] = {music, picture, video, extra};
  const int counts[4] = {nMusic, nPicture, nVideo, nExtra};
  ScanProgressMap saved[4];
  for (int i = 0; i < 4; ++i) {
    m_categories[i].roots.clear();
    m_categories[i].pending.clear();
    m_categories[i].saved.clear();
    // The result is not needed: a key that cannot be read leaves the map empty, and its roots
    // start from the top.
    LoadScanProgress(KeyOf(static_cast<ScanCategory>(i)), &saved[i]);
    m_categories[i].saved = saved[i];
  }
  for (int i = 0; i < 4; ++i) {
    InitCategoryScanQueue(lists[i], counts[i], saved[i], KeyOf(static_cast<ScanCategory>(i)),
                          &m_categories[i]);
  }
  return S_OK;
}

// Changes the registry only. Queues already built keep their place, and an advance made later
// writes LastPath again.
HRESULT ScanQueues::ResetScanProgress(const WCHAR** paths, int count) {
  if (paths == nullptr) return S_OK;
  for (int i = 0; i < count; ++i) {
    if (paths[i] == nullptr || paths[i][0] == 0) continue;
    // The caller does not say which category a root belongs to, so each is tried. With create
    // false, categories without a record of it stay untouched.
    for (int c = 0; c < 4; ++c) {
      SetScanProgressRegistry(KeyOf(static_cast<ScanCategory>(c)),
                              ScanProgress{paths[i], u"", 0}, false);
    }
  }
  return S_OK;
}

// The caller must hold m_csScanQueue. The front of pending is handed out but not removed, which is
// AdvanceScanQueue's work, and out is left alone when 0 is returned.
BOOL ScanQueues::NextOfCategory(ScanCategory which, std::u16string* out) {
  Category& c = m_categories[which];
  // Subfolders of the folder just finished are listed only now and join at the back, which makes
  // the walk breadth-first.
  if (!c.current.empty()) {
    CollectSubFolders({c.current}, &c.pending);
  }
  if (!c.pending.empty()) {
    *out = c.pending.front();
    // Cleared so that asking again before the next advance does not list the same subfolders a
    // second time and queue them twice.
    c.current.clear();
    return 1;
  }
  if (!c.roots.empty()) {
    const std::u16string first = c.roots.front();
    if (RootIsThere(first)) {
      // Nothing is pending even after the last folder's subfolders were looked for, so the root is
      // done. c.current is that last folder and becomes its LastPath.
      SetScanProgressRegistry(KeyOf(which), ScanProgress{first, c.current, 1}, true);
    }
    c.roots.pop_front();
    c.pending.clear();
    if (!c.roots.empty()) {
      c.pending.push_back(c.roots.front());
      *out = c.roots.front();
      c.current.clear();
      return 1;
    }
    c.current.clear();
    return 0;
  }
  return 0;
}

BOOL ScanQueues::GetNextScanFolder(std::u16string* out, BOOL* fromMainQueue, int priority) {
  // Set before any queue is consulted and turned to 0 only when the search reaches Extra.
  if (fromMainQueue != nullptr) *fromMainQueue = 1;
  std::lock_guard<CriticalSection> guard(m_csScanQueue);
  ScanCategory order[3] = {kScanMusic, kScanPicture, kScanVideo};
  if (priority == 1) {
    order[0] = kScanPicture;
    order[1] = kScanMusic;
  } else if (priority == 2) {
    order[0] = kScanVideo;
    order[2] = kScanPicture;
  }
  for (ScanCategory c : order) {
    if (NextOfCategory(c, out)) return 1;
  }
  if (fromMainQueue != nullptr) *fromMainQueue = 0;
  return NextOfCategory(kScanExtra, out);
}

BOOL ScanQueues::AdvanceScanQueue(std::u16string folder, bool record) {
  if (folder.empty()) return 0;
  std::lock_guard<CriticalSection> guard(m_csScanQueue);
  for (int i = 0; i < 4; ++i) {
    Category& c = m_categories[i];
    // Only the front counts, so advancing the same folder twice, or one the queues no longer hold
    // at the front, normally changes nothing and returns 0.
    if (c.pending.empty() || c.pending.front() != folder) continue;
    c.pending.pop_front();
    // Hands the folder to NextOfCategory, which lists its subfolders on the next request.
    c.current = folder;
    if (!c.roots.empty() && record) {
      // Finish stays 0 even for what may be the last folder, because its subfolders have not been
      // looked for yet. NextOfCategory writes the 1.
      SetScanProgressRegistry(KeyOf(static_cast<ScanCategory>(i)),
                              ScanProgress{c.roots.front(), folder, 0}, true);
    }
    return 1;
  }
  return 0;
}

// The copy is made under the lock, so the caller can go through it while the walk continues.
std::list<std::u16string> ScanQueues::PendingForTest(ScanCategory c) {
  std::lock_guard<CriticalSection> guard(m_csScanQueue);
  return m_categories[c].pending;
}

// The front is the root being walked. Roots already finished have been removed.
std::list<std::u16string> ScanQueues::RootsForTest(ScanCategory c) {
  std::lock_guard<CriticalSection> guard(m_csScanQueue);
  return m_categories[c].roots;
}

}  // namespace qxml
