// Windows and OS/2 bitmaps, read by this small reader: 1, 4 and 8 bits with
// a colour table (plain or run-length coded), 16 and 32 bits (plain or with
// bit masks) and 24 bits. Every offset and count is checked against the
// file; rows are read one at a time at their computed offsets, so only a
// run-length picture, whose rows cannot be located in advance, is held
// whole (as one index byte per pixel). Alpha in 32-bit files is ignored, as
// the system's own loader ignores it.
#include <algorithm>
#include <cstring>

#include "platform/image_codec.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// The top byte is cast to unsigned before its shift, because a value of 0x80 or more moved up by
// 24 would overflow a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct BmpInfo {
  int width = 0, height = 0;
  bool topDown = false;
  int bpp = 0;
  uint32_t compression = kBiRgb;
  uint64_t pixelOffset = 0;
  // Red, green, blue. They are filled only for the two bit-field compressions and stay zero
  // otherwise, which ReadBmpHeader and DecodeBmp count on.
  uint32_t masks[3] = {0, 0, 0};
  std::vector<uint8_t> palette;  // R, G, B per entry
};

// Widens one masked field of a pixel to 0-255. For mask 0x07E0, Set finds shift 5 and max 63; a
// field value of 32 then gives (32 * 255 + 31) / 63 = 130.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  void Set(uint32_t m) {
    mask = m;
    shift = 0;
    max = 0;
    // A zero mask has no lowest set bit, so the search below would never stop. With max left at 0,
    // Get returns 0 for the channel.
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    max = m >> shift;
  }
  uint8_t Get(uint32_t v) const {
    if (max == 0) return 0;
    // The product is 64 bits wide because a mask may span all 32 bits. The masked value never
    // exceeds max, so the result fits a byte even when the mask has gaps.
    return static_cast<uint8_t>((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

// Reads headers, masks and colour table into info, for both ReadBmpHeader and DecodeBmp. On kOk
// the sides are within limits and depth and compression form a supported pair, so the callers do
// not test these again.
ImageStatus ParseBmp(const ImageSource& src, BmpInfo* info) {
  uint8_t h[14 + 124] = {};
  const size_t got = src.ReadAt(0, h, sizeof h);
  // 26 bytes are the 14-byte file header plus the shortest picture header, the 12-byte one.
  if (got < 14 + 12 || h[0] != 'B' || h[1] != 'M') return ImageStatus::kCorrupt;
  info->pixelOffset = Le32(h + 10);
  const uint32_t dibSize = Le32(h + 14);
  const uint8_t* d = h + 14;
  uint32_t colorsUsed = 0;
  size_t entrySize = 4;
  // The sides are unsigned 16-bit numbers here, so such a picture is always bottom-up. Compression
  // keeps its default of kBiRgb, and colour entries have three bytes instead of four.
  if (dibSize == 12) {  // OS/2 core header
    info->width = Le16(d + 4);
    info->height = Le16(d + 6);
    info->bpp = Le16(d + 10);
    entrySize = 3;
  } else if (dibSize >= 40 && dibSize <= 124 && got >= 14 + 40) {
    info->width = static_cast<int32_t>(Le32(d + 4));
    const int32_t hh = static_cast<int32_t>(Le32(d + 8));
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (hh == INT32_MIN) return ImageStatus::kCorrupt;
    info->topDown = hh < 0;
    info->height = hh < 0 ? -hh : hh;
    info->bpp = Le16(d + 14);
    info->compression = Le32(d + 16);
    colorsUsed = Le32(d + 32);
    if (info->compression == kBiBitfields || info->compression == kBiAlphaBitfields) {
      // Headers of 52 bytes or more hold the masks at offset 40; after a shorter header they
      // follow as 12 separate bytes.
      if (dibSize >= 52 && got >= 14 + 52) {
        for (int i = 0; i < 3; ++i) info->masks[i] = Le32(d + 40 + 4 * i);
      } else {
        uint8_t m[12];
        if (src.ReadAt(14 + dibSize, m, sizeof m) != sizeof m) return ImageStatus::kCorrupt;
        for (int i = 0; i < 3; ++i) info->masks[i] = Le32(m + 4 * i);
      }
    }
  } else {
    return ImageStatus::kCorrupt;
  }
  // Must come before sizes are used: the row, stride and index arithmetic in the decoder relies on
  // positive, bounded sides.
  if (CheckImageDimensions(info->width, info->height) != ImageStatus::kOk) return ImageStatus::kTooLarge;

  switch (info->bpp) {
    case 1: case 4: case 8:
      if (info->compression != kBiRgb && !(info->compression == kBiRle8 && info->bpp == 8) &&
          !(info->compression == kBiRle4 && info->bpp == 4))
        return ImageStatus::kCorrupt;
      break;
    case 16: case 32:
      if (info->compression != kBiRgb && info->compression != kBiBitfields &&
          info->compression != kBiAlphaBitfields)
        return ImageStatus::kCorrupt;
      break;
    case 24:
      if (info->compression != kBiRgb) return ImageStatus::kCorrupt;
      break;
    default:
      return ImageStatus::kCorrupt;
  }
  // DecodeRle places its rows from the bottom up without looking at topDown.
  if (info->topDown && (info->compression == kBiRle8 || info->compression == kBiRle4))
    return ImageStatus::kCorrupt;

  if (info->bpp <= 8) {
    const uint32_t maxEntries = 1u << info->bpp;
    // A zero count means a full table, and a larger count than the depth can address is cut: 300
    // colours at 4 bits become 16.
    uint32_t entries = colorsUsed == 0 ? maxEntries : std::min(colorsUsed, maxEntries);
    std::vector<uint8_t> raw(entries * entrySize);
    uint64_t at = 14 + uint64_t(dibSize);
    if (info->compression == kBiBitfields && dibSize == 40) at += 12;
    const size_t n = src.ReadAt(at, raw.data(), raw.size());
    // A table cut short by the end of the file is accepted with its whole entries; indexes beyond
    // them come out black through PaletteColour.
    entries = static_cast<uint32_t>(n / entrySize);
    if (entries == 0) return ImageStatus::kCorrupt;
    info->palette.resize(size_t(entries) * 3);
    for (uint32_t i = 0; i < entries; ++i) {  // stored B, G, R
      info->palette[i * 3 + 0] = raw[i * entrySize + 2];
      info->palette[i * 3 + 1] = raw[i * entrySize + 1];
      info->palette[i * 3 + 2] = raw[i * entrySize + 0];
    }
  }
  return ImageStatus::kOk;
}

void PaletteColour(const BmpInfo& info, unsigned index, uint8_t* rgb) {
  if (size_t(index) * 3 + 2 < info.palette.size()) {
    std::memcpy(rgb, &info.palette[size_t(index) * 3], 3);
  } else {  // an index past the table is black
    rgb[0] = rgb[1] = rgb[2] = 0;
  }
}

// Run-length data into one index per pixel, top row first. Pixels the codes
// skip keep index 0. False when the data ends before its end code.
bool DecodeRle(const ImageSource& src, const BmpInfo& info, std::vector<uint8_t>* indexes) {
  const int w = info.width, h = info.height;
  const bool four = info.compression == kBiRle4;
  SourceReader r(src);
  r.Seek(info.pixelOffset);
  uint8_t buf[64 * 1024];
  size_t have = 0, at = 0;
  // Hands out one byte at a time from a refilled buffer, and returns false once the source has no
  // more.
  auto next = [&](uint8_t* b) {
    if (at == have) {
      have = r.Read(buf, sizeof buf);
      at = 0;
      if (have == 0) return false;
    }
    *b = buf[at++];
    return true;
  };
  // Drops pixels outside the picture, which moves and overlong runs can reach, and turns the
  // bottom-up y into a top-first row.
  auto put = [&](int x, int y, uint8_t v) {
    if (x >= 0 && x < w && y >= 0 && y < h) (*indexes)[size_t(h - 1 - y) * w + x] = v;
  };
  // x never passes w: pixels beyond the line are dropped without being
  // visited, so data that never ends its lines costs no more than its size
  // and cannot overflow the column.
  int x = 0, y = 0;  // y counts from the bottom row
  auto step = [&](int n) { x = std::min(x + n, w); };
  // Reaching y == h also ends the loop, so data that stops after its last end of line, without an
  // end-of-picture code, is accepted.
  while (y < h) {
    uint8_t count, value;
    if (!next(&count) || !next(&value)) return false;
    if (count > 0) {  // a run
      // With 4 bits the two halves of value alternate, high half first: count 5 with 0xAB gives A,
      // B, A, B, A.
      for (int i = 0; i < count && x < w; ++i, ++x)
        put(x, y, four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // move
      uint8_t dx, dy;
      if (!next(&dx) || !next(&dy)) return false;
      step(dx);
      // This may carry y past the top row; the loop then ends before another pixel is placed.
      y += dy;
    } else {  // a literal of `value` pixels, padded to 16 bits
      // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, and the odd byte count means one padding
      // byte follows.
      const int bytes = four ? (value + 1) / 2 : value;
      uint8_t b = 0;
      for (int i = 0; i < bytes; ++i) {
        if (!next(&b)) return false;
        put(x, y, four ? (b >> 4) : b);
        step(1);
        // With an odd count the low half of the last byte is filler: for value 5 and i = 2, 5 < 5
        // fails and it is skipped.
        if (four && 2 * i + 1 < value) {
          put(x, y, b & 0x0F);
          step(1);
        }
      }
      if (bytes & 1) {
        if (!next(&b)) return false;
      }
    }
  }
  return true;
}

}  // namespace

ImageStatus ReadBmpHeader(const ImageSource& src, ImageHeader* header) {
  BmpInfo info;
  ImageStatus st = ParseBmp(src, &info);
  if (st != ImageStatus::kOk) return st;
  header->format = ImageFormat::kBmp;
  header->width = info.width;
  header->height = info.height;
  switch (info.bpp) {
    case 1: header->pixelFormat = PixelFormat1bppIndexed; break;
    case 4: header->pixelFormat = PixelFormat4bppIndexed; break;
    case 8: header->pixelFormat = PixelFormat8bppIndexed; break;
    // The green mask tells the two layouts apart. Without masks it is zero, which gives RGB555,
    // the layout DecodeBmp assumes for plain 16-bit data.
    case 16: header->pixelFormat = info.masks[1] == 0x07E0 ? PixelFormat16bppRGB565 : PixelFormat16bppRGB555; break;
    case 24: header->pixelFormat = PixelFormat24bppRGB; break;
    default: header->pixelFormat = PixelFormat32bppRGB; break;
  }
  return ImageStatus::kOk;
}

// Parses the header afresh, then pushes exactly h rows of RGB, top row first, into the resampler,
// whatever the row order in the file.
ImageStatus DecodeBmp(const ImageSource& src, int dstW, int dstH, Raster* out) {
  *out = Raster();
  BmpInfo info;
  ImageStatus st = ParseBmp(src, &info);
  if (st != ImageStatus::kOk) return st;
  const int w = info.width, h = info.height;
  AreaResampler resampler;
  st = resampler.Init(w, h, 3, dstW, dstH, 3);
  if (st != ImageStatus::kOk) return st;
  std::vector<uint8_t> rgb(size_t(w) * 3);

  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    // Tested before the index buffer is allocated, since a small run-length file can declare a
    // huge picture.
    if (size_t(w) * size_t(h) > ImageLimits::kMaxFrameBytes) return ImageStatus::kOutOfMemory;
    std::vector<uint8_t> indexes(size_t(w) * size_t(h), 0);
    if (!DecodeRle(src, info, &indexes)) return ImageStatus::kCorrupt;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) PaletteColour(info, indexes[size_t(y) * w + x], &rgb[size_t(x) * 3]);
      resampler.PushRow(rgb.data());
    }
    return resampler.Finish(out);
  }

  Channel ch[3];
  const bool masked = info.compression == kBiBitfields || info.compression == kBiAlphaBitfields;
  if (info.bpp == 16) {
    if (masked) {
      for (int i = 0; i < 3; ++i) ch[i].Set(info.masks[i]);
    } else {
      ch[0].Set(0x7C00);
      ch[1].Set(0x03E0);
      ch[2].Set(0x001F);
    }
  } else if (info.bpp == 32 && masked) {
    for (int i = 0; i < 3; ++i) ch[i].Set(info.masks[i]);
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 of data.
  const size_t stride = ((size_t(w) * size_t(info.bpp) + 31) / 32) * 4;
  std::vector<uint8_t> line(stride);
  for (int y = 0; y < h; ++y) {
    // Bottom-up files store the last row first: with h = 10, output row 0 is file row 9.
    const int fileRow = info.topDown ? y : h - 1 - y;
    // The offset is computed in 64 bits, so a large pixelOffset cannot wrap round to an earlier
    // place in the file.
    if (src.ReadAt(info.pixelOffset + uint64_t(fileRow) * stride, line.data(), stride) != stride)
      return ImageStatus::kCorrupt;
    const uint8_t* s = line.data();
    uint8_t* p = rgb.data();
    for (int x = 0; x < w; ++x, p += 3) {
      switch (info.bpp) {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
        case 1: PaletteColour(info, (s[x >> 3] >> (7 - (x & 7))) & 1, p); break;
        case 4: PaletteColour(info, (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4), p); break;
        case 8: PaletteColour(info, s[x], p); break;
        case 16: {
          const uint32_t v = Le16(s + size_t(x) * 2);
          p[0] = ch[0].Get(v);
          p[1] = ch[1].Get(v);
          p[2] = ch[2].Get(v);
          break;
        }
        case 24:
          p[0] = s[size_t(x) * 3 + 2];
          p[1] = s[size_t(x) * 3 + 1];
          p[2] = s[size_t(x) * 3 + 0];
          break;
        // Only 32 bits can arrive here, as ParseBmp refuses other depths. Plain pixels are stored
        // B, G, R and a fourth byte that is not read.
        default: {
          const uint8_t* q = s + size_t(x) * 4;
          if (masked) {
            const uint32_t v = Le32(q);
            p[0] = ch[0].Get(v);
            p[1] = ch[1].Get(v);
            p[2] = ch[2].Get(v);
          } else {
            p[0] = q[2];
            p[1] = q[1];
            p[2] = q[0];
          }
          break;
        }
      }
    }
    resampler.PushRow(rgb.data());
  }
  return resampler.Finish(out);
}

}  // namespace qxml
