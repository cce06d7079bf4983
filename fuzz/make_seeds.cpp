// fuzz_seeds OUT_DIR SOURCE_DIR: writes a few valid inputs for every
// harness into OUT_DIR/NAME/, made the way the tests make their fixtures
// (the tests' image writers, the iTunes library generator, ffmpeg for the
// audio files, the wire writers for the pipe messages and a library object
// for the records). The same run writes the same files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/image_fixtures.h"
#include "qxml/record.h"
#include "service/pipe_messages.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace wire = qxml::wire;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds seeds in memory or in a scratch directory and hands them to Put, which writes them to the
// output tree. main sets g_out before the four makers run, since Put builds each path from it, and
// g_written counts the writes for the final message. Each seed has to match how its harness reads
// input: where the harness takes a selector or options from the first byte, Prefixed supplies it.
// A failed ffmpeg, TIFF or metadata step only leaves its seed out, while a failed write ends the
// program with 1.
std::string g_out;
int g_written = 0;

void Put(const std::string& harness, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_out + "/" + harness;
  // The result goes unread: a directory left from an earlier run is fine, and one that could not
  // be made leaves the stream failed below.
  mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
  ++g_written;
}
// String literals arrive here, as they convert to std::string but not to Bytes. Copying by length
// keeps the zero bytes of utf16.ini.
void Put(const std::string& harness, const std::string& name, const std::string& text) {
  Put(harness, name, Bytes(text.begin(), text.end()));
}
Bytes Prefixed(uint8_t first, const Bytes& rest) {
  Bytes b{first};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A path that cannot be opened gives an empty vector, not an error, so the TIFF, photo and ffmpeg
// callers check that the file was made before reading it.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Pictures(const std::string& tmp) {
  using namespace qxml::test;
  // Both sides are under the 24 pixels the image-header harness clamps to, so it asks for a decode
  // at the full 12 by 8.
  const qxml::Raster r = MakeGradient(12, 8);
  for (auto [name, o] : {std::pair{"bpp24.bmp", BmpOptions{}}, std::pair{"bpp8.bmp", BmpOptions{8}},
                         std::pair{"bpp16.bmp", BmpOptions{16}},
                         std::pair{"bpp32-topdown.bmp", BmpOptions{32, true}},
                         std::pair{"rle8.bmp", BmpOptions{8, false, true}}}) {
    const Bytes bmp = WriteBmp(r, o);
    Put("bmp", name, bmp);
    Put("image_header", name, bmp);
  }
  Put("image_header", "plain.jpg", WriteJpeg(r));
  Put("image_header", "progressive-gray.jpg", WriteJpeg(r, {80, true, true}));
  Put("image_header", "rgb.png", WritePng(r));
  Put("image_header", "palette-interlaced.png", WritePng(r, {3, 8, true, true}));
  Put("image_header", "plain.gif", WriteGif(r));
  Put("image_header", "interlaced.gif", WriteGif(r, {true, 3}));
  // The TIFF writer works on a path instead of returning bytes, so this picture takes a detour
  // through the scratch directory.
  const std::string tiff = tmp + "/strips.tif";
  if (WriteTiff(tiff, r)) Put("image_header", "strips.tif", ReadAll(tiff));

  const Bytes jpeg = WriteJpeg(r);
  const std::string photo = tmp + "/photo.jpg";
  WriteFile(photo, jpeg);
  if (WriteMetadata(photo,
                    {{"Exif.Image.Make", "Camera Maker"},
                     {"Exif.Image.Model", "Model 7"},
                     {"Exif.Photo.DateTimeOriginal", "2021:06:05 14:03:02"},
                     {"Exif.Image.Orientation", "6"},
                     {"Xmp.xmp.Rating", "4"},
                     {"Iptc.Application2.Keywords", "holiday"}},
                    WriteJpeg(MakeGradient(4, 3)))) {
    Put("exif", "tagged.jpg", ReadAll(photo));
  }
  Put("exif", "raw-ifd.jpg",
      WithRawExif(jpeg, {{0x010F, 2, 6, 0}, {0x0112, 3, 1, 1}, {0x9003, 2, 20, 0}}));
  Put("exif", "plain.jpg", jpeg);
}

