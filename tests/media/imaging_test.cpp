// The toolkit's own functions: thumbnail boxes, the fit rule, EXIF items and
// dates, ratings, scaling, canvases and encoding.
#include "media/imaging.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/image_fixtures.h"

namespace qxml {
namespace {

using test::Bytes;
using test::TempDir;

// Runs pictures through the whole path from file or memory, over metadata reads and scaling, to a
// fresh JPEG. The size rules, date parser and star mapping are plain tables of input and expected
// output. The other tests generate a picture with known size, colours and tags, load it as a
// Bitmap and hand it to the toolkit functions, which return a status and write through output
// arguments. Outputs often start with marker values, so that a failing call shows whether it
// leaves or clears them. Decoded pixels stay with the Bitmap between calls, so the order of
// scaling calls within a test matters.
TEST(ImagingTest, ComputeThumbnailSizeTable) {
  struct Case {
    int32_t minSide, srcW, srcH, boxW, boxH, wantW, wantH;
  };
  // The minimum matters only where fitting the long side would leave the short side below it. A
  // 1000 x 4000 picture in a 320 box would come out as 80 x 320; 80 is under 200, so the short
  // side becomes 200 and the long side 4000 * 200 / 1000 = 800. A zero source width or box width
  // gives the box back as it is.
  const Case cases[] = {
      {0, 4000, 3000, 160, 160, 160, 160},   // no minimum: the configured box
      {120, 4000, 1000, 160, 160, 480, 120},  // the short side held at the minimum
      {120, 100, 4000, 160, 160, 100, 4000},  // too narrow for the minimum: own size
      {50, 100, 80, 160, 160, 100, 80},       // smaller than the box
      {50, 4000, 3000, 160, 160, 160, 120},
      {50, 3000, 4000, 160, 160, 120, 160},
      {200, 1000, 4000, 320, 320, 200, 800},  // portrait with the minimum
      {10, 0, 3000, 160, 160, 160, 160},
      {10, 4000, 3000, 0, 160, 0, 160},
      {10, 160, 160, 160, 160, 160, 160},  // equal to the box is not smaller
  };
  for (const Case& c : cases) {
    // Starting at -1 keeps a result of 0, which the row with a box width of 0 expects, apart from
    // an output that was not written.
    int32_t w = -1, h = -1;
    ComputeThumbnailSize(c.minSide, c.srcW, c.srcH, c.boxW, c.boxH, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.minSide << " " << c.srcW << "x" << c.srcH;
    EXPECT_EQ(h, c.wantH) << c.minSide << " " << c.srcW << "x" << c.srcH;
  }
}

TEST(ImagingTest, FitRuleTable) {
  struct Case {
    int w, h, boxW, boxH, wantW, wantH;
  };
  // The longer side picks the box side to fit, and the other side follows from the aspect with its
  // fraction dropped: 4000 x 1 in 160 gives 160 * 1 / 4000 = 0.04, so height 0. A landscape
  // picture in a box of width 0 is scaled by zero and loses both sides, while a portrait one does
  // not look at the width.
  const Case cases[] = {
      {4000, 3000, 160, 160, 160, 120}, {3000, 4000, 160, 160, 120, 160}, {100, 80, 160, 160, 100, 80},
      {160, 100, 160, 160, 160, 100},   {4000, 3000, 1000, 1000, 1000, 750}, {4000, 3000, 32, 32, 32, 24},
      {4000, 3000, 320, 100, 320, 240},  // only the long side is fitted
      {4000, 1, 160, 160, 160, 0},       {0, 10, 160, 160, 0, 0},
      {3000, 4000, 0, 160, 120, 160},    // a box of width 0 still fits a portrait picture by its height
      {4000, 3000, 0, 160, 0, 0},
  };
  for (const Case& c : cases) {
    const ImageSize s = FitImageToBox(c.w, c.h, c.boxW, c.boxH);
    EXPECT_EQ(s.width, c.wantW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    EXPECT_EQ(s.height, c.wantH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
  }
}

TEST(ImagingTest, ParseExifDateTimeTable) {
  struct Case {
    const char* text;
    int ok;
    int32_t want[6];
  };
  const Case cases[] = {
      {"2009:05:06 07:08:09", 1, {2009, 5, 6, 7, 8, 9}},
      {"2009:13:45 99:99:99", 1, {2009, 13, 45, 99, 99, 99}},  // no range check
      {"0000:00:00 00:00:00", 1, {0, 0, 0, 0, 0, 0}},
      {"    :  :     :  :  ", 0, {}},  // the blank date cameras write
      {"2009:05:06", 0, {}},
      {"", 0, {}},
      {"2009-05-06 07:08:09", 0, {}},
  };
  for (const Case& c : cases) {
    // The -1 marks survive a failed parse, and the loop below checks that: all six fields are
    // written on success and none on failure, so a caller may keep earlier values in the array.
    int32_t out[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(ParseExifDateTime(c.text, out), c.ok) << c.text;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], c.ok ? c.want[i] : -1) << c.text << " field " << i;
  }
  // A null text has to be turned down before the output is touched, since the output pointer is
  // null here as well.
  EXPECT_EQ(ParseExifDateTime(nullptr, nullptr), 0);
}

TEST(ImagingTest, RatingToStarsTable) {
  // The pairs sit on both sides of the steps: 12 to 13, 37 to 38, 62 to 63 and 87 to 88 each add a
  // star. The scale ends at 99, so 100 and above give 0 stars rather than 5.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},  {1, 1},  {12, 1}, {13, 2}, {37, 2}, {38, 3}, {50, 3},
                                                 {62, 3}, {63, 4}, {75, 4}, {87, 4}, {88, 5}, {99, 5}, {100, 0},
                                                 {500, 0}};
  for (auto [rating, stars] : cases) EXPECT_EQ(ShellRatingToStars(rating), stars) << rating;
}

// A small JPEG file with the given EXIF entries.
std::string JpegWithExif(const TempDir& dir, const std::string& name, const std::vector<test::MetadataEntry>& exif,
                         const Bytes& thumb = {}) {
  const std::string path = dir.File(name);
  // The file must exist before the metadata goes in, because WriteMetadata edits a picture already
  // on disk. EXPECT is used since the ASSERT macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_TRUE(test::WriteFile(path, test::WriteJpeg(test::MakeGradient(64, 48))));
  EXPECT_TRUE(test::WriteMetadata(path, exif, thumb));
  return path;
}

// Writes the bytes as decimal numbers separated by spaces, so "D70" becomes "68 55 48". Looping
// over unsigned char keeps bytes above 127 from turning into negative numbers.
std::string AsBytes(const std::string& text) {  // exiv2's notation for UNDEFINED values
  std::string out;
  for (unsigned char c : text) out += (out.empty() ? "" : " ") + std::to_string(c);
  return out;
}

TEST(ImagingTest, PropertyItemsReadLikeTheSystemReadsThem) {
  TempDir dir;
  // Kept in a variable because the same bytes are compared further down with what is read back;
  // the thumbnail must come out byte for byte, not re-encoded.
  const Bytes thumb = test::WriteJpeg(test::MakeGradient(16, 12));
  const std::string path = JpegWithExif(dir, "items.jpg",
                                        {{"Exif.Image.Make", "Canon"},
                                         {"Exif.Image.Model", std::string(300, 'm')},
                                         {"Exif.Image.Orientation", "6"},
                                         {"Exif.Photo.PixelXDimension", "40000", "Short"},
                                         {"Exif.Photo.PixelYDimension", "3000", "Long"},
                                         {"Exif.Photo.DateTimeOriginal", "2010:04:30 22:30:00"}},
                                        thumb);
  auto image = Bitmap::FromFile(path);
  ASSERT_TRUE(image);

  // The start value 7 differs from the values stored in the file, so a call that returns 1 without
  // writing v would be noticed.
  int32_t v = 7;
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagExifPixXDim, &v), 1);
  EXPECT_EQ(v, 40000 - 65536);  // a SHORT above 32767 reads negative
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagExifPixYDim, &v), 1);
  EXPECT_EQ(v, 3000);
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagOrientation, &v), 1);
  EXPECT_EQ(v, 6);
  // Set back to 7 so that the check after the two failing reads proves that neither of them wrote
  // to v.
  v = 7;
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagEquipMake, &v), 0);  // ASCII is no number
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagExifDTDigitized, &v), 0);  // absent
  EXPECT_EQ(v, 7);

  char text[256];
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, text, sizeof text), 1);
  EXPECT_STREQ(text, "Canon");
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipModel, text, sizeof text), 1);
  // The Model has 300 characters; the 256-byte buffer takes 255 of them and the closing NUL, and
  // the cut still counts as success.
  EXPECT_EQ(std::strlen(text), 255u);  // cut at the buffer
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagExifDTOrig, text, sizeof text), 1);
  EXPECT_STREQ(text, "2010:04:30 22:30:00");
  // Four bytes leave room for three characters and the NUL, so "Canon" is cut to "Can". With a
  // size of 0 there is no room even for the NUL, and the call below fails instead of writing.
  char small[4];
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, small, sizeof small), 1);
  EXPECT_STREQ(small, "Can");
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, small, 0), 0);
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagThumbnailData, text, sizeof text), 0);

  std::vector<uint8_t> bytes;
  ASSERT_EQ(GetImagePropertyBytes(image.get(), PropertyTagThumbnailData, &bytes), 1);
  EXPECT_EQ(bytes, thumb);
  EXPECT_EQ(GetImagePropertyBytes(image.get(), PropertyTagEquipMake, &bytes), 0);  // only BYTE items
  // The failed read of a text item leaves the vector as it was. The encoder and
  // MakeScaledJpegFromFile behave differently: they empty their output on failure.
  EXPECT_EQ(bytes, thumb);

  // A null image is an ordinary failure for the three readers, so callers can pass on the result
  // of a failed load without a check of their own.
  EXPECT_EQ(GetImagePropertyInt(nullptr, PropertyTagOrientation, &v), 0);
  EXPECT_EQ(GetImagePropertyString(nullptr, PropertyTagEquipMake, text, sizeof text), 0);
  EXPECT_EQ(GetImagePropertyBytes(nullptr, PropertyTagThumbnailData, &bytes), 0);
}

