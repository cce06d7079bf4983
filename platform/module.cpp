#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace qxml {

namespace {

// The address dladdr is asked about: any function of this library's own
// objects names the module that holds them.
void ModuleAnchor() {}

std::string FindModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return {};
  }
  // For the main program dli_fname may be a bare name (argv[0]); the
  // kernel's link gives its real path then.
  const char* name = info.dli_fname;
  char resolved[PATH_MAX];
  if (strchr(name, '/') == nullptr && realpath("/proc/self/exe", resolved) != nullptr) {
    return resolved;
  }
  if (realpath(name, resolved) != nullptr) return resolved;
  return name[0] == '/' ? std::string(name) : std::string();
}

}  // namespace

std::string GetModuleFilePathPosix() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] { path = FindModulePath(); });
  return path;
}

std::string GetModuleDirectoryPosix() {
  const std::string p = GetModuleFilePathPosix();
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

}  // namespace qxml
