// qxml background / export / import / check / reset: the background scan
// and the catalogue as a whole.
//
//   qxml background [--roots DIR...] [--types picture,music,video]
//                          starts the library's background scan over the
//                          roots (whole-drive passes over the category
//                          queues) and follows it until every chosen type is
//                          done; p or SIGUSR1 pauses and resumes, Ctrl-C
//                          aborts (a later run goes on where it stopped)
//   qxml export FILE       a consistent copy of the main catalogue
//   qxml import FILE       replaces the main catalogue with FILE (checked
//                          first; a damaged file changes nothing)
//   qxml check             reads every table of every catalogue file
//   qxml reset             makes every catalogue file a fresh copy of the
//                          template
//
// The progress line (on a terminal) shows the media type of the rows last
// written, the folder last started, files written and files per second.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

using qxmlhost::kExitFailure;
using qxmlhost::kExitOk;
using qxmlhost::kExitUsage;
using Clock = std::chrono::steady_clock;

// RunBackgroundCommand depends on BackgroundScan coming back while the scan is still going: its
// loop for keys, signals and the progress line starts only after that call.
constexpr uint32_t kReturnAtOnce = 0x2;
constexpr uint32_t kCommitThreshold = 50;
// The longest the follow loop sleeps between two looks at keys and signals: 40 ms gives about 25
// looks a second.
constexpr auto kPoll = std::chrono::milliseconds(40);

// A running count, not a flag: the follow loop compares it with the value it saw last and toggles
// once when it differs, so nothing has to be reset from the main thread.
std::atomic<int> g_pauseToggles{0};
// Only adds to an atomic, because locking or printing is not allowed inside a signal handler.
void OnUsr1(int) { g_pauseToggles.fetch_add(1); }

// Matches one exact value, not a set of bits: 4 gives "video", while 3 gives null. CountRowLocked
// relies on the null to leave such rows out of its totals.
const char* TypeName(uint32_t tableFlag) {
  switch (tableFlag) {
    case 1:
      return "picture";
    case 2:
      return "music";
    case 4:
      return "video";
    case 0x4000:
      return "playlist";
    default:
      return nullptr;
  }
}

