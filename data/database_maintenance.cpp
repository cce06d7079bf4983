// DatabaseMaintenance: export, import, the table check, the resets and the
// garbage collection.
#include "data/database_maintenance.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "data/database_files.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "platform/text.h"

namespace qxml {

namespace {

// The tables of the table check, in order.
const char16_t* const kCheckedTables[] = {
    u"PictureInfo",       u"MusicInfo",        u"VideoInfo",       u"PlaylistInfo",
    u"VideoScene",        u"MediaPlayListInfo", u"ThumbnailAlbumArt", u"ThumbnailSmall",
    u"ThumbnailMedium",   u"ThumbnailLarge",   u"ThumbnailMini",   u"WatchingList"};

// Locations of the whole-set operations, in order: iTunes, main, drives.
std::vector<DBLocation> AllLocations() {
  // The two negative locations come first, then 0 to 25, so the list has 28 entries.
  // ResetAllDriveDB walks 0 to 25 by itself and so never touches -3 or -1.
  std::vector<DBLocation> out{-3, -1};
  for (DBLocation l = 0; l <= 25; ++l) out.push_back(l);
  return out;
}

// Pages copied per backup step, and how often a restarted copy (a writer
// changed the source between steps) is tried step by step before it is
// copied in one step under one read.
constexpr int kPagesPerStep = 256;
constexpr int kMaxRestarts = 4;
// Rows of a garbage-collection page.
constexpr int kGcPageRows = 50;

// The second conversion is tried only when the first one fails. On false neither worked, and the
// callers give up before using the result.
bool PosixOf(const std::u16string& win, std::string* posix) {
  return ResolvePath(win, posix) || WindowsToPosixPath(win, posix);
}

// Syncs a file, then the folder that holds it, so a rename survives a crash.
void SyncFileAndFolder(const std::string& path) {
  // Best effort: a file that cannot be opened is skipped and the folder is still flushed. A
  // read-only descriptor is enough for fsync.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  const size_t slash = path.find_last_of('/');
  // "/a/b.db" gives "/a", "/b.db" gives "/" because one character is kept when the slash is the
  // first, and "b.db" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Results are ignored because a missing companion is the normal case. A -wal or -journal left
// beside a name would be taken by SQLite as belonging to whatever database file is put there next.
void RemoveCompanions(const std::string& path) {
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  ::unlink((path + "-journal").c_str());
}

// Whether a catalogue folder is there, gone, or cannot be told (its drive
// is not mounted, or it cannot be read now).
enum class FolderState { kThere, kGone, kUnknown };

// Only kGone makes DBGarbageCollection delete rows, so every doubtful answer has to come out as
// kUnknown.
FolderState StateOfFolder(const std::u16string& folder) {
  std::string driveRoot;
  struct stat st;
  // The first two characters are the drive, "D:" for "D:\Music". The root is tested first because
  // a folder on an unmounted drive also fails with ENOENT, and its rows would then be deleted
  // although the files still exist.
  const bool driveThere = folder.size() >= 2 && WindowsToPosixPath(folder.substr(0, 2), &driveRoot) &&
                          ::stat(driveRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!driveThere) return FolderState::kUnknown;
  std::string posix;
  if (!PosixOf(folder, &posix)) return FolderState::kGone;
  if (::stat(posix.c_str(), &st) != 0) {
    // Only these two errors prove that the path does not exist. Others, such as EACCES or EIO, say
    // nothing about the folder, so its rows stay.
    return errno == ENOENT || errno == ENOTDIR ? FolderState::kGone : FolderState::kUnknown;
  }
  if (!S_ISDIR(st.st_mode)) return FolderState::kGone;
  // A hidden or system folder counts as gone although it is on the disk, so its rows leave the
  // catalogue too.
  return IsHiddenOrSystemPath(folder.c_str(), nullptr) ? FolderState::kGone : FolderState::kThere;
}

}  // namespace

// ---------------------------------------------------------------------------
// Export and import

void DatabaseMaintenance::SetProgress(uint64_t done, uint64_t total) {
  // Both numbers change under one lock, so GetUpgradeProgress cannot pair a new done value with an
  // old total.
  std::lock_guard<std::mutex> guard(m_progressLock);
  m_doneBytes = done;
  m_totalBytes = total;
}

void DatabaseMaintenance::SetProgressForTest(uint64_t done, uint64_t total) {
  SetProgress(done, total);
}

// Percent of the running or last copy, rounded down: 1048576 of 4194304 bytes gives 25, and 100
// appears only when done equals total. E_FAIL with 0 percent means that no total is known yet,
// which also keeps the division from dividing by zero.
HRESULT DatabaseMaintenance::GetUpgradeProgress(int* percent) {
  if (percent == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_progressLock);
  if (m_totalBytes == 0) {
    *percent = 0;
    return E_FAIL;
  }
  *percent = static_cast<int>(m_doneBytes * 100u / m_totalBytes);
  return S_OK;
}

// Location -1, kind 0 is the main database. The Windows form serves FileExists and the log, the
// POSIX form the file operations.
bool DatabaseMaintenance::MainDatabasePath(std::u16string* winPath, std::string* posix) const {
  return db_->DatabaseConnections().DatabaseFileName(-1, 0, winPath) && PosixOf(*winPath, posix);
}

// Runs from the cheapest test to the dearest: header, SQLite open, quick check, required tables.
// The first failure decides, and why receives a phrase that completes "the file ..." in
// ImportFrom's log line. The file is opened read-only throughout.
HRESULT DatabaseMaintenance::CheckCatalogueFile(const std::string& posixPath, std::string* why) {
  std::string dummy;
  if (why == nullptr) why = &dummy;
  File f;
  if (!f.OpenForReadPosix(posixPath)) {
    *why = "cannot be opened";
    return E_FAIL;
  }
  char header[16] = {};
  size_t got = 0;
  // The literal has 15 characters and a terminating zero, so all 16 bytes of the header are
  // compared, zero included. A file shorter than that is refused by the length test.
  if (!f.Read(header, sizeof(header), &got) || got != sizeof(header) ||
      std::memcmp(header, "SQLite format 3", 16) != 0) {
    *why = "is not an SQLite database";
    return E_FAIL;
  }
  f.Close();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(posixPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, so it must be closed here as
    // well. Closing a null handle does nothing.
    sqlite3_close(db);
    *why = "cannot be opened by SQLite";
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  sqlite3_stmt* st = nullptr;
  // A sound database answers with a single row "ok"; otherwise the first row describes a problem.
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK ||
      sqlite3_step(st) != SQLITE_ROW ||
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") != 0) {
    *why = "fails its quick check";
    hr = E_FAIL;
  }
  // Finalizing a null statement is allowed, so this also covers a failed prepare. It must come
  // before sqlite3_close, which refuses to close while statements are open.
  sqlite3_finalize(st);
  if (SUCCEEDED(hr)) {
    std::set<std::string> tables;
    st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        if (t != nullptr) tables.insert(reinterpret_cast<const char*>(t));
      }
    }
    sqlite3_finalize(st);
    // If the listing above failed, the set is empty and the first required table counts as
    // missing, so the file is refused. Extra tables in the file do no harm.
    const TableDef* defs = GetTableDefs();
    for (size_t i = 0; i < kTableCount; ++i) {
      const std::string name = Utf16ToUtf8(defs[i].name);
      if (tables.count(name) == 0) {
        *why = "has no table " + name;
        hr = E_FAIL;
        break;
      }
    }
  }
  sqlite3_close(db);
  return hr;
}

