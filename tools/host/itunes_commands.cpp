// qxml itunes-sync / itunes-playlist: one sync of the iTunes library into
// the catalogue through IAgent::TriggerITunesSync, and the content of one
// playlist through IAgent::GetITunesPLSTContent.
//
//   qxml itunes-sync [--lib PATH] [FILE]
//   qxml itunes-playlist [--lib PATH] [--file FILE] ID [START COUNT]
//
// The library reads the user's library file (the music folder +
// "iTunes\iTunes Music Library.xml"); FILE (or --file) points it at another
// file for this run, through the environment variable
// QXML_ITUNES_LIBRARY_XML that the library reads. The sync runs on the
// library's own thread; the host waits for the "finished" notice the
// library sends at the end of each sync, counting the change blocks that
// arrive before it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

using qxmlhost::kExitFailure;
using qxmlhost::kExitOk;
using qxmlhost::kExitUsage;

// Both commands sync first and report afterwards: PointAtFile sets the override if a file was
// given, the session opens, and RunOneSync hands a SyncWatch to the library and blocks until
// OnNotify marks it finished. OnNotify fills the watch on the library's thread while the command's
// thread waits, so they share it under its mutex. itunes-sync also reads the MusicInfo dates
// before and after the sync, to tell changed tracks from re-marked ones; itunes-playlist fetches
// the playlist in chunks once the sync is done. A sync that fails or is interrupted ends the
// command before it prints any result.
constexpr uint32_t kMusic = 2;
// Matched against the type of a change entry, as kMusic is; kMusic also goes into the query of
// MusicDates.
constexpr uint32_t kPlaylist = 0x4000;

void PrintSyncUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml itunes-sync [--lib PATH] [FILE]\n"
               "Runs one sync of the iTunes library into the catalogue and waits for its end.\n"
               "The library reads the user's iTunes library file (the music folder +\n"
               "\"iTunes/iTunes Music Library.xml\"), or FILE when given: the host sets\n"
               "QXML_ITUNES_LIBRARY_XML=FILE, the override the library reads.\n"
               "Prints the tracks and playlists added, changed, re-marked (rows of watched\n"
               "folders that only got their iTunes marks) and removed, and the change blocks\n"
               "received. Exit 1 when the file cannot be read or parsed (nothing is written).\n");
}

void PrintPlaylistUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml itunes-playlist [--lib PATH] [--file FILE] ID [START COUNT]\n"
               "Syncs the iTunes library (as itunes-sync, FILE as its FILE), then prints the\n"
               "tracks of the playlist whose \"Playlist Persistent ID\" is ID, from position\n"
               "START (default 0) for COUNT tracks (default all): position, persistent id and\n"
               "file path, tab-separated. Exit 1 when there is no such playlist.\n");
}

// The blocks of one sync, gathered on the library's thread.
struct SyncWatch {
  // Guards the fields below while the callback is installed: OnNotify and the waiting loop of
  // RunOneSync both take it.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  // Has a meaning only once finished is true; the same notice sets both.
  bool readOk = false;
  std::map<uint32_t, int> blocks;                    // kind -> blocks
  std::map<std::pair<uint32_t, uint32_t>, int> rows;  // (kind, table) -> entries
  // Kept as ids, not as a count, because itunes-sync looks each one up in the dates from before
  // and after. An id reported twice stands here twice, so the size equals the rows entry for
  // updated music.
  std::vector<int32_t> updatedMusicIds;
};

