// The asynchronous queries: queue, worker thread, cancel and shutdown.
#include "data/async_query.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "core/debug_log.h"
#include "data/connection.h"
#include "data/connection_observers.h"
#include "data/database_dispatcher.h"
#include "data/query_result.h"
#include "data/record.h"
#include "data/sql_query.h"
#include "platform/text.h"

namespace qxml {

namespace {

// Length of text when it is below limit characters; limit otherwise.
size_t BoundedLength(const WCHAR* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

bool SameId(const WCHAR* a, const WCHAR* b) {
  size_t i = 0;
  for (; i < kAsyncQueryIdChars && a[i] == b[i]; ++i) {
    if (a[i] == 0) return true;
  }
  return false;
}

// How long the stop waits for the worker before it logs and waits on.
constexpr DWORD kStopWaitMs = 2000;

}  // namespace

AsyncQueryRunner::AsyncQueryRunner(LibraryContext* ctx, DatabaseDispatcher* database)
    : ctx_(ctx), database_(database) {
  AddConnectionCloseObserver(this, [this](sqlite3* db) { OnConnectionClosing(db); });
}

AsyncQueryRunner::~AsyncQueryRunner() {
  RemoveConnectionCloseObserver(this);
  StopAsyncQueryThread();
}

void AsyncQueryRunner::OnConnectionClosing(sqlite3* db) {
  std::lock_guard<std::mutex> guard(m_csAsyncQuery);
  bool changed = false;
  for (AsyncQueryRequest* r : m_requests) {
    if (r->statement == nullptr || sqlite3_db_handle(r->statement) != db) continue;
    sqlite3_finalize(r->statement);
    r->statement = nullptr;
    m_cutShort.insert(r);
    changed = true;
    DebugLogW(u"[QXMediaLibrary][AsyncQuery] Query %s cut short: its connection closes",
              r->queryId);
  }
  if (changed) {
    ++m_generation;
    m_work.notify_all();
  }
}

void AsyncQueryRunner::DestroyRequest(AsyncQueryRequest* request) {
  if (request == nullptr) return;
  if (request->statement != nullptr) sqlite3_finalize(request->statement);
  request->statement = nullptr;
  delete request->query;
  delete request;
}

void AsyncQueryRunner::CopyIds(const AsyncQueryRequest& request, AsyncQueryIdBlock* block) {
  std::memcpy(block->queryId, request.queryId, sizeof(block->queryId));
  std::memcpy(block->tag, request.tag, sizeof(block->tag));
}

HRESULT AsyncQueryRunner::AsyncQuery(ISQLQuery* query, DBLocation location, DBKind kind,
                                     const WCHAR* queryId, const WCHAR* tag) {
  if (queryId == nullptr) return E_FAIL;
  if (ctx_->IsClosing()) {
    DebugLogW(u"[QXMediaLibrary][AsyncQuery] Refused: the library is uninitialised");
    return E_FAIL;
  }
  {
    // The thread lives from the first call (also one that fails below).
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread == nullptr) {
      const HRESULT started = ctx_->StartWorkerThread(&m_thread, [this] { ThreadAsyncQuery(); });
      if (FAILED(started)) {
        DebugLogW(u"[QXMediaLibrary][AsyncQuery] Cannot start the thread");
        return E_FAIL;
      }
    }
  }
  const size_t idLength = BoundedLength(queryId, kAsyncQueryIdChars);
  const size_t tagLength = tag != nullptr ? BoundedLength(tag, kAsyncQueryTagChars) : 0;
  if (query == nullptr) return E_FAIL;
  if (idLength >= kAsyncQueryIdChars || tagLength >= kAsyncQueryTagChars) return E_INVALIDARG;
  // Prepared before the queue's lock is taken: a connection that closes
  // meanwhile takes that lock under the database-operation lock.
  auto* request = new (std::nothrow) AsyncQueryRequest;
  HRESULT hr = E_FAIL;
  if (request != nullptr) {
    std::memset(request, 0, sizeof(*request));
    request->query = new (std::nothrow) CSQLQueryAsync(query->GetSQL(), query->GetTableFlag());
    request->location = location;
    request->kind = kind;
    std::memcpy(request->queryId, queryId, idLength * sizeof(WCHAR));
    if (tagLength > 0) std::memcpy(request->tag, tag, tagLength * sizeof(WCHAR));
  }
  if (request != nullptr && request->query != nullptr) {
    // Local mode prepares here; the client refuses operation 8.
    hr = database_->DatabaseOperation(DBOP_PREPARE_ASYNC_QUERY, location, kind, request->query,
                                      nullptr, &request->statement, 0, nullptr, nullptr, 0, 0,
                                      nullptr);
    if (SUCCEEDED(hr) && request->statement == nullptr) hr = E_FAIL;
  }
  if (request == nullptr || FAILED(hr)) {
    DestroyRequest(request);
    return E_FAIL;
  }
  std::unique_lock<std::mutex> lock(m_csAsyncQuery);
  ++m_generation;
  bool duplicate = false;
  for (const AsyncQueryRequest* r : m_requests) {
    if (SameId(r->queryId, queryId)) duplicate = true;
  }
  if (m_stopped || duplicate) {
    DestroyRequest(request);
    hr = E_FAIL;
  } else {
    m_requests.push_back(request);
    hr = S_OK;
  }
  lock.unlock();
  m_work.notify_all();
  return hr;
}

HRESULT AsyncQueryRunner::CancelAsyncQuery(const WCHAR* queryId) {
  if (queryId == nullptr) return E_FAIL;
  std::unique_lock<std::mutex> lock(m_csAsyncQuery);
  ++m_generation;
  AsyncQueryRequest* found = nullptr;
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if (SameId((*it)->queryId, queryId)) {
      found = *it;
      m_requests.erase(it);
      break;
    }
  }
  if (found != nullptr) {
    m_cutShort.erase(found);
    DestroyRequest(found);
    // A row of it that is with the host now comes back before this returns
    // (not waited for on the worker itself: that row is the caller's own).
    if (std::this_thread::get_id() != m_workerId) {
      m_delivered.wait(lock, [&] { return m_delivering != found; });
    }
  }
  lock.unlock();
  m_work.notify_all();
  return found != nullptr ? S_OK : E_FAIL;
}