// Copies a database with SQLite's online backup, so the source may be in use meanwhile. Whatever
// is at dstPosix is deleted first and again on failure, so callers must pass a temporary name,
// never a live file, and rename it themselves.
HRESULT DatabaseMaintenance::BackupInto(const std::string& srcPosix, const std::string& dstPosix) {
  ::unlink(dstPosix.c_str());
  RemoveCompanions(dstPosix);
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  HRESULT hr = E_FAIL;
  if (sqlite3_open_v2(srcPosix.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_open_v2(dstPosix.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) == SQLITE_OK) {
    // SQLite itself waits up to 5 seconds for a lock before it reports SQLITE_BUSY to the loop
    // below.
    sqlite3_busy_timeout(src, 5000);
    sqlite3_busy_timeout(dst, 5000);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (b != nullptr) {
      int rc = SQLITE_OK;
      int restarts = 0;
      int lastRemaining = -1;
      uint64_t pageSize = 4096;
      {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(src, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
          pageSize = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
        }
        sqlite3_finalize(st);
      }
      for (;;) {
        // Once writers made the copy start over a few times, the rest is
        // copied in one step, under one read of the source.
        rc = sqlite3_backup_step(b, restarts >= kMaxRestarts ? -1 : kPagesPerStep);
        const int remaining = sqlite3_backup_remaining(b);
        const int total = sqlite3_backup_pagecount(b);
        // The remaining count falls with each step unless the copy began again. With 1024 pages it
        // goes 768, 512; if a writer then changes the source, the next step leaves 768, which is
        // more than 512 and counts as a restart. The initial -1 keeps the first step out of the
        // comparison.
        if (lastRemaining >= 0 && remaining > lastRemaining) ++restarts;
        lastRemaining = remaining;
        SetProgress(static_cast<uint64_t>(total - remaining) * pageSize,
                    static_cast<uint64_t>(total) * pageSize);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
          // Refused locks count like restarts, so two of each already lead to the copy in one
          // step.
          ++restarts;
          sqlite3_sleep(20);
          continue;
        }
        // SQLITE_OK means that pages remain, so the loop goes on; any other code ends the copy as
        // failed.
        if (rc != SQLITE_OK) break;
      }
      // Both tests are needed: sqlite3_backup_finish also returns SQLITE_OK for a backup that was
      // given up before its last page without a hard error.
      if (sqlite3_backup_finish(b) == SQLITE_OK && rc == SQLITE_DONE) hr = S_OK;
    }
    if (FAILED(hr)) {
      // The backup calls record their errors in the destination connection, so the message is read
      // from there.
      DebugLogW(u"[CMediaLibrary][CopyDatabaseFile] backup failed: %s",
                Utf8ToUtf16(sqlite3_errmsg(dst)));
    }
  }
  sqlite3_close(src);
  // The destination has to be closed before the file is flushed and its companions removed. A
  // close that fails makes the whole copy fail.
  if (sqlite3_close(dst) != SQLITE_OK) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    SyncFileAndFolder(dstPosix);
  } else {
    ::unlink(dstPosix.c_str());
  }
  // The caller renames the main file alone, so nothing may stay behind under the temporary name.
  RemoveCompanions(dstPosix);
  return hr;
}

