// qxml scan-folder / scan-list: the library's own scanning threads.
//
//   qxml scan-folder [OPTIONS] DIR...   each folder brought up to date
//                                       through IAgent::ScanFolder, one at a
//                                       time (a folder's work is done when
//                                       the sink hears the end of its
//                                       metadata group); --recursive adds
//                                       every folder below, walked here
//   qxml scan-list [OPTIONS] FILE...    the files through IAgent::ScanFileList
//
// On a terminal a progress line shows files queued, done and per second;
// a summary follows. The walk never follows a link to a folder and never
// enters /proc, /sys, /dev or /run; names the library cannot catalogue (no
// Windows form, or the same name as another but for letter case) are
// listed as skipped. While nothing moves and the catalogue's disk has less
// free space than the library waits for, the host says so.
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

using qxmlhost::kExitFailure;
using qxmlhost::kExitOk;
using qxmlhost::kExitUsage;
using Clock = std::chrono::steady_clock;

// 128 plus 2, the number of SIGINT: the status shells report for a program ended by Ctrl-C.
constexpr int kExitInterrupted = 130;
// How long nothing may happen before the host looks at the free space.
constexpr auto kStallBeforeDiskCheck = std::chrono::seconds(3);
// The longest sleep between two looks at Interrupted(), which nothing here announces through the
// condition variable. It also bounds how long the progress line stands still while no notification
// comes.
constexpr auto kPoll = std::chrono::milliseconds(200);

// Compares whole values, not bits: 4 counts, but 3 and 6 do not.
bool IsMediaTable(uint32_t type) { return type == 1 || type == 2 || type == 4 || type == 0x4000; }

// What the sink and the callback hear, for the progress line and the wait.
class Progress : public ScanItemSink {
 public:
  // Updates the state under lock_ and wakes Wait for every kind of notification, even one that is
  // not counted, because any sign of life restarts the stall clock. Inserted and updated rows
  // count as done only inside the priority group, so a row written again after that group has
  // ended is not counted twice.
  HRESULT OnScanItemNotify(uint32_t, ScanNotifyInfo* info, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> g(lock_);
    last_ = Clock::now();
    switch (info->kind) {
      case SCAN_NOTIFY_INFO_GROUP_BEGIN_PRIORITY:
        inBase_ = true;
        break;
      case SCAN_NOTIFY_INFO_GROUP_END_PRIORITY:
        inBase_ = false;
        break;
      case SCAN_NOTIFY_INFO_GROUP_END_NORMAL:
        // The member string holds its own copy, which FolderDone compares later from the waiting
        // thread.
        doneFolder_ = info->path;
        break;
      case SCAN_NOTIFY_RECORDS_INSERTED:
      case SCAN_NOTIFY_RECORDS_UPDATED:
        // Outside the priority group the loop stops before its first entry. Inside it each entry
        // adds 0 or 1: types 1, 8 and 4 add 2.
        for (uint32_t i = 0; inBase_ && i < info->count; ++i) done_ += IsMediaTable(info->entries[i].type);
        break;
      case SCAN_NOTIFY_RECORDS_DELETED:
        // Deletions count in full, whatever the group or table type.
        removed_ += info->count;
        break;
      default:
        break;
    }
    cv_.notify_all();
    return S_OK;
  }
  // A static function, so the object must come in through context: the pointer given to
  // SetCallback has to be a live Progress. Other codes and a null payload return before the lock
  // and leave the stall clock alone.
  static uint32_t FileListCallback(uint32_t code, void* payload, uint32_t, void* context) {
    auto* self = static_cast<Progress*>(context);
    auto* info = static_cast<ScanNotifyInfo*>(payload);
    if (code != HOST_CALLBACK_FILE_LIST_PROGRESS || info == nullptr) return 0;
    std::lock_guard<std::mutex> g(self->lock_);
    self->last_ = Clock::now();
    if (info->kind == SCAN_NOTIFY_FILE_LIST_FILE_DONE) ++self->done_;
    if (info->kind == SCAN_NOTIFY_FINISHED) self->listFinished_ = true;
    self->cv_.notify_all();
    return 0;
  }

