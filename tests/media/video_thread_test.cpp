// Runs of the video-thumbnail program on the scanning threads, with a
// stand-in program that waits until the test lets it go: a pause stops a
// thumbnail run and resuming runs it again, IAgent::Uninitialize during a
// paused run returns, a scene run interrupted leaves neither its process
// nor its files, and the interrupt of one thread leaves another thread's
// run alone.
#include <signal.h>

#include <cerrno>
#include <future>
#include <sstream>

#include "media/video_test_env.h"

namespace qxml_test {
namespace {

using namespace std::chrono_literals;

class VideoThreadTest : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    if (IsSkipped()) return;
    jpeg_ = root_ / "frame.jpg";
    ASSERT_TRUE(img::WriteFile(jpeg_, SmallJpeg(64, 48)));
  }
  // The stand-in: notes its pid in RUN_<name of the video> (one line per
  // run), then waits until the file GO exists (unless first runs of it
  // are to wait for ever), then answers as the real program would.
  void UseWaitingScript(bool waitForEverOnFirstRun) {
    const std::string go = root_ / "GO";
    UseScript("name=$(basename \"$1\")\n"
              "runs='" + root_.path() + "'/RUN_$name\n"
              "echo $$ >> \"$runs\"\n" +
              (waitForEverOnFirstRun
                   ? std::string("[ $(wc -l < \"$runs\") -eq 1 ] && exec sleep 600\n")
                   : std::string()) +
              "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n"
              "if [ $# -eq 7 ]; then cp '" + jpeg_ + "' \"$4_0\"; echo 'scenePTS 7' > \"$4_0.inf\";"
              " exec sleep 600; fi\n"
              "[ \"$3\" != null ] && cp '" + jpeg_ + "' \"$3\"\n"
              "printf 'mediaDuration 10\\nwidth 64\\nheight 48\\nIsCompleted 1\\n' > \"$5\"\n");
  }
  void Go() { WriteTextFile(root_ / "GO", ""); }
  // The pids of the runs for a video so far.
  std::vector<pid_t> Runs(const std::string& name) {
    std::vector<pid_t> pids;
    const std::string p = root_ / ("RUN_" + name);
    if (!Exists(p)) return pids;
    std::istringstream in(ReadTextFile(p));
    long v;
    while (in >> v) pids.push_back(static_cast<pid_t>(v));
    return pids;
  }
  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
  void Queue(const std::u16string& path, DWORD mask, bool info) {
    ScanInterestItem item{};
    item.flags = mask;
    item.location = -1;
    item.path = path.c_str();
    const uint32_t request =
        info ? SCAN_REQUEST_NORMAL_LIST | SCAN_REQUEST_INFO_LISTS : SCAN_REQUEST_NORMAL_LIST;
    ASSERT_EQ(lib_->ScanInterestItems(&item, 1, request, 0), S_OK);
  }
  size_t RowCount(const std::function<std::vector<IMediaLibraryRecord*>()>& rows) {
    std::vector<IMediaLibraryRecord*> r = rows();
    const size_t n = r.size();
    ReleaseAll(&r);
    return n;
  }

  std::string jpeg_;
};

TEST_F(VideoThreadTest, PausedThumbnailRunIsStoppedAndRunsAgainOnResume) {
  UseWaitingScript(true);
  Go();
  Open();
  const std::u16string path = Place("clip.mp4", "p.mp4");
  Queue(path, 0x4000, false);
  ASSERT_TRUE(WaitUntil([&] { return Runs("p.mp4").size() == 1; }));
  const pid_t first = Runs("p.mp4")[0];
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Gone(first); }));
  EXPECT_EQ(Runs("p.mp4").size(), 1u);  // waits at the gate
  EXPECT_EQ(RowCount([&] { return ThumbRows(false, path); }), 0u);
  ASSERT_EQ(lib_->ResumeThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return RowCount([&] { return ThumbRows(false, path); }) == 1; }));
  EXPECT_EQ(Runs("p.mp4").size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return CacheFiles().empty(); }));
}

