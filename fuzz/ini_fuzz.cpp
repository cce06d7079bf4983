// The INI readers: the parse of the settings file's bytes (sections, keys,
// values, numbers), and CINI over the same bytes as a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace {
// Runs the same bytes through two readers. IniFile parses them in memory, and each section and key
// it lists is then looked up again by name, so listing and lookup are exercised together. The
// bytes then go to a scratch file, which CINI opens by its Windows path and reads with a fixed set
// of keys.
constexpr size_t kMaxInputBytes = 64 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  qxml::IniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::u16string& section : ini.SectionNames()) {
    for (const auto& [key, value] : ini.SectionEntries(section)) {
      g_sink += ini.GetString(section, key, u"-").size();
      g_sink += static_cast<size_t>(ini.GetInt(section, key, 7));
      g_sink += static_cast<size_t>(qxml::IniFile::ParseProfileInt(value));
      g_sink += ini.Find(section, key).has_value();
    }
  }
  const std::string path = qxml_fuzz::WriteScratchFile("QXML.ini", data, size);
  std::u16string win;
  // Without a scratch file or a Windows form of its path only the CINI half is skipped; IniFile
  // has already run.
  if (path.empty() || !qxml::PosixToWindowsPath(path, &win)) return 0;
  CINI file(win.c_str());
  g_sink += file.Exists();
  bool cut = false;
  g_sink += file.GetString(u"General", u"DBFolderPath", u"", &cut).size() + cut;
  g_sink += static_cast<size_t>(file.GetInt(u"Setting", u"ThumbnailSize", 0));
  g_sink += static_cast<size_t>(file.GetBool(u"Setting", u"AlwaysSyncDB", FALSE));
  g_sink += file.GetString(u"SQL Statement", u"S000", u"x").size();
  return 0;
}
