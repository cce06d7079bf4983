// TIFF through libtiff: the first directory, read in bands of strips or
// tiles through libtiff's RGBA interface (which premultiplies unassociated
// alpha). Messages go to handlers of this open only, never to stderr and
// never to the process-wide handlers a host may have set.
#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "platform/image_codec.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

// The handle is the SourceReader given to OpenTiff. The guard keeps a negative count from becoming
// a huge size_t.
tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(static_cast<SourceReader*>(h)->Read(buf, static_cast<size_t>(n)));
}
// The source is read-only, so any write fails.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back: -20 from
// position 100 gives 80. SEEK_SET leaves base at 0.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* r = static_cast<SourceReader*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = r->Tell();
  if (whence == SEEK_END) base = r->Source().Size();
  r->Seek(base + off);
  return r->Tell();
}
// The reader belongs to the caller, so closing the TIFF leaves it alone.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<SourceReader*>(h)->Source().Size(); }
// 0 tells libtiff that no mapping is available.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// A nonzero result marks the message as handled, which stops libtiff from passing it on to the
// process-wide handlers.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The reader must outlive the returned handle, so callers declare it first. The options can be
// freed at once because libtiff copies them while opening. A failed open gives an empty pointer.
std::unique_ptr<TIFF, TiffCloser> OpenTiff(SourceReader* reader) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  // Caps a single allocation, so sizes claimed by a damaged file cannot demand more than one
  // frame.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(ImageLimits::kMaxFrameBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuiet, nullptr);
  // "m": read through the callbacks, never by mapping the file.
  TIFF* t = TIFFClientOpenExt("picture", "rm", reader, TiffRead, TiffWrite, TiffSeek, TiffClose,
                              TiffSize, TiffMap, TiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return std::unique_ptr<TIFF, TiffCloser>(t);
}

// Derives the reported format from tags alone; DecodeTiff does not use it and produces 8-bit rows
// regardless.
uint32_t PixelFormatOf(TIFF* t) {
  uint16_t photometric = 0, bits = 8, samples = 1, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // extra points into memory owned by libtiff and is valid only while t is open.
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_RGB;
  // Only the first extra sample is looked at, and one of unspecified meaning does not count as
  // alpha.
  const bool alpha = extraCount > 0 && extra != nullptr &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  switch (photometric) {
    case PHOTOMETRIC_PALETTE:
      return bits == 1 ? PixelFormat1bppIndexed : bits == 4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed;
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (alpha) return bits == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB;
      return bits == 1 ? PixelFormat1bppIndexed : bits == 16 ? PixelFormat48bppRGB : PixelFormat8bppIndexed;
    // Reported as CMYK whatever the depth or extra samples.
    case PHOTOMETRIC_SEPARATED:
      return PixelFormat32bppCMYK;
    default:
      if (alpha) return bits == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB;
      return bits == 16 ? PixelFormat48bppRGB : PixelFormat24bppRGB;
  }
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

}  // namespace

// Reads tags only, no pixels. Both size tags must be present.
ImageStatus ReadTiffHeader(const ImageSource& src, ImageHeader* header) {
  SourceReader reader(src);
  auto t = OpenTiff(&reader);
  if (!t) return ImageStatus::kCorrupt;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h))
    return ImageStatus::kCorrupt;
  header->format = ImageFormat::kTiff;
  // Clamped to one past the limit before the conversion, so a huge value cannot become a negative
  // int.
  header->width = w > uint32_t(ImageLimits::kMaxSide) ? ImageLimits::kMaxSide + 1 : int(w);
  header->height = h > uint32_t(ImageLimits::kMaxSide) ? ImageLimits::kMaxSide + 1 : int(h);
  header->pixelFormat = PixelFormatOf(t.get());
  return CheckImageDimensions(header->width, header->height);
}

ImageStatus DecodeTiff(const ImageSource& src, int dstW, int dstH, Raster* out) {
  *out = Raster();
  SourceReader reader(src);
  auto t = OpenTiff(&reader);
  if (!t) return ImageStatus::kCorrupt;
  // libtiff expects room for 1024 characters here.
  char message[1024];
  if (!TIFFRGBAImageOK(t.get(), message)) return ImageStatus::kCorrupt;
  TIFFRGBAImage img;
  // The 1 asks libtiff to stop at the first read error, so a damaged strip fails the decode
  // instead of leaving a gap in the picture.
  if (!TIFFRGBAImageBegin(&img, t.get(), 1, message)) return ImageStatus::kCorrupt;
  // Declared after t and so destroyed before it: the image state must be released while the TIFF
  // is still open.
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&img);
  // PushRow needs the top row first, whereas libtiff's RGBA interface defaults to a bottom-left
  // origin.
  img.req_orientation = ORIENTATION_TOPLEFT;
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  if (CheckImageDimensions(img.width, img.height) != ImageStatus::kOk) return ImageStatus::kTooLarge;
  const bool alpha = img.alpha != 0;
  const int channels = alpha ? 4 : 3;
  AreaResampler resampler;
  ImageStatus st = resampler.Init(w, h, channels, dstW, dstH, channels);
  if (st != ImageStatus::kOk) return st;

  // Bands follow the file's strips or tiles so that each is decoded once.
  uint32_t band = 0;
  if (TIFFIsTiled(t.get()))
    TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &band);
  // A band buffer stays within a quarter of the frame limit; a strip taller
  // than that is read in several bands.
  const uint32_t maxBand = std::max<uint32_t>(1, uint32_t(ImageLimits::kMaxFrameBytes / 4 / (size_t(w) * 4)));
  // A file without RowsPerStrip gets libtiff's default of 2^32 - 1, meaning one strip; the clamp
  // brings it down to h or maxBand. A missing tile length leaves 0, which becomes 1.
  band = std::clamp<uint32_t>(band, 1, std::min<uint32_t>(maxBand, uint32_t(h)));
  std::vector<uint32_t> pixels(size_t(band) * size_t(w));
  std::vector<uint8_t> row(size_t(w) * channels);
  for (int y = 0; y < h; y += int(band)) {
    // The last band may be shorter: 100 rows in bands of 32 are read as 32, 32, 32 and 4.
    const uint32_t n = std::min<uint32_t>(band, uint32_t(h - y));
    // TIFFRGBAImageGet starts at these offsets, so they have to be set anew for each band.
    img.row_offset = y;
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, pixels.data(), uint32_t(w), n)) return ImageStatus::kCorrupt;
    for (uint32_t r = 0; r < n; ++r) {
      const uint32_t* px = pixels.data() + size_t(r) * w;
      uint8_t* p = row.data();
      for (int x = 0; x < w; ++x, p += channels) {
        // libtiff packs a pixel into one uint32_t; its macros pick the channels by shifting, so
        // the result does not depend on the host's byte order.
        p[0] = static_cast<uint8_t>(TIFFGetR(px[x]));
        p[1] = static_cast<uint8_t>(TIFFGetG(px[x]));
        p[2] = static_cast<uint8_t>(TIFFGetB(px[x]));
        // The colour already arrives premultiplied, so PremultiplyRgbaRow must not be applied
        // again, unlike in DecodePng.
        if (alpha) p[3] = static_cast<uint8_t>(TIFFGetA(px[x]));
      }
      resampler.PushRow(row.data());
    }
  }
  return resampler.Finish(out);
}

}  // namespace qxml