// Builds the number byte by byte, so the block may start at any alignment and the host's byte
// order does not matter. The bytes 12 01 00 00 (hex) give 0x112, which is 274.
uint32_t LeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What the sink and the callback hear; in client mode the service's
// events (ServiceEventSink): code 1 a change notice, code 2 a progress
// callback, each with its block in the events' form (see ServiceEventSink).
class Follower : public ScanItemSink, public ServiceEventSink {
 public:
  // Inserted and updated rows are counted one by one, since each entry carries its own type;
  // deleted rows only add to a total. The lock is needed because the follow loop reads the same
  // fields for its progress line.
  HRESULT OnScanItemNotify(uint32_t, ScanNotifyInfo* info, uint32_t, uint32_t) override {
    if (info == nullptr) return S_OK;
    std::lock_guard<std::mutex> g(lock_);
    if (info->kind == SCAN_NOTIFY_RECORDS_INSERTED || info->kind == SCAN_NOTIFY_RECORDS_UPDATED) {
      for (uint32_t i = 0; i < info->count; ++i) CountRowLocked(info->entries[i].type);
    } else if (info->kind == SCAN_NOTIFY_RECORDS_DELETED) {
      removed_ += info->count;
    }
    return S_OK;
  }
  // Static, because SetCallback takes a plain function: context is the Follower given along with
  // it. The code numbers differ from those of OnServiceEvent: here 1 is progress, there progress
  // is 2 and 1 is a change notice.
  static uint32_t Callback(uint32_t code, void* payload, uint32_t, void* context) {
    auto* self = static_cast<Follower*>(context);
    auto* info = static_cast<ScanNotifyInfo*>(payload);
    if (code != 1 || info == nullptr) return 0;
    self->OnProgress(info->kind);
    return 0;
  }
  // Feeds the same counters as the two in-process paths, so WaitForEnd and the printing need not
  // know where the scan runs. The kind is in the first four bytes of the block for both codes.
  HRESULT OnServiceEvent(uint32_t code, uint32_t, uintptr_t, void* data) override {
    if (data == nullptr) return S_OK;
    const auto* block = static_cast<const uint8_t*>(data);
    const uint32_t kind = LeU32(block);
    if (code == 2) {
      OnProgress(kind);
    } else if (code == 1) {
      const uint32_t count = LeU32(block + kServiceCountOffset);
      std::lock_guard<std::mutex> g(lock_);
      if (kind == SCAN_NOTIFY_RECORDS_INSERTED || kind == SCAN_NOTIFY_RECORDS_UPDATED) {
        for (uint32_t i = 0; i < count; ++i) {
          // The type is read as the first four bytes of an entry, so this depends on the layout of
          // MediaChangeEntry: entry 2 begins at 1048 plus twice its size.
          CountRowLocked(LeU32(block + kServiceEntriesOffset + i * sizeof(MediaChangeEntry)));
        }
      } else if (kind == SCAN_NOTIFY_RECORDS_DELETED) {
        removed_ += count;
      }
    }
    return S_OK;
  }
  // Kind 18 counts as a pass begun and kind 1 as a done notice; other kinds change nothing, and
  // waking the waiter for them is harmless because it tests its condition again. The lock is given
  // up before the wake-up, so the woken thread does not run straight into it.
  void OnProgress(uint32_t kind) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (kind == 18) ++passes_;
      if (kind == 1) ++doneNotices_;
    }
    progressed_.notify_all();
  }
  // Waits up to timeout for the end of the scan: every pass has started and
  // the collection's done notice followed the whole-drive passes' own. True
  // once it has ended.
  bool WaitForEnd(size_t wholeDrive, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    return progressed_.wait_for(g, timeout, [&] {
      // With three whole-drive types this takes three passes and four done notices; with one type,
      // still three passes but two done notices. Until then wait_for returns false at the timeout,
      // which gives the follow loop its turn.
      return passes_ >= 3 && doneNotices_ >= wholeDrive + 1;
    });
  }
  void PrintLine(IAgent* agent, bool paused) {
    WCHAR folder[1024] = {};
    // Asked before lock_ is taken: a notice arriving during this call needs the same lock and
    // would otherwise have to wait for the library to answer.
    if (FAILED(agent->GetLastBackgroundScanFolder(folder))) folder[0] = 0;
    std::lock_guard<std::mutex> g(lock_);
    const double s = Seconds();
    std::string f = qxmlhost::Printable(std::u16string_view(folder));
    // Keeps the end of the path, which tells more than its start, within 50 bytes: from 60 bytes
    // the first 13 go and "..." takes their place.
    if (f.size() > 50) f = "..." + f.substr(f.size() - 47);
    // The carriage return and the erase sequence redraw the same line, so a shorter text leaves no
    // remains of a longer one. The test on s avoids dividing by zero.
    std::printf("\r\033[K%s%-8s %zu files, %.0f/s  %s", paused ? "[paused] " : "",
                lastType_.empty() ? "-" : lastType_.c_str(), rows_, s > 0 ? rows_ / s : 0.0,
                f.c_str());
    // The line has no newline, so without the flush it could sit in the buffer unseen.
    std::fflush(stdout);
  }
  // The rate covers the whole life of the Follower, including the time spent paused. byType_ is a
  // sorted map, so the types come out in alphabetical order: music, picture, playlist, video.
  void Summary() {
    std::lock_guard<std::mutex> g(lock_);
    const double s = Seconds();
    std::printf("%zu rows written, %zu removed in %.2f s (%.0f files/s)\n", rows_, removed_, s,
                s > 0 ? rows_ / s : 0.0);
    for (const auto& t : byType_) std::printf("  %-9s %zu\n", t.first.c_str(), t.second);
  }

 private:
  // The count and the entries of an event's block.
  static constexpr size_t kServiceCountOffset = 1040;
  static constexpr size_t kServiceEntriesOffset = 1048;
  // Caller holds lock_.
  void CountRowLocked(uint32_t tableFlag) {
    const char* t = TypeName(tableFlag);
    // Leaving before any field changes keeps rows_ equal to the sum of byType_.
    if (t == nullptr) return;
    ++rows_;
    ++byType_[t];
    lastType_ = t;
  }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  // Guards every counter below as well as byType_ and lastType_, which notices write and the
  // follow loop reads. start_ is const and needs no guarding.
  std::mutex lock_;
  std::condition_variable progressed_;
  // Taken from the steady clock, so setting the system time during a long scan does not distort
  // the rate.
  const Clock::time_point start_ = Clock::now();
  size_t rows_ = 0, removed_ = 0, passes_ = 0, doneNotices_ = 0;
  std::map<std::string, size_t> byType_;
  std::string lastType_;
};

