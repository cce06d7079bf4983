/*
 * Builds an iTunes-style library XML text in memory from a seed, track and playlist counts and a
 * set of variant bits. GenerateLibrary first draws artists, tracks and playlists, then writes them
 * through Writer into one string, and last applies the byte order mark, line ends and truncation
 * to the finished text. All of it draws from a single Random, the writing stage included, so an
 * added, dropped or moved draw changes every random value after it. Text is escaped before it
 * reaches Writer, which copies what it gets.
 */
#include "tools/itunes_fixture/itunes_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace itunesfixture {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed odd step and the result is a mix of it, so the n-th value
  // depends only on the seed and n. Unsigned overflow wraps by definition and is relied on here.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // Chance(30) holds for 0 to 29. It uses up one draw whatever the answer.
  bool Chance(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

// Mixes plain words with XML special characters, quotes, URL-special characters and multi-byte
// UTF-8. Some literals are split because a hex escape takes every hex digit that follows: in
// "\x9C" "ber" the b and e would otherwise join the escape.
const char* const kWords[] = {
    "Love",   "Night",   "Blue",  "Summer", "River",  "Dream",   "Fire",  "Heart",    "Road",
    "Rain",   "Golden",  "Wild",  "Silent", "Moon",   "City",    "Light", "Shadow",   "Echo",
    "Velvet", "Morning", "Ocean", "Stone",  "Glass",  "Thunder", "Paper", "Electric", "Sweet",
    "Don't",  "Rock & Roll",      "<Intro>", "\"Live\"", "Caf\xC3\xA9",  "\xC3\x9C" "ber",
    "Stra\xC3\x9F" "e",           "Na\xC3\xAFve",        "\xE6\x9D\xB1\xE4\xBA\xAC",  // Tokyo
    "\xE5\xA4\x9C",               // night (CJK)
    "Fianc\xC3\xA9" "e",          "100%",  "#1",    "A+B",   "Sm\xC3\xB6rg\xC3\xA5sbord",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// GenerateLibrary draws the index with a literal 10, so the number of entries and that literal
// must change together.
const char* const kGenres[] = {"Rock", "Pop", "Jazz", "Classical", "Electronic", "Hip-Hop",
                               "R&B", "Country", "Soundtrack", "World"};

// Characters above U+FFFF: raw UTF-8 and as decimal or hexadecimal
// references.
const char* const kNonBmpRaw[] = {"\xF0\x9F\x8E\xB5", "\xF0\x9D\x84\x9E", "\xF0\xA0\x80\x80"};
// Added to titles after escaping, as Escape would turn their '&' into "&#38;". Each one also needs
// its entry in Unescape's table, or the file name would keep the reference as text.
const char* const kNonBmpRef[] = {"&#x1F3B5;", "&#127928;", "&#x1d11e;"};

// Decides which keys WriteTrack writes and what form the location takes.
enum class Kind { kAudio, kVideo, kProtected, kStream };

struct Track {
  int id;
  Kind kind;
  std::string name;  // already XML-escaped
  std::string artist;
  std::string album;
  std::string genre;
  std::string location;
  std::string persistentId;
  std::string dateModified;
  std::string dateAdded;
  int totalTime;
  int trackNumber;
  int trackCount;
  int year;
  int size;
  int bitRate;
  int playCount;
  int rating;
  bool loved;
  bool compilation;
};

// Collects the document line by line, indented with tabs. It escapes nothing, so callers must pass
// text that is already valid XML.
class Writer {
 public:
  void Line(int depth, std::string_view text) {
    out_.append(static_cast<size_t>(depth), '\t');
    out_.append(text);
    out_.push_back('\n');
  }
  // Pair(3, "Year", "integer", "1999") gives <key>Year</key><integer>1999</integer> on one line.
  void Pair(int depth, std::string_view key, std::string_view element, std::string_view value) {
    std::string s = "<key>";
    s.append(key).append("</key><").append(element).append(">").append(value);
    s.append("</").append(element).append(">");
    Line(depth, s);
  }
  void Integer(int depth, std::string_view key, long long v) {
    Pair(depth, key, "integer", std::to_string(v));
  }
  void String(int depth, std::string_view key, std::string_view v) { Pair(depth, key, "string", v); }
  void Date(int depth, std::string_view key, std::string_view v) { Pair(depth, key, "date", v); }
  // A property list writes a boolean as an empty element, so Pair's opening and closing tags do
  // not fit.
  void Flag(int depth, std::string_view key, bool v) {
    std::string s = "<key>";
    s.append(key).append(v ? "</key><true/>" : "</key><false/>");
    Line(depth, s);
  }
  void Data(int depth, std::string_view key, const std::string& base64) {
    Line(depth, std::string("<key>").append(key).append("</key>"));
    Line(depth, "<data>");
    // Lines of at most 60 characters: 64 characters become one line of 60 and one of 4.
    for (size_t i = 0; i < base64.size(); i += 60) Line(depth, base64.substr(i, 60));
    Line(depth, "</data>");
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// XML text of a UTF-8 string in the application's way.
std::string Escape(std::string_view s) {
  // Works character by character, so the '&' of a reference just added is not escaped again: "R&B"
  // gives "R&#38;B". Quotes stay as they are, which is valid because the text is used as element
  // content, not in attributes.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&#38;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A file-name component as the application stores it: characters Windows
// refuses in names become '_'.
std::string FileNamePart(std::string_view s) {
  std::string out;
  // "<Intro>" becomes "_Intro_". Bytes of multi-byte UTF-8 characters are not in the list and pass
  // unchanged.
  for (char c : s) out.push_back(std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos ? c : '_');
  return out;
}

// %-escaped UTF-8 for a file URL.
std::string UrlEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char shifted right by 4 would index before kHex. A
  // space gives "%20" and the bytes C3 A9 give "%C3%A9".
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string HexId(Random& rng) {
  // Sixteen digits, zero-padded, and the terminating null.
  char buf[17];
  std::snprintf(buf, sizeof(buf), "%016llX", static_cast<unsigned long long>(rng.Next()));
  return buf;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes. Three
  // bytes make four characters: "Man" gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left over. Missing ones count as zero bits and '=' fills the group: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string RandomData(Random& rng) {
  // 48 to 147 bytes, so 64 to 196 characters of base64 and always more than one line in
  // Writer::Data.
  std::vector<unsigned char> bytes(48 + rng.Below(100));
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng.Below(256));
  return Base64(bytes);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The last year is fromYear + years - 1: 2004 and 12 give 2004 to 2015. years must be above 0.
std::string RandomDate(Random& rng, int fromYear, int years) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = fromYear + static_cast<int>(rng.Below(static_cast<uint32_t>(years)));
  const int m = 1 + static_cast<int>(rng.Below(12));
  // The day is drawn within the real length of the month, so 29 February appears only in leap
  // years.
  const int dim = (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
  const int d = 1 + static_cast<int>(rng.Below(static_cast<uint32_t>(dim)));
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d,
                static_cast<int>(rng.Below(24)), static_cast<int>(rng.Below(60)),
                static_cast<int>(rng.Below(60)));
  return buf;
}

// A title of one to four words; raw UTF-8 (not escaped).
std::string Words(Random& rng, unsigned variants, int maxWords) {
  std::string s;
  // One draw for the length and one for each word; a word may repeat. maxWords must be above 0.
  const int n = 1 + static_cast<int>(rng.Below(static_cast<uint32_t>(maxWords)));
  for (int i = 0; i < n; ++i) {
    if (i > 0) s.push_back(' ');
    s += kWords[rng.Below(kWordCount)];
  }
  return s;
}

// Escaped text of a title, with a character above U+FFFF now and then in
// the non-BMP variant.
std::string Title(Random& rng, unsigned variants, int maxWords) {
  std::string s = Escape(Words(rng, variants, maxWords));
  // Without the variant bit the second test is not reached and nothing is drawn, so the random
  // sequence stays the same as for a plain library.
  if ((variants & kNonBmp) && rng.Chance(30)) {
    s += ' ';
    s += rng.Chance(50) ? kNonBmpRaw[rng.Below(3)] : kNonBmpRef[rng.Below(3)];
  }
  return s;
}

// Undoes Escape and the references of Title, for file names.
std::string Unescape(std::string s) {
  const std::pair<const char*, const char*> refs[] = {
      {"&#38;", "&"}, {"&#60;", "<"}, {"&#62;", ">"}, {"&#x1F3B5;", "\xF0\x9F\x8E\xB5"},
      {"&#127928;", "\xF0\x9F\x8E\xB8"}, {"&#x1d11e;", "\xF0\x9D\x84\x9E"}};
  for (const auto& [from, to] : refs) {
    // The search goes on behind the inserted text, so a replacement is not examined again: "Rock
    // &#38; Roll" gives "Rock & Roll".
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + std::string_view(to).size())) {
      s.replace(p, std::string_view(from).size(), to);
    }
  }
  return s;
}

// Writes one entry of the Tracks dictionary, whose key repeats the Track ID. Streams go without
// artist, album, size, times and folder counts; real adds one element of type real.
void WriteTrack(Writer& w, const Track& t, bool real) {
  w.Line(2, "<key>" + std::to_string(t.id) + "</key>");
  w.Line(2, "<dict>");
  w.Integer(3, "Track ID", t.id);
  w.String(3, "Name", t.name);
  if (t.kind != Kind::kStream) {
    w.String(3, "Artist", t.artist);
    // Outside compilations only IDs divisible by 3 get this key (102 does, 103 does not), so a
    // library has tracks with and without it.
    if (t.compilation || t.id % 3 == 0) w.String(3, "Album Artist", t.artist);
    w.String(3, "Album", t.album);
  }
  w.String(3, "Genre", t.genre);
  switch (t.kind) {
    // The limit of 256 must agree with the choice between ".m4a" and ".mp3" in GenerateLibrary, or
    // kind and file name would contradict each other.
    case Kind::kAudio: w.String(3, "Kind", t.bitRate > 256 ? "AAC audio file" : "MPEG audio file"); break;
    case Kind::kVideo: w.String(3, "Kind", "MPEG-4 video file"); break;
    case Kind::kProtected: w.String(3, "Kind", "Protected AAC audio file"); break;
    case Kind::kStream: w.String(3, "Kind", "MPEG audio stream"); break;
  }
  if (t.kind != Kind::kStream) {
    w.Integer(3, "Size", t.size);
    w.Integer(3, "Total Time", t.totalTime);
    w.Integer(3, "Disc Number", 1);
    w.Integer(3, "Disc Count", 1);
    w.Integer(3, "Track Number", t.trackNumber);
    w.Integer(3, "Track Count", t.trackCount);
    w.Integer(3, "Year", t.year);
    w.Date(3, "Date Modified", t.dateModified);
  }
  w.Date(3, "Date Added", t.dateAdded);
  w.Integer(3, "Bit Rate", t.bitRate);
  if (t.kind != Kind::kStream) w.Integer(3, "Sample Rate", 44100);
  if (real) w.Pair(3, "Volume Adjustment Ratio", "real", "0.75");
  // A track that was not played has none of these three keys, rather than a count of 0.
  if (t.playCount > 0) {
    w.Integer(3, "Play Count", t.playCount);
    // The value is above the signed 32-bit maximum of 2147483647, hence the long long, but fits in
    // 32 unsigned bits.
    w.Integer(3, "Play Date", 3300000000LL + t.id);
    w.Date(3, "Play Date UTC", t.dateModified);
  }
  if (t.rating > 0) w.Integer(3, "Rating", t.rating);
  if (t.loved) w.Flag(3, "Loved", true);
  if (t.compilation) w.Flag(3, "Compilation", true);
  if (t.kind == Kind::kVideo) {
    w.Flag(3, "Has Video", true);
    w.Flag(3, "Movie", true);
  }
  if (t.kind == Kind::kProtected) w.Flag(3, "Protected", true);
  w.String(3, "Persistent ID", t.persistentId);
  w.String(3, "Track Type", t.kind == Kind::kStream ? "URL" : "File");
  w.String(3, "Location", t.location);
  if (t.kind != Kind::kStream) {
    w.Integer(3, "File Folder Count", 5);
    w.Integer(3, "Library Folder Count", 1);
  }
  w.Line(2, "</dict>");
}

struct Playlist {
  std::string name;  // escaped; empty: written without "Name"
  bool master = false;
  int distinguishedKind = 0;
  const char* kindFlag = nullptr;  // "Music", "Movies"
  bool smart = false;
  // False leaves out the "Playlist Items" key altogether; true with no items writes an empty
  // array.
  bool writeItems = true;
  std::string persistentId;
  int playlistId = 0;
  std::vector<int> items;
};

// Needs the generator because the data of smart playlists is drawn while writing, so the order of
// the playlists decides which bytes each one gets.
void WritePlaylist(Writer& w, Random& rng, const Playlist& p, bool real) {
  w.Line(2, "<dict>");
  if (!p.name.empty()) w.String(3, "Name", p.name);
  if (p.master) w.Flag(3, "Master", true);
  w.Integer(3, "Playlist ID", p.playlistId);
  w.String(3, "Playlist Persistent ID", p.persistentId);
  if (p.distinguishedKind != 0) w.Integer(3, "Distinguished Kind", p.distinguishedKind);
  if (p.kindFlag != nullptr) w.Flag(3, p.kindFlag, true);
  if (p.master) w.Flag(3, "Visible", false);
  w.Flag(3, "All Items", true);
  if (real) w.Pair(3, "Sort Ratio", "real", "1.5");
  if (p.smart) {
    w.Data(3, "Smart Info", RandomData(rng));
    w.Data(3, "Smart Criteria", RandomData(rng));
  }
  if (p.writeItems) {
    w.Line(3, "<key>Playlist Items</key>");
    w.Line(3, "<array>");
    for (int id : p.items) {
      w.Line(4, "<dict>");
      w.Integer(5, "Track ID", id);
      w.Line(4, "</dict>");
    }
    w.Line(3, "</array>");
  }
  w.Line(2, "</dict>");
}

}  // namespace

// Matches the whole name, letter case included. An unknown name gives 0, which adds no bit when
// combined with others.
unsigned VariantFromName(const std::string& name) {
  const std::pair<const char*, unsigned> names[] = {
      {"bom", kByteOrderMark}, {"crlf", kCrlf},         {"nodecl", kNoDeclaration},
      {"real", kRealValues},   {"unnamed", kUnnamedPlaylist}, {"dupids", kDuplicateIds},
      {"nonbmp", kNonBmp},     {"truncated", kTruncated},
  };
  for (const auto& [n, v] : names) {
    if (name == n) return v;
  }
  return 0;
}

std::string GenerateLibrary(const Options& options) {
  const unsigned variants = options.variants;
  // The added constant gives seed 0 a state other than zero.
  Random rng(options.seed * 0x2545F4914F6CDD1Dull + 17);
  const int trackCount = std::max(0, options.tracks);
  const int playlistCount = std::max(0, options.playlists);

  // Artists with their albums, shared by the tracks.
  const int artistCount = std::max(1, trackCount / 12);
  // Kept unescaped because each name is used twice, as XML text and as a folder in the location.
  // There is one artist for every 12 tracks and at least one, so the draw below never gets an
  // empty range.
  std::vector<std::string> artists;
  for (int i = 0; i < artistCount; ++i) artists.push_back(Words(rng, variants, 3));

  std::vector<Track> tracks;
  tracks.reserve(static_cast<size_t>(trackCount));
  int id = 100 + static_cast<int>(rng.Below(900));
  const std::string media = "file://localhost/C:/Users/Music%20Fan/Music/iTunes/iTunes%20Media/";
  for (int i = 0; i < trackCount; ++i) {
    Track t;
    t.id = id;
    // Grows by 1 to 4, so the IDs are unique and ascending but have gaps.
    id += 1 + static_cast<int>(rng.Below(4));
    const uint32_t k = rng.Below(100);
    // Of 100 values, 0 to 84 are audio, 85 to 90 video, 91 to 95 protected and 96 to 99 streams.
    t.kind = k < 85 ? Kind::kAudio : k < 91 ? Kind::kVideo : k < 96 ? Kind::kProtected : Kind::kStream;
    t.name = Title(rng, variants, 4);
    const std::string& artistRaw = artists[rng.Below(static_cast<uint32_t>(artists.size()))];
    t.artist = Escape(artistRaw);
    const std::string albumRaw = Words(rng, variants, 3);
    t.album = Escape(albumRaw);
    t.genre = Escape(kGenres[rng.Below(10)]);
    t.persistentId = HexId(rng);
    t.dateModified = RandomDate(rng, 2004, 12);
    t.dateAdded = RandomDate(rng, 2003, 12);
    t.totalTime = 60000 + static_cast<int>(rng.Below(480000));
    t.trackNumber = 1 + static_cast<int>(rng.Below(15));
    // Counted up from the track number, so it is never the smaller of the two.
    t.trackCount = t.trackNumber + static_cast<int>(rng.Below(5));
    t.year = 1960 + static_cast<int>(rng.Below(55));
    t.size = 1000000 + static_cast<int>(rng.Below(12000000));
    // 128 to 352 in steps of 32; 288, 320 and 352 lie above the limit that makes an AAC file.
    // Streams take no draw here.
    t.bitRate = t.kind == Kind::kStream ? 128 : 128 + 32 * static_cast<int>(rng.Below(8));
    t.playCount = rng.Chance(60) ? static_cast<int>(rng.Below(200)) : 0;
    // 20, 40, 60, 80 or 100; 0 means unrated and leaves the key out.
    t.rating = rng.Chance(30) ? 20 * (1 + static_cast<int>(rng.Below(5))) : 0;
    t.loved = rng.Chance(5);
    t.compilation = rng.Chance(4);
    char number[8];
    std::snprintf(number, sizeof(number), "%02d ", t.trackNumber);
    // The order of conversions matters: references are undone first, then refused characters
    // replaced, then the URL escaped, and XML escaping comes last. Track 7 titled "Rock &#38;
    // Roll" becomes "07 Rock & Roll", then "07%20Rock%20&%20Roll".
    const std::string file = FileNamePart(number + Unescape(t.name));
    switch (t.kind) {
      case Kind::kAudio:
        t.location = media + "Music/" + UrlEscape(FileNamePart(artistRaw)) + "/" +
                     UrlEscape(FileNamePart(albumRaw)) + "/" + UrlEscape(file) +
                     (t.bitRate > 256 ? ".m4a" : ".mp3");
        break;
      case Kind::kVideo:
        t.location = media + "Movies/" + UrlEscape(file) + ".m4v";
        break;
      case Kind::kProtected:
        t.location = media + "Music/" + UrlEscape(FileNamePart(artistRaw)) + "/" + UrlEscape(file) + ".m4p";
        break;
      case Kind::kStream:
        t.location = "http://radio" + std::to_string(t.id % 7) + ".example.net:8000/stream";
        break;
    }
    // UrlEscape keeps '&', so the finished URL still needs escaping for XML.
    t.location = Escape(t.location);
    tracks.push_back(std::move(t));
  }

  // Playlists: the master, two of a distinguished kind and a smart one
  // come first, as the application writes them; then the user's own.
  std::vector<Playlist> playlists;
  // Starts at least 100 above the last track ID, so the two ranges do not meet.
  int playlistId = id + 100;
  std::vector<int> all;
  std::vector<int> music;
  std::vector<int> movies;
  for (const Track& t : tracks) {
    all.push_back(t.id);
    if (t.kind == Kind::kVideo) movies.push_back(t.id);
    // Streams are in neither list and reach playlists only through all.
    if (t.kind == Kind::kAudio || t.kind == Kind::kProtected) music.push_back(t.id);
  }
  for (int i = 0; i < playlistCount; ++i) {
    Playlist p;
    p.playlistId = playlistId;
    playlistId += 1 + static_cast<int>(rng.Below(10));
    p.persistentId = HexId(rng);
    switch (i) {
      case 0:
        p.name = "Library";
        p.master = true;
        p.items = all;
        break;
      case 1:
        p.name = "Music";
        p.distinguishedKind = 4;
        p.kindFlag = "Music";
        p.items = music;
        break;
      case 2:
        p.name = "Movies";
        p.distinguishedKind = 2;
        p.kindFlag = "Movies";
        p.items = movies;
        p.writeItems = !movies.empty();
        break;
      case 3:
        p.name = "Recently Added";
        p.smart = true;
        // The last 25 tracks: of 60, indexes 35 to 59. The test for a shorter list keeps the
        // unsigned subtraction from wrapping.
        for (size_t k = all.size() > 25 ? all.size() - 25 : 0; k < all.size(); ++k) p.items.push_back(all[k]);
        break;
      default: {
        p.name = Title(rng, variants, 3);
        p.smart = rng.Chance(15);
        // At most 200 items and no more than there are tracks, though one track may be drawn
        // repeatedly. An empty library must skip the draw, since Below(0) would divide by zero.
        const uint32_t n = all.empty() ? 0 : 1 + rng.Below(std::min<uint32_t>(200, static_cast<uint32_t>(all.size())));
        for (uint32_t k = 0; k < n; ++k) p.items.push_back(all[rng.Below(static_cast<uint32_t>(all.size()))]);
        // Playlists 7, 14 and so on lose their item list although the items were drawn.
        p.writeItems = !p.items.empty() && i % 7 != 0;
        break;
      }
    }
    playlists.push_back(std::move(p));
  }
  // The middle playlist loses its name: index 1 of 3, index 5 of 10.
  if ((variants & kUnnamedPlaylist) && playlistCount >= 3) playlists[playlists.size() / 2].name.clear();
  if (variants & kDuplicateIds) {
    for (Playlist& p : playlists) {
      if (!p.items.empty()) p.items.push_back(p.items.front());  // listed twice
    }
    // With at least six playlists the last one is not number 4 itself, so two different entries
    // share the ID.
    if (playlists.size() >= 6) playlists.back().persistentId = playlists[4].persistentId;
  }

  Writer w;
  if (!(variants & kNoDeclaration)) w.Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  w.Line(0, "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">");
  w.Line(0, "<plist version=\"1.0\">");
  w.Line(0, "<dict>");
  w.Integer(1, "Major Version", 1);
  w.Integer(1, "Minor Version", 1);
  w.Date(1, "Date", RandomDate(rng, 2010, 5));
  w.String(1, "Application Version", "9.2.1");
  w.Integer(1, "Features", 5);
  w.Flag(1, "Show Content Ratings", true);
  if (variants & kRealValues) w.Pair(1, "Library Ratio", "real", "2.5");
  w.String(1, "Music Folder", media);
  w.String(1, "Library Persistent ID", HexId(rng));
  w.Line(1, "<key>Tracks</key>");
  w.Line(1, "<dict>");
  for (size_t i = 0; i < tracks.size(); ++i) {
    WriteTrack(w, tracks[i], (variants & kRealValues) && i % 5 == 2);
  }
  if (variants & kDuplicateIds) {
    // The application never writes these; a later entry of a Track ID
    // wins over an earlier one.
    for (size_t i = 0; i < tracks.size(); i += 50) {
      // A copy, so the entry already written and the list stay as they are. Tracks 0, 50, 100 and
      // so on are repeated with another name and play count under the same ID.
      Track again = tracks[i];
      again.name += " (again)";
      again.playCount += 1;
      WriteTrack(w, again, false);
    }
  }
  w.Line(1, "</dict>");
  w.Line(1, "<key>Playlists</key>");
  w.Line(1, "<array>");
  for (size_t i = 0; i < playlists.size(); ++i) {
    WritePlaylist(w, rng, playlists[i], (variants & kRealValues) && i == 1);
  }
  w.Line(1, "</array>");
  w.Line(0, "</dict>");
  w.Line(0, "</plist>");

  std::string out;
  if (variants & kByteOrderMark) out = "\xEF\xBB\xBF";
  if (variants & kCrlf) {
    // Room for 5 percent more text; if the added carriage returns need more, the string simply
    // grows.
    out.reserve(w.out().size() * 21 / 20);
    for (char c : w.out()) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
  } else {
    out += w.out();
  }
  // Comes last, so the mark and the carriage returns count too: 900 bytes are cut to 600. The cut
  // goes by bytes and may fall inside a tag or a multi-byte character.
  if (variants & kTruncated) out.resize(out.size() * 2 / 3);
  return out;
}

}  // namespace itunesfixture
