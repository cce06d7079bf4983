// Allocation failures injected into the methods of the record, the result
// object and the library object: a method whose allocation fails answers
// E_OUTOFMEMORY (or its own failure value) instead of letting
// std::bad_alloc escape, and the object stays usable. Run under
// AddressSanitizer, a failed run also must not leak.
//
// This executable replaces the global operator new: when the thread's
// countdown is armed with n, the n-th allocation from then on throws.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "data/dispatch_test_env.h"
#include "data/query_result.h"
#include "data/query_worker.h"
#include "data/record.h"
#include "data/sql_query.h"

namespace {

// 0: off. n > 0: the n-th allocation from now on throws; the countdown is
// then 0 again, so a test tells whether its failure was injected.
thread_local long t_failIn = 0;
thread_local bool t_fired = false;

}  // namespace

// The replacements take their memory from malloc, so free is their delete
// (the compiler cannot see that the pair is replaced as one).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_failIn > 0 && --t_failIn == 0) {
    t_fired = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The nothrow forms take the same path (the library makes its objects with
// them), so they fail with the countdown too, and pair with the deletes here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace qxml_test {
namespace {

constexpr long kMaxRuns = 5000;
constexpr DBLocation kDriveC = 2;  // the catalogue of drive C:

// Runs call with its 1st, 2nd, 3rd, ... allocation failing until a run
// makes fewer allocations than the one set to fail. A run whose failure
// fired must answer failure (E_OUTOFMEMORY unless the method's own value is
// given) or, when the method coped with the failure itself, succeed with a
// correct result (check). The last run must succeed and pass check. Returns
// how many runs failed as they should. prepare, when given, runs before
// each run with no failure set.
int FailEachAllocation(const std::function<HRESULT()>& call,
                       const std::function<void()>& check, HRESULT failure = E_OUTOFMEMORY,
                       const std::function<void()>& prepare = nullptr) {
  int failed = 0;
  for (long n = 1; n <= kMaxRuns; ++n) {
    if (prepare) prepare();
    t_fired = false;
    t_failIn = n;
    const HRESULT hr = call();
    t_failIn = 0;
    if (!t_fired) {
      EXPECT_EQ(hr, S_OK) << "run " << n << " without an injected failure";
      check();
      return failed;
    }
    if (hr == failure) {
      ++failed;
    } else {
      EXPECT_EQ(hr, S_OK) << "allocation " << n << " failed";
      if (hr == S_OK) check();
    }
  }
  ADD_FAILURE() << "still allocating after " << kMaxRuns << " runs";
  return failed;
}

// ---------------------------------------------------------------------------
// The record and the result object

TEST(AllocFailureTest, RecordSettersAndGetters) {
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_PictureInfo);
  ASSERT_NE(r, nullptr);
  const std::u16string path = u"C:\\PICTURES\\A LONG ENOUGH NAME FOR ITS OWN BUFFER.JPG";
  const std::u16string name = u"A LONG ENOUGH NAME FOR ITS OWN BUFFER.JPG";
  auto text = [&](DWORD id) {
    const WCHAR* t = nullptr;
    DWORD cch = 0;
    EXPECT_EQ(r->GetFieldValue_WSTR(id, &t, &cch), S_OK);
    return t != nullptr ? std::u16string(t, cch - 1) : std::u16string();
  };
  // Several new fields, so the value vector has to grow.
  const DWORD ids[] = {FID_PictureInfo_mediaFullPath, FID_PictureInfo_mediaName,
                       FID_PictureInfo_folderPath, FID_PictureInfo_title,
                       FID_PictureInfo_comment, FID_PictureInfo_CameraInfo};
  int failed = 0;
  for (DWORD id : ids) {
    const std::u16string& v = id == FID_PictureInfo_mediaFullPath ? path : name;
    failed += FailEachAllocation(
        [&] { return r->SetFieldValue_WSTR(id, v.c_str(), static_cast<DWORD>(v.size() + 1)); },
        [&] { EXPECT_EQ(text(id), v); });
  }
  EXPECT_GT(failed, 0);  // the vector of values did grow under a failure
  // The values set before stay as they were.
  EXPECT_EQ(text(FID_PictureInfo_mediaFullPath), path);
  FailEachAllocation([&] { return r->SetFieldValue_DWORD(FID_PictureInfo_mediaType, 1); },
                     [&] {
                       DWORD v = 0;
                       EXPECT_EQ(r->GetFieldValue_DWORD(FID_PictureInfo_mediaType, &v), S_OK);
                       EXPECT_EQ(v, 1u);
                     });
  FailEachAllocation([&] { return r->SetFieldValue_INT64(FID_PictureInfo_mediaSize, 1234); },
                     [&] {
                       uint64_t v = 0;
                       EXPECT_EQ(r->GetFieldValue_INT64(FID_PictureInfo_mediaSize, &v), S_OK);
                       EXPECT_EQ(v, 1234u);
                     });

  // The field lists grow vectors of the caller's.
  std::vector<DWORD> sids;
  std::vector<const WCHAR*> texts;
  std::vector<DWORD> cch;
  failed = FailEachAllocation(
      [&] {
        sids.clear();
        texts.clear();
        cch.clear();
        // Fresh vectors each run, so each push_back has to allocate.
        sids.shrink_to_fit();
        texts.shrink_to_fit();
        cch.shrink_to_fit();
        return r->GetStringFields(&sids, &texts, &cch);
      },
      [&] { EXPECT_EQ(sids.size(), std::size(ids)); });
  EXPECT_GT(failed, 0);
  r->Release();
}

TEST(AllocFailureTest, ResultItems) {
  CQueryResult* q = CQueryResult::Create(u"CQueryResult");
  ASSERT_NE(q, nullptr);
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_MusicInfo);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(q->Append(r), S_OK);
  r->Release();
  IMediaLibraryRecord* item = nullptr;
  FailEachAllocation([&] { return q->GetItem(0, &item); }, [&] { EXPECT_EQ(item, r); });
  if (item != nullptr) item->Release();
  q->Release();
}

