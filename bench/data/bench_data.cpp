// bench_data: the database operations of the library beside a plain SQLite
// loop doing the same work on the same schema, in one run.
//
//   1. IAgent::InsertRecords of MusicInfo records, 50 per call, against
//      prepared text INSERTs committed every 50 rows.
//   2. IAgent::QuerySingleRecord by path (statement kind 27) on a table of
//      50,000 rows, against one prepared statement bound to each path and
//      reset after its row (target: at least half its rate).
//   3. IAgent::Query of 20,000 MusicInfo rows, against sqlite3_step with
//      reads of every column (texts as UTF-16, as the library reads them).
//   4. The peak memory of a 100,000-row MusicInfo result.
//
// Both sides use write-ahead logging with synchronous NORMAL, as the
// library's connections do. Everything lives in a temporary folder that is
// removed at the end.
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "data/record.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/folders.h"
#include "server/media_library.h"

namespace {

namespace fs = std::filesystem;
using qxml_bench::Clock;
using qxml_bench::Seconds;

// The sizes depend on each other. kInsertRows must be a whole multiple of kBatch, because the
// insert loops take kBatch rows at every step without checking for a shorter last batch: 20000 /
// 50 gives 400 full calls. The table sizes must also rise from kInsertRows through
// kLookupTableRows to kBigResultRows, since each growth step starts at the row where the one
// before it stopped.
constexpr int kInsertRows = 20000;
constexpr int kBatch = 50;
constexpr int kLookupTableRows = 50000;
constexpr int kLookups = 20000;
// The query texts in part 3 spell this number out as LIMIT 20000, so a change here needs the same
// change there or the row counts no longer match.
constexpr int kQueryRows = 20000;
constexpr int kQueryRepeats = 5;
constexpr int kBigResultRows = 100000;

// The values of row i, the same on both sides.
struct MusicRow {
  std::string path, name, title, artist, album, genre, folder;
  int64_t size, duration, date;
  int32_t rating, track, year, watching;
};

// Depends on i alone, so either side can rebuild a row at any time without storing it. The path is
// unique because the file name carries i; the other texts repeat. Row 100 has artist 100 % 97 = 3
// and album 100 % 13 = 9, so its path is C:\MUSIC\ARTIST 3\ALBUM 9\TRACK 100.MP3, with genre Jazz
// and year 1990 + 10 = 2000.
MusicRow MakeRow(int i) {
  MusicRow r;
  const std::string n = std::to_string(i);
  r.folder = "C:\\MUSIC\\ARTIST " + std::to_string(i % 97) + "\\ALBUM " + std::to_string(i % 13);
  r.name = "TRACK " + n + ".MP3";
  r.path = r.folder + "\\" + r.name;
  r.title = "Track number " + n + " of the bench";
  r.artist = "Artist " + std::to_string(i % 97);
  r.album = "Album " + std::to_string(i % 13) + " (Remastered)";
  r.genre = i % 2 ? "Rock" : "Jazz";
  r.size = 3000000 + i;
  r.duration = 2000000000LL + i;
  r.date = 130000000000000000LL + i;
  r.rating = i % 5;
  r.track = i % 20;
  r.year = 1990 + i % 30;
  r.watching = 1;
  return r;
}

std::u16string W(const std::string& s) { return qxml::Utf8ToUtf16(s); }

// Fills the same 14 columns that InsertText writes, so both tables hold equal data; a field added
// to one has to be added to the other. The caller releases the record. Gives nullptr when the
// record cannot be created.
IMediaLibraryRecord* MakeRecord(IAgent* agent, const MusicRow& row) {
  IMediaLibraryRecord* r = nullptr;
  if (FAILED(agent->CreateRecord(TF_MusicInfo, &r))) return nullptr;
  auto text = [r](DWORD id, const std::string& s) {
    const std::u16string w = W(s);
    // The length counts the terminating null: "TRACK 7.MP3" has 11 characters and is passed as 12.
    r->SetFieldValue_WSTR(id, w.c_str(), static_cast<DWORD>(w.size() + 1));
  };
  text(FID_MusicInfo_mediaFullPath, row.path);
  text(FID_MusicInfo_mediaName, row.name);
  text(FID_MusicInfo_title, row.title);
  text(FID_MusicInfo_artist, row.artist);
  text(FID_MusicInfo_album, row.album);
  text(FID_MusicInfo_genre, row.genre);
  text(FID_MusicInfo_folderPath, row.folder);
  r->SetFieldValue_INT64(FID_MusicInfo_mediaSize, static_cast<uint64_t>(row.size));
  r->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, static_cast<uint64_t>(row.duration));
  r->SetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, static_cast<uint64_t>(row.date));
  r->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, static_cast<DWORD>(row.rating));
  r->SetFieldValue_DWORD(FID_MusicInfo_trackNumber, static_cast<DWORD>(row.track));
  r->SetFieldValue_DWORD(FID_MusicInfo_mediaYear, static_cast<DWORD>(row.year));
  r->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, static_cast<DWORD>(row.watching));
  return r;
}

