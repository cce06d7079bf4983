// DatabaseMaintenance: the operations that treat the database files as a
// whole: export of the main info database to a file of the host's choice
// and import back (IDatabaseUpgrade, with progress), the check that every
// table of every database file can be read, the resets, and the garbage
// collection that the background scan runs at the end of its passes.
//
// Export copies a consistent snapshot through SQLite's backup interface
// while writers go on. Import first checks the file (SQLite header,
// PRAGMA quick_check, every table of the schema), copies it beside the main
// database, syncs it, and renames it into place while the connections are
// closed; the old file's -wal and -shm go with it. A failed import leaves
// the old catalogue whole. One copy runs at a time; a second is refused.
//
// Thread-safety: any thread. The copy runs on a worker thread of the
// library (m_copyLock guards its slot and the path; the counters are under
// m_progressLock). The table check and the garbage collection go through
// the database operations; the resets and the import take the
// database-operation lock while they replace files.
#ifndef QXML_DATA_DATABASE_MAINTENANCE_H_
#define QXML_DATA_DATABASE_MAINTENANCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/library_context.h"
#include "data/database_dispatcher.h"
#include "platform/sync.h"
#include "qxml/base.h"

namespace qxml {

class DatabaseMaintenance {
 public:
  DatabaseMaintenance(LibraryContext* ctx, DatabaseDispatcher* db) : ctx_(ctx), db_(db) {}
  DatabaseMaintenance(const DatabaseMaintenance&) = delete;
  DatabaseMaintenance& operator=(const DatabaseMaintenance&) = delete;

  // IDatabaseUpgrade::StartExportDatabase / StartImportDatabase: S_OK once
  // the copy thread runs; E_FAIL for a NULL or empty path, while another
  // copy runs, or when the thread cannot be made.
  [[nodiscard]] HRESULT StartExportDatabase(const WCHAR* target);
  [[nodiscard]] HRESULT StartImportDatabase(const WCHAR* source);
  // IDatabaseUpgrade::GetUpgradeProgress: percent of the bytes copied; E_FAIL
  // (and 0) before a copy measured its size.
  [[nodiscard]] HRESULT GetUpgradeProgress(int* percent);
  // The outcome of the last copy: S_FALSE while one runs or none ran,
  // S_OK, or the failure.
  HRESULT LastCopyResult() const { return m_lastResult.load(); }
  bool IsCopyRunning() const { return m_copyRunning.load(); }
  // Waits for a running copy (IAgent::Uninitialize): 0 or 1460.
  DWORD WaitForCopy(DWORD timeoutMs);
  void SetProgressForTest(uint64_t done, uint64_t total);

  // The copies themselves, on the calling thread (the copy thread runs
  // them): S_OK or the failure, logged.
  [[nodiscard]] HRESULT ExportTo(const std::u16string& target);
  [[nodiscard]] HRESULT ImportFrom(const std::u16string& source);

  // IAgent::CheckAllTableInDB, IAgent::ResetAllDB, IAgent::ResetAllDriveDB.
  // In client mode the resets act through the service (E_FAIL without a
  // pipe client), never on local files.
  [[nodiscard]] HRESULT CheckAllTableInDB();
  [[nodiscard]] HRESULT ResetAllDB();
  void ResetAllDriveDB();

  // Drops the rows of the main set's folders that are gone: pages through
  // PlaylistInfo by _id and removes the rows of every folder that no longer
  // exists (or became hidden) while its drive is there. Stops between
  // pages when stop() answers true.
  void DBGarbageCollection(const std::function<bool()>& stop);

  // IMediaLibraryExtra::GetExtraItem: the list is always empty: E_FAIL.
  [[nodiscard]] static HRESULT GetExtraItem(int index, void* item);

  // Checks a database file at a POSIX path before it may become the
  // catalogue: S_OK, or E_FAIL with *why saying what is wrong.
  [[nodiscard]] static HRESULT CheckCatalogueFile(const std::string& posixPath,
                                                  std::string* why);

 private:
  [[nodiscard]] HRESULT StartCopy(const WCHAR* path, bool restore);
  // Copies the database at srcPosix into a fresh file at dstPosix with the
  // backup interface, counting progress.
  [[nodiscard]] HRESULT BackupInto(const std::string& srcPosix, const std::string& dstPosix);
  void SetProgress(uint64_t done, uint64_t total);
  bool MainDatabasePath(std::u16string* winPath, std::string* posix) const;

  LibraryContext* const ctx_;
  DatabaseDispatcher* const db_;

  std::mutex m_copyLock;              // guards the two members below and the start
  std::unique_ptr<Thread> m_copyThread;
  std::u16string m_copyPath;          // the path of the last copy
  std::atomic<bool> m_copyRunning{false};
  std::atomic<HRESULT> m_lastResult{S_FALSE};

  std::mutex m_progressLock;  // guards the counters
  uint64_t m_totalBytes = 0;
  uint64_t m_doneBytes = 0;
};

}  // namespace qxml

#endif  // QXML_DATA_DATABASE_MAINTENANCE_H_
