/*
 * Gathers media records into lists and passes each list to the agent as one array with a count.
 * DispatchRecordsToBatches takes counted records from a query result and hands them to Add, which
 * stores the pointer without adding a reference. The insert, update and delete calls leave the
 * records in place, so ReleaseAll, called directly or by the destructor, is what gives the
 * references back. A second write without ReleaseAll in between therefore sends the same records
 * again.
 */
#include "data/record_batch.h"

#include "platform/sync.h"
#include "qxml/media_library.h"
#include "qxml/result_codes.h"

namespace {

// The operation flag the batch writes pass to the dispatcher; the
// single-record methods pass 0.
constexpr DWORD kBatchOperationFlag = 2;
// The delete of a batch retries only on a busy database: 10 more calls,
// 100 ms apart.
constexpr int kDeleteBusyRetries = 10;
constexpr DWORD kDeleteBusySleepMs = 100;

}  // namespace

CRecordBatch::CRecordBatch(IAgent* agent) : agent(agent) {}

CRecordBatch::~CRecordBatch() { ReleaseAll(); }

void CRecordBatch::Add(IMediaLibraryRecord* record) {
  if (record != nullptr) records.push_back(record);
}

HRESULT CRecordBatch::InsertAll(HRESULT* results, DBLocation location, DBKind kind) {
  if (agent == nullptr || records.empty()) return E_FAIL;
  return agent->InsertRecords(records.data(), static_cast<DWORD>(records.size()), results,
                              kBatchOperationFlag, location, kind);
}

HRESULT CRecordBatch::UpdateAll(HRESULT* results, DBLocation location, DBKind kind) {
  if (agent == nullptr || records.empty()) return E_FAIL;
  return agent->UpdateRecords(records.data(), static_cast<DWORD>(records.size()), results,
                              kBatchOperationFlag, location, kind);
}

HRESULT CRecordBatch::DeleteAll(DBLocation location, DBKind kind) {
  if (agent == nullptr || records.empty()) return E_FAIL;
  HRESULT hr = agent->DeleteRecordsNoResult(records.data(), static_cast<DWORD>(records.size()),
                                            kBatchOperationFlag, location, kind);
  // A failure other than busy ends the loop at once. If the database stays busy there are 11 calls
  // in all and about 1 second of sleep, spent on the calling thread.
  for (int retry = 0; hr == QXML_E_DB_BUSY && retry < kDeleteBusyRetries; ++retry) {
    qxml::SleepMs(kDeleteBusySleepMs);
    hr = agent->DeleteRecordsNoResult(records.data(), static_cast<DWORD>(records.size()),
                                      kBatchOperationFlag, location, kind);
  }
  return hr;
}

HRESULT CRecordBatch::ReleaseAll() {
  for (IMediaLibraryRecord* r : records) r->Release();
  // Swapping with an empty temporary frees the capacity too, which clear() need not do, and leaves
  // no released pointer behind for a later write.
  std::vector<IMediaLibraryRecord*>().swap(records);
  return S_OK;
}

void CreateRecordBatchSet(RecordBatchSet& set, IAgent* agent) {
  for (CRecordBatch*& b : set) b = new CRecordBatch(agent);
}

void DestroyRecordBatchSet(RecordBatchSet& set) {
  for (CRecordBatch*& b : set) {
    delete b;
    b = nullptr;
  }
}

void DispatchRecordsToBatches(IQueryResult** list, CRecordBatch** set) {
  if (list == nullptr || *list == nullptr || set == nullptr) return;
  DWORD n = 0;
  if (FAILED((*list)->GetCount(&n)) || n == 0) return;
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED((*list)->GetItem(i, &r)) || r == nullptr) continue;
    const DBKind kind = r->GetDBKind();
    const int32_t state = r->GetRecordState();
    CRecordBatch* target = nullptr;
    // The limit of 6 keeps the two halves apart: a queried record of kind 2 goes to entry 9 and a
    // new one to entry 2, while an unchecked kind 7 would land in entry 7, the updates of kind 0.
    if (kind <= 6) target = set[state == RS_QUERIED ? kBatchUpdateBase + kind : kind];
    if (target == nullptr) {
      // Nowhere to store it: drop the reference GetItem added.
      r->Release();
      continue;
    }
    target->Add(r);  // takes over GetItem's reference
  }
}