HRESULT DatabaseMaintenance::ExportTo(const std::u16string& target) {
  // Clears the numbers of an earlier copy; GetUpgradeProgress answers E_FAIL until the first
  // backup step reports.
  SetProgress(0, 0);
  std::u16string mainWin;
  std::string mainPosix;
  std::string targetPosix;
  if (!MainDatabasePath(&mainWin, &mainPosix) || !PosixOf(target, &targetPosix)) return E_FAIL;
  if (!FileExists(mainWin)) {
    DebugLogW(u"[CMediaLibrary][CopyDatabaseFile] no main database %s to export", mainWin);
    return E_FAIL;
  }
  // Rows of this process's own open transaction are committed first, so
  // the copy holds what the library has written until now.
  ctx_->Agent()->CommitAll();
  // The temporary name is in the target's own folder, so the rename stays on one file system and
  // replaces the target in one step. If the copy fails, an earlier export at that name is still
  // whole.
  const std::string temp = targetPosix + ".part";
  HRESULT hr = BackupInto(mainPosix, temp);
  if (SUCCEEDED(hr) && ::rename(temp.c_str(), targetPosix.c_str()) != 0) {
    ::unlink(temp.c_str());
    hr = E_FAIL;
  }
  // BackupInto flushed the contents; this second flush makes the new name itself last through a
  // crash.
  if (SUCCEEDED(hr)) SyncFileAndFolder(targetPosix);
  DebugLogW(u"[CMediaLibrary][CopyDatabaseFile] export to %s: %s", target,
            SUCCEEDED(hr) ? u"done" : u"failed");
  return hr;
}

