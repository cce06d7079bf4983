// PipeService: the service process's side of the pipes. It serves the API
// socket "\\.\pipe\<user>_<ApplicationName>_MediaLibrary" for the
// processes of its own user (SO_PEERCRED), one thread per client reading
// one request and writing its answer at a time, and runs each request on
// the library object it hosts (local mode). After request 2 it connects to
// the client's callback socket (only one in the user's runtime folder,
// served by that client's process) and sends it events from a sender
// thread of that client, one at a time, each awaiting its CallbackReply;
// no request handler ever sends an event or waits for one, so a client that
// calls back over the API pipe while it handles an event cannot deadlock.
//
// Requests 3 and 8 to 13, the background-scan requests 18 to 24 and the
// resets 25 and 26 run the methods of the same names of the hosted library
// (request 3: its scanning priority), so the service's background scan
// works for its clients and reports through the events below.
//
// A query (request 6, operation 4) writes its rows straight from the
// statement into the answer's record stream, as the records the local query
// would make of them; no record is built here.
//
// Searches (request 6, operation 7) run on a worker of the client; their
// rows arrive as event 5 (phase 1, in groups), then the end (phase 2).
// The library's own change notices and sink calls become events 2, 3 and 4
// for every client; a watched folder that goes away, event 9.
//
// Malformed input (a body length over the cap, a body shorter than its
// request's fields, a body that does not repeat its id) closes that
// client's connection; the service goes on serving the others. A database
// operation may address only the library's own database files: location
// -3, -1 or 0 to 25 and kind 0 to 6, else its answer is E_INVALIDARG.
#ifndef QXML_SERVICE_PIPE_SERVICE_H_
#define QXML_SERVICE_PIPE_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/sync.h"
#include "qxml/media_library.h"
#include "service/folder_watcher.h"

namespace qxml {

class QueryRowSink;

// What the service needs of the library object it hosts.
class ServiceHost {
 public:
  virtual IAgent* Agent() = 0;
  virtual IMediaLibraryExtra* Extra() = 0;
  // CMediaLibrary::DatabaseOperation (the library is in local mode).
  virtual HRESULT DatabaseOperation(int op, DBLocation location, DBKind kind, ISQLQuery* query,
                                    IQueryResult** result, uint32_t maxRows,
                                    IMediaLibraryRecord** records, HRESULT* results,
                                    uint32_t count, uint32_t flag) = 0;
  // Operation 4 with the rows handed to sink as they are read
  // (DatabaseDispatcher::StreamQuery): S_OK, QXML_E_NO_ROWS or the failure
  // that ended it; *rows counts the rows sink took.
  virtual HRESULT StreamQuery(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                              DBLocation location, DBKind kind, size_t* rows) = 0;
  // Keeps the host's sync-iTunes-XML switch (request 16).
  virtual HRESULT StoreSyncITunesXML(uint32_t value) = 0;

 protected:
  ~ServiceHost() = default;
};

class PipeService : public ScanItemSink {
 public:
  // baseName: "<user>_<ApplicationName>"; idleExitMs: Run returns after
  // this long without a client (0: never).
  PipeService(ServiceHost* host, std::u16string baseName, DWORD idleExitMs);
  ~PipeService();
  PipeService(const PipeService&) = delete;
  PipeService& operator=(const PipeService&) = delete;

  // Listens on the API socket (replacing a stale socket file; the caller
  // holds the single-instance lock). False with *error set otherwise.
  [[nodiscard]] bool Start(std::string* error);
  // Serves until Stop() or the idle time; then closes every client.
  void Run();
  // Ends Run (any thread).
  void Stop();

  const std::string& ApiSocketPath() const { return m_apiPath; }
  // The status file beside the socket: pid, API socket and one callback
  // socket per connected client, rewritten when they change.
  const std::string& StatusPath() const { return m_statusPath; }

  // The library's notifications, turned into events for every client.
  HRESULT OnScanItemNotify(uint32_t code, ScanNotifyInfo* info, uint32_t arg,
                           uint32_t reserved) override;
  static uint32_t HostCallbackToEvents(uint32_t code, void* payload, uint32_t arg,
                                       void* context);

  // Number of connected clients (tests).
  size_t ClientCount() const;

 private:
  struct Client;
  void Serve(const std::shared_ptr<Client>& c);
  void SendEvents(const std::shared_ptr<Client>& c);
  void RunSearch(const std::shared_ptr<Client>& c, std::u16string sql, uint32_t tableFlag,
                 int32_t location, uint32_t kind, uint32_t maxRows, uint32_t flag,
                 std::u16string tag);
  // Handles one request of c; false when the request was malformed.
  bool Handle(const std::shared_ptr<Client>& c, uint32_t id, const std::vector<uint8_t>& body,
              std::vector<uint8_t>* answer);
  bool HandleSetScanFolders(const std::vector<uint8_t>& body, std::vector<uint8_t>* answer);
  bool HandleDatabaseOperation(const std::shared_ptr<Client>& c, const std::vector<uint8_t>& body,
                               std::vector<uint8_t>* answer);
  HRESULT ConnectCallback(const std::shared_ptr<Client>& c, const std::u16string& name);
  void Broadcast(std::vector<uint8_t> message);
  void Queue(const std::shared_ptr<Client>& c, std::vector<uint8_t> message);
  void WriteStatus();
  void ReapFinished();

  ServiceHost* const host_;
  const std::u16string baseName_;
  const DWORD idleExitMs_;
  std::string m_apiPath;
  std::string m_statusPath;
  LocalSocket m_listener;
  Event m_stop{true, false};
  FolderWatcher m_watcher;

  mutable std::mutex m_clientsLock;  // guards m_clients
  std::vector<std::shared_ptr<Client>> m_clients;
  std::mutex m_statusLock;           // serialises status-file writes
};

}  // namespace qxml

#endif  // QXML_SERVICE_PIPE_SERVICE_H_
