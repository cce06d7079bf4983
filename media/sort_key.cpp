#include "media/sort_key.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text.h"

namespace qxml {
namespace {

// Character classes come from a locale object of our own, so a host that
// changes the process locale does not change the keys. The C.UTF-8 locale
// classifies all of Unicode; without it only ASCII is classified.
locale_t ClassLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

enum class Class { kNone, kLetter, kDigit, kBlank, kPunct };

// Blanks are the white-space characters of the Windows classification
// (C1_SPACE), written out: the C library's iswspace leaves out the no-break
// spaces U+00A0, U+2007 and U+202F, which are blanks in the keys.
bool IsBlank(char16_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Class ClassOf(const std::u16string& s, size_t i) {
  if (i >= s.size()) return Class::kNone;  // beyond the end: no class
  const char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDFFF) return Class::kNone;  // half of a pair
  const wint_t w = static_cast<wint_t>(c);
  const locale_t loc = ClassLocale();
  if (loc != static_cast<locale_t>(0)) {
    if (iswalpha_l(w, loc)) return Class::kLetter;
    if (iswdigit_l(w, loc)) return Class::kDigit;
    if (IsBlank(c)) return Class::kBlank;
    if (iswpunct_l(w, loc)) return Class::kPunct;
    return Class::kNone;
  }
  if (IsBlank(c)) return Class::kBlank;
  if (c >= 0x80) return Class::kNone;
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return Class::kLetter;
  if (c >= u'0' && c <= u'9') return Class::kDigit;
  if (c > 0x20 && c < 0x7F) return Class::kPunct;
  return Class::kNone;
}

}  // namespace

std::u16string MakeSortKey(const std::u16string& text, uint32_t flags) {
  std::u16string s = (flags & kSortKeyKeepCase) ? text : ToUpper(text);
  const size_t len = s.size();

  enum class State { kStart, kAfterA, kAfterAN, kAfterT, kInBlanks, kInPunct };
  State state = State::kStart;
  size_t pos = 0, cut = 0;
  bool cutSet = false;
  auto cutAt = [&](size_t p) {
    cut = p;
    cutSet = true;
  };
  bool stop = false;
  while (!stop && pos < len) {
    const char16_t c = s[pos];
    const Class cls = ClassOf(s, pos);
    switch (state) {
      case State::kStart:
        if (cls == Class::kLetter && (flags & (kSortKeyStripArticleA | kSortKeyStripArticleThe))) {
          if (c == u'A' && (flags & kSortKeyStripArticleA)) {
            state = State::kAfterA;
            ++pos;
          } else if (c == u'T' && (flags & kSortKeyStripArticleThe)) {
            state = State::kAfterT;
            ++pos;
          } else {
            stop = true;
          }
        } else if (cls == Class::kDigit && (flags & kSortKeyStripLeadingNumber)) {
          const Class after = ClassOf(s, pos + 2);
          if (ClassOf(s, pos + 1) == Class::kDigit && (after == Class::kBlank || after == Class::kPunct)) {
            cutAt(pos + 2);
            pos += 2;  // still in Start: the blank or punctuation is judged next
          } else {
            stop = true;
          }
        } else if (cls == Class::kBlank && (flags & kSortKeyStripLeadingBlanks)) {
          cutAt(pos + 1);
          ++pos;
          state = State::kInBlanks;
        } else if (cls == Class::kPunct && (flags & kSortKeyStripLeadingPunct)) {
          cutAt(pos + 1);
          ++pos;
          state = State::kInPunct;
        } else {
          stop = true;
        }
        break;
      case State::kAfterA:
        if (cls == Class::kBlank) {
          cutAt(pos + 1);
          ++pos;
          state = State::kStart;
        } else if (c == u'N') {
          ++pos;
          state = State::kAfterAN;
        } else {
          stop = true;
        }
        break;
      case State::kAfterAN:
        if (cls == Class::kBlank) {
          cutAt(pos + 1);
          ++pos;
          state = State::kStart;
        } else {
          stop = true;
        }
        break;
      case State::kAfterT:
        if (len - pos < 3) {
          stop = true;
        } else if (c == u'H' && s[pos + 1] == u'E' && s[pos + 2] == u' ') {
          // Only the article is cut here; the space is left for the blank
          // rule, so without that rule it stays.
          cutAt(pos + 2);
          pos += 2;
          state = State::kStart;
        } else {
          stop = true;
        }
        break;
      case State::kInBlanks:
        if (cls == Class::kBlank) {
          cutAt(pos + 1);
          ++pos;
        } else {
          state = State::kStart;
        }
        break;
      case State::kInPunct:
        if (cls == Class::kPunct) {
          cutAt(pos + 1);
          ++pos;
        } else {
          state = State::kStart;
        }
        break;
    }
  }
  if (cutSet) s.erase(0, cut);
  if (flags & kSortKeyStripTrailingBlanks) {
    size_t end = s.size();
    while (end > 0 && ClassOf(s, end - 1) == Class::kBlank) --end;
    s.erase(end);
  }
  return s;
}

}  // namespace qxml