void Audio(const std::string& tmp) {
  // The extensions in the order of the music-tags harness's table.
  const struct {
    const char* ext;
    // Becomes the first byte of the music-tags seed. The harness takes it modulo its 12
    // extensions, so 6 gives track.ogg; a wrong index would have the tone read under another
    // format's extension.
    int index;
    const char* args;
  } files[] = {
      {"mp3", 0, "-b:a 32k -metadata title=Song -metadata artist=Band -metadata track=3"},
      {"wma", 1, "-b:a 32k -metadata title=Song -metadata author=Band"},
      {"m4a", 2, "-c:a aac -b:a 32k -metadata title=Song -metadata album=Album"},
      {"aac", 3, "-c:a aac -b:a 32k -f adts"},
      {"wav", 4, "-ar 8000 -metadata title=Song"},
      {"flac", 5, "-ar 8000 -metadata title=Song"},
      {"ogg", 6, "-c:a libvorbis -ar 8000 -metadata title=Song"},
  };
  for (const auto& f : files) {
    const std::string out = tmp + "/tone." + f.ext;
    // -y replaces a tone left by an earlier run and -nostdin keeps ffmpeg from waiting for input.
    // The container follows from the extension, except for the AAC tone, which names adts itself.
    const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.3 ") +
                            f.args + " '" + out + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not write %s; no seed for it\n", out.c_str());
      continue;
    }
    const Bytes bytes = ReadAll(out);
    // Only the music-tags harness strips a selector byte; the container harness reads the file
    // from byte 0, so it gets the tone unprefixed.
    Put("music_tags", std::string("tone.") + f.ext, Prefixed(static_cast<uint8_t>(f.index), bytes));
    Put("media_containers", std::string("tone.") + f.ext, bytes);
  }
}

