/*
 * Checks the text helpers: SQL quote doubling, conversions between UTF-8 and UTF-16, replacing,
 * URL decoding and upper-casing. Much of it pins down what happens to the output on null, empty or
 * malformed input, which differs from one helper to the next, so callers cannot assume one common
 * rule.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace qxml {
namespace {

TEST(UtilsTest, EscapeSqlQuotes) {
  EXPECT_EQ(EscapeSqlQuotes(u"O'Brien's"), u"O''Brien''s");
  EXPECT_EQ(EscapeSqlQuotes(u"''"), u"''''");
  EXPECT_EQ(EscapeSqlQuotes(u""), u"");
}

TEST(UtilsTest, AnsiToWide) {
  // A known start value shows that refused input leaves the output alone; the size check at the
  // end does the same for the text of 1024.
  std::u16string out = u"keep";
  EXPECT_FALSE(AnsiToWide(nullptr, &out));
  EXPECT_FALSE(AnsiToWide("", &out));
  EXPECT_EQ(out, u"keep");
  EXPECT_TRUE(AnsiToWide("Caf\xc3\xa9", &out));
  EXPECT_EQ(out, u"Caf\u00e9");
  EXPECT_TRUE(AnsiToWide(std::string(1023, 'a').c_str(), &out));
  EXPECT_FALSE(AnsiToWide(std::string(1024, 'a').c_str(), &out));  // refused, not cut
  EXPECT_EQ(out.size(), 1023u);
}

TEST(CUtilsTest, ReplaceAll) {
  // In aaa each of the three letters is replaced once, giving six. Searching the inserted text
  // again would find a new match each time and never end.
  struct Case { std::u16string src, what, with, out; } cases[] = {
      {u"a/b/c", u"/", u"\\", u"a\\b\\c"},
      {u"aaa", u"a", u"aa", u"aaaaaa"},  // goes on after the inserted text
      {u"abc", u"", u"x", u"abc"},
      {u"abab", u"ab", u"", u""},
      {u"xyz", u"q", u"r", u"xyz"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    CUtils::ReplaceAll(c.src, c.what, c.with, &out);
    EXPECT_EQ(out, c.out) << Utf16ToUtf8(c.src);
  }
}

TEST(CUtilsTest, Utf8Conversions) {
  CUtils u;
  std::string s = "x";
  u.WideToUTF8(nullptr, &s);
  EXPECT_EQ(s, "");
  u.WideToUTF8(u"\u00e9\U0001F600", &s);
  EXPECT_EQ(s, "\xc3\xa9\xf0\x9f\x98\x80");
  u.WideToUTF8(u"a", nullptr);  // nothing happens
  std::u16string w = u"x";
  u.UTF8ToWide(nullptr, &w);
  EXPECT_EQ(w, u"");
  u.UTF8ToWide("\xc3\xa9\xff", &w);
  EXPECT_EQ(w, u"\u00e9\uFFFD");
}

TEST(CUtilsTest, HexPairToByte) {
  // 0 is the answer both for 00 and for a bad digit, so the result alone cannot tell them apart.
  struct Case { const char* pair; BYTE value; } cases[] = {
      {"00", 0}, {"2B", 0x2B}, {"2b", 0x2B}, {"fF", 0xFF}, {"g0", 0}, {"0g", 0}, {"  ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CUtils::HexPairToByte(c.pair), c.value) << c.pair;
}

TEST(CUtilsTest, UrlDecode) {
  // A % without two valid hex digits after it is copied as it stands, and a plus sign does not
  // become a space.
  struct Case { std::string in, out; } cases[] = {
      {"file://localhost/C:/My%20Music/a%2Bb.mp3", "file://localhost/C:/My Music/a+b.mp3"},
      {"100%", "100%"},
      {"a%zz", "a%zz"},
      {"%zA", "%zA"},
      {"%4", "%4"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xc3\xa9"},
      {"%25%32%30", "%20"},  // decoded once only
      {"a%00b", "a%00b"},    // %00 is invalid input: copied, the text goes on
  };
  for (const auto& c : cases) {
    std::string out;
    CUtils::URLDecode(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string keep = "keep";
  CUtils::URLDecode("", &keep);
  EXPECT_EQ(keep, "keep");
  CUtils::URLDecode("x", nullptr);

  std::u16string w;
  // The escapes are decoded to bytes first and then read as UTF-8, so the three bytes E2 82 AC
  // become one character.
  CUtils::URLDecodeW(u"file://localhost/C:/Caf%C3%A9/%E2%82%AC%20x.mp3", &w);
  EXPECT_EQ(w, u"file://localhost/C:/Caf\u00e9/\u20ac x.mp3");
  CUtils::URLDecodeW(u"%FF", &w);  // a byte that is not UTF-8
  EXPECT_EQ(w, u"\uFFFD");
  CUtils::URLDecodeW(u"x", nullptr);
}

TEST(CUtilsTest, ToUpperIsAToZOnly) {
  std::u16string out;
  CUtils::ToUpper(u"abc\u00e9xyz-1", &out);
  EXPECT_EQ(out, u"ABC\u00e9XYZ-1");
  // Null input keeps the old output here, whereas WideToUTF8 and UTF8ToWide clear theirs.
  out = u"keep";
  CUtils::ToUpper(nullptr, &out);
  EXPECT_EQ(out, u"keep");
}

}  // namespace
}  // namespace qxml
