#include "media/sort_key.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace qxml {
namespace {

struct SortKeyCase {
  const char16_t* text;
  uint32_t flags;
  const char16_t* want;
};

const SortKeyCase kCases[] = {
    // The sort key.
    {u"The Beatles", 0x17, u"BEATLES"},
    {u"A Tribe Called Quest", 0x17, u"TRIBE CALLED QUEST"},
    {u"An Album", 0x17, u"ALBUM"},
    {u"  Abba  ", 0x17, u"ABBA"},
    {u"Theory", 0x17, u"THEORY"},
    {u"THE", 0x17, u"THE"},
    {u"A", 0x17, u"A"},
    {u"AN", 0x17, u"AN"},
    {u"THE\tEND", 0x17, u"THE\tEND"},  // after THE only the space itself counts
    {u"A\tB", 0x17, u"B"},             // after A any blank does
    {u"The The Band", 0x17, u"BAND"},
    {u"   ", 0x17, u""},
    {u"", 0x17, u""},
    {u"01 Intro", 0x17, u"01 INTRO"},
    {u"\u00e4bc", 0x17, u"\u00e4BC"},  // only a-z are upper-cased
    {u"THE ", 0x17, u""},
    {u"The  Who", 0x17, u"WHO"},
    {u"Anthem", 0x17, u"ANTHEM"},
    {u"AN\u3000X", 0x17, u"X"},  // an ideographic space is a blank
    // Trimmed texts.
    {u"  Hello  ", 0x54, u"Hello"},
    {u"The Beatles", 0x54, u"The Beatles"},
    {u"\tTab", 0x54, u"Tab"},
    // Other flags.
    {u"01 - Intro", 0x24, u"- INTRO"},
    {u"...Hello", 0x08, u"HELLO"},
    {u"AN ALBUM", 0x01, u"ALBUM"},
    {u"ALBUM", 0x01, u"ALBUM"},
    {u"an Album", 0x41, u"an Album"},
    {u"THE X", 0x02, u" X"},  // without the blank rule the space stays
    {u"12", 0x20, u"12"},     // the number needs a blank or punctuation after it
    {u"12.3", 0x20, u".3"},   // two digits, then punctuation that 0x08 would remove
};

TEST(SortKeyTest, TableOfCases) {
  for (const SortKeyCase& c : kCases) {
    EXPECT_EQ(Utf16ToUtf8(MakeSortKey(c.text, c.flags)), Utf16ToUtf8(c.want))
        << "text \"" << Utf16ToUtf8(c.text) << "\" flags 0x" << std::hex << c.flags;
  }
}

// The blanks are the white-space characters of the Windows classification,
// the no-break spaces among them; characters that only look empty are not.
TEST(SortKeyTest, BlanksAreTheWindowsWhiteSpace) {
  const struct {
    char16_t c;
    bool blank;
  } cases[] = {
      {0x0009, true},  {0x000A, true},  {0x000B, true},  {0x000C, true},  {0x000D, true},
      {0x0020, true},  {0x0085, true},  {0x00A0, true},  {0x1680, true},  {0x2000, true},
      {0x2006, true},  {0x2007, true},  {0x2008, true},  {0x200A, true},  {0x2028, true},
      {0x2029, true},  {0x202F, true},  {0x205F, true},  {0x3000, true},
      {0x0008, false}, {0x000E, false}, {0x001F, false}, {0x200B, false}, {0x2060, false},
      {0xFEFF, false}, {0x00AD, false},
  };
  for (const auto& c : cases) {
    const std::u16string ch(1, c.c);
    const std::u16string text = ch + u"Name" + ch;
    EXPECT_EQ(MakeSortKey(text, kTrimFlags), c.blank ? u"Name" : text) << std::hex << int(c.c);
    EXPECT_EQ(MakeSortKey(u"A" + ch + u"Band", kSortKeyFlags), c.blank ? u"BAND" : u"A" + ch + u"BAND")
        << std::hex << int(c.c);
  }
}

TEST(SortKeyTest, ArgumentIsNotChanged) {
  const std::u16string text = u"  The End ";
  const std::u16string copy = text;
  EXPECT_EQ(MakeSortKey(text, kSortKeyFlags), u"END");
  EXPECT_EQ(text, copy);
}

TEST(SortKeyTest, SurrogatePairsAreNeverSplit) {
  // A text that starts or ends with a character outside the BMP keeps the
  // whole pair: such characters belong to no class here and stop the scan.
  const std::u16string emoji = u"\U0001F600";
  EXPECT_EQ(MakeSortKey(u" " + emoji + u"X ", kSortKeyFlags), emoji + u"X");
  EXPECT_EQ(MakeSortKey(u"The " + emoji, kSortKeyFlags), emoji);
  EXPECT_EQ(MakeSortKey(emoji + u"  ", kTrimFlags), emoji);
  EXPECT_FALSE(HasLoneSurrogate(MakeSortKey(emoji + u"\u3000", kSortKeyFlags)));
}

}  // namespace
}  // namespace qxml
