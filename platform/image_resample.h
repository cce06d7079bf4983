// Area-averaging (box) resampler: every output pixel is the mean of the
// source area it covers, partly covered source pixels weighted by their
// share. It is fed one source row at a time, so a decoder can shrink a
// picture while it decodes and the full-size pixels are never held in
// memory. Enlarging works too (each output pixel then takes the one or two
// source pixels under it), though the library never enlarges a thumbnail.
//
// Rows carry 3 channels (RGB) or 4 (premultiplied RGBA). The output may
// drop alpha (4 -> 3, which leaves the picture over black because the
// colour is premultiplied) or add an opaque one (3 -> 4).
//
// Not thread-safe; one resampler serves one picture.
#ifndef QXML_PLATFORM_IMAGE_RESAMPLE_H_
#define QXML_PLATFORM_IMAGE_RESAMPLE_H_

#include <cstdint>
#include <vector>

#include "platform/image_types.h"

namespace qxml {

class AreaResampler {
 public:
  // Prepares srcW x srcH rows of srcChannels into dstW x dstH of
  // dstChannels. kInvalidParameter for a size that is not positive or a
  // channel count other than 3 or 4, kOutOfMemory when the output would
  // pass ImageLimits::kMaxBufferBytes.
  ImageStatus Init(int srcW, int srcH, int srcChannels, int dstW, int dstH, int dstChannels);
  // The next source row, srcW * srcChannels bytes. Rows beyond srcH are ignored.
  void PushRow(const uint8_t* row);
  int RowsPushed() const { return pushed_; }
  // After all source rows: moves the output into *out. kCorrupt when rows
  // are missing (out is then left empty).
  ImageStatus Finish(Raster* out);

 private:
  template <int C>
  void Horizontal(const uint8_t* row);
  void EmitRow(int y);

  int srcW_ = 0, srcH_ = 0, srcC_ = 0, dstW_ = 0, dstH_ = 0, dstC_ = 0;
  int pushed_ = 0;
  int nextToOpen_ = 0;
  int ring_ = 0;
  // Horizontal contributions of each output column.
  std::vector<int> xFirst_, xCount_;
  std::vector<float> xWeight_;
  std::vector<float> hrow_;  // the current source row, resampled across
  std::vector<float> acc_;   // ring of partly summed output rows
  Raster out_;
};

// Resamples a whole raster. kInvalidParameter for an empty source.
ImageStatus ResampleRaster(const Raster& src, int dstW, int dstH, int dstChannels, Raster* out);

// Multiplies the colour of each RGBA pixel by its alpha.
void PremultiplyRgbaRow(uint8_t* rgba, int width);

}  // namespace qxml

#endif  // QXML_PLATFORM_IMAGE_RESAMPLE_H_
