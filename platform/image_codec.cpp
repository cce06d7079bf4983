/*
 * Chooses a format's reader or decoder from the picture's first bytes and checks the result around
 * each call. ReadImageHeader comes first; its header then tells DecodeImage which decoder to run
 * and how large the output may be. Both clear their output on failure, so callers never see a
 * half-filled header or raster.
 */
#include "platform/image_codec.h"

#include <cstring>

namespace qxml {

ImageStatus CheckImageDimensions(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return ImageStatus::kCorrupt;
  if (width > ImageLimits::kMaxSide || height > ImageLimits::kMaxSide) return ImageStatus::kTooLarge;
  // The 64-bit parameters keep this product from overflowing, as both sides are already capped by
  // kMaxSide.
  if (width * height > ImageLimits::kMaxPixels) return ImageStatus::kTooLarge;
  return ImageStatus::kOk;
}

ImageFormat SniffImageFormat(const ImageSource& src) {
  uint8_t h[8] = {};
  const size_t n = src.ReadAt(0, h, sizeof h);
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return ImageFormat::kJpeg;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(h, kPng, 8) == 0) return ImageFormat::kPng;
  if (n >= 6 && std::memcmp(h, "GIF8", 4) == 0 && (h[4] == '7' || h[4] == '9') && h[5] == 'a')
    return ImageFormat::kGif;
  // TIFF in either byte order; 43 in place of 42 marks BigTIFF.
  if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                 (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43))))
    return ImageFormat::kTiff;
  if (n >= 2 && h[0] == 'B' && h[1] == 'M') return ImageFormat::kBmp;
  return ImageFormat::kUnknown;
}

ImageStatus ReadImageHeader(const ImageSource& src, ImageHeader* header) {
  *header = ImageHeader();
  ImageStatus st;
  switch (SniffImageFormat(src)) {
    case ImageFormat::kJpeg: st = ReadJpegHeader(src, header); break;
    case ImageFormat::kPng: st = ReadPngHeader(src, header); break;
    case ImageFormat::kGif: st = ReadGifHeader(src, header); break;
    case ImageFormat::kTiff: st = ReadTiffHeader(src, header); break;
    case ImageFormat::kBmp: st = ReadBmpHeader(src, header); break;
    default: return ImageStatus::kUnknownFormat;
  }
  // Repeated for every format, so the limits hold whatever the individual reader checked.
  if (st == ImageStatus::kOk) st = CheckImageDimensions(header->width, header->height);
  if (st != ImageStatus::kOk) *header = ImageHeader();
  return st;
}

ImageStatus DecodeImage(const ImageSource& src, const ImageHeader& header, int dstW, int dstH,
                        Raster* out) {
  *out = Raster();
  // Decoding only shrinks or keeps the size, so a target larger than the picture is refused here.
  if (dstW <= 0 || dstH <= 0 || dstW > header.width || dstH > header.height)
    return ImageStatus::kInvalidParameter;
  ImageStatus st;
  switch (header.format) {
    case ImageFormat::kJpeg: st = DecodeJpeg(src, dstW, dstH, out); break;
    case ImageFormat::kPng: st = DecodePng(src, dstW, dstH, out); break;
    case ImageFormat::kGif: st = DecodeGif(src, dstW, dstH, out); break;
    case ImageFormat::kTiff: st = DecodeTiff(src, dstW, dstH, out); break;
    case ImageFormat::kBmp: st = DecodeBmp(src, dstW, dstH, out); break;
    default: return ImageStatus::kUnknownFormat;
  }
  // A decoder that reports success with another size is treated as failed, so kOk guarantees
  // exactly dstW x dstH.
  if (st == ImageStatus::kOk && (out->width != dstW || out->height != dstH)) st = ImageStatus::kCorrupt;
  if (st != ImageStatus::kOk) *out = Raster();
  return st;
}

}  // namespace qxml
