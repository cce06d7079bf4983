/*
 * Builds and caches the process-wide folders, each derived from the one before: the module folder
 * gives the INI path, the INI file gives the database folder, and the cache folder lies under
 * that. All results sit in one function-local struct behind a single mutex, so the first caller
 * builds a value and later callers get a copy. The mutex is not recursive, so a function that
 * needs another folder must fetch it before locking. An empty result is cached too and is not
 * tried again until a test hook clears it.
 */
#include "core/folders.h"

#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/module.h"
#include "platform/special_folders.h"
#include "core/debug_log.h"
#include "core/ini.h"
#include "core/media_library_settings.h"
#include "core/paths.h"

namespace qxml {

namespace {

// Longest folder the library's 1024-unit buffers hold with their terminator.
constexpr size_t kMaxFolderUnits = kMaxPathUnits - 1;

// For each optional, no value means not built yet, while an empty string means built without a
// usable folder.
struct ProcessFolders {
  std::mutex lock;  // serialises building; guards everything below
  std::optional<std::u16string> moduleOverride;  // set by tests
  std::optional<std::u16string> module;
  std::optional<std::u16string> database;
  std::optional<std::u16string> cache;
};

ProcessFolders& Folders() {
  static ProcessFolders folders;
  return folders;
}

bool EndsWithBackslash(const std::u16string& s) { return !s.empty() && s.back() == u'\\'; }

std::u16string WithTrailingBackslash(std::u16string s) {
  if (!s.empty() && !EndsWithBackslash(s)) s.push_back(u'\\');
  return s;
}

// Refuses a folder too long for the library's buffers, with a log line.
std::u16string Fitting(const char16_t* what, std::u16string folder) {
  // Callers add the closing backslash first, so it counts too: a 1023-unit folder without one
  // grows to 1024 and is refused.
  if (folder.size() > kMaxFolderUnits) {
    DebugLogW(u"[QXML][%s] The folder is longer than %i characters and is not used", what,
              static_cast<int>(kMaxFolderUnits));
    return std::u16string();
  }
  return folder;
}

std::u16string BuildModuleFolder() {
  const std::string posix = GetModuleDirectoryPosix();
  std::u16string win;
  if (posix.empty() || !PosixToWindowsPath(posix, &win)) {
    DebugLogW(u"[QXML][GetModuleFolder] The module folder has no Windows form");
    return std::u16string();
  }
  return Fitting(u"GetModuleFolder", WithTrailingBackslash(win));
}

// The caller must hold f.lock. An override passes through the same backslash and length rules as
// the real folder.
std::u16string ModuleFolderLocked(ProcessFolders& f) {
  if (!f.module) {
    f.module = f.moduleOverride ? Fitting(u"GetModuleFolder", WithTrailingBackslash(*f.moduleOverride))
                                : BuildModuleFolder();
  }
  return *f.module;
}

std::u16string BesideModule(const char16_t* name) {
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  const std::u16string module = ModuleFolderLocked(f);
  if (module.empty()) return std::u16string();
  return Fitting(name, PathJoin(module, name));
}

// Tests the form only: "C:\X" and "C:/X" pass, while "C:" and "\X" do not.
bool IsAbsoluteWindowsFolder(const std::u16string& s) {
  return s.size() >= 3 && s[1] == u':' && (s[2] == u'\\' || s[2] == u'/');
}

// Runs with the folder lock held, so the INI path comes in as a parameter: calling GetIniFilePath
// here would lock the same mutex twice.
std::u16string BuildDatabaseFolder(const std::u16string& iniPath) {
  std::u16string value = kDefaultDBFolderPath;
  if (!iniPath.empty()) {
    CINI ini(iniPath.c_str());
    if (ini.Exists()) {
      bool cut = false;
      std::u16string read = ini.GetString(u"General", u"DBFolderPath", kDefaultDBFolderPath, &cut);
      if (cut) {
        DebugLogW(u"[QXMediaLibrary][ResolveDatabaseFolder] DBFolderPath is longer than %i "
                  u"characters and is skipped",
                  static_cast<int>(kMaxFolderUnits));
      } else {
        value = read;
      }
    }
  }
  std::u16string folder;
  // The search accepts ":\" at any position, so a value such as "AB:\X" is also taken unchanged;
  // the absolute-form test below then keeps it from being created.
  if (value.find(u":\\") != std::u16string::npos) {
    folder = value;
  } else {
    const std::u16string appData = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (appData.empty()) {
      DebugLogW(u"[QXMediaLibrary][ResolveDatabaseFolder] No Local AppData folder");
      return std::u16string();
    }
    folder = PathJoin(appData, value);
  }
  folder = WithTrailingBackslash(folder);
  folder = Fitting(u"ResolveDatabaseFolder", folder);
  if (folder.empty()) return folder;
  // A failure here is only logged: the path is still returned and cached, so a non-empty result
  // does not prove that the folder exists.
  if (!IsAbsoluteWindowsFolder(folder) || !CreateDirectoryTree(folder)) {
    DebugLogW(u"[QXMediaLibrary][ResolveDatabaseFolder] Cannot create %s", folder);
  }
  return folder;
}

}  // namespace

std::u16string GetModuleFolder() {
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  return ModuleFolderLocked(f);
}

std::u16string GetIniFilePath() { return BesideModule(u"QXML.ini"); }

std::u16string GetServiceExePath() { return BesideModule(u"MusicQXMLSvc.exe"); }

std::u16string ResolveDatabaseFolder() {
  // Fetched before the lock is taken, because BesideModule locks the same mutex.
  const std::u16string iniPath = GetIniFilePath();
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.database) f.database = BuildDatabaseFolder(iniPath);
  return *f.database;
}

