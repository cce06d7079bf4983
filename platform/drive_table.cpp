// The drive table and the mapping between Windows and POSIX paths.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace qxml {

namespace {

std::mutex g_tableMu;
// False until the first lookup or an explicit SetDriveTable, whichever comes first.
bool g_tableReady = false;             // guarded by g_tableMu
std::vector<DriveMapping> g_table;     // guarded by g_tableMu; letter order

// Turns raw entries into the form the lookups rely on: letters A to Z, one entry per letter,
// absolute roots without a trailing slash, sorted by letter. Unusable entries are dropped
// silently. For example 'd' with "/mnt/data//" becomes D with "/mnt/data".
std::vector<DriveMapping> Normalize(const std::vector<DriveMapping>& entries) {
  std::vector<DriveMapping> out;
  for (const auto& e : entries) {
    const char16_t letter = UpperChar(e.letter);
    if (letter < u'A' || letter > u'Z' || e.root.empty() || e.root[0] != '/') continue;
    std::string root = e.root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto it = std::find_if(out.begin(), out.end(), [&](const DriveMapping& m) { return m.letter == letter; });
    // A later entry for the same letter replaces the earlier root.
    if (it != out.end()) {
      it->root = root;
    } else {
      out.push_back(DriveMapping{letter, root});
    }
  }
  // Z stands for the whole file system unless the table says otherwise, so
  // every POSIX path keeps a Windows form.
  const bool hasZ = std::any_of(out.begin(), out.end(), [](const DriveMapping& m) { return m.letter == u'Z'; });
  const bool hasSlash = std::any_of(out.begin(), out.end(), [](const DriveMapping& m) { return m.root == "/"; });
  // With no entries at all the table is just Z at "/"; a table that already has C at "/" gets no
  // Z.
  if (!hasZ && !hasSlash) out.push_back(DriveMapping{u'Z', "/"});
  std::sort(out.begin(), out.end(), [](const DriveMapping& a, const DriveMapping& b) { return a.letter < b.letter; });
  return out;
}

std::vector<DriveMapping> EntriesFromIni(const IniFile& ini) {
  std::vector<DriveMapping> entries;
  for (const auto& [key, value] : ini.SectionEntries(u"Drives")) {
    // "D" or "D:".
    if (key.empty() || key.size() > 2 || (key.size() == 2 && key[1] != u':')) continue;
    entries.push_back(DriveMapping{key[0], Utf16ToUtf8(value)});
  }
  return entries;
}

// The caller must hold g_tableMu. The flag is set before loading, so the file is tried once and a
// failed load leaves the default table in place.
void EnsureTableLocked() {
  if (g_tableReady) return;
  g_tableReady = true;
  IniFile ini;
  const std::string dir = GetModuleDirectoryPosix();
  // A module directory of "/" is turned into an empty string, so the path becomes "/QXML.ini" and
  // not "//QXML.ini".
  if (!dir.empty() && ini.Load((dir == "/" ? std::string() : dir) + "/QXML.ini")) {
    g_table = Normalize(EntriesFromIni(ini));
  } else {
    g_table = Normalize({});
  }
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

void SetDriveTable(const std::vector<DriveMapping>& entries) {
  {
    std::lock_guard<std::mutex> lock(g_tableMu);
    g_table = Normalize(entries);
    g_tableReady = true;
  }
  // Path results cached under the old roots may be wrong now. The call comes after the lock is
  // released, so g_tableMu is not held while the cache is cleared.
  ClearPathCaseCache();
}

// The table is replaced in every case, by the default one if loading fails. The result is false
// only when stat finds the file but it cannot be loaded; a missing file counts as success.
bool LoadDriveTable(const std::string& iniPosixPath) {
  IniFile ini;
  struct stat st;
  const bool exists = stat(iniPosixPath.c_str(), &st) == 0;
  const bool ok = ini.Load(iniPosixPath);
  SetDriveTable(ok ? EntriesFromIni(ini) : std::vector<DriveMapping>{});
  return ok || !exists;
}

// Returns a copy, so callers can walk it without holding the lock.
std::vector<DriveMapping> GetDriveTable() {
  std::lock_guard<std::mutex> lock(g_tableMu);
  EnsureTableLocked();
  return g_table;
}

namespace files_internal {

// Splits a path into its drive's root and its UTF-8 components. With D at "/mnt/d",
// "d:\Music//a.mp3" gives that root and the parts "Music" and "a.mp3"; "D:" alone gives no parts.
// "D:x" is refused because a separator must follow the colon. After a failure, root and parts may
// be partly filled and must not be used.
bool MapWindowsPath(std::u16string_view win, std::string* root, std::vector<std::string>* parts) {
  parts->clear();
  if (win.size() < 2 || win[1] != u':') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const char16_t letter = UpperChar(win[0]);
  if (letter < u'A' || letter > u'Z' || (win.size() > 2 && !IsSeparator(win[2]))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  {
    // The lock covers only the lookup and the copy of the root; splitting works on local data.
    std::lock_guard<std::mutex> lock(g_tableMu);
    EnsureTableLocked();
    auto it = std::find_if(g_table.begin(), g_table.end(), [&](const DriveMapping& m) { return m.letter == letter; });
    if (it == g_table.end()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    *root = it->root;
  }
  size_t i = 2;
  while (i < win.size()) {
    while (i < win.size() && IsSeparator(win[i])) ++i;
    size_t j = i;
    while (j < win.size() && !IsSeparator(win[j])) ++j;
    if (j > i) {
      const std::u16string_view comp = win.substr(i, j - i);
      // "." and ".." are refused: a stored path never holds them, and ".."
      // could leave the drive's root.
      if (comp == u"." || comp == u".." || comp.find(u'\0') != std::u16string_view::npos) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
      }
      parts->push_back(Utf16ToUtf8(comp));
    }
    i = j;
  }
  return true;
}

// Avoids a double slash when dir is the root "/"; an empty dir also yields "/name".
std::string JoinPosix(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() != '/') return dir + "/" + name;
  return dir + name;
}

}  // namespace files_internal

// posixPath is written only on success. The components are joined as given; the disk is not
// consulted here.
bool WindowsToPosixPath(std::u16string_view winPath, std::string* posixPath) {
  std::string root;
  std::vector<std::string> parts;
  if (!files_internal::MapWindowsPath(winPath, &root, &parts)) return false;
  std::string p = root;
  for (const auto& c : parts) p = files_internal::JoinPosix(p, c);
  *posixPath = p;
  return true;
}

bool PosixToWindowsPath(std::string_view posixPath, std::u16string* winPath) {
  if (posixPath.empty() || posixPath[0] != '/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  // Collapse repeated slashes and a trailing one before matching roots.
  std::string norm;
  for (char c : posixPath) {
    if (c == '/' && !norm.empty() && norm.back() == '/') continue;
    norm.push_back(c);
  }
  if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  const DriveMapping* best = nullptr;
  // best points into this local copy, so the copy must live until the last use of best.
  const std::vector<DriveMapping> table = GetDriveTable();
  for (const auto& m : table) {
    // The slash check stops a root "/mnt/d" from claiming "/mnt/data". The root "/" needs its own
    // case because its slash is already part of the root.
    const bool holds = m.root == "/" || norm == m.root ||
                       (norm.size() > m.root.size() && norm.compare(0, m.root.size(), m.root) == 0 &&
                        norm[m.root.size()] == '/');
    // The deepest root wins: with Z at "/" and D at "/mnt/d", "/mnt/d/x" goes to D. For equal
    // roots the strict comparison keeps the first, which is the lowest letter.
    if (holds && (best == nullptr || m.root.size() > best->root.size())) best = &m;
  }
  if (best == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::string rest = best->root == "/" ? norm.substr(1) : norm.substr(best->root.size());
  std::u16string out;
  out.push_back(best->letter);
  out += u":\\";
  size_t i = 0;
  bool first = true;
  // Rebuilds the rest with backslashes between components: "/a/b" under D becomes "D:\a\b". The
  // drive's root itself has no components and stays "D:\".
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) {
      const std::string comp = rest.substr(i, j - i);
      const std::u16string wide = Utf8ToUtf16(comp);
      // A name that is not valid UTF-8, or holds a backslash, has no
      // Windows form that leads back to it.
      if (comp == "." || comp == ".." || Utf16ToUtf8(wide) != comp ||
          wide.find(u'\\') != std::u16string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
      }
      if (!first) out.push_back(u'\\');
      out += wide;
      first = false;
    }
    i = j;
  }
  *winPath = out;
  return true;
}

}  // namespace qxml
