// snapcut's command line, priority words, answer-file texts and the placing
// of answer files, without running the program.
#include "tools/snapcut/snapcut_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/test_env.h"

namespace snapcut {
namespace {

// Puts the program path in front, as in a real argv, so thumbnail mode has eight words after it
// and scene mode seven.
std::vector<std::string> Args(std::initializer_list<const char*> rest) {
  std::vector<std::string> a = {"/lib/snapcut.exe"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

TEST(SnapcutOptionsTest, ReadsBothCommandLines) {
  // The same Options object serves every call in this test, so each parse must also reset what the
  // previous one set: the image "/c/G" of the first call has to be gone after the second.
  Options o;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      Args({"/v/a b.mp4", "1000", "/c/G", "null", "/c/G.inf", "null", "null", "IDLE_PRIORITY_CLASS"}),
      &o, &error))
      << error;
  EXPECT_EQ(o.mode, Mode::kThumbnail);
  EXPECT_EQ(o.video, "/v/a b.mp4");
  EXPECT_EQ(o.size, 1000);
  EXPECT_EQ(o.image, "/c/G");
  EXPECT_EQ(o.info, "/c/G.inf");
  EXPECT_EQ(o.nice, 19);

  // No image: the word null, or size 0.
  ASSERT_TRUE(ParseCommandLine(Args({"/v/a", "0", "null", "null", "/c/G.inf", "null", "null", "X"}),
                               &o, &error));
  EXPECT_EQ(o.size, 0);
  EXPECT_EQ(o.image, "");
  // X is no known priority word; it does not make the parse fail but selects the default nice
  // value.
  EXPECT_EQ(o.nice, kBelowNormalNice);
  ASSERT_TRUE(ParseCommandLine(Args({"/v/a", "0", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),
                               &o, &error));
  // Size 0 wins over a named image and clears it. The next call shows the reverse, where the word
  // null turns size 160 into 0, so the two fields cannot disagree about whether an image is
  // wanted.
  EXPECT_EQ(o.image, "");
  ASSERT_TRUE(ParseCommandLine(Args({"/v/a", "160", "null", "null", "/c/G.inf", "null", "null", "X"}),
                               &o, &error));
  EXPECT_EQ(o.size, 0);

  ASSERT_TRUE(ParseCommandLine(Args({"Z:\\v\\a.mkv", "160", "null", "Z:\\c\\G", "null", "0", "6"}), &o,
                               &error))
      << error;
  EXPECT_EQ(o.mode, Mode::kScenes);
  EXPECT_EQ(o.video, "/v/a.mkv");  // Windows form through the drive table (Z is the root)
  EXPECT_EQ(o.base, "/c/G");
  EXPECT_EQ(o.size, 160);
  EXPECT_EQ(o.firstScene, 0);
  EXPECT_EQ(o.sceneCount, 6);
  // The scene form has no priority word, so the nice value falls back to the default.
  EXPECT_EQ(o.nice, kBelowNormalNice);
}

TEST(SnapcutOptionsTest, RefusesOtherCommandLines) {
  // Most rows differ from a good line in one place. The row without a priority has seven words,
  // just as many as the scene form, so the count alone cannot refuse it: its third word is an
  // image path where scene mode needs null. The limits are tested just outside, with 8193 for the
  // size and 7 for the scenes.
  const std::vector<std::vector<std::string>> bad = {
      {"/lib/snapcut.exe"},
      Args({"/v/a", "160", "/c/G", "null", "/c/G.inf", "null", "null"}),       // no priority
      Args({"/v/a", "160", "/c/G", "null", "/c/G.inf", "null", "null", "X", "more"}),
      Args({"/v/a", "160", "/c/G", "x", "/c/G.inf", "null", "null", "X"}),     // not null
      Args({"/v/a", "-1", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),
      Args({"/v/a", "8193", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),
      Args({"/v/a", "16O", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),
      Args({"/v/a", "", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),
      Args({"", "160", "/c/G", "null", "/c/G.inf", "null", "null", "X"}),      // empty video
      Args({"/v/a", "160", "/c/G", "null", "Q:\\c\\G.inf", "null", "null", "X"}),  // unmapped
      Args({"/v/a", "0", "null", "/c/G", "null", "0", "6"}),                   // scene size 0
      Args({"/v/a", "160", "null", "/c/G", "null", "0", "7"}),                 // 7 scenes
      Args({"/v/a", "160", "null", "/c/G", "null", "x", "6"}),
      Args({"/v/a", "160", "/c/G", "/c/G", "null", "0", "6"}),
  };
  for (const auto& args : bad) {
    // A fresh error string for each row means that a message found below comes from this very
    // call.
    Options o;
    std::string error;
    std::string what;
    // The brackets keep empty words visible in a failure message.
    for (const std::string& a : args) what += "[" + a + "]";
    EXPECT_FALSE(ParseCommandLine(args, &o, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

// The whole word must match exactly, so lower case or a trailing blank gives the default. The
// number -20 is not read as a nice value either, which keeps the command line from choosing one
// outside the list. A lower nice value means a higher priority.
TEST(SnapcutOptionsTest, PriorityWordsComeFromTheList) {
  const std::pair<const char*, int> cases[] = {
      {"IDLE_PRIORITY_CLASS", 19},
      {"BELOW_NORMAL_PRIORITY_CLASS", 10},
      {"NORMAL_PRIORITY_CLASS", 0},
      {"ABOVE_NORMAL_PRIORITY_CLASS", -5},
      {"HIGH_PRIORITY_CLASS", -10},
      {"REALTIME_PRIORITY_CLASS", -15},
      {"", kBelowNormalNice},
      {"high_priority_class", kBelowNormalNice},
      {"HIGH_PRIORITY_CLASS ", kBelowNormalNice},
      {"-20", kBelowNormalNice},
      {"$(reboot)", kBelowNormalNice},
  };
  for (const auto& [word, nice] : cases) EXPECT_EQ(NiceForPriorityWord(word), nice) << word;
}

TEST(SnapcutOptionsTest, AnswerTexts) {
  VideoFacts f;
  // This duration does not fit in 32 bits, so narrowing it on the way to the text would change the
  // digits.
  f.duration = 123456789012;
  f.width = 720;
  f.height = 576;
  f.aspectX = 4;
  f.aspectY = 3;
  EXPECT_EQ(ThumbnailInfoText(f, true),
            "mediaDuration 123456789012\nwidth 720\nheight 576\naspectRatioX 4\naspectRatioY 3\n"
            "IsCompleted 1\n");
  // Facts left at their defaults still give a text with the completion line, now 0; only that line
  // is checked here.
  EXPECT_NE(ThumbnailInfoText(VideoFacts(), false).find("IsCompleted 0\n"), std::string::npos);
  EXPECT_EQ(SceneInfoText(36800000), "scenePTS 36800000\nIsCompleted 1\n");
  EXPECT_EQ(SceneImagePath("/c/G", 3), "/c/G_3");
  EXPECT_EQ(SceneInfoPath("/c/G", 3), "/c/G_3.inf");
}

TEST(SnapcutOptionsTest, PlacesFilesWhole) {
  qxml_test::TempDir dir;
  const std::string path = dir / "G_0";
  ASSERT_TRUE(PlaceFile(path, "first", 5));
  EXPECT_EQ(qxml_test::ReadTextFile(path), "first");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so it is masked down to the permission bits: the owner may
  // write, everyone may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(PlaceFile(path, "second!", 7));  // replaced
  EXPECT_EQ(qxml_test::ReadTextFile(path), "second!");
  // A length of 0 is valid and must create the file; the listing at the end shows that it exists.
  ASSERT_TRUE(PlaceFile(dir / "empty", "", 0));
  EXPECT_EQ(qxml_test::ReadTextFile(dir / "empty"), "");
  // A missing parent folder is a failure and is not created, as the listing also proves.
  EXPECT_FALSE(PlaceFile(dir / "missing/G_1", "x", 1));
  // Nothing but the two names is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared. The
  // exact list would also show any helper file left by the replacement or by the failed call.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"G_0", "empty"}));
}

}  // namespace
}  // namespace snapcut