TEST(ImagingTest, UndefinedTextIsReadForTheMakeOnly) {
  TempDir dir;
  // The explicit length 6 keeps the NUL inside the string; without it the constructor would stop
  // at five characters. The Model has no NUL and would still be refused, because its type is
  // UNDEFINED.
  const std::string path = JpegWithExif(dir, "undefined.jpg",
                                        {{"Exif.Image.Make", AsBytes(std::string("Nikon\0", 6)), "Undefined"},
                                         {"Exif.Image.Model", AsBytes("D70"), "Undefined"}});
  auto image = Bitmap::FromFile(path);
  ASSERT_TRUE(image);
  char text[256] = "unchanged";
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, text, sizeof text), 1);
  EXPECT_STREQ(text, "Nikon");
  EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipModel, text, sizeof text), 0);
  // Still the Make from the call before: a refused item does not touch the buffer, so callers must
  // look at the return value and not at the text.
  EXPECT_STREQ(text, "Nikon");
}

TEST(ImagingTest, FileWithoutExifHasNoItems) {
  TempDir dir;
  const std::string path = dir.File("plain.jpg");
  ASSERT_TRUE(test::WriteFile(path, test::WriteJpeg(test::MakeGradient(32, 32))));
  auto image = Bitmap::FromFile(path);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->GetPropertyItems().empty());
  int32_t v = 0;
  EXPECT_EQ(GetImagePropertyInt(image.get(), PropertyTagOrientation, &v), 0);
}

