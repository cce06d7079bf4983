// Text helpers: strict UTF-8 <-> UTF-16 conversion, upper-casing of a-z only,
// wide C-string helpers, and a type-safe formatter for printf-style formats.
//
// The library's text is UTF-16 (char16_t) throughout; UTF-8 appears only at
// the edges (POSIX names, libraries, files that demand it).
#ifndef QXML_PLATFORM_TEXT_H_
#define QXML_PLATFORM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qxml {

constexpr char16_t kReplacementChar = 0xFFFD;

// Malformed input (bad sequences, overlong forms, surrogate code points,
// values above U+10FFFF) becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view s);
// A lone surrogate never survives: it becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Every unpaired surrogate becomes U+FFFD; paired ones are kept.
std::u16string ReplaceLoneSurrogates(std::u16string_view s);
bool HasLoneSurrogate(std::u16string_view s);

// Upper-casing as the runtime's wide upper-casing does in its default C
// locale: a-z only, independent of the process locale.
constexpr char16_t UpperChar(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
std::u16string ToUpper(std::u16string_view s);
void ToUpperInPlace(std::u16string& s);
void ToUpperInPlace(char16_t* s);  // NUL-terminated

// Wide C-string helpers.
size_t WcsLen(const char16_t* s);  // NULL -> 0
int WcsCmp(const char16_t* a, const char16_t* b);
// Compares after upper-casing a-z.
int WcsICmp(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// Copies at most cap-1 units and always terminates (cap > 0). Never cuts a
// surrogate pair in half. Returns false when src did not fit.
bool WcsCopy(char16_t* dst, size_t cap, std::u16string_view src);

// ---------------------------------------------------------------------------
// Formatting. The format strings are printf's, with the Windows meaning of
// the string conversions: in a wide format %s takes wide text and %S narrow
// text. Because every argument carries its type, any string argument prints
// correctly under %s, %S, %ls or %hs, and integer arguments are converted to
// the size the length modifier names (none or l: 32 bits; ll or I64: 64
// bits; h: 16 bits), as printf would read them. A conversion without an
// argument prints nothing.
struct FormatArg {
  enum class Kind { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
  };
  // String arguments: data may be NULL ("(null)" is printed).
  const char16_t* wide = nullptr;
  const char* narrow = nullptr;
  size_t len = 0;

  template <typename T>
  static FormatArg From(const T& v) {
    FormatArg a;
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      a.kind = Kind::kSigned;
      a.i = v ? 1 : 0;
    } else if constexpr (std::is_same_v<D, char16_t>) {
      a.kind = Kind::kUnsigned;
      a.u = v;
    } else if constexpr (std::is_enum_v<D>) {
      return From(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
      if constexpr (std::is_signed_v<D>) {
        a.kind = Kind::kSigned;
        a.i = static_cast<int64_t>(v);
      } else {
        a.kind = Kind::kUnsigned;
        a.u = static_cast<uint64_t>(v);
      }
    } else if constexpr (std::is_floating_point_v<D>) {
      a.kind = Kind::kDouble;
      a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
      a.kind = Kind::kWide;
      a.p = v;
      a.wide = v;
      a.len = WcsLen(v);
    } else if constexpr (std::is_same_v<D, std::u16string> ||
                         std::is_same_v<D, std::u16string_view>) {
      a.kind = Kind::kWide;
      a.p = v.data();
      a.wide = v.data();
      a.len = v.size();
      if (a.wide == nullptr) a.wide = u"";
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      const char* c = v;
      a.kind = Kind::kNarrow;
      a.p = c;
      a.narrow = c;
      a.len = c != nullptr ? std::char_traits<char>::length(c) : 0;
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
      a.kind = Kind::kNarrow;
      a.p = v.data();
      a.narrow = v.data();
      a.len = v.size();
      if (a.narrow == nullptr) a.narrow = "";
    } else if constexpr (std::is_pointer_v<D>) {
      a.kind = Kind::kPointer;
      a.p = static_cast<const void*>(v);
    } else {
      static_assert(!sizeof(T), "unsupported format argument type");
    }
    return a;
  }
  FormatArg() : kind(Kind::kSigned), i(0) {}
};

std::u16string FormatArgs(std::u16string_view fmt, const FormatArg* args, size_t n);
std::string FormatArgsA(std::string_view fmt, const FormatArg* args, size_t n);

template <typename... A>
std::u16string Format(std::u16string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(fmt, nullptr, 0);
  } else {
    const FormatArg args[] = {FormatArg::From(a)...};
    return FormatArgs(fmt, args, sizeof...(A));
  }
}

template <typename... A>
std::string FormatA(std::string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgsA(fmt, nullptr, 0);
  } else {
    const FormatArg args[] = {FormatArg::From(a)...};
    return FormatArgsA(fmt, args, sizeof...(A));
  }
}

}  // namespace qxml

#endif  // QXML_PLATFORM_TEXT_H_