  // Waits until done() holds, printing progress; false when interrupted.
  template <typename Done>
  bool Wait(Done done, IAgent* agent) {
    // The condition runs with lock_ held, so it may read members directly but must not call
    // Done(), Queued() or Removed(): they take the same non-recursive mutex. It is tested before
    // the first sleep, so an end that was heard before Wait began is not missed.
    std::unique_lock<std::mutex> l(lock_);
    // Limits the disk message to one for each call of Wait.
    bool toldFull = false;
    while (!done()) {
      // Gives up lock_ while asleep, which is what lets the sink and the callback record their
      // news. Whether it woke by signal or by timeout does not matter, as the loop tests the
      // condition again.
      cv_.wait_for(l, kPoll);
      // Looked at before the condition is tested again, so a Ctrl-C wins over work that ended
      // during the same sleep.
      if (qxmlhost::Interrupted()) return false;
      PrintLine();
      // The cheap tests come first: the settings file and the file system are read only after
      // three silent seconds, and no more once the message is out.
      if (Clock::now() - last_ > kStallBeforeDiskCheck && !toldFull && DiskNearlyFull(agent)) {
        std::fprintf(stderr,
                     "\nqxml: waiting for free space on the catalogue's disk (%s)\n",
                     qxmlhost::DatabaseFolderText(agent).c_str());
        toldFull = true;
      }
    }
    return true;
  }
  // Takes no lock because Wait calls it with lock_ held. The match is exact, letter case and a
  // trailing backslash included, so the folder must be spelled as the notification spells it.
  bool FolderDone(const std::u16string& folder) const { return doneFolder_ == folder; }
  // Has to run before ScanFolder. Clearing the name later could erase an end already heard, and
  // not clearing it would let a folder given twice in a row count as done at once. The stall clock
  // restarts too, so time spent between folders is not taken for a stall.
  void StartFolder() {
    std::lock_guard<std::mutex> g(lock_);
    doneFolder_.clear();
    last_ = Clock::now();
  }
  // Like FolderDone, meant to be called from Wait's condition, under its lock.
  bool ListFinished() const { return listFinished_; }
  void AddQueued(size_t n) {
    std::lock_guard<std::mutex> g(lock_);
    queued_ += n;
  }
  size_t Done() {
    std::lock_guard<std::mutex> g(lock_);
    return done_;
  }
  size_t Removed() {
    std::lock_guard<std::mutex> g(lock_);
    return removed_;
  }
  size_t Queued() {
    std::lock_guard<std::mutex> g(lock_);
    return queued_;
  }
  // Needs no lock, since start_ is const; PrintLine can therefore call it while lock_ is held.
  double Seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }
  void EndLine() {
    if (tty_) std::printf("\n");
  }

 private:
  // Caller holds lock_.
  void PrintLine() {
    if (!tty_) return;
    const double s = Seconds();
    // The carriage return overwrites the previous line and the trailing spaces cover what a longer
    // one left behind. The rate is the average since this object was made. Without the flush the
    // text would stay in the buffer, as no newline ends it.
    std::printf("\rqueued %zu, done %zu, %.0f files/s   ", queued_, done_, s > 0 ? done_ / s : 0.0);
    std::fflush(stdout);
  }
  // The catalogue's disk has less free space than MinDiskSpaceInMB of the
  // library's QXML.ini (20 MB when it does not say).
  static bool DiskNearlyFull(IAgent* agent) {
    WCHAR folder[1024] = {};
    std::string posix;
    // A folder that cannot be found or measured counts as not full, so a failure here never prints
    // the message.
    if (FAILED(agent->GetDatabaseFolder(folder)) || !qxml::WindowsToPosixPath(folder, &posix)) {
      return false;
    }
    std::string ini = qxmlhost::LibraryPath();
    // Replaces the file name: "/opt/q/lib.so" gives "/opt/q/QXML.ini". Without a slash, npos + 1
    // wraps to 0 and the bare name is left, looked up in the current folder.
    ini = ini.substr(0, ini.rfind('/') + 1) + "QXML.ini";
    qxml::IniFile file;
    // Without the settings file every value keeps its default.
    (void)file.Load(ini);
    const int minMb = file.GetInt(u"Setting", u"MinDiskSpaceInMB", 20);
    struct statvfs st;
    if (statvfs(posix.c_str(), &st) != 0) return false;
    // f_bavail is what an unprivileged process may still use, counted in units of f_frsize. The
    // cast makes the product 64 bits wide.
    const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    // 20 MB is 20971520 bytes, and exactly that much free already counts as nearly full. A
    // negative setting turns the test off; without the first comparison its cast would become a
    // huge limit.
    return minMb >= 0 && bytes <= static_cast<unsigned long long>(minMb) * 1048576ull;
  }

  // Guards every member below except the const tty_ and start_.
  std::mutex lock_;
  std::condition_variable cv_;
  const bool tty_ = isatty(STDOUT_FILENO) != 0;
  const Clock::time_point start_ = Clock::now();
  // Starting at construction matters to scan-list, which does not call StartFolder.
  Clock::time_point last_ = Clock::now();
  bool inBase_ = false;
  bool listFinished_ = false;
  std::u16string doneFolder_;
  size_t queued_ = 0, done_ = 0, removed_ = 0;
};

