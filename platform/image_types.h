// Shared types of the imaging layer: decoded pixels, status codes, the
// container formats it reads, the GDI+ pixel-format numbers the library's
// callers test, and the limits every decoder enforces.
#ifndef QXML_PLATFORM_IMAGE_TYPES_H_
#define QXML_PLATFORM_IMAGE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxml {

// Result of an imaging call (the GDI+ Status values the callers need).
enum class ImageStatus {
  kOk = 0,
  kInvalidParameter,
  kOutOfMemory,       // a limit of the decoder was reached
  kFileNotFound,      // missing, unreadable, or not a regular file
  kUnknownFormat,     // no decoder recognises the bytes
  kCorrupt,           // the decoder recognised the format but the data is bad or cut short
  kTooLarge,          // dimensions beyond the limits below
};

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif, kTiff, kBmp };

// GDI+ pixel-format numbers. A picture reports the format GDI+ would give it
// when loaded; scaling picks its canvas from it (24bpp RGB or 32bpp ARGB).
constexpr uint32_t PixelFormat1bppIndexed = 0x00030101;
constexpr uint32_t PixelFormat4bppIndexed = 0x00030402;
constexpr uint32_t PixelFormat8bppIndexed = 0x00030803;
constexpr uint32_t PixelFormat16bppRGB555 = 0x00021005;
constexpr uint32_t PixelFormat16bppRGB565 = 0x00021006;
constexpr uint32_t PixelFormat24bppRGB = 0x00021808;
constexpr uint32_t PixelFormat32bppRGB = 0x00022009;
constexpr uint32_t PixelFormat32bppARGB = 0x0026200A;
constexpr uint32_t PixelFormat32bppCMYK = 0x0000200F;
constexpr uint32_t PixelFormat48bppRGB = 0x0010300C;
constexpr uint32_t PixelFormat64bppARGB = 0x0034400D;
constexpr uint32_t PixelFormatAlpha = 0x00040000;

// Decoded pixels, top row first, rows packed without padding. channels is 3
// (R, G, B) or 4 (R, G, B, A with the colour premultiplied by alpha, so that
// area averaging and dropping alpha both give the picture over black).
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;

  size_t Stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
  uint8_t* Row(int y) { return pixels.data() + Stride() * static_cast<size_t>(y); }
  const uint8_t* Row(int y) const { return pixels.data() + Stride() * static_cast<size_t>(y); }
  bool Empty() const { return width <= 0 || height <= 0 || channels <= 0; }
};

// Limits that keep a hostile or corrupt file from taking the process down:
// a decoder refuses a picture beyond them instead of trying.
struct ImageLimits {
  // Largest picture area accepted by any decoder (a 200-megapixel camera
  // picture still fits).
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;
  // Longest side accepted (JPEG's own ceiling).
  static constexpr int kMaxSide = 65500;
  // Largest single pixel buffer a decoder or the scaler allocates.
  static constexpr size_t kMaxBufferBytes = size_t{256} << 20;
  // Largest whole frame held by a decoder whose rows do not arrive in order
  // (interlaced PNG and GIF, run-length BMP).
  static constexpr size_t kMaxFrameBytes = size_t{128} << 20;
  // Working memory libjpeg may use (the coefficient buffer of a progressive
  // picture counts against it).
  static constexpr long kMaxJpegMemory = 256L << 20;
  // Progressive JPEG scans; real pictures use about ten.
  static constexpr int kMaxJpegScans = 256;
  // Corrupt-data warnings tolerated in one JPEG before it counts as broken.
  static constexpr int kMaxJpegWarnings = 100;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_IMAGE_TYPES_H_
