// Template copies, database file deletion and the serialisation mutexes.
//
// The file steps (exclusive temporary files with an exact mode, a rename
// that refuses to replace, the folder flush) are those of
// platform/atomic_files.h.
#include "data/database_files.h"

#include <string>

#include "platform/atomic_files.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace qxml {
namespace {

constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

void RemoveCompanions(const std::string& path) {
  for (const char* suffix : kCompanionSuffixes) RemovePosixEntry(path + suffix);
}

}  // namespace

std::u16string GetTemplateDatabasePath() {
  const std::string folder = GetModuleDirectoryPosix();
  if (folder.empty()) return std::u16string();
  std::u16string win;
  if (!PosixToWindowsPath(folder == "/" ? "/QXDB.db" : folder + "/QXDB.db", &win)) {
    return std::u16string();
  }
  return win;
}

HRESULT CreateDatabaseFromTemplate(const WCHAR* templatePath, const WCHAR* destination,
                                   BOOL overwrite) {
  if (destination == nullptr || destination[0] == 0) return E_INVALIDARG;
  std::string target;
  if (!ResolvePath(destination, &target)) return E_FAIL;
  if (!overwrite && PosixEntryExists(target)) return S_OK;

  std::string source;
  if (templatePath == nullptr || templatePath[0] == 0 || !ResolvePath(templatePath, &source)) {
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] No template for %s", destination);
    return E_FAIL;
  }
  // The catalogue files are readable by the service process and the host
  // alike, whatever mode the template or the umask would give.
  std::string temp;
  switch (CopyToTempFile(source, target, 0644, &temp)) {
    case TempCopy::kDone:
      break;
    case TempCopy::kSourceUnreadable:
      DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Template %s cannot be read",
                templatePath);
      return E_FAIL;
    case TempCopy::kTempNotCreated:
      DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Cannot create %s", destination);
      return E_FAIL;
    case TempCopy::kCopyFailed:
      DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Failed to copy the template to %s",
                destination);
      return E_FAIL;
  }

  // An old log beside the name would be replayed into the new copy.
  bool placed = false;
  if (overwrite) {
    RemoveCompanions(target);
    placed = RenamePosixReplacing(temp, target);
  } else {
    if (!PosixEntryExists(target)) RemoveCompanions(target);
    bool existed = false;
    placed = RenamePosixNoReplace(temp, target, &existed);
    if (!placed && existed) {
      // Another process made the file first; it is left as it is.
      RemovePosixEntry(temp);
      return S_OK;
    }
  }
  if (!placed) {
    RemovePosixEntry(temp);
    DebugLogW(u"[QXMediaLibrary][CreateDatabaseFromTemplate] Failed to place the copy at %s",
              destination);
    return E_FAIL;
  }
  SyncFolderOfPosix(target);
  return S_OK;
}

bool DeleteDatabaseFileSet(std::u16string_view path) {
  std::string target;
  if (!ResolvePath(path, &target)) return false;
  const bool deleted = DeletePosixFile(target);
  // Companions without their file are stale either way.
  RemoveCompanions(target);
  return deleted;
}

// ---------------------------------------------------------------------------
// DBSerializationMutexes

std::u16string DBSerializationMutexes::WriteName() {
  return u"Global\\QXML_DB_SERIALIZATION_WRITE";
}

std::u16string DBSerializationMutexes::ReadName(int i) {
  return Format(u"Global\\QXML_DB_SERIALIZATION_READ %i", i);
}

void DBSerializationMutexes::Create() {
  auto openOne = [](std::unique_ptr<NamedMutex>* slot, const std::u16string& name) {
    if (*slot == nullptr) *slot = NamedMutex::Open(name);
    return *slot != nullptr;
  };
  bool all = openOne(&write_, WriteName());
  for (int i = 0; i < kReadCount; ++i) all = openOne(&read_[i], ReadName(i)) && all;
  if (all) return;
  // Each mutex that did not open is created; access is the user's own by
  // the lock folder's mode, so no security descriptor is built.
  if (write_ == nullptr) write_ = NamedMutex::Create(WriteName());
  for (int i = 0; i < kReadCount; ++i) {
    if (read_[i] == nullptr) read_[i] = NamedMutex::Create(ReadName(i));
  }
}

void DBSerializationMutexes::Close() {
  write_.reset();
  for (auto& m : read_) m.reset();
}

}  // namespace qxml