struct FolderOptions {
  bool recursive = false;
  DBLocation location = -1;
  std::vector<std::string> args;
};

// Shared by both commands. The lambda answers 1 for an argument it took and 0 for one it did not;
// with folders false it takes nothing, so --recursive is no option of scan-list.
bool ParseFolderOptions(int argc, char** argv, bool folders, FolderOptions* o, bool* help) {
  return qxmlhost::ParseCommandLine(argc, argv, &o->location, help, &o->args, [&](int i) {
    if (folders && std::strcmp(argv[i], "--recursive") == 0) {
      o->recursive = true;
      return 1;
    }
    return 0;
  });
}

void PrintFolderUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml scan-folder [OPTIONS] DIR...\n"
               "Brings each folder's catalogue up to date with IAgent::ScanFolder: new and\n"
               "changed files are scanned by the library's threads (base data first, then\n"
               "metadata), the rows of files that have gone are removed; an unchanged\n"
               "folder is known by its folder row and left alone. Waits until each\n"
               "folder's work is done, shows a progress line on a terminal and a summary.\n"
               "  --recursive   every folder below each DIR too (links to folders are not\n"
               "                followed; /proc, /sys, /dev and /run are never entered)\n"
               "  --location L  the database set: A-Z or 0-25 (a drive), -1 (main, the\n"
               "                default), -3 (iTunes)\n"
               "  --lib PATH    the library to load\n"
               "  --help        this text\n"
               "Exit: 0 done, 1 a DIR that is not a folder, 2 bad command line, 130 Ctrl-C.\n");
}

void PrintListUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml scan-list [OPTIONS] FILE...\n"
               "Scans the files with IAgent::ScanFileList on a thread of the library (base\n"
               "data, metadata, small and large thumbnails), each written at once; shows\n"
               "the library's progress on a terminal and a summary.\n"
               "  --location L  the database set (see scan-folder)\n"
               "  --lib PATH    the library to load\n"
               "  --help        this text\n"
               "Exit: 0 done, 1 a FILE that has no Windows form, 2 bad command line, 130\n"
               "Ctrl-C.\n");
}

// One folder to scan: its Windows and POSIX paths.
struct Folder {
  // The library is given win and the walk lists posix. Walk extends both by the same name, so they
  // stay two spellings of one folder.
  std::u16string win;
  std::string posix;
};

