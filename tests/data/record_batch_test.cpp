/*
 * Checks how CRecordBatch writes its records to the library, using a FakeLibrary that logs the
 * calls and plays back scripted delete answers. Records enter a list through Add, or are sorted
 * into a set of lists by DispatchRecordsToBatches, and a whole list then goes out in one call.
 * Both routes also move references, so the tests follow who must release a record. SetUp makes a
 * new fake for each test, so no log or answer carries over.
 */
#include "data/record_batch.h"

#include <gtest/gtest.h>

#include "data/query_result.h"
#include "scan/fake_library.h"

namespace {

class RecordBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { lib = new FakeLibrary(); }
  // The test body's locals are destroyed before this runs, so a list can still reach its agent
  // while it is torn down.
  void TearDown() override { lib->Destroy(); }
  IAgent* agent() { return static_cast<IAgent*>(lib); }
  FakeLibrary* lib = nullptr;
};

TEST_F(RecordBatchTest, EmptyListOrNoAgentWritesNothing) {
  CRecordBatch empty(agent());
  HRESULT results[1] = {S_OK};
  EXPECT_EQ(empty.InsertAll(results, -1, 0), E_FAIL);
  EXPECT_EQ(empty.UpdateAll(results, -1, 0), E_FAIL);
  EXPECT_EQ(empty.DeleteAll(-1, 0), E_FAIL);

  CRecordBatch orphan(nullptr);
  // With a record in the list, the failures below can only come from the null agent.
  orphan.Add(MakeRecord(TF_PictureInfo, {{FID_PictureInfo_mediaFullPath, u"C:\\A.JPG"}}));
  EXPECT_EQ(orphan.InsertAll(results, -1, 0), E_FAIL);
  EXPECT_EQ(orphan.DeleteAll(-1, 0), E_FAIL);
  EXPECT_TRUE(lib->calls.empty());
}

TEST_F(RecordBatchTest, WritesAreOneCallEach) {
  CRecordBatch list(agent());
  for (int i = 0; i < 3; ++i) list.Add(MakeRecord(TF_ThumbnailSmall, {}));
  list.Add(nullptr);  // ignored
  ASSERT_EQ(list.Count(), 3u);
  // Starting from E_FAIL proves that the write fills in the result of the last record too.
  HRESULT results[3] = {E_FAIL, E_FAIL, E_FAIL};
  EXPECT_EQ(list.InsertAll(results, 4, 1), S_OK);
  EXPECT_EQ(list.UpdateAll(results, 4, 1), S_OK);
  ASSERT_EQ(lib->calls.size(), 2u);
  EXPECT_EQ(lib->calls[0].op, 'I');
  EXPECT_EQ(lib->calls[0].count, 3u);
  EXPECT_EQ(lib->calls[0].location, 4);
  EXPECT_EQ(lib->calls[0].kind, 1u);
  EXPECT_EQ(lib->calls[1].op, 'U');
  EXPECT_EQ(results[2], S_OK);
  EXPECT_EQ(list.Count(), 3u);  // records stay after a write
}

TEST_F(RecordBatchTest, DeleteRetriesOnlyWhileBusy) {
  struct Case {
    std::vector<HRESULT> answers;
    size_t calls;
    HRESULT result;
  } cases[] = {
      {{QXML_E_DB_BUSY}, 11, QXML_E_DB_BUSY},  // busy every time: 11 calls, 10 sleeps
      {{QXML_E_DB_BUSY, QXML_E_DB_BUSY, S_OK}, 3, S_OK},
      {{E_FAIL}, 1, E_FAIL},  // another failure is not retried
  };
  for (const Case& c : cases) {
    lib->calls.clear();
    // One scripted answer serves all 11 calls of the first case, so the fake goes on repeating its
    // last answer.
    lib->deleteAnswers = c.answers;
    CRecordBatch list(agent());
    list.Add(MakeRecord(TF_PictureInfo, {}));
    EXPECT_EQ(list.DeleteAll(-1, 0), c.result);
    EXPECT_EQ(lib->calls.size(), c.calls);
  }
}

TEST_F(RecordBatchTest, ReleaseAllReleasesOnceAndStaysUsable) {
  IMediaLibraryRecord* r = MakeRecord(TF_PictureInfo, {});
  r->AddRef();  // the test's own reference
  CRecordBatch list(agent());
  list.Add(r);
  EXPECT_EQ(list.ReleaseAll(), S_OK);
  EXPECT_EQ(list.ReleaseAll(), S_OK);  // finds the list empty
  EXPECT_TRUE(list.Empty());
  // AddRef returns the new count: the test's one reference plus this one makes 2, so the second
  // ReleaseAll took nothing.
  EXPECT_EQ(r->AddRef(), 2u);  // only the test's reference was left
  r->Release();
  list.Add(r);  // hands the test's reference over
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(RecordBatchTest, DispatchSortsByStateAndKind) {
  CQueryResult* result = CQueryResult::Create(u"IRecordList");
  struct Item {
    DBKind kind;
    int32_t state;
    // Index into the set: the kind itself for an insert, and kind + 7 for RS_QUERIED, so kind 6
    // gives 6 or 13.
    int entry;  // -1: left out
  } items[] = {
      {2, RS_QUERIED, 9},  {0, RS_NEW, 0},    {6, RS_NEW, 6},
      {6, RS_QUERIED, 13}, {3, RS_FAILED, 3},  // any state but 3 is inserted
      {9, RS_NEW, -1},                         // no such kind
  };
  // Plain pointers without references; they stay valid because the result is released last.
  std::vector<IMediaLibraryRecord*> records;
  for (const Item& it : items) {
    CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_PictureInfo);
    r->SetDBKind(it.kind);
    r->SetRecordState(it.state);
    EXPECT_EQ(result->Append(r), S_OK);
    records.push_back(r);
    r->Release();  // the result keeps its own
  }
  ScopedRecordBatchSet batches(agent());
  IQueryResult* face = result;
  DispatchRecordsToBatches(&face, batches.set);
  for (size_t i = 0; i < std::size(items); ++i) {
    if (items[i].entry < 0) continue;
    const auto& list = batches.set[items[i].entry]->records;
    EXPECT_NE(std::find(list.begin(), list.end(), records[i]), list.end()) << i;
  }
  size_t total = 0;
  for (CRecordBatch* b : batches.set) total += b->Count();
  // Six records less the one of kind 9; a record put in two lists would raise the sum.
  EXPECT_EQ(total, 5u);

  // A set without the target list drops the record and its reference.
  RecordBatchSet partial = {};
  partial[0] = new CRecordBatch(agent());
  DispatchRecordsToBatches(&face, partial);
  // Of the six records only the new one of kind 0 belongs in entry 0.
  EXPECT_EQ(partial[0]->Count(), 1u);
  DestroyRecordBatchSet(partial);

  IQueryResult* none = nullptr;
  DispatchRecordsToBatches(&none, batches.set);  // nothing happens
  DispatchRecordsToBatches(nullptr, batches.set);
  result->Release();
}

}  // namespace
