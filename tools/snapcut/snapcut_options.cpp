/*
 * Turns the argument list into an Options value, words and places the answer files, and sets the
 * limits the process runs under. The parsed mode and nice value feed ApplyLimits, while the paths
 * and sizes steer the thumbnail or scene run, whose images and texts end in PlaceFile. Parsing has
 * to succeed first, because the mode picks the CPU limit and the alarm. The drive table is loaded
 * once, at the first Windows-form path, and shared by later ones.
 */
#include "tools/snapcut/snapcut_options.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/files.h"
#include "platform/module.h"
#include "platform/text.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SNAPCUT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SNAPCUT_SANITIZED 1
#endif
#endif

namespace snapcut {

namespace {

// Digits alone are accepted, so a sign or a space fails. Nine digits at most keep v inside an int
// (999999999 is below 2147483647), so the sum cannot overflow before the range check. *out is
// untouched on failure.
bool ParseNumber(const std::string& text, int lo, int hi, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool MapPathArgument(const std::string& arg, const char* what, std::string* out,
                     std::string* error) {
  if (MapArgumentPath(arg, out)) return true;
  *error = std::string("cannot use the ") + what + " path";
  return false;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0 counts as failure, as retrying it could loop for ever.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "a.jpg" gives ".", "/a.jpg" gives "/" and "/x/a.jpg" gives "/x". The result has to be a folder
// that open() accepts for O_TMPFILE.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Lowers the hard limit together with the soft one, so an unprivileged process cannot raise it
// again later. A failure is ignored and the program runs on with the limit it had.
void SetLimit(int resource, rlim_t value) {
  rlimit lim{};
  if (getrlimit(resource, &lim) != 0) return;
  // Never above the hard limit already set by whoever started the program.
  if (lim.rlim_max != RLIM_INFINITY && value > lim.rlim_max) value = lim.rlim_max;
  lim.rlim_cur = value;
  lim.rlim_max = value;
  setrlimit(resource, &lim);
}

}  // namespace

// The match is exact and case-sensitive: "idle_priority_class" gives 10, not 19.
int NiceForPriorityWord(std::string_view word) {
  struct Entry {
    std::string_view name;
    int nice;
  };
  static constexpr Entry kWords[] = {
      {"IDLE_PRIORITY_CLASS", 19},        {"BELOW_NORMAL_PRIORITY_CLASS", 10},
      {"NORMAL_PRIORITY_CLASS", 0},       {"ABOVE_NORMAL_PRIORITY_CLASS", -5},
      {"HIGH_PRIORITY_CLASS", -10},       {"REALTIME_PRIORITY_CLASS", -15},
  };
  for (const Entry& e : kWords) {
    if (e.name == word) return e.nice;
  }
  return kBelowNormalNice;
}

bool MapArgumentPath(const std::string& arg, std::string* posix) {
  if (arg.empty()) return false;
  // "Z:", "Z:\a" and "Z:/a" match. "Z:a" does not and is taken as a POSIX name.
  const bool windowsForm = arg.size() >= 2 && arg[1] == ':' &&
                           ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) &&
                           (arg.size() == 2 || arg[2] == '\\' || arg[2] == '/');
  if (!windowsForm) {
    *posix = arg;
    return true;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string dir = qxml::GetModuleDirectoryPosix();
    // Without the settings file beside the program only the default drive
    // (Z: the root) is known, which is what a failed read leaves.
    if (!dir.empty()) (void)qxml::LoadDriveTable(dir + "/QXML.ini");
  });
  return qxml::ResolvePath(qxml::Utf8ToUtf16(arg), posix);
}

// Fills a local Options and moves it out at the end, so *out is unchanged when any argument is
// refused.
bool ParseCommandLine(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  // The count includes the program name: 9 means eight words after it. The fixed "null" places
  // must match as well, or the line falls through to the usage text.
  if (args.size() == 9 && args[4] == "null" && args[6] == "null" && args[7] == "null") {
    o.mode = Mode::kThumbnail;
    if (!ParseNumber(args[2], 0, kMaxBoxSide, &o.size)) {
      *error = "the thumbnail size is not a number from 0 to 8192";
      return false;
    }
    if (!MapPathArgument(args[1], "video", &o.video, error)) return false;
    if (!MapPathArgument(args[5], "information file", &o.info, error)) return false;
    if (args[3] != "null" && o.size > 0) {
      if (!MapPathArgument(args[3], "image", &o.image, error)) return false;
    } else {
      // Size 0 alone tells RunThumbnail that no image is wanted, so it is forced here for SIZE 160
      // with IMAGE null too. o.image stays empty then.
      o.size = 0;
    }
    o.nice = NiceForPriorityWord(args[8]);
  } else if (args.size() == 8 && args[3] == "null" && args[5] == "null") {
    o.mode = Mode::kScenes;
    if (!ParseNumber(args[2], 1, kMaxBoxSide, &o.size)) {
      *error = "the scene size is not a number from 1 to 8192";
      return false;
    }
    if (!ParseNumber(args[6], 0, 1000000, &o.firstScene) ||
        !ParseNumber(args[7], 0, kMaxScenes, &o.sceneCount)) {
      *error = "the scene numbers are not a first number and a count from 0 to 6";
      return false;
    }
    if (!MapPathArgument(args[1], "video", &o.video, error)) return false;
    if (!MapPathArgument(args[4], "scene base", &o.base, error)) return false;
  } else {
    *error =
        "usage: snapcut.exe VIDEO SIZE IMAGE|null null INFO null null PRIORITY\n"
        "       snapcut.exe VIDEO SIZE null BASE null FIRST COUNT";
    return false;
  }
  *out = std::move(o);
  return true;
}

std::string SceneImagePath(const std::string& base, int n) { return base + "_" + std::to_string(n); }
std::string SceneInfoPath(const std::string& base, int n) { return SceneImagePath(base, n) + ".inf"; }

std::string ThumbnailInfoText(const VideoFacts& f, bool completed) {
  char buf[256];
  // The longest possible text is 136 characters (a 20-character duration and four 11-character
  // ints with their labels), so the buffer cannot cut it.
  std::snprintf(buf, sizeof buf,
                "mediaDuration %lld\nwidth %d\nheight %d\naspectRatioX %d\naspectRatioY %d\n"
                "IsCompleted %d\n",
                static_cast<long long>(f.duration), f.width, f.height, f.aspectX, f.aspectY,
                completed ? 1 : 0);
  return buf;
}

// IsCompleted is fixed at 1 because RunScenes asks for this text after the scene's image is in
// place; a failed scene gets no information file.
std::string SceneInfoText(int64_t pts) {
  return "scenePTS " + std::to_string(pts) + "\nIsCompleted 1\n";
}

bool PlaceFile(const std::string& path, const void* data, size_t size) {
  const std::string folder = FolderOf(path);
  // The file has no name until linkat gives it one, so the kernel drops it if the program dies
  // during the write.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool ok = WriteAll(fd, data, size);
    if (ok) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        // A file of that name is there: link beside it and rename over it.
        ok = false;
        // linkat never replaces an existing name, but rename does so in one step. Hence the detour
        // over ".part", after removing one an earlier run may have left.
        if (errno == EEXIST) {
          const std::string part = path + ".part";
          unlink(part.c_str());
          if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ok = rename(part.c_str(), path.c_str()) == 0;
            if (!ok) unlink(part.c_str());
          }
        }
      }
    }
    close(fd);
    return ok;
  }
  // These errors mean that the kernel or file system has no unnamed files, and lead to the named
  // ".part" file below. Others, such as a missing folder, would fail there as well.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  const std::string part = path + ".part";
  fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size);
  // close comes first in the expression so that it runs even after a failed write. It can itself
  // report a late write error, which must stop the rename.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(part.c_str(), path.c_str()) == 0;
  if (!ok) unlink(part.c_str());
  return ok;
}