// The EXIF segment is found behind the segments a JPEG may carry before it
// (JFIF, a comment, XMP, fill bytes); without one the file has no items.
TEST(ImagingTest, ExifIsFoundBehindOtherSegments) {
  // The value field is written in little-endian order, so the first character goes into the lowest
  // byte: the number 0x00636241 lands in the file as 41 62 63 00. Four bytes with the NUL just fit
  // into the entry, so no offset is needed.
  const uint32_t inlineAbc = 'A' | ('b' << 8) | ('c' << 16);
  const Bytes plain = test::WriteJpeg(test::MakeGradient(16, 16));
  const Bytes withExif =
      test::WithRawExif(plain, {{PropertyTagEquipMake, PropertyTagTypeASCII, 4, inlineAbc}});
  // A JPEG segment is FF, the marker, then a big-endian length that counts its own two bytes but
  // not the marker. The 14 characters of the comment give 16, stored as 00 10.
  const auto segment = [](uint8_t marker, const std::string& body) {
    Bytes b = {0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8),
               static_cast<uint8_t>(body.size() + 2)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // The length is passed by hand because the body holds NUL bytes, at which a plain string literal
  // would be cut short.
  const Bytes jfif = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const Bytes comment = segment(0xFE, "made by a test");
  // XMP uses the same marker, E1, as the EXIF segment. The reader therefore has to look at the
  // start of the body, and must go on searching after an E1 segment that is not EXIF.
  const Bytes xmp = segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
  // JPEG allows extra FF bytes before a marker. Put in front of the EXIF segment, these make the
  // file read FF FF FF E1, so a reader that expects the marker right after one FF would miss it.
  const Bytes fill = {0xFF, 0xFF};
  struct Case {
    const char* name;
    std::vector<Bytes> before;  // segments put right after the start of image
    bool exif;
  } cases[] = {
      {"exif first", {}, true},
      {"behind jfif", {jfif}, true},
      {"behind jfif, a comment and xmp", {jfif, comment, xmp}, true},
      {"behind fill bytes", {jfif, fill}, true},
      {"no exif, other segments", {jfif, comment, xmp}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& source = c.exif ? withExif : plain;
    // The first two bytes are the start-of-image marker, which has to stay in front; the extra
    // segments go between it and the rest of the source.
    Bytes jpeg(source.begin(), source.begin() + 2);
    for (const Bytes& b : c.before) jpeg.insert(jpeg.end(), b.begin(), b.end());
    jpeg.insert(jpeg.end(), source.begin() + 2, source.end());
    auto image = Bitmap::FromMemory(jpeg.data(), jpeg.size());
    ASSERT_TRUE(image);
    char text[64] = "";
    EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, text, sizeof text),
              c.exif ? 1 : 0);
    if (c.exif) {
      EXPECT_STREQ(text, "Abc");
    } else {
      EXPECT_TRUE(image->GetPropertyItems().empty());
    }
  }
}