// Checks the source, copies it beside the main database, checks the copy, and only then swaps the
// files. A failure before the swap leaves the main database and its connections as they were.
HRESULT DatabaseMaintenance::ImportFrom(const std::u16string& source) {
  SetProgress(0, 0);
  std::u16string mainWin;
  std::string mainPosix;
  std::string sourcePosix;
  if (!MainDatabasePath(&mainWin, &mainPosix) || !PosixOf(source, &sourcePosix)) return E_FAIL;
  std::string why;
  if (FAILED(CheckCatalogueFile(sourcePosix, &why))) {
    DebugLogW(u"[CMediaLibrary][CopyDatabaseFile] import of %s refused: the file %s", source,
              Utf8ToUtf16(why));
    return E_FAIL;
  }
  const std::string temp = mainPosix + ".import";
  HRESULT hr = BackupInto(sourcePosix, temp);
  // The source can change between the first check and the copy, so the file that will really be
  // installed is checked too.
  if (SUCCEEDED(hr) && FAILED(CheckCatalogueFile(temp, &why))) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    // The connections of the old file are closed and the file replaced
    // while no database operation can run.
    std::lock_guard<CriticalSection> guard(db_->DatabaseOperationLock());
    // This has to come before the rename: a connection left open would go on reading and writing
    // the replaced file instead of the new one.
    db_->DatabaseConnections().CloseAllConnections();
    // The log of the old database must not be there when the new file is first opened under this
    // name.
    RemoveCompanions(mainPosix);
    if (::rename(temp.c_str(), mainPosix.c_str()) != 0) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    SyncFileAndFolder(mainPosix);
  } else {
    ::unlink(temp.c_str());
    // A failed import thus reports no progress instead of the last percentage reached.
    SetProgress(0, 0);
  }
  DebugLogW(u"[CMediaLibrary][CopyDatabaseFile] import from %s: %s", source,
            SUCCEEDED(hr) ? u"done" : u"failed");
  return hr;
}

HRESULT DatabaseMaintenance::StartCopy(const WCHAR* path, bool restore) {
  if (path == nullptr || path[0] == 0) return E_FAIL;
  // Serialises starting and waiting. The worker does not take this lock, so WaitForCopy can hold
  // it while the worker finishes.
  std::lock_guard<std::mutex> guard(m_copyLock);
  if (m_copyRunning.load()) {
    DebugLogW(u"[CMediaLibrary][StartCopyDatabase] refused: a copy is running");
    return E_FAIL;
  }
  m_copyPath = path;
  // Set before the thread starts. A short copy could otherwise finish and clear the flag first,
  // and a later store of true would block all further copies.
  m_copyRunning.store(true);
  // S_FALSE stands for "no result yet" until the worker stores its own.
  m_lastResult.store(S_FALSE);
  // The worker gets its own copy of the path, since the caller's pointer need not outlive this
  // call.
  const std::u16string copyPath = m_copyPath;
  const HRESULT hr = ctx_->StartWorkerThread(&m_copyThread, [this, copyPath, restore] {
    const HRESULT r = restore ? ImportFrom(copyPath) : ExportTo(copyPath);
    // The result is stored before the flag is cleared, so whoever sees the copy as ended also
    // finds its final result.
    m_lastResult.store(r);
    m_copyRunning.store(false);
  });
  if (FAILED(hr)) {
    // The worker never ran and cannot clear the flag, so it is cleared here; otherwise every later
    // start would be refused.
    m_copyRunning.store(false);
    return E_FAIL;
  }
  // S_OK says only that the copy has started; its outcome goes to m_lastResult.
  return S_OK;
}

HRESULT DatabaseMaintenance::StartExportDatabase(const WCHAR* target) {
  return StartCopy(target, false);
}

HRESULT DatabaseMaintenance::StartImportDatabase(const WCHAR* source) {
  return StartCopy(source, true);
}

DWORD DatabaseMaintenance::WaitForCopy(DWORD timeoutMs) {
  // Held for the whole wait, so a StartCopy from another thread blocks until this call returns.
  std::lock_guard<std::mutex> guard(m_copyLock);
  return ctx_->StopWorkerThread(&m_copyThread, timeoutMs);
}

// ---------------------------------------------------------------------------
// Table check and resets

