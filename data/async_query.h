// AsyncQueryRunner: the host's queued queries (IAgent::AsyncQuery). Each
// query is prepared at once on the caller's thread and queued under the
// host's id; one worker thread, started on first use, steps every queued
// statement in turn, one row per statement per pass, and hands each row to
// the host callback as a one-record result, followed by an end report when
// the statement is done or fails. IAgent::CancelAsyncQuery drops a queued
// query; StopAsyncQueryThread (IAgent::Uninitialize) stops the thread.
//
// Thread-safety: the queue, the generation counter and the delivery marker
// are guarded by m_csAsyncQuery. Every change of the queue bumps the
// generation under that lock, and the worker ends its pass as soon as the
// generation it started with is no longer current, so no change is missed.
// A cancel waits until a row of the cancelled query that is being handed
// to the host has come back, so once CancelAsyncQuery returned no row of
// that query reaches the host (unless it is called from inside that very
// callback, which is then the last one). A query whose connection closes
// (its file deleted, reset or replaced) has its statement finalized before
// the close and ends with the cut-short report. The locks are taken in
// this order: m_threadLock, the database-operation lock, the connection
// close observers' lock, m_csAsyncQuery; the preparation runs before
// m_csAsyncQuery is taken. The callback runs with none held.
#ifndef QXML_DATA_ASYNC_QUERY_H_
#define QXML_DATA_ASYNC_QUERY_H_

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/library_context.h"
#include "platform/sync.h"
#include "qxml/base.h"
#include "qxml/sql_query.h"

struct sqlite3;
struct sqlite3_stmt;
class CSQLQueryAsync;

namespace qxml {

class DatabaseDispatcher;

constexpr size_t kAsyncQueryIdChars = 512;
constexpr size_t kAsyncQueryTagChars = 128;
// Callback argument of a row and of an end report.
constexpr uint32_t kAsyncQueryRowArg = 16;
constexpr uint32_t kAsyncQueryEndArg = 17;
// The end report of a query whose connection closed before its last row.
constexpr uint32_t kAsyncQueryCutShortArg = 18;
constexpr uint32_t kAsyncQueryCallbackCode = 2;

// The fourth argument of each callback of an asynchronous query.
struct AsyncQueryIdBlock {
  WCHAR queryId[kAsyncQueryIdChars];
  WCHAR tag[kAsyncQueryTagChars];
};

// One queued query; zero-filled when made.
struct AsyncQueryRequest {
  uint32_t reserved;
  CSQLQueryAsync* query;  // copy of the host's text and table flag, owned
  DBLocation location;
  DBKind kind;
  WCHAR queryId[kAsyncQueryIdChars];  // the key of the request
  sqlite3_stmt* statement;            // prepared, owned
  WCHAR tag[kAsyncQueryTagChars];     // the host's opaque text
};

class AsyncQueryRunner {
 public:
  AsyncQueryRunner(LibraryContext* ctx, DatabaseDispatcher* database);
  ~AsyncQueryRunner();
  AsyncQueryRunner(const AsyncQueryRunner&) = delete;
  AsyncQueryRunner& operator=(const AsyncQueryRunner&) = delete;

  // IAgent::AsyncQuery: E_FAIL for a NULL query or id, an id already
  // queued, a failed preparation (client mode) or after shutdown;
  // E_INVALIDARG for an id of 512 or a tag of 128 characters or more.
  [[nodiscard]] HRESULT AsyncQuery(ISQLQuery* query, DBLocation location, DBKind kind,
                                   const WCHAR* queryId, const WCHAR* tag);
  // IAgent::CancelAsyncQuery: E_FAIL for a NULL id or one not queued.
  [[nodiscard]] HRESULT CancelAsyncQuery(const WCHAR* queryId);
  // Stops the thread (within 2 s unless a single step of a statement takes
  // longer) and finalizes every queued statement; later queries are
  // refused. Called by IAgent::Uninitialize before the connections close.
  HRESULT StopAsyncQueryThread();

  // Queued requests (tests).
  size_t QueuedCountForTest();

 private:
  void ThreadAsyncQuery();
  // Finalizes and frees one request; m_csAsyncQuery held or no thread.
  static void DestroyRequest(AsyncQueryRequest* request);
  static void CopyIds(const AsyncQueryRequest& request, AsyncQueryIdBlock* block);
  // Hands (payload, arg, ids) to the host with m_csAsyncQuery released;
  // marks request as in delivery meanwhile.
  void Deliver(std::unique_lock<std::mutex>* lock, const void* marker, void* payload,
               uint32_t arg, AsyncQueryIdBlock* ids);
  // The connection db is about to close: the statements of it are
  // finalized and their requests end with the cut-short report.
  void OnConnectionClosing(sqlite3* db);

  LibraryContext* const ctx_;
  DatabaseDispatcher* const database_;

  std::mutex m_threadLock;            // guards starting and stopping m_thread
  std::unique_ptr<Thread> m_thread;   // the worker, made by the first AsyncQuery

  std::mutex m_csAsyncQuery;          // the asynchronous-query lock
  std::condition_variable m_work;     // queue changed, or quit
  std::condition_variable m_delivered;  // a delivery came back
  std::list<AsyncQueryRequest*> m_requests;  // in order of arrival
  uint64_t m_generation = 0;          // bumped by every change of the queue and the stop
  uint64_t m_passGeneration = 0;      // the generation the worker last started a pass with
  bool m_quit = false;                // set by the stop: the worker ends
  bool m_stopped = false;             // set by the stop: nothing is queued any more
  const void* m_delivering = nullptr;  // request whose row is with the host
  std::set<const AsyncQueryRequest*> m_cutShort;  // finalized by a close, not yet reported
  std::thread::id m_workerId;         // the worker's id while it runs
};

}  // namespace qxml

#endif  // QXML_DATA_ASYNC_QUERY_H_
