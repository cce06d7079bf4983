/*
 * Keeps one process-wide list of callbacks keyed by owner address and runs them in registration
 * order on the thread that closes a connection.
 */
#include "data/connection_observers.h"

#include <list>
#include <mutex>
#include <utility>

namespace qxml {

namespace {

struct Observers {
  std::mutex lock;
  std::list<std::pair<const void*, ConnectionCloseObserver>> list;
};

Observers& TheObservers() {
  static Observers* observers = new Observers;  // never destroyed: used at exit
  return *observers;
}

}  // namespace

void AddConnectionCloseObserver(const void* owner, ConnectionCloseObserver observer) {
  Observers& o = TheObservers();
  std::lock_guard<std::mutex> guard(o.lock);
  for (auto& entry : o.list) {
    if (entry.first == owner) {
      // Replaced in place, so the owner keeps its turn in the calling order.
      entry.second = std::move(observer);
      return;
    }
  }
  o.list.emplace_back(owner, std::move(observer));
}

void RemoveConnectionCloseObserver(const void* owner) {
  Observers& o = TheObservers();
  std::lock_guard<std::mutex> guard(o.lock);
  // An owner without an entry matches nothing, so a repeated removal changes nothing.
  o.list.remove_if([&](const auto& entry) { return entry.first == owner; });
}

void NotifyConnectionClosing(sqlite3* db) {
  if (db == nullptr) return;
  Observers& o = TheObservers();
  std::lock_guard<std::mutex> guard(o.lock);
  // The mutex is not recursive: an observer must not add or remove observers from inside its call.
  for (auto& entry : o.list) entry.second(db);
}

}  // namespace qxml
