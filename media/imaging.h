// The imaging toolkit the picture, video-thumbnail and music passes share:
// loading bitmaps, EXIF items, the EXIF date, thumbnail boxes, scaling into
// a box, JPEG encoding at quality 90, and the photo properties the shell's
// property store would give. Free functions without state of their own; any
// thread may call them, each bitmap being used by one thread at a time.
//
// Bitmaps are platform/image.h's Bitmap. A function that creates a bitmap
// for its caller hands it over in a unique_ptr; byte buffers are vectors
// owned by the caller. Functions answer 1 for success and 0 for failure
// (HRESULT where said); outputs are as stated on failure. Nothing is logged.
#ifndef QXML_MEDIA_IMAGING_H_
#define QXML_MEDIA_IMAGING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exif_property_store.h"
#include "platform/image.h"
#include "qxml/base.h"

namespace qxml {

// JPEG quality of every thumbnail the library makes.
constexpr int kThumbnailJpegQuality = 90;

// Encodes the whole image as JPEG of quality 90 into *out (replaced). 0 for
// a NULL image or when encoding fails (*out is then empty; the status is
// kept as the image's last status).
int EncodeImageToJpegStream(Bitmap* image, std::vector<uint8_t>* out);

// A bitmap of encoded bytes (copied), or nullptr when they are not a
// picture the decoders accept.
std::unique_ptr<Bitmap> CreateBitmapFromMemory(const uint8_t* data, uint32_t size);

// EXIF item readers. 0 when the image is NULL, the item is absent or of a
// type not accepted; the output is then unchanged.
// SHORT (3): the first value sign-extended (above 32767 reads negative);
// LONG (4): the first value.
int GetImagePropertyInt(const Bitmap* image, uint32_t tag, int32_t* out);
// BYTE (1) only: a copy of the value.
int GetImagePropertyBytes(const Bitmap* image, uint32_t tag, std::vector<uint8_t>* out);
// ASCII (2), and UNDEFINED (7) for the Make tag (0x010F) only: the text up
// to its first NUL, cut at the item's length and at outSize - 1 bytes, then
// terminated. 0 also for outSize 0.
int GetImagePropertyString(const Bitmap* image, uint32_t tag, char* out, uint32_t outSize);

// Reads "%4d:%2d:%2d %2d:%2d:%2d" (year, month, day, hour, minute,
// second). Only when all six are read is out[] written and 1 returned. No
// range check.
int ParseExifDateTime(const char* text, int32_t out[6]);

// The box a thumbnail is scaled into, honouring a minimum short side:
// (boxW, boxH) when any argument is 0; the picture's own size when it is
// smaller than the box on both sides; else the box width (height for a
// portrait picture) with the other side in proportion, unless that side
// would be under minSide, in which case minSide sets that side (possibly
// beyond the box) or, for a picture shorter than minSide, its own size.
void ComputeThumbnailSize(int32_t minSide, int32_t srcW, int32_t srcH, int32_t boxW, int32_t boxH,
                          int32_t* outW, int32_t* outH);

// Scales the whole image into the box by the fit rule (FitImageToBox) onto
// the canvas of ScaleCanvasFormat. *out is reset first. 1 with the new
// bitmap in *out; 0 when the image is NULL, the target is empty or the
// pixels cannot be decoded or scaled (then no bitmap at all: a failed scale
// never yields a blank picture).
int ScaleImageToBitmap(Bitmap* src, std::unique_ptr<Bitmap>* out, int32_t boxW, int32_t boxH);
// The same pixels by GDI+'s thumbnail call: the fit rule, 32bpp ARGB.
int MakeThumbnailImage(Bitmap* src, std::unique_ptr<Bitmap>* out, int32_t boxW, int32_t boxH);

// Several boxes of one image at once, each as ScaleImageToBitmap would make
// it. The pixels are decoded once, for the largest target; the targets are
// then made from largest to smallest, each from the next larger result when
// fitting that result into the box gives the same size (else from the
// decoded pixels). Returns how many succeeded; a failed box has no result.
struct ScaleRequest {
  int32_t boxW = 0;
  int32_t boxH = 0;
  std::unique_ptr<Bitmap> result;
};
int ScaleImageToBitmaps(Bitmap* src, ScaleRequest* requests, size_t count);

// A picture file scaled by the fit rule into the box and encoded as JPEG
// into *bytes (replaced). 1 only when the bytes were produced.
int MakeScaledJpegFromFile(const std::string& posixPath, int32_t boxW, int32_t boxH,
                           std::vector<uint8_t>* bytes);

// The picture the desktop shows for a file, scaled by the fit rule into the
// box (a box side of 0 or less keeps the picture's own size) and encoded as
// JPEG into *bytes (replaced): the cover embedded in a music file, else the
// current entry of the desktop's thumbnail cache for the file. 1 only when
// the bytes were produced.
int ExtractThumbnailFromOSDB(const std::string& posixPath, int32_t boxW, int32_t boxH,
                             std::vector<uint8_t>* bytes);
// The same for a caller that has read the file's embedded picture already
// (empty: it has none), so the file is not parsed again.
int ExtractThumbnailFromPicture(const std::string& posixPath, std::vector<uint8_t> picture,
                                int32_t boxW, int32_t boxH, std::vector<uint8_t>* bytes);
// The photo properties of the shell's property store for a picture file
// (see platform/exif_property_store.h). S_OK with *out filled; a failing
// HRESULT when the file cannot be read (*out is then empty).
[[nodiscard]] HRESULT GetShellPropertyStore(const std::string& posixPath, PhotoProperties* out);
// A shell rating (0-99) as stars: 0 -> 0, 1-12 -> 1, 13-37 -> 2, 38-62 -> 3,
// 63-87 -> 4, 88-99 -> 5; 100 and more -> 0.
uint32_t ShellRatingToStars(uint32_t rating);
// The stars of a file's shell rating; 0 when it has none or cannot be read.
uint32_t GetShellRatingStars(const std::string& posixPath);

}  // namespace qxml

#endif  // QXML_MEDIA_IMAGING_H_
