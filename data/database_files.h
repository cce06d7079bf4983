// Database files on disk: the copy of the template database that every
// database file starts as, the deletion of a file together with its SQLite
// companions, and the named mutexes the library keeps for other processes
// that share the files.
//
// Paths are Windows paths; they reach the disk through the drive table
// (platform/files.h). All functions are thread-safe.
#ifndef QXML_DATA_DATABASE_FILES_H_
#define QXML_DATA_DATABASE_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"
#include "qxml/base.h"

namespace qxml {

// The template database: "QXDB.db" in the folder of the library's own
// module, in Windows form ("" when the folder has no Windows form).
std::u16string GetTemplateDatabasePath();

// IAgent::CreateDatabaseFromTemplate: makes destination a copy of the
// template. An existing destination is left alone unless overwrite is set
// (S_OK). The copy is written under a temporary name beside the
// destination, given mode 0644 whatever the template's mode, flushed, and
// renamed into place, so no process ever opens a half-copied file; without
// overwrite the rename never replaces a file another process created in the
// meantime. Before the new file takes its place the SQLite companions of
// the destination (-wal, -shm, -journal) are removed, so no old log is
// replayed into the fresh copy. E_FAIL when the template is missing or the
// copy failed (the destination then is unchanged and no temporary file is
// left); E_INVALIDARG for a NULL or empty path.
[[nodiscard]] HRESULT CreateDatabaseFromTemplate(const WCHAR* templatePath, const WCHAR* destination,
                                   BOOL overwrite);

// Deletes a database file and its -wal, -shm and -journal companions. True
// when the file itself was deleted; false (GetLastError set) when it could
// not be (a missing file included). Companions that are missing are fine.
[[nodiscard]] bool DeleteDatabaseFileSet(std::u16string_view path);

// The named mutexes "Global\QXML_DB_SERIALIZATION_WRITE" and
// "Global\QXML_DB_SERIALIZATION_READ %i" (i = 0 to 9). The library never
// waits on them; they exist for the other processes that share the
// database files. Owned by the library object.
class DBSerializationMutexes {
 public:
  static constexpr int kReadCount = 10;
  DBSerializationMutexes() = default;
  DBSerializationMutexes(const DBSerializationMutexes&) = delete;
  DBSerializationMutexes& operator=(const DBSerializationMutexes&) = delete;

  // CreateDBSerializationMutexes: opens all 11; when any does not open,
  // creates (or opens) that one, not owned. A mutex that cannot be had
  // leaves its handle NULL. Handles already held are kept.
  void Create();
  // Closes every handle (the destructor does the same).
  void Close();

  NamedMutex* write() const { return write_.get(); }
  NamedMutex* read(int i) const {
    return i >= 0 && i < kReadCount ? read_[i].get() : nullptr;
  }
  static std::u16string WriteName();
  static std::u16string ReadName(int i);

 private:
  std::unique_ptr<NamedMutex> write_;
  std::unique_ptr<NamedMutex> read_[kReadCount];
};

}  // namespace qxml

#endif  // QXML_DATA_DATABASE_FILES_H_
