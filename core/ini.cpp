#include "core/ini.h"

#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr size_t kBufferUnits = 1024;  // the GetPrivateProfileStringW buffer
constexpr size_t kBoolUnits = 10;

// What a buffer of cap units keeps of text: cap - 1 units, never half of a
// surrogate pair.
std::u16string CutToBuffer(const std::u16string& text, size_t cap, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (text.size() < cap) return text;
  size_t n = cap - 1;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  if (cut != nullptr) *cut = true;
  return text.substr(0, n);
}

std::u16string_view View(const WCHAR* s) {
  return s != nullptr ? std::u16string_view(s) : std::u16string_view();
}

}  // namespace

CINI::CINI(const WCHAR* fileName) : m_strFileName(fileName != nullptr ? fileName : u"") {}

const qxml::IniFile& CINI::Content() {
  if (!m_bLoaded) {
    m_bLoaded = true;
    std::string posix;
    if (!m_strFileName.empty() && qxml::ResolvePath(m_strFileName, &posix)) {
      // A file that cannot be read holds no keys: every value keeps its default.
      (void)m_content.Load(posix);
    }
  }
  return m_content;
}

bool CINI::Exists() { return Content().IsLoaded(); }

std::u16string CINI::GetString(const WCHAR* section, const WCHAR* key, const WCHAR* def,
                               bool* cut) {
  const auto v = Content().Find(View(section), View(key));
  return CutToBuffer(v ? *v : std::u16string(View(def)), kBufferUnits, cut);
}

int CINI::GetInt(const WCHAR* section, const WCHAR* key, int def) {
  return Content().GetInt(View(section), View(key), def);
}

BOOL CINI::GetBool(const WCHAR* section, const WCHAR* key, BOOL def) {
  std::u16string v = GetString(section, key, def ? u"TRUE" : u"FALSE");
  v = CutToBuffer(v, kBoolUnits, nullptr);
  return qxml::ToUpper(v) == u"TRUE" ? TRUE : FALSE;
}