void Texts(const std::string& source) {
  itunesfixture::Options o;
  o.tracks = 6;
  o.playlists = 5;
  Put("itunes_library", "plain.xml", itunesfixture::GenerateLibrary(o));
  // variants is a bit set and each assignment replaces the last, so the next file has none of
  // these three traits. The track and playlist counts carry over until they are set again.
  o.variants = itunesfixture::kByteOrderMark | itunesfixture::kCrlf | itunesfixture::kRealValues;
  Put("itunes_library", "bom-crlf-real.xml", itunesfixture::GenerateLibrary(o));
  o.variants = itunesfixture::kNonBmp | itunesfixture::kDuplicateIds | itunesfixture::kUnnamedPlaylist;
  Put("itunes_library", "nonbmp-dupids.xml", itunesfixture::GenerateLibrary(o));
  o.tracks = 3;
  o.playlists = 3;
  o.variants = 0;
  // 0x0F sets all four bits the XML harness tests: both parser options, the plist tag and the
  // in-place parse. The 0x03 of the next seed keeps the two parser options but parses from a copy
  // with no tag.
  Put("xml_parser", "itunes.xml", Prefixed(0x0F, FromText(itunesfixture::GenerateLibrary(o))));
  Put("xml_parser", "mixed.xml",
      Prefixed(0x03, FromText("<?xml version=\"1.0\"?><!DOCTYPE a><a x=\"1\" y='&amp;&#65;'>t<!-- c -->"
                              "u<![CDATA[<raw>]]><b/><c>&lt;&#x263A;</c></a>")));
  // 0x08 turns both parser options off and parses in place, on text with white space between the
  // elements and inside pre.
  Put("xml_parser", "pre.xml", Prefixed(0x08, FromText("<root>\n  <pre> kept </pre>\t<e a/></root>")));

  Put("ini", "QXML.ini", ReadAll(source + "/config/QXML.ini"));
  // Holds the four keys the INI harness asks CINI for by name, so those lookups find a value: one
  // quoted with spaces round the equals sign, one in hexadecimal.
  Put("ini", "test.ini",
      "[General]\nRegPath_QXMLkey=Software\\QXMLTest\nDBFolderPath=Z:\\tmp\\db\n"
      "[Setting]\nAlwaysSyncDB = \"TRUE\"\nThumbnailSize=0x40\n[SQL Statement]\n"
      "S000=CREATE TABLE IF NOT EXISTS Extra(note TEXT)\n");
  // UTF-16 little-endian by hand: the byte order mark FF FE, then a zero after each ASCII byte, so
  // '[' becomes 5B 00.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Setting]\r\nThumbnailSize=-12\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  Put("ini", "utf16.ini", utf16);

  Put("wpl", "mix.wpl",
      "<?wpl version=\"1.0\"?><smil><head><title>My Mix</title><tapdeck/></head><body><seq>"
      "<media src=\"a.mp3\"/><media src=\"C:\\p\\b.jpg\"/><media src=\"c.xyz\"/></seq></body></smil>");
  Put("wpl", "twoseq.wpl",
      "<smil><head><!-- note --><title>T</title></head><body><seq><media src=\"1.mp3\"/></seq>"
      "<seq><media src=\"2.wma\"/></seq></body></smil>");
  Put("wpl", "smart.wpl", "<smil><head><title>S</title></head><body><smartPlaylist/></body></smil>");

  Put("snapcut_info", "thumbnail.info",
      "mediaDuration 40000000\nwidth 64\nheight 48\naspectRatioX 4\naspectRatioY 3\nIsCompleted 1\n");
  Put("snapcut_info", "scene.info", "scenePTS 36800000\nIsCompleted 1\n");
  // Edge values: a completion mark given twice with different values, a negative duration, and a
  // width of 2^32 + 1, one more than the largest value plus one that the harness's 32-bit width
  // can hold.
  Put("snapcut_info", "odd.info", "IsCompleted 0\nIsCompleted 1\nmediaDuration -5\nwidth 4294967297\n");
}

// The caller owns the returned reference and must release it. A record that cannot be created ends
// the program, whereas Wire carries on without the thumbnail record.
IMediaLibraryRecord* MusicRecord(IAgent* agent, const std::u16string& title) {
  IMediaLibraryRecord* r = nullptr;
  if (FAILED(agent->CreateRecord(TF_MusicInfo, &r)) || r == nullptr) std::exit(1);
  (void)r->SetFieldValue_WSTR(FID_MusicInfo_title, title.c_str(),
                              static_cast<DWORD>(title.size() + 1));
  (void)r->SetFieldValue_DWORD_Any(FID_MusicInfo_trackNumber, 3);
  (void)r->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, 2405000000ull);
  return r;
}

