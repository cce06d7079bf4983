// The host's scan and thumbs commands, run as a program against a copy of
// the built library with a QXML.ini of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/image_fixtures.h"
#include "platform/image.h"
#include "platform/registry.h"
#include "platform/test_env.h"
#include "test_support.h"
#include "test_videos.h"

namespace {

namespace fs = std::filesystem;
namespace img = qxml::test;
using qxml_test::BuildDir;

using Result = qxml_test::ProgramResult;

class HostScanTest : public ::testing::Test {
 protected:
  HostScanTest() {
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "pics");
    fs::copy_file(BuildDir() + "/lib/libqxml.so", root_ / "lib/libqxml.so");
    fs::copy_file(BuildDir() + "/lib/QXDB.db", root_ / "lib/QXDB.db");
    // Names the registry key that the host and the library use; the scan test opens the same key
    // to check its values.
    qxml_test::WriteTextFile(root_ / "lib/QXML.ini",
                             "[General]\nRegPath_QXMLkey=Software\\QXMLHostTest\n");
  }

  Result Host(std::vector<std::string> args) {
    // The arguments are taken by value, so the program and its --lib option can be put in front
    // without changing the caller's list.
    args.insert(args.begin(), {BuildDir() + "/bin/qxml", "--lib", root_ / "lib/libqxml.so"});
    return qxml_test::RunProgram(args, env_, root_.path());
  }

  // Must stay the first member: env_ and registry_ are built from its path.
  qxml_test::TempDir root_;
  std::map<std::string, std::string> env_ = {{"HOME", root_.path()},
                                             {"XDG_DATA_HOME", root_ / "data"},
                                             {"XDG_CONFIG_HOME", root_ / "config"},
                                             {"QXML_REGISTRY_DIR", root_ / "registry"},
                                             {"QXML_DEBUG_LOG", root_ / "debug.log"}};
  // env_ reaches only the started host. This sets the same registry folder in the test process, so
  // that RegKey here reads and writes the values the host uses.
  qxml_test::ScopedEnv registry_{"QXML_REGISTRY_DIR", root_ / "registry"};
};