int64_t WorkBudgetMs(Mode mode) { return mode == Mode::kThumbnail ? 25000 : 170000; }

void ApplyLimits(const Options& options) {
  const bool thumbnail = options.mode == Mode::kThumbnail;
  // getpriority can return -1 as a real nice value, so errno has to be cleared before and checked
  // after.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  // Going below the current nice value usually needs a privilege. A refusal is ignored and the
  // work runs at the old priority.
  if (errno == 0 && current != options.nice) setpriority(PRIO_PROCESS, 0, options.nice);
  SetLimit(RLIMIT_CORE, 0);
  // Answer images are far smaller; a write past this fails (EFBIG) instead
  // of filling the cache folder.
  signal(SIGXFSZ, SIG_IGN);
  SetLimit(RLIMIT_FSIZE, rlim_t{64} << 20);
  SetLimit(RLIMIT_NOFILE, 256);
  // CPU seconds of all decoding threads together.
  SetLimit(RLIMIT_CPU, thumbnail ? 240 : 1200);
#ifndef SNAPCUT_SANITIZED
  // Address space: decoders, frames of the decoding threads and their
  // stacks; few malloc arenas keep the reserved space small. (The
  // sanitizers reserve terabytes of shadow, so not with them.)
  mallopt(M_ARENA_MAX, 2);
  SetLimit(RLIMIT_AS, rlim_t{3} << 30);
#endif
  // A last stop should a decoder loop where the work budget is not looked at.
  alarm(static_cast<unsigned>(WorkBudgetMs(options.mode) / 1000 + 30));
}

}  // namespace snapcut
