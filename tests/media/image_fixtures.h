// Pictures made at test time: rasters with known content and writers for
// every format the decoders read, plus EXIF/XMP/IPTC written with exiv2.
#ifndef QXML_TESTS_MEDIA_IMAGE_FIXTURES_H_
#define QXML_TESTS_MEDIA_IMAGE_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image_types.h"

namespace qxml::test {

using Bytes = std::vector<uint8_t>;

// Colour of the gradient at a position given as fractions of the picture:
// red grows to the right, green downwards, blue is fixed.
struct Rgb {
  int r, g, b;
};
Rgb GradientAt(double fx, double fy);
// A w x h gradient (3 channels), or with channels 4 an alpha that is 255 on
// the left half and 0 on the right half (colour premultiplied).
Raster MakeGradient(int w, int h, int channels = 3);
// A w x h picture of one colour.
Raster MakeSolid(int w, int h, Rgb c);
// The colour of a raster at fractional position (fx, fy), averaged over a
// 3 x 3 neighbourhood.
Rgb SampleAt(const Raster& r, double fx, double fy);
// Largest channel difference between a decoded gradient and the ideal one,
// sampled on a grid away from the edges.
int GradientError(const Raster& r);

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  bool grayscale = false;
  bool cmyk = false;        // Adobe-style inverted CMYK
  bool manyScans = false;   // a progressive script of 380 scans (each coefficient bit apart)
};
Bytes WriteJpeg(const Raster& r, const JpegOptions& o = {});

struct PngOptions {
  int colorType = 2;  // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  bool paletteTransparent = false;  // palette: entry 0 fully transparent
};
Bytes WritePng(const Raster& r, const PngOptions& o = {});
// A w x h black RGB PNG written row by row (large sizes cost little memory).
Bytes WriteBlackPng(int w, int h, bool interlaced);

struct GifOptions {
  bool interlaced = false;
  int transparentIndex = -1;
  int frameLeft = 0, frameTop = 0;  // frame placed inside a larger screen
  int screenW = 0, screenH = 0;     // 0: the raster's size
  bool secondFrame = false;         // a second, all-black frame after the first
  int badIndexRows = 0;             // rows at the top using index 255 past a small colour table
};
// Colours are quantised to a 6x6x6 cube.
Bytes WriteGif(const Raster& r, const GifOptions& o = {});

struct TiffOptions {
  bool alpha = false;    // RGBA, unassociated alpha
  bool tiled = false;    // 16 x 16 tiles
  int rowsPerStrip = 8;
  bool palette = false;  // 8-bit palette of the 6x6x6 cube
};
// TIFF goes through a file; path is where it is written.
bool WriteTiff(const std::string& path, const Raster& r, const TiffOptions& o = {});

struct BmpOptions {
  int bpp = 24;         // 8 (palette of the cube), 16 (565 bit fields), 24, 32
  bool topDown = false;
  bool rle8 = false;    // with bpp 8
};
Bytes WriteBmp(const Raster& r, const BmpOptions& o = {});

bool WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// Metadata written into an existing picture file with exiv2. Each entry is
// an exiv2 key and its value as text; typed entries give an exiv2 type name
// ("Short", "Undefined", "Ascii"...).
struct MetadataEntry {
  MetadataEntry(std::string k, std::string v, std::string t = {})
      : key(std::move(k)), value(std::move(v)), type(std::move(t)) {}
  std::string key;
  std::string value;
  std::string type;  // empty: the key's default type
};
bool WriteMetadata(const std::string& path, const std::vector<MetadataEntry>& entries,
                   const Bytes& jpegThumbnail = {});

// One entry of a hand-built EXIF directory: tag, TIFF type, count and the
// raw 4-byte value/offset field exactly as it lands in the file (so an
// offset may point anywhere, also past the end of the data).
struct RawIfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t valueOrOffset;
};
// The JPEG with an APP1 Exif segment (little-endian TIFF, one IFD of the
// given entries and no next IFD) inserted right after its SOI marker.
Bytes WithRawExif(const Bytes& jpeg, const std::vector<RawIfdEntry>& entries);

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs fn in a child process and reports its result, its peak memory
// growth and whether it finished within timeoutSec (the child is killed
// otherwise). peakKb is -1 where the peak cannot be measured.
struct IsolatedRun {
  bool finished = false;
  int result = -1;
  long peakKb = -1;
};
IsolatedRun RunIsolated(const std::function<int()>& fn, int timeoutSec);

}  // namespace qxml::test

#endif  // QXML_TESTS_MEDIA_IMAGE_FIXTURES_H_