std::u16string GetCacheFolder() {
  // Must come before the lock below, which ResolveDatabaseFolder takes itself.
  const std::u16string database = ResolveDatabaseFolder();
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.cache) {
    if (database.empty()) {
      f.cache = std::u16string();
    } else {
      f.cache = Fitting(u"GetCacheFolder", PathJoin(database, u"Cache"));
      if (!f.cache->empty() && !DirectoryExists(*f.cache) && !CreateDirectoryW(*f.cache)) {
        DebugLogW(u"[GetCacheFolder] Cannot create %s", *f.cache);
      }
    }
  }
  return *f.cache;
}

std::u16string GetSpecialFolderPath(int csidl) {
  std::u16string folder;
  // A successful lookup is not enough: the folder must also exist, or Documents is used instead.
  if (SUCCEEDED(GetSpecialFolderWindows(csidl | CSIDL_FLAG_CREATE, &folder)) &&
      DirectoryExists(folder)) {
    return folder;
  }
  folder.clear();
  if (SUCCEEDED(GetSpecialFolderWindows(CSIDL_PERSONAL | CSIDL_FLAG_CREATE, &folder))) {
    return folder;
  }
  return std::u16string();
}

BOOL CreateDirectoryTree(const std::u16string& path) {
  if (path.empty()) return FALSE;
  size_t pos = 0;
  // For "C:\A\B" the prefixes are "C:", "C:\A" and "C:\A\B", and the first is skipped. With a
  // closing backslash the last component is empty, so next equals pos and nothing is created for
  // it.
  while (pos <= path.size()) {
    size_t next = path.find(u'\\', pos);
    if (next == std::u16string::npos) next = path.size();
    const std::u16string prefix = path.substr(0, next);
    // The drive itself ("C:") and empty components need no creating.
    if (!prefix.empty() && prefix.back() != u':' && next > pos && !DirectoryExists(prefix)) {
      // Another process may make the same component at once: the test of
      // the whole path below tells whether the tree is there.
      (void)CreateDirectoryW(prefix);
    }
    pos = next + 1;
  }
  return DirectoryExists(path) ? TRUE : FALSE;
}

void SetModuleFolderForTest(const std::u16string& folder) {
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  if (folder.empty()) {
    f.moduleOverride.reset();
  } else {
    f.moduleOverride = folder;
  }
  // The database and cache folders derive from the module folder through the INI file, so all
  // three are dropped together.
  f.module.reset();
  f.database.reset();
  f.cache.reset();
}

// Leaves moduleOverride in place, so a test's replacement module folder survives and the next use
// builds from it again.
void ResetProcessFoldersForTest() {
  ProcessFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  f.module.reset();
  f.database.reset();
  f.cache.reset();
}

}  // namespace qxml
