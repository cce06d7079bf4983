// Records and results handed between threads: reference counts stay exact.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data/query_result.h"
#include "data/record.h"
#include "platform/test_env.h"

namespace {

qxml_test::TempDir g_registryDir;
// Objects at namespace scope in one source file are built in order of definition, so the directory
// must stand above the variable that takes its path.
qxml_test::ScopedEnv g_registryEnv{"QXML_REGISTRY_DIR", g_registryDir.path()};

TEST(RecordThreadTest, ConcurrentGetItemAndRelease) {
  CQueryResult* q = CQueryResult::Create(u"CQueryResult");
  ASSERT_NE(q, nullptr);
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_MusicInfo);
  ASSERT_EQ(q->Adopt(r), S_OK);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    q->AddRef();  // each thread owns one reference on the result
    threads.emplace_back([q] {
      for (int i = 0; i < kRounds; ++i) {
        IMediaLibraryRecord* item = nullptr;
        // GetItem hands out a counted reference, so each success is matched by one Release.
        if (q->GetItem(0, &item) == S_OK) item->Release();
      }
      q->Release();
    });
  }
  for (auto& th : threads) th.join();
  // With the workers joined, only the creator's reference on q and q's own on r may remain.
  EXPECT_EQ(q->RefCount(), 1);
  EXPECT_EQ(r->RefCount(), 1);
  EXPECT_EQ(q->Release(), 0u);
}

}  // namespace
