// The host's callback and notification sinks.
//
// The callback function and its context are published together under one
// lock and copied out together, so a caller never pairs a new function with
// an old context. Each call runs outside the lock and is counted;
// IAgent::Uninitialize publishes "no callback" and then waits for the calls
// in flight on other threads, so once it has returned the callback is
// never called again. Calls in flight on the closing thread itself (a host
// releasing its last reference inside the callback) are not waited for.
#include <cstring>

#include "platform/text.h"
#include "server/media_library.h"
#include "core/interface_guard.h"

namespace {

// One call of the host callback in flight on this thread. Frames form a
// stack per thread, so the closing thread can count its own calls.
struct CallbackFrame {
  const CMediaLibrary* owner;
  CallbackFrame* outer;
};
thread_local CallbackFrame* t_callbackFrames = nullptr;

// One delivery to a ScanItemSink in flight on this thread, likewise.
struct SinkFrame {
  const CMediaLibrary* owner;
  SinkFrame* outer;
};
thread_local SinkFrame* t_sinkFrames = nullptr;

}  // namespace

HRESULT CMediaLibrary::SetCallback(HostCallback fn, void* context) {
  return qxml::GuardedCall(u"SetCallback", [&]() -> HRESULT {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    // After Uninitialize the callback stays cleared.
    if (m_bCallbackClosed) return S_OK;
    m_pfnCallback = fn;
    m_pCallbackContext = fn != nullptr ? context : nullptr;
    return S_OK;
  });
}

void CMediaLibrary::CloseHostCallback() {
  std::unique_lock<std::mutex> lock(m_callbackLock);
  m_bCallbackClosed = true;
  m_pfnCallback = nullptr;
  m_pCallbackContext = nullptr;
  int own = 0;
  for (CallbackFrame* f = t_callbackFrames; f != nullptr; f = f->outer) {
    if (f->owner == this) ++own;
  }
  m_callbackIdle.wait(lock, [&] { return m_callbacksInFlight <= own; });
}

HRESULT CMediaLibrary::SetNotificationSink(ScanItemSink* sink) {
  std::unique_lock<std::mutex> lock(m_sinkLock);
  m_pScanItemSink.store(sink);
  // The sink that was replaced is not called once this returns.
  WaitForSinkDeliveries(&lock);
  return S_OK;
}

void CMediaLibrary::WaitForSinkDeliveries(std::unique_lock<std::mutex>* lock) {
  int own = 0;
  for (SinkFrame* f = t_sinkFrames; f != nullptr; f = f->outer) {
    if (f->owner == this) ++own;
  }
  m_sinkIdle.wait(*lock, [&] { return m_sinkDeliveriesInFlight <= own; });
}

bool CMediaLibrary::DeliverToScanItemSink(uint32_t code, ScanNotifyInfo* info, uint32_t arg) {
  ScanItemSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    sink = m_pScanItemSink.load();
    if (sink == nullptr) return false;
    ++m_sinkDeliveriesInFlight;
  }
  SinkFrame frame{this, t_sinkFrames};
  t_sinkFrames = &frame;
  sink->OnScanItemNotify(code, info, arg, 0);
  t_sinkFrames = frame.outer;
  {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    --m_sinkDeliveriesInFlight;
  }
  m_sinkIdle.notify_all();
  return true;
}

HRESULT CMediaLibrary::SetServerCallbackSink(ServiceEventSink* sink) {
  // A registered sink cannot be cleared: NULL is ignored.
  if (sink != nullptr) m_pServiceEventSink.store(sink);
  return S_OK;
}

uint32_t CMediaLibrary::CallHostCallback(uint32_t code, void* payload, uint32_t arg,
                                         bool useRegistered, void* context) {
  HostCallback fn = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    if (m_bCallbackClosed || m_pfnCallback == nullptr) return 0;
    fn = m_pfnCallback;
    if (useRegistered) context = m_pCallbackContext;
    ++m_callbacksInFlight;
  }
  CallbackFrame frame{this, t_callbackFrames};
  t_callbackFrames = &frame;
  const uint32_t result = fn(code, payload, arg, context);
  t_callbackFrames = frame.outer;
  {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    --m_callbacksInFlight;
  }
  m_callbackIdle.notify_all();
  return result;
}

uint32_t CMediaLibrary::FireCallback(uint32_t code, void* payload, uint32_t arg) {
  return CallHostCallback(code, payload, arg, true, nullptr);
}

uint32_t CMediaLibrary::FireCallbackWithContext(uint32_t code, void* payload, uint32_t arg,
                                                void* context) {
  return CallHostCallback(code, payload, arg, false, context);
}

uint32_t CMediaLibrary::FireProgressCallback(uint32_t code, uint32_t kind, double progress,
                                             const WCHAR* path) {
  ScanNotifyInfo block;
  std::memset(&block, 0, sizeof(block));
  block.kind = kind;
  block.progress = progress;
  if (path != nullptr) {
    qxml::WcsCopy(block.path, sizeof(block.path) / sizeof(block.path[0]), path);
  }
  return FireCallback(code, &block, 0);
}
