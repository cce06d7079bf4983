// GIF through giflib: the first frame, placed on the logical screen; the
// parts of the screen the frame leaves uncovered, and its transparent index,
// are transparent.
#include <gif_lib.h>

#include <memory>

#include "platform/image_codec.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

// Read callback for giflib. The SourceReader given to DGifOpen comes back as UserData, and a count
// below n tells giflib that the data ran out.
int GifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* reader = static_cast<SourceReader*>(gif->UserData);
  if (n <= 0) return 0;
  return static_cast<int>(reader->Read(buf, static_cast<size_t>(n)));
}

// Lets unique_ptr close the giflib handle on each early return of DecodeGif.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

}  // namespace

// Takes the size straight from the logical screen fields without opening giflib. They are
// little-endian: bytes 0x40, 0x01 give 64 + 256 = 320.
ImageStatus ReadGifHeader(const ImageSource& src, ImageHeader* header) {
  uint8_t h[10];
  if (src.ReadAt(0, h, sizeof h) != sizeof h) return ImageStatus::kCorrupt;
  header->format = ImageFormat::kGif;
  header->width = h[6] | (h[7] << 8);
  header->height = h[8] | (h[9] << 8);
  header->pixelFormat = PixelFormat8bppIndexed;
  return CheckImageDimensions(header->width, header->height);
}

ImageStatus DecodeGif(const ImageSource& src, int dstW, int dstH, Raster* out) {
  *out = Raster();
  SourceReader reader(src);
  int err = 0;
  // The reader is declared before the handle, so it is destroyed after it and outlives giflib's
  // use of it.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, GifRead, &err));
  if (!gif) return ImageStatus::kCorrupt;
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (CheckImageDimensions(sw, sh) != ImageStatus::kOk) return ImageStatus::kCorrupt;

  int transparent = -1;
  // Walks the records up to the first image descriptor. The cap stops a file made of endless small
  // extensions.
  for (int records = 0;; ++records) {
    GifRecordType type;
    if (records > 100000 || DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return ImageStatus::kCorrupt;
    if (type == TERMINATE_RECORD_TYPE) return ImageStatus::kCorrupt;  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return ImageStatus::kCorrupt;
      // ext[0] is the block's length, and a graphics control block needs 4 bytes. Its index
      // becomes -1 when the block declares no transparency, so the last block before the frame
      // decides.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read through, or the next record type would be taken from
      // the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return ImageStatus::kCorrupt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return ImageStatus::kCorrupt;
    break;
  }

  const GifImageDesc& desc = gif->Image;
  // The frame's own colour table takes precedence over the screen's.
  const ColorMapObject* cmap = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (cmap == nullptr || cmap->Colors == nullptr) return ImageStatus::kCorrupt;
  const int fx = desc.Left, fy = desc.Top, fw = desc.Width, fh = desc.Height;
  if (CheckImageDimensions(fw, fh) != ImageStatus::kOk) return ImageStatus::kCorrupt;

  const bool covers = fx == 0 && fy == 0 && fw >= sw && fh >= sh;
  // A fourth channel is used only when some pixel may be transparent; an uncovered screen edge is
  // enough.
  const bool alpha = transparent >= 0 || !covers;
  const int channels = alpha ? 4 : 3;
  AreaResampler resampler;
  ImageStatus st = resampler.Init(sw, sh, channels, dstW, dstH, channels);
  if (st != ImageStatus::kOk) return st;

  // Interlaced frames arrive in four passes and are held whole; others are
  // read one row at a time as the screen rows need them.
  std::vector<GifByteType> frame;
  if (desc.Interlace) {
    if (size_t(fw) * size_t(fh) > ImageLimits::kMaxFrameBytes) return ImageStatus::kOutOfMemory;
    frame.resize(size_t(fw) * size_t(fh));
    // Start and step of each pass. For 10 rows the passes bring 0 and 8, then 4, then 2 and 6,
    // then 1, 3, 5, 7 and 9.
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < fh; y += kStep[pass])
        if (DGifGetLine(gif.get(), frame.data() + size_t(y) * fw, fw) == GIF_ERROR)
          return ImageStatus::kCorrupt;
  } else {
    frame.resize(size_t(fw));
  }

  std::vector<uint8_t> row(size_t(sw) * channels);
  for (int y = 0; y < sh; ++y) {
    // Since y only rises, a frame that is not interlaced is read strictly in file order, one line
    // for each screen row it touches. Frame rows below the screen are never read.
    const int frameRow = y - fy;
    const GifByteType* indexes = nullptr;
    if (frameRow >= 0 && frameRow < fh) {
      if (desc.Interlace) {
        indexes = frame.data() + size_t(frameRow) * fw;
      } else {
        if (DGifGetLine(gif.get(), frame.data(), fw) == GIF_ERROR) return ImageStatus::kCorrupt;
        indexes = frame.data();
      }
    }
    uint8_t* p = row.data();
    for (int x = 0; x < sw; ++x, p += channels) {
      const int frameCol = x - fx;
      int index = -1;
      if (indexes != nullptr && frameCol >= 0 && frameCol < fw) index = indexes[frameCol];
      // Colour is zeroed along with alpha, which keeps the pixel valid as premultiplied data.
      // Index -1 marks a place outside the frame.
      if (index < 0 || index == transparent) {
        p[0] = p[1] = p[2] = 0;
        if (alpha) p[3] = 0;
        continue;
      }
      if (index < cmap->ColorCount) {  // an index past the colour table is black
        p[0] = cmap->Colors[index].Red;
        p[1] = cmap->Colors[index].Green;
        p[2] = cmap->Colors[index].Blue;
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      if (alpha) p[3] = 255;
    }
    // Uncovered rows are pushed too, because the resampler was set up for all sh screen rows.
    resampler.PushRow(row.data());
  }
  return resampler.Finish(out);
}

}  // namespace qxml
