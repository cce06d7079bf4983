// Store file format (UTF-8 text, one record a line):
//   QXMLREG 1
//   K :<key path>                       every key, parents before children
//   V :<value name> <type> <hex bytes>  the values of the key above
//   END
// Names are written after a ':' (so an empty name stays visible), with '%',
// blanks, control bytes and DEL escaped as %XX. A store without its END
// line is not complete and is refused, never read half.
#include "platform/atomic_files.h"
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/text.h"

namespace qxml {
namespace regstore {

namespace {

constexpr char kHeader[] = "QXMLREG 1";
constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendEscaped(std::string* out, std::u16string_view name) {
  out->push_back(':');
  for (unsigned char c : Utf16ToUtf8(name)) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

bool Unescape(std::string_view field, std::u16string* out) {
  if (field.empty() || field[0] != ':') return false;
  std::string bytes;
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] == '%') {
      if (i + 2 >= field.size()) return false;
      const int hi = HexValue(field[i + 1]);
      const int lo = HexValue(field[i + 2]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(field[i]);
    }
  }
  *out = Utf8ToUtf16(bytes);
  return true;
}

void SerializeNode(const Node& node, const std::u16string& path, std::string* out) {
  *out += "K ";
  AppendEscaped(out, path);
  *out += '\n';
  for (const Value& v : node.values) {
    *out += "V ";
    AppendEscaped(out, v.name);
    *out += ' ';
    *out += std::to_string(v.type);
    *out += ' ';
    if (v.data.empty()) *out += '-';
    for (BYTE b : v.data) {
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    }
    *out += '\n';
  }
  for (const auto& [upper, child] : node.subkeys) {
    SerializeNode(*child, path.empty() ? child->name : path + u"\\" + child->name, out);
  }
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i <= line.size()) {
    const size_t j = line.find(' ', i);
    const size_t end = j == std::string_view::npos ? line.size() : j;
    f.push_back(line.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return f;
}

// --- files -----------------------------------------------------------------

const char* RootFileStem(RegRoot root) {
  return root == RegRoot::kLocalMachine ? "HKLM" : "HKCU";
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Holds flock on the root's lock file for its life.
class StoreLock {
 public:
  StoreLock(const std::string& lockPath, bool exclusive, bool create) {
    fd_ = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd_ < 0) {
      err_ = errno;
      return;
    }
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        err_ = errno;
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }
  int err() const { return err_; }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// Reads the store file; a missing file gives the empty text and true.
bool ReadStoreFile(const std::string& path, std::string* text, bool* exists) {
  text->clear();
  *exists = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  const bool complete = ReadFdToEnd(fd, text);
  close(fd);
  return complete;
}

LONG LoadTree(const std::string& storePath, Node* root) {
  std::string text;
  bool exists = false;
  const bool read = ReadStoreFile(storePath, &text, &exists);
  root->ClearValues();
  root->subkeys.clear();
  if (read && !exists) return ERROR_SUCCESS;
  const LONG r = read ? Deserialize(text, root) : ERROR_CANTREAD;
  if (r == ERROR_SUCCESS) return r;
  // A store damaged by a power loss before its data reached the disk: the
  // last synced store is kept beside it while such writes are possible.
  bool backed = false;
  if (!ReadStoreFile(storePath + ".bak", &text, &backed) || !backed ||
      Deserialize(text, root) != ERROR_SUCCESS) {
    root->ClearValues();
    root->subkeys.clear();
    return r;
  }
  return ERROR_SUCCESS;
}

std::mutex g_syncMutex;
std::chrono::milliseconds g_lazySyncInterval{2000};
std::map<std::string, std::chrono::steady_clock::time_point> g_lastSynced;  // by store path

// Whether this save of storePath is to be synced: the first one of the
// process, then one at least every g_lazySyncInterval. Claims the sync.
bool ClaimSync(const std::string& storePath) {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  const auto now = std::chrono::steady_clock::now();
  auto it = g_lastSynced.find(storePath);
  if (it != g_lastSynced.end() && now - it->second < g_lazySyncInterval) return false;
  g_lastSynced[storePath] = now;
  return true;
}

void ForgetSync(const std::string& storePath) {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  g_lastSynced.erase(storePath);
}

// Replaces the store atomically: a reader (or a process killed in the
// middle) sees either the old or the new file, never a part.
//
// Against a power loss the new file must reach the disk before its rename
// does, which an fsync (about a millisecond) ensures. As the Windows
// registry flushes its hives lazily, only one write in g_lazySyncInterval
// is synced. Before the first write that is not, the synced store is kept
// as <store>.bak (a hard link), which LoadTree reads when the store is
// found damaged; the next synced write removes it. So the rule holds at
// every step, under the exclusive lock: without a .bak file the store is
// synced. A power loss may then lose the writes of the last interval (the
// folder is not synced either: the file system commits a rename within
// seconds), but never the store.
LONG SaveTree(const std::string& storePath, const Node& root) {
  const std::string tmp = storePath + ".tmp";
  const std::string backup = storePath + ".bak";
  bool sync = ClaimSync(storePath);
  if (!sync && link(storePath.c_str(), backup.c_str()) != 0 && errno != EEXIST) {
    // No hard links here (or no store yet, when ENOENT): every write is synced.
    sync = true;
  }
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  const std::string text = Serialize(root);
  const bool ok = WriteAllFd(fd, text.data(), text.size()) && (!sync || fsync(fd) == 0);
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), storePath.c_str()) != 0) {
    unlink(tmp.c_str());
    if (sync) ForgetSync(storePath);
    return ERROR_CANTWRITE;
  }
  if (sync) unlink(backup.c_str());
  return ERROR_SUCCESS;
}

}  // namespace

