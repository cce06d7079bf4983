// Case-insensitive resolution of mapped paths. The library's stored paths
// are upper-cased, the disk is case-sensitive: each component that does not
// exist as written is looked up in its folder's listing. Found names are
// cached by (folder, upper-cased component) and re-checked on use, so a
// rename on disk only costs one more listing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/files_internal.h"

namespace qxml {

namespace {

constexpr size_t kMaxCacheEntries = 8192;

std::mutex g_cacheMu;
std::unordered_map<std::string, std::string> g_cache;  // guarded by g_cacheMu

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperAscii(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = AsciiUpper(c);
  return u;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first name in dir (byte order) equal to want but for a-z case.
bool FindNameNoCase(const std::string& dir, const std::string& want, std::string* found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (files_internal::EqualsNoCaseUtf8(name, want) && (!any || name < *found)) {
      *found = std::string(name);
      any = true;
    }
  }
  closedir(d);
  return any;
}

}  // namespace

namespace files_internal {

bool EqualsNoCaseUtf8(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace files_internal

void ClearPathCaseCache() {
  std::lock_guard<std::mutex> lock(g_cacheMu);
  g_cache.clear();
}

bool ResolvePath(std::u16string_view winPath, std::string* posixPath) {
  std::string root;
  std::vector<std::string> parts;
  if (!files_internal::MapWindowsPath(winPath, &root, &parts)) return false;
  std::string exact = root;
  for (const auto& c : parts) exact = files_internal::JoinPosix(exact, c);
  // The usual case: the path exists as written.
  if (EntryExists(exact)) {
    *posixPath = exact;
    return true;
  }
  std::string cur = root;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string direct = files_internal::JoinPosix(cur, parts[i]);
    if (EntryExists(direct)) {
      cur = direct;
      continue;
    }
    const std::string key = cur + '\0' + UpperAscii(parts[i]);
    std::string name;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(g_cacheMu);
      auto it = g_cache.find(key);
      if (it != g_cache.end()) {
        name = it->second;
        have = true;
      }
    }
    if (have && !EntryExists(files_internal::JoinPosix(cur, name))) have = false;
    if (!have) {
      if (!FindNameNoCase(cur, parts[i], &name)) break;
      std::lock_guard<std::mutex> lock(g_cacheMu);
      if (g_cache.size() >= kMaxCacheEntries) g_cache.clear();
      g_cache[key] = name;
    }
    cur = files_internal::JoinPosix(cur, name);
  }
  // What was not found keeps its spelling.
  for (; i < parts.size(); ++i) cur = files_internal::JoinPosix(cur, parts[i]);
  *posixPath = cur;
  return true;
}

bool ResolvePathWithInfo(std::u16string_view winPath, bool followLinks, std::string* posixPath,
                         FileInfo* info, bool* found) {
  std::string root;
  std::vector<std::string> parts;
  if (!files_internal::MapWindowsPath(winPath, &root, &parts)) return false;
  std::string exact = std::move(root);
  for (const auto& c : parts) exact = files_internal::JoinPosix(exact, c);
  const auto examine = [&](const std::string& p) {
    return followLinks ? GetFileInfoPosix(p, info) : GetEntryInfoPosix(p, info);
  };
  // An entry found as written is what ResolvePath gives for the path.
  if (examine(exact)) {
    *posixPath = std::move(exact);
    *found = true;
    return true;
  }
  if (!ResolvePath(winPath, posixPath)) return false;
  *found = examine(*posixPath);
  return true;
}

}  // namespace qxml
