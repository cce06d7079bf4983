// The decoders and the JPEG encoder behind Bitmap (platform/image.h). Each
// decoder reads a header cheaply, and decodes the pixels once, straight to
// the size asked for: JPEG shrinks in its DCT first (1/2, 1/4, 1/8, the
// smallest scale still at least as large as the size asked for), then every
// decoder feeds its rows to the area-averaging resampler, so a large picture
// is never held at full size unless full size is asked for.
//
// Every decoder enforces ImageLimits, reports errors through its status
// (never exits, never prints), and leaves *out empty on failure.
#ifndef QXML_PLATFORM_IMAGE_CODEC_H_
#define QXML_PLATFORM_IMAGE_CODEC_H_

#include <cstdint>
#include <vector>

#include "platform/image_source.h"
#include "platform/image_types.h"

namespace qxml {

struct ImageHeader {
  ImageFormat format = ImageFormat::kUnknown;
  int width = 0;
  int height = 0;
  uint32_t pixelFormat = 0;  // as GDI+ would report it
};

// kTooLarge when a side is not positive or beyond the limits.
ImageStatus CheckImageDimensions(int64_t width, int64_t height);

// By the first bytes, not by the file name.
ImageFormat SniffImageFormat(const ImageSource& src);

// Header of any supported format (kUnknownFormat for others).
ImageStatus ReadImageHeader(const ImageSource& src, ImageHeader* header);
// Pixels of a picture whose header was read, as dstW x dstH (each at most the
// picture's own side). 3 channels, or 4 when the picture has transparency.
ImageStatus DecodeImage(const ImageSource& src, const ImageHeader& header, int dstW, int dstH,
                        Raster* out);

ImageStatus ReadJpegHeader(const ImageSource& src, ImageHeader* header);
ImageStatus DecodeJpeg(const ImageSource& src, int dstW, int dstH, Raster* out);
ImageStatus ReadPngHeader(const ImageSource& src, ImageHeader* header);
ImageStatus DecodePng(const ImageSource& src, int dstW, int dstH, Raster* out);
ImageStatus ReadGifHeader(const ImageSource& src, ImageHeader* header);
ImageStatus DecodeGif(const ImageSource& src, int dstW, int dstH, Raster* out);
ImageStatus ReadTiffHeader(const ImageSource& src, ImageHeader* header);
ImageStatus DecodeTiff(const ImageSource& src, int dstW, int dstH, Raster* out);
ImageStatus ReadBmpHeader(const ImageSource& src, ImageHeader* header);
ImageStatus DecodeBmp(const ImageSource& src, int dstW, int dstH, Raster* out);

// Baseline JPEG of the raster (alpha dropped: premultiplied colour is the
// picture over black), 4:2:0, at quality 1-100. *out is replaced.
ImageStatus EncodeJpeg(const Raster& raster, int quality, std::vector<uint8_t>* out);

}  // namespace qxml

#endif  // QXML_PLATFORM_IMAGE_CODEC_H_