// The folder and, with recursive, every folder below it, in listing order;
// the names left out go to *skipped as printable lines.
void Walk(const Folder& top, bool recursive, std::vector<Folder>* out,
          std::vector<std::string>* skipped, size_t* files) {
  // An explicit stack instead of recursion, so a deep tree does not use up the call stack.
  std::vector<Folder> stack{top};
  while (!stack.empty()) {
    Folder f = std::move(stack.back());
    stack.pop_back();
    // Tested for the top folder as well; such a folder appears neither in *out nor in *skipped.
    if (qxml::IsPseudoFileSystemPath(f.posix)) continue;
    std::vector<qxml::DirEntry> entries;
    std::vector<qxml::SkippedEntry> left;
    int error = 0;
    // Added before it is listed, so a folder that cannot be listed is still handed to ScanFolder.
    out->push_back(f);
    if (!qxml::ListFolderForScan(f.posix, &entries, &left, &error)) continue;
    for (const auto& s : left) {
      skipped->push_back(qxmlhost::Printable(f.posix + "/" + s.name) + ": " + s.reason);
    }
    std::vector<Folder> below;
    for (const auto& e : entries) {
      if (!e.isDirectory) {
        if (!e.hidden) ++*files;
        continue;
      }
      if (!recursive || e.hidden) continue;
      // A root already ends in its separator: "Z:\" gives "Z:\Music" and "/" gives "/home",
      // without a doubled one.
      below.push_back({f.win + (f.win.back() == u'\\' ? u"" : u"\\") + e.name,
                       f.posix + (f.posix == "/" ? "" : "/") + qxml::Utf16ToUtf8(e.name)});
    }
    // Depth first, in listing order.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
}

}  // namespace

using qxmlhost::Interrupted;
using qxmlhost::InstallInterruptHandler;
using qxmlhost::LibrarySession;
using qxmlhost::OpenLocal;
using qxmlhost::Printable;
using qxmlhost::ToWindowsPath;

int RunScanFolderCommand(int argc, char** argv) {
  FolderOptions o;
  bool help = false;
  if (!ParseFolderOptions(argc, argv, true, &o, &help)) {
    PrintFolderUsage(stderr);
    return kExitUsage;
  }
  if (help) {
    PrintFolderUsage(stdout);
    return kExitOk;
  }
  if (o.args.empty()) {
    std::fprintf(stderr, "qxml scan-folder: no folder given\n");
    PrintFolderUsage(stderr);
    return kExitUsage;
  }
  // Every DIR is checked before the library is opened, so one bad argument ends the command with
  // nothing scanned.
  std::vector<Folder> tops;
  for (const std::string& a : o.args) {
    Folder f;
    std::string error;
    if (!ToWindowsPath(a.c_str(), &f.win, &error) || !qxml::WindowsToPosixPath(f.win, &f.posix) ||
        !qxml::DirectoryExists(f.win)) {
      std::fprintf(stderr, "qxml scan-folder: %s: %s\n", Printable(a).c_str(),
                   error.empty() ? "not a folder" : error.c_str());
      return kExitFailure;
    }
    // Drops the trailing backslash that FolderDone's exact comparison would trip over and keeps it
    // for a root: "C:\Music\" becomes "C:\Music", while the three characters of "C:\" stay.
    if (f.win.size() > 3 && f.win.back() == u'\\') f.win.pop_back();
    tops.push_back(std::move(f));
  }
  InstallInterruptHandler();
  LibrarySession session;
  if (!OpenLocal(&session, "scan-folder")) return kExitFailure;
  IAgent* agent = session.Agent();
  Progress progress;
  agent->SetNotificationSink(&progress);

  size_t scanned = 0, unchanged = 0;
  std::vector<std::string> skipped;
  bool interrupted = false;
  for (const Folder& top : tops) {
    std::vector<Folder> folders;
    size_t files = 0;
    Walk(top, o.recursive, &folders, &skipped, &files);
    (void)files;
    for (const Folder& f : folders) {
      if (Interrupted()) break;
      progress.StartFolder();
      // Any other result, errors included, counts as "unchanged or not scanned" and is not waited
      // for.
      if (agent->ScanFolder(f.win.c_str(), 0, 0, o.location) != S_OK) {
        ++unchanged;
        continue;
      }
      ++scanned;
      // The files the library queued: the folder's visible files.
      std::vector<qxml::DirEntry> entries;
      int error = 0;
      size_t n = 0;
      // The host's own count, used only for display; if the listing fails it adds 0.
      if (qxml::ListFolderForScan(f.posix, &entries, nullptr, &error)) {
        for (const auto& e : entries) n += !e.isDirectory && !e.hidden;
      }
      progress.AddQueued(n);
      if (!progress.Wait([&] { return progress.FolderDone(f.win); }, agent)) {
        interrupted = true;
        break;
      }
    }
    // Also catches a Ctrl-C that ended the inner loop between two folders, where Wait did not
    // report it.
    if (interrupted || Interrupted()) {
      interrupted = true;
      break;
    }
  }
  progress.EndLine();
  // progress is declared after session and so destroyed first; the library must let go of it
  // before that.
  agent->SetNotificationSink(nullptr);
  for (const std::string& s : skipped) std::printf("skipped %s\n", s.c_str());
  const double s = progress.Seconds();
  std::printf("%zu folders scanned, %zu unchanged or not scanned; %zu files queued, %zu done, "
              "%zu rows removed, %zu names skipped; %.2f s, %.0f files/s\n",
              scanned, unchanged, progress.Queued(), progress.Done(), progress.Removed(),
              skipped.size(), s, s > 0 ? progress.Done() / s : 0.0);
  session.Close();
  return interrupted ? kExitInterrupted : kExitOk;
}

