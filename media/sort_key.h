// Sort keys of the catalogue's text columns (byTitle, byArtist, byAlbum,
// byGenre) and trimmed display texts, both made by MakeSortKey.
#ifndef QXML_MEDIA_SORT_KEY_H_
#define QXML_MEDIA_SORT_KEY_H_

#include <cstdint>
#include <string>

namespace qxml {

// Flags of MakeSortKey, combined by OR.
constexpr uint32_t kSortKeyStripArticleA = 0x01;      // a leading A or AN followed by a blank
constexpr uint32_t kSortKeyStripArticleThe = 0x02;    // a leading THE followed by a space
constexpr uint32_t kSortKeyStripLeadingBlanks = 0x04;
constexpr uint32_t kSortKeyStripLeadingPunct = 0x08;
constexpr uint32_t kSortKeyStripTrailingBlanks = 0x10;
constexpr uint32_t kSortKeyStripLeadingNumber = 0x20;  // two digits followed by a blank or punctuation
constexpr uint32_t kSortKeyKeepCase = 0x40;

// The two combinations in use.
constexpr uint32_t kSortKeyFlags = 0x17;  // the sort key: upper case, no article, no outer blanks
constexpr uint32_t kTrimFlags = 0x54;     // trimmed text: case kept, no outer blanks

// Builds a sort key or trimmed text of text; the argument is not changed and
// the call cannot fail. Without kSortKeyKeepCase the text is upper-cased
// (a-z only). Then leading parts are removed while they match, in any
// order and repeatedly (an article, blanks, punctuation, a two-digit
// number, as the flags allow; a letter that does not begin an article ends
// the removal), and with kSortKeyStripTrailingBlanks the trailing blanks.
// Letters, digits, blanks and punctuation are Unicode's classes,
// independent of the process locale. Only characters that belong to a class
// are ever removed, so a surrogate pair is never split.
std::u16string MakeSortKey(const std::u16string& text, uint32_t flags);

}  // namespace qxml

#endif  // QXML_MEDIA_SORT_KEY_H_
