// Observers of connection closes: whoever holds statements of a connection
// it does not own (the asynchronous queries) hears of the close first, so
// that it can finalize them before the connection goes.
//
// Thread-safety: the observer list has a lock of its own, held while the
// observers run; an observer must not close a connection itself, and
// RemoveConnectionCloseObserver returns only once no call of it is running.
#ifndef QXML_DATA_CONNECTION_OBSERVERS_H_
#define QXML_DATA_CONNECTION_OBSERVERS_H_

#include <functional>

struct sqlite3;

namespace qxml {

using ConnectionCloseObserver = std::function<void(sqlite3*)>;

// Registers observer under owner (one observer an owner; a second call
// replaces the first).
void AddConnectionCloseObserver(const void* owner, ConnectionCloseObserver observer);
void RemoveConnectionCloseObserver(const void* owner);
// Called by CloseDB with the connection about to close.
void NotifyConnectionClosing(sqlite3* db);

}  // namespace qxml

#endif  // QXML_DATA_CONNECTION_OBSERVERS_H_
