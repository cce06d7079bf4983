/*
 * Exercises one CWatchingList per case through folder loading, membership tests, the pending queue
 * and the display folders, with media types passed as 1, 2 and 4. UpdateWatchingList feeds two
 * lists at once: the watched folders that are read for membership, and the pending folders that
 * are taken from the front. Display folders need no load and change through ModifyDisplayFolders
 * alone. The last case shares one list between three threads and checks the state left after they
 * have joined.
 */
#include "scan/watching_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Folders = std::vector<std::u16string>;

// The pointer array borrows the strings of folders, which outlive the call. A failed ASSERT here
// returns from this helper only, so the calling test still runs on.
void Load(CWatchingList& list, int type, BOOL watchAll, const Folders& folders) {
  std::vector<const char16_t*> p;
  for (const auto& f : folders) p.push_back(f.c_str());
  ASSERT_EQ(list.UpdateWatchingList(type, watchAll, p.data(), static_cast<int>(p.size())), 1);
}

TEST(WatchingListTest, StartsWatchingAllWithEmptyLists) {
  CWatchingList list;
  for (int type : {1, 2, 4}) {
    EXPECT_EQ(list.IsWatchAll(type), 1);
    EXPECT_TRUE(list.GetWatchedFolders(type).empty());
    EXPECT_EQ(list.IsInWatchingList(type, u"Q:\\ANYWHERE\\A.JPG"), 1);
    std::u16string out;
    EXPECT_EQ(list.GetFirstPendingFolder(type, &out), 0);
  }
}

// Neither 3 (1 and 2 together) nor 8 is a known type. The fallbacks differ: IsWatchAll answers 1
// while IsInWatchingList answers 0, so watch-all does not imply membership for such a type.
TEST(WatchingListTest, UnknownTypeAnswers) {
  CWatchingList list;
  const char16_t* f[] = {u"X:\\A"};
  EXPECT_EQ(list.UpdateWatchingList(3, 0, f, 1), 0);
  EXPECT_EQ(list.IsWatchAll(8), 1);
  EXPECT_EQ(list.IsInWatchingList(3, u"X:\\A\\B.JPG"), 0);
  EXPECT_EQ(list.IsDisplayFolder(3, u"X:\\A"), 0);
  EXPECT_EQ(list.ModifyDisplayFolders(3, FALSE, FALSE, u"X:\\A"), E_FAIL);
  std::u16string out;
  EXPECT_EQ(list.GetFirstPendingFolder(3, &out), 0);
  EXPECT_EQ(list.PopPendingFolder(3), 0);
}

// Comparison ignores case and the first spelling of equal folders stays, so X:\A, X:\A\B, x:\a
// leaves X:\A. A parent must match up to a backslash, which is why X:\AB survives beside X:\A.
TEST(WatchingListTest, RemoveNestedFoldersTable) {
  struct Case {
    Folders in;
    Folders out;
  } cases[] = {
      {{u"X:\\A", u"X:\\A\\B", u"x:\\a"}, {u"X:\\A"}},
      {{u"X:\\A\\B", u"X:\\A"}, {u"X:\\A"}},
      {{u"X:\\A\\", u"X:\\A"}, {u"X:\\A\\"}},
      {{u"X:\\A", u"X:\\AB"}, {u"X:\\A", u"X:\\AB"}},
      {{u"X:\\A\\B", u"X:\\A\\B", u"X:\\A"}, {u"X:\\A"}},  // a twin never rescues a nested folder
      {{u"c:\\Pics", u"D:\\Pics"}, {u"c:\\Pics", u"D:\\Pics"}},
      {{}, {}},
  };
  for (auto& c : cases) {
    // RemoveNestedFolders edits its argument in place, so it gets a copy of the input.
    Folders f = c.in;
    EXPECT_EQ(CWatchingList::RemoveNestedFolders(f), 1);
    EXPECT_EQ(f, c.out);
  }
}

TEST(WatchingListTest, UpdateSkipsEmptyEntriesAndFillsPending) {
  CWatchingList list;
  // Four entries go in: the empty one is skipped and X:\A\B falls under X:\A, so two remain and
  // the call still answers 1.
  Load(list, 1, 0, {u"X:\\A", u"", u"X:\\A\\B", u"Y:\\C"});
  EXPECT_EQ(list.IsWatchAll(1), 0);
  EXPECT_EQ(list.GetWatchedFolders(1), (Folders{u"X:\\A", u"Y:\\C"}));
  EXPECT_EQ(list.GetPendingFolders(1), (Folders{u"X:\\A", u"Y:\\C"}));
  // Other types are untouched.
  EXPECT_EQ(list.IsWatchAll(2), 1);
  EXPECT_TRUE(list.GetWatchedFolders(2).empty());
}