TEST_F(VideoThreadTest, PauseWhileTheWatchedListsChangeLeavesTheRunWithoutRecords) {
  UseWaitingScript(true);
  Go();
  Open();
  const std::u16string path = Place("clip.mp4", "w.mp4");
  Queue(path, 0x4000, false);
  ASSERT_TRUE(WaitUntil([&] { return Runs("w.mp4").size() == 1; }));
  ASSERT_EQ(lib_->ResetWatchingListEvent(), S_OK);
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Gone(Runs("w.mp4")[0]); }));
  ASSERT_TRUE(WaitUntil([&] { return CacheFiles().empty(); }));
  ASSERT_EQ(lib_->SetWatchingListEvent(), S_OK);
  ASSERT_EQ(lib_->ResumeThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return lib_->ScanThreadsForTest().IsIdleForTest(); }));
  // The file's run was left: no second run, no thumbnail.
  EXPECT_EQ(Runs("w.mp4").size(), 1u);
  EXPECT_EQ(RowCount([&] { return ThumbRows(false, path); }), 0u);
}

TEST_F(VideoThreadTest, UninitializeDuringAPausedRunReturns) {
  UseWaitingScript(true);
  Open();
  const std::u16string path = Place("clip.mp4", "u.mp4");
  Queue(path, 0x4000 | 0x2000, false);
  ASSERT_TRUE(WaitUntil([&] { return Runs("u.mp4").size() == 1; }));
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Gone(Runs("u.mp4")[0]); }));
  std::future<HRESULT> closing = std::async(std::launch::async, [&] { return lib_->Uninitialize(); });
  const bool returned = closing.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "IAgent::Uninitialize waits for the paused run";
  if (!returned) lib_->ResumeThumbnailScan(0);
  EXPECT_EQ(closing.get(), S_OK);
  EXPECT_EQ(Runs("u.mp4").size(), 1u);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(VideoThreadTest, InterruptedSceneRunLeavesNoProcessAndNoFile) {
  UseWaitingScript(false);
  Go();
  Open();
  lib_->VideoPassForTest().SetWaitsForTest(30000, 50, 100000);
  const std::u16string path = Place("clip.mp4", "s.mp4");
  Queue(path, 0x10000, false);
  // The scene the program wrote is taken while it still runs.
  ASSERT_TRUE(WaitUntil([&] { return RowCount([&] { return SceneRows(path); }) == 1; }));
  // A thumbnail-mode run for the frame facts, then the scene run.
  ASSERT_EQ(Runs("s.mp4").size(), 2u);
  const pid_t pid = Runs("s.mp4")[1];
  EXPECT_FALSE(Gone(pid));
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Gone(pid); }));
  ASSERT_TRUE(WaitUntil([&] { return CacheFiles().empty(); }));
  std::vector<IMediaLibraryRecord*> scenes = SceneRows(path);
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(Int64(scenes[0], FID_VideoScene_scenePTS), 7u);
  ReleaseAll(&scenes);
  ASSERT_EQ(lib_->ResumeThumbnailScan(0), S_OK);
}

TEST_F(VideoThreadTest, InterruptingOneThreadLeavesAnotherThreadsRunAlone) {
  UseWaitingScript(false);
  Open();
  const std::u16string a = Place("clip.mp4", "a.mp4");
  const std::u16string b = Place("clip.mp4", "b.mp4");
  Queue(a, 0x2000, true);   // the information thread
  Queue(b, 0x4000, false);  // the thumbnail thread
  ASSERT_TRUE(WaitUntil([&] { return Runs("a.mp4").size() == 1 && Runs("b.mp4").size() == 1; }));
  ASSERT_EQ(lib_->PauseThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Gone(Runs("b.mp4")[0]); }));
  Go();
  // The information thread's run went on to its end.
  ASSERT_TRUE(WaitUntil([&] { return RowCount([&] { return InfoRows(a); }) == 1; }));
  std::vector<IMediaLibraryRecord*> info = InfoRows(a);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(Dword(info[0], FID_VideoInfo_width), 64u);
  EXPECT_EQ(Dword(info[0], FID_VideoInfo_isCompleteRecord), 1u);
  ReleaseAll(&info);
  EXPECT_EQ(Runs("a.mp4").size(), 1u);
  EXPECT_EQ(RowCount([&] { return ThumbRows(false, b); }), 0u);
  ASSERT_EQ(lib_->ResumeThumbnailScan(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return RowCount([&] { return ThumbRows(false, b); }) == 1; }));
  EXPECT_EQ(Runs("b.mp4").size(), 2u);
}

}  // namespace
}  // namespace qxml_test
