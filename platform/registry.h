// Registry stand-in: RegCreateKeyEx, RegOpenKeyEx, RegQueryValueEx,
// RegSetValueEx, RegDeleteValue, RegDeleteKey / RegDeleteTree,
// RegEnumKeyEx, RegEnumValue and RegQueryInfoKey over two roots,
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
//
// Storage: one store file per root in the registry folder,
//   $QXML_REGISTRY_DIR when set (tests), else
//   $XDG_CONFIG_HOME/qxml-registry (default ~/.config/qxml-registry),
// named HKCU.store and HKLM.store, each guarded by flock on a lock file
// beside it (HKCU.lock, HKLM.lock): readers take it shared, writers
// exclusive. A writer rewrites the whole store into a temporary file and
// renames it over the store, so the store is never half-written, even after
// kill -9. Against a power loss, the first write of a process and then one
// write every two seconds is synced before its rename; before the first
// write that is not, the synced store is kept as HKCU.store.bak (a hard
// link), read in place of a store found damaged, and removed by the next
// synced write. A power loss may lose the last writes (the Windows registry
// too flushes lazily), never the store. Several processes (the library and
// the service) may use the same keys at once. The folder is read from the
// environment at each call.
//
// Differences from the Windows registry: key and value names compare
// case-insensitively on a-z only; access rights are not kept (every opened
// key may be written); a key path uses backslashes, and empty components
// ("A\\B", a leading or trailing backslash) are ignored; no change
// notification, no volatile keys, no security.
//
// Statuses are Win32 error numbers (platform/error.h): ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND (no such key or value), ERROR_MORE_DATA,
// ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED (the opened key was deleted),
// ERROR_INVALID_PARAMETER, ERROR_REGISTRY_CORRUPT (store unreadable),
// ERROR_CANTREAD / ERROR_CANTWRITE (I/O).
#ifndef QXML_PLATFORM_REGISTRY_H_
#define QXML_PLATFORM_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "qxml/base.h"

namespace qxml {

enum class RegRoot { kCurrentUser, kLocalMachine };

// Value types (the Windows numbers).
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Longest key-name component and value name, in UTF-16 units.
constexpr size_t kRegMaxKeyNameLength = 255;
constexpr size_t kRegMaxValueNameLength = 16383;
// Largest value data, in bytes.
constexpr DWORD kRegMaxValueSize = 1u << 20;

// The folder that holds the stores (see above), without a trailing slash.
std::string RegistryDirectory();

// One value for RegKey::SetValues.
struct RegValueData {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  static RegValueData Dword(std::u16string_view name, DWORD value);
  static RegValueData String(std::u16string_view name, std::u16string_view value);
};

// An opened key: the root and the path of the key (as first created). The
// handle holds no lock and no open file; every call reads or rewrites the
// store under its lock, so what another process wrote is seen at once.
// A RegKey may be used by several threads at once once it is open; Open,
// Create and Close must not race with other calls on the same object.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = default;
  RegKey& operator=(const RegKey&) = default;
  ~RegKey() = default;

  // RegCreateKeyEx: opens root\subKey, creating it and its missing parents.
  // *created (may be NULL) tells whether the key was new. An empty subKey
  // opens the root itself. On failure the object is closed.
  [[nodiscard]] LONG Create(RegRoot root, std::u16string_view subKey, bool* created = nullptr);
  // RegOpenKeyEx: opens an existing key; ERROR_FILE_NOT_FOUND when it does
  // not exist. On failure the object is closed.
  [[nodiscard]] LONG Open(RegRoot root, std::u16string_view subKey);
  // RegCloseKey. Always ERROR_SUCCESS.
  LONG Close();
  bool IsOpen() const { return open_; }
  RegRoot Root() const { return root_; }
  // The key's path below its root, components joined by "\".
  const std::u16string& Path() const { return path_; }

  // RegQueryValueEx. type (may be NULL) receives the type. size must not be
  // NULL; on entry *size is the room of data in bytes. data NULL: *size =
  // the value's size, ERROR_SUCCESS. Room too small: *size = the size,
  // ERROR_MORE_DATA, data unchanged. Else the bytes are copied and *size
  // set to their count. A missing value: ERROR_FILE_NOT_FOUND, outputs
  // unchanged. An empty name is the key's default value.
  [[nodiscard]] LONG QueryValue(std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) const;
  // A DWORD read: RegQueryValueEx into a zeroed 4-byte buffer, whatever the
  // type. *value = those 4 bytes (little-endian) on success (a value shorter
  // than 4 bytes is zero-filled), 0 on any failure; ERROR_MORE_DATA when the
  // value has more than 4 bytes.
  [[nodiscard]] LONG QueryDword(std::u16string_view name, DWORD* value) const;
  // A REG_SZ or REG_EXPAND_SZ value without its terminator (the text ends
  // at the first NUL unit). ERROR_UNSUPPORTED_TYPE for another type. On
  // failure *value is emptied.
  [[nodiscard]] LONG QueryString(std::u16string_view name, std::u16string* value) const;

  // RegSetValueEx: creates or replaces the value (the name keeps the case
  // it was first given). ERROR_INVALID_PARAMETER for a name or data that is
  // too long, or data NULL with size > 0.
  [[nodiscard]] LONG SetValue(std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
  // REG_DWORD, 4 bytes little-endian.
  [[nodiscard]] LONG SetDword(std::u16string_view name, DWORD value);
  // REG_SZ stored as UTF-16LE with its terminating NUL unit.
  [[nodiscard]] LONG SetString(std::u16string_view name, std::u16string_view value);
  // Sets every value of values, as SetValue would one by one, in a single
  // rewrite of the store; when one of them is invalid nothing is set.
  [[nodiscard]] LONG SetValues(const std::vector<RegValueData>& values);
  // RegDeleteValue: ERROR_FILE_NOT_FOUND when there is no such value.
  [[nodiscard]] LONG DeleteValue(std::u16string_view name);

  // RegEnumKeyEx: the name of subkey number index, subkeys in the order of
  // their upper-cased names. ERROR_NO_MORE_ITEMS past the last one.
  [[nodiscard]] LONG EnumKey(DWORD index, std::u16string* name) const;
  // RegEnumValue: the values in the order they were first set.
  [[nodiscard]] LONG EnumValue(DWORD index, std::u16string* name, DWORD* type,
                 std::vector<BYTE>* data) const;
  // RegQueryInfoKey: counts of subkeys and values (either may be NULL).
  [[nodiscard]] LONG QueryInfo(DWORD* subKeys, DWORD* values) const;

  // RegDeleteKey: deletes the subkey (a path below this key) when it has no
  // subkeys of its own (ERROR_ACCESS_DENIED otherwise, as Windows).
  [[nodiscard]] LONG DeleteSubKey(std::u16string_view subKey);
  // RegDeleteTree: deletes the subkey with everything below it; an empty
  // subKey deletes this key's values and subkeys (the key itself stays).
  [[nodiscard]] LONG DeleteTree(std::u16string_view subKey);

 private:
  bool open_ = false;
  RegRoot root_ = RegRoot::kCurrentUser;
  std::u16string path_;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_REGISTRY_H_
