// Rating, keywords and date taken from XMP, IPTC and EXIF, as the shell's
// property store gives them to the picture and music passes.
#include "media/imaging.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/image_fixtures.h"
#include "platform/text.h"

namespace qxml {
namespace {

using test::MetadataEntry;

// Writes a 32 by 24 gradient JPEG and then adds the metadata to it in place; an empty list leaves
// the picture as written. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value, so after a failed write the caller still gets the path and goes on.
std::string PictureWith(const test::TempDir& dir, const std::string& name, const std::vector<MetadataEntry>& meta) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(test::WriteFile(path, test::WriteJpeg(test::MakeGradient(32, 24))));
  if (!meta.empty()) {
    EXPECT_TRUE(test::WriteMetadata(path, meta));
  }
  return path;
}

// Putting the separator before each keyword keeps the count visible: no keywords give "", while
// one empty keyword gives ";".
std::string Joined(const std::vector<std::u16string>& keywords) {
  std::string out;
  for (const auto& k : keywords) out += ";" + Utf16ToUtf8(k);
  return out;
}

struct PropertyCase {
  const char* name;
  std::vector<MetadataEntry> meta;
  uint32_t rating;
  uint32_t stars;
  const char* keywords;  // each preceded by ";"
  uint64_t dateTaken;
};

// The rating is a percentage, and star ratings are turned into one: 2 stars give 25, 3 give 50 and
// 5 give 99. Going back, 1 gives one star, 50 three and 75 four.
TEST(PhotoPropertiesTest, SourcesAndPrecedence) {
  const uint64_t may1 = FileTimeFromFields(2010, 5, 1, 0, 30, 0);
  // Two hours before may1, and so the same instant as 00:30 at +02:00. A reader that converted the
  // zone to UTC would return this value in the zone cases, which expect may1.
  const uint64_t apr30 = FileTimeFromFields(2010, 4, 30, 22, 30, 0);
  const PropertyCase cases[] = {
      {"none", {}, 0, 0, "", 0},
      {"shell-written percent", {{"Xmp.MicrosoftPhoto.Rating", "75"}}, 75, 4, "", 0},
      {"xmp stars", {{"Xmp.xmp.Rating", "3"}}, 50, 3, "", 0},
      {"xmp five stars", {{"Xmp.xmp.Rating", "5"}}, 99, 5, "", 0},
      {"xmp rejected", {{"Xmp.xmp.Rating", "-1"}}, 0, 0, "", 0},
      {"percent wins over stars", {{"Xmp.MicrosoftPhoto.Rating", "1"}, {"Xmp.xmp.Rating", "5"}}, 1, 1, "", 0},
      {"exif percent", {{"Exif.Image.RatingPercent", "50"}}, 50, 3, "", 0},
      {"exif stars", {{"Exif.Image.Rating", "2"}}, 25, 2, "", 0},
      {"xmp keywords", {{"Xmp.dc.subject", "beach;sea", "XmpBag"}}, 0, 0, ";beach;sea", 0},
      {"iptc keywords",
       {{"Iptc.Application2.Keywords", "beach"}, {"Iptc.Application2.Keywords", "sea"}}, 0, 0, ";beach;sea", 0},
      {"xmp keywords win over iptc",
       {{"Xmp.dc.subject", "sky", "XmpBag"}, {"Iptc.Application2.Keywords", "sea"}}, 0, 0, ";sky", 0},
      {"exif date taken", {{"Exif.Photo.DateTimeOriginal", "2010:04:30 22:30:00"}}, 0, 0, "", apr30},
      {"xmp date taken with zone kept as written", {{"Xmp.exif.DateTimeOriginal", "2010-05-01T00:30:00+02:00"}},
       0, 0, "", may1},
      {"xmp create date", {{"Xmp.xmp.CreateDate", "2010-05-01T00:30:00"}}, 0, 0, "", may1},
      {"xmp date without seconds", {{"Xmp.xmp.CreateDate", "2010-05-01T00:30+02:00"}}, 0, 0, "", may1},
      {"xmp date alone", {{"Xmp.xmp.CreateDate", "2010-05-01"}}, 0, 0, "", FileTimeFromFields(2010, 5, 1, 0, 0, 0)},
      {"iptc date and time",
       {{"Iptc.Application2.DateCreated", "2010-05-01"}, {"Iptc.Application2.TimeCreated", "00:30:00+00:00"}}, 0,
       0, "", may1},
      {"exif wins over xmp",
       {{"Exif.Photo.DateTimeOriginal", "2010:04:30 22:30:00"}, {"Xmp.xmp.CreateDate", "2010-05-01T00:30:00"}}, 0,
       0, "", apr30},
      {"blank exif date falls back",
       {{"Exif.Photo.DateTimeOriginal", "    :  :     :  :  "}, {"Xmp.xmp.CreateDate", "2010-05-01T00:30:00"}},
       0, 0, "", may1},
      {"rated 75 with beach and sea",
       {{"Xmp.MicrosoftPhoto.Rating", "75"}, {"Xmp.dc.subject", "beach;sea", "XmpBag"}}, 75, 4, ";beach;sea", 0},
  };
  test::TempDir dir;
  int n = 0;
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case, p0.jpg, p1.jpg and so on, keeps the metadata of one case
    // out of the next.
    const std::string path = PictureWith(dir, "p" + std::to_string(n++) + ".jpg", c.meta);
    PhotoProperties p;
    ASSERT_EQ(GetShellPropertyStore(path, &p), S_OK);
    EXPECT_EQ(p.rating, c.rating);
    EXPECT_EQ(ShellRatingToStars(p.rating), c.stars);
    EXPECT_EQ(GetShellRatingStars(path), c.stars);
    EXPECT_EQ(Joined(p.keywords), c.keywords);
    EXPECT_EQ(p.dateTaken, c.dateTaken);
  }
}

