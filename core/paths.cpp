/*
 * Builds, splits and tests Windows-form paths and answers file, process and GUID requests on top
 * of the platform helpers. The functions can be called in any order; failure comes back as FALSE,
 * NULL, an empty string or, for a shortcut, the text that was passed in. State outlives a call in
 * two places, the memo of passed folders and the cached iTunes path, each behind its own mutex.
 */
#include "core/paths.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace qxml {

namespace {

constexpr const WCHAR* kKindSuffixes[] = {u"SUB_INFO",     u"SUB_SMALL",  u"SUB_MEDIUM", u"SUB_LARGE",
                                          u"SUB_ALBUMART", u"SUB_VSCENE", u"SUB_MINI"};

// A path the library can hold in its 1024-unit buffers.
[[nodiscard]] bool FitsPathBuffer(const WCHAR* p) { return p != nullptr && WcsLen(p) < kMaxPathUnits; }

[[nodiscard]] bool ReadFileImpl(const WCHAR* path, BYTE** buf, uint64_t* size, uint64_t maxSize, bool needBytes) {
  if (buf != nullptr) *buf = nullptr;
  if (size != nullptr) *size = 0;
  if (buf == nullptr || size == nullptr || !FitsPathBuffer(path)) return FALSE;
  std::vector<BYTE> bytes;
  if (!ReadFileBytes(path, &bytes, maxSize)) return FALSE;
  if (needBytes && bytes.empty()) return FALSE;
  // An empty file still gets one byte, so success always comes with a non-null pointer, and *size
  // tells the true length. The caller owns the array and frees it with delete[].
  BYTE* out = new (std::nothrow) BYTE[bytes.empty() ? 1 : bytes.size()];
  if (out == nullptr) return FALSE;
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  *buf = out;
  *size = bytes.size();
  return TRUE;
}

}  // namespace

const WCHAR* DatabaseKindSuffix(int kind) {
  if (kind < 0 || kind >= static_cast<int>(sizeof kKindSuffixes / sizeof kKindSuffixes[0])) return nullptr;
  return kKindSuffixes[kind];
}

BOOL BuildDatabaseFileName(const WCHAR* folder, WCHAR* out, int location, int kind) {
  // Cleared first, so that a refusal leaves an empty name. out must therefore not be the folder
  // buffer itself, and it needs room for kMaxPathUnits units.
  if (out != nullptr) out[0] = 0;
  const WCHAR* suffix = DatabaseKindSuffix(kind);
  if (folder == nullptr || out == nullptr || suffix == nullptr) return FALSE;
  // The folder must bring its final backslash, as none is added: "C:\DB\" with location 2 and kind
  // 0 gives "C:\DB\QXDB_C_SUB_INFO.db". Location -1 leaves the middle part out.
  std::u16string name(folder);
  name += u"QXDB";
  if (location >= 0 && location <= 25) {
    name += u'_';
    name += static_cast<char16_t>(u'A' + location);
  } else if (location == -3) {
    name += u"_iTunes";
  } else if (location != -1) {
    return FALSE;
  }
  name += u'_';
  name += suffix;
  name += u".db";
  // A name that does not fit is refused, never cut into another file's name.
  if (name.size() >= kMaxPathUnits) return FALSE;
  return WcsCopy(out, kMaxPathUnits, name) ? TRUE : FALSE;
}

std::u16string PathJoin(const std::u16string& dir, const std::u16string& name) {
  if (dir.empty()) return name;
  if (dir.back() == u'\\') return dir + name;
  return dir + u"\\" + name;
}

std::u16string AppendFindWildcard(const std::u16string& dir) {
  if (dir.empty() || dir.back() == u'*') return dir;
  // A text that is already a search pattern ("C:\X\*.mp3") is kept: a
  // pattern appended to a pattern would match nothing.
  const size_t slash = dir.rfind(u'\\');
  // Only the last component counts, so the question mark in "\\?\C:\Music" does not pass for a
  // pattern and the result is "\\?\C:\Music\*.*".
  const size_t last = slash == std::u16string::npos ? 0 : slash + 1;
  if (dir.find_first_of(u"*?", last) != std::u16string::npos) return dir;
  std::u16string s = dir;
  if (s.back() != u'\\') s += u'\\';
  return s + u"*.*";
}

