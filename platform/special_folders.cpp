/*
 * Turns a CSIDL number into a folder path. Both public lookups clear the create flag, let
 * MapFolder choose the path from an environment variable, a line of user-dirs.dirs or a fixed
 * location, and then create the folder if the flag asked for it. The Windows lookup converts the
 * POSIX path last, so creation works on the Linux form. Results go through a local string, which
 * leaves *out empty on failure.
 */
#include "platform/special_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/files.h"

namespace qxml {

namespace {

// The size test keeps the root: "/a//" becomes "/a", but "///" stops at "/".
std::string StripSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An XDG base-directory variable, or home + fallback when it is unset or
// not absolute.
std::string XdgBase(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A variable set to the empty string fails the '/' test too and takes the fallback.
  if (v != nullptr && v[0] == '/') return StripSlashes(v);
  const std::string home = HomeFolder();
  // A home of "/" is dropped before joining, so the result is "/.config" and not "//.config".
  return StripSlashes((home == "/" ? std::string() : home) + "/" + fallback);
}

// A folder of xdg-user-dirs: the line NAME="$HOME/..." or NAME="/abs" of
// user-dirs.dirs; home + fallback when the file or line is missing.
std::string XdgUserDir(const char* name, const char* fallback) {
  const std::string home = HomeFolder();
  const std::string homePrefix = home == "/" ? std::string() : home;
  std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  // With the "=" in the key, a longer name that starts the same way does not match.
  const std::string key = std::string(name) + "=";
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    if (line.compare(i, key.size(), key) != 0) continue;
    std::string v = line.substr(i + key.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string out;
    // "$HOME" must end there or be followed by a slash, so "$HOMEX/Music" is not expanded.
    if (v.rfind("$HOME", 0) == 0 && (v.size() == 5 || v[5] == '/')) {
      out = homePrefix + v.substr(5);
      // A bare "$HOME" with home "/" leaves nothing, as the prefix is empty then.
      if (out.empty()) out = "/";
    } else if (!v.empty() && v[0] == '/') {
      out = v;
    } else {
      continue;  // not a form xdg-user-dirs writes
    }
    // Backslash escapes of the shell form ("\"", "\\", "\$").
    std::string unescaped;
    for (size_t k = 0; k < out.size(); ++k) {
      // Skips the backslash and keeps the character after it; a lone backslash at the end stays.
      if (out[k] == '\\' && k + 1 < out.size()) ++k;
      unescaped.push_back(out[k]);
    }
    return StripSlashes(unescaped);
  }
  return StripSlashes(homePrefix + "/" + fallback);
}

// Recurses up to the nearest existing ancestor, then creates on the way back: with only /a
// present, /a/b/c makes /a/b first. An existing path that is not a directory fails.
bool MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  // EEXIST counts as success because another process may create the folder after the stat above.
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string HomeFolder() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && h[0] == '/') return StripSlashes(h);
  std::vector<char> buf(16384);
  passwd pw;
  passwd* res = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only res tells the two apart. pw_dir
  // points into buf, so it is copied into a string before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
      res->pw_dir != nullptr && res->pw_dir[0] == '/') {
    return StripSlashes(res->pw_dir);
  }
  return "/";
}

namespace {

// 1: mapped; 0: known but without a Linux counterpart; -1: unknown.
int MapFolder(int csidl, std::string* out) {
  switch (csidl) {
    case CSIDL_LOCAL_APPDATA: *out = XdgBase("XDG_DATA_HOME", ".local/share"); return 1;
    case CSIDL_APPDATA: *out = XdgBase("XDG_CONFIG_HOME", ".config"); return 1;
    case CSIDL_INTERNET_CACHE: *out = XdgBase("XDG_CACHE_HOME", ".cache"); return 1;
    case CSIDL_COMMON_APPDATA: *out = "/var/lib"; return 1;
    case CSIDL_WINDOWS: *out = "/usr"; return 1;
    case CSIDL_PROGRAM_FILES: *out = "/opt"; return 1;
    case CSIDL_PERSONAL: *out = XdgUserDir("XDG_DOCUMENTS_DIR", "Documents"); return 1;
    case CSIDL_MYMUSIC: *out = XdgUserDir("XDG_MUSIC_DIR", "Music"); return 1;
    case CSIDL_MYPICTURES: *out = XdgUserDir("XDG_PICTURES_DIR", "Pictures"); return 1;
    case CSIDL_MYVIDEO: *out = XdgUserDir("XDG_VIDEOS_DIR", "Videos"); return 1;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: *out = XdgUserDir("XDG_DESKTOP_DIR", "Desktop"); return 1;
    case CSIDL_PROFILE: *out = HomeFolder(); return 1;
    case CSIDL_COOKIES:
    case CSIDL_RECENT: return 0;
    default: return -1;
  }
}

}  // namespace

bool GetSpecialFolderPosix(int csidl, std::string* out) {
  out->clear();
  std::string path;
  // The case labels are bare values, so 0x801a must become 0x001a first. Other extra bits stay and
  // make the number unknown.
  if (MapFolder(csidl & ~CSIDL_FLAG_CREATE, &path) != 1) return false;
  if ((csidl & CSIDL_FLAG_CREATE) && !MakeDirs(path)) return false;
  *out = path;
  return true;
}

HRESULT GetSpecialFolderWindows(int csidl, std::u16string* out) {
  out->clear();
  std::string path;
  const int known = MapFolder(csidl & ~CSIDL_FLAG_CREATE, &path);
  if (known < 0) return E_INVALIDARG;
  // Kept apart from the negative result so that a known folder without a counterpart is not
  // reported as a bad argument.
  if (known == 0) return E_FAIL;
  if ((csidl & CSIDL_FLAG_CREATE) && !MakeDirs(path)) return E_FAIL;
  std::u16string win;
  if (!PosixToWindowsPath(path, &win)) return E_FAIL;
  // A drive root such as "C:\" is exactly three characters and keeps its backslash.
  if (win.size() > 3 && win.back() == u'\\') win.pop_back();
  *out = win;
  return S_OK;
}

}  // namespace qxml
