/*
 * Checks how a text of item names joined by | becomes a bit mask. The first test covers the
 * parsing rules with short texts, the second compares every listed name with its bit and then
 * parses all of them in one text. Unknown or empty items add nothing and do not stop the parse.
 */
#include "core/scan_item_mask.h"

#include <gtest/gtest.h>

#include "qxml/media_library.h"

namespace {

TEST(ParseScanItemMaskTest, Texts) {
  // Each expected mask is the OR of the names that were recognised. With BOGUS in the middle, 0x1
  // and 0x80 still give 0x81, so a bad item costs only itself.
  struct Case {
    const char16_t* text;
    uint32_t mask;
  } cases[] = {
      {u"", 0},
      {u"QXML_SCANI_ITEM_PIC_BASEDATA|QXML_SCANI_ITEM_VIDEO_SCENE", 0x10001},
      {u"  QXML_SCANI_ITEM_PIC_METADATA  ", 0x2},
      {u"qxml_scani_item_pic_metadata", 0},  // names are case-sensitive
      {u"QXML_SCANI_ITEM_PIC_BASEDATA||QXML_SCANI_ITEM_MUSIC_BASEDATA", 0x101},
      {u"QXML_SCANI_ITEM_MUSIC_BASEDATA|", 0x100},
      {u"\tQXML_SCANI_ITEM_PIC_BASEDATA", 0},  // only spaces are trimmed
      {u"QXML_SCANI_ITEM_PIC_BASEDATA | QXML_SCANI_ITEM_MUSIC_BASEDATA | "
       u"QXML_SCANI_ITEM_VIDEO_BASEDATA",
       0x1101},
      {u"QXML_SCANI_ITEM_PIC_METADATA | QXML_SCANI_ITEM_MUSIC_METADATA | "
       u"QXML_SCANI_ITEM_VIDEO_METADATA",
       0x2202},
      {u"QXML_SCANI_ITEM_PIC_BASEDATA|BOGUS|QXML_SCANI_ITEM_PIC_THUMB_MINI", 0x81},
      {u"QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION", 0},  // the internal bit has no name
      {u"QXML_SCANI_ITEM_PIC_BASEDATAX", 0},
      {u"|||", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qxml::ParseScanItemMask(c.text), c.mask) << qxml::ParseScanItemMask(c.text);
  }
}

// The bits as the host's contract numbers them, written out here rather
// than taken from the constants the parser's own list is made of.
TEST(ParseScanItemMaskTest, EveryNameHasItsBit) {
  struct Name {
    const char16_t* name;
    uint32_t bit;
  } names[] = {
      {u"QXML_SCANI_ITEM_PIC_BASEDATA", 0x00001},
      {u"QXML_SCANI_ITEM_PIC_METADATA", 0x00002},
      {u"QXML_SCANI_ITEM_PIC_THUMB_EXIF", 0x00004},
      {u"QXML_SCANI_ITEM_PIC_THUMB_FAST", 0x00008},
      {u"QXML_SCANI_ITEM_PIC_THUMB_SMALL", 0x00010},
      {u"QXML_SCANI_ITEM_PIC_THUMB_MEDIUM", 0x00020},
      {u"QXML_SCANI_ITEM_PIC_THUMB_LARGE", 0x00040},
      {u"QXML_SCANI_ITEM_PIC_THUMB_MINI", 0x00080},
      {u"QXML_SCANI_ITEM_MUSIC_BASEDATA", 0x00100},
      {u"QXML_SCANI_ITEM_MUSIC_METADATA", 0x00200},
      {u"QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL", 0x00400},
      {u"QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE", 0x00800},
      {u"QXML_SCANI_ITEM_VIDEO_BASEDATA", 0x01000},
      {u"QXML_SCANI_ITEM_VIDEO_METADATA", 0x02000},
      {u"QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM", 0x04000},
      {u"QXML_SCANI_ITEM_VIDEO_THUMB_LARGE", 0x08000},
      {u"QXML_SCANI_ITEM_VIDEO_SCENE", 0x10000},
  };
  uint32_t all = 0;
  std::u16string joined;
  for (const Name& n : names) {
    EXPECT_EQ(qxml::ParseScanItemMask(n.name), n.bit);
    all |= n.bit;
    // The joined text ends in a |, which leaves an empty last item that must add no bit.
    joined += std::u16string(n.name) + u"|";
  }
  // There are 17 names with one bit each, and 0x1FFFF has 17 bits set, so no two names share a bit
  // and there is no gap between them.
  EXPECT_EQ(all, 0x1FFFFu);
  EXPECT_EQ(qxml::ParseScanItemMask(joined), 0x1FFFFu);
}

}  // namespace
