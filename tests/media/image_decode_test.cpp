// Every decoder on pictures made at test time: header facts, pixels at full
// size and shrunk, transparency, and the area-averaging resampler itself.
#include "platform/image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "media/image_fixtures.h"
#include "platform/image_resample.h"

namespace qxml {
namespace {

using test::Bytes;
using test::Rgb;

// Both sides are multiples of 16, so 16 x 16 TIFF tiles cover the picture exactly, 6 by 4, and the
// halved size 48 x 32 stays whole.
constexpr int kW = 96, kH = 64;

// WriteTiff needs a path, so the picture goes through a file that is gone when this returns. A
// failed write gives empty Bytes, which callers meet as a failed assertion.
Bytes TiffBytes(const test::TiffOptions& o, const Raster& r) {
  test::TempDir dir;
  const std::string path = dir.File("t.tif");
  if (!test::WriteTiff(path, r, o)) return {};
  return test::ReadFile(path);
}

// One row of the format table. The picture is built when make is called, and the same tolerance
// judges it at full and at half size.
struct FormatCase {
  const char* name;
  std::function<Bytes()> make;
  ImageFormat format;
  // The format the file itself is stored in, as the bitmap reports it, not the layout of the
  // decoded raster: a CMYK JPEG reports CMYK yet its pixels are compared as RGB.
  uint32_t pixelFormat;
  int tolerance;  // largest channel error against the gradient; palettes quantise to steps of 51
};

// The lambdas capture by value because g is a local that they outlive. The palette tolerance of 28
// covers rounding to the colour cube: blue 128 becomes 3 * 51 = 153, which is 25 off. 565 cuts red
// and blue to five bits, losing up to 7, hence 9. The second GIF frame is all black, so that case
// passes only if the first frame is the one decoded.
std::vector<FormatCase> Cases() {
  const Raster g = test::MakeGradient(kW, kH);
  return {
      {"jpeg", [=] { return test::WriteJpeg(g); }, ImageFormat::kJpeg, PixelFormat24bppRGB, 8},
      {"jpeg progressive", [=] { return test::WriteJpeg(g, {.progressive = true}); }, ImageFormat::kJpeg,
       PixelFormat24bppRGB, 8},
      {"jpeg cmyk", [=] { return test::WriteJpeg(g, {.cmyk = true}); }, ImageFormat::kJpeg, PixelFormat32bppCMYK, 8},
      {"png rgb", [=] { return test::WritePng(g); }, ImageFormat::kPng, PixelFormat24bppRGB, 1},
      {"png rgb 16-bit", [=] { return test::WritePng(g, {.bitDepth = 16}); }, ImageFormat::kPng, PixelFormat48bppRGB, 1},
      {"png interlaced", [=] { return test::WritePng(g, {.interlaced = true}); }, ImageFormat::kPng,
       PixelFormat24bppRGB, 1},
      {"png palette", [=] { return test::WritePng(g, {.colorType = 3}); }, ImageFormat::kPng, PixelFormat8bppIndexed,
       28},
      {"gif", [=] { return test::WriteGif(g); }, ImageFormat::kGif, PixelFormat8bppIndexed, 28},
      {"gif interlaced", [=] { return test::WriteGif(g, {.interlaced = true}); }, ImageFormat::kGif,
       PixelFormat8bppIndexed, 28},
      {"gif two frames", [=] { return test::WriteGif(g, {.secondFrame = true}); }, ImageFormat::kGif,
       PixelFormat8bppIndexed, 28},
      {"tiff strips", [=] { return TiffBytes({}, g); }, ImageFormat::kTiff, PixelFormat24bppRGB, 1},
      {"tiff one strip", [=] { return TiffBytes({.rowsPerStrip = kH}, g); }, ImageFormat::kTiff, PixelFormat24bppRGB, 1},
      {"tiff tiled", [=] { return TiffBytes({.tiled = true}, g); }, ImageFormat::kTiff, PixelFormat24bppRGB, 1},
      {"tiff palette", [=] { return TiffBytes({.palette = true}, g); }, ImageFormat::kTiff, PixelFormat8bppIndexed, 28},
      {"bmp 24", [=] { return test::WriteBmp(g); }, ImageFormat::kBmp, PixelFormat24bppRGB, 1},
      {"bmp 24 top-down", [=] { return test::WriteBmp(g, {.topDown = true}); }, ImageFormat::kBmp,
       PixelFormat24bppRGB, 1},
      {"bmp 32", [=] { return test::WriteBmp(g, {.bpp = 32}); }, ImageFormat::kBmp, PixelFormat32bppRGB, 1},
      {"bmp 16 565", [=] { return test::WriteBmp(g, {.bpp = 16}); }, ImageFormat::kBmp, PixelFormat16bppRGB565, 9},
      {"bmp 8", [=] { return test::WriteBmp(g, {.bpp = 8}); }, ImageFormat::kBmp, PixelFormat8bppIndexed, 28},
      {"bmp 8 rle", [=] { return test::WriteBmp(g, {.bpp = 8, .rle8 = true}); }, ImageFormat::kBmp,
       PixelFormat8bppIndexed, 28},
  };
}

TEST(ImageDecodeTest, EveryFormatFullAndShrunk) {
  test::TempDir dir;
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    const std::string path = dir.File("picture.bin");  // recognised by content, not by name
    ASSERT_TRUE(test::WriteFile(path, bytes));
    // The same bytes go through all three ways of opening a bitmap, which must agree on every fact
    // below.
    for (const char* from : {"memory", "file", "bytes taken over"}) {
      SCOPED_TRACE(from);
      // Starts as an error, so the kOk check below shows that the call really set it.
      ImageStatus st = ImageStatus::kInvalidParameter;
      const std::string_view kind(from);
      // FromBytes is handed a copy because the loop still needs bytes for its other rounds.
      auto b = kind == "file"     ? Bitmap::FromFile(path, &st)
               : kind == "memory" ? Bitmap::FromMemory(bytes.data(), bytes.size(), &st)
                                  : Bitmap::FromBytes(Bytes(bytes), &st);
      ASSERT_TRUE(b);
      EXPECT_EQ(st, ImageStatus::kOk);
      EXPECT_EQ(b->GetRawFormat(), c.format);
      EXPECT_EQ(b->GetWidth(), kW);
      EXPECT_EQ(b->GetHeight(), kH);
      EXPECT_EQ(b->GetPixelFormat(), c.pixelFormat);
      // 0 x 0 asks for the full size, as the width and height checks below confirm.
      ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
      const Raster* full = b->GetPixels();
      ASSERT_NE(full, nullptr);
      EXPECT_EQ(full->width, kW);
      EXPECT_EQ(full->height, kH);
      EXPECT_LE(test::GradientError(*full), c.tolerance);
      // GradientError works in fractions of the picture, so the half-size copy is judged against
      // the same ideal colours without a second reference.
      auto half = b->Resize(kW / 2, kH / 2, PixelFormat24bppRGB);
      ASSERT_TRUE(half);
      EXPECT_LE(test::GradientError(*half->GetPixels()), c.tolerance);
    }
  }
}

TEST(ImageDecodeTest, ShrinksWhileDecodingToTheSizeAsked) {
  const Raster g = test::MakeGradient(800, 600);
  const std::pair<const char*, Bytes> files[] = {{"jpeg", test::WriteJpeg(g)},
                                                 {"png", test::WritePng(g)},
                                                 {"gif", test::WriteGif(g)},
                                                 {"bmp", test::WriteBmp(g)},
                                                 {"tiff", TiffBytes({}, g)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto b = Bitmap::FromMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(b);
    // 800 / 120 is 6.67, so no whole-number shrink reaches this size, and 0.15 is not a multiple
    // of 1/8 either, the steps JPEG scaling works in. The decoder has to resample to land on it
    // exactly.
    ASSERT_EQ(b->DecodePixels(120, 90), ImageStatus::kOk);
    EXPECT_EQ(b->GetPixels()->width, 120);
    EXPECT_EQ(b->GetPixels()->height, 90);
    // GIF pixels carry the palette's rounding error; the other four formats are held to 6.
    EXPECT_LE(test::GradientError(*b->GetPixels()), std::string(name) == "gif" ? 28 : 6);
    // A smaller size needs no new decode; the pixels held serve it.
    const Raster* held = b->GetPixels();
    ASSERT_EQ(b->DecodePixels(60, 45), ImageStatus::kOk);
    // An equal pointer shows the raster object was kept, and the width rules out one that was
    // redone in place at the smaller size.
    EXPECT_EQ(b->GetPixels(), held);
    EXPECT_EQ(b->GetPixels()->width, 120);
  }
}

TEST(ImageDecodeTest, JpegLackingOnlyItsEndMarkerDecodes) {
  Bytes jpeg = test::WriteJpeg(test::MakeGradient(kW, kH));
  // Confirms the file ends in the end marker FF D9, so that cutting two bytes removes the marker
  // and no picture data.
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  jpeg.resize(jpeg.size() - 2);
  auto b = Bitmap::FromMemory(jpeg.data(), jpeg.size());
  ASSERT_TRUE(b);
  // Must succeed, unlike the half-length JPEG in the hostile cases: all the scan data is here.
  ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
  EXPECT_LE(test::GradientError(*b->GetPixels()), 8);
}

TEST(ImageDecodeTest, GrayJpegDecodesAsGray) {
  const Bytes jpeg = test::WriteJpeg(test::MakeGradient(kW, kH), {.grayscale = true});
  auto b = Bitmap::FromMemory(jpeg.data(), jpeg.size());
  ASSERT_TRUE(b);
  // Gray JPEGs report the 8-bit indexed format, though the decoded raster still has separate red,
  // green and blue to compare.
  EXPECT_EQ(b->GetPixelFormat(), PixelFormat8bppIndexed);
  ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
  const Rgb c = test::SampleAt(*b->GetPixels(), 0.5, 0.5);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
}

// Transparency: the gradient's right half is transparent.
TEST(ImageDecodeTest, TransparencyIsKeptPremultiplied) {
  // Four channels make columns 48 to 95 transparent, with their colour already zeroed.
  const Raster g = test::MakeGradient(kW, kH, 4);
  // The index given up for transparency must not occur among the opaque pixels. The gradient's
  // blue of 128 maps to cube step 3, so neither index 215 (white, blue step 5) nor the PNG
  // palette's index 0 (black, blue step 0) is used by them.
  const std::pair<const char*, Bytes> files[] = {
      {"png rgba", test::WritePng(g, {.colorType = 6})},
      {"png gray+alpha", test::WritePng(g, {.colorType = 4})},
      {"png rgba 16-bit", test::WritePng(g, {.colorType = 6, .bitDepth = 16})},
      {"png palette tRNS", test::WritePng(g, {.colorType = 3, .paletteTransparent = true})},
      {"gif transparent", test::WriteGif(g, {.transparentIndex = 215})},
      {"tiff rgba", TiffBytes({.alpha = true}, g)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto b = Bitmap::FromMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(b);
    ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
    const Raster& r = *b->GetPixels();
    ASSERT_EQ(r.channels, 4);
    // Columns 24 and 72 of the middle row, both well away from the edge at 48.
    const uint8_t* left = r.Row(kH / 2) + size_t(kW / 4) * 4;
    const uint8_t* right = r.Row(kH / 2) + size_t(3 * kW / 4) * 4;
    EXPECT_EQ(left[3], 255);
    EXPECT_EQ(right[3], 0);
    // Premultiplied colour is scaled by alpha, so alpha 0 leaves no colour behind.
    EXPECT_EQ(right[0] + right[1] + right[2], 0);
    // On a 24bpp canvas the transparent half is black, the rest unchanged.
    auto flat = b->Resize(kW, kH, PixelFormat24bppRGB);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->GetPixels()->channels, 3);
    const Rgb l = test::SampleAt(*flat->GetPixels(), 0.25, 0.5), rr = test::SampleAt(*flat->GetPixels(), 0.75, 0.5);
    // The gradient here is about 64 + 128 + 128 = 320, and the gray version comes out close to
    // that, so 100 separates picture from black with room to spare.
    EXPECT_GT(l.r + l.g + l.b, 100);
    EXPECT_EQ(rr.r + rr.g + rr.b, 0);
  }
}

TEST(ImageDecodeTest, GifFrameOnALargerScreen) {
  // The 40 x 40 frame covers rows and columns 20 to 59 of an 80 x 80 screen, so (5, 5) is bare
  // screen and (40, 40) lies within the frame.
  const Bytes gif = test::WriteGif(test::MakeSolid(40, 40, {255, 0, 0}),
                                   {.frameLeft = 20, .frameTop = 20, .screenW = 80, .screenH = 80});
  auto b = Bitmap::FromMemory(gif.data(), gif.size());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 80);
  EXPECT_EQ(b->GetHeight(), 80);
  ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
  const Raster& r = *b->GetPixels();
  // The uncovered screen is transparent, so the raster needs alpha although the GIF names no
  // transparent colour.
  ASSERT_EQ(r.channels, 4);
  EXPECT_EQ(r.Row(5)[5 * 4 + 3], 0);  // outside the frame
  const uint8_t* mid = r.Row(40) + 40 * 4;
  EXPECT_EQ(mid[0], 255);
  EXPECT_EQ(mid[3], 255);
}

TEST(ImageDecodeTest, GifIndexPastItsColourTableIsBlack) {
  // The first 8 rows use index 3 with a two-colour table; the rest use index 1, which is blue.
  const Bytes gif = test::WriteGif(test::MakeSolid(16, 16, {0, 0, 0}), {.badIndexRows = 8});
  auto b = Bitmap::FromMemory(gif.data(), gif.size());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
  const Raster& r = *b->GetPixels();
  const uint8_t* top = r.Row(2) + 2 * r.channels;
  const uint8_t* bottom = r.Row(12) + 2 * r.channels;
  EXPECT_EQ(top[0] + top[1] + top[2], 0);
  // Blue at row 12 shows that the frame's own table was used and that the bad rows did not end the
  // decode.
  EXPECT_EQ(bottom[2], 255);
}

TEST(ImageDecodeTest, BmpAlphaByteIsIgnored) {
  // 32-bit bitmaps commonly leave the fourth byte 0; the picture stays opaque.
  const Bytes bmp = test::WriteBmp(test::MakeGradient(kW, kH), {.bpp = 32});
  auto b = Bitmap::FromMemory(bmp.data(), bmp.size());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->DecodePixels(0, 0), ImageStatus::kOk);
  // Three channels mean that the fourth byte was dropped. Taken as alpha 0, it would have blanked
  // the whole picture.
  EXPECT_EQ(b->GetPixels()->channels, 3);
  EXPECT_LE(test::GradientError(*b->GetPixels()), 1);
}

