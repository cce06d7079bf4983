// JPEG through libjpeg-turbo. Errors leave libjpeg by longjmp to the call
// that set it up (never exit()); its messages are never printed.
//
// setjmp rule kept throughout: every object with a destructor lives in a
// context made before setjmp, so a longjmp skips no destructor.
#include <setjmp.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/image_codec.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

struct JpegDecodeContext;

struct JpegErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int warnings = 0;
  ImageStatus status = ImageStatus::kCorrupt;
  JpegDecodeContext* decoder = nullptr;  // set while decoding pixels
};

bool EndOfDataIsTolerable(const JpegDecodeContext* ctx, j_decompress_ptr d);

[[noreturn]] void FailJpeg(j_common_ptr c, ImageStatus st) {
  auto* e = reinterpret_cast<JpegErrorMgr*>(c->err);
  e->status = st;
  longjmp(e->jump, 1);
}

void JpegErrorExit(j_common_ptr c) {
  const int code = c->err->msg_code;
  FailJpeg(c, (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
               code == JERR_TFILE_CREATE)
                  ? ImageStatus::kOutOfMemory
                  : (code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW)
                        ? ImageStatus::kTooLarge
                        : ImageStatus::kCorrupt);
}

void JpegOutputMessage(j_common_ptr) {}

// Warnings are corrupt-data reports; a file that keeps producing them is
// broken rather than slightly damaged.
void JpegEmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<JpegErrorMgr*>(c->err);
  // Entropy data that runs into the end-of-picture marker: the rest of the
  // picture is missing, exactly as when the file itself ends.
  if (c->is_decompressor && c->err->msg_code == JWRN_HIT_MARKER) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->unread_marker == JPEG_EOI && !EndOfDataIsTolerable(e->decoder, d))
      FailJpeg(c, ImageStatus::kCorrupt);
  }
  if (++e->warnings > ImageLimits::kMaxJpegWarnings) FailJpeg(c, ImageStatus::kCorrupt);
}

void InitJpegErrors(JpegErrorMgr* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = JpegErrorExit;
  e->pub.output_message = JpegOutputMessage;
  e->pub.emit_message = JpegEmitMessage;
}

constexpr size_t kReadChunk = 64 * 1024;

struct JpegSourceMgr {
  jpeg_source_mgr pub;
  JpegDecodeContext* ctx;
  uint64_t pos = 0;
  bool atEnd = false;
  JOCTET buffer[kReadChunk];
};

struct JpegDecodeContext {
  explicit JpegDecodeContext(const ImageSource& s) : src(s) {}
  ~JpegDecodeContext() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  const ImageSource& src;
  jpeg_decompress_struct cinfo;
  JpegErrorMgr err;
  JpegSourceMgr srcMgr;
  jpeg_progress_mgr progress;
  bool created = false;
  // Set while scanlines are read from a single-scan picture: only then can
  // a missing end of file be told apart from a cut-off one.
  bool inScanlines = false;
  bool multiScan = false;
  int rowsPerIMcu = 8;
  AreaResampler resampler;
  std::vector<JSAMPLE> row;
  std::vector<uint8_t> rgb;
};

void SourceInit(j_decompress_ptr d) {
  auto* s = reinterpret_cast<JpegSourceMgr*>(d->src);
  const uint8_t* data = s->ctx->src.Data();
  if (data != nullptr) {  // a buffer is read in place
    s->pub.next_input_byte = data;
    s->pub.bytes_in_buffer = static_cast<size_t>(s->ctx->src.Size());
    s->pos = s->ctx->src.Size();
  } else {
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
    s->pos = 0;
  }
}

