// PNG through libpng. libpng reports errors by longjmp to the setjmp below
// (the error callback jumps itself, so libpng's default handler never prints
// or aborts); warnings are dropped.
#include <png.h>

#include <cstring>
#include <memory>

#include "platform/image_codec.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

// PNG stores its integers high byte first. Each byte is widened before the shift, so a top byte of
// 128 or more cannot overflow a signed int.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Everything a decode owns lives here rather than in locals of DecodePng. A longjmp skips
// destructors of the frames it leaves, so new buffers belong in this struct, whose destructor then
// frees them on each return path.
struct PngContext {
  explicit PngContext(const ImageSource& s) : reader(s) {}
  ~PngContext() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
  SourceReader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  AreaResampler resampler;
  std::vector<uint8_t> image;  // whole picture, interlaced files only
  std::vector<png_bytep> rows;
  std::vector<uint8_t> row;
};

// libpng requires that an error callback does not return. The value 1 makes setjmp in DecodePng
// return nonzero, which ends the decode as kCorrupt.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// libpng expects the full length or an error, so a short read jumps out from here. Nothing in this
// frame needs a destructor.
void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->reader.Read(data, length) != length) png_error(png, "end of data");
}

}  // namespace

// The header comes from IHDR and the chunks up to the first IDAT, read
// directly: it needs no decompression.
ImageStatus ReadPngHeader(const ImageSource& src, ImageHeader* header) {
  // Signature (8), chunk length and type (8), then the 13 data bytes of IHDR; width therefore
  // starts at 16, height at 20, depth at 24.
  uint8_t ihdr[8 + 8 + 13];
  if (src.ReadAt(0, ihdr, sizeof ihdr) != sizeof ihdr) return ImageStatus::kCorrupt;
  if (BigEndian32(ihdr + 8) != 13 || std::memcmp(ihdr + 12, "IHDR", 4) != 0) return ImageStatus::kCorrupt;
  const uint32_t w = BigEndian32(ihdr + 16), h = BigEndian32(ihdr + 20);
  const int depth = ihdr[24], colorType = ihdr[25];
  bool trns = false;
  // The first chunk after IHDR starts at 33, past the 4 CRC bytes.
  uint64_t pos = 8 + 8 + 13 + 4;
  // The limit bounds the work on a file made of endless tiny chunks. Running out of chunks or
  // bytes is no error here; trns keeps what was found so far.
  for (int i = 0; i < 256; ++i) {  // ancillary chunks before the pixels
    uint8_t ch[8];
    if (src.ReadAt(pos, ch, 8) != 8) break;
    if (std::memcmp(ch + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(ch + 4, "tRNS", 4) == 0) trns = true;
    // Length, type and CRC take 12 bytes beside the data, so a 6-byte tRNS moves pos by 18. The
    // 64-bit sum cannot wrap on a length near 4 GiB.
    pos += 12 + uint64_t(BigEndian32(ch));
  }
  uint32_t pf;
  switch (colorType) {
    // A 2-bit palette is reported as 8bpp indexed.
    case 3: pf = depth == 1 ? PixelFormat1bppIndexed : depth == 4 ? PixelFormat4bppIndexed
                                                                  : PixelFormat8bppIndexed; break;
    case 0: pf = depth == 16 ? PixelFormat48bppRGB : trns ? PixelFormat32bppARGB : PixelFormat8bppIndexed; break;
    case 2: pf = depth == 16 ? (trns ? PixelFormat64bppARGB : PixelFormat48bppRGB)
                             : (trns ? PixelFormat32bppARGB : PixelFormat24bppRGB); break;
    case 4:
    case 6: pf = depth == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB; break;
    default: return ImageStatus::kCorrupt;
  }
  header->format = ImageFormat::kPng;
  // An oversized value becomes one past the limit, so it fits an int and cannot turn negative in
  // the conversion.
  header->width = w > uint32_t(ImageLimits::kMaxSide) ? ImageLimits::kMaxSide + 1 : int(w);
  header->height = h > uint32_t(ImageLimits::kMaxSide) ? ImageLimits::kMaxSide + 1 : int(h);
  header->pixelFormat = pf;
  return CheckImageDimensions(header->width, header->height);
}

// Has libpng deliver 8-bit RGB or RGBA rows whatever the file holds, premultiplies those with
// alpha and feeds them top to bottom to the resampler.
ImageStatus DecodePng(const ImageSource& src, int dstW, int dstH, Raster* out) {
  *out = Raster();
  auto ctx = std::make_unique<PngContext>(src);
  ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (ctx->png == nullptr) return ImageStatus::kOutOfMemory;
  ctx->info = png_create_info_struct(ctx->png);
  if (ctx->info == nullptr) return ImageStatus::kOutOfMemory;
  // libpng errors raised below land here. ctx is set before this point and not reassigned after
  // it, so it is still valid after the jump.
  if (setjmp(png_jmpbuf(ctx->png))) return ImageStatus::kCorrupt;
  png_structp png = ctx->png;
  png_infop info = ctx->info;
  png_set_read_fn(png, ctx.get(), PngRead);
  png_set_user_limits(png, ImageLimits::kMaxSide, ImageLimits::kMaxSide);
  png_set_chunk_cache_max(png, 256);
  png_set_chunk_malloc_max(png, 8u << 20);
  // Text, colour-profile and palette-suggestion chunks are never used here;
  // skipping them also skips their decompression.
  static const png_byte kSkipped[] = {'i', 'C', 'C', 'P', 0, 'z', 'T', 'X', 't', 0,
                                      'i', 'T', 'X', 't', 0, 't', 'E', 'X', 't', 0,
                                      's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};
  // The count is of names, each taking five bytes with its terminator. This must precede
  // png_read_info, which already handles the chunks before the pixels.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (CheckImageDimensions(w, h) != ImageStatus::kOk) return ImageStatus::kTooLarge;
  const int colorType = png_get_color_type(png, info);
  // tRNS counts as alpha because png_set_expand turns it into a full channel.
  const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  // Gives 7 passes for an interlaced file and 1 otherwise; it has to be called before
  // png_read_update_info.
  const int passes = png_set_interlace_handling(png);
  // Applies the transforms to info, so the channel count and row size checked next describe the
  // output rows.
  png_read_update_info(png, info);
  const int channels = alpha ? 4 : 3;
  // The buffers below are sized from w * channels; a larger libpng row would overrun them.
  if (png_get_channels(png, info) != channels || png_get_rowbytes(png, info) != size_t(w) * channels)
    return ImageStatus::kCorrupt;
  if (ctx->resampler.Init(int(w), int(h), channels, dstW, dstH, channels) != ImageStatus::kOk)
    return ImageStatus::kOutOfMemory;

  const size_t stride = size_t(w) * channels;
  if (passes > 1) {
    // Interlaced rows arrive in several passes, so the whole picture is held.
    if (stride * h > ImageLimits::kMaxFrameBytes) return ImageStatus::kOutOfMemory;
    ctx->image.resize(stride * h);
    ctx->rows.resize(h);
    // These pointers lead into image, which must not be resized from here on.
    for (png_uint_32 y = 0; y < h; ++y) ctx->rows[y] = ctx->image.data() + stride * y;
    png_read_image(png, ctx->rows.data());
    for (png_uint_32 y = 0; y < h; ++y) {
      if (alpha) PremultiplyRgbaRow(ctx->rows[y], int(w));
      ctx->resampler.PushRow(ctx->rows[y]);
    }
  } else {
    ctx->row.resize(stride);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, ctx->row.data(), nullptr);
      // Premultiplying comes before averaging, so the colour hidden under transparent pixels does
      // not bleed into their neighbours.
      if (alpha) PremultiplyRgbaRow(ctx->row.data(), int(w));
      ctx->resampler.PushRow(ctx->row.data());
    }
  }
  return ctx->resampler.Finish(out);
}

}  // namespace qxml
