// qxreg: the registry store from the command line, for installers, tests
// and people (the library's own keys: AutoScan, WatchingAllDrive*, DumpMsg).
//
//   qxreg get    ROOT KEY NAME
//   qxreg set    ROOT KEY NAME (--dword N | --sz TEXT)
//   qxreg delete ROOT KEY [NAME]
//   qxreg list   ROOT KEY
//
// ROOT is HKCU or HKLM; KEY uses backslashes ("Software\Morvane\Common\QXML").
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

using qxml::RegKey;
using qxml::RegRoot;

// Reads and changes the registry store, one operation per run. main checks for help, parses the
// root, converts the key to UTF-16 and hands over to Get, Set, Delete or List, each of which opens
// its own RegKey. Store errors go through FailStatus to stderr and become exit code 1, while too
// few arguments give 2. FormatValue and TypeName turn stored data into the printed text.
const char kUsage[] =
    "usage: qxreg get    ROOT KEY NAME\n"
    "       qxreg set    ROOT KEY NAME (--dword N | --sz TEXT)\n"
    "       qxreg delete ROOT KEY [NAME]\n"
    "       qxreg list   ROOT KEY\n"
    "\n"
    "ROOT is HKCU or HKLM. KEY is a backslash-separated path such as\n"
    "Software\\Morvane\\Common\\QXML. N is decimal or 0x-hexadecimal (0 to\n"
    "4294967295). get prints a REG_DWORD value in decimal, a REG_SZ value as\n"
    "text and any other value as hexadecimal bytes. delete without NAME\n"
    "deletes the key with everything below it. list prints the subkeys (with a\n"
    "trailing backslash), then the values as NAME TYPE DATA.\n"
    "The store lives in $QXML_REGISTRY_DIR, else $XDG_CONFIG_HOME/qxml-registry.\n";

// Returns the exit code as well as printing, so that callers can report and leave in one
// statement.
int Fail(const std::string& msg) {
  std::fprintf(stderr, "qxreg: %s\n", msg.c_str());
  return 1;
}

// The number is printed beside the text, so a status without a case here, shown as "error", can
// still be told apart.
int FailStatus(const std::string& what, LONG status) {
  const char* text = "error";
  switch (status) {
    case qxml::ERROR_FILE_NOT_FOUND: text = "not found"; break;
    case qxml::ERROR_KEY_DELETED: text = "key was deleted"; break;
    case qxml::ERROR_INVALID_PARAMETER: text = "invalid name or data"; break;
    case qxml::ERROR_REGISTRY_CORRUPT: text = "registry store is corrupt"; break;
    case qxml::ERROR_CANTREAD: text = "cannot read the registry store"; break;
    case qxml::ERROR_CANTWRITE: text = "cannot write the registry store"; break;
    case qxml::ERROR_ACCESS_DENIED: text = "access denied"; break;
    default: break;
  }
  return Fail(what + ": " + text + " (" + std::to_string(status) + ")");
}

// Matches case-sensitively and also takes the long root names. *root is written only on success.
bool ParseRoot(const std::string& s, RegRoot* root) {
  if (s == "HKCU" || s == "HKEY_CURRENT_USER") {
    *root = RegRoot::kCurrentUser;
    return true;
  }
  if (s == "HKLM" || s == "HKEY_LOCAL_MACHINE") {
    *root = RegRoot::kLocalMachine;
    return true;
  }
  return false;
}

