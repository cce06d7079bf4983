#include "core/filter_paths.h"

#include "platform/special_folders.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/media_library_settings.h"

namespace qxml {

namespace {

constexpr std::u16string_view kDotDot = u"..\\";
constexpr std::u16string_view kX86Suffix = u" (X86)";

// SHGetSpecialFolderPathW without the create flag: "" when it fails. A
// found folder ends with a backslash: the entries exclude by substring, and
// short system folders such as \usr or \opt would otherwise also exclude
// every sibling whose name merely starts the same (D:\Usrpics, D:\Optics).
std::u16string ShellFolder(int csidl) {
  std::u16string folder;
  if (FAILED(GetSpecialFolderWindows(csidl, &folder))) folder.clear();
  if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

// The drive-less, upper-cased form of a shell folder: the text from its
// first ":\" on, so that the same folder is excluded on every drive.
std::u16string DriveLess(const std::u16string& folder) {
  const size_t at = folder.find(u":\\");
  return ToUpper(at == std::u16string::npos ? folder : folder.substr(at));
}

void AddIfNotEmpty(std::vector<std::u16string>* out, const std::u16string& entry) {
  if (!entry.empty()) out->push_back(entry);
}

// A FilterPath piece with "..\": relative to the INI file's folder. Text
// before the first "..\" is dropped; each occurrence cuts one component off
// the INI path (the first cut removes the file name). Returns false when
// the base runs out of components.
bool ResolveRelativePiece(std::u16string_view piece, const std::u16string& iniPathUpper,
                          std::u16string* out) {
  size_t pos = piece.find(kDotDot);
  int occurrences = 0;
  size_t afterLast = 0;
  while (pos != std::u16string_view::npos) {
    ++occurrences;
    afterLast = pos + kDotDot.size();
    pos = piece.find(kDotDot, afterLast);
  }
  const std::u16string_view rest = piece.substr(afterLast);
  std::u16string base = iniPathUpper;
  for (int i = 0; i < occurrences; ++i) {
    if (base.empty()) return false;
    const size_t slash = base.rfind(u'\\');
    base.resize(slash == std::u16string::npos ? 0 : slash);
  }
  // No component left: the entry would be a bare fragment that excludes
  // unrelated paths, so it is dropped like one with too many "..\".
  if (base.empty()) return false;
  if (base.back() != u'\\') base.push_back(u'\\');
  base.append(rest);
  *out = std::move(base);
  return true;
}

}  // namespace

FilterPathSources GetFilterPathSources() {
  FilterPathSources s;
  s.windows = ShellFolder(CSIDL_WINDOWS);
  s.programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  s.appData = ShellFolder(CSIDL_APPDATA);
  s.commonAppData = ShellFolder(CSIDL_COMMON_APPDATA);
  s.localAppData = ShellFolder(CSIDL_LOCAL_APPDATA);
  s.cookies = ShellFolder(CSIDL_COOKIES);
  s.internetCache = ShellFolder(CSIDL_INTERNET_CACHE);
  s.recent = ShellFolder(CSIDL_RECENT);
  const std::u16string iniPath = GetIniFilePath();
  if (!iniPath.empty()) {
    CINI ini(iniPath.c_str());
    if (ini.Exists()) {
      s.iniFilePath = iniPath;
      bool cut = false;
      std::u16string value = ini.GetString(u"Scan", u"FilterPath", u"", &cut);
      if (cut) {
        DebugLogW(u"[CMediaLibrary][LoadFilterPaths] FilterPath is longer than %i characters "
                  u"and is skipped",
                  static_cast<int>(kIniValueMaxUnits - 1));
      } else {
        s.filterPathSetting = std::move(value);
      }
    }
  }
  return s;
}

std::vector<std::u16string> BuildFilterPaths(const FilterPathSources& s) {
  std::vector<std::u16string> out;
  AddIfNotEmpty(&out, DriveLess(s.windows));
  const std::u16string programFiles = DriveLess(s.programFiles);
  AddIfNotEmpty(&out, programFiles);
  const size_t x86 = programFiles.find(kX86Suffix);
  if (x86 != std::u16string::npos) {
    // The 32-bit Program Files folder also excludes its 64-bit twin.
    // The suffix is cut where it stands, before the closing backslash of
    // a folder entry.
    AddIfNotEmpty(&out, programFiles.substr(0, x86) + programFiles.substr(x86 + kX86Suffix.size()));
  }
  AddIfNotEmpty(&out, DriveLess(s.appData));
  AddIfNotEmpty(&out, DriveLess(s.commonAppData));
  AddIfNotEmpty(&out, DriveLess(s.localAppData));
  AddIfNotEmpty(&out, DriveLess(s.cookies));
  AddIfNotEmpty(&out, DriveLess(s.internetCache));
  AddIfNotEmpty(&out, DriveLess(s.recent));

  if (s.iniFilePath.empty()) return out;
  const std::u16string setting = ToUpper(s.filterPathSetting);
  const std::u16string iniPathUpper = ToUpper(s.iniFilePath);
  std::u16string_view rest(setting);
  while (!rest.empty()) {
    const size_t bar = rest.find(u'|');
    const std::u16string_view piece = bar == std::u16string_view::npos ? rest : rest.substr(0, bar);
    rest = bar == std::u16string_view::npos ? std::u16string_view() : rest.substr(bar + 1);
    if (piece.empty()) continue;
    if (piece.size() >= kIniValueMaxUnits) {
      DebugLogW(u"[CMediaLibrary][LoadFilterPaths] A FilterPath entry is longer than %i "
                u"characters and is skipped",
                static_cast<int>(kIniValueMaxUnits - 1));
      continue;
    }
    if (piece.find(kDotDot) != std::u16string_view::npos) {
      std::u16string resolved;
      if (ResolveRelativePiece(piece, iniPathUpper, &resolved)) out.push_back(std::move(resolved));
    } else {
      out.emplace_back(piece);
    }
  }
  return out;
}

}  // namespace qxml
