/*
 * Shrinks or enlarges a picture by averaging areas, in two steps per source row. Init computes the
 * column weights once; PushRow then resamples a row across into hrow_ and adds it, weighted by
 * vertical overlap, to each output row it touches. Those partial sums sit in a ring of float rows,
 * and a row is rounded to bytes and written to out_ as soon as its last source row has arrived.
 * Finish hands the raster over once srcH rows are in. ResampleRaster runs the same sequence over a
 * picture already in memory.
 */
#include "platform/image_resample.h"

#include <algorithm>
#include <cstring>

namespace qxml {

// Positions are kept in integers: along an axis of src source and dst
// output pixels, source pixel i spans [i*dst, (i+1)*dst) and output pixel o
// spans [o*src, (o+1)*src), so every overlap is exact and the weights of an
// output pixel sum to one.

ImageStatus AreaResampler::Init(int srcW, int srcH, int srcChannels, int dstW, int dstH,
                                int dstChannels) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return ImageStatus::kInvalidParameter;
  if ((srcChannels != 3 && srcChannels != 4) || (dstChannels != 3 && dstChannels != 4))
    return ImageStatus::kInvalidParameter;
  // Even the largest int sizes times 4 channels fit in 64 bits, so the limit test cannot be fooled
  // by wrapping.
  const uint64_t outBytes = uint64_t(dstW) * uint64_t(dstH) * uint64_t(dstChannels);
  if (outBytes > ImageLimits::kMaxBufferBytes) return ImageStatus::kOutOfMemory;
  srcW_ = srcW;
  srcH_ = srcH;
  srcC_ = srcChannels;
  dstW_ = dstW;
  dstH_ = dstH;
  dstC_ = dstChannels;
  pushed_ = 0;
  nextToOpen_ = 0;

  xFirst_.assign(dstW, 0);
  xCount_.assign(dstW, 0);
  xWeight_.clear();
  // The spans of neighbouring columns share at most one source pixel, so the weights number at
  // most dstW + srcW and the vector does not regrow.
  xWeight_.reserve(size_t(dstW) + size_t(srcW) + 1);
  const int64_t s = srcW, d = dstW;
  for (int64_t o = 0; o < d; ++o) {
    // For 5 source and 2 output pixels, output 0 spans [0, 5) and source pixels span 2 each:
    // pixels 0, 1 and 2 overlap by 2, 2 and 1, giving weights 0.4, 0.4 and 0.2.
    const int64_t lo = o * s, hi = (o + 1) * s;
    // hi is exclusive, hence the - 1; without it the last column would reach one pixel past the
    // end of the row.
    const int64_t first = lo / d, last = (hi - 1) / d;
    xFirst_[o] = static_cast<int>(first);
    xCount_[o] = static_cast<int>(last - first + 1);
    for (int64_t i = first; i <= last; ++i) {
      const int64_t overlap = std::min(hi, (i + 1) * d) - std::max(lo, i * d);
      xWeight_.push_back(static_cast<float>(double(overlap) / double(s)));
    }
  }
  // One source row touches at most ceil(dst/src) + 1 output rows; the ring
  // holds those plus the one still open from the row before.
  ring_ = static_cast<int>((int64_t(dstH) + srcH - 1) / srcH) + 2;
  // A ring of 0 leaves the work buffers empty. PushRow must take its copy branch under this very
  // condition, since y % ring_ would otherwise divide by zero.
  if (srcW == dstW && srcH == dstH && srcChannels == dstChannels) ring_ = 0;
  hrow_.assign(ring_ > 0 ? size_t(dstW) * size_t(srcC_) : 0, 0.0f);
  acc_.assign(size_t(ring_) * size_t(dstW) * size_t(srcC_), 0.0f);
  out_ = Raster();
  out_.width = dstW;
  out_.height = dstH;
  out_.channels = dstChannels;
  // Non-empty pixels also mark the resampler as ready: PushRow and Finish both test for it.
  out_.pixels.assign(static_cast<size_t>(outBytes), 0);
  return ImageStatus::kOk;
}

// The weights lie in column order, so one pointer runs through them without an index. Sums stay in
// float; rounding happens once, in EmitRow.
template <int C>
void AreaResampler::Horizontal(const uint8_t* row) {
  const float* w = xWeight_.data();
  float* out = hrow_.data();
  for (int o = 0; o < dstW_; ++o) {
    float sum[C] = {};
    const uint8_t* p = row + size_t(xFirst_[o]) * C;
    for (int k = 0; k < xCount_[o]; ++k, p += C) {
      const float wk = *w++;
      for (int c = 0; c < C; ++c) sum[c] += wk * float(p[c]);
    }
    for (int c = 0; c < C; ++c) *out++ = sum[c];
  }
}

