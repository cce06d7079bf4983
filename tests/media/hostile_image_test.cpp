// Hostile and broken pictures: each must fail (or, where the data is merely
// odd, finish) quickly and within bounded memory, never crash or hang. Each
// case runs in a child process so its peak memory can be measured and a
// hang is killed at the time-out.
#include "media/imaging.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "media/image_fixtures.h"

namespace qxml {
namespace {

using test::Bytes;

// The frame header (SOF0/SOF2) size of a JPEG replaced.
Bytes WithJpegSize(Bytes j, int w, int h) {
  // Index 2 is the first segment after the two-byte start marker. The i + 9 bound keeps the size
  // bytes at i + 5 to i + 8 inside the buffer.
  size_t i = 2;
  while (i + 9 < j.size() && j[i] == 0xFF) {
    const uint8_t marker = j[i + 1];
    const size_t len = (size_t(j[i + 2]) << 8) | j[i + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      // One precision byte follows the length, then height before width, high byte first: 16000 is
      // stored as 0x3E 0x80.
      j[i + 5] = uint8_t(h >> 8);
      j[i + 6] = uint8_t(h);
      j[i + 7] = uint8_t(w >> 8);
      j[i + 8] = uint8_t(w);
      return j;
    }
    // The segment length counts its own two bytes but not the marker's two.
    i += 2 + len;
  }
  // With no frame header found, the empty result trips the caller's ASSERT_FALSE(bytes.empty()),
  // so an unpatched picture cannot pass for a patched one.
  return {};
}

// The standard fixes the sequence mt19937 yields for a seed, so a failing input comes back the
// same on the next run.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Appends the low 16 bits, low byte first, whatever the host's byte order; higher bits are
// dropped.
void Le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A bitmap header with no pixel data behind it.
Bytes BmpHeader(int w, int h, int bpp, int compression, uint32_t pixelOffset = 0) {
  Bytes b = {'B', 'M'};
  Le32(b, 0);
  Le32(b, 0);
  // A palette has 2^bpp entries of four bytes: 8 bits gives 4 << 8 = 1024, while 24 bits has none.
  const uint32_t palette = bpp <= 8 ? 4u << bpp : 0;
  // The file header (14) and info header (40) make 54, so 8-bit pixels start at 1078. A non-zero
  // pixelOffset overrides this to point elsewhere.
  Le32(b, pixelOffset != 0 ? pixelOffset : 54 + palette);
  Le32(b, 40);
  // A negative width goes in as two's complement, -64 as 0xFFFFFFC0, which is what the negative
  // width case relies on.
  Le32(b, uint32_t(w));
  Le32(b, uint32_t(h));
  Le16(b, 1);
  Le16(b, uint32_t(bpp));
  Le32(b, uint32_t(compression));
  for (int i = 0; i < 5; ++i) Le32(b, 0);
  b.resize(b.size() + palette, 0x40);
  // Under run-length compression these read as five pixels of index 1 and five of index 2, with no
  // end-of-line or end-of-picture code.
  b.insert(b.end(), {0x05, 0x01, 0x05, 0x02});  // a few bytes of pixels
  return b;
}

// A one-strip gray TIFF whose strip is claimed but absent.
Bytes TiffHeader(uint32_t w, uint32_t h) {
  Bytes b = {'I', 'I', 42, 0};
  // The directory starts at offset 8, directly after this header.
  Le32(b, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // TIFF wants tags in ascending order. The strip is said to start at 200 (tag 273) and to hold w
  // * h bytes (279); 60000 x 60000 = 3.6 billion still fits 32 bits.
  const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                           {273, 4, 200}, {277, 3, 1}, {278, 4, h}, {279, 4, w * h}};
  Le16(b, uint32_t(std::size(entries)));
  for (const Entry& e : entries) {
    Le16(b, e.tag);
    Le16(b, e.type);
    Le32(b, 1);
    // A type 3 value fills two of the four value bytes. The padding keeps each entry at 12 bytes,
    // so the next one is found.
    if (e.type == 3) {
      Le16(b, e.value);
      Le16(b, 0);
    } else {
      Le32(b, e.value);
    }
  }
  Le32(b, 0);
  // The directory ends at 8 + 2 + 9 * 12 + 4 = 122, clear of the strip at 200. Just 20 bytes of
  // strip exist, against 256,000,000 claimed for 16000 x 16000.
  b.resize(220, 0x11);
  return b;
}

// A GIF whose single frame is interlaced and far too large for its data.
Bytes GifHeader(int w, int h, bool interlaced) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, uint32_t(w));
  Le16(b, uint32_t(h));
  // 0x80 announces a global table of two colours, here black and white.
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  b.push_back(',');
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, uint32_t(w));
  Le16(b, uint32_t(h));
  b.push_back(interlaced ? 0x40 : 0x00);
  // Minimum code size 2, one data block of two bytes, the block terminator, then the trailer: well
  // formed, but far short of the frame.
  b.insert(b.end(), {2, 2, 0x4C, 0x01, 0, ';'});
  return b;
}

