// File attributes, listings, changes, volumes and file IO on Windows paths
// resolved through the drive table.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/files_internal.h"
#include "platform/text.h"

namespace qxml {

namespace {

// Records the error and returns false, so that a failing function can report and leave in one
// statement. The errno value is passed in, as cleanup calls in between may change errno itself.
[[nodiscard]] bool Fail(int err) {
  SetLastErrorFromErrno(err);
  return false;
}

[[nodiscard]] bool FailWith(DWORD status) {
  SetLastError(status);
  return false;
}

// A path that ends in a slash gives an empty name, which FillInfo then treats as not hidden.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Translates a stat result into Windows terms. The name is passed separately because only its
// leading dot decides whether the entry is hidden.
void FillInfo(const struct stat& st, const std::string& name, FileInfo* info) {
  *info = FileInfo{};
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->hidden = !name.empty() && name[0] == '.';
  info->size = info->isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  info->lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info->lastAccess = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  DWORD a = 0;
  if (info->isDirectory) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (info->isRegular) {
    a |= FILE_ATTRIBUTE_ARCHIVE;
    // This looks at the owner's write bit alone, so it does not tell whether the current user may
    // write the file.
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  } else {
    // FIFOs, devices and sockets: never a file to scan or open.
    a |= FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  }
  if (info->hidden) a |= FILE_ATTRIBUTE_HIDDEN;
  info->attributes = a;
}

bool HasWildcard(std::u16string_view s) {
  return s.find_first_of(u"*?") != std::u16string_view::npos;
}

// The path SetUnreadablePathForTest names; the flag spares every other open
// the lock while no test has set one.
std::atomic<bool> g_unreadableSet{false};
// Guards g_unreadablePath, which is read and written only with the lock held.
std::mutex g_unreadableLock;
std::string g_unreadablePath;

bool IsUnreadableForTest(const std::string& path) {
  // The acquire load pairs with the release store in SetUnreadablePathForTest.
  if (!g_unreadableSet.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_unreadableLock);
  return !g_unreadablePath.empty() && g_unreadablePath == path;
}

// Opens a regular file for reading. O_NONBLOCK keeps open() from hanging on
// a FIFO; it stays set, since it changes nothing for a regular file's reads.
int OpenRegularForRead(const std::string& path) {
  if (IsUnreadableForTest(path)) {
    SetLastErrorFromErrno(EACCES);
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so the file checked is the very
  // one that will be read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// Copies the bytes of fdIn into a new temporary file in dir, and moves it
// to dst (failing when dst exists and noReplace is set).
bool CopyInto(int fdIn, const struct stat& srcSt, const std::string& dst, bool noReplace) {
  const auto [dir, name] = SplitPosixPath(dst);
  // The temporary file lives in the target's directory so that the final rename stays on one file
  // system. Readers of dst then see either the old file or the complete new one, never a partial
  // copy.
  std::string tmpl = files_internal::JoinPosix(dir, "." + name + ".qxcopy.XXXXXX");
  // mkostemp writes the name it chose over the X characters, so it needs a writable buffer that
  // ends in a NUL.
  std::vector<char> tmpName(tmpl.begin(), tmpl.end());
  tmpName.push_back('\0');
  const int fdOut = mkostemp(tmpName.data(), O_CLOEXEC);
  if (fdOut < 0) return Fail(errno);
  const std::string tmp(tmpName.data());
  bool ok = true;
  int err = 0;
  if (!CopyFdToEnd(fdIn, fdOut)) {
    ok = false;
    // Saved at once, because the close and unlink below may overwrite errno.
    err = errno;
  }
  if (ok) {
    // mkostemp creates the file readable and writable for its owner only, so the source's mode is
    // applied here. The times must follow the last write, which would change them again. Neither
    // result is checked: a file system that cannot keep them does not fail the copy.
    fchmod(fdOut, srcSt.st_mode & 07777);
    const timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
    futimens(fdOut, times);
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    if (fsync(fdOut) != 0) {
      ok = false;
      err = errno;
    }
  }
  // The descriptor is closed on every path. A close may report a late write error, which counts
  // only if nothing failed earlier, so the first error is the one reported.
  if (close(fdOut) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (noReplace) {
      // The kernel checks for dst and moves the file in one step, so a file that appears during
      // the copy is not overwritten; the call fails with EEXIST instead.
      if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
        ok = false;
        err = errno;
      }
    } else if (rename(tmp.c_str(), dst.c_str()) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    // Whatever step failed, the temporary file still has its own name here and is removed.
    unlink(tmp.c_str());
    if (err == EEXIST) return FailWith(ERROR_FILE_EXISTS);
    return Fail(err);
  }
  return true;
}

std::string UnescapeMountField(const std::string& s) {
  // The mount table writes blanks, tabs, newlines and backslashes as \ooo.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      // The first digit stops at 3 so that the value fits a byte. "\040" gives 0 * 64 + 4 * 8 + 0
      // = 32, a blank. A backslash that starts no such group is copied as it is.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

uint64_t FileTimeFromUnix(int64_t sec, int64_t nsec) {
  // 11644473600 seconds are the 134774 days from 1601-01-01 to 1970-01-01. Unix time 0 thus
  // becomes 116444736000000000 in 100-ns units, and times before 1601 become 0.
  const int64_t s = sec + 11644473600LL;
  if (s < 0) return 0;
  return static_cast<uint64_t>(s) * 10000000ULL + static_cast<uint64_t>(nsec) / 100;
}

std::pair<std::string, std::string> SplitPosixPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {std::string(), path};
  // "/a/b" gives "/a" and "b". For "/a" the directory stays "/" instead of becoming empty, because
  // an empty one means that the path had no slash.
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// --- attributes ------------------------------------------------------------

bool GetFileInfoPosix(const std::string& posixPath, FileInfo* info) {
  *info = FileInfo{};
  struct stat st;
  // stat follows symbolic links, so a link is described by its target and a broken link fails.
  if (stat(posixPath.c_str(), &st) != 0) return Fail(errno);
  FillInfo(st, LastComponent(posixPath), info);
  return true;
}

// Describes the entry itself: unlike GetFileInfoPosix it does not follow a symbolic link, so a
// broken link succeeds too.
bool GetEntryInfoPosix(const std::string& posixPath, FileInfo* info) {
  *info = FileInfo{};
  struct stat st;
  if (lstat(posixPath.c_str(), &st) != 0) return Fail(errno);
  FillInfo(st, LastComponent(posixPath), info);
  if (S_ISLNK(st.st_mode)) {
    // FillInfo would mark a link as a system device. It is shown as a plain file instead, though
    // isRegular and isDirectory both stay false.
    info->attributes = FILE_ATTRIBUTE_ARCHIVE | (info->hidden ? FILE_ATTRIBUTE_HIDDEN : 0);
  }
  return true;
}

bool GetFileInfo(std::u16string_view winPath, FileInfo* info) {
  *info = FileInfo{};
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  return GetFileInfoPosix(p, info);
}

DWORD GetFileAttributesW(std::u16string_view winPath) {
  FileInfo info;
  // On failure the last error is the one set by the path lookup or by stat.
  return GetFileInfo(winPath, &info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

bool FileExists(std::u16string_view winPath) {
  FileInfo info;
  // False also when the lookup itself fails, for example for lack of permission, so false does not
  // prove that the name is free.
  return GetFileInfo(winPath, &info) && info.isRegular;
}

bool DirectoryExists(std::u16string_view winPath) {
  FileInfo info;
  return GetFileInfo(winPath, &info) && info.isDirectory;
}

// --- listings --------------------------------------------------------------

namespace {

// Lists the directories and regular files of dir in a fixed order that ignores case. An entry that
// cannot be examined is skipped and does not fail the listing.
bool ListPosix(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return Fail(errno);
  // This descriptor belongs to d and is closed by closedir, so it must not be closed separately.
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    // With flags 0 links are followed, so a link to a directory is listed as a directory under the
    // link's own name.
    if (fstatat(dfd, name.c_str(), &st, 0) != 0) continue;  // a broken link
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    std::u16string wide = Utf8ToUtf16(name);
    // A name that does not survive the trip to UTF-16 and back, or that holds a backslash, could
    // not be named again by a Windows path, so it is left out.
    if (Utf16ToUtf8(wide) != name || wide.find(u'\\') != std::u16string::npos) continue;
    FileInfo info;
    FillInfo(st, name, &info);
    DirEntry de;
    de.name = std::move(wide);
    de.isDirectory = info.isDirectory;
    de.hidden = info.hidden;
    de.size = info.size;
    de.lastWrite = info.lastWrite;
    de.attributes = info.attributes;
    out->push_back(std::move(de));
  }
  closedir(d);
  // Each name is uppercased once here rather than in every comparison. The index leads back to the
  // entry, so out must keep its order until the sorted list is built.
  std::vector<std::pair<std::u16string, size_t>> keys;
  keys.reserve(out->size());
  for (size_t i = 0; i < out->size(); ++i) keys.emplace_back(ToUpper((*out)[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Names that differ only in case have equal keys; comparing them as written keeps the order
    // independent of readdir, with "A.mp3" before "a.mp3".
    return (*out)[a.second].name < (*out)[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(out->size());
  for (const auto& k : keys) sorted.push_back(std::move((*out)[k.second]));
  *out = std::move(sorted);
  return true;
}

}  // namespace

bool ListDirectory(std::u16string_view winDir, std::vector<DirEntry>* out) {
  out->clear();
  std::string p;
  if (!ResolvePath(winDir, &p)) return false;
  return ListPosix(p, out);
}

// Matches the whole name without regard to case; '?' stands for exactly one character and '*' for
// any run, even an empty one.
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  // By Windows custom "*.*" matches every name, even one without a dot, which the loop below would
  // refuse.
  if (pattern == u"*.*" || pattern == u"*") return true;
  // Iterative glob with one back-track point for the last '*'.
  size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // Remembers the star and where its run begins; at first the star takes no characters.
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "*ab" and "aab" the star first takes nothing, fails at the second "a", then takes the
      // first "a" and matches. Earlier stars never need another try.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Stars left at the end match nothing, so "a*" accepts "a"; any other rest of the pattern means
  // the name was too short.
  return p == pattern.size();
}

bool FindFiles(std::u16string_view winPattern, std::vector<DirEntry>* out) {
  out->clear();
  const size_t sep = winPattern.find_last_of(u"\\/");
  if (sep == std::u16string_view::npos) return FailWith(ERROR_PATH_NOT_FOUND);
  // The separator stays on the directory, so a pattern in a drive's root resolves "C:\" and not a
  // bare "C:".
  const std::u16string_view dir = winPattern.substr(0, sep + 1);
  const std::u16string_view pat = winPattern.substr(sep + 1);
  if (pat.empty()) return FailWith(ERROR_FILE_NOT_FOUND);
  std::string pdir;
  if (!ResolvePath(dir, &pdir)) return false;
  // A plain name needs no listing: one stat answers it. The entry's name is taken from the
  // resolved path, not from the pattern.
  if (!HasWildcard(pat)) {
    std::string p;
    if (!ResolvePath(winPattern, &p)) return false;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
      return FailWith(ERROR_FILE_NOT_FOUND);
    }
    const std::string name = LastComponent(p);
    FileInfo info;
    FillInfo(st, name, &info);
    DirEntry de;
    de.name = Utf8ToUtf16(name);
    de.isDirectory = info.isDirectory;
    de.hidden = info.hidden;
    de.size = info.size;
    de.lastWrite = info.lastWrite;
    de.attributes = info.attributes;
    out->push_back(std::move(de));
    return true;
  }
  std::vector<DirEntry> all;
  if (!ListPosix(pdir, &all)) return false;
  for (auto& e : all)
    if (MatchesWildcard(e.name, pat)) out->push_back(std::move(e));
  // Finding no match is a failure here, whereas ListDirectory succeeds with an empty list for an
  // empty directory.
  if (out->empty()) return FailWith(ERROR_FILE_NOT_FOUND);
  return true;
}

// --- changes ---------------------------------------------------------------

bool CreateDirectoryW(std::u16string_view winPath) {
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  // Creates one level only. A missing parent shows up as ENOENT and is reported as a path not
  // found.
  if (mkdir(p.c_str(), 0755) != 0) {
    if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
    return Fail(errno);
  }
  return true;
}

bool DeleteFileW(std::u16string_view winPath) {
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  struct stat st;
  // lstat looks at the entry itself, so a link to a directory is not refused here; unlink then
  // removes the link and leaves its target.
  if (lstat(p.c_str(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (unlink(p.c_str()) != 0) return Fail(errno);
  return true;
}

bool CopyFileW(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  std::string src, dst;
  if (!ResolvePath(from, &src) || !ResolvePath(to, &dst)) return false;
  const int fd = OpenRegularForRead(src);
  if (fd < 0) return false;
  struct stat st;
  fstat(fd, &st);
  struct stat dstSt;
  // Finds an existing target before any data is copied. With failIfExists set, CopyInto still
  // guards the final rename, since a file may appear after this check.
  if (stat(dst.c_str(), &dstSt) == 0) {
    if (failIfExists) {
      close(fd);
      return FailWith(ERROR_FILE_EXISTS);
    }
    if (!S_ISREG(dstSt.st_mode)) {
      close(fd);
      return FailWith(ERROR_ACCESS_DENIED);
    }
  }
  const bool ok = CopyInto(fd, st, dst, failIfExists);
  close(fd);
  return ok;
}

bool MoveFileW(std::u16string_view from, std::u16string_view to, bool replaceExisting) {
  std::string src, dst;
  if (!ResolvePath(from, &src) || !ResolvePath(to, &dst)) return false;
  int r;
  if (replaceExisting) {
    r = rename(src.c_str(), dst.c_str());
  } else {
    // Fails with EEXIST when the target exists, without a gap between the check and the move.
    r = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  }
  if (r == 0) return true;
  if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
  if (errno != EXDEV) return Fail(errno);
  // Another file system: a file is copied, then the source removed.
  const int fd = OpenRegularForRead(src);
  // Only regular files can be moved across file systems. A directory fails to open here, and the
  // caller is told the real obstacle rather than the open error.
  if (fd < 0) return FailWith(ERROR_NOT_SAME_DEVICE);
  struct stat st;
  fstat(fd, &st);
  const bool ok = CopyInto(fd, st, dst, !replaceExisting);
  close(fd);
  if (!ok) return false;
  // The source is removed only after the copy is complete under its new name, so a failed copy
  // loses nothing. If this unlink fails, both files remain.
  if (unlink(src.c_str()) != 0) return Fail(errno);
  return true;
}

bool GetDiskFreeBytes(std::u16string_view winPath, uint64_t* freeBytes) {
  *freeBytes = 0;
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  struct statvfs sv;
  if (statvfs(p.c_str(), &sv) != 0) return Fail(errno);
  // The blocks available to this user (f_bavail), not all free blocks
  // (f_bfree): those kept back for the superuser are no room our writes
  // can use, so the free-space wait counts only the ones they can.
  *freeBytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
  return true;
}

// --- volumes ---------------------------------------------------------------

std::string FileSystemTypeOfPosix(const std::string& posixPath, const std::string& mountsFile) {
  // The mount that holds the path: resolve the links of its longest
  // existing part; a part that does not exist yet stays as written.
  std::string p = posixPath;
  // Collects the parts that do not exist yet. For "/mnt/usb/new/a.mp3" with only "/mnt/usb"
  // present it grows to "a.mp3", then "new/a.mp3", and is joined to the resolved "/mnt/usb".
  std::string tail;
  char real[PATH_MAX];
  while (!p.empty()) {
    if (realpath(p.c_str(), real) != nullptr) {
      p = real;
      if (!tail.empty()) p = files_internal::JoinPosix(p, tail);
      break;
    }
    // SplitPosixPath gives "/" as the directory of "/", so without this stop the loop would not
    // end.
    if (p == "/") break;
    const auto [dir, name] = SplitPosixPath(p);
    tail = tail.empty() ? name : name + "/" + tail;
    p = dir;
  }
  // A relative path of which no part exists ends up empty and has no known type.
  if (p.empty() || p[0] != '/') return {};
  // If the table cannot be opened, no line is read and the result is an empty type, which
  // IsFatFileSystemType answers with false.
  std::ifstream in(mountsFile);
  std::string line, best, bestType;
  bool found = false;
  while (std::getline(in, line)) {
    // device mount-point type options dump pass
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    size_t c = line.find(' ', b + 1);
    const std::string mnt = UnescapeMountField(line.substr(a + 1, b - a - 1));
    const std::string type = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    // The character after the mount point must be a slash, or "/mnt/usb2/a" would seem to lie on
    // "/mnt/usb".
    const bool holds = mnt == "/" || p == mnt ||
                       (p.size() > mnt.size() && p.compare(0, mnt.size(), mnt) == 0 && p[mnt.size()] == '/');
    // The longest mount point wins; of equal ones the later (mounted on top).
    if (holds && (!found || mnt.size() >= best.size())) {
      best = mnt;
      bestType = type;
      found = true;
    }
  }
  return bestType;
}

bool IsFatFileSystemType(std::string_view type) {
  return type == "vfat" || type == "exfat" || type == "msdos";
}

bool IsFatFileSystem(std::u16string_view winPath) {
  std::string p;
  // An unresolvable path gives false, the same answer as for a file system that is not FAT.
  if (!ResolvePath(winPath, &p)) return false;
  return IsFatFileSystemType(FileSystemTypeOfPosix(p));
}

// --- file IO ---------------------------------------------------------------

File::~File() { Close(); }

// The source gives up its descriptor, so its destructor does not close the one now owned here.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a File to itself would close its own descriptor.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) close(fd_);
  // Set to -1 so that a second Close, or the destructor after it, cannot close a number the system
  // has since given to another file.
  fd_ = -1;
}

// An empty path lifts the setting. The comparison is by exact text, so the path must be spelled
// just as it reaches OpenRegularForRead.
void SetUnreadablePathForTest(const std::string& posixPath) {
  std::lock_guard<std::mutex> lock(g_unreadableLock);
  g_unreadablePath = posixPath;
  g_unreadableSet.store(!posixPath.empty(), std::memory_order_release);
}

bool File::OpenForRead(std::u16string_view winPath) {
  // The file held before is closed first, so after a failure the object is closed rather than
  // still on the old file.
  Close();
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  return OpenForReadPosix(p);
}

bool File::OpenForReadPosix(const std::string& posixPath) {
  Close();
  fd_ = OpenRegularForRead(posixPath);
  return fd_ >= 0;
}

bool File::Create(std::u16string_view winPath) {
  Close();
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  return CreatePosix(p);
}

bool File::CreatePosix(const std::string& posixPath) {
  Close();
  // O_TRUNC is left out on purpose: nothing is cut until fstat has shown a regular file.
  // O_NONBLOCK makes opening a FIFO without a reader fail instead of waiting for one.
  const int fd = open(posixPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return Fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return FailWith(ERROR_ACCESS_DENIED);
  }
  if (ftruncate(fd, 0) != 0) {
    // Kept because close may change errno.
    const int e = errno;
    close(fd);
    return Fail(e);
  }
  // Of the flags F_SETFL changes, the open above set O_NONBLOCK only.
  fcntl(fd, F_SETFL, 0);
  // Taken over only after all steps succeeded; the failing paths above close the local descriptor
  // themselves.
  fd_ = fd;
  return true;
}

// Repeats reads until len bytes are in or the file ends, so true with *got below len means the end
// was reached. After an error *got still counts the bytes read before it.
bool File::Read(void* buf, size_t len, size_t* got) {
  *got = 0;
  if (fd_ < 0) return FailWith(ERROR_INVALID_HANDLE);
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    const ssize_t n = read(fd_, p + *got, len - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// Returns whatever a single read delivers, which may be less than len before the end; 0 bytes for
// a nonzero len mean the end of the file. Only an interrupted call is repeated.
bool File::ReadOnce(void* buf, size_t len, size_t* got) {
  *got = 0;
  if (fd_ < 0) return FailWith(ERROR_INVALID_HANDLE);
  for (;;) {
    const ssize_t n = read(fd_, buf, len);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return Fail(errno);
  }
}

bool File::Write(const void* buf, size_t len) {
  if (fd_ < 0) return FailWith(ERROR_INVALID_HANDLE);
  // WriteAllFd leaves errno as the failing write set it. Part of the data may already be in the
  // file by then.
  if (!WriteAllFd(fd_, buf, len)) return Fail(errno);
  return true;
}

bool File::Size(uint64_t* size) const {
  *size = 0;
  struct stat st;
  if (fd_ < 0) return FailWith(ERROR_INVALID_HANDLE);
  if (fstat(fd_, &st) != 0) return Fail(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadFileBytesPosix(const std::string& posixPath, std::vector<BYTE>* out, uint64_t maxBytes) {
  out->clear();
  File f;
  if (!f.OpenForReadPosix(posixPath)) return false;
  uint64_t size = 0;
  if (!f.Size(&size)) return false;
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > maxBytes) return FailWith(ERROR_FILE_TOO_LARGE);
  try {
    out->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  size_t got = 0;
  if (!f.Read(out->data(), out->size(), &got)) {
    out->clear();
    return false;
  }
  // A short read, or bytes past the size fstat gave: the file changed
  // while it was read, and what we hold is not the file.
  BYTE extra;
  size_t more = 0;
  // One more byte is asked for after the expected size: a file of 100 bytes must give 100 and then
  // none, or it is rejected as changed.
  if (got != size || !f.Read(&extra, 1, &more) || more != 0) {
    out->clear();
    return FailWith(ERROR_READ_FAULT);
  }
  return true;
}

// A write may take fewer bytes than asked, so the rest is sent again until nothing is left. On
// failure errno is left for the caller, and the last error is not set.
bool WriteAllFd(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Copies from the current position of one descriptor to that of the other, neither rewinding nor
// closing them. CopyInto reads errno after a false return.
bool CopyFdToEnd(int from, int to) {
  char buf[1 << 16];  // on the stack: nothing to free can touch errno on the way out
  for (;;) {
    const ssize_t n = read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAllFd(to, buf, static_cast<size_t>(n))) return false;
  }
}

// Appends to what out already holds, and the limit counts that earlier text too.
bool ReadFdToEnd(int fd, std::string* out, size_t maxBytes) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    // Tested after the append, so on this failure out holds more than maxBytes. errno is not set
    // for it.
    if (out->size() > maxBytes) return false;
  }
}

bool ReadFileBytes(std::u16string_view winPath, std::vector<BYTE>* out, uint64_t maxBytes) {
  out->clear();
  std::string p;
  if (!ResolvePath(winPath, &p)) return false;
  return ReadFileBytesPosix(p, out, maxBytes);
}

// True only for a link whose target exists; target then receives the absolute path with all links
// along it resolved. A plain file, a missing path and a broken link give false, leaving target and
// the last error untouched.
bool ResolveSymlinkPosix(const std::string& path, std::string* target) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return false;
  target->assign(real);
  return true;
}

}  // namespace qxml
