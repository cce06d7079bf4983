// IAgent::ScanMediaEx from several threads at once on one library object:
// every picture is parsed and written once, and the first membership test
// may load the watched-folder lists on two threads together.
#include <future>
#include <thread>

#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// Three tasks scan three pictures of their own through one lib_, and the rows are counted after
// the tasks have ended. The settings and files are in place before Open, and the scans share
// nothing but the library object.
class ScanThreadTest : public ScanTest {};

TEST_F(ScanThreadTest, PicturesScannedOnSeveralThreads) {
  WriteIni(IniWith("SupportWatchingList=TRUE\n"));
  {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kCurrentUser, u"Software\\QXMLTest"), qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"WatchingAllDrivePhoto", 1), qxml::ERROR_SUCCESS);
  }
  constexpr int kThreads = 3;
  constexpr int kPerThread = 3;
  std::vector<std::vector<std::u16string>> paths(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + ".jpg";
      paths[t].push_back(WritePicture(name, SmallJpeg(320 + 16 * i, 240)));
    }
  }
  Open();
  std::vector<std::future<int>> done;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; paths is no longer modified, so
    // the tasks can read it by reference.
    done.push_back(std::async(std::launch::async, [this, &paths, t] {
      int ok = 0;
      for (const std::u16string& p : paths[t]) {
        IRecordList* list = nullptr;
        // Successes are counted here and compared on the test's own thread, where a failed
        // assertion can end the test.
        if (lib_->ScanMediaEx(p.c_str(), &list, TRUE, 0xff, -1) == S_OK) ++ok;
        if (list != nullptr) list->Release();
      }
      return ok;
    }));
  }
  for (auto& d : done) {
    ASSERT_EQ(d.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(d.get(), kPerThread);
  }
  EXPECT_EQ(CountOf(u"PictureInfo", 0), static_cast<size_t>(kThreads * kPerThread));
  // Nine rows per table: a picture written twice gives more, a lost one fewer.
  EXPECT_EQ(CountOf(u"ThumbnailSmall", 1), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(CountOf(u"ThumbnailMini", 6), static_cast<size_t>(kThreads * kPerThread));
  for (const auto& list : paths) {
    for (const std::u16string& p : list) {
      auto rows = RowsOf(u"PictureInfo", TF_PictureInfo, 0, qxml::ToUpper(p));
      ASSERT_EQ(rows.size(), 1u);
      // The watching value set before Open must show on the rows of every thread, including those
      // that scanned first.
      EXPECT_EQ(Dword(rows[0], FID_PictureInfo_inWatchingList), 1u);
      ReleaseAll(&rows);
    }
  }
}

}  // namespace
}  // namespace qxml_test
