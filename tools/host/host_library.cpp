/*
 * Keeps the process-wide choice of library file and client mode, loads that library, and turns
 * command-line words into values the library takes and result codes into text. Option parsing has
 * to come first: TakeLibOption stores the path that LibrarySession::Open later reads through
 * LibraryPath, and OpenLocal reads the client flag. Open also loads the drive table that
 * ToWindowsPath and DatabaseFolderText rely on, so paths are to be converted after it. Close lets
 * go of the object before it asks the library whether it could be unloaded.
 */
#include "tools/host/host_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/text.h"
#include "qxml/result_codes.h"
#include "tools/host/host_text.h"

namespace qxmlhost {

namespace {

std::string g_libraryPath;
bool g_clientMode = false;

// Works on the text alone: "/opt/lib/x.so" gives "/opt/lib", "x.so" gives "." and "/x.so" gives
// "/" rather than an empty string, so that a file name can be appended in each case.
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the NUL added below.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return DirName(buf);
}

void SetLibraryPath(const std::string& path) { g_libraryPath = path; }

void SetClientMode(bool on) { g_clientMode = on; }
bool ClientMode() { return g_clientMode; }

std::string LibraryPath() {
  if (!g_libraryPath.empty()) return g_libraryPath;
  return ExecutableDir() + "/../lib/libqxml.so";
}

// On a missing value the answer is true but *i stays where it is, so a caller has to look at
// *error before it loops again, or it would meet the same word forever. "--lib PATH" moves *i by
// 2, "--lib=PATH" by 1.
bool TakeLibOption(int argc, char** argv, int* i, std::string* error) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "--lib") == 0) {
    if (*i + 1 >= argc) {
      *error = "--lib needs a path";
      return true;
    }
    SetLibraryPath(argv[*i + 1]);
    *i += 2;
    return true;
  }
  if (std::strncmp(arg, "--lib=", 6) == 0) {
    if (arg[6] == '\0') {
      *error = "--lib needs a path";
      return true;
    }
    SetLibraryPath(arg + 6);
    *i += 1;
    return true;
  }
  return false;
}

LibrarySession::~LibrarySession() { Close(); }

bool LibrarySession::Open(std::string* error) {
  // dlopen searches the system's library folders for a name without a slash; the absolute form
  // pins the file and also gives DirName the folder for QXML.ini.
  const std::string path = AbsolutePath(LibraryPath());
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  // The host names paths with the same drive table as the library: the one
  // of the QXML.ini beside the library.
  if (!qxml::LoadDriveTable(DirName(path) + "/QXML.ini")) {
    std::fprintf(stderr, "qxml: cannot read the drive table of %s/QXML.ini; using Z=/\n",
                 DirName(path).c_str());
  }

  auto getClassObject =
      reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle_, "DllGetClassObject"));
  canUnload_ = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle_, "DllCanUnloadNow"));
  if (getClassObject == nullptr || canUnload_ == nullptr) {
    *error = path + " does not export DllGetClassObject and DllCanUnloadNow";
    Close();
    return false;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || factory == nullptr) {
    *error = "DllGetClassObject failed: " + HresultText(hr);
    Close();
    return false;
  }
  hr = factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(&agent_));
  factory->Release();
  if (FAILED(hr) || agent_ == nullptr) {
    // Close releases whatever agent_ holds, so a pointer left by a failed call must not stay in
    // it.
    agent_ = nullptr;
    *error = "cannot create the library object: " + HresultText(hr);
    Close();
    return false;
  }
  hr = agent_->Initialize(0, 0);
  if (FAILED(hr)) {
    *error = "IAgent::Initialize failed: " + HresultText(hr);
    Close();
    return false;
  }
  return true;
}

// Can be called again, as the destructor does after an explicit Close or a failed Open: the
// pointers are null by then and the answer is S_OK. The object goes first, because a live object
// would count against unloading.
HRESULT LibrarySession::Close() {
  if (agent_ != nullptr) {
    agent_->Release();
    agent_ = nullptr;
  }
  HRESULT can = S_OK;
  if (handle_ != nullptr) {
    // The library is asked whether it could be unloaded, but stays mapped:
    // the process ends once its command is done, and unloading a module
    // with thread-local storage just before the exit only confuses the
    // leak checker's walk of the threads' storage.
    can = canUnload_ != nullptr ? canUnload_() : S_FALSE;
    handle_ = nullptr;
    canUnload_ = nullptr;
  }
  return can;
}

bool ToWindowsPath(const char* arg, std::u16string* win, std::string* error) {
  const std::string s = arg != nullptr ? arg : "";
  // A drive letter and colon count as the Windows form only at the end of the word or before a
  // separator: "C:" and "C:/a" do, while "c:a" is handled as a relative POSIX name.
  const bool windowsForm = s.size() >= 2 && s[1] == ':' &&
                           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
                           (s.size() == 2 || s[2] == '\\' || s[2] == '/');
  if (windowsForm) {
    *win = qxml::Utf8ToUtf16(s);
    for (char16_t& c : *win) {
      if (c == u'/') c = u'\\';
    }
    return true;
  }
  // Existing parts are resolved (links, "." and ".."), the rest is
  // normalised as written, so a file about to be made has a name too.
  std::string absolute;
  if (!s.empty()) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(AbsolutePath(s), ec);
    absolute = ec ? AbsolutePath(s) : p.string();
  }
  // An empty argument is refused here, since AbsolutePath would turn it into the current
  // directory.
  if (s.empty() || !qxml::PosixToWindowsPath(absolute, win)) {
    *error = "the path '" + s + "' has no Windows form in the drive table";
    return false;
  }
  return true;
}