std::u16string GetParentFolderName(const WCHAR* filePath) {
  if (!FitsPathBuffer(filePath)) return {};
  const std::u16string_view p(filePath);
  if (p.size() <= 3) return {};
  const size_t last = p.rfind(u'\\');
  if (last == std::u16string_view::npos) return {};
  // With last at 0, last - 1 would wrap to the largest size_t and the next search would cover the
  // whole text.
  if (last == 0) return {};
  const size_t prev = p.rfind(u'\\', last - 1);
  if (prev == std::u16string_view::npos) {
    // One backslash: a file in a drive root ("C:\a.mp3") gives "C:\".
    if (last == 2 && p[1] == u':') return std::u16string(p.substr(0, 3));
    return {};
  }
  return std::u16string(p.substr(prev + 1, last - prev - 1));
}

std::u16string GetUpperFolderPath(const WCHAR* filePath) {
  if (!FitsPathBuffer(filePath)) return {};
  const std::u16string_view p(filePath);
  if (p.size() < 4 || p[1] != u':' || p[2] != u'\\') return {};
  const size_t last = p.rfind(u'\\');
  std::u16string folder(p.substr(0, last == 2 ? 3 : last));
  return ToUpper(folder);
}

BOOL IsDriveSpec(const WCHAR* s) {
  if (s == nullptr || WcsLen(s) != 2) return FALSE;
  return (s[0] == u':' || s[1] == u':') ? TRUE : FALSE;
}

BOOL IsDirectoryPath(const WCHAR* path) {
  if (!FitsPathBuffer(path) || WcsLen(path) < 4) return FALSE;
  return DirectoryExists(path) ? TRUE : FALSE;
}

BOOL IsHiddenOrSystemPath(const WCHAR* path, int* isHiddenSelf) {
  if (!FitsPathBuffer(path)) return FALSE;
  std::u16string cur(path);
  bool self = true;
  for (;;) {
    if (cur.size() < 4 && cur.size() >= 2 && cur[1] == u':') break;  // the drive itself
    const DWORD a = GetFileAttributesW(cur);
    // A failed query has all bits set and would match the mask, so it is sorted out first; the
    // walk then goes on to the parents.
    if (a != INVALID_FILE_ATTRIBUTES && (a & kHiddenOrSystemMask)) {
      // *isHiddenSelf is written only on this way out, so the caller sets it beforehand. A
      // system-only file or a hidden parent gives 0.
      if (isHiddenSelf != nullptr) *isHiddenSelf = (self && (a & FILE_ATTRIBUTE_HIDDEN)) ? 1 : 0;
      return TRUE;
    }
    // The parent folder, without its trailing backslash.
    while (!cur.empty() && cur.back() == u'\\') cur.pop_back();
    const size_t slash = cur.rfind(u'\\');
    if (slash == std::u16string::npos) break;
    cur.resize(slash);
    if (cur.empty()) break;
    self = false;
  }
  return FALSE;
}

