// Paths and files of the library: database file names, joining and
// splitting of Windows paths, the path tests of the scans, shortcuts, whole
// file reads, the iTunes library file and the running-process test.
//
// Paths are in Windows form ("C:\Music\a.mp3"); the file calls reach the
// disk through the drive table of platform/files.h. Paths of kMaxPathUnits
// (1024) units or more are refused rather than cut: the function answers
// FALSE or an empty text, as each says.
#ifndef QXML_CORE_PATHS_H_
#define QXML_CORE_PATHS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// Database file name: folder + "QXDB" + location part + "_" + kind suffix +
// ".db". Location 0..25: "_" and the drive letter; -1 (main set): nothing;
// -3 (iTunes set): "_iTunes". Kinds 0..6: SUB_INFO, SUB_SMALL, SUB_MEDIUM,
// SUB_LARGE, SUB_ALBUMART, SUB_VSCENE, SUB_MINI. out has room for 1024
// units. FALSE, with out = "" (when out is not NULL), for another location
// or kind, a NULL argument, or a name of 1024 units or more.
[[nodiscard]] BOOL BuildDatabaseFileName(const WCHAR* folder, WCHAR* out, int location, int kind);
// The kind's suffix ("SUB_INFO" ...), or NULL for another kind.
const WCHAR* DatabaseKindSuffix(int kind);

// name when dir is empty; dir + name when dir ends with a backslash; else
// dir + "\" + name.
std::u16string PathJoin(const std::u16string& dir, const std::u16string& name);
// dir unchanged when empty, ending with '*', or when its last component
// already holds a wildcard ('*' or '?'); else dir, a backslash when it
// lacks one, and "*.*".
std::u16string AppendFindWildcard(const std::u16string& dir);
// The name of the folder holding the file: the text between the last two
// backslashes; "X:\" for a file in a drive root; "" for NULL, for 3 units
// or fewer, for a path without a usable backslash, and for 1024 units or
// more.
std::u16string GetParentFolderName(const WCHAR* filePath);
// For "X:\..." of at least 4 units: the drive and folder of the file,
// upper-cased (a-z), without trailing backslash unless it is a drive root;
// "" otherwise (also for 1024 units or more).
std::u16string GetUpperFolderPath(const WCHAR* filePath);
// TRUE when s is exactly two units long and contains ':'.
BOOL IsDriveSpec(const WCHAR* s);
// TRUE when the path has at least 4 units (and fewer than 1024) and is a
// folder on disk.
BOOL IsDirectoryPath(const WCHAR* path);
// Attribute mask that makes a path count as hidden or system: HIDDEN,
// SYSTEM, TEMPORARY, ENCRYPTED.
constexpr DWORD kHiddenOrSystemMask = 0x4106;
// Tests the path, then each parent folder (without trailing backslash),
// stopping before a prefix shorter than 4 units whose second unit is ':'.
// The first existing item carrying kHiddenOrSystemMask gives TRUE, with
// *isHiddenSelf = 1 when it is the path itself and HIDDEN, else 0
// (isHiddenSelf may be NULL). None: FALSE, *isHiddenSelf untouched. NULL or
// a path of 1024 units or more: FALSE.
BOOL IsHiddenOrSystemPath(const WCHAR* path, int* isHiddenSelf);
// The same test for a file whose own attributes the caller has at hand,
// for the per-file scan: the folders above it that passed the test are
// remembered while the calls of one scan follow each other (a pause of more
// than two seconds starts a new scan and forgets them; so does a memory of
// more than 4,096 folders), so the files of one folder stat its ancestors
// once. A folder is remembered only with all its ancestors, so a
// remembered one ends the walk. Any thread.
bool IsHiddenOrSystemPathRemembered(const std::u16string& path, DWORD ownAttributes);
// TRUE when the volume of the path's drive is a FAT volume (vfat, exfat,
// msdos); FALSE otherwise, when it cannot be examined, and for NULL.
BOOL IsFatVolume(const WCHAR* path);
// TRUE when the upper-cased (a-z) path contains any entry of list (held
// upper-case) as a substring; an empty entry matches every path. FALSE for
// NULL.
BOOL PathContainsAnyOf(const WCHAR* path, const std::vector<std::u16string>& list);
// A shortcut here is a symbolic link: when lnkPath is one and its final
// target exists, has a Windows form shorter than 1024 units and is neither
// hidden nor a special file, that target; otherwise lnkPath unchanged
// ("" for NULL).
std::u16string ResolveShortcutTarget(const WCHAR* lnkPath);

// Largest file ReadWholeFile and ReadFileIfExists read by default.
constexpr uint64_t kDefaultMaxFileRead = uint64_t{1} << 30;
// Reads a regular file whole. TRUE: *buf = a new buffer (free it with
// delete[]) of *size bytes (a 0-byte file gives a 1-byte buffer and size
// 0). FALSE when it cannot be opened, is not a regular file, is larger
// than maxSize, or cannot be read whole; *buf = NULL and *size = 0 then.
[[nodiscard]] BOOL ReadWholeFile(const WCHAR* path, BYTE** buf, uint64_t* size,
                   uint64_t maxSize = kDefaultMaxFileRead);
// *buf = NULL, *size = 0 first; TRUE exactly when the file exists, opens,
// is longer than 0 bytes (and not above maxSize) and was read whole into a
// new buffer (free it with delete[]).
BOOL ReadFileIfExists(const WCHAR* path, BYTE** buf, uint64_t* size,
                      uint64_t maxSize = kDefaultMaxFileRead);
// The user's My Music folder (Windows form), a backslash and
// "iTunes\iTunes Music Library.xml". Built once per process; "" when the
// music folder has no Windows form.
std::u16string GetITunesLibraryXmlPath();
// The running-process test of the library object
// (CMediaLibrary::CheckIsProcessExistByName forwards here): TRUE with *pid
// set when a running process's executable name equals exeName exactly
// (case-sensitive). NULL exeName logs
// "[CMediaLibrary][CheckIsProcessExistByName]Null path error" and gives
// FALSE; FALSE when none runs. pid may be NULL.
BOOL CheckIsProcessExistByName(const WCHAR* exeName, DWORD* pid);
// A new random (version 4) GUID in its standard text form without braces,
// lower-case hexadecimal ("3f2504e0-4f89-41d3-9a0c-0305e82c3301"); "" when
// no random bytes could be had.
std::u16string CreateGuidString();

}  // namespace qxml

#endif  // QXML_CORE_PATHS_H_
