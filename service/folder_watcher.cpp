// FolderWatcher: inotify watches of the service's registered folders.
#include "service/folder_watcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/files.h"

namespace qxml {

namespace {

// Turns inotify events of registered folders into file-change callbacks. The first Add creates the
// descriptor and the thread under m_lock; later ones just enter their watch in m_watches, which
// the thread looks up by watch descriptor. Run waits in poll, decodes one read's events under
// m_lock into local lists, then calls the handlers with the lock released, so a handler may itself
// call Add or Remove. Teardown joins the thread before it closes the descriptor.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

// Joins a Windows folder and a POSIX leaf: for D:\Music and a.mp3, "/a.mp3" is converted, the part
// after its last backslash is kept, and D:\Music\a.mp3 results. A name that does not convert gives
// an empty string, which Run skips.
std::u16string WindowsChild(const std::u16string& folder, const char* name) {
  std::u16string child;
  std::u16string base = folder;
  if (!base.empty() && base.back() != u'\\') base += u'\\';
  std::u16string leaf;
  // The name as the drive table gives it: convert a POSIX leaf by itself.
  std::string posixLeaf = std::string("/") + name;
  if (PosixToWindowsPath(posixLeaf, &leaf)) {
    const size_t slash = leaf.find_last_of(u'\\');
    child = base + (slash == std::u16string::npos ? leaf : leaf.substr(slash + 1));
  }
  return child;
}

}  // namespace

FolderWatcher::FolderWatcher(ChangeHandler onChange, GoneHandler onGone)
    : onChange_(std::move(onChange)), onGone_(std::move(onGone)) {}

FolderWatcher::~FolderWatcher() {
  m_stop.Set();
  // Joined before m_lock is taken, since Run takes that lock itself and could otherwise never
  // finish. The close comes last because Run polls its own copy of the descriptor.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool FolderWatcher::StartLocked() {
  // A valid m_fd doubles as the sign that the thread was started, so a failed thread start must
  // put it back to -1 for the next Add to try again.
  if (m_fd >= 0) return true;
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return false;
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

HRESULT FolderWatcher::Add(const std::u16string& folder, uint32_t scanMask, int32_t location) {
  std::string posix;
  if (folder.empty() || !ResolvePath(folder, &posix)) return E_FAIL;
  struct stat st;
  if (stat(posix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!StartLocked()) return E_FAIL;
  const int wd = inotify_add_watch(m_fd, posix.c_str(), kWatchMask);
  if (wd < 0) return E_FAIL;
  // inotify returns the same descriptor for a directory it already watches, so this overwrites the
  // entry instead of adding a second.
  Watch& w = m_watches[wd];
  w.folder = folder;
  w.posix = posix;
  w.scanMask = scanMask;
  w.location = location;
  return S_OK;
}

HRESULT FolderWatcher::Remove(const std::u16string& folder) {
  std::string posix;
  if (folder.empty() || !ResolvePath(folder, &posix)) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
    if (it->second.posix == posix) {
      inotify_rm_watch(m_fd, it->first);
      m_watches.erase(it);
      return S_OK;
    }
  }
  return E_FAIL;
}

size_t FolderWatcher::WatchCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_watches.size();
}

void FolderWatcher::Run() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    fd = m_fd;
  }
  alignas(inotify_event) char buf[64 * 1024];
  struct PendingMove {
    uint32_t cookie;
    std::u16string oldPath;
    uint32_t scanMask;
    int32_t location;
  };
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop.WaitFd(), POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) continue;
    std::vector<PendingMove> moves;
    struct Change {
      int action;
      std::u16string newPath, oldPath;
      uint32_t scanMask;
      int32_t location;
    };
    std::vector<Change> changes;
    std::vector<std::u16string> gone;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        // Events vary in length: ev->len counts the name with its padding, so the step relies on
        // it and not on the text's length.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        auto it = m_watches.find(ev->wd);
        // Remove erases its entry at once while events for it, IN_IGNORED among them, may still be
        // queued; they find no entry here and are dropped.
        if (it == m_watches.end()) continue;
        const Watch& w = it->second;
        if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
          // Copied before the erase, which destroys the entry w refers to.
          gone.push_back(w.folder);
          if ((ev->mask & IN_IGNORED) == 0) inotify_rm_watch(fd, ev->wd);
          m_watches.erase(it);
          continue;
        }
        if ((ev->mask & IN_ISDIR) != 0 || ev->len == 0) continue;
        const std::u16string path = WindowsChild(w.folder, ev->name);
        if (path.empty()) continue;
        if ((ev->mask & IN_MOVED_FROM) != 0) {
          moves.push_back({ev->cookie, path, w.scanMask, w.location});
        } else if ((ev->mask & IN_MOVED_TO) != 0) {
          bool paired = false;
          for (size_t i = 0; i < moves.size(); ++i) {
            // Both halves of a rename carry one cookie: a.mp3 leaving and b.mp3 arriving become a
            // single action 5, with b.mp3 as the new path and the target folder's mask and
            // location.
            if (moves[i].cookie == ev->cookie) {
              changes.push_back({5, path, moves[i].oldPath, w.scanMask, w.location});
              moves.erase(moves.begin() + static_cast<ptrdiff_t>(i));
              paired = true;
              break;
            }
          }
          if (!paired) changes.push_back({1, path, u"", w.scanMask, w.location});
        } else if ((ev->mask & IN_DELETE) != 0) {
          changes.push_back({2, u"", path, w.scanMask, w.location});
        } else if ((ev->mask & IN_CLOSE_WRITE) != 0) {
          changes.push_back({3, path, u"", w.scanMask, w.location});
        }
      }
    }
    // A file moved out of the watched folders is gone from them.
    for (PendingMove& m : moves) changes.push_back({2, u"", m.oldPath, m.scanMask, m.location});
    for (const Change& c : changes) {
      if (onChange_) onChange_(c.action, c.newPath, c.oldPath, c.scanMask, c.location);
    }
    for (const std::u16string& f : gone) {
      if (onGone_) onGone_(f);
    }
  }
}

}  // namespace qxml