// Keys from the terminal without Enter and without echo while it lives.
class RawKeys {
 public:
  RawKeys() {
    // When standard input is a pipe or a file, active_ stays false: PausePressed then reports
    // nothing, the destructor restores nothing, and SIGUSR1 is the way left to pause.
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // Without ICANON a key arrives before Enter, and without ECHO it does not spoil the progress
    // line. ISIG is left alone, so Ctrl-C still raises its signal.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both values zero a read returns at once with whatever is there, even nothing, so the
    // follow loop can never hang on the keyboard.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawKeys() {
    // The settings outlive the process, so without this the shell would be left without echo.
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  // A copy would put the old settings back when it died, while the first object was still reading
  // keys.
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  // True when p or the space bar was pressed.
  bool PausePressed() {
    if (!active_) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    bool pressed = false;
    // Empties the input each time, so a held key cannot queue up toggles: "ppp" waiting here
    // counts as one press, and other keys are thrown away.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char c = 0;
      // At end of input poll goes on reporting the descriptor as readable while read gives 0;
      // without the break this loop would not end.
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      pressed = pressed || c == 'p' || c == 'P' || c == ' ';
    }
    return pressed;
  }

 private:
  termios saved_{};
  bool active_ = false;
};

void PrintBackgroundUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml background [--roots DIR...] [--types picture,music,video]\n"
               "Starts the library's background scan (IAgent::BackgroundScan) over the roots\n"
               "and follows it: every folder below them is brought up to date (unchanged\n"
               "folders are known by their folder rows), rows of files that have gone are\n"
               "removed, and the garbage collection runs at the end. The progress is kept in\n"
               "the registry, so a run stopped with Ctrl-C goes on where it stopped. Acting\n"
               "as the installer it turns AutoScan on and makes the chosen types watch all\n"
               "drives when those values are missing or off. With qxml --client the scan\n"
               "runs in the service process and is followed through its events.\n"
               "  --roots DIR...  the folders to scan (default: the roots of the last run)\n"
               "  --types LIST    picture, music, video, comma-separated (default: all)\n"
               "  --rescan        walk roots finished before again (an interrupted run goes\n"
               "                  on where it stopped without it)\n"
               "  --sample DIR    first writes a sample tree of pictures, music and\n"
               "                  playlists in nested folders into DIR, and scans it\n"
               "  --lib PATH      the library to load\n"
               "  --help          this text\n"
               "Keys: p or space pauses and resumes (also SIGUSR1). Exit: 0 every chosen\n"
               "type done, 1 failed, 2 bad command line, 130 Ctrl-C (aborted cleanly).\n");
}

// Empty roots mean the roots of earlier runs, as found by SavedRoots. All three types stay on
// unless --types names a smaller set.
struct BackgroundOptions {
  std::vector<std::string> roots;
  bool rescan = false;
  bool picture = true, music = true, video = true;
};

