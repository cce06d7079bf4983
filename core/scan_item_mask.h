// The text form of a scan-item mask, as the INI settings ScanFolderBaseMask
// and ScanFolderMetaMask write it: mask names (QXML_SCANI_ITEM_*, see
// qxml/media_library.h) joined by "|".
#ifndef QXML_CORE_SCAN_ITEM_MASK_H_
#define QXML_CORE_SCAN_ITEM_MASK_H_

#include <string>

#include "qxml/base.h"

namespace qxml {

// The OR of the bits of the names in text. Each "|"-separated token is
// trimmed of spaces (the space character only) and compared in full and
// case-sensitively with the 17 names; a token that matches none adds
// nothing. Never fails: an empty text gives 0. The internal bit
// QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION has no name.
uint32_t ParseScanItemMask(std::u16string text);

}  // namespace qxml

#endif  // QXML_CORE_SCAN_ITEM_MASK_H_