int RunScanListCommand(int argc, char** argv) {
  FolderOptions o;
  bool help = false;
  if (!ParseFolderOptions(argc, argv, false, &o, &help)) {
    PrintListUsage(stderr);
    return kExitUsage;
  }
  if (help) {
    PrintListUsage(stdout);
    return kExitOk;
  }
  if (o.args.empty()) {
    std::fprintf(stderr, "qxml scan-list: no file given\n");
    PrintListUsage(stderr);
    return kExitUsage;
  }
  std::vector<std::u16string> files;
  for (const std::string& a : o.args) {
    std::u16string win;
    std::string error;
    if (!ToWindowsPath(a.c_str(), &win, &error)) {
      std::fprintf(stderr, "qxml scan-list: %s: %s\n", Printable(a).c_str(), error.c_str());
      return kExitFailure;
    }
    files.push_back(std::move(win));
  }
  InstallInterruptHandler();
  LibrarySession session;
  if (!OpenLocal(&session, "scan-list")) return kExitFailure;
  IAgent* agent = session.Agent();
  Progress progress;
  progress.AddQueued(files.size());
  // Set before the scan starts, so that even a very quick finish is heard.
  agent->SetCallback(&Progress::FileListCallback, &progress);
  // Holds borrowed pointers: files must neither change nor go away while the list is in use.
  std::vector<const WCHAR*> list;
  for (const auto& f : files) list.push_back(f.c_str());
  if (agent->ScanFileList(list.data(), static_cast<int32_t>(list.size()), 0, 1, 1, o.location) !=
      S_OK) {
    std::fprintf(stderr, "qxml scan-list: the scan could not be started\n");
    return kExitFailure;
  }
  const bool finished = progress.Wait([&] { return progress.ListFinished(); }, agent);
  progress.EndLine();
  agent->SetCallback(nullptr, nullptr);
  const double s = progress.Seconds();
  std::printf("%zu files, %zu done; %.2f s, %.0f files/s\n", files.size(), progress.Done(), s,
              s > 0 ? progress.Done() / s : 0.0);
  session.Close();
  return finished ? kExitOk : kExitInterrupted;
}