void Wire() {
  IAgent* agent = qxml_fuzz::FuzzAgent();
  IMediaLibraryRecord* records[2] = {MusicRecord(agent, u"One"), MusicRecord(agent, u"Tw\u00f6")};
  IMediaLibraryRecord* thumb = nullptr;
  if (SUCCEEDED(agent->CreateRecord(TF_ThumbnailSmall, &thumb)) && thumb != nullptr) {
    const std::u16string path = u"C:\\PICS\\A.JPG";
    (void)thumb->SetFieldValue_WSTR(FID_ThumbnailSmall_mediaFullPath, path.c_str(),
                                    static_cast<DWORD>(path.size() + 1));
    const BYTE blob[3] = {0, 255, 7};
    (void)thumb->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, blob, 3);
  }
  Bytes stream;
  wire::ByteWriter w(&stream);
  wire::WriteRecord(&w, records[0]);
  wire::WriteRecord(&w, records[1]);
  if (thumb != nullptr) wire::WriteRecord(&w, thumb);
  // Must equal the number of records written above, because the harness reads these four bytes as
  // the count, modulo 64, and takes what follows as the stream.
  const uint32_t count = thumb != nullptr ? 3 : 2;
  Bytes withCount(4);
  std::memcpy(withCount.data(), &count, 4);
  withCount.insert(withCount.end(), stream.begin(), stream.end());
  Put("record_stream", "three-records.bin", withCount);

  wire::OperationBlock block;
  block.operation = 1;
  block.location = -1;
  block.tableFlag = TF_MusicInfo;
  Bytes request;
  // The harness starts reading at the operation block, so the first 8 bytes of the request are
  // dropped; the size test keeps begin() + 8 inside the vector.
  if (wire::SerializeRecords(records, 2, block, &request) && request.size() > 8) {
    Put("pipe_messages", "records-request.bin", Prefixed(1, Bytes(request.begin() + 8, request.end())));
  }
  block.operation = 4;
  if (wire::SerializeSqlRequest(block, u"SELECT * FROM MusicInfo", &request) && request.size() > 8) {
    Put("pipe_messages", "sql-request.bin", Prefixed(1, Bytes(request.begin() + 8, request.end())));
  }
  Bytes tracks;
  wire::ByteWriter tw(&tracks);
  // The track count, which the harness reads before the tracks themselves.
  tw.U32(1);
  ITunesTrackInfo t;
  const std::u16string name = u"A Song";
  std::memcpy(t.name, name.data(), name.size() * 2);
  std::memcpy(t.persistentID, u"0123456789ABCDEF", 32);
  wire::WriteTrackInfo(&tw, t);
  Put("pipe_messages", "track-answer.bin", Prefixed(2, tracks));
  // The explicit lengths keep the embedded zeros. The harness splits these 32 bytes in half: 16
  // choose the reads, 16 are read. The opening bytes 0, 1, 2 select U32, I32 and U64, and 0x0A
  // selects a FixedText of 2, as 10 % 6 is 4 and 1 + 10 / 6 is 2.
  Put("pipe_messages", "field-reads.bin",
      Prefixed(0, FromText(std::string("\x00\x01\x02\x04\x0a\x05", 6) + "abcdefgh" +
                           std::string("a\0b\0c\0\0\0", 8) + "0123456789")));
  for (IMediaLibraryRecord* r : records) r->Release();
  if (thumb != nullptr) thumb->Release();

  AddedTrackInfo track;
  // The struct is dumped whole, so zeroing it first gives padding and unset fields fixed bytes. It
  // also ends the strings: the 16 bytes copied for the title are its eight units without a
  // terminator.
  std::memset(&track, 0, sizeof(track));
  const std::u16string trackPath = u"c:\\music\\a.mp3";
  std::memcpy(track.mediaFullPath, trackPath.data(), trackPath.size() * 2);
  std::memcpy(track.title, u"The Song", 16);
  std::memcpy(track.albumID, u"album-1", 14);
  track.trackNumber = 3;
  track.mediaDuration = 2405000000;
  track.rightFlags = 7;
  const auto* tb = reinterpret_cast<const uint8_t*>(&track);
  Put("host_rows", "track.bin", Prefixed(0, Bytes(tb, tb + sizeof(track))));
  AddedPlayListInfo list;
  std::memset(&list, 0, sizeof(list));
  const std::u16string listPath = u"c:\\lists\\mix.wpl";
  std::memcpy(list.mediaFullPath, listPath.data(), listPath.size() * 2);
  std::memcpy(list.title, u"Mix", 6);
  list.musicCount = 4;
  const auto* lb = reinterpret_cast<const uint8_t*>(&list);
  Put("host_rows", "playlist.bin", Prefixed(1, Bytes(lb, lb + sizeof(list))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR SOURCE_DIR\n");
    return 2;
  }
  g_out = argv[1];
  // Put creates just the one level below this directory, so it has to exist before the first seed.
  mkdir(g_out.c_str(), 0755);
  const std::string tmp = qxml_fuzz::ScratchDir();
  Pictures(tmp);
  Audio(tmp);
  Texts(argv[2]);
  Wire();
  std::printf("%d seeds in %s\n", g_written, g_out.c_str());
  return 0;
}
