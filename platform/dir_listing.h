// The listing of one folder as the folder scan and a tree walk see it.
//
// Unlike ListDirectory it tells why a listing failed (the errno of the
// open) and which entries it left out and why, so that a caller can tell a
// folder that is gone from one it may not read, and report the names it
// cannot catalogue:
//   - a symbolic link to a folder is never followed (left out, reported);
//     a link to a regular file is listed as that file;
//   - FIFOs, sockets and devices are never files (left out silently);
//   - a name that has no Windows form (a backslash in it, not valid UTF-8)
//     is left out and reported;
//   - of names that differ only in the case of a-z (which the library's
//     case-blind paths cannot tell apart) the first in listing order is
//     kept and the others are reported.
// Entries come in the order of their upper-cased names (then of the names
// themselves), so a folder is listed the same way on every run.
//
// Stateless; thread-safe.
#ifndef QXML_PLATFORM_DIR_LISTING_H_
#define QXML_PLATFORM_DIR_LISTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace qxml {

struct SkippedEntry {
  std::string name;    // the name on disk, as bytes
  std::string reason;  // why it was left out, for a person
};

// Lists the folder at the POSIX path dir. False when it cannot be opened:
// *error is the errno of the open (ENOENT, ENOTDIR: gone; EACCES, EIO...:
// there but unreadable). skipped may be NULL.
//
// With foldersOnly, an entry that the folder reports as a plain file is
// listed by its name alone (no size, time or attributes are read): for a
// caller that looks only at the subfolders, the result is the same folders
// for fewer system calls.
bool ListFolderForScan(const std::string& dir, std::vector<DirEntry>* out,
                       std::vector<SkippedEntry>* skipped, int* error,
                       bool foldersOnly = false);
// Tests only: from now on a listing of exactly this POSIX path fails with
// err as if the open had (EACCES, EIO ...), whoever the process runs as.
// "" ends it.
void SetListingErrorForTest(const std::string& posixPath, int err);
// True for the kernel's and the runtime's pseudo file systems, which a walk
// never enters: /proc, /sys, /dev, /run and everything below them.
bool IsPseudoFileSystemPath(std::string_view posixPath);

}  // namespace qxml

#endif  // QXML_PLATFORM_DIR_LISTING_H_
