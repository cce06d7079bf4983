/*
 * Opens pictures from a file or memory, then resizes, crops or saves them as JPEG. Opening reads
 * the header and, for three formats, the EXIF items, but no pixels. Resize, Clone and SaveJpeg get
 * theirs through DecodePixels, which keeps the decoded raster for later calls and decodes again
 * only when a larger one is needed. Resized and cropped results are new bitmaps made by
 * FromRaster, which hold a raster and no source. Running out of memory is turned into kOutOfMemory
 * rather than thrown.
 */
#include "platform/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/image_codec.h"
#include "platform/image_resample.h"
#include "platform/image_source.h"

namespace qxml {

ImageSize FitImageToBox(int w, int h, int boxW, int boxH) {
  // The box is taken as it comes (a box side of 0 still fits a portrait
  // picture by its height); only a picture without area has no target.
  if (w <= 0 || h <= 0) return {};
  // Both sides must be strictly smaller for the picture to keep its size, so small pictures are
  // never enlarged.
  if (w < boxW && h < boxH) return {w, h};
  // The longer side takes the box side and the other follows by truncating division: 3000x4000 in
  // 200x200 gives 150x200. A very thin picture can truncate to 0: 3x1000 in 100x100 gives 0x100,
  // which Resize refuses. Squares take the line below.
  if (w < h) return {static_cast<int>(int64_t(w) * boxH / h), boxH};
  return {boxW, static_cast<int>(int64_t(h) * boxW / w)};
}

uint32_t ScaleCanvasFormat(uint32_t sourceFormat) {
  // The first test wants every bit of the 24-bit constant set, not equality, so a format with
  // further bits set passes too.
  if ((sourceFormat & PixelFormat24bppRGB) == PixelFormat24bppRGB || (sourceFormat & PixelFormatAlpha) != 0)
    return PixelFormat24bppRGB;
  return PixelFormat32bppARGB;
}

Bitmap::~Bitmap() = default;

std::unique_ptr<Bitmap> Bitmap::FromSource(std::shared_ptr<const ImageSource> src, ImageStatus* status) {
  ImageHeader header;
  ImageStatus st = ReadImageHeader(*src, &header);
  if (status != nullptr) *status = st;
  if (st != ImageStatus::kOk) return nullptr;
  std::unique_ptr<Bitmap> b(new Bitmap());
  b->format_ = header.format;
  b->width_ = header.width;
  b->height_ = header.height;
  b->pixelFormat_ = header.pixelFormat;
  // GIF and BMP carry no EXIF; the others may.
  if (header.format == ImageFormat::kJpeg || header.format == ImageFormat::kTiff ||
      header.format == ImageFormat::kPng) {
    b->items_ = src->Data() != nullptr ? ReadExifPropertyItemsFromMemory(src->Data(), size_t(src->Size()))
                                       : ReadExifPropertyItems(src->Path());
  }
  // Moved last, because the EXIF reading above still uses src.
  b->source_ = std::move(src);
  return b;
}

std::unique_ptr<Bitmap> Bitmap::FromFile(const std::string& posixPath, ImageStatus* status) {
  try {
    ImageStatus st;
    auto src = ImageSource::OpenFile(posixPath, &st);
    if (!src) {
      if (status != nullptr) *status = st;
      return nullptr;
    }
    return FromSource(std::move(src), status);
  } catch (const std::bad_alloc&) {
    if (status != nullptr) *status = ImageStatus::kOutOfMemory;
    return nullptr;
  }
}

std::unique_ptr<Bitmap> Bitmap::FromMemory(const uint8_t* data, size_t size, ImageStatus* status) {
  if (data == nullptr || size == 0) {
    if (status != nullptr) *status = ImageStatus::kInvalidParameter;
    return nullptr;
  }
  try {
    // The bytes are copied, so the caller may free data after the call; the copy sits inside the
    // try because it can run out of memory itself.
    return FromSource(ImageSource::FromBytes(std::vector<uint8_t>(data, data + size)), status);
  } catch (const std::bad_alloc&) {
    if (status != nullptr) *status = ImageStatus::kOutOfMemory;
    return nullptr;
  }
}

std::unique_ptr<Bitmap> Bitmap::FromBytes(std::vector<uint8_t> bytes, ImageStatus* status) {
  if (bytes.empty()) {
    if (status != nullptr) *status = ImageStatus::kInvalidParameter;
    return nullptr;
  }
  try {
    return FromSource(ImageSource::FromBytes(std::move(bytes)), status);
  } catch (const std::bad_alloc&) {
    if (status != nullptr) *status = ImageStatus::kOutOfMemory;
    return nullptr;
  }
}

// The size check guards the row copies made later from this raster. pixelFormat is stored as given
// and not compared with the channel count.
std::unique_ptr<Bitmap> Bitmap::FromRaster(Raster raster, uint32_t pixelFormat) {
  if (raster.Empty() || (raster.channels != 3 && raster.channels != 4) ||
      raster.pixels.size() < raster.Stride() * size_t(raster.height))
    return nullptr;
  std::unique_ptr<Bitmap> b(new Bitmap());
  b->width_ = raster.width;
  b->height_ = raster.height;
  b->pixelFormat_ = pixelFormat;
  b->raster_ = std::move(raster);
  return b;
}

// The first item with the id wins. The pointer leads into items_, so it must not outlive the
// bitmap.
const PropertyItem* Bitmap::GetPropertyItem(uint32_t id) const {
  for (const PropertyItem& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

// Makes raster_ cover at least minW x minH, where 0 or less means the full side and larger
// requests are capped at the picture. Without a source the raster is taken at whatever size it
// has.
ImageStatus Bitmap::DecodePixels(int minW, int minH) {
  if (!source_) return raster_.Empty() ? Fail(ImageStatus::kInvalidParameter) : ImageStatus::kOk;
  const int a = minW <= 0 ? width_ : std::min(minW, width_);
  const int b = minH <= 0 ? height_ : std::min(minH, height_);
  // Tested before pixelsFailed_, so a raster decoded earlier still serves smaller requests after a
  // larger decode has failed.
  if (!raster_.Empty() && raster_.width >= a && raster_.height >= b) return ImageStatus::kOk;
  if (pixelsFailed_) return lastStatus_;

  // The smallest size of the picture's own proportions that covers a x b.
  // When that differs from a x b by no more than the fit rule's truncation,
  // a x b itself is decoded, so the largest thumbnail needs no second pass.
  const int64_t W = width_, H = height_;
  int64_t dw, dh;
  // The side needing the larger scale decides and the other is rounded up. A 1000x667 picture
  // asked for 160x106 gives 160x107; that is one row over, so 160x106 is decoded. Asked for
  // 100x100, a 4000x3000 picture gives 134x100, which stays.
  if (int64_t(a) * H >= int64_t(b) * W) {
    dw = a;
    dh = (H * a + W - 1) / W;
  } else {
    dh = b;
    dw = (W * b + H - 1) / H;
  }
  dw = std::max<int64_t>(dw, a);
  dh = std::max<int64_t>(dh, b);
  if (dw - a <= 1 && dh - b <= 1) {
    dw = a;
    dh = b;
  }
  dw = std::min(dw, W);
  dh = std::min(dh, H);

  ImageHeader header;
  header.format = format_;
  header.width = width_;
  header.height = height_;
  header.pixelFormat = pixelFormat_;
  Raster r;
  ImageStatus st;
  try {
    st = DecodeImage(*source_, header, int(dw), int(dh), &r);
  } catch (const std::bad_alloc&) {
    st = ImageStatus::kOutOfMemory;
  }
  if (st != ImageStatus::kOk) {
    // Broken data stays broken; a size beyond the memory limits may still
    // work when a smaller one is asked for.
    if (st != ImageStatus::kOutOfMemory) pixelsFailed_ = true;
    return Fail(st);
  }
  // Replaced only on success, so a failed decode leaves the earlier raster usable.
  raster_ = std::move(r);
  return ImageStatus::kOk;
}

std::unique_ptr<Bitmap> Bitmap::Resize(int w, int h, uint32_t pixelFormat) {
  if (w <= 0 || h <= 0) {
    Fail(ImageStatus::kInvalidParameter);
    return nullptr;
  }
  // DecodePixels caps at the picture's size, so any enlargement is left to ResampleRaster.
  if (DecodePixels(w, h) != ImageStatus::kOk) return nullptr;
  try {
    // Only the 24-bit format forces three channels; with another format a three-channel raster
    // stays so.
    const int channels = pixelFormat == PixelFormat24bppRGB ? 3 : raster_.channels;
    Raster out;
    ImageStatus st = ResampleRaster(raster_, w, h, channels, &out);
    if (st != ImageStatus::kOk) {
      Fail(st);
      return nullptr;
    }
    return FromRaster(std::move(out), pixelFormat);
  } catch (const std::bad_alloc&) {
    Fail(ImageStatus::kOutOfMemory);
    return nullptr;
  }
}

std::unique_ptr<Bitmap> Bitmap::Clone(float x, float y, float w, float h, uint32_t pixelFormat) {
  // The limits keep the rounded values well within long, even where it has 32 bits.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) ||
      std::fabs(x) > 1e7f || std::fabs(y) > 1e7f || std::fabs(w) > 1e7f || std::fabs(h) > 1e7f) {
    Fail(ImageStatus::kInvalidParameter);
    return nullptr;
  }
  // Edges are rounded, not the width: x 0.4 with w 10.4 spans 0 to 11, and a rectangle starting at
  // 10.8 begins at 11, without gap or overlap.
  const long x0 = std::lround(x), y0 = std::lround(y), x1 = std::lround(x + w), y1 = std::lround(y + h);
  if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > width_ || y1 > height_) {
    Fail(ImageStatus::kInvalidParameter);
    return nullptr;
  }
  // The rectangle is in full-picture pixels, so a reduced raster will not do.
  if (DecodePixels(0, 0) != ImageStatus::kOk) return nullptr;
  try {
    Raster out;
    out.width = int(x1 - x0);
    out.height = int(y1 - y0);
    out.channels = pixelFormat == PixelFormat24bppRGB ? 3 : raster_.channels;
    out.pixels.resize(out.Stride() * size_t(out.height));
    for (int r = 0; r < out.height; ++r) {
      const uint8_t* s = raster_.Row(int(y0) + r) + size_t(x0) * raster_.channels;
      uint8_t* d = out.Row(r);
      if (out.channels == raster_.channels) {
        std::memcpy(d, s, out.Stride());
      } else {  // RGBA to RGB: the premultiplied colour is the picture over black
        for (int c = 0; c < out.width; ++c, s += 4, d += 3) std::memcpy(d, s, 3);
      }
    }
    return FromRaster(std::move(out), pixelFormat);
  } catch (const std::bad_alloc&) {
    Fail(ImageStatus::kOutOfMemory);
    return nullptr;
  }
}

std::unique_ptr<Bitmap> Bitmap::GetThumbnailImage(int w, int h) {
  return Resize(w, h, PixelFormat32bppARGB);
}

ImageStatus Bitmap::SaveJpeg(int quality, std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(ImageStatus::kInvalidParameter);
  out->clear();
  ImageStatus st = DecodePixels(0, 0);
  // Returned without Fail, since DecodePixels has reported the failure already; out is empty here.
  if (st != ImageStatus::kOk) return st;
  try {
    st = EncodeJpeg(raster_, quality, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    st = ImageStatus::kOutOfMemory;
  }
  return st == ImageStatus::kOk ? st : Fail(st);
}

}  // namespace qxml