bool ParseTypes(const std::string& list, BackgroundOptions* o) {
  // Cleared first, so the list replaces the defaults instead of adding to them, and a later
  // --types replaces an earlier one. When the result is false the flags may be half set and must
  // not be used.
  o->picture = o->music = o->video = false;
  size_t start = 0;
  // The equal sign lets an empty last piece be seen: for "music," start becomes 6, the length of
  // the list, the piece is empty and the list is refused. An empty list fails in the same way.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string t = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start);
    if (t == "picture") {
      o->picture = true;
    } else if (t == "music") {
      o->music = true;
    } else if (t == "video") {
      o->video = true;
    } else {
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return o->picture || o->music || o->video;
}

// The installer's part: AutoScan on, the chosen types watching all drives.
void PrepareRegistry(const BackgroundOptions& o) {
  qxmlhost::EnsureInstalledRegistryValues();
  const std::u16string path = qxmlhost::HostRegistryPath();
  if (path.empty()) return;
  qxml::RegKey key;
  if (key.Open(qxml::RegRoot::kCurrentUser, path) != qxml::ERROR_SUCCESS) return;
  DWORD v = 0;
  std::vector<qxml::RegValueData> values;
  // A value that is missing or cannot be read as a number is treated like 0; any other number is
  // left as it stands.
  if (key.QueryDword(u"AutoScan", &v) != qxml::ERROR_SUCCESS || v == 0) {
    values.push_back(qxml::RegValueData::Dword(u"AutoScan", 1));
  }
  const struct {
    bool chosen;
    const char16_t* name;
  } types[] = {{o.picture, u"WatchingAllDrivePhoto"},
               {o.music, u"WatchingAllDriveMusic"},
               {o.video, u"WatchingAllDriveVideo"}};
  for (const auto& t : types) {
    // A type that was not chosen keeps its value and is not switched off here, so it may still
    // have a whole-drive pass. That is why WholeDriveTypes counts from the registry and not from
    // the options.
    if (t.chosen) values.push_back(qxml::RegValueData::Dword(t.name, 1));
  }
  // One write (none when every value holds already). The library then
  // reads what it finds; the run says why it may differ.
  if (!values.empty() && key.SetValues(values) != qxml::ERROR_SUCCESS) {
    std::fprintf(stderr, "qxml background: the registry values could not be written\n");
  }
}

// The roots recorded by earlier runs in the queue these options use (the
// first chosen type's), in the registry's order: the library goes on from
// their saved progress only when they are named to it again.
std::vector<std::u16string> SavedRoots(const BackgroundOptions& o) {
  std::vector<std::u16string> roots;
  const std::u16string path = qxmlhost::HostRegistryPath();
  if (path.empty()) return roots;
  // The order music, picture, video must stay the same as in the SetScanFolders call of
  // RunBackgroundCommand; otherwise the roots would be read from one queue and handed to another.
  const std::u16string queue =
      path + (o.music ? u"\\Scan\\Music" : o.picture ? u"\\Scan\\Picture" : u"\\Scan\\Video");
  qxml::RegKey key;
  if (key.Open(qxml::RegRoot::kCurrentUser, queue) != qxml::ERROR_SUCCESS) return roots;
  std::u16string name;
  for (DWORD i = 0; key.EnumKey(i, &name) == qxml::ERROR_SUCCESS; ++i) {
    qxml::RegKey sub;
    std::u16string root;
    // A subkey that cannot be opened or has no root is passed over; only a failing EnumKey ends
    // the walk.
    if (sub.Open(qxml::RegRoot::kCurrentUser, queue + u"\\" + name) != qxml::ERROR_SUCCESS ||
        sub.QueryString(u"RootPath", &root) != qxml::ERROR_SUCCESS || root.empty()) {
      continue;
    }
    // A root recorded under several subkeys is taken once, at its first place; the plain search
    // keeps the registry's order, which sorting would lose.
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

// How many whole-drive types there are (each ends its pass with a done
// notice of its own before the final one).
size_t WholeDriveTypes() {
  const std::u16string path = qxmlhost::HostRegistryPath();
  qxml::RegKey key;
  // Without a readable key this falls back to all three types, in line with counting a missing
  // value as on further down.
  if (path.empty() || key.Open(qxml::RegRoot::kCurrentUser, path) != qxml::ERROR_SUCCESS) return 3;
  size_t n = 0;
  for (const char16_t* name :
       {u"WatchingAllDrivePhoto", u"WatchingAllDriveMusic", u"WatchingAllDriveVideo"}) {
    DWORD v = 1;
    // Only a stored 0 takes a type out. With Photo 0, Music 1 and Video missing the result is 2,
    // and WaitForEnd then expects three done notices. Too high a number would make it wait for a
    // notice that does not come.
    if (key.QueryDword(name, &v) != qxml::ERROR_SUCCESS || v != 0) ++n;
  }
  return n;
}

// Pictures and music ask for a small image beside the metadata, video for the metadata alone. The
// choice of types reaches the scan through this mask, not through the queue that holds the roots.
uint32_t MaskOf(const BackgroundOptions& o) {
  uint32_t m = 0;
  if (o.picture) m |= QXML_SCANI_ITEM_PIC_METADATA | QXML_SCANI_ITEM_PIC_THUMB_SMALL;
  if (o.music) m |= QXML_SCANI_ITEM_MUSIC_METADATA | QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL;
  if (o.video) m |= QXML_SCANI_ITEM_VIDEO_METADATA;
  return m;
}

// Waits for a copy of IDatabaseUpgrade: true once it reached 100%.
bool WaitForCopy(IDatabaseUpgrade* upgrade, bool tty) {
  const auto start = Clock::now();
  // Tells the two meanings of a failed reading apart: before the first percentage the copy may
  // just not have begun, after it the copy has been given up.
  bool measured = false;
  for (;;) {
    int percent = 0;
    const HRESULT hr = upgrade->GetUpgradeProgress(&percent);
    if (SUCCEEDED(hr)) {
      measured = true;
      if (tty) {
        std::printf("\r%3d%%", percent);
        std::fflush(stdout);
      }
      // The ten seconds below cover only the wait for a first reading; a copy that goes on
      // reporting may take as long as it needs.
      if (percent >= 100) break;
    } else if (measured || Clock::now() - start > std::chrono::seconds(10)) {
      // Measured and then reset (a refused import), or never measured.
      if (tty) std::printf("\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (tty) std::printf("\n");
  return true;
}

// Export and import share everything but the call that starts the copy, the texts, and the check
// for the written file. The arguments and the path are dealt with before the library is opened, so
// a mistake there costs no start of the library.
int RunCopy(int argc, char** argv, bool import) {
  const char* name = import ? "import" : "export";
  std::string file;
  for (int i = 1; i < argc;) {
    std::string error;
    // Moves i past what it takes, so the loop must not step on its own here. True with an error
    // text means the option was recognised but not usable.
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml %s: %s\n", name, error.c_str());
        return kExitUsage;
      }
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(import ? "usage: qxml import FILE\n"
                           "Replaces the main catalogue with FILE, a catalogue made by qxml export.\n"
                           "The file is checked first (SQLite header, quick check, every table);\n"
                           "a damaged file changes nothing. Exit: 0 done, 1 refused or failed.\n"
                         : "usage: qxml export FILE\n"
                           "Writes a consistent copy of the main catalogue to FILE while other\n"
                           "writers go on. Exit: 0 done, 1 failed.\n");
      return kExitOk;
    }
    if (!file.empty()) {
      std::fprintf(stderr, "qxml %s: one FILE only\n", name);
      return kExitUsage;
    }
    file = argv[i++];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: qxml %s FILE\n", name);
    return kExitUsage;
  }
  std::u16string win;
  std::string error;
  if (!qxmlhost::ToWindowsPath(file.c_str(), &win, &error)) {
    std::fprintf(stderr, "qxml %s: %s: %s\n", name, qxmlhost::Printable(file).c_str(),
                 error.c_str());
    return kExitFailure;
  }
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, name)) return kExitFailure;
  IDatabaseUpgrade* upgrade = nullptr;
  if (FAILED(session.Agent()->QueryInterface(IID_IDatabaseUpgrade,
                                              reinterpret_cast<void**>(&upgrade)))) {
    std::fprintf(stderr, "qxml %s: no IDatabaseUpgrade\n", name);
    return kExitFailure;
  }
  const HRESULT hr = import ? upgrade->StartImportDatabase(win.c_str())
                            : upgrade->StartExportDatabase(win.c_str());
  // The wait is skipped when the copy did not start, as no percentage would come and the ten
  // seconds would pass for nothing.
  bool ok = SUCCEEDED(hr) && WaitForCopy(upgrade, isatty(STDOUT_FILENO) != 0);
  // The interface comes from the session's agent, so it is given back before the session closes.
  upgrade->Release();
  session.Close();  // waits for the copy to end
  // An export counts as done only if the file is there as well; an import has no new file to look
  // for and rests on the percentage alone.
  if (ok && !import) ok = qxml::FileExists(win);
  if (!ok) {
    std::fprintf(stderr, "qxml %s: %s failed (%s)\n", name, qxmlhost::Printable(file).c_str(),
                 import ? "the file is not a whole catalogue, or it could not be put in place"
                        : "see the debug log");
    return kExitFailure;
  }
  std::printf("%s %s: done\n", import ? "imported" : "exported", qxmlhost::Printable(file).c_str());
  return kExitOk;
}

// ---------------------------------------------------------------------------
// The sample tree: pictures, music and playlists in nested folders.

void PutLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  // Writes the low bytes first: 8000 (0x1F40) in four bytes becomes 40 1F 00 00, in two bytes 40
  // 1F. Higher bytes that do not fit are dropped.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A WAV file of seconds of a quiet tone, 8 kHz mono 16-bit.
std::vector<uint8_t> SampleWav(int seconds, int pitch) {
  const uint32_t rate = 8000;
  const uint32_t samples = rate * static_cast<uint32_t>(seconds);
  std::vector<uint8_t> w{'R', 'I', 'F', 'F'};
  // The size leaves out the first 8 bytes of the file: 4 for WAVE, 24 for the format chunk, 8 for
  // the data chunk's head, then the samples. Eight seconds make 64000 samples, 128000 data bytes
  // and the value 128036 here.
  PutLe(&w, 36 + samples * 2, 4);
  for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(c));
  PutLe(&w, 16, 4);
  PutLe(&w, 1, 2);  // PCM
  PutLe(&w, 1, 2);  // mono
  PutLe(&w, rate, 4);
  // Bytes per second, then bytes per sample frame, then bits per sample; all three follow from
  // mono 16-bit and must change together with it.
  PutLe(&w, rate * 2, 4);
  PutLe(&w, 2, 2);
  PutLe(&w, 16, 2);
  for (char c : std::string("data")) w.push_back(static_cast<uint8_t>(c));
  PutLe(&w, samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    // A square wave that changes sign every pitch samples, so a larger pitch sounds lower: 8 gives
    // a period of 16 samples, 500 Hz at this rate. pitch must not be 0; WriteSampleTree passes 6
    // to 11.
    const int v = ((i / static_cast<uint32_t>(pitch)) & 1) != 0 ? 600 : -600;
    // Going through 16 bits keeps the two's complement form of negative samples: -600 becomes
    // 0xFDA8 and is stored as A8 FD.
    PutLe(&w, static_cast<uint32_t>(static_cast<uint16_t>(v)), 2);
  }
  return w;
}

// A picture with a pattern of its own.
bool SampleJpeg(int w, int h, int seed, std::vector<uint8_t>* out) {
  qxml::Raster r;
  r.width = w;
  r.height = h;
  r.channels = 3;
  r.pixels.resize(r.Stride() * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = r.Row(y);
    for (int x = 0; x < w; ++x) {
      // A gradient across the width, shifted by the seed and wrapped at 256: x 160 of 320 with
      // seed 1 gives 127 + 37 = 164. As 37 is odd, the seeds 1 to 60 of the sample tree all give
      // different shifts.
      row[3 * x] = static_cast<uint8_t>((x * 255 / w + seed * 37) & 0xff);
      row[3 * x + 1] = static_cast<uint8_t>((y * 255 / h + seed * 11) & 0xff);
      // A chequered pattern of 32-pixel squares with the values 60 and 150; an odd seed swaps the
      // two.
      row[3 * x + 2] = static_cast<uint8_t>(((x / 32 + y / 32 + seed) & 1) * 90 + 60);
    }
  }
  return qxml::EncodeJpeg(r, 85, out) == qxml::ImageStatus::kOk;
}

// Writes the sample tree into dir: 3 years x 4 months of pictures, 3
// artists x 2 albums of music, and playlists of those tracks.
bool WriteSampleTree(const std::string& dir, size_t* files) {
  namespace fs = std::filesystem;
  // Keeps create_directories from throwing. Its value is not looked at, because a folder that
  // could not be made shows up as a failed WriteBytes.
  std::error_code ec;
  *files = 0;
  int seed = 0;
  for (int year = 2021; year <= 2023; ++year) {
    for (int month = 1; month <= 4; ++month) {
      const std::string d = dir + "/Pictures/" + std::to_string(year) + "/" +
                            std::to_string(year) + "-0" + std::to_string(month);
      fs::create_directories(d, ec);
      // Five pictures a month, 320 to 384 pixels wide in steps of 16, make 60 in all; with 18
      // tracks and 2 playlists a full tree reports 80 files.
      for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> jpeg;
        if (!SampleJpeg(320 + 16 * i, 240, ++seed, &jpeg) ||
            !qxmlhost::WriteBytes(d + "/photo" + std::to_string(i) + ".jpg", jpeg)) {
          return false;
        }
        ++*files;
      }
    }
  }
  std::vector<std::string> tracks;
  const char* artists[] = {"Ada Lovelace Trio", "The Compilers", "Null Pointers"};
  for (int a = 0; a < 3; ++a) {
    for (int b = 1; b <= 2; ++b) {
      const std::string d = dir + "/Music/" + artists[a] + "/Album " + std::to_string(b);
      fs::create_directories(d, ec);
      for (int t = 1; t <= 3; ++t) {
        const std::string path = d + "/Track " + std::to_string(t) + ".wav";
        if (!qxmlhost::WriteBytes(path, SampleWav(8, 4 + a + b + t))) return false;
        tracks.push_back(path);
        ++*files;
      }
    }
  }
  fs::create_directories(dir + "/Music/Playlists", ec);
  for (int p = 0; p < 2; ++p) {
    std::string wpl = "<?wpl version=\"1.0\"?>\n<smil><head><title>Sample " +
                      std::to_string(p + 1) + "</title></head><body><seq>\n";
    // The playlists share out the tracks by turns: the first takes 0, 2, 4 and so on, the second
    // 1, 3, 5, so each holds 9 of the 18.
    for (size_t i = static_cast<size_t>(p); i < tracks.size(); i += 2) {
      std::u16string win;
      std::string error;
      // A track without a Windows path is left out of the playlist, and the tree still counts as
      // written.
      if (!qxmlhost::ToWindowsPath(tracks[i].c_str(), &win, &error)) continue;
      std::string src = qxml::Utf16ToUtf8(win);
      std::string escaped;
      // A bare ampersand in a path would make the playlist malformed XML.
      for (char c : src) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
      wpl += "<media src=\"" + escaped + "\"/>\n";
    }
    wpl += "</seq></body></smil>\n";
    const std::string path = dir + "/Music/Playlists/sample" + std::to_string(p + 1) + ".wpl";
    if (!qxmlhost::WriteBytes(path, std::vector<uint8_t>(wpl.begin(), wpl.end()))) return false;
    ++*files;
  }
  return true;
}

}  // namespace

