// The host's text helpers: printing texts with their control characters
// made visible, the statement-count test of `qxml sql`, the scan-item mask
// names and the output buffer.
#include "tools/host/host_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qxml/media_library.h"
#include "test_support.h"

namespace {

using qxmlhost::HasSecondStatement;
using qxmlhost::ParseScanItemNames;
using qxmlhost::Printable;

// Expected texts are UTF-8 bytes, so U+20AC comes out as E2 82 AC, while a surrogate without its
// partner becomes U+FFFD (EF BF BD) and the z after it survives.
TEST(HostTextTest, PrintableEscapesControlCharacters) {
  struct Case {
    // A std::u16string keeps an embedded NUL when it is built with its length, as the x\0y case
    // does with 3; from a bare literal it would end at the x.
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"M:\\MUSIC\\A.MP3", "M:\\MUSIC\\A.MP3"},  // backslashes stay
      {u"a\nb", "a\\nb"},
      {u"a\tb\rc", "a\\tb\\rc"},
      {std::u16string(u"x\0y", 3), "x\\x00y"},
      {u"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
      {u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"z", "\xEF\xBF\xBDz"},  // a lone surrogate
      {u"\u0085", "\xC2\x85"},                                        // only C0 and DEL are escaped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(std::u16string_view(c.in)), c.out) << c.out;
  }
  // The narrow overload gets the same escapes: the newline turns into \n and the ESC byte into
  // \x1B with upper-case digits, so a terminal colour sequence is shown instead of obeyed.
  EXPECT_EQ(Printable(std::string_view("/tmp/a\nb\x1b[31m")), "/tmp/a\\nb\\x1B[31m");
}

// A semicolon separates only outside the four quote forms and both comment forms, and what follows
// it counts only if it is more than blanks, comments or further semicolons. An empty first
// statement still counts as one, hence true for "; SELECT 1".
TEST(HostTextTest, SecondStatementIsFoundOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    bool second;
  } cases[] = {
      {"SELECT 1", false},
      {"SELECT 1;", false},
      {"SELECT 1 ;  \n\t", false},
      {"SELECT 1;;", false},
      {"SELECT 1; -- a comment", false},
      {"SELECT 1; /* a ; comment */", false},
      {"SELECT ';' FROM t", false},
      {"SELECT 'it''s; fine'", false},
      {"SELECT \"a;b\" FROM t", false},
      {"SELECT [a;b], `c;d` FROM t", false},
      {"SELECT 1 -- ; DROP TABLE t\n", false},
      {"SELECT 1 /* ; DROP TABLE t */", false},
      {"SELECT 1; DROP TABLE t", true},
      {"SELECT 1;DROP TABLE t;", true},
      {"SELECT ';'; SELECT 2", true},
      {"SELECT 1; -- comment\nSELECT 2", true},
      {"SELECT 1; /* c */ SELECT 2", true},
      {"; SELECT 1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasSecondStatement(c.sql), c.second) << c.sql;
}

// Names are case-sensitive and joined with |, blanks around them are dropped, and an empty piece
// fails the whole text. Masks are ORed: 0x1 with 0x10 gives 0x11.
TEST(HostTextTest, ScanItemNames) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t mask;
  } cases[] = {
      {"QXML_SCANI_ITEM_PIC_BASEDATA", true, 0x1},
      {"QXML_SCANI_ITEM_PIC_METADATA", true, 0x2},
      {"QXML_SCANI_ITEM_PIC_THUMB_MINI", true, 0x80},
      {"QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE", true, 0x800},
      {"QXML_SCANI_ITEM_VIDEO_SCENE", true, 0x10000},
      {"QXML_SCANI_ITEM_PIC_BASEDATA|QXML_SCANI_ITEM_PIC_THUMB_SMALL", true, 0x11},
      {" QXML_SCANI_ITEM_PIC_THUMB_MEDIUM | QXML_SCANI_ITEM_VIDEO_BASEDATA ", true, 0x1020},
      {"", false, 0},
      {"NOT_A_MASK", false, 0},
      {"qxml_scani_item_pic_basedata", false, 0},
      {"QXML_SCANI_ITEM_PIC_BASEDATA|", false, 0},
      {"QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION", false, 0},  // internal, no name
  };
  for (const Case& c : cases) {
    // No expected mask equals 0xDEAD, so a parse that reports success without storing its result
    // fails the comparison.
    uint32_t mask = 0xDEAD;
    EXPECT_EQ(ParseScanItemNames(c.text, &mask), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }
}

TEST(HostTextTest, OutputBufferWritesEverythingOnceInOrder) {
  qxml_test::TempDir dir;
  const std::string path = dir / "out.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string expected;
  {
    // The inner scope destroys the buffer before fclose, while the stream it writes to is still
    // open.
    qxmlhost::OutputBuffer out(f, 64);  // small, so it is written many times
    for (int i = 0; i < 1000; ++i) {
      out.Append("line ");
      // The numbers grow from one digit to nine (999 * 1000003 = 999002997), so the pieces meet
      // the 64-byte limit at many different offsets.
      out.AppendNumber(static_cast<uint64_t>(i) * 1000003u);
      out.Append("\n");
      expected += "line " + std::to_string(static_cast<uint64_t>(i) * 1000003u) + "\n";
    }
    // The largest 64-bit value has 20 digits, the longest number this call can be given.
    out.AppendNumber(UINT64_MAX);
    expected += "18446744073709551615";
    EXPECT_TRUE(out.Flush());
  }
  std::fclose(f);
  EXPECT_EQ(qxml_test::ReadTextFile(path), expected);

  // A stream that refuses writes is reported.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    // The text is 31 bytes against a buffer of 16. Writes to /dev/full fail for lack of space, and
    // the failure must have surfaced by the time Flush returns.
    qxmlhost::OutputBuffer out(full, 16);
    out.Append("more than sixteen bytes of text");
    EXPECT_FALSE(out.Flush());
    EXPECT_FALSE(out.Ok());
  }
  std::fclose(full);
}

}  // namespace