HRESULT AsyncQueryRunner::StopAsyncQueryThread() {
  std::lock_guard<std::mutex> threadGuard(m_threadLock);
  {
    std::lock_guard<std::mutex> guard(m_csAsyncQuery);
    m_stopped = true;
    m_quit = true;
    ++m_generation;
  }
  m_work.notify_all();
  if (m_thread != nullptr) {
    const DWORD rc = ctx_->StopWorkerThread(&m_thread, kStopWaitMs);
    if (rc != 0) {
      // A single step still runs; the statements cannot be finalized
      // under it, so the stop waits for it to end.
      DebugLogW(u"[QXMediaLibrary][StopAsyncQueryThread] The thread is slow to end");
      (void)ctx_->StopWorkerThread(&m_thread, INFINITE);
    }
    // Called on the worker itself (a host releasing the library inside a
    // callback) the thread is left in its slot: it ends by itself once the
    // callback returned.
  }
  std::list<AsyncQueryRequest*> left;
  {
    std::lock_guard<std::mutex> guard(m_csAsyncQuery);
    left.swap(m_requests);
  }
  for (AsyncQueryRequest* r : left) DestroyRequest(r);
  {
    std::lock_guard<std::mutex> guard(m_csAsyncQuery);
    m_cutShort.clear();
  }
  return S_OK;
}

size_t AsyncQueryRunner::QueuedCountForTest() {
  std::lock_guard<std::mutex> guard(m_csAsyncQuery);
  return m_requests.size();
}

void AsyncQueryRunner::Deliver(std::unique_lock<std::mutex>* lock, const void* marker,
                               void* payload, uint32_t arg, AsyncQueryIdBlock* ids) {
  m_delivering = marker;
  lock->unlock();
  ctx_->FireCallbackWithContext(kAsyncQueryCallbackCode, payload, arg, ids);
  lock->lock();
  m_delivering = nullptr;
  m_delivered.notify_all();
}

void AsyncQueryRunner::ThreadAsyncQuery() {
  std::unique_lock<std::mutex> lock(m_csAsyncQuery);
  m_workerId = std::this_thread::get_id();
  for (;;) {
    // Sleeps while the queue is empty.
    m_work.wait(lock, [&] { return m_quit || !m_requests.empty(); });
    if (m_quit) break;
    // A pass runs while nothing changed the queue since it began; a change
    // ends it at once and the next pass sees the change.
    while (!m_quit && !m_requests.empty()) {
      m_passGeneration = m_generation;
      const uint64_t pass = m_passGeneration;
      for (auto it = m_requests.begin(); it != m_requests.end() && m_generation == pass;) {
        AsyncQueryRequest* request = *it;
        const HRESULT step = StepWithRetry(sqlite3_db_handle(request->statement),
                                           &request->statement);
        AsyncQueryIdBlock ids;
        if (step != QXML_S_ROW) {
          // Done or failed: the end report, then a new pass from the head.
          it = m_requests.erase(it);
          ++m_generation;
          if (request->statement != nullptr) sqlite3_finalize(request->statement);
          request->statement = nullptr;
          CopyIds(*request, &ids);
          const bool cutShort = m_cutShort.erase(request) != 0;
          Deliver(&lock, request, nullptr, cutShort ? kAsyncQueryCutShortArg : kAsyncQueryEndArg,
                  &ids);
          DestroyRequest(request);
          break;
        }
        CMediaLibraryRecord* record =
            CMediaLibraryRecord::Create(static_cast<DWORD>(request->query->GetTableFlag()));
        if (record == nullptr || FAILED(DatabaseDispatcher::FetchData(request->statement, record))) {
          if (record != nullptr) record->Release();
          DebugLogW(u"[QXMediaLibrary][ThreadAsyncQuery] Failed to fetch data");
          ++it;
          continue;
        }
        record->SetRecordState(RS_QUERIED);
        CQueryResult* result = CQueryResult::Create(u"CQueryResult");
        if (result == nullptr || FAILED(result->Adopt(record))) {
          record->Release();
          if (result != nullptr) result->Release();
          DebugLogW(u"[QXMediaLibrary][ThreadAsyncQuery] Failed to fetch data");
          ++it;
          continue;
        }
        CopyIds(*request, &ids);
        Deliver(&lock, request, static_cast<IQueryResult*>(result), kAsyncQueryRowArg, &ids);
        result->Release();
        // The queue may have changed meanwhile: then the loop ends here.
        if (m_generation == pass) ++it;
      }
    }
  }
  m_workerId = std::thread::id();
}

}  // namespace qxml