boolean SourceFill(j_decompress_ptr d) {
  auto* s = reinterpret_cast<JpegSourceMgr*>(d->src);
  JpegDecodeContext* ctx = s->ctx;
  size_t n = s->atEnd ? 0 : ctx->src.ReadAt(s->pos, s->buffer, kReadChunk);
  if (n == 0) {
    if (!EndOfDataIsTolerable(ctx, d)) FailJpeg(reinterpret_cast<j_common_ptr>(d), ImageStatus::kCorrupt);
    s->atEnd = true;
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    s->pos += n;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SourceSkip(j_decompress_ptr d, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<JpegSourceMgr*>(d->src);
  const size_t n = static_cast<size_t>(count);
  if (n <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
    return;
  }
  s->pos += n - s->pub.bytes_in_buffer;
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = s->buffer;
}

void SourceTerm(j_decompress_ptr) {}

// The data ended before the picture did. Files that only lack the end
// marker (or whose encoder flushed its last bits short) run out during the
// last iMCU row, or the one before it, which chroma upsampling reads ahead;
// anything earlier is a cut-off file, and so is any multi-scan picture,
// whose scans are all read before the first row comes out.
bool EndOfDataIsTolerable(const JpegDecodeContext* ctx, j_decompress_ptr d) {
  return ctx != nullptr && ctx->inScanlines && !ctx->multiScan &&
         d->output_scanline + 2u * unsigned(ctx->rowsPerIMcu) >= d->output_height;
}


void ProgressMonitor(j_common_ptr c) {
  if (!c->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > ImageLimits::kMaxJpegScans) FailJpeg(c, ImageStatus::kCorrupt);
}

// Creates the decompressor and reads the header. Call only after setjmp.
void StartHeader(JpegDecodeContext* ctx) {
  jpeg_decompress_struct& ci = ctx->cinfo;
  jpeg_create_decompress(&ci);
  ctx->created = true;
  ci.mem->max_memory_to_use = ImageLimits::kMaxJpegMemory;
  ctx->progress.progress_monitor = ProgressMonitor;
  ci.progress = &ctx->progress;
  ctx->srcMgr.ctx = ctx;
  ctx->srcMgr.pub.init_source = SourceInit;
  ctx->srcMgr.pub.fill_input_buffer = SourceFill;
  ctx->srcMgr.pub.skip_input_data = SourceSkip;
  ctx->srcMgr.pub.resync_to_restart = jpeg_resync_to_restart;
  ctx->srcMgr.pub.term_source = SourceTerm;
  ci.src = &ctx->srcMgr.pub;
  jpeg_read_header(&ci, TRUE);
}

uint32_t PixelFormatOf(const jpeg_decompress_struct& ci) {
  switch (ci.jpeg_color_space) {
    case JCS_GRAYSCALE: return PixelFormat8bppIndexed;
    case JCS_CMYK:
    case JCS_YCCK: return PixelFormat32bppCMYK;
    default: return PixelFormat24bppRGB;
  }
}

// CMYK rows to RGB. Adobe's files store the inks inverted.
void CmykToRgb(const JSAMPLE* cmyk, uint8_t* rgb, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[0] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace

ImageStatus ReadJpegHeader(const ImageSource& src, ImageHeader* header) {
  auto ctx = std::make_unique<JpegDecodeContext>(src);
  InitJpegErrors(&ctx->err);
  ctx->cinfo.err = &ctx->err.pub;
  if (setjmp(ctx->err.jump)) return ctx->err.status;
  StartHeader(ctx.get());
  header->format = ImageFormat::kJpeg;
  header->width = static_cast<int>(ctx->cinfo.image_width);
  header->height = static_cast<int>(ctx->cinfo.image_height);
  header->pixelFormat = PixelFormatOf(ctx->cinfo);
  return CheckImageDimensions(header->width, header->height);
}

ImageStatus DecodeJpeg(const ImageSource& src, int dstW, int dstH, Raster* out) {
  *out = Raster();
  auto ctx = std::make_unique<JpegDecodeContext>(src);
  InitJpegErrors(&ctx->err);
  ctx->cinfo.err = &ctx->err.pub;
  if (setjmp(ctx->err.jump)) return ctx->err.status;
  StartHeader(ctx.get());
  jpeg_decompress_struct& ci = ctx->cinfo;
  ImageStatus st = CheckImageDimensions(ci.image_width, ci.image_height);
  if (st != ImageStatus::kOk) return st;

  const bool cmyk = ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK;
  ci.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The smallest DCT scale whose output still covers the size asked for.
  static const unsigned kDenoms[] = {8, 4, 2, 1};
  for (unsigned denom : kDenoms) {
    ci.scale_num = 1;
    ci.scale_denom = denom;
    jpeg_calc_output_dimensions(&ci);
    if (int(ci.output_width) >= dstW && int(ci.output_height) >= dstH) break;
  }
  ctx->multiScan = jpeg_has_multiple_scans(&ci);
  jpeg_start_decompress(&ci);
  const int ow = static_cast<int>(ci.output_width), oh = static_cast<int>(ci.output_height);
  ctx->rowsPerIMcu = ci.max_v_samp_factor * ci.min_DCT_scaled_size;
  st = ctx->resampler.Init(ow, oh, 3, dstW, dstH, 3);
  if (st != ImageStatus::kOk) return st;
  ctx->row.resize(size_t(ow) * size_t(ci.output_components));
  if (cmyk) ctx->rgb.resize(size_t(ow) * 3);
  ctx->err.decoder = ctx.get();
  ctx->inScanlines = true;
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW rows[1] = {ctx->row.data()};
    if (jpeg_read_scanlines(&ci, rows, 1) != 1) return ImageStatus::kCorrupt;
    if (cmyk) {
      CmykToRgb(ctx->row.data(), ctx->rgb.data(), ow, ci.saw_Adobe_marker);
      ctx->resampler.PushRow(ctx->rgb.data());
    } else {
      ctx->resampler.PushRow(ctx->row.data());
    }
  }
  ctx->inScanlines = false;
  // Every row is in; what follows the picture (even a missing end marker)
  // does not matter, so the decompressor is dropped without reading on.
  jpeg_abort_decompress(&ci);
  (void)oh;
  return ctx->resampler.Finish(out);
}

namespace {

struct JpegEncodeContext {
  ~JpegEncodeContext() {
    if (created) jpeg_destroy_compress(&cinfo);
    if (buffer != nullptr) free(buffer);
  }
  jpeg_compress_struct cinfo;
  JpegErrorMgr err;
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

}  // namespace

ImageStatus EncodeJpeg(const Raster& raster, int quality, std::vector<uint8_t>* out) {
  out->clear();
  if (raster.Empty() || (raster.channels != 3 && raster.channels != 4) ||
      raster.pixels.size() < raster.Stride() * size_t(raster.height) || quality < 1 || quality > 100 ||
      raster.width > ImageLimits::kMaxSide || raster.height > ImageLimits::kMaxSide)
    return ImageStatus::kInvalidParameter;
  auto ctx = std::make_unique<JpegEncodeContext>();
  InitJpegErrors(&ctx->err);
  ctx->cinfo.err = &ctx->err.pub;
  if (setjmp(ctx->err.jump)) return ctx->err.status;
  jpeg_compress_struct& ci = ctx->cinfo;
  jpeg_create_compress(&ci);
  ctx->created = true;
  jpeg_mem_dest(&ci, &ctx->buffer, &ctx->size);
  ci.image_width = static_cast<JDIMENSION>(raster.width);
  ci.image_height = static_cast<JDIMENSION>(raster.height);
  ci.input_components = raster.channels;
  // The fourth byte of premultiplied RGBA is skipped: the colour left is the
  // picture over black.
  ci.in_color_space = raster.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, quality, TRUE);
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(raster.Row(static_cast<int>(ci.next_scanline)))};
    jpeg_write_scanlines(&ci, rows, 1);
  }
  jpeg_finish_compress(&ci);
  out->assign(ctx->buffer, ctx->buffer + ctx->size);
  return ImageStatus::kOk;
}

}  // namespace qxml