TEST(WatchingListTest, MembershipTable) {
  CWatchingList list;
  Load(list, 1, 0, {u"X:\\PHOTOS"});
  struct Case {
    const char16_t* path;
    BOOL in;
  } cases[] = {
      {u"X:\\PHOTOS\\2009\\A.JPG", 1},
      {u"x:\\photos", 1},
      {u"X:\\PHOTOS\\", 1},
      {u"X:\\PHOTOS2\\A.JPG", 0},
      {u"Y:\\PHOTOS\\A.JPG", 0},
      {u"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    // The message tells only a null path from the others, since a narrow stream cannot print
    // char16_t text.
    EXPECT_EQ(list.IsInWatchingList(1, c.path), c.in) << (c.path ? "path" : "null");
  }
  // Music still watches all drives, any path on any drive.
  EXPECT_EQ(list.IsInWatchingList(2, u"Q:\\SONG.MP3"), 1);
}

TEST(WatchingListTest, PendingListFrontAndPop) {
  CWatchingList list;
  Load(list, 4, 0, {u"X:\\V1", u"X:\\V2"});
  std::u16string out;
  ASSERT_EQ(list.GetFirstPendingFolder(4, &out), 1);
  EXPECT_EQ(out, u"X:\\V1");
  // GetFirstPendingFolder only peeks; the front stays until this separate pop, after which X:\V2
  // moves up.
  EXPECT_EQ(list.PopPendingFolder(4), 1);
  ASSERT_EQ(list.GetFirstPendingFolder(4, &out), 1);
  EXPECT_EQ(out, u"X:\\V2");
  EXPECT_EQ(list.PopPendingFolder(4), 1);
  EXPECT_EQ(list.GetFirstPendingFolder(4, &out), 0);
  EXPECT_EQ(list.PopPendingFolder(4), 0);

  // With watch-all the pending list is invisible, yet pop still removes.
  Load(list, 4, 1, {u"X:\\V1", u"X:\\V2"});
  EXPECT_EQ(list.GetFirstPendingFolder(4, &out), 0);
  EXPECT_EQ(list.PopPendingFolder(4), 1);
  // GetPendingFolders ignores the watch-all flag, so it shows that the pop took X:\V1 and left one
  // of the two folders.
  EXPECT_EQ(list.GetPendingFolders(4), (Folders{u"X:\\V2"}));
}

TEST(WatchingListTest, DisplayFolders) {
  CWatchingList list;
  // The first flag chooses removal over adding; the second, set together with it below, empties
  // the whole list.
  EXPECT_EQ(list.ModifyDisplayFolders(1, FALSE, FALSE, u"x:\\pics"), S_OK);
  EXPECT_EQ(list.ModifyDisplayFolders(1, FALSE, FALSE, u"X:\\PICS"), S_OK);  // already there
  EXPECT_EQ(list.IsDisplayFolder(1, u"X:\\PICS"), 1);
  EXPECT_EQ(list.IsDisplayFolder(1, u"X:\\PICS\\"), 0);  // no backslash normalisation
  EXPECT_EQ(list.IsDisplayFolder(2, u"X:\\PICS"), 0);
  EXPECT_EQ(list.IsDisplayFolder(1, u""), 0);
  EXPECT_EQ(list.IsDisplayFolder(1, nullptr), 0);

  EXPECT_EQ(list.ModifyDisplayFolders(1, TRUE, FALSE, u"X:\\OTHER"), E_FAIL);
  EXPECT_EQ(list.ModifyDisplayFolders(1, TRUE, FALSE, nullptr), E_FAIL);
  EXPECT_EQ(list.ModifyDisplayFolders(1, FALSE, FALSE, nullptr), E_FAIL);
  EXPECT_EQ(list.IsDisplayFolder(1, u"X:\\PICS"), 1);
  // One removal is enough although the folder was added twice, so the second add stored no twin.
  EXPECT_EQ(list.ModifyDisplayFolders(1, TRUE, FALSE, u"x:\\Pics"), S_OK);
  EXPECT_EQ(list.IsDisplayFolder(1, u"X:\\PICS"), 0);

  EXPECT_EQ(list.ModifyDisplayFolders(1, FALSE, FALSE, u"A:\\1"), S_OK);
  EXPECT_EQ(list.ModifyDisplayFolders(1, FALSE, FALSE, u"A:\\2"), S_OK);
  // Clearing everything needs no path, so null is accepted here though it fails for a single add
  // or removal.
  EXPECT_EQ(list.ModifyDisplayFolders(1, TRUE, TRUE, nullptr), S_OK);
  EXPECT_EQ(list.IsDisplayFolder(1, u"A:\\1"), 0);
  EXPECT_EQ(list.IsDisplayFolder(1, u"A:\\2"), 0);
}

// Reloads, membership tests and pending pops from several threads at once
// must neither deadlock nor tear the lists (run under TSan too).
TEST(WatchingListThreadTest, ConcurrentReloadAndQueries) {
  CWatchingList list;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    const char16_t* f[] = {u"X:\\A", u"X:\\A\\B", u"Y:\\C"};
    // i = 0, 1, 2 select types 1, 2, 4 in turn, and i & 1 flips watch-all between reloads.
    for (int i = 0; i < 300; ++i)
      EXPECT_TRUE(list.UpdateWatchingList(1 << (i % 3 == 2 ? 2 : i % 3), i & 1, f, 3));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      list.IsInWatchingList(1, u"X:\\A\\PIC.JPG");
      list.IsInWatchingList(4, u"Y:\\C\\V.AVI");
    }
  });
  threads.emplace_back([&] {
    std::u16string out;
    for (int i = 0; i < 3000; ++i) {
      // The other threads change the lists meanwhile: either answer is right.
      if (list.GetFirstPendingFolder(2, &out)) (void)list.PopPendingFolder(2);
      (void)list.ModifyDisplayFolders(1, i & 1, FALSE, u"X:\\D");
      list.IsDisplayFolder(1, u"X:\\D");
    }
  });
  for (auto& t : threads) t.join();
  // Each reload of type 1 passes the same three folders, so the result does not depend on timing.
  // The last one, i = 297, sets watch-all, and the folders are kept regardless.
  const Folders f = list.GetWatchedFolders(1);
  EXPECT_EQ(f, (Folders{u"X:\\A", u"Y:\\C"}));
}

}  // namespace
