// CQueryResult: count, indexed access with references, and the faces.
#include "data/query_result.h"

#include <gtest/gtest.h>

#include "data/record.h"
#include "platform/test_env.h"

namespace {

// The debug switches are read from a registry store of the test's own.
qxml_test::TempDir g_registryDir;
qxml_test::ScopedEnv g_registryEnv{"QXML_REGISTRY_DIR", g_registryDir.path()};

TEST(QueryResultTest, EmptyResult) {
  CQueryResult* q = CQueryResult::Create(u"CQueryResult");
  ASSERT_NE(q, nullptr);
  DWORD n = 9;
  EXPECT_EQ(q->GetCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  IMediaLibraryRecord* sentinel = reinterpret_cast<IMediaLibraryRecord*>(0x1234);
  IMediaLibraryRecord* out = sentinel;
  EXPECT_EQ(q->GetItem(0, &out), E_FAIL);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(q->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(q->Release(), 0u);
}

TEST(QueryResultTest, ItemsAndReferences) {
  CQueryResult* q = CQueryResult::Create(u"CQueryResult");
  ASSERT_NE(q, nullptr);
  CMediaLibraryRecord* a = CMediaLibraryRecord::Create(TF_MusicInfo);
  CMediaLibraryRecord* b = CMediaLibraryRecord::Create(TF_MusicInfo);
  ASSERT_EQ(q->Append(a), S_OK);  // the result takes its own reference
  ASSERT_EQ(q->Adopt(b), S_OK);   // the result takes over ours
  EXPECT_EQ(q->Append(nullptr), E_POINTER);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(b->RefCount(), 1);

  DWORD n = 0;
  ASSERT_EQ(q->GetCount(&n), S_OK);
  EXPECT_EQ(n, 2u);
  static const struct {
    DWORD index;
    HRESULT hr;
  } kCases[] = {{0, S_OK}, {1, S_OK}, {2, E_FAIL}, {0xFFFFFFFFu, E_FAIL}, {0x80000000u, E_FAIL}};
  for (const auto& c : kCases) {
    IMediaLibraryRecord* r = nullptr;
    EXPECT_EQ(q->GetItem(c.index, &r), c.hr) << c.index;
    if (c.hr == S_OK) {
      EXPECT_EQ(r, c.index == 0 ? static_cast<IMediaLibraryRecord*>(a)
                                : static_cast<IMediaLibraryRecord*>(b));
      r->Release();
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }

  // A record the caller still holds survives the result.
  IMediaLibraryRecord* kept = nullptr;
  ASSERT_EQ(q->GetItem(1, &kept), S_OK);
  EXPECT_EQ(b->RefCount(), 2);
  EXPECT_EQ(q->Release(), 0u);
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(kept->GetTableFlag(), 0x2u);
  EXPECT_EQ(kept->Release(), 0u);
  EXPECT_EQ(a->Release(), 0u);
}

TEST(QueryResultTest, Faces) {
  CQueryResult* q = CQueryResult::Create(u"IRecordList");
  ASSERT_NE(q, nullptr);
  IQueryResult* face = nullptr;
  ASSERT_EQ(q->QueryInterface(IID_IQueryResult, reinterpret_cast<void**>(&face)), S_OK);
  EXPECT_EQ(face, static_cast<IQueryResult*>(q));
  void* rec = reinterpret_cast<void*>(1);
  EXPECT_EQ(face->QueryInterface(IID_IMediaLibraryRecord, &rec), E_NOINTERFACE);
  EXPECT_EQ(rec, nullptr);
  void* unk = nullptr;
  ASSERT_EQ(face->QueryInterface(IID_IUnknown, &unk), S_OK);
  EXPECT_EQ(unk, q->NonDelegatingFace());
  EXPECT_EQ(q->RefCount(), 3);
  // Used as a plain record list through its base face.
  IRecordList* list = face;
  DWORD n = 1;
  EXPECT_EQ(list->GetCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  q->Release();  // the reference of the IUnknown
  face->Release();
  EXPECT_EQ(q->Release(), 0u);
}

}  // namespace