// Make and Model entries whose data offset points past the end of the EXIF
// block are read as empty text (never from a missing buffer); an entry that
// fits keeps its text beside them.
TEST(ImagingTest, TextEntryWithBadOffsetReadsEmpty) {
  const uint32_t inlineAbc = 'A' | ('b' << 8) | ('c' << 16);  // "Abc\0" held in the entry itself
  struct Case {
    const char* name;
    // Some offsets are chosen to upset the arithmetic of a bounds check: 0xFFFFFFF0 plus a count
    // of 20 wraps to 4 in 32 bits and would then look as if it lay inside the data.
    std::vector<test::RawIfdEntry> entries;
    const char* make;   // nullptr: no Make text
    const char* model;  // nullptr: no Model text
  } cases[] = {
      {"make past the end", {{PropertyTagEquipMake, PropertyTagTypeASCII, 20, 0x7FFFFF00}}, "", nullptr},
      {"model past the end", {{PropertyTagEquipModel, PropertyTagTypeASCII, 20, 0xFFFFFFF0}}, nullptr, ""},
      {"undefined make past the end", {{PropertyTagEquipMake, PropertyTagTypeUndefined, 12, 0x10000}}, "", nullptr},
      {"both past the end",
       {{PropertyTagEquipMake, PropertyTagTypeASCII, 64, 0x40000000},
        {PropertyTagEquipModel, PropertyTagTypeASCII, 64, 0x40000000}},
       "",
       ""},
      {"good make, model past the end",
       {{PropertyTagEquipMake, PropertyTagTypeASCII, 4, inlineAbc},
        {PropertyTagEquipModel, PropertyTagTypeASCII, 300, 0x00FFFFFF}},
       "Abc",
       ""},
  };
  const Bytes plain = test::WriteJpeg(test::MakeGradient(32, 24));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = test::WithRawExif(plain, c.entries);
    auto image = Bitmap::FromMemory(jpeg.data(), jpeg.size());
    ASSERT_TRUE(image);
    // The filler tells an entry read as empty text from a call that wrote nothing. An entry with a
    // bad offset still counts as present: the call returns 1 and must put "" into the buffer.
    char text[256] = "unchanged";
    EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, text, sizeof text), c.make ? 1 : 0);
    if (c.make) {
      EXPECT_STREQ(text, c.make);
    }
    // Without the reset, text left from the Make could stand in for a Model that was never
    // written.
    std::strcpy(text, "unchanged");
    EXPECT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipModel, text, sizeof text), c.model ? 1 : 0);
    if (c.model) {
      EXPECT_STREQ(text, c.model);
    }
  }
}