HRESULT DatabaseMaintenance::CheckAllTableInDB() {
  DebugLogW(u"[CMediaLibrary][CheckAllTableInDB] Enter");
  for (DBLocation loc : AllLocations()) {
    for (DBKind kind = 0; kind <= 6; ++kind) {
      std::u16string path;
      // Files that do not exist are passed over, so a missing database is not reported as damaged.
      if (!db_->DatabaseConnections().DatabaseFileName(loc, kind, &path) || !FileExists(path)) {
        continue;
      }
      DebugLogW(u"[CMediaLibrary][CheckAllTableInDB] Database %s exist", path);
      for (const char16_t* table : kCheckedTables) {
        // Counting rows makes SQLite read the table, which is how damage shows. All 12 tables are
        // asked for in each file, whatever its kind.
        CSQLQuery query(SQLQK_COUNT_ROWS, 0, table, nullptr, nullptr, nullptr, nullptr);
        IMediaLibraryRecord* row = nullptr;
        const HRESULT hr = ctx_->Agent()->QuerySingleRecord(&query, &row, loc, kind);
        if (row != nullptr) row->Release();
        // Only E_FAIL counts as damage. The first hit ends the check, so the log names one file
        // and table even if more are affected.
        if (hr == E_FAIL) {
          DebugLogW(u"[CMediaLibrary][CheckAllTableInDB] Fail : Found crash database, DB = %s, "
                    u"table = %s",
                    path, table);
          return E_FAIL;
        }
      }
    }
  }
  DebugLogW(u"[CMediaLibrary][CheckAllTableInDB] All database file is normal, Leave");
  return S_OK;
}

HRESULT DatabaseMaintenance::ResetAllDB() {
  DebugLogW(u"[CMediaLibrary][ResetAllDB] Enter");
  if (!db_->IsLocalDatabaseMode()) {
    // The files belong to the service in client mode.
    return db_->ServiceRequest(SVCREQ_RESET_ALL_DB, 0, 0, nullptr, 0);
  }
  // Held over the whole walk, so no database operation can reopen a file between the closing of
  // the connections and its replacement.
  std::lock_guard<CriticalSection> guard(db_->DatabaseOperationLock());
  ConnectionCache& cache = db_->DatabaseConnections();
  cache.CloseAllConnections();
  for (DBLocation loc : AllLocations()) {
    for (DBKind kind = 0; kind <= 6; ++kind) {
      std::u16string path;
      // Only files that exist are made again; the reset does not add databases.
      if (!cache.DatabaseFileName(loc, kind, &path) || !FileExists(path)) continue;
      DebugLogW(u"[CMediaLibrary][ResetAllDB] Database %s exist", path);
      // A file that fails is logged and the walk goes on to the others; the result stays S_OK.
      if (FAILED(cache.CreateDatabaseFromTemplate(path.c_str(), TRUE))) {
        DebugLogW(u"[CMediaLibrary][ResetAllDB] %s could not be made again", path);
      }
    }
  }
  return S_OK;
}

