// The category scan queues and their progress in the registry: the first
// record of a root, finished roots, the rebuild from LastPath, interrupted
// walks, subkey numbering, and what a walk never enters.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "platform/registry.h"
#include "scan/scan_progress.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// Builds folder trees on disk, walks them through qxml::ScanQueues and compares the folders handed
// out with the records under kRegPath. A walk needs its roots set first; after that
// GetNextScanFolder shows the folder at the front and AdvanceScanQueue moves past it, which is the
// loop Walk runs. A second ScanQueues on the same lib_ plays the part of a restarted process, so
// it has to take up the progress its predecessor stored. RegText and RegFinish read that progress
// straight from the registry, not through the queues.
constexpr char16_t kRegPath[] = u"Software\\QXMLTest";

class ScanProgressTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    Open();
  }
  std::string Tree() const { return root_ / "tree"; }
  void MakeDirs(std::initializer_list<const char*> rel) {
    for (const char* r : rel) std::filesystem::create_directories(Tree() + "/" + r);
  }
  // An empty rel gives the tree folder itself without a trailing separator, the form in which the
  // queues hand out a root.
  std::u16string W(const std::string& rel) const {
    return rel.empty() ? WinPath(Tree()) : WinPath(Tree() + "/" + rel);
  }
  // The queues work on the fixture's open library, so Open must have run. Queues made later share
  // that library but none of the folder lists an earlier object held.
  std::unique_ptr<qxml::ScanQueues> NewQueues() {
    return std::make_unique<qxml::ScanQueues>(static_cast<qxml::LibraryContext*>(lib_));
  }
  // Fills just the picture list and passes null with a count of 0 for the others. A failed
  // assertion here ends this helper, not the test that called it.
  static void SetPictureRoots(qxml::ScanQueues* q, const std::vector<std::u16string>& roots) {
    std::vector<const WCHAR*> p;
    for (const auto& r : roots) p.push_back(r.c_str());
    ASSERT_EQ(q->SetScanFolders(nullptr, 0, p.data(), static_cast<int>(p.size()), nullptr, 0,
                                nullptr, 0),
              S_OK);
  }
  // Hands out and advances up to steps folders (all when steps < 0).
  static std::vector<std::u16string> Walk(qxml::ScanQueues* q, int steps = -1) {
    std::vector<std::u16string> out;
    std::u16string f;
    BOOL main = 1;
    // A negative steps is never decremented and so never becomes 0, and the loop runs until no
    // folder is left. With steps = 2 it goes 2, 1, 0 and stops before asking for a third folder.
    while (steps != 0 && q->GetNextScanFolder(&f, &main, 0)) {
      out.push_back(f);
      EXPECT_EQ(q->AdvanceScanQueue(f), 1) << qxml::Utf16ToUtf8(f);
      if (steps > 0) --steps;
    }
    return out;
  }
  static std::u16string RegText(const std::u16string& sub, const char16_t* name) {
    qxml::RegKey key;
    if (key.Open(qxml::RegRoot::kCurrentUser, std::u16string(kRegPath) + u"\\Scan\\Picture\\" + sub) !=
        qxml::ERROR_SUCCESS) {
      // The markers tell a missing key from a missing value. An empty string can't serve for
      // either, because an empty LastPath is what a new record holds.
      return u"<none>";
    }
    std::u16string v;
    if (key.QueryString(name, &v) != qxml::ERROR_SUCCESS) return u"<unreadable>";
    return v;
  }
  static DWORD RegFinish(const std::u16string& sub) {
    qxml::RegKey key;
    if (key.Open(qxml::RegRoot::kCurrentUser, std::u16string(kRegPath) + u"\\Scan\\Picture\\" + sub) !=
        qxml::ERROR_SUCCESS) {
      // 99 means no such record and 98 a record without a readable Finish, so neither passes for
      // the stored values 0 and 1.
      return 99;
    }
    DWORD v = 98;
    if (key.QueryDword(u"Finish", &v) != qxml::ERROR_SUCCESS) return 98;
    return v;
  }
};

TEST_F(ScanProgressTest, NewRootGetsRecordOneAndIsHandedOutUntilAdvanced) {
  MakeDirs({"a"});
  auto q = NewQueues();
  SetPictureRoots(q.get(), {W("")});
  // The record exists as soon as the roots are set, before a folder is handed out.
  EXPECT_EQ(RegText(u"1", u"RootPath"), W(""));
  EXPECT_EQ(RegText(u"1", u"LastPath"), u"");
  EXPECT_EQ(RegFinish(u"1"), 0u);
  std::u16string f;
  BOOL main = 0;
  ASSERT_EQ(q->GetNextScanFolder(&f, &main, 0), 1);
  EXPECT_EQ(f, W(""));
  EXPECT_EQ(main, 1);
  // Asking again without advancing gives the same folder, so a folder handed out and not finished
  // isn't lost.
  ASSERT_EQ(q->GetNextScanFolder(&f, &main, 0), 1);
  EXPECT_EQ(f, W(""));
  EXPECT_EQ(Walk(q.get()), (std::vector<std::u16string>{W(""), W("a")}));
  EXPECT_EQ(RegFinish(u"1"), 1u);
  // LastPath keeps the last folder advanced past, even when the root is finished.
  EXPECT_EQ(RegText(u"1", u"LastPath"), W("a"));
}