// The camera picture of the acceptance list: 4000 x 3000 with Make, Model,
// DateTimeOriginal and a 160 x 120 EXIF thumbnail.
class CameraPictureTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because encoding 12 million pixels for each test
  // would be slow. The tests share the file, so they must not change it. The folder comes first,
  // then the picture, then its metadata, as each step needs the one before.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    path_ = dir_->File("camera.jpg");
    ASSERT_TRUE(test::WriteFile(path_, test::WriteJpeg(test::MakeGradient(4000, 3000))));
    thumb_ = new Bytes(test::WriteJpeg(test::MakeGradient(160, 120)));
    ASSERT_TRUE(test::WriteMetadata(path_,
                                    {{"Exif.Image.Make", "TestMaker"},
                                     {"Exif.Image.Model", "Model 1"},
                                     {"Exif.Photo.DateTimeOriginal", "2011:02:03 04:05:06"}},
                                    *thumb_));
  }
  static void TearDownTestSuite() {
    // Both pointers start as null, so if an ASSERT in the setup returned early, deleting a
    // thumbnail that was never made does nothing. Deleting the folder object also removes the
    // picture on disk.
    delete thumb_;
    delete dir_;
  }
  // Static, since GoogleTest builds a new fixture object for each test and ordinary members would
  // not carry over.
  static TempDir* dir_;
  static std::string path_;
  static Bytes* thumb_;
};
TempDir* CameraPictureTest::dir_ = nullptr;
std::string CameraPictureTest::path_;
Bytes* CameraPictureTest::thumb_ = nullptr;

// Decodes JPEG bytes back to their size.
ImageSize JpegSize(const std::vector<uint8_t>& bytes) {
  auto b = Bitmap::FromMemory(bytes.data(), bytes.size());
  // A failed load gives a default size instead of a null dereference, so the caller's comparison
  // fails cleanly. Loading succeeds even when the pixel data is cut short, as
  // FailedScaleGivesNoBitmap shows, so a matching size speaks for the header only.
  return b ? ImageSize{b->GetWidth(), b->GetHeight()} : ImageSize{};
}

TEST_F(CameraPictureTest, HeaderAndItems) {
  auto image = Bitmap::FromFile(path_);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 4000);
  EXPECT_EQ(image->GetHeight(), 3000);
  EXPECT_EQ(image->GetPixelFormat(), PixelFormat24bppRGB);
  EXPECT_EQ(image->GetRawFormat(), ImageFormat::kJpeg);
  EXPECT_EQ(image->GetPixels(), nullptr);  // nothing decoded yet
  char text[256];
  ASSERT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipMake, text, sizeof text), 1);
  EXPECT_STREQ(text, "TestMaker");
  ASSERT_EQ(GetImagePropertyString(image.get(), PropertyTagEquipModel, text, sizeof text), 1);
  EXPECT_STREQ(text, "Model 1");
  ASSERT_EQ(GetImagePropertyString(image.get(), PropertyTagExifDTOrig, text, sizeof text), 1);
  int32_t date[6];
  ASSERT_EQ(ParseExifDateTime(text, date), 1);
  EXPECT_EQ(date[0], 2011);
  EXPECT_EQ(date[5], 6);

  std::vector<uint8_t> thumb;
  ASSERT_EQ(GetImagePropertyBytes(image.get(), PropertyTagThumbnailData, &thumb), 1);
  auto t = CreateBitmapFromMemory(thumb.data(), uint32_t(thumb.size()));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetWidth(), 160);
  EXPECT_EQ(t->GetHeight(), 120);
  // Compares the aspects in whole tenths: 160 / 120 and 4000 / 3000 both give 13. Small rounding
  // in a thumbnail's size therefore does not make it look like a different shape.
  EXPECT_EQ(int(10.0 * t->GetWidth() / t->GetHeight()), int(10.0 * 4000 / 3000));
}