// Runs in a fixed order: the roots are checked before the registry is touched, the registry is
// prepared before it is read back, the follower is hooked in before the scan starts, and it is
// unhooked before the function returns. Ctrl-C and a finished scan leave the loop by different
// ways but go through the same teardown and differ only in the last message and the exit code.
int RunBackgroundCommand(int argc, char** argv) {
  BackgroundOptions o;
  for (int i = 1; i < argc;) {
    const char* a = argv[i];
    std::string error;
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml background: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      PrintBackgroundUsage(stdout);
      return kExitOk;
    } else if (std::strcmp(a, "--types") == 0 && i + 1 < argc) {
      if (!ParseTypes(argv[i + 1], &o)) {
        std::fprintf(stderr, "qxml background: bad --types '%s'\n",
                     qxmlhost::Printable(argv[i + 1]).c_str());
        return kExitUsage;
      }
      i += 2;
    } else if (std::strcmp(a, "--sample") == 0 && i + 1 < argc) {
      size_t files = 0;
      // Written while the arguments are still being read, so the tree stays on disk even if a
      // later argument is refused. Its folder then joins the roots like one given with --roots.
      if (!WriteSampleTree(argv[i + 1], &files)) {
        std::fprintf(stderr, "qxml background: cannot write the sample into %s\n",
                     qxmlhost::Printable(argv[i + 1]).c_str());
        return kExitFailure;
      }
      std::printf("sample: %zu pictures, music files and playlists written to %s\n", files,
                  qxmlhost::Printable(argv[i + 1]).c_str());
      o.roots.push_back(argv[i + 1]);
      i += 2;
    } else if (std::strcmp(a, "--rescan") == 0) {
      o.rescan = true;
      ++i;
    } else if (std::strcmp(a, "--roots") == 0) {
      // Takes folders up to the next argument that starts with a dash. With none given the list
      // stays empty and the saved roots are used.
      ++i;
      while (i < argc && argv[i][0] != '-') o.roots.push_back(argv[i++]);
    } else {
      std::fprintf(stderr, "qxml background: unknown option or missing value '%s'\n",
                   qxmlhost::Printable(a).c_str());
      PrintBackgroundUsage(stderr);
      return kExitUsage;
    }
  }
  std::vector<std::u16string> roots;
  for (const std::string& r : o.roots) {
    std::u16string win;
    std::string error;
    if (!qxmlhost::ToWindowsPath(r.c_str(), &win, &error) || !qxml::DirectoryExists(win)) {
      std::fprintf(stderr, "qxml background: %s: %s\n", qxmlhost::Printable(r).c_str(),
                   error.empty() ? "not a folder" : error.c_str());
      return kExitFailure;
    }
    // "D:\Music\" loses its last backslash, so both spellings name the same root. "D:\" has only
    // three characters and keeps it, as without it the text would no longer mean the top of the
    // drive.
    if (win.size() > 3 && win.back() == u'\\') win.pop_back();
    roots.push_back(win);
  }
  PrepareRegistry(o);
  if (roots.empty()) roots = SavedRoots(o);
  // Must come after PrepareRegistry, which may just have switched some of the counted values on.
  const size_t wholeDrive = WholeDriveTypes();
  qxmlhost::InstallInterruptHandler();
  // Set up before the library is opened, because the default action of SIGUSR1 would end the
  // process.
  signal(SIGUSR1, OnUsr1);
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "background")) return kExitFailure;
  IAgent* agent = session.Agent();
  Follower follower;
  // Hooked in before BackgroundScan: WaitForEnd counts passes and done notices, and one missed at
  // the start would keep it waiting for good.
  agent->SetNotificationSink(&follower);
  agent->SetCallback(Follower::Callback, &follower);
  // In client mode the scan runs in the service, whose notices arrive as
  // service events.
  IServerControl* control = nullptr;
  if (qxmlhost::ClientMode() &&
      SUCCEEDED(agent->QueryInterface(IID_IServerControl, reinterpret_cast<void**>(&control)))) {
    control->SetServerCallbackSink(&follower);
  }
  // The whole-drive pass scans files of every kind from every category
  // queue, so the roots go into one queue: the first chosen type's.
  std::vector<const WCHAR*> list;
  // Only pointers into the strings of roots are stored, so roots must not change or go away while
  // list is in use.
  for (const auto& r : roots) list.push_back(r.c_str());
  const int n = static_cast<int>(list.size());
  // A root walked to its end stays finished; --rescan starts it again from
  // its top (its unchanged folders are passed over by their folder rows).
  if (o.rescan) agent->ResetScanProgress(list.data(), n);
  if (!roots.empty()) {
    // Exactly one of the first three pairs carries the roots; the others are null with a count of
    // 0. For the types picture and video it is the second pair. Without any roots the call is left
    // out.
    agent->SetScanFolders(o.music ? list.data() : nullptr, o.music ? n : 0,
                          !o.music && o.picture ? list.data() : nullptr,
                          !o.music && o.picture ? n : 0,
                          !o.music && !o.picture ? list.data() : nullptr,
                          !o.music && !o.picture ? n : 0, nullptr, 0);
  }
  const HRESULT hr = agent->BackgroundScan(kReturnAtOnce, MaskOf(o), kCommitThreshold, 0);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml background: the background scan did not start (%s)\n",
                 qxmlhost::HresultText(hr).c_str());
    return kExitFailure;
  }
  const bool tty = isatty(STDOUT_FILENO) != 0;
  RawKeys keys;
  bool paused = false;
  int toggles = 0;
  bool interrupted = false;
  // The end is heard at once; keys, signals and the progress line are
  // looked at every kPoll meanwhile.
  while (!follower.WaitForEnd(wholeDrive, kPoll)) {
    if (qxmlhost::Interrupted()) {
      interrupted = true;
      break;
    }
    // Read once into t, so a signal that arrives between the comparison and the assignment is kept
    // for the next turn.
    const int t = g_pauseToggles.load();
    // The keys are asked first, so waiting input is emptied even when a signal has come too; a key
    // and a signal in the same turn make one toggle.
    if (keys.PausePressed() || t != toggles) {
      toggles = t;
      paused = !paused;
      if (paused) {
        agent->PauseBackgroundScan(0);
      } else {
        agent->ResumeBackgroundScan(0);
      }
    }
    if (tty) follower.PrintLine(agent, paused);
  }
  // Called after a normal end as well as after Ctrl-C; the result matters only for the message
  // after an interruption.
  const uint32_t aborted = agent->AbortBackgroundScan(0xFFFFFFFFu, 0);
  if (tty) std::printf("\n");
  // The library holds pointers to follower, a local object, so they are taken back before it goes.
  // The totals are printed after that.
  agent->SetNotificationSink(nullptr);
  agent->SetCallback(nullptr, nullptr);
  if (control != nullptr) {
    // The sink stays registered: no event may arrive once follower is gone.
    (void)control->CloseConnection();
    control->Release();
  }
  follower.Summary();
  session.Close();
  if (interrupted) {
    std::printf("interrupted%s; run it again to go on where it stopped\n",
                aborted == 0 ? "" : " (the scan did not end in time)");
    return qxmlhost::kExitInterrupted;
  }
  std::printf("every chosen type is done\n");
  return kExitOk;
}

