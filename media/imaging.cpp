/*
 * Loads pictures from files or memory, scales them into a box, encodes them as JPEG, and reads
 * EXIF items and ratings. Boxed scaling goes through a batch routine that decodes the source once;
 * the single-box form is a batch of one. Thumbnail extraction chains these steps: find the encoded
 * picture, decode it, scale it, encode the result. The functions that fill a bitmap or JPEG output
 * empty it before they start, so an early return leaves no earlier result behind.
 */
#include "media/imaging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

#include "core/debug_log.h"
#include "platform/desktop_thumbnail.h"
#include "platform/music_tags.h"

namespace qxml {

int EncodeImageToJpegStream(Bitmap* image, std::vector<uint8_t>* out) {
  if (out == nullptr) return 0;
  out->clear();
  if (image == nullptr) return 0;
  return image->SaveJpeg(kThumbnailJpegQuality, out) == ImageStatus::kOk ? 1 : 0;
}

std::unique_ptr<Bitmap> CreateBitmapFromMemory(const uint8_t* data, uint32_t size) {
  return Bitmap::FromMemory(data, size);
}

int GetImagePropertyInt(const Bitmap* image, uint32_t tag, int32_t* out) {
  if (image == nullptr || out == nullptr) return 0;
  const PropertyItem* item = image->GetPropertyItem(tag);
  if (item == nullptr) return 0;
  const std::vector<uint8_t>& v = item->value;  // little-endian
  // The size test keeps a truncated item from being indexed past its end. The bytes FE FF combine
  // to 0xFFFE, which the 16-bit cast turns into -2.
  if (item->type == PropertyTagTypeShort && v.size() >= 2) {
    *out = static_cast<int16_t>(v[0] | (v[1] << 8));
    return 1;
  }
  // The top byte is widened to unsigned before its shift, because a byte promoted to int and
  // shifted by 24 could run into the sign bit.
  if (item->type == PropertyTagTypeLong && v.size() >= 4) {
    *out = static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (uint32_t(v[3]) << 24));
    return 1;
  }
  return 0;
}

