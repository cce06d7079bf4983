/*
 * Quotes text for SQL, converts between UTF-8 and UTF-16, and replaces, decodes and upper-cases
 * strings. The wide URL decoder chains the other converters, because percent escapes stand for
 * bytes and a character may need several of them. No function keeps state between calls.
 */
#include "core/utils.h"

#include "platform/files.h"
#include "platform/text.h"

namespace qxml {

std::u16string EscapeSqlQuotes(std::u16string s) {
  std::u16string out;
  out.reserve(s.size() + 8);
  for (char16_t c : s) {
    out += c;
    // The quote itself was already copied above, so this adds the second one: O'Brien becomes
    // O''Brien.
    if (c == u'\'') out += u'\'';
  }
  return out;
}

BOOL AnsiToWide(const char* s, std::u16string* out) {
  if (s == nullptr || s[0] == '\0' || out == nullptr) return FALSE;
  std::u16string w = Utf8ToUtf16(s);
  // A text that does not fit the 1024-unit buffer is refused, not cut.
  if (w.empty() || w.size() >= kMaxPathUnits) return FALSE;
  *out = std::move(w);
  return TRUE;
}

}  // namespace qxml

void CUtils::ReplaceAll(const std::u16string& src, const std::u16string& what,
                        const std::u16string& with, std::u16string* out) {
  if (out == nullptr) return;
  if (what.empty()) {
    *out = src;
    return;
  }
  // The result grows in a local string, so out may be the same object as src.
  std::u16string r;
  size_t pos = 0;
  for (;;) {
    const size_t hit = src.find(what, pos);
    if (hit == std::u16string::npos) break;
    r.append(src, pos, hit - pos);
    r += with;
    // The search resumes behind the whole match, so matches never overlap: replacing "aa" by "b"
    // in "aaa" gives "ba".
    pos = hit + what.size();
  }
  r.append(src, pos, std::u16string::npos);
  *out = std::move(r);
}

void CUtils::WideToUTF8(const WCHAR* in, std::string* out) {
  if (out == nullptr) return;
  if (in == nullptr || in[0] == 0) {
    out->clear();
    return;
  }
  *out = qxml::Utf16ToUtf8(in);
}

void CUtils::UTF8ToWide(const char* in, std::u16string* out) {
  if (out == nullptr) return;
  if (in == nullptr) {
    out->clear();
    return;
  }
  *out = qxml::Utf8ToUtf16(in);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

BYTE CUtils::HexPairToByte(const char pair[2]) {
  if (pair == nullptr) return 0;
  const int hi = HexDigit(pair[0]);
  // The second character is read only after a valid first one, so an empty string is not read past
  // its terminator.
  const int lo = hi < 0 ? -1 : HexDigit(pair[1]);
  if (hi < 0 || lo < 0) return 0;
  // For "4F" this is 4 * 16 + 15 = 79.
  return static_cast<BYTE>(hi * 16 + lo);
}

void CUtils::URLDecode(std::string in, std::string* out) {
  if (out == nullptr || in.empty()) return;
  std::string r;
  r.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. Testing
    // them here also means that a zero from HexPairToByte can only come from "%00".
    if (c == '%' && i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 && HexDigit(in[i + 2]) >= 0) {
      const BYTE b = HexPairToByte(&in[i + 1]);
      // "%00" would put a zero byte into the text and cut it there, losing
      // what follows; it is taken as invalid input and kept as written.
      if (b != 0) {
        r.push_back(static_cast<char>(b));
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
        continue;
      }
    }
    r.push_back(c);
  }
  // The input itself may hold a zero byte; the text ends there.
  const size_t nul = r.find('\0');
  if (nul != std::string::npos) r.resize(nul);
  *out = std::move(r);
}

void CUtils::URLDecodeW(std::u16string in, std::u16string* out) {
  if (out == nullptr) return;
  std::string utf8;
  WideToUTF8(in.c_str(), &utf8);
  // URLDecode leaves this empty for empty input, so out is then cleared rather than left
  // unchanged.
  std::string decoded;
  URLDecode(utf8, &decoded);
  UTF8ToWide(decoded.c_str(), out);
}

void CUtils::ToUpper(const WCHAR* in, std::u16string* out) {
  if (in == nullptr || out == nullptr) return;
  *out = qxml::ToUpper(std::u16string_view(in));
}