void DatabaseMaintenance::ResetAllDriveDB() {
  if (!db_->IsLocalDatabaseMode()) {
    // The method returns nothing, so a refusal by the service can only be logged.
    if (FAILED(db_->ServiceRequest(SVCREQ_RESET_ALL_DRIVE_DB, 0, 0, nullptr, 0))) {
      DebugLogW(u"[CMediaLibrary][ResetAllDriveDB] the service did not reset the drive sets");
    }
    return;
  }
  ConnectionCache& cache = db_->DatabaseConnections();
  for (DBLocation loc = 0; loc <= 25; ++loc) {
    for (DBKind kind = 0; kind <= 6; ++kind) {
      std::u16string path;
      if (!cache.DatabaseFileName(loc, kind, &path) || !FileExists(path)) continue;
      // Deletion is tried first. A file that cannot be deleted is overwritten with the template
      // instead, and the operation lock is taken just for that step, not for the whole walk.
      if (FAILED(ctx_->Agent()->DeleteDatabaseFile(loc, kind))) {
        std::lock_guard<CriticalSection> guard(db_->DatabaseOperationLock());
        if (FAILED(cache.CreateDatabaseFromTemplate(path.c_str(), TRUE))) {
          DebugLogW(u"[CMediaLibrary][ResetAllDriveDB] %s could not be made again", path);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Garbage collection

void DatabaseMaintenance::DBGarbageCollection(const std::function<bool()>& stop) {
  DebugLogW(u"[CMediaLibrary][DBGarbageCollection] Enter");
  IAgent* agent = ctx_->Agent();
  // Below every id the walk can meet, so the first page begins with the lowest one. With 120 rows
  // the pages hold 50, 50 and 20, and a fourth, empty page ends the loop.
  int64_t lastId = -1;
  for (;;) {
    // Asked once per page, so up to 50 folders may still be handled after a stop request.
    if (stop && stop()) {
      DebugLogW(u"[CMediaLibrary][DBGarbageCollection] Leave");
      return;
    }
    // Paged by key: rows deleted on a page never move a later row past
    // the walk.
    const std::u16string sql =
        u"SELECT _id, mediaName FROM PlaylistInfo WHERE _id > " + Utf8ToUtf16(std::to_string(lastId)) +
        u" ORDER BY _id ASC LIMIT " + Utf8ToUtf16(std::to_string(kGcPageRows));
    CSQLQueryAsync query(sql.c_str(), static_cast<int>(TF_PlaylistInfo));
    IQueryResult* page = nullptr;
    agent->Query(&query, &page, -1, 0);
    DWORD n = 0;
    if (page != nullptr) page->GetCount(&n);
    // A query that gave no result object ends the walk in the same way as an empty page.
    if (n == 0) {
      if (page != nullptr) page->Release();
      break;
    }
    for (DWORD i = 0; i < n; ++i) {
      IMediaLibraryRecord* row = nullptr;
      if (FAILED(page->GetItem(i, &row)) || row == nullptr) continue;
      DWORD id = 0;
      if (SUCCEEDED(row->GetFieldValue_DWORD(FID_PlaylistInfo_id, &id)) &&
          static_cast<int64_t>(id) > lastId) {
        // Advanced before the row is judged, so rows that are kept also move the walk forward and
        // the next page does not return them again.
        lastId = id;
      }
      const WCHAR* text = nullptr;
      DWORD cch = 0;
      if (FAILED(row->GetFieldValue_WSTR(FID_PlaylistInfo_mediaName, &text, &cch)) ||
          text == nullptr || StateOfFolder(text) != FolderState::kGone) {
        row->Release();
        continue;
      }
      const std::u16string folder(text);
      DebugLogW(u"[CMediaLibrary][DBGarbageCollection] remove the rows of %s", folder);
      const int infoKinds[4] = {SQLQK_DELETE_PICTURES_IN_FOLDER, SQLQK_DELETE_MUSIC_IN_FOLDER,
                                SQLQK_DELETE_VIDEOS_IN_FOLDER,
                                SQLQK_DELETE_MEDIA_PLAYLISTS_IN_FOLDER};
      for (int k : infoKinds) {
        CSQLQuery q(k, 0, 0, 0, folder.c_str(), nullptr, nullptr, nullptr, nullptr);
        agent->ExecSQL(&q, -1, 0, 0);
      }
      // The thumbnail rows of each size are in a database of their own kind, so each delete is
      // paired with the kind it must run on; the four deletes above all use kind 0.
      const struct {
        int queryKind;
        DBKind dbKind;
      } thumbs[4] = {{SQLQK_DELETE_THUMB_MINI_UNDER, 6},
                     {SQLQK_DELETE_THUMB_SMALL_UNDER, 1},
                     {SQLQK_DELETE_THUMB_MEDIUM_UNDER, 2},
                     {SQLQK_DELETE_THUMB_LARGE_UNDER, 3}};
      for (const auto& t : thumbs) {
        CSQLQuery q(t.queryKind, 0, 0, 0, folder.c_str(), nullptr, nullptr, nullptr, nullptr);
        agent->ExecSQL(&q, -1, t.dbKind, 0);
      }
      // The folder's own row goes last. If the process ends before this point, the row is still
      // there and the next collection finds the folder again.
      agent->DeleteRecord(row, -1, 0);
      row->Release();
    }
    page->Release();
  }
  DebugLogW(u"[CMediaLibrary][DBGarbageCollection] Leave");
}

// Extra items are not supported: the call fails for every index and leaves item untouched.
HRESULT DatabaseMaintenance::GetExtraItem(int /*index*/, void* /*item*/) { return E_FAIL; }

}  // namespace qxml