// What the picture pass asks of a file: its header, then four thumbnails.
// Bit 0: the header opened; bit 1: some thumbnail was made.
int PassOver(const std::string& path) {
  auto image = Bitmap::FromFile(path);
  if (!image) return 0;
  ScaleRequest req[4];
  const int32_t boxes[4] = {160, 320, 1000, 32};
  for (int i = 0; i < 4; ++i) req[i].boxW = req[i].boxH = boxes[i];
  int made = ScaleImageToBitmaps(image.get(), req, 4);
  std::vector<uint8_t> jpeg;
  // A thumbnail counts as made only if it also encodes, so each result whose encoding returns 0 is
  // taken off again.
  for (auto& r : req)
    if (r.result && EncodeImageToJpegStream(r.result.get(), &jpeg) == 0) --made;
  return 1 | (made > 0 ? 2 : 0);
}

// The values are PassOver's return bits, so the two compare directly: 1 is a header that opened
// without a thumbnail, 3 is both. PassOver cannot return -1, which marks cases where finishing is
// enough.
enum Expect { kNoHeader = 0, kNoThumbnails = 1, kThumbnails = 3, kAnyOutcome = -1 };

struct HostileCase {
  const char* name;
  // Called inside the loop, so one case's bytes exist at a time. Lambdas that capture by reference
  // need the pictures declared ahead of the table.
  std::function<Bytes()> make;
  Expect expect;
};