// Signs are refused up front because strtoull would accept "-1" and wrap it to a huge value. The
// range check then keeps the result within 32 bits: 4294967295 passes, 4294967296 does not.
bool ParseDword(const char* s, DWORD* out) {
  if (s == nullptr || *s == '\0' || *s == '-' || *s == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

// Chooses the output form by type. A REG_DWORD whose data is not exactly four bytes falls through
// to the hexadecimal form, as do the types without a case here.
std::string FormatValue(DWORD type, const std::vector<BYTE>& data) {
  if (type == qxml::REG_DWORD && data.size() == 4) {
    // Little-endian: bytes 2A 01 00 00 give 0x12A, printed as 298. Each byte is widened to DWORD
    // first, so that the shift by 24 happens in unsigned arithmetic.
    const DWORD v = DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
    return std::to_string(v);
  }
  if (type == qxml::REG_SZ || type == qxml::REG_EXPAND_SZ) {
    std::u16string s;
    // Takes two bytes per UTF-16 unit, low byte first, so E9 00 becomes U+00E9. An odd last byte
    // is ignored, and the text ends at the first zero unit, which keeps the terminator out of the
    // output.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      s.push_back(c);
    }
    return qxml::Utf16ToUtf8(s);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : data) {
    // High digit first: 0x4F is written as "4f", and the bytes stay in stored order.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Type codes without a case share the name REG_NONE with real REG_NONE values.
const char* TypeName(DWORD type) {
  switch (type) {
    case qxml::REG_SZ: return "REG_SZ";
    case qxml::REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case qxml::REG_BINARY: return "REG_BINARY";
    case qxml::REG_DWORD: return "REG_DWORD";
    case qxml::REG_MULTI_SZ: return "REG_MULTI_SZ";
    case qxml::REG_QWORD: return "REG_QWORD";
    default: return "REG_NONE";
  }
}

int Get(RegRoot root, const std::u16string& key, const std::u16string& name) {
  RegKey k;
  LONG r = k.Open(root, key);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot open key", r);
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the size; the second fills a buffer of that
  // size.
  r = k.QueryValue(name, &type, nullptr, &size);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot read value", r);
  std::vector<BYTE> data(size);
  r = k.QueryValue(name, &type, data.data(), &size);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot read value", r);
  // The second query can change size, so the buffer is cut to what it reported before formatting.
  data.resize(size);
  std::printf("%s\n", FormatValue(type, data).c_str());
  return 0;
}

// Here i is the index of the option that follows NAME. Exactly two arguments must remain from
// there, the option and its value.
int Set(RegRoot root, const std::u16string& key, const std::u16string& name, int argc, char** argv,
        int i) {
  if (i + 2 != argc) return Fail("set needs exactly one of --dword N or --sz TEXT (see --help)");
  RegKey k;
  LONG r;
  if (std::strcmp(argv[i], "--dword") == 0) {
    DWORD v = 0;
    // The number is parsed before Create is called, so a bad N is reported without touching the
    // key.
    if (!ParseDword(argv[i + 1], &v)) return Fail(std::string("not a DWORD: ") + argv[i + 1]);
    r = k.Create(root, key);
    if (r == qxml::ERROR_SUCCESS) r = k.SetDword(name, v);
  } else if (std::strcmp(argv[i], "--sz") == 0) {
    r = k.Create(root, key);
    if (r == qxml::ERROR_SUCCESS) r = k.SetString(name, qxml::Utf8ToUtf16(argv[i + 1]));
  } else {
    return Fail(std::string("unknown option: ") + argv[i]);
  }
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot write value", r);
  return 0;
}

// A null name means the whole key, while a pointer to an empty string still means a value, the one
// List shows as "(default)".
int Delete(RegRoot root, const std::u16string& key, const std::u16string* name) {
  RegKey k;
  LONG r;
  if (name != nullptr) {
    r = k.Open(root, key);
    if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot open key", r);
    r = k.DeleteValue(*name);
    if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot delete value", r);
    return 0;
  }
  // The key is deleted, with its tree, through its parent.
  std::u16string path = key;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  // Trailing backslashes are gone by now, otherwise the leaf would be empty. "Software\Morvane\"
  // gives parent "Software" and leaf "Morvane"; plain "Software" gives an empty parent, opened
  // directly under the root.
  const size_t slash = path.find_last_of(u'\\');
  const std::u16string parent = slash == std::u16string::npos ? u"" : path.substr(0, slash);
  const std::u16string leaf = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // Reached with an empty KEY or one made only of backslashes. Stopping here keeps DeleteTree from
  // being called without a subkey name.
  if (leaf.empty()) return Fail("refusing to delete a root or an empty key name");
  r = k.Open(root, parent);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot open parent key", r);
  r = k.DeleteTree(leaf);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot delete key", r);
  return 0;
}

int List(RegRoot root, const std::u16string& key) {
  RegKey k;
  LONG r = k.Open(root, key);
  if (r != qxml::ERROR_SUCCESS) return FailStatus("cannot open key", r);
  std::u16string name;
  // Subkeys come first, by index from 0, with a trailing backslash that sets them apart from the
  // values below.
  for (DWORD i = 0; k.EnumKey(i, &name) == qxml::ERROR_SUCCESS; ++i) {
    std::printf("%s\\\n", qxml::Utf16ToUtf8(name).c_str());
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  for (DWORD i = 0; k.EnumValue(i, &name, &type, &data) == qxml::ERROR_SUCCESS; ++i) {
    // The converted name is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid throughout the printf call.
    std::printf("%s %s %s\n", name.empty() ? "(default)" : qxml::Utf16ToUtf8(name).c_str(),
                TypeName(type), FormatValue(type, data).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for before the argument count is checked, so "qxreg --help" alone works.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The shortest valid call is a command, ROOT and KEY, which makes argc 4 with the program name.
  // Past this check argv[1] to argv[3] can be read freely.
  if (argc < 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  RegRoot root;
  if (!ParseRoot(argv[2], &root)) return Fail(std::string("unknown root: ") + argv[2] + " (HKCU or HKLM)");
  const std::u16string key = qxml::Utf8ToUtf16(argv[3]);
  if (cmd == "get") {
    if (argc != 5) return Fail("get needs ROOT KEY NAME (see --help)");
    return Get(root, key, qxml::Utf8ToUtf16(argv[4]));
  }
  if (cmd == "set") {
    if (argc < 5) return Fail("set needs ROOT KEY NAME and a value (see --help)");
    // Index 5 is the first argument after NAME. Set does the remaining count check itself, so this
    // branch only makes sure that NAME is present.
    return Set(root, key, qxml::Utf8ToUtf16(argv[4]), argc, argv, 5);
  }
  if (cmd == "delete") {
    // An argument count of 5 selects deletion of one value and 4 deletion of the key with its
    // tree, so leaving out NAME widens what is removed.
    if (argc == 5) {
      const std::u16string name = qxml::Utf8ToUtf16(argv[4]);
      return Delete(root, key, &name);
    }
    if (argc != 4) return Fail("delete needs ROOT KEY [NAME] (see --help)");
    return Delete(root, key, nullptr);
  }
  if (cmd == "list") {
    if (argc != 4) return Fail("list needs ROOT KEY (see --help)");
    return List(root, key);
  }
  return Fail("unknown command: " + cmd + " (see --help)");
}
