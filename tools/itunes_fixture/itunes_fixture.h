// Deterministic generator of iTunes library XML files, for the tests and
// the benchmark of the iTunes reader.
//
// The file is written in the dialect the iTunes application writes: tab
// indentation, keys in the application's order, "Tracks" before
// "Playlists", upper-case 16-digit hexadecimal persistent ids, file URLs
// of "localhost" with %-escaped UTF-8, ISO dates, "&#38;" / "&#60;" /
// "&#62;" for the three characters XML reserves. The same options give the
// same bytes on every machine (the generator has its own random numbers).
//
// Besides ordinary music tracks there are videos, protected tracks and
// streams; besides ordinary playlists the master playlist, playlists of a
// distinguished kind and smart playlists (with their binary data).
#ifndef QXML_TOOLS_ITUNES_FIXTURE_ITUNES_FIXTURE_H_
#define QXML_TOOLS_ITUNES_FIXTURE_ITUNES_FIXTURE_H_

#include <cstdint>
#include <string>

namespace itunesfixture {

// Variants, combinable.
enum Variant : unsigned {
  kByteOrderMark = 1u << 0,    // a UTF-8 byte-order mark first
  kCrlf = 1u << 1,             // CR LF line ends
  kNoDeclaration = 1u << 2,    // no XML declaration
  kRealValues = 1u << 3,       // some pairs with a <real> value
  kUnnamedPlaylist = 1u << 4,  // a playlist without "Name" in the middle of the array
  kDuplicateIds = 1u << 5,     // repeated Track IDs, playlist items and persistent ids
  kNonBmp = 1u << 6,           // characters above U+FFFF, raw and as references
  kTruncated = 1u << 7,        // the file stops at two thirds of its length
};

struct Options {
  int tracks = 100;
  int playlists = 8;  // including the master, distinguished and smart playlists
  uint64_t seed = 1;
  unsigned variants = 0;
};

// The file's bytes.
std::string GenerateLibrary(const Options& options);

// "bom", "crlf", "nodecl", "real", "unnamed", "dupids", "nonbmp",
// "truncated" -> its flag; 0 for an unknown name.
unsigned VariantFromName(const std::string& name);

}  // namespace itunesfixture

#endif  // QXML_TOOLS_ITUNES_FIXTURE_ITUNES_FIXTURE_H_
