/*
 * Converts text between UTF-8 and UTF-16, finds or repairs unpaired surrogates, compares and
 * copies wide strings, and renders printf-style formats from typed arguments. The conversions
 * decode one code point at a time and pass it to AppendUtf16 or AppendUtf8, which rely on the
 * caller having checked it. Both formatting entry points run the template FormatImpl, which parses
 * each conversion into a Conversion, consumes the arguments from left to right and leaves numbers
 * to RenderNumber. String arguments are converted to the encoding of the output on the way. No
 * state is kept between calls.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdio>

namespace qxml {

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Subtracting 0x10000 leaves 20 bits, ten for each half. U+1F600 becomes 0xF600: the upper
    // bits 0x3D give 0xD83D and the lower bits 0x200 give 0xDE00. A value above 0x10FFFF would not
    // fit, so callers must rule it out.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The lead byte carries the length and the top bits, and each following byte carries six more.
// U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates are not tested here;
// Utf16ToUtf8 replaces lone ones before calling.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // The byte count is an upper bound for the units: a four-byte sequence yields two units, and a
  // bad byte yields one.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int need;
    // min is the smallest code point that needs this many bytes. It exposes overlong forms that
    // the lead byte alone does not, such as E0 80 80, which decodes to 0 and is below 0x800.
    uint32_t cp, min;
    // C0 and C1 are left out because they could only start overlong forms, and F5 and above
    // because they would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1; cp = b0 & 0x1F; min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2; cp = b0 & 0x0F; min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
      out.push_back(kReplacementChar);  // stray continuation or invalid lead
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      // A missing or wrong continuation byte stops the loop with j still on it, so that byte can
      // be examined afresh as a possible lead.
      if (j >= n || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    // A sequence of the right shape can still be refused for its value: ED A0 80 decodes to the
    // surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement stands for all the bytes consumed. For E2 82 41 the loop stops at 41, so
      // the output is U+FFFD followed by "A".
      out.push_back(kReplacementChar);
      // Resume after the bytes that were consumed as part of the bad
      // sequence, but never skip a byte that could start a new one.
      i = ok ? j : (j > i + 1 ? j : i + 1);
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  // A leading run of ASCII (all of most texts: SQL, paths) is copied
  // straight into place; the rest is encoded unit by unit.
  size_t ascii = 0;
  while (ascii < s.size() && s[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(s[i]);
  if (ascii == s.size()) return out;
  // This bound covers the worst case of three bytes for each unit after the ASCII run. A surrogate
  // pair needs only four bytes for its two units.
  out.reserve(s.size() + (s.size() - ascii) * 2);
  for (size_t i = ascii; i < s.size(); ++i) {
    char16_t c = s[i];
    if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
      // This reverses the split made in AppendUtf16: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. The extra ++i below then steps over the low half, which would otherwise
      // be replaced as a lone surrogate.
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
                    (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, kReplacementChar);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// Works in place on a copy. The length stays the same because the replacement is a single unit, so
// offsets into the text remain valid.
std::u16string ReplaceLoneSurrogates(std::u16string_view s) {
  std::u16string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsHigh(out[i]) && i + 1 < out.size() && IsLow(out[i + 1])) {
      ++i;
    } else if (IsHigh(out[i]) || IsLow(out[i])) {
      out[i] = kReplacementChar;
    }
  }
  return out;
}

// Walks as ReplaceLoneSurrogates does, so it returns true exactly when that function would change
// the text.
bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHigh(s[i]) && i + 1 < s.size() && IsLow(s[i + 1])) {
      ++i;
    } else if (IsHigh(s[i]) || IsLow(s[i])) {
      return true;
    }
  }
  return false;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  ToUpperInPlace(out);
  return out;
}

void ToUpperInPlace(std::u16string& s) {
  for (auto& c : s) c = UpperChar(c);
}

void ToUpperInPlace(char16_t* s) {
  if (s == nullptr) return;
  for (; *s; ++s) *s = UpperChar(*s);
}

size_t WcsLen(const char16_t* s) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int WcsCmp(const char16_t* a, const char16_t* b) {
  // A null pointer compares as an empty string. The order is that of code units, not code points,
  // so a surrogate pair sorts before U+FFFD.
  std::u16string_view x(a ? a : u""), y(b ? b : u"");
  return x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
}

// The common prefix decides first and then the shorter text sorts first. Folding is to upper case,
// which matters for the characters between the two alphabets: "_" (0x5F) sorts after "a", because
// "a" is compared as 0x41.
int WcsICmp(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = UpperChar(a[i]), y = UpperChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WcsICmp(a, b) == 0;
}

bool WcsCopy(char16_t* dst, size_t cap, std::u16string_view src) {
  if (dst == nullptr || cap == 0) return false;
  size_t n = src.size();
  bool fit = true;
  // One unit is kept for the terminator. With cap 4 and "abcd", n becomes 3, dst receives "abc"
  // and its NUL, and the result is false.
  if (n > cap - 1) {
    n = cap - 1;
    fit = false;
    if (n > 0 && IsHigh(src[n - 1])) --n;  // never split a surrogate pair
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
  return fit;
}

// ---------------------------------------------------------------------------
// Formatter

namespace {

// In width and precision, -1 means not given, which differs from 0: the value 0 prints nothing
// under a precision of 0 but "0" when there is none.
struct Conversion {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = -1;
  int precision = -1;
  int size = 0;  // 0 default(32), 1 = 64-bit, -1 = 16-bit, -2 = 8-bit
  char conv = 0;
};

template <typename Ch>
void Pad(std::basic_string<Ch>& out, int n, Ch c) {
  for (int i = 0; i < n; ++i) out.push_back(c);
}

// An integer conversion (d i u x X o) without the '+', ' ' and '#' flags,
// as printf renders it: precision is the least count of digits (0 prints
// nothing for 0), and '0' pads after the sign unless '-' or a precision is
// given.
std::string RenderInteger(const Conversion& sp, bool isSigned, long long sv,
                          unsigned long long uv) {
  const unsigned base = sp.conv == 'o' ? 8 : (sp.conv == 'x' || sp.conv == 'X') ? 16 : 10;
  const char* digitSet = sp.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const bool negative = isSigned && sv < 0;
  // The negation is done in unsigned arithmetic because the smallest long long has no positive
  // counterpart, and negating it as signed would overflow.
  unsigned long long mag = isSigned ? (negative ? 0ull - static_cast<unsigned long long>(sv)
                                                : static_cast<unsigned long long>(sv))
                                    : uv;
  // Octal needs the most digits, 22 for 64 bits, so 24 are enough. Zeros demanded by the precision
  // go straight to out and do not use this buffer.
  char digits[24];
  size_t n = 0;
  while (mag != 0) {
    digits[n++] = digitSet[mag % base];
    mag /= base;
  }
  // The loop produces no digit for 0, so one is added here unless the precision is 0.
  if (n == 0 && sp.precision != 0) digits[n++] = '0';
  const size_t least = sp.precision > 0 ? static_cast<size_t>(sp.precision) : 0;
  const size_t body = std::max(n, least) + (negative ? 1 : 0);
  const size_t width = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  const size_t pad = width > body ? width - body : 0;
  std::string out;
  out.reserve(body + pad);
  // With -42, "%08d" has a body of 3 and puts 5 zeros after the sign, giving "-0000042". "%8.5d"
  // turns zero padding off, has a body of 6 and gives two spaces and "-00042".
  const bool zeroPad = sp.zero && !sp.left && sp.precision < 0;
  if (!sp.left && !zeroPad) out.append(pad, ' ');
  if (negative) out.push_back('-');
  if (zeroPad) out.append(pad, '0');
  if (least > n) out.append(least - n, '0');
  while (n > 0) out.push_back(digits[--n]);
  if (sp.left) out.append(pad, ' ');
  return out;
}

// Renders a number conversion through snprintf with a rebuilt conversion.
std::string RenderNumber(const Conversion& sp, const FormatArg* a) {
  std::string f = "%";
  if (sp.left) f += '-';
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.zero) f += '0';
  if (sp.alt) f += '#';
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
  char buf[512];
  char c = sp.conv;
  if (c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A') {
    // The value is converted to double by its kind, since snprintf would misread an integer passed
    // for a floating conversion. A string or pointer argument prints as 0.
    double d = 0;
    if (a) {
      if (a->kind == FormatArg::Kind::kDouble) d = a->d;
      else if (a->kind == FormatArg::Kind::kSigned) d = static_cast<double>(a->i);
      else if (a->kind == FormatArg::Kind::kUnsigned) d = static_cast<double>(a->u);
    }
    f += c;
    std::snprintf(buf, sizeof buf, f.c_str(), d);
    return buf;
  }
  if (c == 'p') {
    f += 'p';
    std::snprintf(buf, sizeof buf, f.c_str(), a ? a->p : nullptr);
    return buf;
  }
  // The argument is first widened to 64 bits and cut to the named size afterwards. A double loses
  // its fraction, so 3.9 under %d prints 3, and a string or pointer yields its address.
  uint64_t raw = 0;
  if (a) {
    switch (a->kind) {
      case FormatArg::Kind::kSigned: raw = static_cast<uint64_t>(a->i); break;
      case FormatArg::Kind::kUnsigned: raw = a->u; break;
      case FormatArg::Kind::kDouble: raw = static_cast<uint64_t>(static_cast<int64_t>(a->d)); break;
      default: raw = reinterpret_cast<uintptr_t>(a->p); break;
    }
  }
  const bool isSigned = (c == 'd' || c == 'i');
  long long sv;
  unsigned long long uv;
  // The length modifier decides how many low bits count and the conversion decides their sign:
  // 65535 under %hd prints -1, and -1 under %u prints 4294967295.
  switch (sp.size) {
    case 1: sv = static_cast<int64_t>(raw); uv = raw; break;
    case -1: sv = static_cast<int16_t>(raw); uv = static_cast<uint16_t>(raw); break;
    case -2: sv = static_cast<int8_t>(raw); uv = static_cast<uint8_t>(raw); break;
    default: sv = static_cast<int32_t>(raw); uv = static_cast<uint32_t>(raw); break;
  }
  // Without these flags the value is rendered directly. Otherwise snprintf does it, with "ll"
  // whatever the modifier was, because sv and uv are long long and already hold the narrowed
  // value.
  if (!sp.plus && !sp.space && !sp.alt) return RenderInteger(sp, isSigned, sv, uv);
  f += "ll";
  f += c;
  if (isSigned) std::snprintf(buf, sizeof buf, f.c_str(), sv);
  else std::snprintf(buf, sizeof buf, f.c_str(), uv);
  return buf;
}

template <typename Ch>
std::basic_string<Ch> FormatImpl(std::basic_string_view<Ch> fmt, const FormatArg* args, size_t n) {
  std::basic_string<Ch> out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  // Yields null once the arguments run out, and the conversions then print nothing instead of
  // reading past the array.
  auto take = [&]() -> const FormatArg* { return next < n ? &args[next++] : nullptr; };
  // Serves '*'. It takes its argument before the value being printed, so "%*d" with 5 and 42
  // prints 42 in a width of 5.
  auto takeInt = [&]() -> int {
    const FormatArg* a = take();
    if (!a) return 0;
    return a->kind == FormatArg::Kind::kSigned ? static_cast<int>(a->i) : static_cast<int>(a->u);
  };
  for (size_t i = 0; i < fmt.size(); ++i) {
    Ch ch = fmt[i];
    if (ch != Ch('%')) {
      out.push_back(ch);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == Ch('%')) {
      out.push_back(Ch('%'));
      ++i;
      continue;
    }
    Conversion sp;
    size_t j = i + 1;
    for (; j < fmt.size(); ++j) {
      Ch f = fmt[j];
      if (f == Ch('-')) sp.left = true;
      else if (f == Ch('+')) sp.plus = true;
      else if (f == Ch(' ')) sp.space = true;
      else if (f == Ch('0')) sp.zero = true;
      else if (f == Ch('#')) sp.alt = true;
      else break;
    }
    if (j < fmt.size() && fmt[j] == Ch('*')) {
      sp.width = takeInt();
      // As in printf, a negative width from '*' means the '-' flag and the positive width: -6
      // aligns left in 6.
      if (sp.width < 0) { sp.left = true; sp.width = -sp.width; }
      ++j;
    } else {
      while (j < fmt.size() && fmt[j] >= Ch('0') && fmt[j] <= Ch('9')) {
        sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (fmt[j] - Ch('0'));
        // Capping after every digit keeps a long run of digits from overflowing the int.
        if (sp.width > 4096) sp.width = 4096;
        ++j;
      }
    }
    if (j < fmt.size() && fmt[j] == Ch('.')) {
      ++j;
      // A '.' without digits means precision 0, so "%.s" prints nothing. A negative value from '*'
      // is kept, and later tests treat it as no precision given.
      sp.precision = 0;
      if (j < fmt.size() && fmt[j] == Ch('*')) {
        sp.precision = takeInt();
        ++j;
      } else {
        while (j < fmt.size() && fmt[j] >= Ch('0') && fmt[j] <= Ch('9')) {
          sp.precision = sp.precision * 10 + (fmt[j] - Ch('0'));
          if (sp.precision > 4096) sp.precision = 4096;
          ++j;
        }
      }
    }
    // Length modifiers: h hh l ll L I64 I32 z j t w.
    bool wideHint = false, narrowHint = false;
    while (j < fmt.size()) {
      Ch m = fmt[j];
      if (m == Ch('h')) { sp.size = sp.size == -1 ? -2 : -1; narrowHint = true; ++j; }
      else if (m == Ch('l')) { sp.size = (j + 1 < fmt.size() && fmt[j + 1] == Ch('l')) ? 1 : sp.size; if (sp.size == 1) ++j; wideHint = true; ++j; }
      else if (m == Ch('w')) { wideHint = true; ++j; }
      else if (m == Ch('L') || m == Ch('q') || m == Ch('j')) { sp.size = 1; ++j; }
      else if (m == Ch('z') || m == Ch('t')) { sp.size = 1; ++j; }
      else if (m == Ch('I') && j + 2 < fmt.size() && fmt[j + 1] == Ch('6') && fmt[j + 2] == Ch('4')) { sp.size = 1; j += 3; }
      else if (m == Ch('I') && j + 2 < fmt.size() && fmt[j + 1] == Ch('3') && fmt[j + 2] == Ch('2')) { sp.size = 0; j += 3; }
      else if (m == Ch('I')) { sp.size = 1; ++j; }
      else break;
    }
    (void)wideHint;
    (void)narrowHint;
    if (j >= fmt.size()) {
      // Unterminated conversion: print it as it stands.
      out.append(fmt.substr(i));
      break;
    }
    Ch conv = fmt[j];
    sp.conv = static_cast<char>(conv);
    // The loop's own ++i then moves past the conversion character.
    i = j;
    switch (conv) {
      case 's': case 'S': case 'Z': {
        const FormatArg* a = take();
        std::basic_string<Ch> s;
        if (!a) break;
        if (a->kind == FormatArg::Kind::kWide) {
          std::u16string_view v = a->wide ? std::u16string_view(a->wide, a->len) : std::u16string_view(u"(null)");
          if constexpr (sizeof(Ch) == 2) s.assign(v.begin(), v.end());
          else s = Utf16ToUtf8(v);
        } else if (a->kind == FormatArg::Kind::kNarrow) {
          std::string_view v = a->narrow ? std::string_view(a->narrow, a->len) : std::string_view("(null)");
          if constexpr (sizeof(Ch) == 2) s = Utf8ToUtf16(v);
          else s.assign(v.begin(), v.end());
        } else if (a->kind == FormatArg::Kind::kPointer && a->p == nullptr) {
          const char* nul = "(null)";
          while (*nul) s.push_back(Ch(*nul++));
        } else {
          // An argument that is no text prints as a 64-bit decimal, so "%s" with 7 gives "7". A
          // fresh Conversion is used because the width and precision of sp are applied once, to
          // the finished text below.
          Conversion ns;
          ns.conv = a->kind == FormatArg::Kind::kSigned ? 'd' : 'u';
          ns.size = 1;
          std::string num = RenderNumber(ns, a);
          for (char c : num) s.push_back(Ch(c));
        }
        if (sp.precision >= 0 && s.size() > static_cast<size_t>(sp.precision)) {
          // The precision counts units after conversion to the output encoding. In wide text the
          // cut steps back from a high surrogate, so "%.1s" of a text that starts with a pair
          // prints none of it.
          size_t cut = static_cast<size_t>(sp.precision);
          if constexpr (sizeof(Ch) == 2) {
            if (cut > 0 && IsHigh(s[cut - 1])) --cut;
          }
          s.resize(cut);
        }
        int padn = sp.width > static_cast<int>(s.size()) ? sp.width - static_cast<int>(s.size()) : 0;
        if (!sp.left) Pad(out, padn, Ch(' '));
        out += s;
        if (sp.left) Pad(out, padn, Ch(' '));
        break;
      }
      case 'c': case 'C': {
        const FormatArg* a = take();
        if (!a) break;
        uint32_t cp = a->kind == FormatArg::Kind::kSigned ? static_cast<uint32_t>(a->i) : static_cast<uint32_t>(a->u);
        std::basic_string<Ch> s;
        // Exactly one unit is written, the low 16 or 8 bits of the value, which is why the padding
        // below counts one.
        if constexpr (sizeof(Ch) == 2) s.push_back(static_cast<Ch>(cp & 0xFFFF));
        else s.push_back(static_cast<Ch>(cp & 0xFF));
        int padn = sp.width > 1 ? sp.width - 1 : 0;
        if (!sp.left) Pad(out, padn, Ch(' '));
        out += s;
        if (sp.left) Pad(out, padn, Ch(' '));
        break;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      case 'p': {
        const FormatArg* a = take();
        if (!a) break;
        std::string num = RenderNumber(sp, a);
        for (char c : num) out.push_back(Ch(static_cast<unsigned char>(c)));
        break;
      }
      case 'n':
        // The argument is still consumed, so that the later conversions keep their own.
        take();  // never written through
        break;
      default:
        // Unknown conversion: print the character itself.
        out.push_back(conv);
        break;
    }
  }
  return out;
}

}  // namespace

std::u16string FormatArgs(std::u16string_view fmt, const FormatArg* args, size_t n) {
  return FormatImpl<char16_t>(fmt, args, n);
}

std::string FormatArgsA(std::string_view fmt, const FormatArg* args, size_t n) {
  return FormatImpl<char>(fmt, args, n);
}

}  // namespace qxml
