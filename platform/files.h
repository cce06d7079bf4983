// Files and paths: the drive table that gives the library's Windows paths
// ("C:\Music\a.mp3") their POSIX places, and the file calls the library
// makes on such paths: GetFileAttributesEx, FindFirstFile/FindNextFile,
// CreateDirectory, DeleteFile, CopyFile, MoveFileEx, GetDiskFreeSpaceEx,
// GetVolumeInformation (the file-system name) and CreateFile/ReadFile/
// WriteFile.
//
// Drive table: letters A-Z, each mapped to a POSIX root folder. It comes
// from section [Drives] of QXML.ini ("D=/media/usb"; the letter may be
// written "D" or "D:"); Z maps to "/" unless the section gives Z itself or
// maps another letter to "/", so every POSIX path has a Windows form. It is
// loaded on first use from the QXML.ini beside the library (platform/
// module.h), or set with LoadDriveTable / SetDriveTable.
//
// Letter case: Windows paths compare case-insensitively (a-z only) and the
// library stores paths upper-cased, while the disk is case-sensitive. A
// path is resolved component by component: a component that exists exactly
// as written is taken; otherwise the folder is listed and the first name
// (in byte order) equal to it but for a-z case is taken. Results of such
// listings are cached (process-wide, bounded) and re-checked on use.
//
// Only regular files count as files: FIFOs, devices and sockets are never
// listed, and their attributes carry FILE_ATTRIBUTE_SYSTEM |
// FILE_ATTRIBUTE_DEVICE so no scan takes them. Symbolic links are followed.
// Names that are not valid UTF-8 have no Windows form and are not listed.
//
// Functions that answer bool set GetLastError (platform/error.h) on
// failure. All functions are thread-safe.
#ifndef QXML_PLATFORM_FILES_H_
#define QXML_PLATFORM_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "qxml/base.h"