TEST(ImageDecodeTest, NotAPicture) {
  test::TempDir dir;
  // Starts as kOk, so the first failure has to overwrite it.
  ImageStatus st = ImageStatus::kOk;
  EXPECT_FALSE(Bitmap::FromFile(dir.File("missing.jpg"), &st));
  EXPECT_EQ(st, ImageStatus::kFileNotFound);
  EXPECT_FALSE(Bitmap::FromFile(dir.path(), &st));  // a folder
  EXPECT_EQ(st, ImageStatus::kFileNotFound);
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(Bitmap::FromMemory(text.data(), text.size(), &st));
  EXPECT_EQ(st, ImageStatus::kUnknownFormat);
  EXPECT_FALSE(Bitmap::FromMemory(nullptr, 0, &st));
  EXPECT_EQ(st, ImageStatus::kInvalidParameter);
  // The call before left kInvalidParameter here. Without the reset, the last check would pass even
  // if FromBytes set nothing.
  st = ImageStatus::kOk;
  EXPECT_FALSE(Bitmap::FromBytes({}, &st));
  EXPECT_EQ(st, ImageStatus::kInvalidParameter);
}

TEST(ImageResampleTest, AreaAveragesExactly) {
  Raster src;
  src.width = 3;
  src.height = 1;
  src.channels = 3;
  // One row of three gray pixels, 3 * 3 = 9 bytes, with no padding.
  src.pixels = {0, 0, 0, 90, 90, 90, 180, 180, 180};
  Raster out;
  // 3 -> 2: each output covers 1.5 source pixels: (0 + 90/2) / 1.5 = 30 and (90/2 + 180) / 1.5 = 150.
  ASSERT_EQ(ResampleRaster(src, 2, 1, 3, &out), ImageStatus::kOk);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{30, 30, 30, 150, 150, 150}));
  // 3 -> 1: the mean.
  ASSERT_EQ(ResampleRaster(src, 1, 1, 3, &out), ImageStatus::kOk);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{90, 90, 90}));
  // Enlarging 3 -> 6 repeats each pixel.
  ASSERT_EQ(ResampleRaster(src, 6, 1, 3, &out), ImageStatus::kOk);
  EXPECT_EQ(out.pixels[0], 0);
  // Output pixel n starts at byte 3 * n. Each source pixel fills two outputs, so pixel 2 comes
  // from the second source pixel and pixel 5 from the third.
  EXPECT_EQ(out.pixels[3 * 2], 90);
  EXPECT_EQ(out.pixels[3 * 5], 180);
}