std::string DatabaseWhere(IAgent* agent, DBLocation location, DBKind kind) {
  return "location " + std::to_string(location) + ", kind " + std::to_string(kind) + ", " +
         DatabaseFolderText(agent);
}

std::string DatabaseFolderText(IAgent* agent) {
  WCHAR folder[qxml::kMaxPathUnits] = {};
  if (agent == nullptr || FAILED(agent->GetDatabaseFolder(folder)) || folder[0] == 0) {
    return "no database folder";
  }
  std::string where = "database folder " + Printable(std::u16string_view(folder));
  std::string posix;
  // A folder that maps to a POSIX path is tested for existence first, then for writing, so a
  // missing folder is not reported as one that cannot be written. Without a mapping the text names
  // just the folder.
  if (qxml::ResolvePath(folder, &posix)) {
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    if (access(posix.c_str(), F_OK) != 0) {
      where += " (" + posix + ": " + std::strerror(errno) + ")";
    } else if (access(posix.c_str(), W_OK) != 0) {
      where += " (" + posix + " cannot be written: " + std::strerror(errno) + ")";
    }
  }
  return where;
}

std::string ToUtf8(std::u16string_view text) { return qxml::Utf16ToUtf8(text); }

bool OpenLocal(LibrarySession* session, const char* command) {
  std::string error;
  if (!session->Open(&error)) {
    std::fprintf(stderr, "qxml %s: %s\n", command, error.c_str());
    return false;
  }
  if (!g_clientMode) {
    session->Agent()->SetLocalDatabaseMode(1);
    return true;
  }
  IServerControl* control = nullptr;
  HRESULT hr = session->Agent()->QueryInterface(IID_IServerControl,
                                                reinterpret_cast<void**>(&control));
  if (SUCCEEDED(hr) && control != nullptr) {
    hr = control->InitConnection(0, 3);
    control->Release();
  }
  if (FAILED(hr)) {
    std::fprintf(stderr,
                 "qxml %s: cannot connect to the service (%s); 'qxml service status' tells "
                 "whether it runs\n",
                 command, HresultText(hr).c_str());
    return false;
  }
  return true;
}

bool ParseCommandLine(int argc, char** argv, DBLocation* location, bool* help,
                      std::vector<std::string>* args, const std::function<int(int)>& own) {
  *help = false;
  for (int i = 1; i < argc;) {
    const char* a = argv[i];
    std::string error;
    if (TakeLibOption(argc, argv, &i, &error)) {
      if (error.empty()) continue;
      std::fprintf(stderr, "qxml %s: %s\n", argv[0], error.c_str());
      return false;
    }
    // Help ends the parsing at once, so words after it are not checked.
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      *help = true;
      return true;
    }
    if (std::strcmp(a, "--location") == 0 && i + 1 < argc) {
      if (!ParseLocation(argv[i + 1], location)) {
        std::fprintf(stderr, "qxml %s: bad location '%s'\n", argv[0], argv[i + 1]);
        return false;
      }
      i += 2;
      continue;
    }
    // The command's own options come after the shared ones. A "--location" with no word behind it
    // also gets here, and unless own takes it, it ends as a missing value below. A lone "-" is a
    // positional argument.
    const int taken = own(i);
    if (taken < 0) return false;
    if (taken > 0) {
      i += taken;
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "qxml %s: unknown option or missing value '%s'\n", argv[0], a);
      return false;
    } else {
      args->push_back(a);
      ++i;
    }
  }
  return true;
}

bool ParseLocation(const char* text, DBLocation* out) {
  // "c" is 0x63; clearing bit 0x20 gives "C", and minus 'A' that is 2. Only a one-character word
  // is read as a letter.
  if (text[0] != 0 && text[1] == 0 &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    *out = (text[0] & ~0x20) - 'A';
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // end == text catches a word without digits, and *end catches trailing text such as "3x"; -2 and
  // 26 are out of range.
  if (errno != 0 || end == text || *end != 0 || !(v == -1 || v == -3 || (v >= 0 && v <= 25))) {
    return false;
  }
  *out = static_cast<DBLocation>(v);
  return true;
}

std::string HresultText(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_POINTER, "E_POINTER"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {QXML_S_ROW, "QXML_S_ROW"},
      {QXML_E_FIELD_NOT_SET, "QXML_E_FIELD_NOT_SET"},
      {QXML_RT_ERROR, "QXML_RT_ERROR"},
      {QXML_E_FIELD_NOT_ALLOWED, "QXML_E_FIELD_NOT_ALLOWED"},
      {QXML_E_DB_BUSY, "QXML_E_DB_BUSY"},
      {QXML_E_NO_ROWS, "QXML_E_NO_ROWS"},
      {QXML_E_NOT_INITIALIZED, "QXML_E_NOT_INITIALIZED"},
      {QXML_E_SCAN_RUNNING, "QXML_E_SCAN_RUNNING"},
      {QXML_E_NO_SCAN_RUNNING, "QXML_E_NO_SCAN_RUNNING"},
  };
  // Codes outside the table are printed as eight hex digits; with "0x" and the NUL that takes 11
  // of the 16 bytes.
  for (const Name& n : kNames) {
    if (n.hr == hr) return n.name;
  }
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace qxmlhost