TEST(HostileImageTest, FailsQuicklyWithBoundedMemory) {
  const Bytes camera = test::WriteJpeg(test::MakeGradient(4000, 3000));
  const Bytes small = test::WriteJpeg(test::MakeGradient(64, 64));
  const Bytes smallProgressive = test::WriteJpeg(test::MakeGradient(64, 64), {.progressive = true});
  const Bytes png = test::WritePng(test::MakeGradient(256, 256));
  const Bytes gif = test::WriteGif(test::MakeGradient(256, 256));
  const HostileCase cases[] = {
      {"truncated jpeg", [&] { return Bytes(camera.begin(), camera.begin() + camera.size() / 2); }, kNoThumbnails},
      {"jpeg header 65535 x 65535", [&] { return WithJpegSize(small, 65535, 65535); }, kNoHeader},
      {"jpeg header 30000 x 30000", [&] { return WithJpegSize(small, 30000, 30000); }, kNoHeader},
      {"jpeg header 16000 x 16000", [&] { return WithJpegSize(small, 16000, 16000); }, kNoThumbnails},
      {"progressive jpeg header 16000 x 16000", [&] { return WithJpegSize(smallProgressive, 16000, 16000); },
       kNoThumbnails},
      {"jpeg with 380 scans", [] { return test::WriteJpeg(test::MakeGradient(256, 256), {.manyScans = true}); },
       kNoThumbnails},
      {"random bytes", [] { return RandomBytes(100000, 1); }, kNoHeader},
      {"jpeg start then random bytes", [] {
         Bytes b = {0xFF, 0xD8, 0xFF};
         Bytes r = RandomBytes(100000, 2);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }, kAnyOutcome},
      {"jpeg header then random data", [&] {
         size_t sos = 2;  // keep everything up to the scan's data
         while (sos + 4 < small.size() && !(small[sos] == 0xFF && small[sos + 1] == 0xDA))
           sos += 2 + ((size_t(small[sos + 2]) << 8) | small[sos + 3]);
         // Steps over the scan header too, so the cut falls where the compressed data begins and
         // the random bytes take its place.
         sos += 2 + ((size_t(small[sos + 2]) << 8) | small[sos + 3]);
         Bytes b(small.begin(), small.begin() + sos);
         Bytes r = RandomBytes(300000, 3);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }, kAnyOutcome},
      {"png header 60000 x 60000", [] { return test::WriteBlackPng(60000, 1, false); }, kNoThumbnails},
      {"truncated png", [&] { return Bytes(png.begin(), png.begin() + png.size() / 2); }, kNoThumbnails},
      {"interlaced png too large to hold", [] { return test::WriteBlackPng(8000, 6000, true); }, kNoThumbnails},
      {"large png streams", [] { return test::WriteBlackPng(6000, 6000, false); }, kThumbnails},
      {"gif screen 60000 x 60000", [] { return GifHeader(60000, 60000, false); }, kNoHeader},
      {"interlaced gif without data", [] { return GifHeader(16000, 10000, true); }, kNoThumbnails},
      {"gif without data", [] { return GifHeader(16000, 10000, false); }, kNoThumbnails},
      {"truncated gif", [&] { return Bytes(gif.begin(), gif.begin() + gif.size() / 2); }, kNoThumbnails},
      {"bmp 30000 x 30000", [] { return BmpHeader(30000, 30000, 24, 0); }, kNoHeader},
      {"bmp 16000 x 16000 without data", [] { return BmpHeader(16000, 16000, 24, 0); }, kNoThumbnails},
      {"run-length bmp 16000 x 16000", [] { return BmpHeader(16000, 16000, 8, 1); }, kNoThumbnails},
      {"run-length bmp without end", [] { return BmpHeader(640, 480, 8, 1); }, kNoThumbnails},
      {"run-length bmp whose runs never end a line", [] {
         // 24 MB of 255-pixel runs in one 64-pixel line: more columns than
         // an int holds, and billions of pixels to visit if each were.
         Bytes b = BmpHeader(64, 64, 8, 1);
         // 24 MB is 12,582,912 pairs of count and index. At 255 pixels each that is 3,208,642,560
         // columns, past the int limit of 2,147,483,647.
         const size_t at = b.size();
         b.resize(at + (size_t(24) << 20));
         for (size_t i = at; i + 1 < b.size(); i += 2) {
           b[i] = 255;
           b[i + 1] = 1;
         }
         return b;
       }, kNoThumbnails},
      {"bmp pixels past the end", [] { return BmpHeader(64, 64, 24, 0, 0x7FFFFFF0); }, kNoThumbnails},
      {"bmp negative width", [] { return BmpHeader(-64, 64, 24, 0); }, kNoHeader},
      {"tiff 60000 x 60000", [] { return TiffHeader(60000, 60000); }, kNoHeader},
      {"tiff 16000 x 16000 without data", [] { return TiffHeader(16000, 16000); }, kNoThumbnails},
      {"tiff header then random bytes", [] {
         // The directory offset 8 points at the first random byte, so entry count and entries are
         // noise.
         Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
         Bytes r = RandomBytes(50000, 4);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }, kAnyOutcome},
  };
  test::TempDir dir;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    // Each case overwrites the same file, and the .jpg name stays whatever the content is.
    const std::string path = dir.File("hostile.jpg");
    ASSERT_TRUE(test::WriteFile(path, bytes));
    // PassOver runs in the child, and its int is what comes back. The limit is 60 seconds for each
    // case.
    const test::IsolatedRun run = test::RunIsolated([&] { return PassOver(path); }, 60);
    ASSERT_TRUE(run.finished) << "crashed or hung";
    if (c.expect != kAnyOutcome) {
      EXPECT_EQ(run.result, int(c.expect));
    }
    // A negative peak means it could not be measured, so the limit is skipped. 96 * 1024 KB is
    // less than a 6000 x 6000 picture at three bytes a pixel (about 105,469 KB), so the large PNG
    // must be shrunk while it is read.
    if (run.peakKb >= 0) {
      EXPECT_LT(run.peakKb, 96 * 1024) << "peak growth in KB";
    }
    printf("  %-40s result %d, peak +%ld KB\n", c.name, run.result, run.peakKb);
  }
}

TEST(HostileImageTest, PropertyReadersSurviveBrokenFiles) {
  test::TempDir dir;
  // Noise, an Exif segment claiming 0xFFFF bytes, a TIFF whose directory lies at 0x7FFFFFFF, and
  // an empty file.
  const Bytes inputs[] = {RandomBytes(5000, 5), Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0},
                          Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes{}};
  for (const Bytes& b : inputs) {
    const std::string path = dir.File("broken.jpg");
    ASSERT_TRUE(test::WriteFile(path, b));
    const test::IsolatedRun run = test::RunIsolated(
        [&] {
          PhotoProperties p;
          (void)GetShellPropertyStore(path, &p);  // may refuse the file; only a crash fails
          return static_cast<int>(ReadExifPropertyItems(path).size() + p.keywords.size());
        },
        60);
    ASSERT_TRUE(run.finished);
    // The result adds two sizes, neither negative, so 0 means that no Exif item and no keyword was
    // made up from broken data.
    EXPECT_EQ(run.result, 0);
  }
}

}  // namespace
}  // namespace qxml