int RunExportCommand(int argc, char** argv) { return RunCopy(argc, argv, false); }
int RunImportCommand(int argc, char** argv) { return RunCopy(argc, argv, true); }

int RunCheckCommand(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: qxml check\nReads every table of every catalogue file "
                "(IAgent::CheckAllTableInDB). Exit: 0 all readable, 1 a damaged file.\n");
    return kExitOk;
  }
  for (int i = 1; i < argc;) {
    std::string error;
    // Only the library option is accepted, and it moves i itself, which is why the loop has no
    // step of its own. Anything else gets the usage line before a library is opened.
    if (!qxmlhost::TakeLibOption(argc, argv, &i, &error) || !error.empty()) {
      std::fprintf(stderr, "usage: qxml check\n");
      return kExitUsage;
    }
  }
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "check")) return kExitFailure;
  // Compared with S_OK itself, not with SUCCEEDED, so a success code such as S_FALSE is reported
  // as damage too.
  const HRESULT hr = session.Agent()->CheckAllTableInDB();
  std::printf(hr == S_OK ? "every catalogue file is readable\n"
                         : "a catalogue file is damaged (the debug log names it)\n");
  session.Close();
  return hr == S_OK ? kExitOk : kExitFailure;
}

// Asks no question before the rows go: once the arguments are accepted and the library opens, the
// reset is carried out.
int RunResetCommand(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: qxml reset\nMakes every catalogue file a fresh copy of the template "
                "(IAgent::ResetAllDB): every row is gone. Exit: 0 done, 1 failed.\n");
    return kExitOk;
  }
  for (int i = 1; i < argc;) {
    std::string error;
    if (!qxmlhost::TakeLibOption(argc, argv, &i, &error) || !error.empty()) {
      std::fprintf(stderr, "usage: qxml reset\n");
      return kExitUsage;
    }
  }
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "reset")) return kExitFailure;
  // Any success code counts as done here, unlike in RunCheckCommand, where only S_OK does.
  const HRESULT hr = session.Agent()->ResetAllDB();
  std::printf(SUCCEEDED(hr) ? "the catalogue is empty\n" : "the reset failed\n");
  session.Close();
  return SUCCEEDED(hr) ? kExitOk : kExitFailure;
}
