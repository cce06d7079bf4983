/*
 * Turns the text of an INI file into a list of sections, each with its key/value pairs, and
 * answers lookups by scanning those lists from the front. Load checks and reads the file and hands
 * its bytes to Parse, which decodes them to UTF-16 and fills sections_ line by line. Lookups by
 * section name go through FindSection and change nothing. Load and Parse both discard the earlier
 * content, so neither may run while another thread is reading.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/text.h"

namespace qxml {

namespace {

constexpr size_t kMaxIniBytes = 16u << 20;

// Carriage return counts as a blank, so trimming also strips the one a CRLF file leaves on each
// line once Parse has split at the newline.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

// The result is a view into the caller's text and must not outlive it.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The file's text as UTF-16: UTF-16LE when it starts with its BOM, else
// UTF-8 (its BOM skipped).
std::u16string DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string s;
    s.reserve(bytes.size() / 2);
    // Low byte first: 41 00 becomes 0x0041. The bound i + 1 drops an odd last byte instead of
    // reading past the end.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      s.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return s;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

}  // namespace

bool IniFile::Load(const std::string& posixPath) {
  // Reset before anything can fail, so a failed reload does not leave the previous file's content
  // behind.
  sections_.clear();
  loaded_ = false;
  const int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A folder also opens with O_RDONLY, so the type is checked here, before any read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxIniBytes) {
    close(fd);
    return false;
  }
  std::string bytes;
  // The limit is passed again because the file can grow after fstat.
  const bool complete = ReadFdToEnd(fd, &bytes, kMaxIniBytes);
  close(fd);
  if (!complete) return false;
  Parse(bytes);
  return true;
}

void IniFile::Parse(std::string_view bytes) {
  sections_.clear();
  loaded_ = true;
  const std::u16string text = DecodeText(bytes);
  Section* current = nullptr;
  size_t pos = 0;
  // Without a final newline nl becomes text.size(), so pos ends one past it and the loop stops;
  // empty text makes one pass over an empty line.
  while (pos <= text.size()) {
    size_t nl = text.find(u'\n', pos);
    if (nl == std::u16string::npos) nl = text.size();
    const std::u16string_view line = Trim(std::u16string_view(text).substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      // A header without its ']' takes the rest of the line as the name; text after the ']' is
      // ignored.
      const size_t close = line.find(u']');
      const std::u16string_view name =
          Trim(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
      // A repeated section continues the existing one, so its new keys are added there. The
      // pointer is set again after push_back, which may move the sections.
      current = const_cast<Section*>(FindSection(name));
      if (current == nullptr) {
        sections_.push_back(Section{std::u16string(name), {}});
        current = &sections_.back();
      }
      continue;
    }
    const size_t eq = line.find(u'=');
    if (current == nullptr || eq == std::u16string_view::npos) continue;
    const std::u16string_view key = Trim(line.substr(0, eq));
    std::u16string_view value = Trim(line.substr(eq + 1));
    // The length test keeps a value that is a single quote character from being its own pair.
    // Blanks inside the quotes survive, since trimming came first.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    bool seen = false;
    for (const auto& e : current->entries) {
      if (EqualsNoCase(e.first, key)) {
        seen = true;
        break;
      }
    }
    if (!seen) current->entries.emplace_back(std::u16string(key), std::u16string(value));
  }
}

const IniFile::Section* IniFile::FindSection(std::u16string_view name) const {
  for (const auto& s : sections_)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

std::optional<std::u16string> IniFile::Find(std::u16string_view section,
                                            std::u16string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  for (const auto& e : s->entries)
    if (EqualsNoCase(e.first, key)) return e.second;
  return std::nullopt;
}

std::u16string IniFile::GetString(std::u16string_view section, std::u16string_view key,
                                  std::u16string_view def) const {
  auto v = Find(section, key);
  return v ? *v : std::u16string(def);
}

// Examples: "12abc" gives 12, "0x1F" gives 31, "- 5" gives 0 because no blank is skipped after the
// sign.
int IniFile::ParseProfileInt(std::u16string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
    negative = text[0] == u'-';
    text.remove_prefix(1);
  }
  uint32_t v = 0;
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      const char16_t c = text[i];
      int d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else break;
      v = v * 16u + static_cast<uint32_t>(d);
    }
  } else {
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') break;
      v = v * 10u + static_cast<uint32_t>(c - u'0');
    }
  }
  // Negating as unsigned wraps without overflow: "-5" becomes 4294967291, which converts to -5.
  if (negative) v = 0u - v;
  return static_cast<int>(v);
}

int IniFile::GetInt(std::u16string_view section, std::u16string_view key, int def) const {
  auto v = Find(section, key);
  if (!v || v->empty()) return def;
  return ParseProfileInt(*v);
}

std::vector<std::u16string> IniFile::SectionNames() const {
  std::vector<std::u16string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::u16string, std::u16string>> IniFile::SectionEntries(
    std::u16string_view section) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return {};
  return s->entries;
}

}  // namespace qxml
