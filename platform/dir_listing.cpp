// ListFolderForScan: one folder's entries without following folder links.
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace qxml {

namespace {

// Lets listings skip the mutex while no test error is set.
std::atomic<bool> g_errorSet{false};
std::mutex g_errorLock;
std::string g_errorPath;  // guarded by g_errorLock
int g_error = 0;          // guarded by g_errorLock

// The acquire load pairs with the release store in SetListingErrorForTest. Path and code are then
// read under the lock, so they belong together. The path is compared as text: "/a/" does not match
// "/a".
int InjectedError(const std::string& dir) {
  if (!g_errorSet.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(g_errorLock);
  return dir == g_errorPath ? g_error : 0;
}

// Read-only reflects the owner's write bit, not whether this process may write, and is not set for
// folders. A leading dot makes an entry hidden.
DirEntry EntryOf(const struct stat& st, std::u16string name) {
  DirEntry de;
  de.isDirectory = S_ISDIR(st.st_mode);
  de.hidden = !name.empty() && name[0] == u'.';
  de.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  de.lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  DWORD a = de.isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!de.isDirectory && !(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (de.hidden) a |= FILE_ATTRIBUTE_HIDDEN;
  de.attributes = a;
  de.name = std::move(name);
  return de;
}

}  // namespace

void SetListingErrorForTest(const std::string& posixPath, int err) {
  std::lock_guard<std::mutex> lock(g_errorLock);
  g_errorPath = posixPath;
  g_error = err;
  g_errorSet.store(!posixPath.empty(), std::memory_order_release);
}

bool IsPseudoFileSystemPath(std::string_view p) {
  for (std::string_view root : {"/proc", "/sys", "/dev", "/run"}) {
    // The name must end or go on with a slash after the root, so "/dev/null" matches and "/device"
    // does not. Only the text is examined; links are not resolved.
    if (p.substr(0, root.size()) == root && (p.size() == root.size() || p[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Works in two passes: the first gathers the usable entries into found, the second orders them and
// drops case duplicates. out stays empty when the folder cannot be opened.
bool ListFolderForScan(const std::string& dir, std::vector<DirEntry>* out,
                       std::vector<SkippedEntry>* skipped, int* error, bool foldersOnly) {
  out->clear();
  if (error != nullptr) *error = 0;
  if (const int injected = InjectedError(dir)) {
    if (error != nullptr) *error = injected;
    return false;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (error != nullptr) *error = errno;
    return false;
  }
  auto skip = [&](const std::string& name, std::string reason) {
    if (skipped != nullptr) skipped->push_back({name, std::move(reason)});
  };
  // The descriptor belongs to d and is closed by closedir. Lookups relative to it stay in the
  // opened folder even if its path is renamed meanwhile.
  const int dfd = dirfd(d);
  std::vector<DirEntry> found;
  while (dirent* e = readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    // File systems may report DT_UNKNOWN, and links report DT_LNK; both take the fstatat branch,
    // so their real type is still found.
    if (foldersOnly && e->d_type == DT_REG) {
      // Kept by name, so that the letter-case check below skips the same
      // entries as a full listing does.
      st = {};
      st.st_mode = S_IFREG;
    } else if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target;
      if (fstatat(dfd, name.c_str(), &target, 0) != 0) continue;  // a broken link
      if (S_ISDIR(target.st_mode)) {
        skip(name, "a link to a folder, not followed");
        continue;
      }
      // From here on the entry has its target's size, time and mode but keeps the link's own name.
      st = target;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    std::u16string wide = Utf8ToUtf16(name);
    // Converting there and back must reproduce the exact bytes, otherwise the listed name could
    // not be used to open the file again.
    if (Utf16ToUtf8(wide) != name) {
      skip(name, "the name is not valid UTF-8");
      continue;
    }
    if (wide.find(u'\\') != std::u16string::npos) {
      skip(name, "the name holds a backslash");
      continue;
    }
    found.push_back(EntryOf(st, std::move(wide)));
  }
  closedir(d);
  // Each key carries an index into found, so found must not be reordered or resized from here on.
  std::vector<std::pair<std::u16string, size_t>> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) keys.emplace_back(ToUpper(found[i].name), i);
  // Sorting puts equal upper-cased names next to each other. The tie-break makes the survivor
  // predictable: "A.txt" sorts before "a.txt" because 'A' is 0x41 and 'a' is 0x61.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return found[a.second].name < found[b.second].name;
  });
  out->reserve(found.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    DirEntry& de = found[keys[k].second];
    if (k > 0 && keys[k].first == keys[k - 1].first) {
      skip(Utf16ToUtf8(de.name),
           "differs only in letter case from " + Utf16ToUtf8(found[keys[k - 1].second].name));
      continue;
    }
    out->push_back(std::move(de));
  }
  return true;
}

}  // namespace qxml