// The context is the SyncWatch given to SetCallback, so the watch has to outlive the registration.
// Notices with a code other than 1, without a payload or of a kind not handled below are passed
// over, and the result is 0 in every case.
uint32_t OnNotify(uint32_t code, void* payload, uint32_t, void* context) {
  auto* w = static_cast<SyncWatch*>(context);
  auto* info = static_cast<ScanNotifyInfo*>(payload);
  if (code != 1 || info == nullptr) return 0;
  std::lock_guard<std::mutex> g(w->mu);
  if (info->kind == SCAN_NOTIFY_FINISHED) {
    w->finished = true;
    // The finished notice carries the outcome in progress: above 0.5 counts as read, anything else
    // makes RunOneSync report a failure.
    w->readOk = info->progress > 0.5;
    w->cv.notify_all();
    return 0;
  }
  if (info->kind != SCAN_NOTIFY_RECORDS_INSERTED && info->kind != SCAN_NOTIFY_RECORDS_UPDATED &&
      info->kind != SCAN_NOTIFY_RECORDS_DELETED) {
    return 0;
  }
  if (info->count == 0) return 0;  // an empty block tells nothing
  // Blocks and entries are counted apart: one inserted block with two music entries and one
  // playlist entry adds 1 to blocks, 2 to the music rows and 1 to the playlist rows.
  w->blocks[info->kind]++;
  for (uint32_t i = 0; i < info->count; ++i) {
    const MediaChangeEntry& e = info->entries[i];
    w->rows[{info->kind, e.type}]++;
    if (info->kind == SCAN_NOTIFY_RECORDS_UPDATED && e.type == kMusic) {
      w->updatedMusicIds.push_back(e.id);
    }
  }
  return 0;
}

// _id -> mediaModifyDate of the MusicInfo rows of the main set.
std::map<int32_t, uint64_t> MusicDates(IAgent* agent) {
  std::map<int32_t, uint64_t> out;
  qxmlhost::TextQuery q(u"SELECT _id, mediaModifyDate FROM MusicInfo", kMusic);
  IQueryResult* rows = nullptr;
  // A failed query gives an empty map, just like a table without rows. With either map empty no id
  // is found in both, so itunes-sync then counts every updated track as changed and none as
  // re-marked.
  if (FAILED(agent->Query(&q, &rows, -1, 0)) || rows == nullptr) {
    if (rows != nullptr) rows->Release();
    return out;
  }
  DWORD n = 0;
  rows->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(rows->GetItem(i, &r)) || r == nullptr) continue;
    DWORD id = 0;
    uint64_t date = 0;
    r->GetFieldValue_DWORD(FID_MusicInfo_id, &id);
    r->GetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, &date);
    out[static_cast<int32_t>(id)] = date;
    // Each record is released inside the loop and the result set after it; the map holds plain
    // numbers, so nothing in it depends on them.
    r->Release();
  }
  rows->Release();
  return out;
}

// Sets the override for FILE (made absolute). False with a message when it
// cannot be.
bool PointAtFile(const char* command, const std::string& file) {
  std::string abs = file;
  // A relative name is put behind the current folder: "a.xml" in /home/u becomes "/home/u/a.xml".
  if (abs.empty() || abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
      std::fprintf(stderr, "qxml %s: cannot read the current folder\n", command);
      return false;
    }
    abs = std::string(cwd) + "/" + abs;
  }
  if (access(abs.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "qxml %s: cannot read %s: %s\n", command,
                 qxmlhost::Printable(abs).c_str(), std::strerror(errno));
    return false;
  }
  // The last argument 1 replaces a value inherited from the environment. Both commands get here
  // before they open the session, because setenv must not run while another thread may be reading
  // the environment, and the sync has a thread of its own.
  setenv("QXML_ITUNES_LIBRARY_XML", abs.c_str(), 1);
  return true;
}