// ---------------------------------------------------------------------------
// The row reader

TEST(AllocFailureTest, RowReaderFailsTheRowWhenAFieldCannotBeStored) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE PictureInfo(mediaFullPath TEXT, mediaName TEXT, "
                         "mediaType INTEGER, mediaSize BIGINT);"
                         "INSERT INTO PictureInfo VALUES('C:\\A.JPG', 'A.JPG', 1, 99);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM PictureInfo", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const qxml::RowReader reader(stmt);
  // Each run reads into a record made beforehand, so the failures fall in
  // the reader's own writes.
  std::vector<CMediaLibraryRecord*> records;
  for (int i = 0; i < 64; ++i) records.push_back(CMediaLibraryRecord::Create(TF_PictureInfo));
  size_t next = 0;
  CMediaLibraryRecord* current = nullptr;
  const int failed = FailEachAllocation(
      [&] {
        current = records.at(next++);
        return reader.Read(current);
      },
      [&] {
        // A row read as S_OK holds every value: none was lost on the way.
        EXPECT_EQ(Text(current, FID_PictureInfo_mediaFullPath), u"C:\\A.JPG");
        EXPECT_EQ(Text(current, FID_PictureInfo_mediaName), u"A.JPG");
        EXPECT_EQ(Dword(current, FID_PictureInfo_mediaType), 1u);
        EXPECT_EQ(Int64(current, FID_PictureInfo_mediaSize), 99u);
      });
  EXPECT_GT(failed, 0);
  for (CMediaLibraryRecord* r : records) r->Release();
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// The library object

class LibraryAllocFailureTest : public DispatchTest {};

TEST_F(LibraryAllocFailureTest, ExtensionListAndMediaType) {
  IAgent* agent = Open();
  WCHAR buffer[512];
  FailEachAllocation([&] { return agent->GetExtensionList(EXTENSION_LIST_PHOTO, buffer, 512); },
                     [&] { EXPECT_NE(std::u16string(buffer).find(u"|JPG|"), std::u16string::npos); });
  // GuardedCallOr: MEDIA_TYPE_NONE when an allocation fails.
  uint32_t type = 0;
  FailEachAllocation(
      [&] {
        type = agent->GetMediaTypeOfFile(u"C:\\SOME FOLDER\\PICTURE NAMED AT LENGTH.jpg", FALSE,
                                         FALSE, FALSE);
        return type == MEDIA_TYPE_PICTURE ? S_OK : E_OUTOFMEMORY;
      },
      [&] { EXPECT_EQ(type, static_cast<uint32_t>(MEDIA_TYPE_PICTURE)); });
}

TEST_F(LibraryAllocFailureTest, InsertThenQuery) {
  IAgent* agent = Open();
  // A new record with a path of its own for each run: a run that failed
  // after its row was written leaves that row, which a later insert of the
  // same path would collide with.
  int run = 0;
  Ref<IMediaLibraryRecord> r;
  HRESULT results[1] = {E_FAIL};
  int failed = FailEachAllocation(
      [&] {
        IMediaLibraryRecord* list[] = {r.get()};
        return agent->InsertRecords(list, 1, results, 0, kDriveC, 0);
      },
      [&] {
        // A run whose failure fired may also have failed the record alone.
        if (!t_fired) {
          EXPECT_EQ(results[0], S_OK);
        }
      },
      E_OUTOFMEMORY,
      [&] {
        ASSERT_EQ(agent->CreateRecord(TF_PictureInfo, r.out()), S_OK);
        const std::u16string path =
            u"C:\\PICTURES\\RUN " + qxml::Utf8ToUtf16(std::to_string(++run)) + u".JPG";
        ASSERT_EQ(SetText(r.get(), FID_PictureInfo_mediaFullPath, path), S_OK);
        ASSERT_EQ(SetText(r.get(), FID_PictureInfo_mediaName, u"ONE.JPG"), S_OK);
        ASSERT_EQ(r->SetFieldValue_DWORD(FID_PictureInfo_mediaType, 1), S_OK);
        results[0] = E_FAIL;
      });
  EXPECT_GT(failed, 0);

  CSQLQueryAsync q(u"SELECT * FROM PictureInfo WHERE mediaName = 'ONE.JPG'",
                   static_cast<int>(TF_PictureInfo));
  IQueryResult* res = nullptr;
  failed = FailEachAllocation(
      [&] {
        if (res != nullptr) res->Release();
        res = nullptr;
        return agent->Query(&q, &res, kDriveC, 0);
      },
      [&] {
        ASSERT_NE(res, nullptr);
        DWORD n = 0;
        EXPECT_EQ(res->GetCount(&n), S_OK);
        ASSERT_GE(n, 1u);
        for (DWORD i = 0; i < n; ++i) {
          Ref<IMediaLibraryRecord> row;
          ASSERT_EQ(res->GetItem(i, row.out()), S_OK);
          EXPECT_EQ(Text(row.get(), FID_PictureInfo_mediaName), u"ONE.JPG");
          EXPECT_EQ(Dword(row.get(), FID_PictureInfo_mediaType), 1u);
        }
      });
  EXPECT_GT(failed, 0);
  if (res != nullptr) res->Release();
}

}  // namespace
}  // namespace qxml_test