TEST(PhotoPropertiesTest, WindowsKeywordsInExif) {
  // XPKeywords: UTF-16LE, ";"-separated, as the shell writes them.
  std::string bytes;
  // Spells the text as decimal byte values, low byte first: "c" becomes "99 0 " and U+00E9 becomes
  // "233 0 ".
  for (char16_t c : std::u16string(u"caf\u00e9;sea")) bytes += std::to_string(c & 0xFF) + " " + std::to_string(c >> 8) + " ";
  // Two zero bytes end the UTF-16 text; they must not show up in the last keyword.
  bytes += "0 0";
  test::TempDir dir;
  const std::string path = PictureWith(dir, "xp.jpg", {{"Exif.Image.XPKeywords", bytes, "Byte"}});
  PhotoProperties p;
  ASSERT_EQ(GetShellPropertyStore(path, &p), S_OK);
  EXPECT_EQ(Joined(p.keywords), ";caf\xC3\xA9;sea");
}

TEST(PhotoPropertiesTest, FileTimeFromFields) {
  EXPECT_EQ(FileTimeFromFields(1601, 1, 1, 0, 0, 0), 0u);  // the epoch itself reads as "none"
  // 11644473600 seconds lie between 1601 and 1970, counted here in units of 100 nanoseconds.
  EXPECT_EQ(FileTimeFromFields(1970, 1, 1, 0, 0, 0), 116444736000000000ull);
  EXPECT_EQ(FileTimeFromFields(2000, 2, 29, 12, 0, 0), 125962992000000000ull);
  // Fields that name no real time give 0: 2001 has no 29 February, and the lines below try month
  // 13, year 0 and hour 24.
  EXPECT_EQ(FileTimeFromFields(2001, 2, 29, 0, 0, 0), 0u);
  EXPECT_EQ(FileTimeFromFields(2009, 13, 1, 0, 0, 0), 0u);
  EXPECT_EQ(FileTimeFromFields(0, 1, 1, 0, 0, 0), 0u);
  EXPECT_EQ(FileTimeFromFields(2009, 1, 1, 24, 0, 0), 0u);
}

TEST(PhotoPropertiesTest, UnreadableFiles) {
  test::TempDir dir;
  PhotoProperties p;
  // A leftover value, to show that a failed read clears the result.
  p.rating = 5;
  EXPECT_EQ(GetShellPropertyStore(dir.File("missing.jpg"), &p), E_FAIL);
  EXPECT_EQ(p.rating, 0u);
  // There is no error result here, so a missing file looks the same as an unrated one.
  EXPECT_EQ(GetShellRatingStars(dir.File("missing.jpg")), 0u);
  EXPECT_EQ(GetShellPropertyStore("", &p), E_FAIL);
  // The file is missing too, so E_POINTER shows that the null check takes precedence over E_FAIL.
  EXPECT_EQ(GetShellPropertyStore(dir.File("x"), nullptr), E_POINTER);
}

TEST(PhotoPropertiesTest, ManyThreadsAtOnce) {
  test::TempDir dir;
  const std::string path = PictureWith(dir, "t.jpg",
                                       {{"Xmp.MicrosoftPhoto.Rating", "75"},
                                        {"Xmp.dc.subject", "beach;sea", "XmpBag"},
                                        {"Exif.Image.Make", "Maker"}});
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start: no two of them write the same element,
  // so no lock is needed.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        PhotoProperties p;
        auto b = Bitmap::FromFile(path);
        std::unique_ptr<Bitmap> s;
        // A round counts only if everything in it succeeds. The order matters: b is tested before
        // it is used, as && stops at the first false operand.
        if (GetShellPropertyStore(path, &p) == S_OK && p.rating == 75 && p.keywords.size() == 2 && b &&
            b->GetPropertyItem(PropertyTagEquipMake) != nullptr && ScaleImageToBitmap(b.get(), &s, 16, 16) == 1)
          ++ok[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 20) << t;
}

}  // namespace
}  // namespace qxml