TEST_F(CameraPictureTest, FourThumbnailsFromOneDecode) {
  auto image = Bitmap::FromFile(path_);
  ASSERT_TRUE(image);
  ScaleRequest req[4];
  const int32_t boxes[4][2] = {{160, 160}, {320, 320}, {1000, 1000}, {32, 32}};  // small, medium, large, mini
  // With a minimum of 0 the box comes back unchanged, so the requests hold square boxes; the
  // aspect is applied later by the scaling call, which turns 160 x 160 into 160 x 120.
  for (int i = 0; i < 4; ++i) ComputeThumbnailSize(0, 4000, 3000, boxes[i][0], boxes[i][1], &req[i].boxW, &req[i].boxH);
  // The return value counts the bitmaps made, unlike the single-picture calls, where success is 1.
  // The largest box is neither first nor last, so the decode size has to come from looking at all
  // requests.
  ASSERT_EQ(ScaleImageToBitmaps(image.get(), req, 4), 4);
  // Decoded once, at the DCT scale 1/4 that gives the large box exactly.
  ASSERT_NE(image->GetPixels(), nullptr);
  EXPECT_EQ(image->GetPixels()->width, 1000);
  EXPECT_EQ(image->GetPixels()->height, 750);
  const ImageSize want[4] = {{160, 120}, {320, 240}, {1000, 750}, {32, 24}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(req[i].result) << i;
    EXPECT_EQ(req[i].result->GetWidth(), want[i].width) << i;
    EXPECT_EQ(req[i].result->GetHeight(), want[i].height) << i;
    EXPECT_EQ(req[i].result->GetPixelFormat(), PixelFormat24bppRGB) << i;
    // The allowance of 8 per channel covers JPEG loss and averaging, yet would catch a flipped,
    // shifted or channel-swapped picture.
    EXPECT_LE(test::GradientError(*req[i].result->GetPixels()), 8) << i;
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(EncodeImageToJpegStream(req[i].result.get(), &jpeg), 1) << i;
    EXPECT_EQ(JpegSize(jpeg), want[i]) << i;
  }
}

TEST_F(CameraPictureTest, SingleScalesMatchTheChain) {
  auto image = Bitmap::FromFile(path_);
  ASSERT_TRUE(image);
  std::unique_ptr<Bitmap> small, mini;
  ASSERT_EQ(ScaleImageToBitmap(image.get(), &small, 160, 160), 1);
  EXPECT_EQ(small->GetWidth(), 160);
  EXPECT_EQ(small->GetHeight(), 120);
  // Decoded for the small box (DCT 1/8, then 500 x 375 averaged down); a
  // second, smaller box reuses those pixels.
  EXPECT_EQ(image->GetPixels()->width, 160);
  // 32 is smaller than the 160 pixels already held, so no new decode is needed. The result is
  // 32bpp ARGB even for this 24bpp source, whereas ScaleImageToBitmap picks its format from the
  // source.
  ASSERT_EQ(MakeThumbnailImage(image.get(), &mini, 32, 32), 1);
  EXPECT_EQ(mini->GetWidth(), 32);
  EXPECT_EQ(mini->GetHeight(), 24);
  EXPECT_EQ(mini->GetPixelFormat(), PixelFormat32bppARGB);
  // A larger box afterwards decodes again at the scale it needs.
  std::unique_ptr<Bitmap> large;
  ASSERT_EQ(ScaleImageToBitmap(image.get(), &large, 1000, 1000), 1);
  EXPECT_EQ(large->GetWidth(), 1000);
  EXPECT_EQ(image->GetPixels()->width, 1000);
  EXPECT_LE(test::GradientError(*large->GetPixels()), 8);
}