// Triggers one sync and waits for its "finished" notice; shows the time
// spent on a terminal. kExitOk, kExitFailure or kExitInterrupted.
int RunOneSync(const char* command, IAgent* agent, SyncWatch* watch) {
  // Registered before the trigger: a short sync could otherwise send its finished notice before
  // anyone listens, and the loop below would wait for ever.
  agent->SetCallback(&OnNotify, watch);
  const HRESULT hr = agent->TriggerITunesSync(FALSE);
  if (FAILED(hr)) {
    agent->SetCallback(nullptr, nullptr);
    std::fprintf(stderr, "qxml %s: the sync could not start (%s)\n", command,
                 qxmlhost::HresultText(hr).c_str());
    return kExitFailure;
  }
  qxmlhost::InstallInterruptHandler();
  const bool tty = isatty(STDOUT_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  int status = kExitOk;
  {
    // The block ends the lock before Uninitialize and SetCallback are called. OnNotify needs the
    // same mutex, so holding it there could block the library's thread while it delivers a notice.
    std::unique_lock<std::mutex> lock(watch->mu);
    while (!watch->finished) {
      // Waits in slices of 200 ms because Ctrl-C only sets a flag and does not wake the condition
      // variable; the slices also refresh the time shown. finished is tested under the lock before
      // each wait, so a notice that came earlier is not missed.
      watch->cv.wait_for(lock, std::chrono::milliseconds(200));
      if (qxmlhost::Interrupted()) {
        status = qxmlhost::kExitInterrupted;
        break;
      }
      if (tty) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("\rsyncing... %.1f s", s);
        std::fflush(stdout);
      }
    }
  }
  // Overwrites the progress text with 30 blanks and goes back to the line start; "syncing... 12.3
  // s" takes 17 columns.
  if (tty) std::printf("\r%30s\r", "");
  // Stops a sync still running (Ctrl-C) before the watch goes away.
  if (status != kExitOk) agent->Uninitialize();
  // The watch is a local variable of the calling command, so the library must not keep its address
  // after this function returns.
  agent->SetCallback(nullptr, nullptr);
  if (status != kExitOk) return status;
  if (!watch->readOk) {
    std::fprintf(stderr, "qxml %s: the iTunes library file could not be read or parsed; nothing was written\n",
                 command);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int RunItunesSyncCommand(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml itunes-sync: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintSyncUsage(stdout);
      return kExitOk;
    }
    // A lone "-" is not an option and is kept as a file name.
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "qxml itunes-sync: unknown option %s\n", argv[i]);
      PrintSyncUsage(stderr);
      return kExitUsage;
    }
    args.push_back(argv[i]);
  }
  if (args.size() > 1) {
    PrintSyncUsage(stderr);
    return kExitUsage;
  }
  if (args.size() == 1 && !PointAtFile("itunes-sync", args[0])) return kExitFailure;

  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "itunes-sync")) return kExitFailure;
  IAgent* agent = session.Agent();
  // Has to be read before the sync, which may rewrite these dates; the second reading follows once
  // RunOneSync has seen the end of the sync.
  const std::map<int32_t, uint64_t> before = MusicDates(agent);
  SyncWatch watch;
  const int status = RunOneSync("itunes-sync", agent, &watch);
  if (status != kExitOk) return status;
  const std::map<int32_t, uint64_t> after = MusicDates(agent);
  // An updated row whose date stayed was only re-marked.
  int remarked = 0;
  // An id missing from either map stays among the changed. With 5 updated tracks of which 3 kept
  // their date, remarked is 3 and the output says 2 changed, 3 re-marked.
  for (int32_t id : watch.updatedMusicIds) {
    auto b = before.find(id);
    auto a = after.find(id);
    if (b != before.end() && a != after.end() && a->second == b->second) ++remarked;
  }
  // Looks up with find, so a kind and table that no block reported gives 0.
  auto rows = [&](uint32_t kind, uint32_t table) {
    auto it = watch.rows.find({kind, table});
    return it == watch.rows.end() ? 0 : it->second;
  };
  auto blocks = [&](uint32_t kind) {
    auto it = watch.blocks.find(kind);
    return it == watch.blocks.end() ? 0 : it->second;
  };
  std::printf("tracks: %d added, %d changed, %d re-marked, %d removed\n",
              rows(SCAN_NOTIFY_RECORDS_INSERTED, kMusic),
              rows(SCAN_NOTIFY_RECORDS_UPDATED, kMusic) - remarked, remarked,
              rows(SCAN_NOTIFY_RECORDS_DELETED, kMusic));
  std::printf("playlists: %d added, %d changed, %d removed\n",
              rows(SCAN_NOTIFY_RECORDS_INSERTED, kPlaylist),
              rows(SCAN_NOTIFY_RECORDS_UPDATED, kPlaylist),
              rows(SCAN_NOTIFY_RECORDS_DELETED, kPlaylist));
  std::printf("change blocks: %d inserted, %d updated, %d deleted\n",
              blocks(SCAN_NOTIFY_RECORDS_INSERTED), blocks(SCAN_NOTIFY_RECORDS_UPDATED),
              blocks(SCAN_NOTIFY_RECORDS_DELETED));
  return kExitOk;
}