// --- tree ------------------------------------------------------------------

Value* Node::FindValue(std::u16string_view n) {
  auto it = index_.find(ToUpper(n));
  return it == index_.end() ? nullptr : &values[it->second];
}

Value* Node::AddValue(Value v) {
  index_[ToUpper(v.name)] = values.size();
  values.push_back(std::move(v));
  return &values.back();
}

bool Node::RemoveValue(std::u16string_view n) {
  auto it = index_.find(ToUpper(n));
  if (it == index_.end()) return false;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
  Reindex();
  return true;
}

void Node::ClearValues() {
  values.clear();
  index_.clear();
}

void Node::Reindex() {
  index_.clear();
  for (size_t i = 0; i < values.size(); ++i) index_[ToUpper(values[i].name)] = i;
}

const Value* Node::FindValue(std::u16string_view n) const {
  return const_cast<Node*>(this)->FindValue(n);
}

Node* Node::FindChild(std::u16string_view n) const {
  auto it = subkeys.find(ToUpper(n));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Node* Node::FindOrAddChild(std::u16string_view n, bool* made) {
  if (made != nullptr) *made = false;
  Node* c = FindChild(n);
  if (c != nullptr) return c;
  auto child = std::make_unique<Node>();
  child->name = std::u16string(n);
  c = child.get();
  subkeys[ToUpper(n)] = std::move(child);
  if (made != nullptr) *made = true;
  return c;
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* parts) {
  parts->clear();
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) {
      if (j - i > kRegMaxKeyNameLength) return false;
      parts->emplace_back(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return true;
}

Node* Walk(const Node& root, const std::vector<std::u16string>& parts) {
  Node* n = const_cast<Node*>(&root);
  for (const auto& p : parts) {
    n = n->FindChild(p);
    if (n == nullptr) return nullptr;
  }
  return n;
}

std::string Serialize(const Node& root) {
  std::string out = kHeader;
  out += '\n';
  SerializeNode(root, u"", &out);
  out += "END\n";
  return out;
}

LONG Deserialize(std::string_view text, Node* root) {
  root->ClearValues();
  root->subkeys.clear();
  Node* current = nullptr;
  bool header = false;
  bool end = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return ERROR_REGISTRY_CORRUPT;  // cut line
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (end) return ERROR_REGISTRY_CORRUPT;  // text after END
    if (!header) {
      if (line != kHeader) return ERROR_REGISTRY_CORRUPT;
      header = true;
      continue;
    }
    if (line == "END") {
      end = true;
      continue;
    }
    const auto f = SplitFields(line);
    if (f.size() == 2 && f[0] == "K") {
      std::u16string path;
      std::vector<std::u16string> parts;
      if (!Unescape(f[1], &path) || !SplitKeyPath(path, &parts)) return ERROR_REGISTRY_CORRUPT;
      Node* n = root;
      for (const auto& p : parts) n = n->FindOrAddChild(p);
      current = n;
    } else if (f.size() == 4 && f[0] == "V" && current != nullptr) {
      Value v;
      if (!Unescape(f[1], &v.name)) return ERROR_REGISTRY_CORRUPT;
      char* endp = nullptr;
      const std::string typeText(f[2]);
      const unsigned long type = std::strtoul(typeText.c_str(), &endp, 10);
      if (typeText.empty() || *endp != '\0' || type > 0xFFFFFFFFul) return ERROR_REGISTRY_CORRUPT;
      v.type = static_cast<DWORD>(type);
      if (f[3] != "-") {
        if (f[3].size() % 2 != 0) return ERROR_REGISTRY_CORRUPT;
        v.data.reserve(f[3].size() / 2);
        for (size_t i = 0; i < f[3].size(); i += 2) {
          const int hi = HexValue(f[3][i]);
          const int lo = HexValue(f[3][i + 1]);
          if (hi < 0 || lo < 0) return ERROR_REGISTRY_CORRUPT;
          v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
      }
      if (Value* old = current->FindValue(v.name)) {
        *old = std::move(v);
      } else {
        current->AddValue(std::move(v));
      }
    } else {
      return ERROR_REGISTRY_CORRUPT;
    }
  }
  return header && end ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

// --- locked access ---------------------------------------------------------

LONG Read(RegRoot root, const std::function<LONG(const Node&)>& fn) {
  const std::string dir = RegistryDirectory();
  const std::string stem = dir + "/" + RootFileStem(root);
  Node tree;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return fn(tree);  // nothing stored yet
  StoreLock lock(stem + ".lock", /*exclusive=*/false, /*create=*/true);
  if (!lock.ok()) {
    // A read-only folder without a lock file: read without the lock; the
    // store is replaced by rename, so the read still sees one whole file.
    if (lock.err() != EACCES && lock.err() != EROFS && lock.err() != ENOENT) return ERROR_CANTREAD;
  }
  const LONG r = LoadTree(stem + ".store", &tree);
  if (r != ERROR_SUCCESS) return r;
  return fn(tree);
}

LONG Modify(RegRoot root, const std::function<LONG(Node&, bool* changed)>& fn) {
  const std::string dir = RegistryDirectory();
  if (!MakeDirs(dir)) return ERROR_CANTWRITE;
  const std::string stem = dir + "/" + RootFileStem(root);
  StoreLock lock(stem + ".lock", /*exclusive=*/true, /*create=*/true);
  if (!lock.ok()) return ERROR_CANTWRITE;
  Node tree;
  const std::string store = stem + ".store";
  LONG r = LoadTree(store, &tree);
  if (r != ERROR_SUCCESS) return r;
  bool changed = false;
  r = fn(tree, &changed);
  if (r != ERROR_SUCCESS || !changed) return r;
  return SaveTree(store, tree);
}

void SetLazySyncInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  g_lazySyncInterval = interval;
  g_lastSynced.clear();
}

}  // namespace regstore
}  // namespace qxml