TEST_F(HostScanTest, ScanAFolderThenWriteItsThumbnails) {
  // The two sizes are chosen for the thumbnail checks: one picture is wider than high, the other
  // higher than wide.
  ASSERT_TRUE(img::WriteFile(root_ / "pics/one.jpg", img::WriteJpeg(img::MakeGradient(800, 600))));
  ASSERT_TRUE(img::WriteFile(root_ / "pics/two.png", img::WritePng(img::MakeGradient(300, 400))));
  ASSERT_TRUE(img::WriteFile(root_ / "pics/notes.txt", {'h', 'i'}));

  Result r = Host({"scan", root_ / "pics"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("one.jpg: 5 records"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("800x600"), std::string::npos) << r.out;
  // The picture already fits the large size, so it keeps its 800x600 and is not enlarged.
  EXPECT_NE(r.out.find("large 800x600"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("two.png: 5 records"), std::string::npos) << r.out;
  // 300x400 is fitted into 160x160 by its longer side: 160 / 400 = 0.4, which gives 120x160.
  EXPECT_NE(r.out.find("small 120x160"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("notes.txt: not a file to scan"), std::string::npos) << r.out;
  // The text file counts as not scanned, which leaves the exit code at 0.
  EXPECT_NE(r.out.find("scanned: 2, not scanned: 1"), std::string::npos) << r.out;

  // Acting as the installer, the host created the values the library reads.
  qxml::RegKey key;
  ASSERT_EQ(key.Open(qxml::RegRoot::kCurrentUser, u"Software\\QXMLHostTest"), qxml::ERROR_SUCCESS);
  for (const char16_t* name :
       {u"WatchingAllDrivePhoto", u"WatchingAllDriveMusic", u"WatchingAllDriveVideo"}) {
    // 9 is a value the host does not write, so a query that leaves v alone cannot pass for a
    // stored 1.
    DWORD v = 9;
    EXPECT_EQ(key.QueryDword(name, &v), qxml::ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
  }
  DWORD autoScan = 9;
  EXPECT_EQ(key.QueryDword(u"AutoScan", &autoScan), qxml::ERROR_SUCCESS);
  EXPECT_EQ(autoScan, 0u);
  // An existing value is left as it is.
  ASSERT_EQ(key.SetDword(u"AutoScan", 2), qxml::ERROR_SUCCESS);

  // A second scan of the same files has nothing to do.
  r = Host({"scan", root_ / "pics/one.jpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("scanned: 0, not scanned: 1"), std::string::npos) << r.out;
  EXPECT_EQ(key.QueryDword(u"AutoScan", &autoScan), qxml::ERROR_SUCCESS);
  EXPECT_EQ(autoScan, 2u);

  // Two pictures in two kinds make the four files counted below.
  r = Host({"thumbs", "--kind", "small", "--kind", "large", root_ / "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("thumbnails written: 4"), std::string::npos) << r.out;
  // The file name is the picture's name in capitals, then the kind: one.jpg becomes ONE.large.jpg.
  std::unique_ptr<qxml::Bitmap> large = qxml::Bitmap::FromFile(root_ / "out/ONE.large.jpg");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->GetWidth(), 800);
  std::unique_ptr<qxml::Bitmap> small = qxml::Bitmap::FromFile(root_ / "out/TWO.small.jpg");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetHeight(), 160);
}

// Without --mask a video gets its facts and thumbnails too, as --help says.
TEST_F(HostScanTest, DefaultMaskScansVideos) {
  // Placed beside the library for this test alone, as the other tests here scan only pictures. It
  // has to be there before the host runs.
  fs::copy_file(BuildDir() + "/lib/snapcut.exe", root_ / "lib/snapcut.exe");
  const std::string video = qxml_test::Video("clip.wmv");
  // Stops here with a clear failure, as copying from an empty path would throw.
  ASSERT_FALSE(video.empty());
  fs::copy_file(video, root_ / "pics/clip.wmv");
  const Result r = Host({"scan", root_ / "pics/clip.wmv"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The names in brackets are the items that were scanned. They show that the default mask covers
  // the thumbnails as well as the facts.
  EXPECT_NE(r.out.find("(ThumbnailLarge ThumbnailMedium VideoInfo)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame 320x240"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scenes 6"), std::string::npos) << r.out;
}

TEST_F(HostScanTest, SampleAndUsage) {
  // The host makes the sample folder and its pictures itself. The mask limits the scan to one
  // item, yet all four pictures must count as scanned.
  Result r = Host({"scan", "--sample", root_ / "sample", "--mask", "QXML_SCANI_ITEM_PIC_METADATA"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("sample: 4 pictures"), std::string::npos) << r.out;
  // The camera text contains a vertical bar, which must come through to the output unchanged.
  EXPECT_NE(r.out.find("camera \"QXML|Sample Camera\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scanned: 4"), std::string::npos) << r.out;

  // The path x does not exist, but the expected message is about the mask or the location. Bad
  // options are thus reported before the path is looked at, with exit code 2.
  const std::vector<qxml_test::UsageCase> cases = {
      {{"scan", "--help"}, 0, "usage: qxml scan", ""},
      {{"thumbs", "--help"}, 0, "usage: qxml thumbs", ""},
      {{"scan"}, 2, "", "no path given"},
      {{"scan", "--mask", "NOT_A_MASK", "x"}, 2, "", "bad mask"},
      {{"scan", "--location", "-7", "x"}, 2, "", "bad location"},
      {{"thumbs"}, 2, "", "give one folder"},
      {{"thumbs", "--kind", "huge", "d"}, 2, "", "unknown kind"},
  };
  qxml_test::ExpectUsage(cases, [&](const std::vector<std::string>& args) { return Host(args); });
}

}  // namespace