TEST_F(CameraPictureTest, ExifThumbnailCropAndShrink) {
  // The crop of a 160 x 120 thumbnail to a 3264 x 2176 picture's aspect.
  auto t = CreateBitmapFromMemory(thumb_->data(), uint32_t(thumb_->size()));
  ASSERT_TRUE(t);
  // c is 106.67, so the strip starts (120 - 106.67) / 2 = 6.67 rows down and is centred. The clone
  // has whole pixels only and comes out 106 high.
  const float c = 160.0f * 2176 / 3264;
  auto crop = t->Clone(0, (120 - c) * 0.5f, 160, c, PixelFormat24bppRGB);
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->GetWidth(), 160);
  EXPECT_EQ(crop->GetHeight(), 106);
  EXPECT_EQ(crop->GetPixelFormat(), PixelFormat24bppRGB);
  // The height follows from the cropped size, 106 * 100 / 160 = 66.25, with the fraction dropped.
  auto shrunk = crop->GetThumbnailImage(100, 66);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->GetWidth(), 100);
  EXPECT_EQ(shrunk->GetHeight(), 66);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(EncodeImageToJpegStream(shrunk.get(), &jpeg), 1);
  EXPECT_EQ(JpegSize(jpeg), (ImageSize{100, 66}));
  // A rectangle reaching outside the thumbnail fails, as the system's clone does.
  EXPECT_FALSE(t->Clone(0, -20, 160, 160, PixelFormat24bppRGB));
  EXPECT_FALSE(t->Clone(0, 0, 0, 10, PixelFormat24bppRGB));
}

TEST_F(CameraPictureTest, ScaledJpegFromFile) {
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(MakeScaledJpegFromFile(path_, 300, 300, &jpeg), 1);
  EXPECT_EQ(JpegSize(jpeg), (ImageSize{300, 225}));
  // jpeg still holds the picture from the call above, so the check after this one proves that a
  // failure empties it and stale bytes cannot be taken for a result.
  EXPECT_EQ(MakeScaledJpegFromFile(dir_->File("missing.jpg"), 300, 300, &jpeg), 0);
  EXPECT_TRUE(jpeg.empty());
}

TEST(ImagingTest, ScaleCanvasFollowsTheSourceFormat) {
  // In this table 24bpp RGB and the two ARGB formats go to a 24bpp canvas, and the remaining
  // formats to 32bpp ARGB. An alpha channel in the source is thus lost in scaling, while an
  // indexed or CMYK source gets one.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {PixelFormat24bppRGB, PixelFormat24bppRGB},   {PixelFormat32bppARGB, PixelFormat24bppRGB},
      {PixelFormat64bppARGB, PixelFormat24bppRGB},  {PixelFormat8bppIndexed, PixelFormat32bppARGB},
      {PixelFormat32bppRGB, PixelFormat32bppARGB},  {PixelFormat48bppRGB, PixelFormat32bppARGB},
      {PixelFormat1bppIndexed, PixelFormat32bppARGB}, {PixelFormat32bppCMYK, PixelFormat32bppARGB},
  };
  for (auto [src, canvas] : cases) EXPECT_EQ(ScaleCanvasFormat(src), canvas) << std::hex << src;

  // An RGBA PNG lands on 24bpp RGB (the transparent half over black), a
  // palette GIF on 32bpp ARGB.
  const Bytes png = test::WritePng(test::MakeGradient(64, 64, 4), {.colorType = 6});
  auto p = Bitmap::FromMemory(png.data(), png.size());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetPixelFormat(), PixelFormat32bppARGB);
  std::unique_ptr<Bitmap> out;
  ASSERT_EQ(ScaleImageToBitmap(p.get(), &out, 32, 32), 1);
  EXPECT_EQ(out->GetPixelFormat(), PixelFormat24bppRGB);
  EXPECT_EQ(out->GetPixels()->channels, 3);
  // 0.8 lies well inside the transparent half, away from the edge at 0.5 where scaling mixes both
  // halves. Channels cannot be negative, so a sum of 0 means that all three are 0.
  const test::Rgb right = test::SampleAt(*out->GetPixels(), 0.8, 0.5);
  EXPECT_EQ(right.r + right.g + right.b, 0);
  const test::Rgb left = test::SampleAt(*out->GetPixels(), 0.2, 0.5);
  // Blue is the constant channel of the gradient, so its value in the opaque half does not depend
  // on the exact sample position.
  EXPECT_NEAR(left.b, 128, 3);

  const Bytes gif = test::WriteGif(test::MakeGradient(64, 64));
  auto g = Bitmap::FromMemory(gif.data(), gif.size());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetPixelFormat(), PixelFormat8bppIndexed);
  // out still owns the bitmap made from the PNG; the call replaces it, so one pointer can serve
  // several scales.
  ASSERT_EQ(ScaleImageToBitmap(g.get(), &out, 32, 32), 1);
  EXPECT_EQ(out->GetPixelFormat(), PixelFormat32bppARGB);
}