int GetImagePropertyBytes(const Bitmap* image, uint32_t tag, std::vector<uint8_t>* out) {
  if (image == nullptr || out == nullptr) return 0;
  const PropertyItem* item = image->GetPropertyItem(tag);
  if (item == nullptr || item->type != PropertyTagTypeByte) return 0;
  // The copy is as large as the item, so running out of memory is turned into the ordinary answer
  // 0 instead of an exception for the caller.
  try {
    *out = item->value;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int GetImagePropertyString(const Bitmap* image, uint32_t tag, char* out, uint32_t outSize) {
  if (image == nullptr || out == nullptr || outSize == 0) return 0;
  const PropertyItem* item = image->GetPropertyItem(tag);
  if (item == nullptr) return 0;
  // Some cameras store the Make as UNDEFINED; that one tag is read anyway.
  if (item->type != PropertyTagTypeASCII &&
      !(item->type == PropertyTagTypeUndefined && tag == PropertyTagEquipMake))
    return 0;
  // The one byte held back is for the terminator, and outSize 0 was refused above, so the
  // subtraction cannot wrap. With outSize 20, a 20-byte date item gives limit 19: 19 characters
  // are copied and out[19] is the NUL.
  const size_t limit = std::min<size_t>(item->value.size(), size_t(outSize) - 1);
  size_t n = 0;
  while (n < limit && item->value[n] != 0) ++n;
  // An entry whose data lay outside the file has an empty value and no
  // buffer behind it: nothing is copied then.
  if (n > 0) std::memcpy(out, item->value.data(), n);
  out[n] = '\0';
  return 1;
}

int ParseExifDateTime(const char* text, int32_t out[6]) {
  if (text == nullptr || out == nullptr) return 0;
  int v[6] = {};
  // Scanning goes into a local array, so a partial match never reaches the caller: "2024:05:06"
  // reads three numbers, fails the test and leaves out[] as it was.
  if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
  for (int i = 0; i < 6; ++i) out[i] = v[i];
  return 1;
}

void ComputeThumbnailSize(int32_t minSide, int32_t srcW, int32_t srcH, int32_t boxW, int32_t boxH,
                          int32_t* outW, int32_t* outH) {
  // Products are taken in 64 bits so that large settings cannot overflow.
  int64_t w, h;
  // This test also guards the divisions below, whose divisors are srcW and srcH.
  if (minSide == 0 || srcW == 0 || srcH == 0 || boxW == 0 || boxH == 0) {
    w = boxW;
    h = boxH;
  } else if (srcW < boxW && srcH < boxH) {
    w = srcW;
    h = srcH;
  } else if (srcW >= srcH) {
    // Landscape and square pictures are fitted by width. With a 160x160 box and minSide 96,
    // 4000x3000 gives 3000*160/4000 = 120, so 160x120. 4000x1000 gives only 40, so the height is
    // raised to 96 and the width becomes 96*4000/1000 = 384, beyond the box.
    const int64_t fitted = int64_t(srcH) * boxW / srcW;
    if (fitted >= minSide) {
      w = boxW;
      h = fitted;
    } else if (srcH >= minSide) {
      w = int64_t(minSide) * srcW / srcH;
      h = minSide;
    } else {
      w = srcW;
      h = srcH;
    }
  } else {
    // The mirror case for portrait pictures: under the same settings 1000x4000 gives 40 for the
    // width, so the result is 96x384.
    const int64_t fitted = int64_t(srcW) * boxH / srcH;
    if (fitted >= minSide) {
      w = fitted;
      h = boxH;
    } else if (srcW >= minSide) {
      w = minSide;
      h = int64_t(minSide) * srcH / srcW;
    } else {
      w = srcW;
      h = srcH;
    }
  }
  if (outW != nullptr) *outW = static_cast<int32_t>(w);
  if (outH != nullptr) *outH = static_cast<int32_t>(h);
}

int ScaleImageToBitmaps(Bitmap* src, ScaleRequest* requests, size_t count) {
  if (requests == nullptr) return 0;
  // Cleared before any check that can fail, so a request array used a second time cannot show
  // bitmaps of its earlier use.
  for (size_t i = 0; i < count; ++i) requests[i].result.reset();
  if (src == nullptr || count == 0) return 0;
  const uint32_t canvas = ScaleCanvasFormat(src->GetPixelFormat());
  std::vector<ImageSize> targets(count);
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i) {
    targets[i] = FitImageToBox(src->GetWidth(), src->GetHeight(), requests[i].boxW, requests[i].boxH);
    // A box with an empty target is left out of the order and keeps its null result; the other
    // boxes are still made.
    if (targets[i].width > 0 && targets[i].height > 0) order.push_back(i);
  }
  if (order.empty()) return 0;
  // Largest area first, so that a finished bitmap can serve as the source of the smaller ones.
  // Areas are compared in 64 bits, and equal areas keep the order of the requests.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return int64_t(targets[a].width) * targets[a].height > int64_t(targets[b].width) * targets[b].height;
  });
  // One decode, covering the largest target.
  int needW = 0, needH = 0;
  for (size_t i : order) {
    needW = std::max(needW, targets[i].width);
    needH = std::max(needH, targets[i].height);
  }
  if (src->DecodePixels(needW, needH) != ImageStatus::kOk) return 0;

  int made = 0;
  Bitmap* larger = nullptr;
  for (size_t i : order) {
    const ImageSize t = targets[i];
    Bitmap* from = src;
    // Sides are whole numbers, so a reduced bitmap can have slightly different proportions from
    // the source. It is reused only when it leads to the very size computed from the source;
    // otherwise the target would depend on which other boxes were asked for.
    if (larger != nullptr &&
        FitImageToBox(larger->GetWidth(), larger->GetHeight(), requests[i].boxW, requests[i].boxH) == t)
      from = larger;
    requests[i].result = from->Resize(t.width, t.height, canvas);
    if (requests[i].result) {
      // A borrowed pointer: the bitmap stays owned by its request, which this loop does not touch
      // again. After a failed scale it still points at the last bitmap that succeeded.
      larger = requests[i].result.get();
      ++made;
    }
  }
  return made;
}

int ScaleImageToBitmap(Bitmap* src, std::unique_ptr<Bitmap>* out, int32_t boxW, int32_t boxH) {
  if (out == nullptr) return 0;
  out->reset();
  ScaleRequest r;
  r.boxW = boxW;
  r.boxH = boxH;
  if (ScaleImageToBitmaps(src, &r, 1) != 1) return 0;
  *out = std::move(r.result);
  return 1;
}