// Makes an SQL text literal by doubling each single quote inside it: O'Neil becomes 'O''Neil'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The values are joined by position, so their order must follow the column list exactly.
std::string InsertText(const MusicRow& r) {
  return "INSERT INTO MusicInfo (mediaFullPath,mediaName,title,artist,album,genre,folderPath,"
         "mediaSize,mediaDuration,mediaModifyDate,mediaRating,trackNumber,mediaYear,"
         "inWatchingList) VALUES (" +
         Quote(r.path) + "," + Quote(r.name) + "," + Quote(r.title) + "," + Quote(r.artist) +
         "," + Quote(r.album) + "," + Quote(r.genre) + "," + Quote(r.folder) + "," +
         std::to_string(r.size) + "," + std::to_string(r.duration) + "," +
         std::to_string(r.date) + "," + std::to_string(r.rating) + "," +
         std::to_string(r.track) + "," + std::to_string(r.year) + "," +
         std::to_string(r.watching) + ")";
}

// The plain SQLite side: one connection with the library's pragmas.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    Exec("PRAGMA journal_mode = WAL");
    // Unlike the journal mode, which stays with the database file, this setting belongs to the
    // connection and has to be given on every open.
    Exec("PRAGMA synchronous = NORMAL");
  }
  // sqlite3_close refuses to close while a prepared statement is still open, so whoever prepares
  // one on this connection must finalize it first.
  ~RawDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // Prepares, steps and finalizes one text: the work of a text insert.
  bool Run(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // A failed prepare leaves s null, so there is nothing to finalize on this way out.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    // An INSERT returns no rows, so a single step that succeeds ends in SQLITE_DONE; a constraint
    // or lock error gives another code and counts as a failure.
    return rc == SQLITE_DONE;
  }
  // Steps every row reading every column; returns the rows read. checksum
  // keeps the reads from being optimised away.
  long ReadAll(const std::string& sql, size_t* checksum) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return -1;
    long rows = 0;
    const int n = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int i = 0; i < n; ++i) {
        // The type is asked for before the value, because a conversion to UTF-16 can change what
        // SQLite reports for the column. For texts, sqlite3_column_text16 also has to run before
        // sqlite3_column_bytes16, which then gives the length of the converted text.
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_INTEGER:
            *checksum += static_cast<size_t>(sqlite3_column_int64(s, i));
            break;
          case SQLITE_TEXT:
            *checksum += sqlite3_column_text16(s, i) != nullptr
                             ? static_cast<size_t>(sqlite3_column_bytes16(s, i))
                             : 0;
            break;
          case SQLITE_BLOB:
            *checksum += static_cast<size_t>(sqlite3_column_bytes(s, i));
            break;
          // NULL and floating-point values add nothing to the checksum.
          default:
            break;
        }
      }
    }
    sqlite3_finalize(s);
    return rows;
  }
  // Lends the connection for statements prepared outside the class; RawDb still closes it.
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Rates are per second, so higher is better: 60000 against 100000 gives a ratio of 0.60, which
// meets a target of 0.50. A raw rate of zero gives ratio 0 rather than a division by zero. A
// missed target is only printed and does not count as a failure.
void PrintRates(const char* what, double lib, double raw, const char* unit, double target) {
  const double ratio = raw > 0 ? lib / raw : 0;
  std::printf("%-44s library %10.0f %s   raw sqlite %10.0f %s   ratio %.2f (target >= %.2f)%s\n",
              what, lib, unit, raw, unit, ratio, target, ratio >= target ? "" : "  BELOW TARGET");
}

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  const std::string root = qxml_bench::MakeRunFolder("qxml-bench");
  if (root.empty()) {
    std::perror("bench_data: temporary folder");
    return 1;
  }
  // SQLite creates a missing database file but not its folder, so both folders must exist before
  // the catalogues are written.
  fs::create_directories(root + "/module");
  fs::create_directories(root + "/raw");
  if (!qxml_bench::MakeCatalogue(root + "/module/QXDB.db") ||
      !qxml_bench::MakeCatalogue(root + "/raw/raw.db")) {
    std::fprintf(stderr, "bench_data: cannot write the catalogue databases\n");
    return 1;
  }
  // Comes before the path conversions below, which go through the drive table.
  qxml::SetDriveTable({});
  std::u16string moduleWin, dbWin;
  moduleWin = qxml_bench::WindowsPathOf(root + "/module");
  dbWin = qxml_bench::WindowsPathOf(root + "/db");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the library is pointed at the module folder.
  std::ofstream(root + "/module/QXML.ini")
      << "[General]\nRegPath_QXMLkey=Software\\QXMLBench\nDBFolderPath="
      << qxml::Utf16ToUtf8(dbWin) << "\n";
  qxml::SetModuleFolderForTest(moduleWin);

  HRESULT hr = E_FAIL;
  CMediaLibrary* lib = static_cast<CMediaLibrary*>(CMediaLibrary::CreateInstance(nullptr, &hr));
  // This reference is given back by NonDelegatingRelease at the end of main; agent is the same
  // object seen through its interface and holds no reference of its own.
  lib->NonDelegatingAddRef();
  IAgent* agent = lib;
  agent->Initialize(0, 0);
  agent->SetLocalDatabaseMode(1);
  RawDb raw(root + "/raw/raw.db");
  int failures = 0;

  std::printf("bench_data: library beside plain SQLite on the same schema\n");

  // 1. Inserts.
  {
    std::vector<IMediaLibraryRecord*> records;
    records.reserve(kInsertRows);
    // All records are made before the clock starts and released after it stops, so the library's
    // time covers the InsertRecords calls and the check of their results.
    for (int i = 0; i < kInsertRows; ++i) records.push_back(MakeRecord(agent, MakeRow(i)));
    std::vector<HRESULT> results(kBatch);
    const Clock::time_point a = Clock::now();
    for (int i = 0; i < kInsertRows; i += kBatch) {
      agent->InsertRecords(records.data() + i, kBatch, results.data(), 0, -1, 0);
      for (HRESULT r : results) failures += FAILED(r) ? 1 : 0;
    }
    const double libSec = Seconds(a, Clock::now());
    for (IMediaLibraryRecord* r : records) r->Release();

    const Clock::time_point b = Clock::now();
    for (int i = 0; i < kInsertRows; i += kBatch) {
      // Without an explicit transaction SQLite would commit after every INSERT, 20000 commits
      // instead of 400.
      raw.Exec("BEGIN TRANSACTION");
      for (int j = i; j < i + kBatch; ++j) failures += raw.Run(InsertText(MakeRow(j))) ? 0 : 1;
      raw.Exec("END TRANSACTION");
    }
    const double rawSec = Seconds(b, Clock::now());
    PrintRates("InsertRecords, 50 per call (rows/s)", kInsertRows / libSec, kInsertRows / rawSec,
               "", 0.5);
  }

  // Both tables grow, untimed, to the rows of the next measurement.
  auto grow = [agent, &raw](int from, int to) {
    std::vector<IMediaLibraryRecord*> records;
    for (int i = from; i < to; ++i) {
      records.push_back(MakeRecord(agent, MakeRow(i)));
      if (records.size() == 1000 || i + 1 == to) {
        agent->InsertRecordsNoResult(records.data(), static_cast<uint32_t>(records.size()), 0,
                                     -1, 0);
        // The vector holds plain pointers, so clearing it would not release the records.
        for (IMediaLibraryRecord* r : records) r->Release();
        records.clear();
      }
    }
    raw.Exec("BEGIN TRANSACTION");
    for (int i = from; i < to; ++i) raw.Run(InsertText(MakeRow(i)));
    raw.Exec("END TRANSACTION");
  };
  grow(kInsertRows, kLookupTableRows);

  // 2. Lookups by path on 50,000 rows.
  {
    // The fixed seed gives the same picks on every run of a build, and both sides walk the same
    // order vector. A row may be picked more than once, and each pick counts as a lookup.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, kLookupTableRows - 1);
    std::vector<int> order(kLookups);
    for (int& v : order) v = pick(rng);
    int found = 0;
    const Clock::time_point a = Clock::now();
    for (int i : order) {
      // Kept in a named variable so that the pointer handed to q stays valid until the query has
      // returned.
      const std::u16string path = W(MakeRow(i).path);
      CSQLQuery q(SQLQK_MUSIC_BY_PATH, 0, 0, 0, path.c_str(), nullptr, nullptr, nullptr, nullptr);
      IMediaLibraryRecord* r = nullptr;
      if (agent->QuerySingleRecord(&q, &r, -1, 0) == S_OK && r != nullptr) {
        ++found;
        r->Release();
      }
    }
    const double libSec = Seconds(a, Clock::now());
    // Every pick lies within the rows already inserted, so each lookup that finds nothing is a
    // failure.
    failures += kLookups - found;

    // The raw side prepares its statement once and binds each path, as a
    // real program would.
    size_t sum = 0;
    int rawFound = 0;
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(raw.get(),
                       "SELECT _id, inWatchingList, album, mediaFullPath, mediaRating, modifyYear, "
                       "modifyMonth, mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord, "
                       "mediaAlbumArtist FROM MusicInfo WHERE mediaFullPath = ?",
                       -1, &lookup, nullptr);
    const int columns = sqlite3_column_count(lookup);
    const Clock::time_point b = Clock::now();
    for (int i : order) {
      const std::string path = MakeRow(i).path;
      sqlite3_bind_text(lookup, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(lookup) == SQLITE_ROW) {
        ++rawFound;
        for (int c = 0; c < columns; ++c) {
          if (sqlite3_column_type(lookup, c) == SQLITE_TEXT) {
            sum += sqlite3_column_text16(lookup, c) != nullptr
                       ? static_cast<size_t>(sqlite3_column_bytes16(lookup, c))
                       : 0;
          } else {
            sum += static_cast<size_t>(sqlite3_column_int64(lookup, c));
          }
        }
      }
      // A statement that has been stepped must be reset before it accepts a new binding; without
      // this the next sqlite3_bind_text would fail and the old path would stay bound.
      sqlite3_reset(lookup);
    }
    const double rawSec = Seconds(b, Clock::now());
    sqlite3_finalize(lookup);
    failures += kLookups - rawFound;
    PrintRates("QuerySingleRecord by path, 50,000 rows (/s)", kLookups / libSec,
               kLookups / rawSec, "", 0.5);
    std::printf("%-44s library %10.0f /s (target >= 20000)%s\n", "  lookups by path",
                kLookups / libSec, kLookups / libSec >= 20000 ? "" : "  BELOW TARGET");
  }

  // Brings both tables to 100,000 rows: enough for the LIMIT in part 3, and exactly the count that
  // part 4 expects.
  grow(kLookupTableRows, kBigResultRows);

  // 3. Query of 20,000 rows.
  {
    const std::u16string sql = u"SELECT * FROM MusicInfo LIMIT 20000";
    CSQLQueryAsync q(sql.c_str(), TF_MusicInfo);
    DWORD rows = 0;
    const Clock::time_point a = Clock::now();
    for (int k = 0; k < kQueryRepeats; ++k) {
      IQueryResult* res = nullptr;
      if (agent->Query(&q, &res, -1, 0) == S_OK) {
        DWORD n = 0;
        res->GetCount(&n);
        rows += n;
        // Released within the pass, so no more than one result is held at a time.
        res->Release();
      }
    }
    const double libSec = Seconds(a, Clock::now());
    failures += rows == static_cast<DWORD>(kQueryRows * kQueryRepeats) ? 0 : 1;

    size_t sum = 0;
    long rawRows = 0;
    const Clock::time_point b = Clock::now();
    for (int k = 0; k < kQueryRepeats; ++k) {
      rawRows += raw.ReadAll("SELECT * FROM MusicInfo LIMIT 20000", &sum);
    }
    const double rawSec = Seconds(b, Clock::now());
    // ReadAll gives -1 when its prepare fails, which also spoils the total: four good passes and
    // one failed give 79999 instead of 100000.
    failures += rawRows == kQueryRows * kQueryRepeats ? 0 : 1;
    PrintRates("IAgent::Query of 20,000 rows (rows/s)", rows / libSec, rawRows / rawSec, "", 0.5);
  }

  // 4. Memory of a 100,000-row result.
  {
    CSQLQueryAsync q(u"SELECT * FROM MusicInfo", TF_MusicInfo);
    // Returns free heap pages to the system first. Otherwise the result could fill pages that are
    // already resident, and the growth measured below would come out too small.
    malloc_trim(0);
    const size_t heapBefore = mallinfo2().uordblks;
    const long rssBefore = qxml_bench::StatusKb("VmRSS:");
    // Without the reset the peak would still include whatever the earlier parts reached.
    qxml_bench::ResetPeakResident();
    IQueryResult* res = nullptr;
    agent->Query(&q, &res, -1, 0);
    DWORD n = 0;
    if (res != nullptr) res->GetCount(&n);
    // Must be read while the result is still held; after Release its memory would no longer count.
    const size_t heapHeld = mallinfo2().uordblks - heapBefore;
    const long peak = qxml_bench::StatusKb("VmHWM:");
    if (res != nullptr) res->Release();
    // A failed query leaves n at 0 and is counted here.
    failures += n == static_cast<DWORD>(kBigResultRows) ? 0 : 1;
    // Both figures are in kB, so a growth of 102400 kB prints as 100.0 MB.
    const double peakMb = (peak - rssBefore) / 1024.0;
    const double heldMb = heapHeld / (1024.0 * 1024.0);
    std::printf("%-44s %u rows: heap held %.1f MB, peak resident growth %.1f MB "
                "(target < 200 MB)%s\n",
                "Result of 100,000 MusicInfo rows", n, heldMb, peakMb,
                peakMb < 200 && heldMb < 200 ? "" : "  ABOVE TARGET");
  }

  // The library object goes before its folder is deleted. The removal takes an error code, so a
  // failure there neither throws nor changes the exit status.
  lib->NonDelegatingRelease();
  qxml::SetModuleFolderForTest(u"");
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("total %.1f s, %d failed operations\n", Seconds(start, Clock::now()), failures);
  // Only failed operations make the exit status 1; a run that misses its speed or memory targets
  // still returns 0.
  return failures == 0 ? 0 : 1;
}
