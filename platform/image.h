// Bitmap: the picture object of the imaging toolkit, standing where GDI+'s
// Image and Bitmap stand. A bitmap loaded from a file or from memory knows
// its size, pixel format and EXIF property items at once (from the header
// and exiv2); its pixels are decoded later, once, at the size its first
// user asks for (DecodePixels), which for a JPEG means a DCT scale of 1/2,
// 1/4 or 1/8 and for every format an area-averaging shrink while decoding.
// Bitmaps made by scaling, cropping or from a raster hold their pixels from
// the start.
//
// Formats: JPEG (libjpeg-turbo), PNG (libpng), GIF first frame (giflib),
// TIFF first page (libtiff), BMP (own reader); recognised by content. Every
// decoder enforces ImageLimits: a hostile or corrupt file fails with a
// status, quickly and within bounded memory, and nothing is printed.
//
// Ownership: factories return a new object owned by the caller; a loaded
// bitmap keeps its file open (or its copy of the bytes) until destroyed.
// Thread-safety: one bitmap must not be used from two threads at once;
// separate bitmaps are independent.
#ifndef QXML_PLATFORM_IMAGE_H_
#define QXML_PLATFORM_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exif.h"
#include "platform/image_types.h"

namespace qxml {

class ImageSource;

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The fit rule of the scalers, in signed arithmetic with truncating
// division: a picture smaller than the box on both sides keeps its size
// (pictures are never enlarged); otherwise a portrait one (w < h) becomes
// (w * boxH / h, boxH) and any other (boxW, h * boxW / w). Only the long
// side is fitted, so a landscape picture in a box wider than tall may come
// out taller than boxH. A picture side that is not positive gives (0, 0);
// a box side that is not positive may give a target that is not positive,
// which the scalers refuse.
ImageSize FitImageToBox(int w, int h, int boxW, int boxH);

// The canvas a scaled copy is drawn on: 24bpp RGB when the source format
// holds all bits of PixelFormat24bppRGB or has the alpha flag, else 32bpp
// ARGB.
uint32_t ScaleCanvasFormat(uint32_t sourceFormat);

class Bitmap {
 public:
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Opens a picture file by its on-disk path and reads its header and EXIF
  // items; no pixels yet. nullptr when the file cannot be opened (status
  // kFileNotFound) or is not a picture the decoders accept (kUnknownFormat,
  // kCorrupt, kTooLarge).
  static std::unique_ptr<Bitmap> FromFile(const std::string& posixPath, ImageStatus* status = nullptr);
  // The same for encoded bytes, which are copied.
  static std::unique_ptr<Bitmap> FromMemory(const uint8_t* data, size_t size, ImageStatus* status = nullptr);
  // The same for encoded bytes the bitmap takes over (a file read whole by
  // its caller): header, EXIF items and pixels all come from them.
  static std::unique_ptr<Bitmap> FromBytes(std::vector<uint8_t> bytes, ImageStatus* status = nullptr);
  // A bitmap of ready pixels. nullptr for an empty or short raster.
  static std::unique_ptr<Bitmap> FromRaster(Raster raster, uint32_t pixelFormat);

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  uint32_t GetPixelFormat() const { return pixelFormat_; }
  ImageFormat GetRawFormat() const { return format_; }
  // The status of the last call that failed, kOk when none has.
  ImageStatus GetLastStatus() const { return lastStatus_; }

  const std::vector<PropertyItem>& GetPropertyItems() const { return items_; }
  // nullptr when the picture has no such item.
  const PropertyItem* GetPropertyItem(uint32_t id) const;

  // Makes sure pixels of at least minW x minH (each capped at the picture's
  // own size; 0 or less means the full size) are decoded. Decodes at most
  // once per size asked beyond what is held; a picture whose data failed to
  // decode fails again at once without another attempt (a size refused for
  // memory may be retried smaller).
  ImageStatus DecodePixels(int minW, int minH);
  // The decoded pixels (possibly smaller than the picture), nullptr before
  // DecodePixels or after it failed.
  const Raster* GetPixels() const { return raster_.Empty() ? nullptr : &raster_; }

  // An area-averaged copy of the whole picture at exactly w x h, on the
  // canvas of pixelFormat (24bpp RGB drops alpha: the picture over black).
  // Decodes as needed. nullptr on failure (see GetLastStatus).
  std::unique_ptr<Bitmap> Resize(int w, int h, uint32_t pixelFormat);
  // The part (x, y, w, h) of the full-size picture, edges rounded to whole
  // pixels; nullptr when the rectangle is empty or reaches outside.
  std::unique_ptr<Bitmap> Clone(float x, float y, float w, float h, uint32_t pixelFormat);
  // GDI+ GetThumbnailImage: the whole picture at exactly w x h, 32bpp ARGB.
  std::unique_ptr<Bitmap> GetThumbnailImage(int w, int h);
  // Baseline JPEG of the full-size picture at the given quality.
  ImageStatus SaveJpeg(int quality, std::vector<uint8_t>* out);

 private:
  Bitmap() = default;
  static std::unique_ptr<Bitmap> FromSource(std::shared_ptr<const ImageSource> src, ImageStatus* status);
  ImageStatus Fail(ImageStatus st) {
    lastStatus_ = st;
    return st;
  }

  std::shared_ptr<const ImageSource> source_;  // null for a bitmap of ready pixels
  ImageFormat format_ = ImageFormat::kUnknown;
  int width_ = 0;
  int height_ = 0;
  uint32_t pixelFormat_ = 0;
  std::vector<PropertyItem> items_;
  Raster raster_;
  bool pixelsFailed_ = false;
  ImageStatus lastStatus_ = ImageStatus::kOk;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_IMAGE_H_