TEST(ImageResampleTest, SolidStaysSolidAtAnySize) {
  const Raster solid = test::MakeSolid(37, 23, {200, 100, 7});
  // Down to one pixel, uneven ratios, one pixel less each way, the same size, enlarged, and one
  // axis shrunk while the other stays. Averaging weights that did not add up exactly would turn
  // 200 into 199 or 201 at some of them.
  const std::pair<int, int> sizes[] = {{1, 1}, {5, 3}, {36, 22}, {37, 23}, {50, 40}, {13, 23}, {37, 2}};
  for (auto [w, h] : sizes) {
    Raster out;
    ASSERT_EQ(ResampleRaster(solid, w, h, 3, &out), ImageStatus::kOk);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 200) << w << "x" << h;
      ASSERT_EQ(out.pixels[i + 1], 100) << w << "x" << h;
      ASSERT_EQ(out.pixels[i + 2], 7) << w << "x" << h;
    }
  }
}

TEST(ImageResampleTest, PremultipliedAveragingAndChannels) {
  Raster src;
  src.width = 2;
  src.height = 1;
  src.channels = 4;
  src.pixels = {255, 0, 0, 255, 0, 0, 0, 0};  // opaque red beside transparent
  // Changes nothing in this row, as alpha is 255 or the colour is 0, but it puts the pixels in the
  // form that the resampler averages.
  PremultiplyRgbaRow(src.pixels.data(), 2);
  Raster out;
  ASSERT_EQ(ResampleRaster(src, 1, 1, 4, &out), ImageStatus::kOk);
  // (255 + 0) / 2 = 127.5 rounds up to 128, in colour and alpha alike.
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{128, 0, 0, 128}));  // half-covered red, premultiplied
  ASSERT_EQ(ResampleRaster(src, 1, 1, 3, &out), ImageStatus::kOk);
  // Premultiplied colour is already what shows over black, so going to three channels just drops
  // the alpha.
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{128, 0, 0}));  // over black
  Raster rgb = test::MakeSolid(2, 2, {1, 2, 3});
  ASSERT_EQ(ResampleRaster(rgb, 1, 1, 4, &out), ImageStatus::kOk);
  // Going from three channels to four fills alpha with 255.
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{1, 2, 3, 255}));

  // 200 * 128 / 255 = 100.4 gives 100, and likewise 50.2 gives 50 and 25.1 gives 25. The second
  // pixel's colour vanishes because its alpha is 0.
  uint8_t px[8] = {200, 100, 50, 128, 10, 20, 30, 0};
  PremultiplyRgbaRow(px, 2);
  EXPECT_EQ(px[0], 100);
  EXPECT_EQ(px[1], 50);
  EXPECT_EQ(px[2], 25);
  EXPECT_EQ(px[4] + px[5] + px[6], 0);
}

TEST(ImageResampleTest, RefusesBadSizes) {
  AreaResampler r;
  // A source width of 0, then a source of two channels; neither can be sampled.
  EXPECT_EQ(r.Init(0, 1, 3, 1, 1, 3), ImageStatus::kInvalidParameter);
  EXPECT_EQ(r.Init(1, 1, 2, 1, 1, 3), ImageStatus::kInvalidParameter);
  // The output would take 60000 * 60000 * 4 bytes, 14.4 billion, and Init itself must refuse it
  // before a row is pushed.
  EXPECT_EQ(r.Init(1, 1, 3, 60000, 60000, 4), ImageStatus::kOutOfMemory);
  // The same object accepts a good Init after three refusals.
  ASSERT_EQ(r.Init(4, 4, 3, 2, 2, 3), ImageStatus::kOk);
  const uint8_t row[12] = {};
  // One row of the four promised: 4 pixels of 3 channels, 12 bytes.
  r.PushRow(row);
  Raster out;
  EXPECT_EQ(r.Finish(&out), ImageStatus::kCorrupt);  // rows missing
  EXPECT_TRUE(out.Empty());
}

}  // namespace
}  // namespace qxml
