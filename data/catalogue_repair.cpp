// Setting aside a catalogue file that is no database.
#include "data/catalogue_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "platform/files.h"
#include "platform/text.h"

namespace qxml {

// Looks at the size and first 16 bytes of a regular file and, unless they show an SQLite header,
// renames it to the first free numbered name.
bool SetAsideDamagedCatalogue(const std::u16string& path) {
  std::string posix;
  if (!ResolvePath(path, &posix)) return false;
  struct stat st;
  if (::stat(posix.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size > 0) {
    File f;
    // A file that cannot be read is left to the open, which reports it.
    if (!f.OpenForReadPosix(posix)) return false;
    char header[16] = {};
    size_t got = 0;
    if (!f.Read(header, sizeof(header), &got)) return false;
    // The literal's 15 characters and its closing NUL make the 16 bytes compared; a file of 1 to
    // 15 bytes fails the length test.
    if (got == sizeof(header) && std::memcmp(header, "SQLite format 3", 16) == 0) return false;
  }
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = posix + ".damaged-" + std::to_string(n);
    struct stat other;
    // rename would replace an existing file; lstat counts even a dangling link as taken.
    if (::lstat(aside.c_str(), &other) == 0) continue;
    // Moving first means a failed rename leaves the side files in place too.
    if (::rename(posix.c_str(), aside.c_str()) != 0) return false;
    ::unlink((posix + "-wal").c_str());
    ::unlink((posix + "-shm").c_str());
    ::unlink((posix + "-journal").c_str());
    DebugLogW(u"[QXMediaLibrary][OpenDBEx] The catalogue file %s is no database (%d bytes): set "
              u"aside as %s and made again from the template",
              path, static_cast<int>(st.st_size), Utf8ToUtf16(aside));
    return true;
  }
  // Names 1 to 999 are all taken.
  return false;
}

}  // namespace qxml
