// Text helpers of the library: SQL quoting, ANSI text, and CUtils (UTF-8 /
// UTF-16 conversion, URL decoding, replacing, upper-casing).
#ifndef QXML_CORE_UTILS_H_
#define QXML_CORE_UTILS_H_

#include <string>

#include "qxml/base.h"

namespace qxml {

// Every single quote doubled, for use inside a quoted SQL literal.
std::u16string EscapeSqlQuotes(std::u16string s);
// The "ANSI code page" here is UTF-8. FALSE for NULL or empty s, for a
// conversion that gives an empty text, and for a result of 1024 units or
// more (refused, not cut); else *out = the text and TRUE. out may not be
// NULL (FALSE).
[[nodiscard]] BOOL AnsiToWide(const char* s, std::u16string* out);

}  // namespace qxml

// String functions without state. Made on the stack by their callers; all
// methods are static and thread-safe.
class CUtils {
 public:
  CUtils() = default;
  virtual ~CUtils() {}

  // Every occurrence of what in src replaced by with, left to right, going
  // on after the inserted text. An empty what leaves the text unchanged.
  static void ReplaceAll(const std::u16string& src, const std::u16string& what,
                         const std::u16string& with, std::u16string* out);
  // Nothing when out is NULL; "" for NULL or empty in; else UTF-8 (lone
  // surrogates become U+FFFD).
  static void WideToUTF8(const WCHAR* in, std::string* out);
  // Nothing when out is NULL; "" for NULL in; else UTF-16 (malformed bytes
  // become U+FFFD).
  static void UTF8ToWide(const char* in, std::u16string* out);
  // The value of two hexadecimal digits, first digit high; 0 when either is
  // not one.
  static BYTE HexPairToByte(const char pair[2]);
  // Percent-decoding over bytes: "%hh" with two hexadecimal digits becomes
  // that byte, except "%00", which is copied as it stands (a zero byte would
  // end the text); any other '%' and every other byte is copied; '+' stays.
  // An empty in leaves out unchanged; nothing when out is NULL.
  static void URLDecode(std::string in, std::string* out);
  // Nothing when out is NULL; else UTF8ToWide(URLDecode(WideToUTF8(in))).
  static void URLDecodeW(std::u16string in, std::u16string* out);
  // Nothing when either pointer is NULL; else in with a-z upper-cased.
  static void ToUpper(const WCHAR* in, std::u16string* out);
};

#endif  // QXML_CORE_UTILS_H_
