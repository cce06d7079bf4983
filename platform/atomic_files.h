// Files placed whole: a copy made in a temporary file beside its target,
// then renamed to its name, with or without replacing what is there, and
// the folder entry flushed; the deletion of a file and its companions.
//
// Paths are POSIX paths (see ResolvePath). Stateless; thread-safe.
#ifndef QXML_PLATFORM_ATOMIC_FILES_H_
#define QXML_PLATFORM_ATOMIC_FILES_H_

#include <string>

namespace qxml {

// True when something (a link included, not followed) has that name.
bool PosixEntryExists(const std::string& path);

// Removes the name, best effort (a missing name is no failure).
void RemovePosixEntry(const std::string& path);

// Deletes the file of that name (a link, not its target): false with the
// last error set when it is missing or cannot be deleted, or
// ERROR_ACCESS_DENIED when it is a folder.
[[nodiscard]] bool DeletePosixFile(const std::string& path);

// The outcome of CopyToTempFile.
enum class TempCopy {
  kDone,              // *temp holds the copy
  kSourceUnreadable,  // the source does not open or is not a regular file
  kTempNotCreated,    // no temporary file could be made beside the target
  kCopyFailed,        // the copy, its mode or its flush failed (temp removed)
};
// Copies source into a new exclusive temporary file beside target
// (target + ".tmp-XXXXXX") with the given mode, flushed to the disk; *temp
// is its name.
TempCopy CopyToTempFile(const std::string& source, const std::string& target, unsigned mode,
                        std::string* temp);

// Renames temp to target, replacing a file of that name. False on failure.
[[nodiscard]] bool RenamePosixReplacing(const std::string& temp, const std::string& target);
// Renames temp to target without replacing an existing target. True when
// temp now is the target; *existed when the target was there first (temp
// is then left for the caller to remove). Where the file system has no
// such rename a hard link is used, and where it has no links either (FAT)
// the test and the rename are two steps.
[[nodiscard]] bool RenamePosixNoReplace(const std::string& temp, const std::string& target, bool* existed);

// Flushes the folder entry of path after a rename or a creation (best
// effort: some file systems do not sync folders).
void SyncFolderOfPosix(const std::string& path);

}  // namespace qxml

#endif  // QXML_PLATFORM_ATOMIC_FILES_H_
