/*
 * Makes the pictures, files and child processes the media tests run on. The writers turn a Raster
 * into JPEG, PNG, GIF, TIFF or BMP bytes, usually from a gradient whose colour at any point is a
 * formula, so a decoded copy of any size can be scored without a reference picture. Palette
 * variants share one colour cube. A library error comes back as empty Bytes or false, which the
 * caller has to check. RunIsolated forks, runs a callback in the child and receives its result and
 * memory growth through a pipe.
 */
#include "media/image_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace qxml::test {

// Red follows fx, green follows fy and blue stays 128, so a swapped channel or a flipped picture
// shows up as an error. Fractions 0 to 1 map to 0 to 255, rounded to nearest: 0.5 gives 127.5,
// stored as 128.
Rgb GradientAt(double fx, double fy) {
  return {static_cast<int>(std::lround(fx * 255.0)), static_cast<int>(std::lround(fy * 255.0)), 128};
}

Raster MakeGradient(int w, int h, int channels) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.pixels.resize(r.Stride() * size_t(h));
  for (int y = 0; y < h; ++y) {
    uint8_t* p = r.Row(y);
    for (int x = 0; x < w; ++x, p += channels) {
      // Colours are taken at pixel centres. Since the gradient is linear, the mean of a block of
      // pixels then equals the gradient at the block's centre, which is why shrunk copies can be
      // checked against the same formula.
      const Rgb c = GradientAt((x + 0.5) / w, (y + 0.5) / h);
      p[0] = uint8_t(c.r);
      p[1] = uint8_t(c.g);
      p[2] = uint8_t(c.b);
      if (channels == 4) {
        const bool opaque = x < w / 2;
        p[3] = opaque ? 255 : 0;
        // The raster is premultiplied, so a transparent pixel has to hold zero colour.
        if (!opaque) p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return r;
}

Raster MakeSolid(int w, int h, Rgb c) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = 3;
  r.pixels.resize(r.Stride() * size_t(h));
  // Stepping by three through the whole buffer works because rows are stored without padding.
  for (size_t i = 0; i < r.pixels.size(); i += 3) {
    r.pixels[i] = uint8_t(c.r);
    r.pixels[i + 1] = uint8_t(c.g);
    r.pixels[i + 2] = uint8_t(c.b);
  }
  return r;
}

// Averages the 3 x 3 pixels around a point given in fractions, to even out compression noise. At
// the border the block is clipped and n counts the pixels really used. Width 96 and fx 0.25 give
// columns 23 to 25. The clamp lets fx = 1.0 mean the last column; the raster needs at least one
// pixel. Alpha is not looked at.
Rgb SampleAt(const Raster& r, double fx, double fy) {
  const int cx = std::clamp(int(fx * r.width), 0, r.width - 1);
  const int cy = std::clamp(int(fy * r.height), 0, r.height - 1);
  int sum[3] = {0, 0, 0}, n = 0;
  for (int y = std::max(0, cy - 1); y <= std::min(r.height - 1, cy + 1); ++y)
    for (int x = std::max(0, cx - 1); x <= std::min(r.width - 1, cx + 1); ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += r.Row(y)[size_t(x) * r.channels + c];
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Returns the largest channel difference over a 9 x 9 grid of points at tenths of the picture, so
// one bad spot is not averaged away. The outer border is left out.
int GradientError(const Raster& r) {
  int worst = 0;
  for (int i = 1; i < 10; ++i)
    for (int j = 1; j < 10; ++j) {
      const double fx = i / 10.0, fy = j / 10.0;
      // The sample's own centre, in fractions, for the ideal colour.
      const int cx = std::clamp(int(fx * r.width), 0, r.width - 1);
      const int cy = std::clamp(int(fy * r.height), 0, r.height - 1);
      // At width 48, fx 0.1 lands in column 4, whose centre is 4.5 / 48 = 0.094. A column there
      // spans about 5 colour levels, so comparing against 0.1 itself would add error the decoder
      // did not make.
      const Rgb want = GradientAt((cx + 0.5) / r.width, (cy + 0.5) / r.height);
      const Rgb got = SampleAt(r, fx, fy);
      worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    }
  return worst;
}

// ---------------------------------------------------------------------------
// JPEG

namespace {
// pub has to stay the first member: libjpeg keeps a pointer to it, and FixtureJpegExit casts that
// pointer back to the whole struct.
struct FixtureJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default ends the process. The jump lands
// in the setjmp branch of WriteJpeg instead.
void FixtureJpegExit(j_common_ptr c) { longjmp(reinterpret_cast<FixtureJpegError*>(c->err)->jump, 1); }

// Builds a progressive script with as many scans as the format's rules allow here: 2 for the DC
// values, then 3 * 63 for each AC value without its lowest bit and 3 * 63 more to add that bit,
// 380 in all.
std::vector<jpeg_scan_info> ManyScans() {
  std::vector<jpeg_scan_info> s;
  auto add = [&](int comps, int c0, int ss, int se, int ah, int al) {
    jpeg_scan_info i{};
    i.comps_in_scan = comps;
    for (int k = 0; k < comps; ++k) i.component_index[k] = c0 + k;
    i.Ss = ss;
    i.Se = se;
    i.Ah = ah;
    i.Al = al;
    s.push_back(i);
  };
  // DC scans may carry all three components together, while a progressive AC scan may hold just
  // one. The pass with Al 1 has to come before the one that refines it from 1 to 0.
  add(3, 0, 0, 0, 0, 1);
  add(3, 0, 0, 0, 1, 0);
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k) add(1, c, k, k, 0, 1);
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k) add(1, c, k, k, 1, 0);
  return s;
}
}  // namespace

Bytes WriteJpeg(const Raster& r, const JpegOptions& o) {
  // libjpeg stores just the pointer to the script, so the script has to live until compression
  // ends. Static storage also keeps it clear of the error jump.
  static thread_local std::vector<jpeg_scan_info> script;
  jpeg_compress_struct c;
  FixtureJpegError err;
  // The standard handlers go in first and then the exit is replaced. This precedes
  // jpeg_create_compress, which can already report errors.
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = FixtureJpegExit;
  // Starting from null makes jpeg_mem_dest allocate the buffer itself, which is why it is released
  // with free.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Declared ahead of setjmp so that an error jump does not skip its destructor.
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(buf);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = r.width;
  c.image_height = r.height;
  if (o.grayscale) {
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
  } else if (o.cmyk) {
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
  } else {
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
  }
  // The defaults depend on in_color_space, so that is set above. They also reset the coding
  // settings, so quality, progression and scans have to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  if (o.manyScans) {
    // The script names components 0 to 2, so it goes with the three-channel input. Its partial
    // bands make the file progressive even without o.progressive.
    script = ManyScans();
    c.scan_info = script.data();
    c.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  // Four bytes a pixel is the widest case, CMYK; the other layouts use less of the row.
  row.resize(size_t(r.width) * 4);
  while (c.next_scanline < c.image_height) {
    const uint8_t* s = r.Row(int(c.next_scanline));
    for (int x = 0; x < r.width; ++x, s += r.channels) {
      if (o.grayscale) {
        // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255.
        row[x] = uint8_t((s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000);
      } else if (o.cmyk) {  // inverted inks, as Adobe writes them: no black ink
        // Ink is 255 minus colour, and inverting it gives the colour back, so red, green and blue
        // are stored unchanged.
        row[size_t(x) * 4 + 0] = s[0];
        row[size_t(x) * 4 + 1] = s[1];
        row[size_t(x) * 4 + 2] = s[2];
        row[size_t(x) * 4 + 3] = 255;
      } else {
        std::memcpy(&row[size_t(x) * 3], s, 3);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  // buf and size are final once jpeg_finish_compress has flushed, and the copy must be taken
  // before the buffer is freed.
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// ---------------------------------------------------------------------------
// Palette of the 6 x 6 x 6 colour cube, shared by GIF, PNG, TIFF and BMP.

namespace {
// Rounds each channel to the nearest of six levels and packs them in base 6, giving 0 to 215. For
// (255, 0, 128) the levels are 5, 0 and 3, so the index is 5 * 36 + 0 + 3 = 183.
int CubeIndex(const uint8_t* p) {
  auto q = [](int v) { return (v * 5 + 127) / 255; };
  return q(p[0]) * 36 + q(p[1]) * 6 + q(p[2]);
}
// The reverse of CubeIndex: 183 gives (255, 0, 153), at most 25 a channel from the colour that
// went in.
Rgb CubeColour(int i) { return {(i / 36) * 51, ((i / 6) % 6) * 51, (i % 6) * 51}; }
}  // namespace

// ---------------------------------------------------------------------------
// PNG

namespace {
void PngWriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// A null flush function would select libpng's default, which treats the io pointer as a FILE; here
// it is a Bytes.
void PngFlushNothing(png_structp) {}
}  // namespace

Bytes WritePng(const Raster& r, const PngOptions& o) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // All rows are kept until the end because png_write_image goes over them several times when
  // interlacing. They are declared ahead of setjmp, as the error path may jump back there.
  std::vector<std::vector<uint8_t>> rows(r.height);
  std::vector<png_bytep> ptrs(r.height);
  std::vector<png_color> palette;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
  png_set_IHDR(png, info, r.width, r.height, o.bitDepth, o.colorType,
               o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (o.colorType == 3) {
    for (int i = 0; i < 216; ++i) {
      const Rgb c = CubeColour(i);
      palette.push_back({png_byte(c.r), png_byte(c.g), png_byte(c.b)});
    }
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (o.paletteTransparent) {
      png_byte alpha[1] = {0};
      // One alpha entry covers index 0, and palette entries beyond the list count as opaque.
      // Opaque colours that round to black share that index, so test pictures for this option
      // should not contain them.
      png_set_tRNS(png, info, alpha, 1, nullptr);
    }
  }
  png_write_info(png, info);
  // Samples per pixel by colour type: gray 1, RGB 3, palette 1, gray with alpha 2, and RGBA 4. The
  // switch below must write the same number.
  const int samples = o.colorType == 0 ? 1 : o.colorType == 2 ? 3 : o.colorType == 3 ? 1 : o.colorType == 4 ? 2 : 4;
  const int bytesPer = o.bitDepth == 16 ? 2 : 1;
  for (int y = 0; y < r.height; ++y) {
    rows[y].assign(size_t(r.width) * samples * bytesPer, 0);
    const uint8_t* s = r.Row(y);
    for (int x = 0; x < r.width; ++x, s += r.channels) {
      // A raster of three channels counts as opaque. The division below restores straight colour:
      // 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128.
      const int a = r.channels == 4 ? s[3] : 255;
      // PNG stores straight colour; the raster is premultiplied.
      auto un = [&](int v) { return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a); };
      const int gray = (un(s[0]) * 299 + un(s[1]) * 587 + un(s[2]) * 114 + 500) / 1000;
      int v[4];
      int n = 0;
      switch (o.colorType) {
        case 0: v[n++] = gray; break;
        case 2: v[n++] = un(s[0]); v[n++] = un(s[1]); v[n++] = un(s[2]); break;
        case 3: v[n++] = (o.paletteTransparent && a == 0) ? 0 : CubeIndex(s); break;
        case 4: v[n++] = gray; v[n++] = a; break;
        default: v[n++] = un(s[0]); v[n++] = un(s[1]); v[n++] = un(s[2]); v[n++] = a; break;
      }
      for (int k = 0; k < n; ++k) {
        uint8_t* d = &rows[y][(size_t(x) * samples + k) * bytesPer];
        if (bytesPer == 2) {
          // Multiplying by 257 repeats the byte, so 128 becomes 0x8080 and 255 the full 0xFFFF.
          // PNG stores the high byte first.
          const int w = v[k] * 257;
          d[0] = uint8_t(w >> 8);
          d[1] = uint8_t(w & 0xFF);
        } else {
          d[0] = uint8_t(v[k]);
        }
      }
    }
    // rows got its full length up front, so these pointers hold until the image is written.
    ptrs[y] = rows[y].data();
  }
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes from a single row buffer, so a test can ask for a huge picture without holding it; equal
// black rows also compress to a small file.
Bytes WriteBlackPng(int w, int h, bool interlaced) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(size_t(w) * 3, 0);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Seven passes when interlaced, otherwise one. Each pass is given every row at full width, and
  // libpng picks out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---------------------------------------------------------------------------
// GIF

namespace {
// giflib takes a return value other than n as a failed write. UserData is the pointer handed to
// EGifOpen.
int GifWriteToVector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}
}  // namespace

Bytes WriteGif(const Raster& r, const GifOptions& o) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteToVector, &err);
  if (gif == nullptr) return {};
  // The transparency extension belongs to GIF89a, so the newer version is chosen.
  EGifSetGifVersion(gif, true);
  GifColorType colours[256] = {};
  for (int i = 0; i < 216; ++i) {
    const Rgb c = CubeColour(i);
    colours[i] = {GifByteType(c.r), GifByteType(c.g), GifByteType(c.b)};
  }
  // A GIF colour table has a power of two entries, so the 216 cube colours are padded with black
  // to 256.
  ColorMapObject* map = GifMakeMapObject(256, colours);
  const int sw = o.screenW > 0 ? o.screenW : r.width, sh = o.screenH > 0 ? o.screenH : r.height;
  // From here ok chains the steps: after a failure the later writes are skipped, but the clean-up
  // at the end still runs.
  bool ok = EGifPutScreenDesc(gif, sw, sh, 8, 0, map) == GIF_OK;
  if (ok && o.transparentIndex >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 0;
    gcb.TransparentColor = o.transparentIndex;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows, so it has to be written before
    // the frame's descriptor.
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
  }
  ColorMapObject* local = nullptr;
  if (o.badIndexRows > 0) {  // a two-colour table while the rows use index 3
    // GIF codes use at least two bits a pixel, so index 3 can still be written although this table
    // ends at 1.
    GifColorType two[2] = {{255, 255, 255}, {0, 0, 255}};
    local = GifMakeMapObject(2, two);
  }
  ok = ok && EGifPutImageDesc(gif, o.frameLeft, o.frameTop, r.width, r.height, o.interlaced, local) == GIF_OK;
  std::vector<int> order;
  if (o.interlaced) {
    // Interlaced rows are stored in four passes, and giflib writes lines in the order given. Ten
    // rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = kStart[p]; y < r.height; y += kStep[p]) order.push_back(y);
  } else {
    for (int y = 0; y < r.height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(r.width);
  for (int y : order) {
    const uint8_t* s = r.Row(y);
    for (int x = 0; x < r.width; ++x, s += r.channels) {
      // y is the row in the picture, not its place in the file, so the bad rows are the top ones
      // with interlacing too.
      if (y < o.badIndexRows) {
        line[x] = 3;
      } else if (o.badIndexRows > 0) {
        line[x] = 1;
      } else if (r.channels == 4 && s[3] == 0 && o.transparentIndex >= 0) {
        line[x] = GifPixelType(o.transparentIndex);
      } else {
        line[x] = GifPixelType(CubeIndex(s));
      }
    }
    if (ok) ok = EGifPutLine(gif, line.data(), r.width) == GIF_OK;
  }
  if (ok && o.secondFrame) {
    ok = EGifPutImageDesc(gif, 0, 0, r.width, r.height, false, nullptr) == GIF_OK;
    // The second frame is all index 0, black, so a decoder that painted it over the first would
    // miss the gradient widely.
    std::fill(line.begin(), line.end(), 0);
    for (int y = 0; ok && y < r.height; ++y) ok = EGifPutLine(gif, line.data(), r.width) == GIF_OK;
  }
  // Closing writes the trailer into out, so out is complete only after this. The colour maps stay
  // ours to free.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  if (local != nullptr) GifFreeMapObject(local);
  return ok ? out : Bytes();
}

// ---------------------------------------------------------------------------
// TIFF

namespace {
// A non-zero return tells libtiff that the message is dealt with, so its global handlers stay
// silent as well.
int QuietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}  // namespace

bool WriteTiff(const std::string& path, const Raster& r, const TiffOptions& o) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // The handlers go in through the open options so that they already cover messages from opening
  // the file.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietTiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietTiff, nullptr);
  TIFF* t = TIFFOpenExt(path.c_str(), "w", opts);
  TIFFOpenOptionsFree(opts);
  if (t == nullptr) return false;
  const int spp = o.palette ? 1 : (o.alpha ? 4 : 3);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(r.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(r.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  std::vector<uint16_t> cmap[3];
  if (o.palette) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    // An 8-bit palette needs three tables of 256 entries, though the cube fills just 216.
    for (auto& c : cmap) c.assign(256, 0);
    for (int i = 0; i < 216; ++i) {
      const Rgb c = CubeColour(i);
      // Colour map entries have 16 bits, so 255 * 257 = 65535 is full intensity.
      cmap[0][i] = uint16_t(c.r * 257);
      cmap[1][i] = uint16_t(c.g * 257);
      cmap[2][i] = uint16_t(c.b * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, cmap[0].data(), cmap[1].data(), cmap[2].data());
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  if (o.alpha) {
    // Declares the alpha as unassociated, that is, with straight colour. The pixel lambda has to
    // undo the raster's premultiplication to match.
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Writes spp bytes at d: one index, or three colours with an optional alpha. Strips and tiles
  // share it, so both hold the same pixels.
  auto pixel = [&](int x, int y, uint8_t* d) {
    const uint8_t* s = r.Row(y) + size_t(x) * r.channels;
    if (o.palette) {
      d[0] = uint8_t(CubeIndex(s));
      return;
    }
    const int a = r.channels == 4 ? s[3] : 255;
    for (int c = 0; c < 3; ++c) d[c] = uint8_t(a == 0 ? 0 : std::min(255, (s[c] * 255 + a / 2) / a));
    if (o.alpha) d[3] = uint8_t(a);
  };
  bool ok = true;
  if (o.tiled) {
    // TIFF requires tile sides to be multiples of 16.
    const int tw = 16, th = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, th);
    std::vector<uint8_t> tile(size_t(tw) * th * spp);
    for (int ty = 0; ok && ty < r.height; ty += th)
      for (int tx = 0; ok && tx < r.width; tx += tw) {
        // Tiles at the right and bottom edges may be filled in part; clearing stops the rest from
        // keeping pixels of the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = 0; y < th && ty + y < r.height; ++y)
          for (int x = 0; x < tw && tx + x < r.width; ++x) pixel(tx + x, ty + y, &tile[(size_t(y) * tw + x) * spp]);
        ok = TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
    std::vector<uint8_t> line(size_t(r.width) * spp);
    // Rows go in from the top, because an LZW strip cannot be written out of order.
    for (int y = 0; ok && y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) pixel(x, y, &line[size_t(x) * spp]);
      ok = TIFFWriteScanline(t, line.data(), uint32_t(y), 0) >= 0;
    }
  }
  // Closing flushes the last strip and writes the directory; until then the file cannot be read.
  TIFFClose(t);
  return ok;
}

// ---------------------------------------------------------------------------
// BMP

namespace {
// Overwrites bytes in place, low byte first, so b must already reach past at.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

Bytes WriteBmp(const Raster& r, const BmpOptions& o) {
  const int bpp = o.bpp;
  const bool palette = bpp == 8;
  const bool fields = bpp == 16;
  // File header, info header, then three colour masks or a palette. Pixels start at 54 for 24 and
  // 32 bits, 66 for 16 bits and 1078 for 8 bits.
  const size_t header = 14 + 40 + (fields ? 12 : 0) + (palette ? 256 * 4 : 0);
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (120 + 31)
  // / 32 * 4 gives 16.
  const size_t stride = ((size_t(r.width) * bpp + 31) / 32) * 4;
  Bytes pixels;
  // Callers pair rle8 with bpp 8, since the runs hold palette indexes and the palette is written
  // for that depth alone.
  if (o.rle8) {
    // Each row as runs of equal indexes, then end of line; end of picture last.
    for (int fy = 0; fy < r.height; ++fy) {
      // Run-length rows go bottom-up, so the picture's last row is written first.
      const int y = r.height - 1 - fy;
      int x = 0;
      while (x < r.width) {
        const int idx = CubeIndex(r.Row(y) + size_t(x) * r.channels);
        // A run's count is one byte, so it stops at 255: 300 equal pixels become runs of 255 and
        // 45. It starts at 1, as a count of 0 introduces a control code.
        int n = 1;
        while (x + n < r.width && n < 255 && CubeIndex(r.Row(y) + size_t(x + n) * r.channels) == idx) ++n;
        pixels.push_back(uint8_t(n));
        pixels.push_back(uint8_t(idx));
        x += n;
      }
      pixels.push_back(0);
      pixels.push_back(0);
    }
    pixels.push_back(0);
    pixels.push_back(1);
  } else {
    pixels.assign(stride * r.height, 0);
    for (int fy = 0; fy < r.height; ++fy) {
      // Rows are stored from the bottom unless topDown is set, which the negative height in the
      // header announces.
      const int y = o.topDown ? fy : r.height - 1 - fy;
      uint8_t* d = pixels.data() + stride * fy;
      const uint8_t* s = r.Row(y);
      for (int x = 0; x < r.width; ++x, s += r.channels) {
        switch (bpp) {
          case 8: d[x] = uint8_t(CubeIndex(s)); break;
          case 16: {
            // Five bits of red, six of green and five of blue, cut rather than rounded: (255, 128,
            // 0) becomes 0xFC00.
            const uint32_t v = ((s[0] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[2] >> 3);
            d[size_t(x) * 2] = uint8_t(v);
            d[size_t(x) * 2 + 1] = uint8_t(v >> 8);
            break;
          }
          case 24: d[size_t(x) * 3] = s[2]; d[size_t(x) * 3 + 1] = s[1]; d[size_t(x) * 3 + 2] = s[0]; break;
          default:
            d[size_t(x) * 4] = s[2];
            d[size_t(x) * 4 + 1] = s[1];
            d[size_t(x) * 4 + 2] = s[0];
            d[size_t(x) * 4 + 3] = 0;  // alpha byte left 0, as many writers leave it
            break;
        }
      }
    }
  }
  Bytes b(header, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(header + pixels.size()));
  Put32(b, 10, uint32_t(header));
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(r.width));
  Put32(b, 22, uint32_t(o.topDown ? -r.height : r.height));
  Put16(b, 26, 1);
  Put16(b, 28, uint32_t(bpp));
  // 1 stands for 8-bit run-length coding, 3 for colour masks and 0 for plain pixels.
  Put32(b, 30, o.rle8 ? 1 : fields ? 3 : 0);
  Put32(b, 34, uint32_t(pixels.size()));
  if (fields) {
    // The masks for red, green and blue directly follow the info header and must agree with the
    // shifts used for the 16-bit pixels.
    Put32(b, 54, 0xF800);
    Put32(b, 58, 0x07E0);
    Put32(b, 62, 0x001F);
  }
  if (palette) {
    Put32(b, 46, 256);
    for (int i = 0; i < 256; ++i) {
      // Entries past the cube are black. The fourth byte of each entry is reserved and stays 0.
      const Rgb c = i < 216 ? CubeColour(i) : Rgb{0, 0, 0};
      const size_t at = 54 + size_t(i) * 4;
      b[at] = uint8_t(c.b);
      b[at + 1] = uint8_t(c.g);
      b[at + 2] = uint8_t(c.r);
    }
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Replaces what the file held, so tests can reuse one path. A stream that did not open also fails
// the write, so the one check covers both.
bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// A file that cannot be opened gives empty Bytes, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Puts an Exif segment directly after the JPEG's start marker. Entries are copied as given, with
// no check of type, count or offset, so a test can state values a metadata library would refuse to
// write. Offsets count from the "II" of the TIFF header, not from the start of the file.
Bytes WithRawExif(const Bytes& jpeg, const std::vector<RawIfdEntry>& entries) {
  if (jpeg.size() < 2) return {};
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) {
    tiff.push_back(uint8_t(v));
    tiff.push_back(uint8_t(v >> 8));
  };
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) tiff.push_back(uint8_t(v >> (8 * i)));
  };
  le16(uint32_t(entries.size()));
  for (const RawIfdEntry& e : entries) {
    le16(e.tag);
    le16(e.type);
    le32(e.count);
    le32(e.valueOrOffset);
  }
  // A zero offset says that no further directory follows.
  le32(0);
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // The length leaves out the two marker bytes: one entry gives 10 + 26 = 36 bytes and a length of
  // 34. The field has 16 bits, which limits the list to 5459 entries.
  const size_t len = app1.size() - 2;
  app1[2] = uint8_t(len >> 8);
  app1[3] = uint8_t(len);
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// ---------------------------------------------------------------------------
// Metadata

bool WriteMetadata(const std::string& path, const std::vector<MetadataEntry>& entries, const Bytes& thumb) {
  try {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path, false);
    // Existing metadata is read first, so new entries are added to it instead of replacing it.
    img->readMetadata();
    Exiv2::ExifData& exif = img->exifData();
    Exiv2::IptcData& iptc = img->iptcData();
    Exiv2::XmpData& xmp = img->xmpData();
    for (const MetadataEntry& e : entries) {
      // The part of the key before the first dot decides which of the three stores gets the entry.
      const std::string family = e.key.substr(0, e.key.find('.'));
      if (e.type == "XmpBag") {
        Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::xmpBag);
        size_t start = 0;
        // Each read adds one item to the bag, so "a;b" makes two. The <= lets an empty value, or
        // the end after a last semicolon, still reach read once with an empty string.
        while (start <= e.value.size()) {
          size_t end = e.value.find(';', start);
          if (end == std::string::npos) end = e.value.size();
          v->read(e.value.substr(start, end - start));
          start = end + 1;
        }
        xmp.add(Exiv2::XmpKey(e.key), v.get());
        continue;
      }
      // An explicit type wins, which lets a test store a tag with an unusual one. Otherwise Exif
      // and Iptc keys use the type their tag defines, and the rest become plain XMP text.
      Exiv2::Value::AutoPtr v;
      if (!e.type.empty()) {
        v = Exiv2::Value::create(Exiv2::TypeInfo::typeId(e.type));
      } else if (family == "Exif") {
        v = Exiv2::Value::create(Exiv2::ExifKey(e.key).defaultTypeId());
      } else if (family == "Iptc") {
        const Exiv2::IptcKey k(e.key);
        v = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(k.tag(), k.record()));
      } else {
        v = Exiv2::Value::create(Exiv2::xmpText);
      }
      // Leaves before writeMetadata, so a value that does not parse leaves the file as it was.
      if (v->read(e.value) != 0) return false;
      if (family == "Exif")
        exif.add(Exiv2::ExifKey(e.key), v.get());
      else if (family == "Iptc")
        iptc.add(Exiv2::IptcKey(e.key), v.get());
      else
        xmp.add(Exiv2::XmpKey(e.key), v.get());
    }
    // The thumbnail is kept inside the Exif data, so it has to be set before the write below.
    if (!thumb.empty()) {
      Exiv2::ExifThumb t(exif);
      t.setJpegThumbnail(thumb.data(), long(thumb.size()));
    }
    img->writeMetadata();
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/qxml-imaging-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
  // terminating zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // On failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {
// Reads one number from the process status; field includes its colon. strtol skips the blanks and
// stops at the unit. Returns -1 if the file cannot be opened or the field is absent.
long StatusKb(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, field, n) == 0) v = strtol(line + n, nullptr, 10);
  fclose(f);
  return v;
}
}  // namespace

// Runs fn in a forked copy of the test process, so it sees everything it captured, but its changes
// to memory stay in the child; the int it returns is all the caller gets of them. If the pipe or
// the fork fails, run is returned as constructed.
IsolatedRun RunIsolated(const std::function<int()>& fn, int timeoutSec) {
  IsolatedRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Reset the peak so it measures this child's own growth.
    int cr = open("/proc/self/clear_refs", O_WRONLY);
    // Writing 5 sets the recorded peak back to the present size; a peak from before fn would
    // otherwise hide its own growth.
    const bool reset = cr >= 0 && write(cr, "5", 1) == 1;
    if (cr >= 0) close(cr);
    const long base = StatusKb("VmRSS:");
    long msg[2];
    msg[0] = fn();
    const long peak = StatusKb("VmHWM:");
    // With 40,000 KB at the start and a peak of 52,000, the growth is 12,000. If any of the
    // readings failed, -1 tells the caller not to judge it.
    msg[1] = reset && base >= 0 && peak >= 0 ? peak - base : -1;
    // Sent after fn has returned, so a crash inside fn leaves the pipe empty.
    ssize_t w = write(fds[1], msg, sizeof msg);
    (void)w;
    // Skips exit handlers and the flushing of copied output buffers, which belong to the parent
    // and would otherwise run or print twice.
    _exit(0);
  }
  // The parent must drop its writing end. While it stayed open, a crashed child would not close
  // the pipe and poll would wait out the whole time limit.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return run;
  }
  pollfd p{fds[0], POLLIN, 0};
  // Wakes for data and also when the child dies; in the second case the read returns 0 bytes and
  // finished is not set.
  if (poll(&p, 1, timeoutSec * 1000) == 1) {
    long msg[2];
    if (read(fds[0], msg, sizeof msg) == ssize_t(sizeof msg)) {
      run.finished = true;
      run.result = int(msg[0]);
      run.peakKb = msg[1];
    }
  }
  close(fds[0]);
  // Stops a child that overran its time. One that has already crashed is not yet reaped, so its
  // pid cannot belong to another process.
  if (!run.finished) kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child on each path, so a long list of cases leaves no zombies.
  waitpid(pid, &status, 0);
  return run;
}

}  // namespace qxml::test
