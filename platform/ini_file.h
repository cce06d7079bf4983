// INI reader: the semantics of GetPrivateProfileStringW,
// GetPrivateProfileIntW and GetPrivateProfileSectionNamesW over one file.
//
// Format: "[section]" lines and "key=value" lines; section and key names
// compare case-insensitively (a-z only); blanks around names and values
// are dropped, and one pair of matching quotes (" or ') around a value is
// removed; lines starting with ';' are comments; lines without '=' outside
// a section header are ignored. When a key appears more than once in a
// section (or a section more than once), the first occurrence wins.
// The file is UTF-8 (a UTF-8 BOM is skipped) or UTF-16LE with its BOM.
#ifndef QXML_PLATFORM_INI_FILE_H_
#define QXML_PLATFORM_INI_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// The parsed content of one INI file. Immutable once loaded, so it may be
// read by several threads.
class IniFile {
 public:
  IniFile() = default;

  // Reads and parses the file. False when it cannot be read (the content is
  // then empty and every lookup gives its default). A file larger than
  // 16 MiB is refused.
  [[nodiscard]] bool Load(const std::string& posixPath);
  // Parses text already in memory (tests, and the bytes of a file).
  void Parse(std::string_view bytes);
  bool IsLoaded() const { return loaded_; }

  // The value, or nullopt when the section or key is missing.
  std::optional<std::u16string> Find(std::u16string_view section,
                                     std::u16string_view key) const;
  // GetPrivateProfileStringW: the value, or def when missing.
  std::u16string GetString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view def) const;
  // GetPrivateProfileIntW: a missing or empty value gives def; otherwise the
  // value's leading number (blanks, an optional sign, then decimal digits,
  // or hexadecimal after "0x"), taken modulo 2^32; a value that does not
  // start with a number gives 0.
  int GetInt(std::u16string_view section, std::u16string_view key, int def) const;
  // Section names in file order, each once.
  std::vector<std::u16string> SectionNames() const;
  // The key=value pairs of a section in file order (first occurrence of each
  // key).
  std::vector<std::pair<std::u16string, std::u16string>> SectionEntries(
      std::u16string_view section) const;

  // The number parsing of GetInt, for other callers.
  static int ParseProfileInt(std::u16string_view text);

 private:
  struct Section {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
  };
  const Section* FindSection(std::u16string_view name) const;
  bool loaded_ = false;
  std::vector<Section> sections_;  // one per name; later duplicates merged
};

}  // namespace qxml

#endif  // QXML_PLATFORM_INI_FILE_H_
