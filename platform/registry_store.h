// The store behind platform/registry.h: the key tree of one root, its text
// form, and the locked read / read-modify-write of its file. Internal to the
// registry; other code uses RegKey.
#ifndef QXML_PLATFORM_REGISTRY_STORE_H_
#define QXML_PLATFORM_REGISTRY_STORE_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace qxml {
namespace regstore {

struct Value {
  std::u16string name;  // as first set
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Node {
  std::u16string name;        // as first created
  // In the order first set. Read freely; change only through AddValue,
  // RemoveValue and ClearValues, which keep the name index.
  std::vector<Value> values;
  std::map<std::u16string, std::unique_ptr<Node>> subkeys;  // by upper-cased name

  Value* FindValue(std::u16string_view name);
  const Value* FindValue(std::u16string_view name) const;
  // Adds a value that FindValue does not find; returns it.
  Value* AddValue(Value v);
  [[nodiscard]] bool RemoveValue(std::u16string_view name);
  void ClearValues();
  Node* FindChild(std::u16string_view name) const;
  // The child FindChild finds, or a new child with that name; *made (when
  // given) tells whether it was new.
  Node* FindOrAddChild(std::u16string_view name, bool* made = nullptr);

 private:
  void Reindex();
  std::unordered_map<std::u16string, size_t> index_;  // upper-cased name -> values[i]
};

// Splits a key path at backslashes, dropping empty components. False when a
// component is longer than kRegMaxKeyNameLength.
[[nodiscard]] bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* parts);
// The node at parts below root, or NULL.
Node* Walk(const Node& root, const std::vector<std::u16string>& parts);

// Text form of a tree, and its parser (ERROR_REGISTRY_CORRUPT for text that
// is not a complete store).
std::string Serialize(const Node& root);
[[nodiscard]] LONG Deserialize(std::string_view text, Node* root);

// Runs fn on the root's tree under a shared lock. A store that does not
// exist yet reads as an empty tree.
[[nodiscard]] LONG Read(RegRoot root, const std::function<LONG(const Node&)>& fn);
// Runs fn on the tree under the exclusive lock; when fn succeeds and sets
// *changed, the tree is written back (temporary file, rename; the file is
// synced before the rename on the first write of the process and then at
// most once in the lazy-sync interval, the last synced store being kept as
// <store>.bak, which a read takes when the store is found damaged).
[[nodiscard]] LONG Modify(RegRoot root, const std::function<LONG(Node&, bool* changed)>& fn);
// The lazy-sync interval (2 s unless set; 0 syncs every write). Setting it
// also forgets when each store was last synced.
void SetLazySyncInterval(std::chrono::milliseconds interval);

}  // namespace regstore
}  // namespace qxml

#endif  // QXML_PLATFORM_REGISTRY_STORE_H_
