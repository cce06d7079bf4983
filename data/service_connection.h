// ServiceConnection: what the database dispatcher needs of the service
// connection in client mode. The pipe client (service/) implements it and
// the library object (server/) hands it to the dispatcher, so data/ never
// includes the service's headers.
#ifndef QXML_DATA_SERVICE_CONNECTION_H_
#define QXML_DATA_SERVICE_CONNECTION_H_

#include <cstddef>
#include <cstdint>

#include "qxml/base.h"
#include "qxml/record.h"
#include "qxml/sql_query.h"

namespace qxml {

class ServiceConnection {
 public:
  // Runs one database operation (insert, update, delete, query, execute
  // SQL, service query: ops 1 to 5 and 7) in the service and turns its
  // answer into the local results: the operation's own HRESULT; for ops 1
  // to 3 each record's results entry (when results is not NULL) and state
  // from its own result; for op 4 *result (NULL for no rows). E_FAIL when
  // the request could not be exchanged, E_INVALIDARG when a text does not
  // fit its wire field. Any thread; the caller holds the
  // database-operation lock.
  [[nodiscard]] virtual HRESULT ForwardDatabaseOperation(int op, DBLocation location, DBKind kind,
                                           ISQLQuery* query, IQueryResult** result,
                                           uint32_t maxRows, IMediaLibraryRecord** records,
                                           HRESULT* results, uint32_t count, uint32_t flag,
                                           const WCHAR* text) = 0;
  // Sends one control request of the library (a ServiceRequestCode, see
  // data/database_dispatcher.h, with its two numbers a and b) and returns
  // the service's HRESULT; text (room textCap units, may be NULL) receives
  // a text answer, terminated and cut to fit. E_FAIL when the request could
  // not be exchanged, E_INVALIDARG for a code that is no request. Any
  // thread.
  [[nodiscard]] virtual HRESULT ForwardServiceRequest(int code, uint32_t a, uint32_t b,
                                                      WCHAR* text, size_t textCap) = 0;

 protected:
  ~ServiceConnection() = default;
};

}  // namespace qxml

#endif  // QXML_DATA_SERVICE_CONNECTION_H_
