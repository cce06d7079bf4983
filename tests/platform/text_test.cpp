/*
 * Checks conversion between UTF-8 and UTF-16, repair of malformed text, ASCII-only case rules,
 * bounded copying and the printf-style formatters. Most tests compare against literal expected
 * text. The integer test instead lets snprintf produce the expected string for each pairing of
 * format and value, checks the narrow formatter against it, and then checks the wide formatter
 * against the narrow one.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qxml {
namespace {

TEST(TextTest, Utf8RoundTripsEveryPlane) {
  // Covers UTF-8 lengths of one to four bytes. The last non-ASCII character is a surrogate pair,
  // so six UTF-16 units become eleven bytes.
  const std::u16string s = u"a\u00e9\u4e2d\U0001F600z";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  EXPECT_EQ(Utf16ToUtf8(s), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z");
}

TEST(TextTest, MalformedUtf8BecomesReplacement) {
  // A cut or out-of-range sequence collapses into one U+FFFD, but C0 can never start a sequence,
  // so C0 and AF get one each. The last input is split into two literals because the hex escape
  // would otherwise swallow the b.
  struct Case { std::string in; std::u16string out; } cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xc3", u"a\uFFFD"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},          // overlong lead is invalid by itself
      {"\xed\xa0\x80", u"\uFFFD"},             // encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD"},         // above U+10FFFF
      {"\xe4\xb8" "b", u"\uFFFDb"},            // cut sequence keeps the next char
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(TextTest, LoneSurrogatesNeverSurvive) {
  std::u16string lone = u"x";
  // Pushed as a bare unit because a string literal cannot spell a lone surrogate. One half stands
  // before an ordinary character and the other at the end, and the neighbours must survive the
  // replacement.
  lone.push_back(0xD800);
  lone += u"'y";
  lone.push_back(0xDC00);
  EXPECT_EQ(Utf16ToUtf8(lone), "x\xef\xbf\xbd'y\xef\xbf\xbd");
  EXPECT_TRUE(HasLoneSurrogate(lone));
  std::u16string fixed = ReplaceLoneSurrogates(lone);
  EXPECT_EQ(fixed, u"x\uFFFD'y\uFFFD");
  EXPECT_FALSE(HasLoneSurrogate(u"\U0001F600"));
}

TEST(TextTest, UpperCasesOnlyAsciiLetters) {
  // Accented letters keep their case, and for the same reason EqualsNoCase below tells the two
  // forms of the accented e apart.
  EXPECT_EQ(ToUpper(u"c:\\m\u00fcsic\\\u00e9t\u00e9 a-z"), u"C:\\M\u00fcSIC\\\u00e9T\u00e9 A-Z");
  EXPECT_EQ(WcsICmp(u"abc", u"ABC"), 0);
  EXPECT_LT(WcsICmp(u"abc", u"ABD"), 0);
  EXPECT_FALSE(EqualsNoCase(u"\u00e9", u"\u00c9"));
}

TEST(TextTest, CopyNeverSplitsSurrogatePair) {
  char16_t buf[3];
  // Three units hold two characters and the terminator. The letter and the pair need four, and
  // cutting after two would leave half a pair, so only the letter is kept and false reports the
  // cut.
  EXPECT_FALSE(WcsCopy(buf, 3, u"a\U0001F600"));
  EXPECT_EQ(std::u16string(buf), u"a");
  EXPECT_TRUE(WcsCopy(buf, 3, u"ab"));
  EXPECT_EQ(std::u16string(buf), u"ab");
}

TEST(TextTest, FormatsLikePrintf) {
  std::u16string w = u"wide";
  // In Format, %s takes wide text and %S narrow; FormatA below swaps them. Other rows fix the edge
  // cases: 0xFFFFFFFF under %d prints -1, a null string prints (null), and a conversion without an
  // argument ends the output, leaving the space before it.
  struct Case { std::u16string got, want; } cases[] = {
      {Format(u"[%s][%S]", w, "narrow"), u"[wide][narrow]"},
      {Format(u"%ls/%hs", u"a", "b"), u"a/b"},
      {Format(u"%d %u %i", -1, 0xFFFFFFFFu, 7), u"-1 4294967295 7"},
      {Format(u"%d", 0xFFFFFFFFu), u"-1"},
      {Format(u"%I64d %lld %llu", int64_t{-5}, int64_t{1} << 40, ~uint64_t{0}),
       u"-5 1099511627776 18446744073709551615"},
      {Format(u"%02d:%02d:%02d", 1, 2, 3), u"01:02:03"},
      {Format(u"%u%u%u", 2024u, 1u, 9u), u"202419"},
      {Format(u"%x %X %08x", 255, 255, 0xabc), u"ff FF 00000abc"},
      {Format(u"%.2f %5.1f", 3.14159, 2.0), u"3.14   2.0"},
      {Format(u"%-4s|%4s|%.2s", u"a", u"b", u"xyz"), u"a   |   b|xy"},
      {Format(u"100%% %c", u'Z'), u"100% Z"},
      {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {Format(u"%d %d", 1), u"1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << Utf16ToUtf8(c.want);
  EXPECT_EQ(FormatA("[%s] %d %S", "x", 3, u"\u00e9"), "[x] 3 \xc3\xa9");
}

// Integer conversions against the C library's own rendering, over flags,
// widths, precisions, sizes and the edges of each size.
TEST(TextTest, IntegerConversionsMatchTheCLibrary) {
  const char* formats[] = {"%d",    "%5d",   "%-5d|", "%05d",  "%.3d",  "%8.3d", "%-8.3d|",
                           "%08.3d", "%.0d", "%5.0d", "%+d",   "% d",   "%u",    "%.4u",
                           "%x",    "%#x",   "%08X",  "%.0x",  "%o",    "%#o",   "%hd",
                           "%hhu",  "%lld",  "%I64u", "%llx",  "%-3u|", "%010lld"};
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
  // int.
  const long long values[] = {0,         1,          -1,        7,          -42,
                              255,       32767,      -32768,    65535,      2147483647,
                              -2147483647 - 1,       4294967295LL,          1LL << 40,
                              -(1LL << 40),          9223372036854775807LL};
  for (const char* f : formats) {
    const std::string fmt(f);
    const bool wide64 = fmt.find("ll") != std::string::npos || fmt.find("I64") != std::string::npos;
    for (long long v : values) {
      char want[128];
      // Rebuilt for snprintf: sizes as C spells them, the value cut as the
      // conversion's size cuts it.
      std::string c = fmt;
      // I64 is the Microsoft spelling of the 64-bit size, which C spells ll.
      const size_t i64 = c.find("I64");
      if (i64 != std::string::npos) c.replace(i64, 3, "ll");
      if (wide64) {
        std::snprintf(want, sizeof want, c.c_str(), v);
      } else if (c.find("hh") != std::string::npos) {
        // Has to be tested before the single h, which would match these formats as well.
        std::snprintf(want, sizeof want, c.c_str(), static_cast<unsigned char>(v));
      } else if (c.find('h') != std::string::npos) {
        // For 65535 the cast gives -1, which is what %hd has to print.
        std::snprintf(want, sizeof want, c.c_str(), static_cast<short>(v));
      } else {
        std::snprintf(want, sizeof want, c.c_str(), static_cast<int>(v));
      }
      // The formatter receives the full int even for h and hh, so it has to do the narrowing that
      // the casts did for snprintf.
      const std::string got = wide64 ? FormatA(f, static_cast<int64_t>(v))
                                     : FormatA(f, static_cast<int>(v));
      EXPECT_EQ(got, want) << f << " " << v;
      // got has already been compared with snprintf, so matching it ties the wide formatter to the
      // same reference.
      const std::u16string wideGot = wide64 ? Format(Utf8ToUtf16(f), static_cast<int64_t>(v))
                                            : Format(Utf8ToUtf16(f), static_cast<int>(v));
      EXPECT_EQ(Utf16ToUtf8(wideGot), got) << f << " " << v;
    }
  }
}

}  // namespace
}  // namespace qxml
