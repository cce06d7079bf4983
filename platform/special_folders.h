// Special folders: SHGetFolderPathW / SHGetSpecialFolderPathW for the CSIDL
// values the library uses, with their nearest Linux meaning:
//
//   CSIDL_LOCAL_APPDATA     $XDG_DATA_HOME            (~/.local/share)
//   CSIDL_APPDATA           $XDG_CONFIG_HOME          (~/.config)
//   CSIDL_INTERNET_CACHE    $XDG_CACHE_HOME           (~/.cache)
//   CSIDL_COMMON_APPDATA    /var/lib
//   CSIDL_WINDOWS           /usr
//   CSIDL_PROGRAM_FILES     /opt
//   CSIDL_PERSONAL          XDG_DOCUMENTS_DIR         (~/Documents)
//   CSIDL_MYMUSIC           XDG_MUSIC_DIR             (~/Music)
//   CSIDL_MYPICTURES        XDG_PICTURES_DIR          (~/Pictures)
//   CSIDL_MYVIDEO           XDG_VIDEOS_DIR            (~/Videos)
//   CSIDL_DESKTOPDIRECTORY  XDG_DESKTOP_DIR           (~/Desktop)
//   CSIDL_PROFILE           $HOME
//   CSIDL_COOKIES, CSIDL_RECENT: no Linux counterpart; always fail.
//
// The XDG_*_DIR folders come from $XDG_CONFIG_HOME/user-dirs.dirs
// (xdg-user-dirs: XDG_MUSIC_DIR="$HOME/Music" or an absolute path); an
// environment variable that is not an absolute path is ignored, as the XDG
// rules say. $HOME falls back to the password database. Everything is read
// at each call, so tests may point the variables at temporary folders.
// Thread-safe as long as nobody changes the environment meanwhile.
#ifndef QXML_PLATFORM_SPECIAL_FOLDERS_H_
#define QXML_PLATFORM_SPECIAL_FOLDERS_H_

#include <string>

#include "qxml/base.h"

namespace qxml {

constexpr int CSIDL_DESKTOP = 0x0000;  // the desktop folder, as DESKTOPDIRECTORY
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
constexpr int CSIDL_RECENT = 0x0008;
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_INTERNET_CACHE = 0x0020;
constexpr int CSIDL_COOKIES = 0x0021;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
// OR-ed into csidl: create the folder (and its parents, mode 0700) when it
// is missing, as SHGetFolderPathW with CSIDL_FLAG_CREATE.
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The POSIX folder of csidl (no trailing slash). False (*out empty) for an
// unknown csidl or one without a Linux counterpart, and, with
// CSIDL_FLAG_CREATE, when the folder cannot be created. Without the flag the
// folder need not exist.
[[nodiscard]] bool GetSpecialFolderPosix(int csidl, std::string* out);
// SHGetFolderPathW: the same folder in Windows form through the drive table
// (platform/files.h), without a trailing backslash except for a drive root.
// S_OK; E_INVALIDARG for an unknown csidl; E_FAIL when it has no Linux
// counterpart, cannot be created, or has no Windows form. *out is empty on
// failure.
[[nodiscard]] HRESULT GetSpecialFolderWindows(int csidl, std::u16string* out);

// The user's home folder ($HOME, else the password database; "/" when
// neither gives one).
std::string HomeFolder();

}  // namespace qxml

#endif  // QXML_PLATFORM_SPECIAL_FOLDERS_H_