bool IsHiddenOrSystemPathRemembered(const std::u16string& path, DWORD ownAttributes) {
  struct FolderMemo {
    std::mutex lock;
    std::unordered_set<std::u16string> passed;
    std::chrono::steady_clock::time_point last;
  };
  static FolderMemo memo;
  constexpr std::chrono::milliseconds kScanGap(2000);
  constexpr size_t kMemoLimit = 4096;
  if (ownAttributes & kHiddenOrSystemMask) return true;
  std::vector<std::u16string> unseen;
  {
    std::lock_guard<std::mutex> guard(memo.lock);
    const auto now = std::chrono::steady_clock::now();
    // The gap counts from the previous call, not from an entry's age: calls 1.5 seconds apart keep
    // the memo going, while a pause of 2.5 seconds makes each folder be asked again.
    if (now - memo.last > kScanGap || memo.passed.size() > kMemoLimit) memo.passed.clear();
    memo.last = now;
    std::u16string cur = path;
    for (;;) {
      while (!cur.empty() && cur.back() == u'\\') cur.pop_back();
      const size_t cut = cur.rfind(u'\\');
      if (cut == std::u16string::npos || cut == 0) break;
      cur.resize(cut);
      if (cur.size() < 4 && cur.size() >= 2 && cur[1] == u':') break;  // the drive itself
      if (memo.passed.count(cur) != 0) break;
      unseen.push_back(cur);
    }
  }
  // The queries run without the lock, so a slow drive does not hold up other threads that use the
  // memo.
  for (const std::u16string& folder : unseen) {
    const DWORD a = GetFileAttributesW(folder);
    // Nothing is stored on this way out, not even folders that passed. A remembered folder vouches
    // for its parents and ends the walk: with C:\A hidden, storing C:\A\B would make the next call
    // miss C:\A.
    if (a != INVALID_FILE_ATTRIBUTES && (a & kHiddenOrSystemMask)) return true;
  }
  std::lock_guard<std::mutex> guard(memo.lock);
  for (std::u16string& folder : unseen) memo.passed.insert(std::move(folder));
  return false;
}

BOOL IsFatVolume(const WCHAR* path) {
  if (!FitsPathBuffer(path)) return FALSE;
  return IsFatFileSystem(path) ? TRUE : FALSE;
}

BOOL PathContainsAnyOf(const WCHAR* path, const std::vector<std::u16string>& list) {
  if (path == nullptr) return FALSE;
  const std::u16string upper = ToUpper(std::u16string_view(path));
  // Entries must be upper case, as only the path is converted, and they match anywhere: "\TEMP"
  // also hits "\TEMPLATES".
  for (const auto& entry : list)
    if (upper.find(entry) != std::u16string::npos) return TRUE;
  return FALSE;
}

std::u16string ResolveShortcutTarget(const WCHAR* lnkPath) {
  if (lnkPath == nullptr) return {};
  const std::u16string original(lnkPath);
  if (!FitsPathBuffer(lnkPath)) return original;
  std::string posix;
  if (!ResolvePath(original, &posix)) return original;
  std::string real;
  if (!ResolveSymlinkPosix(posix, &real)) return original;
  std::u16string target;
  FileInfo info;
  // The target replaces the link only when it passes every test here. The order matters, as each
  // call fills what the test after it reads.
  if (!PosixToWindowsPath(real, &target) || target.size() >= kMaxPathUnits ||
      !GetFileInfoPosix(real, &info) || (info.attributes & kHiddenOrSystemMask)) {
    return original;
  }
  return target;
}

BOOL ReadWholeFile(const WCHAR* path, BYTE** buf, uint64_t* size, uint64_t maxSize) {
  return ReadFileImpl(path, buf, size, maxSize, false);
}

BOOL ReadFileIfExists(const WCHAR* path, BYTE** buf, uint64_t* size, uint64_t maxSize) {
  return ReadFileImpl(path, buf, size, maxSize, true);
}

std::u16string GetITunesLibraryXmlPath() {
  static std::mutex mu;
  static bool built = false;
  static std::u16string path;
  std::lock_guard<std::mutex> lock(mu);
  if (!built) {
    // Set before the lookup, so a failure is not retried: the path then stays empty for the life
    // of the process.
    built = true;
    std::u16string music;
    if (SUCCEEDED(GetSpecialFolderWindows(CSIDL_MYMUSIC, &music))) {
      path = PathJoin(music, u"iTunes\\iTunes Music Library.xml");
    }
  }
  return path;
}

BOOL CheckIsProcessExistByName(const WCHAR* exeName, DWORD* pid) {
  if (exeName == nullptr) {
    DebugLogW(u"[CMediaLibrary][CheckIsProcessExistByName]Null path error");
    return FALSE;
  }
  pid_t p = 0;
  if (!FindProcessByExeName(Utf16ToUtf8(exeName), &p)) return FALSE;
  if (pid != nullptr) *pid = static_cast<DWORD>(p);
  return TRUE;
}

std::u16string CreateGuidString() {
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) return {};
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char16_t hex[] = u"0123456789abcdef";
  std::u16string s;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters without
    // braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += u'-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

}  // namespace qxml
