// RegKey: each call reads or rewrites the store of its root under the store
// lock (platform/registry_store.h). The key is found again by its path at
// every call, so a key deleted meanwhile (by any process) answers
// ERROR_KEY_DELETED.
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>

#include "platform/registry_store.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace qxml {

using regstore::Node;
using regstore::Value;

// The override is returned as given, while XDG_CONFIG_HOME counts only when absolute; a relative
// or unset one falls back to .config under HomeFolder().
std::string RegistryDirectory() {
  const char* over = std::getenv("QXML_REGISTRY_DIR");
  if (over != nullptr && over[0] != '\0') return over;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The trimming loop keeps a lone slash, so a base of "/" is emptied here and gives
  // "/qxml-registry" instead of a double slash.
  return (base == "/" ? std::string() : base) + "/qxml-registry";
}

namespace {

// Inverse of SplitKeyPath for the non-empty names it yields: A and B give "A\B", and no parts give
// the empty path, which stands for the root.
std::u16string JoinParts(const std::vector<std::u16string>& parts) {
  std::u16string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += u'\\';
    s += p;
  }
  return s;
}

}  // namespace

// Walks the path inside one exclusive Modify, adding each missing level. The object is closed
// first and its fields are set after the save succeeded, so a failed write leaves it closed.
LONG RegKey::Create(RegRoot root, std::u16string_view subKey, bool* created) {
  Close();
  if (created != nullptr) *created = false;
  std::vector<std::u16string> parts;
  if (!regstore::SplitKeyPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  bool made = false;
  const LONG r = regstore::Modify(root, [&](Node& tree, bool* changed) -> LONG {
    Node* n = &tree;
    for (const auto& p : parts) {
      bool added = false;
      n = n->FindOrAddChild(p, &added);
      // With A present, creating "A\B\C" adds B and C and made stays true; with all three present
      // it stays false, so Modify skips the rewrite.
      made = made || added;
      // The stored spelling is kept, not the caller's: "SOFTWARE" where "Software" exists yields
      // the path "Software".
      names.push_back(n->name);
    }
    *changed = made;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  open_ = true;
  root_ = root;
  path_ = JoinParts(names);
  if (created != nullptr) *created = made;
  return ERROR_SUCCESS;
}

// An empty path opens the root even when the registry folder does not exist: Read then hands over
// an empty tree and the loop runs zero times.
LONG RegKey::Open(RegRoot root, std::u16string_view subKey) {
  Close();
  std::vector<std::u16string> parts;
  if (!regstore::SplitKeyPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  const LONG r = regstore::Read(root, [&](const Node& tree) -> LONG {
    const Node* n = &tree;
    for (const auto& p : parts) {
      n = n->FindChild(p);
      if (n == nullptr) return ERROR_FILE_NOT_FOUND;
      names.push_back(n->name);
    }
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  open_ = true;
  root_ = root;
  path_ = JoinParts(names);
  return ERROR_SUCCESS;
}

LONG RegKey::Close() {
  open_ = false;
  path_.clear();
  return ERROR_SUCCESS;
}

namespace {

// Runs fn on this key's node inside a read of the store.
template <typename F>
[[nodiscard]] LONG ReadKey(const RegKey& key, F fn) {
  if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!regstore::SplitKeyPath(key.Path(), &parts)) return ERROR_INVALID_PARAMETER;
  return regstore::Read(key.Root(), [&](const Node& tree) -> LONG {
    const Node* n = regstore::Walk(tree, parts);
    // The root has no parts, so Walk returns it at once and a handle on the root does not get this
    // status.
    if (n == nullptr) return ERROR_KEY_DELETED;
    return fn(*n);
  });
}

// Counterpart for writing: fn edits the loaded tree and must set *changed, or the edit is dropped
// unsaved; an error from fn drops it too. fn runs while the exclusive flock is held, so it must
// not call a RegKey method on the same root: that would open the lock file again and wait forever.
template <typename F>
[[nodiscard]] LONG ModifyKey(const RegKey& key, F fn) {
  if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!regstore::SplitKeyPath(key.Path(), &parts)) return ERROR_INVALID_PARAMETER;
  return regstore::Modify(key.Root(), [&](Node& tree, bool* changed) -> LONG {
    Node* n = regstore::Walk(tree, parts);
    if (n == nullptr) return ERROR_KEY_DELETED;
    return fn(*n, changed);
  });
}

}  // namespace

LONG RegKey::QueryValue(std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) const {
  // Both pointers may be null, which tests for existence and type; a buffer without a size is
  // refused since its room is unknown.
  if (size == nullptr && data != nullptr) return ERROR_INVALID_PARAMETER;
  return ReadKey(*this, [&](const Node& n) -> LONG {
    const Value* v = n.FindValue(name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    // Delivered before the size test, so a caller that gets ERROR_MORE_DATA learns the type as
    // well.
    if (type != nullptr) *type = v->type;
    if (size == nullptr) return ERROR_SUCCESS;
    const DWORD need = static_cast<DWORD>(v->data.size());
    if (data != nullptr) {
      if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
      }
      if (need > 0) std::memcpy(data, v->data.data(), need);
    }
    *size = need;
    return ERROR_SUCCESS;
  });
}

LONG RegKey::QueryDword(std::u16string_view name, DWORD* value) const {
  // The zeroes stand for missing high bytes: a stored 01 02 reads as 0x0201, that is 513.
  BYTE b[4] = {0, 0, 0, 0};
  DWORD size = sizeof b;
  const LONG r = QueryValue(name, nullptr, b, &size);
  if (value != nullptr) {
    *value = r == ERROR_SUCCESS ? (DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 |
                                   DWORD{b[3]} << 24)
                                : 0;
  }
  return r;
}

LONG RegKey::QueryString(std::u16string_view name, std::u16string* value) const {
  if (value != nullptr) value->clear();
  return ReadKey(*this, [&](const Node& n) -> LONG {
    const Value* v = n.FindValue(name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    if (value == nullptr) return ERROR_SUCCESS;
    // Comparing i + 1 with the size, not i with size - 1, keeps empty data from wrapping round. An
    // odd last byte is ignored: 5 bytes give two units.
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
      if (c == 0) break;
      value->push_back(c);
    }
    return ERROR_SUCCESS;
  });
}

namespace {

// An empty value may come with a null pointer, as data() of an empty vector may return one.
bool ValidValue(std::u16string_view name, const BYTE* data, DWORD size) {
  return name.size() <= kRegMaxValueNameLength && size <= kRegMaxValueSize &&
         (data != nullptr || size == 0);
}

// Sets one value of n; *changed only when its type or bytes differ from
// what n holds (a value set to what it holds leaves the store file alone).
void PutValue(Node& n, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
              bool* changed) {
  Value* v = n.FindValue(name);
  // The sizes are compared before memcmp, which keeps it within both buffers and away from the
  // null pointers of empty data.
  if (v != nullptr && v->type == type && v->data.size() == size &&
      (size == 0 || std::memcmp(v->data.data(), data, size) == 0)) {
    return;
  }
  // A new value is added without bytes and filled by the lines below; an existing one keeps its
  // stored name, so its type and bytes alone change.
  if (v == nullptr) v = n.AddValue(Value{std::u16string(name), type, {}});
  v->type = type;
  v->data.assign(data, data + size);
  *changed = true;
}

}  // namespace

RegValueData RegValueData::Dword(std::u16string_view name, DWORD value) {
  // Low byte first: 0x12345678 becomes 78 56 34 12, the order QueryDword puts together again.
  return RegValueData{std::u16string(name), REG_DWORD,
                      {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                       static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)}};
}

RegValueData RegValueData::String(std::u16string_view name, std::u16string_view value) {
  RegValueData v{std::u16string(name), REG_SZ, {}};
  // "Hi" needs (2 + 1) * 2 = 6 bytes: 48 00 69 00 00 00.
  v.data.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    v.data.push_back(static_cast<BYTE>(c));
    v.data.push_back(static_cast<BYTE>(c >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

LONG RegKey::SetValue(std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  if (!ValidValue(name, data, size)) return ERROR_INVALID_PARAMETER;
  return ModifyKey(*this, [&](Node& n, bool* changed) -> LONG {
    PutValue(n, name, type, data, size, changed);
    return ERROR_SUCCESS;
  });
}

LONG RegKey::SetValues(const std::vector<RegValueData>& values) {
  for (const RegValueData& v : values) {
    // Compared before the cast to DWORD, which would cut a length of 2^32 + 1 to 1 and let it
    // through.
    if (v.data.size() > kRegMaxValueSize ||
        !ValidValue(v.name, v.data.data(), static_cast<DWORD>(v.data.size()))) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  return ModifyKey(*this, [&](Node& n, bool* changed) -> LONG {
    // A name repeated in the list is set in turn, so the last one wins. PutValue does not reset
    // *changed, so one real difference is enough to save.
    for (const RegValueData& v : values) {
      PutValue(n, v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()), changed);
    }
    return ERROR_SUCCESS;
  });
}

LONG RegKey::SetDword(std::u16string_view name, DWORD value) {
  const RegValueData v = RegValueData::Dword(name, value);
  return SetValue(name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

LONG RegKey::SetString(std::u16string_view name, std::u16string_view value) {
  // Counted in units before anything is copied: the limit is 2^20 / 2 = 524288 with the NUL, so a
  // text of 524287 units still fits.
  if (value.size() + 1 > kRegMaxValueSize / 2) return ERROR_INVALID_PARAMETER;
  const RegValueData v = RegValueData::String(name, value);
  return SetValue(name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

LONG RegKey::DeleteValue(std::u16string_view name) {
  return ModifyKey(*this, [&](Node& n, bool* changed) -> LONG {
    if (!n.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// The store is loaded anew at each call, so an index holds only while no subkey comes or goes:
// once subkey 0 is deleted, the former number 1 is number 0.
LONG RegKey::EnumKey(DWORD index, std::u16string* name) const {
  return ReadKey(*this, [&](const Node& n) -> LONG {
    if (index >= n.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = n.subkeys.begin();
    std::advance(it, index);
    // The map's own key is upper-cased; the node holds the spelling to show.
    if (name != nullptr) *name = it->second->name;
    return ERROR_SUCCESS;
  });
}

LONG RegKey::EnumValue(DWORD index, std::u16string* name, DWORD* type,
                       std::vector<BYTE>* data) const {
  return ReadKey(*this, [&](const Node& n) -> LONG {
    if (index >= n.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = n.values[index];
    if (name != nullptr) *name = v.name;
    if (type != nullptr) *type = v.type;
    if (data != nullptr) *data = v.data;
    return ERROR_SUCCESS;
  });
}

LONG RegKey::QueryInfo(DWORD* subKeys, DWORD* values) const {
  return ReadKey(*this, [&](const Node& n) -> LONG {
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(n.subkeys.size());
    if (values != nullptr) *values = static_cast<DWORD>(n.values.size());
    return ERROR_SUCCESS;
  });
}

namespace {

// Serves both deletions. ERROR_KEY_DELETED means that the opened key itself is gone,
// ERROR_FILE_NOT_FOUND that the path below it does not exist.
LONG DeleteBelow(const RegKey& key, std::u16string_view subKey, bool tree) {
  std::vector<std::u16string> parts;
  if (!regstore::SplitKeyPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  return ModifyKey(key, [&](Node& n, bool* changed) -> LONG {
    if (parts.empty()) {
      if (!tree) return ERROR_INVALID_PARAMETER;
      *changed = !n.values.empty() || !n.subkeys.empty();
      // *changed has to be worked out before this clearing; afterwards both containers are empty
      // and the deletion would go unsaved.
      n.ClearValues();
      n.subkeys.clear();
      return ERROR_SUCCESS;
    }
    std::vector<std::u16string> parentParts(parts.begin(), parts.end() - 1);
    Node* parent = regstore::Walk(n, parentParts);
    if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
    // Subkeys are keyed by upper-cased name, so the raw spelling could miss. For "A\B\C" the
    // parent is "A\B" and C is looked up here.
    auto it = parent->subkeys.find(ToUpper(parts.back()));
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    if (!tree && !it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // A node owns its children, so erasing this one entry drops the whole subtree.
    parent->subkeys.erase(it);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegKey::DeleteSubKey(std::u16string_view subKey) { return DeleteBelow(*this, subKey, false); }

LONG RegKey::DeleteTree(std::u16string_view subKey) { return DeleteBelow(*this, subKey, true); }

}  // namespace qxml