TEST(ImagingTest, FailedScaleGivesNoBitmap) {
  // The header of a cut-off picture reads, its pixels do not: the scale
  // fails instead of producing a blank picture.
  Bytes jpeg = test::WriteJpeg(test::MakeGradient(800, 600));
  // The size is stored near the start of a JPEG, so half of the file is enough to load it and read
  // 800, but not to decode all rows.
  jpeg.resize(jpeg.size() / 2);
  auto image = Bitmap::FromMemory(jpeg.data(), jpeg.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 800);
  // Filled beforehand so that the null check after the call proves that a failed scale drops the
  // old bitmap instead of leaving it to be mistaken for the new one.
  std::unique_ptr<Bitmap> out = Bitmap::FromRaster(test::MakeSolid(2, 2, {1, 2, 3}), PixelFormat24bppRGB);
  EXPECT_EQ(ScaleImageToBitmap(image.get(), &out, 160, 160), 0);
  EXPECT_FALSE(out);
  EXPECT_EQ(image->GetLastStatus(), ImageStatus::kCorrupt);
  // Later calls fail at once, without another decode.
  EXPECT_EQ(MakeThumbnailImage(image.get(), &out, 32, 32), 0);
  // Filled for the same reason: a failed encode has to leave the vector empty.
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(EncodeImageToJpegStream(image.get(), &bytes), 0);
  EXPECT_TRUE(bytes.empty());

  // An empty target (a 4000 x 1 picture in a 160 box is 160 x 0).
  auto line = Bitmap::FromRaster(test::MakeSolid(4000, 1, {9, 9, 9}), PixelFormat24bppRGB);
  // The height is 160 * 1 / 4000, which drops to 0, and a bitmap without rows cannot be made. The
  // pixels here are fine, so this failure comes from the target size alone.
  EXPECT_EQ(ScaleImageToBitmap(line.get(), &out, 160, 160), 0);
  EXPECT_EQ(ScaleImageToBitmap(nullptr, &out, 160, 160), 0);
  EXPECT_EQ(EncodeImageToJpegStream(nullptr, &bytes), 0);
}

TEST(ImagingTest, SmallPicturesAreNeverEnlarged) {
  auto image = Bitmap::FromRaster(test::MakeGradient(100, 80), PixelFormat24bppRGB);
  std::unique_ptr<Bitmap> out;
  ASSERT_EQ(ScaleImageToBitmap(image.get(), &out, 160, 160), 1);
  EXPECT_EQ(out->GetWidth(), 100);
  EXPECT_EQ(out->GetHeight(), 80);
  // Comparing the raw bytes shows that a picture already inside the box is passed through
  // untouched; resampling at the same size could still change values.
  EXPECT_EQ(out->GetPixels()->pixels, image->GetPixels()->pixels);
}

TEST(ImagingTest, EncodedJpegRoundTrips) {
  auto image = Bitmap::FromRaster(test::MakeGradient(200, 150), PixelFormat24bppRGB);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(EncodeImageToJpegStream(image.get(), &jpeg), 1);
  // ASSERT stops the test here, so the two index reads below cannot run past a short buffer. FF D8
  // is the marker that opens a JPEG.
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  auto back = Bitmap::FromMemory(jpeg.data(), jpeg.size());
  ASSERT_TRUE(back);
  // Loading reads only the header, so GetPixels would have nothing to give to the comparison below
  // without this explicit decode.
  ASSERT_EQ(back->DecodePixels(0, 0), ImageStatus::kOk);
  // Tighter than the 8 allowed for the scaled pictures, because only one JPEG encode and no
  // scaling lies between the source raster and these pixels.
  EXPECT_LE(test::GradientError(*back->GetPixels()), 6);
}

}  // namespace
}  // namespace qxml