TEST_F(ScanProgressTest, RebuildContinuesInTheOrderOfTheLiveWalk) {
  MakeDirs({"P/S/S1", "P/T", "Q/U"});
  auto q = NewQueues();
  std::list<std::u16string> pending;
  // The live walk goes level by level: root, P, Q, P/S, P/T, Q/U, P/S/S1. After P/S there remain
  // P/T and Q/U, and S1 comes last because the subfolders of P/S join the end of the queue.
  q->RebuildPendingFromLastPath(W(""), W("P/S"), &pending);
  EXPECT_EQ(pending, (std::list<std::u16string>{W("P/T"), W("Q/U"), W("P/S/S1")}));
  pending.clear();
  q->RebuildPendingFromLastPath(W(""), W(""), &pending);
  EXPECT_EQ(pending, (std::list<std::u16string>{W("P"), W("Q")}));
  pending.clear();
  // A LastPath that no longer exists gives no place to continue from, so the walk starts over at
  // the root.
  q->RebuildPendingFromLastPath(W(""), W("gone/x"), &pending);
  EXPECT_EQ(pending, (std::list<std::u16string>{W("")}));
}

TEST_F(ScanProgressTest, AnInterruptedWalkVisitsWhatTheWholeWalkVisits) {
  MakeDirs({"a/a1/a11", "a/a2", "b", "c/c1/c11/c111", "c/c2", "c/c3/c31", "d"});
  std::filesystem::create_directories(root_ / "r2/x/y");
  std::filesystem::create_directories(root_ / "r2/z");
  const std::vector<std::u16string> roots{W(""), WinPath(root_ / "r2")};
  auto whole = NewQueues();
  SetPictureRoots(whole.get(), roots);
  const std::vector<std::u16string> expected = Walk(whole.get());
  // The first root has 14 folders (1 + 4 + 5 + 3 + 1 by level) and r2 has 4.
  ASSERT_EQ(expected.size(), 18u);
  for (size_t k = 0; k <= expected.size(); ++k) {
    for (bool inFlight : {false, true}) {
      // The walk before this one left both roots finished, and finished roots are skipped, so
      // their progress has to be cleared for each run.
      ASSERT_EQ(lib_->ResetScanProgress(std::vector<const WCHAR*>{roots[0].c_str(),
                                                                  roots[1].c_str()}
                                            .data(),
                                        2),
                S_OK);
      auto first = NewQueues();
      SetPictureRoots(first.get(), roots);
      std::vector<std::u16string> seen = Walk(first.get(), static_cast<int>(k));
      std::u16string handed;
      BOOL main = 1;
      // Killed after a folder was handed out but before it was finished:
      // that folder is scanned again, and only it.
      if (inFlight && first->GetNextScanFolder(&handed, &main, 0)) seen.push_back(handed);
      // The first queues are gone before the second are made, so their in-memory lists can't help
      // the second walk.
      first.reset();
      auto second = NewQueues();  // a new process
      SetPictureRoots(second.get(), roots);
      std::vector<std::u16string> rest = Walk(second.get());
      // With k = 18 nothing is left to hand out and handed stays empty. Otherwise the folder is
      // already in seen, so its repeat is checked and taken out before the two parts are joined.
      if (inFlight && !handed.empty()) {
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.front(), handed) << k;
        rest.erase(rest.begin());
      }
      seen.insert(seen.end(), rest.begin(), rest.end());
      EXPECT_EQ(seen, expected) << "interrupted after " << k << (inFlight ? " (in flight)" : "");
    }
  }
}

TEST_F(ScanProgressTest, FinishedRootIsSkippedUntilItsProgressIsReset) {
  MakeDirs({"a"});
  auto q = NewQueues();
  SetPictureRoots(q.get(), {W("")});
  Walk(q.get());
  auto again = NewQueues();
  SetPictureRoots(again.get(), {W("")});
  EXPECT_TRUE(again->RootsForTest(qxml::kScanPicture).empty());
  EXPECT_TRUE(Walk(again.get()).empty());
  const std::u16string root = W("");
  // Null, empty and unknown paths are passed over without failing the call, and the one known root
  // among them is still reset.
  const WCHAR* paths[] = {nullptr, u"", root.c_str(), u"Z:\\NOT-A-ROOT"};
  EXPECT_EQ(lib_->ResetScanProgress(paths, 4), S_OK);
  EXPECT_EQ(RegFinish(u"1"), 0u);
  EXPECT_EQ(RegText(u"1", u"LastPath"), u"");
  EXPECT_EQ(RegText(u"2", u"RootPath"), u"<none>");  // nothing created
  SetPictureRoots(again.get(), {W("")});
  EXPECT_EQ(Walk(again.get()).size(), 2u);
}