void AreaResampler::PushRow(const uint8_t* row) {
  if (pushed_ >= srcH_ || out_.pixels.empty()) return;
  if (srcW_ == dstW_ && srcH_ == dstH_ && srcC_ == dstC_) {  // same size: a copy
    std::memcpy(out_.Row(pushed_), row, out_.Stride());
    ++pushed_;
    return;
  }
  if (srcC_ == 3)
    Horizontal<3>(row);
  else
    Horizontal<4>(row);

  // Same integer scheme as in Init, seen from the source row. With 5 rows into 2, row 2 spans [4,
  // 6) and output rows span 5 each: it adds 0.2 to row 0, completing it, and 0.2 to row 1.
  const int64_t s = srcH_, d = dstH_, j = pushed_;
  const int64_t lo = j * d, hi = (j + 1) * d;
  const int64_t first = lo / s;
  const int64_t last = std::min<int64_t>((hi - 1) / s, d - 1);
  const size_t rowLen = size_t(dstW_) * size_t(srcC_);
  for (int64_t y = first; y <= last; ++y) {
    float* acc = acc_.data() + size_t(y % ring_) * rowLen;
    // Output rows open in rising order. The slot may still hold an earlier, already emitted row,
    // so it is cleared on first touch only.
    if (y >= nextToOpen_) {
      std::fill(acc, acc + rowLen, 0.0f);
      nextToOpen_ = static_cast<int>(y + 1);
    }
    const int64_t overlap = std::min(hi, (y + 1) * s) - std::max(lo, y * s);
    const float wy = static_cast<float>(double(overlap) / double(s));
    const float* h = hrow_.data();
    for (size_t k = 0; k < rowLen; ++k) acc[k] += wy * h[k];
    // Output row y is complete once the source has covered its lower edge.
    if ((y + 1) * s <= hi) EmitRow(static_cast<int>(y));
  }
  ++pushed_;
}

// Rounds to nearest. The clamp catches float weights whose sum strays slightly past one, which
// could push white above 255.
static inline uint8_t ToByte(float v) {
  v += 0.5f;
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

void AreaResampler::EmitRow(int y) {
  const size_t rowLen = size_t(dstW_) * size_t(srcC_);
  const float* acc = acc_.data() + size_t(y % ring_) * rowLen;
  uint8_t* out = out_.Row(y);
  if (srcC_ == dstC_) {
    for (size_t k = 0; k < rowLen; ++k) out[k] = ToByte(acc[k]);
  } else if (srcC_ == 4) {  // drop alpha
    for (int x = 0; x < dstW_; ++x, acc += 4, out += 3) {
      out[0] = ToByte(acc[0]);
      out[1] = ToByte(acc[1]);
      out[2] = ToByte(acc[2]);
    }
  } else {  // add an opaque alpha
    for (int x = 0; x < dstW_; ++x, acc += 3, out += 4) {
      out[0] = ToByte(acc[0]);
      out[1] = ToByte(acc[1]);
      out[2] = ToByte(acc[2]);
      out[3] = 255;
    }
  }
}

// out_ is reset after the move, so a second call reports kInvalidParameter until Init runs again.
ImageStatus AreaResampler::Finish(Raster* out) {
  *out = Raster();
  if (out_.pixels.empty()) return ImageStatus::kInvalidParameter;
  if (pushed_ < srcH_) return ImageStatus::kCorrupt;
  *out = std::move(out_);
  out_ = Raster();
  return ImageStatus::kOk;
}

ImageStatus ResampleRaster(const Raster& src, int dstW, int dstH, int dstChannels, Raster* out) {
  *out = Raster();
  // The size test keeps src.Row(y) within the buffer for each row pushed below.
  if (src.Empty() || src.pixels.size() < src.Stride() * size_t(src.height))
    return ImageStatus::kInvalidParameter;
  if (src.width == dstW && src.height == dstH && src.channels == dstChannels) {
    if (src.pixels.size() > ImageLimits::kMaxBufferBytes) return ImageStatus::kOutOfMemory;
    *out = src;
    return ImageStatus::kOk;
  }
  AreaResampler r;
  ImageStatus st = r.Init(src.width, src.height, src.channels, dstW, dstH, dstChannels);
  if (st != ImageStatus::kOk) return st;
  for (int y = 0; y < src.height; ++y) r.PushRow(src.Row(y));
  return r.Finish(out);
}

void PremultiplyRgbaRow(uint8_t* p, int width) {
  for (int x = 0; x < width; ++x, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    // (v * a + 127) / 255, exact for every byte pair.
    for (int c = 0; c < 3; ++c) {
      // Division by 255 through shifts: v = 200, a = 128 gives t = 25728, then (25728 + 100) >> 8
      // = 100.
      const unsigned t = p[c] * a + 128;
      p[c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
  }
}

}  // namespace qxml
