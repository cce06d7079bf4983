/*
 * Turns the text of a mask setting into bits by cutting it at each bar, trimming the piece and
 * looking it up in a constant table that pairs names with bits. No state is kept between calls. A
 * piece without a match is passed over silently, so a misspelt name shows up only as a bit that
 * stays unset.
 */
#include "core/scan_item_mask.h"

#include <string_view>

#include "qxml/media_library.h"

namespace qxml {

namespace {

// The views point at string literals, which live as long as the program, so the table owns no
// text.
struct MaskName {
  std::u16string_view name;
  uint32_t bit;
};

// The names the text form knows, in the order they are compared.
constexpr MaskName kMaskNames[] = {
    {u"QXML_SCANI_ITEM_PIC_BASEDATA", QXML_SCANI_ITEM_PIC_BASEDATA},
    {u"QXML_SCANI_ITEM_PIC_METADATA", QXML_SCANI_ITEM_PIC_METADATA},
    {u"QXML_SCANI_ITEM_PIC_THUMB_EXIF", QXML_SCANI_ITEM_PIC_THUMB_EXIF},
    {u"QXML_SCANI_ITEM_PIC_THUMB_FAST", QXML_SCANI_ITEM_PIC_THUMB_FAST},
    {u"QXML_SCANI_ITEM_PIC_THUMB_SMALL", QXML_SCANI_ITEM_PIC_THUMB_SMALL},
    {u"QXML_SCANI_ITEM_PIC_THUMB_MEDIUM", QXML_SCANI_ITEM_PIC_THUMB_MEDIUM},
    {u"QXML_SCANI_ITEM_PIC_THUMB_LARGE", QXML_SCANI_ITEM_PIC_THUMB_LARGE},
    {u"QXML_SCANI_ITEM_PIC_THUMB_MINI", QXML_SCANI_ITEM_PIC_THUMB_MINI},
    {u"QXML_SCANI_ITEM_MUSIC_BASEDATA", QXML_SCANI_ITEM_MUSIC_BASEDATA},
    {u"QXML_SCANI_ITEM_MUSIC_METADATA", QXML_SCANI_ITEM_MUSIC_METADATA},
    {u"QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL", QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL},
    {u"QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE", QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE},
    {u"QXML_SCANI_ITEM_VIDEO_BASEDATA", QXML_SCANI_ITEM_VIDEO_BASEDATA},
    {u"QXML_SCANI_ITEM_VIDEO_METADATA", QXML_SCANI_ITEM_VIDEO_METADATA},
    {u"QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM", QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM},
    {u"QXML_SCANI_ITEM_VIDEO_THUMB_LARGE", QXML_SCANI_ITEM_VIDEO_THUMB_LARGE},
    {u"QXML_SCANI_ITEM_VIDEO_SCENE", QXML_SCANI_ITEM_VIDEO_SCENE},
};

// Only the space character is trimmed; a tab stays part of the token.
std::u16string_view TrimSpaces(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// The text is taken by value and the views below point into that copy, so they must not outlive
// the call.
uint32_t ParseScanItemMask(std::u16string text) {
  uint32_t mask = 0;
  std::u16string_view rest(text);
  // Empty pieces do no harm: "A||B" yields an empty token between the bars that equals no name,
  // and a bar at the end leaves rest empty, which ends the loop.
  while (!rest.empty()) {
    std::u16string_view token;
    const size_t bar = rest.find(u'|');
    if (bar == std::u16string_view::npos) {
      token = rest;
      rest = {};
    } else {
      token = rest.substr(0, bar);
      rest.remove_prefix(bar + 1);
    }
    token = TrimSpaces(token);
    for (const MaskName& m : kMaskNames) {
      if (token == m.name) {
        // ORing makes order and repeated names irrelevant.
        mask |= m.bit;
        break;
      }
    }
  }
  return mask;
}

}  // namespace qxml