namespace qxml {

// ---------------------------------------------------------------------------
// Drive table.

struct DriveMapping {
  char16_t letter;   // 'A'..'Z'
  std::string root;  // absolute POSIX folder, no trailing slash ("/" itself kept)
};

// Replaces the table with entries (letters upper-cased; relative or empty
// roots and letters outside A-Z are skipped; a later entry of the same
// letter wins), then adds Z=/ as said above. Clears the case cache.
void SetDriveTable(const std::vector<DriveMapping>& entries);
// Reads [Drives] of the INI file at iniPosixPath (UTF-8 or UTF-16LE with
// BOM) into the table. A missing file or section gives the table Z=/ only.
// False when the file exists but cannot be read (the table then is Z=/).
[[nodiscard]] bool LoadDriveTable(const std::string& iniPosixPath);
// The current table, in letter order.
std::vector<DriveMapping> GetDriveTable();
// Longest Windows path the library handles, in UTF-16 units including the
// terminator of its 1024-unit buffers: callers refuse paths of
// kMaxPathUnits units or more.
constexpr size_t kMaxPathUnits = 1024;

// "X:\rest" or "X:" -> root of X + "/rest" ('/' is a separator too, repeated
// separators count once, "." and ".." components are refused). No case
// resolution. False for a relative, UNC or empty path, an unmapped letter
// or a component "." or ".." (ERROR_PATH_NOT_FOUND / ERROR_BAD_PATHNAME).
[[nodiscard]] bool WindowsToPosixPath(std::u16string_view winPath, std::string* posixPath);
// The reverse, by the longest root that holds the path at a component
// boundary: "/media/usb/a" with D=/media/usb -> "D:\a"; the root itself ->
// "D:\". False for a relative path or a name that is not valid UTF-8.
[[nodiscard]] bool PosixToWindowsPath(std::string_view posixPath, std::u16string* winPath);
// WindowsToPosixPath, then each existing component is matched on disk as
// described above. A component that does not exist in any case ends the
// resolution: it and the rest are kept as written (so a file about to be
// created gets the resolved folder). False only when the mapping fails.
[[nodiscard]] bool ResolvePath(std::u16string_view winPath, std::string* posixPath);
// Forgets the case cache (tests; after renaming folders outside the library).
void ClearPathCaseCache();

// ---------------------------------------------------------------------------
// Attributes.

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

struct FileInfo {
  bool isDirectory = false;
  bool isRegular = false;    // a regular file (the only kind that is a file)
  bool hidden = false;       // the name starts with "."
  uint64_t size = 0;         // bytes; 0 for anything but a regular file
  uint64_t lastWrite = 0;    // FILETIME of st_mtim as one 64-bit number
  DWORD attributes = 0;      // FILE_ATTRIBUTE_* as below
  uint64_t lastAccess = 0;   // FILETIME of st_atim (the find data's last access)
};

// (sec + 11644473600) * 10^7 + nsec / 100; times before 1601 give 0.
uint64_t FileTimeFromUnix(int64_t sec, int64_t nsec);
inline FILETIME ToFILETIME(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
inline uint64_t FromFILETIME(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// GetFileAttributesEx on the resolved path. Attributes: DIRECTORY for a
// folder, ARCHIVE for a regular file (NORMAL is never given), HIDDEN when
// the last component starts with ".", READONLY when the owner may not
// write, SYSTEM | DEVICE for FIFOs, devices and sockets. False when the
// path does not exist or cannot be examined (*info then is default).
[[nodiscard]] bool GetFileInfo(std::u16string_view winPath, FileInfo* info);
[[nodiscard]] bool GetFileInfoPosix(const std::string& posixPath, FileInfo* info);
// The same for the entry itself, a symbolic link not followed (as a
// directory listing sees it): a link, whether or not its target exists, is
// given as a file (ARCHIVE, size 0, neither regular nor a folder).
[[nodiscard]] bool GetEntryInfoPosix(const std::string& posixPath, FileInfo* info);
// ResolvePath, then GetFileInfoPosix (followLinks) or GetEntryInfoPosix of
// the result into *info, *found telling whether that succeeded; a path that
// exists as written costs one stat. False only when the mapping fails.
[[nodiscard]] bool ResolvePathWithInfo(std::u16string_view winPath, bool followLinks,
                                       std::string* posixPath, FileInfo* info, bool* found);
// GetFileAttributesW: the attribute mask, or INVALID_FILE_ATTRIBUTES.
DWORD GetFileAttributesW(std::u16string_view winPath);
// Exists and is a regular file / a folder.
bool FileExists(std::u16string_view winPath);
bool DirectoryExists(std::u16string_view winPath);

// ---------------------------------------------------------------------------
// Listings.

struct DirEntry {
  std::u16string name;      // the name on disk
  bool isDirectory = false;
  bool hidden = false;
  uint64_t size = 0;
  uint64_t lastWrite = 0;   // FILETIME as one number
  DWORD attributes = 0;     // as GetFileInfo
};

// The folder's entries sorted by upper-cased name (then by the name itself),
// without "." and "..", only folders and regular files. False (and *out
// empty) when the folder cannot be opened.
[[nodiscard]] bool ListDirectory(std::u16string_view winDir, std::vector<DirEntry>* out);
// FindFirstFile/FindNextFile over a pattern "dir\pattern": the entries of
// dir whose names match the last component, case-insensitively, with * and
// ? (and "*.*" matching every name, as on Windows). Sorted as
// ListDirectory. A pattern without wildcards finds that one entry. False
// with ERROR_FILE_NOT_FOUND when nothing matches (*out empty), other
// statuses when the folder cannot be listed.
[[nodiscard]] bool FindFiles(std::u16string_view winPattern, std::vector<DirEntry>* out);
// The wildcard test of FindFiles.
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

// ---------------------------------------------------------------------------
// Changes.

// CreateDirectoryW: one folder whose parent exists (mode 0755).
// ERROR_ALREADY_EXISTS when the path exists already.
[[nodiscard]] bool CreateDirectoryW(std::u16string_view winPath);
// DeleteFileW: a file (not a folder: ERROR_ACCESS_DENIED).
[[nodiscard]] bool DeleteFileW(std::u16string_view winPath);
// CopyFileW: copies the bytes into a temporary file beside the target, then
// renames it into place, so the target is never seen half-copied. With
// failIfExists an existing target gives ERROR_FILE_EXISTS. The copy gets
// the source's last-write time and permissions.
[[nodiscard]] bool CopyFileW(std::u16string_view from, std::u16string_view to, bool failIfExists);
// MoveFileExW: renames a file or folder; an existing target file is
// replaced only with replaceExisting (else ERROR_ALREADY_EXISTS). Across
// file systems a file is copied and the source deleted.
[[nodiscard]] bool MoveFileW(std::u16string_view from, std::u16string_view to, bool replaceExisting);
// GetDiskFreeSpaceEx: bytes available to the caller on the volume of the
// path (statvfs f_bavail * f_frsize).
[[nodiscard]] bool GetDiskFreeBytes(std::u16string_view winPath, uint64_t* freeBytes);

// GetVolumeInformation's file-system name, from the mount table: the type
// of the mount that holds the (resolved, real) path. mountTable is read
// from mountsFile ("/proc/self/mounts"; tests pass a file of their own).
// "" when it cannot be found.
std::string FileSystemTypeOfPosix(const std::string& posixPath,
                                  const std::string& mountsFile = "/proc/self/mounts");
// True when the volume of the path is a FAT volume (vfat, exfat, msdos).
bool IsFatFileSystem(std::u16string_view winPath);
bool IsFatFileSystemType(std::string_view type);

// ---------------------------------------------------------------------------
// File IO by the on-disk path.

// An open file. Move-only; the descriptor is closed by the destructor and
// is not inherited by child processes.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // CreateFile(GENERIC_READ, OPEN_EXISTING) on the resolved path. A folder
  // or any file that is not regular is refused (ERROR_ACCESS_DENIED).
  [[nodiscard]] bool OpenForRead(std::u16string_view winPath);
  [[nodiscard]] bool OpenForReadPosix(const std::string& posixPath);
  // CreateFile(GENERIC_WRITE, CREATE_ALWAYS): creates or truncates (0644).
  [[nodiscard]] bool Create(std::u16string_view winPath);
  [[nodiscard]] bool CreatePosix(const std::string& posixPath);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // ReadFile: reads until len bytes or the end of the file; *got = bytes
  // read (fewer only at the end). False on an I/O error.
  [[nodiscard]] bool Read(void* buf, size_t len, size_t* got);
  // One read call: up to len bytes. Fewer than asked for, from a file on a
  // disk, means its end was reached; other file systems (/proc) may give
  // fewer before the end.
  [[nodiscard]] bool ReadOnce(void* buf, size_t len, size_t* got);
  // WriteFile: writes all len bytes or fails.
  [[nodiscard]] bool Write(const void* buf, size_t len);
  // The file's current size.
  [[nodiscard]] bool Size(uint64_t* size) const;

 private:
  int fd_ = -1;
};

// Tests only: from now on every open for reading of exactly this POSIX path
// (File::OpenForRead*, ReadFileBytes*, the source of CopyFileW/MoveFileW)
// fails as open() does on a file the process may not read (EACCES), whoever
// the process runs as. "" ends it.
void SetUnreadablePathForTest(const std::string& posixPath);

// Reads a whole regular file into *out. A file bigger than maxBytes fails
// with ERROR_FILE_TOO_LARGE; one that changes size while it is read fails
// with ERROR_READ_FAULT. *out is empty on failure.
[[nodiscard]] bool ReadFileBytes(std::u16string_view winPath, std::vector<BYTE>* out,
                   uint64_t maxBytes = uint64_t{1} << 30);
[[nodiscard]] bool ReadFileBytesPosix(const std::string& posixPath, std::vector<BYTE>* out,
                        uint64_t maxBytes = uint64_t{1} << 30);

// Writes len bytes of buf to the open descriptor fd, writing again after a
// short write or EINTR. False (errno set) on a write error.
[[nodiscard]] bool WriteAllFd(int fd, const void* buf, size_t len);
// Writes what from yields until its end to to. False (errno set) on a read
// or write error. Neither descriptor is closed.
[[nodiscard]] bool CopyFdToEnd(int from, int to);
// Appends what the open descriptor fd yields until its end to *out, reading
// again after EINTR. False on a read error, or as soon as *out holds more
// than maxBytes (what was read stays in *out). fd stays open.
[[nodiscard]] bool ReadFdToEnd(int fd, std::string* out, size_t maxBytes = SIZE_MAX);

// Splits an absolute POSIX path into its folder (no trailing slash, "/" for
// the root) and last component.
std::pair<std::string, std::string> SplitPosixPath(const std::string& path);

// When path names a symbolic link (not followed), *target is the absolute
// path it leads to with every link resolved; false when it is no link or
// its target does not resolve.
[[nodiscard]] bool ResolveSymlinkPosix(const std::string& path, std::string* target);

}  // namespace qxml

#endif  // QXML_PLATFORM_FILES_H_