int RunItunesPlaylistCommand(int argc, char** argv) {
  std::vector<std::string> args;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml itunes-playlist: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintPlaylistUsage(stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--file") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qxml itunes-playlist: --file needs a value\n");
        return kExitUsage;
      }
      file = argv[++i];
      continue;
    }
    if (std::strncmp(argv[i], "--file=", 7) == 0) {
      file = argv[i] + 7;
      continue;
    }
    args.push_back(argv[i]);
  }
  long start = 0;
  // A negative count stands for all tracks; that is why a negative COUNT on the command line is
  // refused below.
  long count = -1;
  if (args.size() != 1 && args.size() != 3) {
    PrintPlaylistUsage(stderr);
    return kExitUsage;
  }
  if (args.size() == 3) {
    char* e1 = nullptr;
    char* e2 = nullptr;
    start = std::strtol(args[1].c_str(), &e1, 10);
    count = std::strtol(args[2].c_str(), &e2, 10);
    // The end pointers catch trailing characters, as in "12x". The upper limit lets START pass
    // unchanged through the cast to int in the first GetITunesPLSTContent call.
    if (*e1 != 0 || *e2 != 0 || start < 0 || count < 0 || start > 0x7FFFFFFF || count > 0x7FFFFFFF) {
      std::fprintf(stderr, "qxml itunes-playlist: START and COUNT are numbers from 0\n");
      return kExitUsage;
    }
  }
  if (!file.empty() && !PointAtFile("itunes-playlist", file)) return kExitFailure;
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "itunes-playlist")) return kExitFailure;
  IAgent* agent = session.Agent();
  SyncWatch watch;
  const int status = RunOneSync("itunes-playlist", agent, &watch);
  if (status != kExitOk) return status;

  // Widens the ID byte by byte, without decoding UTF-8; ASCII text keeps its value.
  const std::u16string id(args[0].begin(), args[0].end());
  constexpr uint32_t kChunk = 64;
  std::vector<ITunesTrackInfo> items(kChunk);
  long printed = 0;
  long position = start;
  for (;;) {
    // With COUNT 100 the requests are 64, then 36, then 0, which ends the loop. Without COUNT each
    // request is for 64, and only a chunk that comes back short ends it.
    const uint32_t want =
        count < 0 ? kChunk : static_cast<uint32_t>(std::min<long>(kChunk, count - printed));
    if (want == 0) break;
    // The records are reused, so they are set back before each call. Otherwise entries of the
    // previous chunk could pass for new ones, and the test for an unknown playlist relies on the
    // untouched trackDatabaseID.
    for (ITunesTrackInfo& item : items) item = ITunesTrackInfo();
    const HRESULT hr = agent->GetITunesPLSTContent(id.c_str(), static_cast<int>(position), want,
                                                   items.data());
    if (FAILED(hr)) {
      std::fprintf(stderr, "qxml itunes-playlist: %s\n", qxmlhost::HresultText(hr).c_str());
      return kExitFailure;
    }
    // A playlist that exists writes every record (trackDatabaseID 0);
    // an unknown one leaves them as they were.
    if (printed == 0 && items[0].trackDatabaseID == 0xFFFFFFFFu) {
      std::fprintf(stderr, "qxml itunes-playlist: no playlist %s in the iTunes library\n",
                   qxmlhost::Printable(args[0]).c_str());
      return kExitFailure;
    }
    uint32_t got = 0;
    // The first record whose hr is not S_OK marks the end of the tracks. The printed position
    // counts from the start of the playlist: with START 10 the first line shows 10, and a full
    // first chunk ends at 73.
    for (; got < want && items[got].hr == S_OK; ++got) {
      std::printf("%ld\t%s\t%s\n", position + static_cast<long>(got),
                  qxmlhost::Printable(std::u16string_view(items[got].persistentID)).c_str(),
                  qxmlhost::Printable(std::u16string_view(items[got].location)).c_str());
    }
    printed += got;
    position += got;
    // A playlist whose length is an exact multiple of 64 needs one more call when no COUNT is
    // given; that call yields no track and stops here.
    if (got < want) break;
  }
  std::printf("tracks: %ld\n", printed);
  return kExitOk;
}
