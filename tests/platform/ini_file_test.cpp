/*
 * Checks the reading of ini text at two levels: IniFile, which parses bytes or loads a POSIX path,
 * and CINI, which opens a file by its Windows path. The IniFile tests largely share one text in
 * which most lines stand for one parsing rule, and look the values up as strings, integers or
 * whole sections. The CINI tests write their own files into a temporary folder mapped as C:, so
 * they depend on the process-wide drive table. They also cover the limit of 1023 units for a
 * string value, which is reported through a flag.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "core/ini.h"
#include "test_env.h"

namespace qxml {
namespace {

// Mixes a UTF-8 byte order mark, both kinds of line ending, a repeated key, a repeated section and
// a line without an equals sign. Several tests count on its exact lines, so a change here alters
// their expected values.
const char kIni[] =
    "\xEF\xBB\xBF; comment\n"
    "[General]\r\n"
    "RegPath_QXMLkey = Software\\Morvane\\QXML \r\n"
    "ApplicationName=\"Quoted Name\"\n"
    "Single='x'\n"
    "Lone=\"half\n"
    "Empty=\n"
    "regpath_qxmlkey=second wins not\n"
    "[ Scan ]\n"
    "PicSmallThumbnailMinSide=-5\n"
    "Hex=0x1F\n"
    "Junk=12abc\n"
    "Word=abc\n"
    "Big=4294967297\n"
    "no equals sign here\n"
    "[general]\n"
    "Extra=merged\n"
    "[Drives]\n"
    "D=/media/usb\n";

TEST(IniFileTest, ProfileStringSemantics) {
  IniFile ini;
  ini.Parse(kIni);
  // Quotes are removed as an enclosing pair, double or single; the lone one stays part of the
  // value. The blank before the line ending is trimmed.
  struct Case { const char16_t* section; const char16_t* key; const char16_t* value; } cases[] = {
      {u"General", u"RegPath_QXMLkey", u"Software\\Morvane\\QXML"},
      {u"GENERAL", u"regpath_qxmlkey", u"Software\\Morvane\\QXML"},  // first occurrence
      {u"General", u"ApplicationName", u"Quoted Name"},
      {u"General", u"Single", u"x"},
      {u"General", u"Lone", u"\"half"},
      {u"General", u"Empty", u""},
      {u"general", u"Extra", u"merged"},  // a repeated section adds to the first
      {u"Scan", u"Word", u"abc"},
  };
  for (const auto& c : cases) {
    auto v = ini.Find(c.section, c.key);
    // A key with nothing after the equals sign is found and has an empty value, which is different
    // from a missing key.
    ASSERT_TRUE(v.has_value()) << Utf16ToUtf8(c.key);
    EXPECT_EQ(*v, c.value);
  }
  EXPECT_FALSE(ini.Find(u"General", u"Missing").has_value());
  EXPECT_FALSE(ini.Find(u"Nope", u"RegPath_QXMLkey").has_value());
  EXPECT_EQ(ini.GetString(u"General", u"Missing", u"ERROR"), u"ERROR");
  // [general] was merged into [General], so three names remain, in order of first appearance and
  // in their first spelling. The blanks inside "[ Scan ]" are gone.
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::u16string>{u"General", u"Scan", u"Drives"}));
  const auto drives = ini.SectionEntries(u"drives");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].first, u"D");
  EXPECT_EQ(drives[0].second, u"/media/usb");
}

TEST(IniFileTest, ProfileIntSemantics) {
  IniFile ini;
  ini.Parse(kIni);
  EXPECT_EQ(ini.GetInt(u"Scan", u"PicSmallThumbnailMinSide", 0), -5);
  EXPECT_EQ(ini.GetInt(u"Scan", u"Hex", 0), 31);
  EXPECT_EQ(ini.GetInt(u"Scan", u"Junk", 7), 12);
  // A value without leading digits gives 0 and not the default 7. The default is for a missing or
  // empty value, as the last two lines show.
  EXPECT_EQ(ini.GetInt(u"Scan", u"Word", 7), 0);
  EXPECT_EQ(ini.GetInt(u"Scan", u"Big", 7), 1);  // modulo 2^32
  EXPECT_EQ(ini.GetInt(u"General", u"Empty", 20), 20);
  EXPECT_EQ(ini.GetInt(u"Scan", u"Missing", 20), 20);
}

TEST(IniFileTest, Utf16FileWithBom) {
  std::string bytes = "\xFF\xFE";
  // Each byte becomes one little-endian unit with a zero high byte, which is right for characters
  // below U+0100. The lone 0xE9 would be broken UTF-8, so the result shows that the byte order
  // mark decided the encoding.
  for (char c : std::string("[A]\r\nk=v\xE9\r\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  IniFile ini;
  ini.Parse(bytes);
  EXPECT_EQ(ini.GetString(u"a", u"K", u""), u"v\u00e9");
}

TEST(IniFileTest, LoadFromDisk) {
  qxml_test::TempDir dir;
  IniFile ini;
  EXPECT_FALSE(ini.Load(dir / "missing.ini"));
  EXPECT_FALSE(ini.IsLoaded());
  qxml_test::WriteTextFile(dir / "QXML.ini", kIni);
  // The same object loads after a failed attempt, so a failure does not spoil it.
  EXPECT_TRUE(ini.Load(dir / "QXML.ini"));
  EXPECT_EQ(ini.GetInt(u"Scan", u"Hex", 0), 31);
}

// Maps C: to the test's folder, since CINI takes a Windows path, and empties the process-wide
// table afterwards.
class CiniTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDriveTable({{u'C', dir_.path()}}); }
  void TearDown() override { SetDriveTable({}); }
  qxml_test::TempDir dir_;
};

TEST_F(CiniTest, ReadsThroughTheWindowsPath) {
  qxml_test::WriteTextFile(dir_ / "QXML.ini",
                           "[Setting]\nAlwaysSyncDB=true\nA=yes\nB=1\nC=TrUe\nD=truely\n"
                           "[General]\nLong=" + std::string(1500, 'x') + "\nExact=" +
                               std::string(1023, 'y') + "\n");
  CINI ini(u"C:\\qxml.INI");  // found in another case
  EXPECT_TRUE(ini.Exists());
  // Just the word "true", in any case, counts as true. "yes", "1" and "truely" give FALSE even
  // where the default is TRUE, because the default is for missing keys.
  struct Case { const char16_t* key; BOOL def; BOOL value; } cases[] = {
      {u"AlwaysSyncDB", FALSE, TRUE}, {u"A", TRUE, FALSE}, {u"B", TRUE, FALSE},
      {u"C", FALSE, TRUE},            {u"D", TRUE, FALSE}, {u"Missing", TRUE, TRUE},
      {u"Missing", FALSE, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.GetBool(u"Setting", c.key, c.def), c.value) << Utf16ToUtf8(c.key);
  bool cut = false;
  EXPECT_EQ(ini.GetString(u"General", u"Long", u"", &cut).size(), 1023u);
  EXPECT_TRUE(cut);
  // A value of exactly 1023 units fits whole. The flag still holds true from the call before, so
  // the check below also shows that it is cleared.
  EXPECT_EQ(ini.GetString(u"General", u"Exact", u"", &cut).size(), 1023u);
  EXPECT_FALSE(cut);
  EXPECT_EQ(ini.GetInt(u"General", u"Missing", 49), 49);
  EXPECT_EQ(ini.GetString(u"General", u"Missing", u"ERROR"), u"ERROR");

  // A missing file or a null path does not stop the object from being built; Exists reports it,
  // and lookups in the missing file give the default.
  CINI none(u"C:\\missing.ini");
  EXPECT_FALSE(none.Exists());
  EXPECT_EQ(none.GetString(u"General", u"RegPath_QXMLkey", u"ERROR"), u"ERROR");
  CINI null(nullptr);
  EXPECT_FALSE(null.Exists());
}

TEST_F(CiniTest, CutNeverSplitsASurrogatePair) {
  // The value has 1024 units. A plain cut at 1023 would keep the first half of the pair, so the
  // result is one unit shorter, 1022, and the flag is still set.
  std::string v(1022, 'a');
  v += "\xF0\x9F\x98\x80";  // one pair at units 1022-1023
  qxml_test::WriteTextFile(dir_ / "QXML.ini", "[G]\nK=" + v + "\n");
  CINI ini(u"C:\\QXML.ini");
  bool cut = false;
  EXPECT_EQ(ini.GetString(u"G", u"K", u"", &cut), std::u16string(1022, u'a'));
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace qxml