int MakeThumbnailImage(Bitmap* src, std::unique_ptr<Bitmap>* out, int32_t boxW, int32_t boxH) {
  if (out == nullptr) return 0;
  out->reset();
  if (src == nullptr) return 0;
  const ImageSize t = FitImageToBox(src->GetWidth(), src->GetHeight(), boxW, boxH);
  if (t.width <= 0 || t.height <= 0) return 0;
  *out = src->GetThumbnailImage(t.width, t.height);
  return *out ? 1 : 0;
}

int MakeScaledJpegFromFile(const std::string& posixPath, int32_t boxW, int32_t boxH,
                           std::vector<uint8_t>* bytes) {
  if (bytes == nullptr) return 0;
  bytes->clear();
  std::unique_ptr<Bitmap> image = Bitmap::FromFile(posixPath);
  if (!image) return 0;
  const ImageSize t = FitImageToBox(image->GetWidth(), image->GetHeight(), boxW, boxH);
  if (t.width <= 0 || t.height <= 0) return 0;
  // The canvas is fixed to 32bpp ARGB here, while ScaleImageToBitmaps picks it from the source's
  // pixel format.
  std::unique_ptr<Bitmap> scaled = image->Resize(t.width, t.height, PixelFormat32bppARGB);
  if (!scaled) return 0;
  return EncodeImageToJpegStream(scaled.get(), bytes);
}

int ExtractThumbnailFromOSDB(const std::string& posixPath, int32_t boxW, int32_t boxH,
                             std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> picture;
  // Without an output the file is not parsed at all. A failed read is passed on as an empty
  // picture, which makes the next function turn to the desktop's thumbnail.
  if (bytes != nullptr && !ExtractWmAttachedPicture(posixPath, &picture)) picture.clear();
  return ExtractThumbnailFromPicture(posixPath, std::move(picture), boxW, boxH, bytes);
}

int ExtractThumbnailFromPicture(const std::string& posixPath, std::vector<uint8_t> picture,
                                int32_t boxW, int32_t boxH, std::vector<uint8_t>* bytes) {
  DebugLogW(u"[ExtractThumbnailFromOSDB] Enter, File path = %s", posixPath);
  int result = 0;
  if (bytes != nullptr) {
    bytes->clear();
    if (picture.empty()) {
      std::string absolute = posixPath;
      // A relative path is completed with the working directory before the desktop lookup; if that
      // directory cannot be had, the path is used as given.
      if (!absolute.empty() && absolute[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)) != nullptr) absolute = std::string(cwd) + "/" + absolute;
      }
      FindDesktopThumbnail(absolute, &picture);
    }
    std::unique_ptr<Bitmap> image =
        picture.empty() ? nullptr
                        : CreateBitmapFromMemory(picture.data(), static_cast<uint32_t>(picture.size()));
    if (image) {
      // Each side is replaced on its own: for a 640x480 picture, a box of 0x100 becomes 640x100.
      const int32_t w = boxW > 0 ? boxW : image->GetWidth();
      const int32_t h = boxH > 0 ? boxH : image->GetHeight();
      std::unique_ptr<Bitmap> scaled;
      if (ScaleImageToBitmap(image.get(), &scaled, w, h) != 0 &&
          EncodeImageToJpegStream(scaled.get(), bytes) != 0 && !bytes->empty()) {
        result = 1;
      }
    }
    if (result == 0) bytes->clear();
  }
  if (result == 0) DebugLogW(u"[ExtractThumbnailFromOSDB] Fail to extract the thumbnail");
  DebugLogW(u"[ExtractThumbnailFromOSDB] Leave");
  return result;
}

HRESULT GetShellPropertyStore(const std::string& posixPath, PhotoProperties* out) {
  return ReadPhotoProperties(posixPath, out);
}

uint32_t ShellRatingToStars(uint32_t rating) {
  if (rating == 0 || rating >= 100) return 0;
  // The limits rise, so each test needs only its upper bound: 38 fails the test for 37, passes the
  // one for 62 and gives 3.
  if (rating <= 12) return 1;
  if (rating <= 37) return 2;
  if (rating <= 62) return 3;
  if (rating <= 87) return 4;
  return 5;
}

uint32_t GetShellRatingStars(const std::string& posixPath) {
  PhotoProperties p;
  if (FAILED(GetShellPropertyStore(posixPath, &p))) return 0;
  return ShellRatingToStars(p.rating);
}

}  // namespace qxml