TEST_F(ScanProgressTest, NewRecordsAreNumberedPastTheHighestAndNeverOverwrite) {
  MakeDirs({"a", "b"});
  {
    // Record 3 is there while 1 and 2 are free. The new roots must get 4 and 5 and not fill the
    // gap.
    qxml::RegKey k;
    ASSERT_EQ(k.Create(qxml::RegRoot::kCurrentUser, std::u16string(kRegPath) + u"\\Scan\\Picture\\3"),
              qxml::ERROR_SUCCESS);
    ASSERT_EQ(k.SetString(u"RootPath", u"Z:\\ELSEWHERE"), qxml::ERROR_SUCCESS);
  }
  auto q = NewQueues();
  SetPictureRoots(q.get(), {W("a"), W("b")});
  EXPECT_EQ(RegText(u"3", u"RootPath"), u"Z:\\ELSEWHERE");
  EXPECT_EQ(RegText(u"4", u"RootPath"), W("a"));
  EXPECT_EQ(RegText(u"5", u"RootPath"), W("b"));
}

TEST_F(ScanProgressTest, AMissingRootIsNeverWrittenFinished) {
  auto q = NewQueues();
  SetPictureRoots(q.get(), {W("not-there")});
  // The missing folder is handed out once and the walk then ends. Finish stays 0, since a root
  // marked finished would be skipped when it comes back.
  EXPECT_EQ(Walk(q.get()), (std::vector<std::u16string>{W("not-there")}));
  EXPECT_EQ(RegFinish(u"1"), 0u);
}

TEST_F(ScanProgressTest, WalksSkipLinksHiddenFoldersAndOtherDrivesRoots) {
  MakeDirs({"real", ".hidden", "mnt/usb/inside"});
  ASSERT_EQ(symlink((Tree() + "/real").c_str(), (Tree() + "/link").c_str()), 0);
  // D: stands for tree/mnt/usb: the walk of Z: does not go in there.
  qxml::SetDriveTable({{u'D', Tree() + "/mnt/usb"}});
  auto q = NewQueues();
  std::list<std::u16string> subs;
  // The tree gives mnt and real; mnt gives nothing, as its one subfolder is the root of D:.
  q->CollectSubFolders({W(""), W("mnt")}, &subs);
  qxml::SetDriveTable({});
  EXPECT_EQ(subs, (std::list<std::u16string>{W("mnt"), W("real")}));
  EXPECT_FALSE(q->WalkEnters(u"Z:\\proc"));
  EXPECT_FALSE(q->WalkEnters(u"Z:\\sys\\kernel"));
}

TEST_F(ScanProgressTest, PriorityPicksTheCategoryOrderAndExtraComesLast) {
  MakeDirs({"m", "p", "v", "e"});
  auto q = NewQueues();
  const std::u16string m = W("m"), p = W("p"), v = W("v"), e = W("e");
  const WCHAR* mm[] = {m.c_str()};
  const WCHAR* pp[] = {p.c_str()};
  const WCHAR* vv[] = {v.c_str()};
  const WCHAR* ee[] = {e.c_str()};
  ASSERT_EQ(q->SetScanFolders(mm, 1, pp, 1, vv, 1, ee, 1), S_OK);
  std::u16string f;
  BOOL main = 0;
  // The last argument picks which of the first three lists leads: 2 the third, 1 the second, 0 the
  // first. None of these calls advances a queue.
  ASSERT_TRUE(q->GetNextScanFolder(&f, &main, 2));
  EXPECT_EQ(f, v);
  ASSERT_TRUE(q->GetNextScanFolder(&f, &main, 1));
  EXPECT_EQ(f, p);
  ASSERT_TRUE(q->GetNextScanFolder(&f, &main, 0));
  EXPECT_EQ(f, m);
  EXPECT_EQ(main, 1);
  // The same folder at the front of two queues: only the first advances.
  ASSERT_TRUE(q->AdvanceScanQueue(m));
  ASSERT_TRUE(q->AdvanceScanQueue(p));
  ASSERT_TRUE(q->AdvanceScanQueue(v));
  // The three lists are used up, so the fourth gets its turn, and main turns 0 to mark its folder.
  ASSERT_TRUE(q->GetNextScanFolder(&f, &main, 0));
  EXPECT_EQ(f, e);
  EXPECT_EQ(main, 0);
  EXPECT_FALSE(q->AdvanceScanQueue(u""));
}

}  // namespace
}  // namespace qxml_test
