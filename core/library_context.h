// LibraryContext: what a subsystem of the library object may reach of it.
//
// The subsystems (the database dispatcher in data/, the commit batcher in
// scan/, the picture pass in media/, and the ones to come) are classes of
// their own folder. None of them includes the library object's header; each
// is handed this interface when it is made and reaches the rest of the
// library only through it. The library object implements it and outlives
// every subsystem it owns.
//
// Every method may be called from any thread unless it says otherwise.
#ifndef QXML_CORE_LIBRARY_CONTEXT_H_
#define QXML_CORE_LIBRARY_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/media_library_settings.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "qxml/media_library.h"

namespace qxml {

class LibraryContext {
 public:
  // The IAgent face of the library: the record, query and watched-folder
  // methods, each taking the library's locks on its own.
  virtual IAgent* Agent() = 0;

  // The settings of IAgent::Initialize (fixed once it returned).
  virtual const MediaLibrarySettings& Settings() const = 0;
  // The database folder, with its final backslash.
  virtual const std::u16string& DatabaseFolder() const = 0;
  // [SQL Statement] of the INI file, applied once to every new database.
  virtual const std::vector<std::u16string>& SqlStatements() const = 0;
  // The full path of the video-thumbnail program beside the library
  // (Windows form; empty when unknown), fixed by IAgent::Initialize.
  virtual const std::u16string& SnapcutPath() const = 0;
  // The scan exclusion list (upper-case parts of paths); built once by the
  // first IAgent::Initialize, read-only afterwards.
  virtual const std::vector<std::u16string>& FilterPaths() const = 0;

  // The host callback with the registered context, and the progress
  // notice sent through it; 0 when no callback is set or after
  // IAgent::Uninitialize.
  virtual uint32_t FireCallback(uint32_t code, void* payload, uint32_t arg) = 0;
  // The host callback with a context of the caller's instead of the
  // registered one (the asynchronous queries pass their id block).
  virtual uint32_t FireCallbackWithContext(uint32_t code, void* payload, uint32_t arg,
                                           void* context) = 0;
  virtual uint32_t FireProgressCallback(uint32_t code, uint32_t kind, double progress,
                                        const WCHAR* path) = 0;
  // The registered sinks (NULL when none).
  virtual ScanItemSink* GetScanItemSink() const = 0;
  virtual ServiceEventSink* GetServiceEventSink() const = 0;
  // Calls the registered ScanItemSink with (code, info, arg, 0); false when
  // none is registered. Counted, so that a host clearing its sink is never
  // called afterwards (IAgent::SetNotificationSink waits for the
  // deliveries in progress on other threads).
  virtual bool DeliverToScanItemSink(uint32_t code, ScanNotifyInfo* info, uint32_t arg) = 0;

  // True once IAgent::Uninitialize began / once IAgent::Initialize ran.
  virtual bool IsClosing() const = 0;
  virtual bool IsInitialized() const = 0;

  // The watched-list gate (NULL before IAgent::Initialize and after
  // IAgent::Uninitialize). Holders keep the event alive while they wait.
  virtual std::shared_ptr<Event> WatchingListGate() const = 0;

  // Opens (create: creates) HKCU\<RegPath_QXMLkey>\<subKey>;
  // ERROR_FILE_NOT_FOUND without a registry path.
  [[nodiscard]] virtual LONG OpenQXMLRegKey(RegKey* key, bool create, std::u16string_view subKey) const = 0;

  // The worker-thread helpers. A subsystem starts each of its threads with
  // StartWorkerThread into a slot of its own and stops it by setting the
  // thread's stop flag, then StopWorkerThread (which joins it; a thread is
  // never terminated). E_FAIL once IAgent::Uninitialize has begun, when the
  // slot holds a thread that still runs, or when the thread cannot be made.
  [[nodiscard]] virtual HRESULT StartWorkerThread(std::unique_ptr<Thread>* slot,
                                    std::function<void()> body) = 0;
  // 0 once the thread ended and was joined, ERROR_TIMEOUT (1460) when it
  // still runs after timeoutMs; 0 at once when called on that very thread.
  [[nodiscard]] virtual DWORD StopWorkerThread(std::unique_ptr<Thread>* slot, DWORD timeoutMs) = 0;
  // True on a thread started by StartWorkerThread of this library.
  virtual bool IsOnOwnWorkerThread() const = 0;

 protected:
  ~LibraryContext() = default;
};

}  // namespace qxml

#endif  // QXML_CORE_LIBRARY_CONTEXT_H_
