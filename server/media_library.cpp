// CMediaLibrary: creation, faces, the last release, IAgent::Uninitialize,
// the destructor and the object's worker threads.
#include "server/media_library.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <thread>

#include "data/schema.h"
#include "platform/error.h"
#include "core/debug_log.h"
#include "core/paths.h"
#include "core/interface_guard.h"

std::atomic<int32_t> CMediaLibrary::s_instanceCount{0};

namespace {

// Reference traces of the library objects, counted only while DumpRef is on.
std::atomic<int32_t> g_refTraceCount{0};

// The worker thread running on this thread, when it was started by
// CMediaLibrary::StartWorkerThread: its owner and its thread object.
thread_local const CMediaLibrary* t_workerOwner = nullptr;
thread_local qxml::Thread* t_workerThread = nullptr;

}  // namespace

CUnknown* CMediaLibrary::CreateInstance(IUnknown* outer, HRESULT* hr) {
  CMediaLibrary* obj = nullptr;
  try {
    obj = new CMediaLibrary(u"Morvane MediaLibrary", outer);
  } catch (const std::bad_alloc&) {
    obj = nullptr;
  }
  if (obj == nullptr) {
    if (hr != nullptr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (hr != nullptr) *hr = S_OK;
  return obj;
}

CMediaLibrary::CMediaLibrary(const WCHAR* name, IUnknown* outer) : CUnknown(name, outer) {
  if (qxml::IsDumpRefEnabled()) {
    DebugLogW(u"@@ CMediaLibrary ref = %i", g_refTraceCount.fetch_add(1) + 1);
  }
  s_instanceCount.fetch_add(1);
  // Every member has its default by now (see the header); the settings
  // carry the built-in values of the INI keys. The interrupt event is
  // created with the object. No thread is started and nothing is read.
  CreateDBSerializationMutexes();
  InitialITunesManagerDefaultValue();
}

CMediaLibrary::~CMediaLibrary() {
  if (qxml::IsDumpRefEnabled()) {
    DebugLogW(u"@@ ~CMediaLibrary ref = %i", g_refTraceCount.fetch_sub(1) - 1);
  }
  // A pipe client the host left open is destroyed (its receiver stopped)
  // before anything it calls goes.
  m_database.SetServiceConnection(nullptr);
  (void)m_service.CloseConnection();
  // A database call made after Uninitialize may have opened a connection
  // again; it is closed while the engine still runs.
  m_database.CloseAllConnections();
  const bool last = s_instanceCount.fetch_sub(1) - 1 == 0;
  if (last) {
    FreeFieldNameMaps();
    // The engine's process-wide state (its static mutexes included) goes
    // with the last library object, so an object created later starts it
    // afresh. Every connection was closed by Uninitialize.
    sqlite3_shutdown();
  }
  m_database.CloseDBSerializationMutexes();
}

HRESULT CMediaLibrary::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return qxml::GuardedCall(u"NonDelegatingQueryInterface", [&]() -> HRESULT {
    if (qxml::IsDumpRefEnabled()) {
      DebugLogW(u"@@ CMediaLibrary NonDelegatingQueryInterface ref m_cRef = %i", m_cRef.load() + 1);
    }
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaLibrary) return GetInterface(static_cast<IAgent*>(this), ppv);
    if (riid == IID_IMediaLibraryExtra) {
      return GetInterface(static_cast<IMediaLibraryExtra*>(this), ppv);
    }
    if (riid == IID_IDatabaseUpgrade) return GetInterface(static_cast<IDatabaseUpgrade*>(this), ppv);
    if (riid == IID_IServerControl) return GetInterface(static_cast<IServerControl*>(this), ppv);
    if (riid == IID_IAgent) return GetInterface(static_cast<IAgent*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  });
}

ULONG CMediaLibrary::NonDelegatingRelease() {
  if (qxml::IsDumpRefEnabled()) {
    qxml::GuardedCallVoid(u"NonDelegatingRelease", [&] {
      DebugLogW(u"@@ CMediaLibrary NonDelegatingRelease ref m_cRef = %i", m_cRef.load() - 1);
    });
  }
  // The last release is the one whose own atomic decrement reached 0, so
  // two releases at once can neither skip Uninitialize nor run it twice.
  const int32_t now = m_cRef.fetch_sub(1) - 1;
  if (now != 0) return static_cast<ULONG>(std::max<int32_t>(now, 1));
  // Keep the count at 1 while shutting down, so a reference taken and given
  // back during Uninitialize cannot destroy the object a second time.
  m_cRef.store(1);
  Uninitialize();
  if (IsOnOwnWorkerThread()) {
    DestroyAfterWorkerThread();
  } else {
    delete this;
  }
  return 0;
}

void CMediaLibrary::DestroyAfterWorkerThread() {
  // The release came from inside a callback on one of our worker threads:
  // that thread still runs code of this object once the callback returns,
  // so the object is destroyed only when the thread has ended. Uninitialize
  // has set the stop flags, so it ends promptly.
  qxml::Thread* worker = t_workerThread;
  try {
    std::thread([this, worker] {
      // StartWorkerThread may still be filling in the thread object when
      // its thread already runs; it holds this lock until it is done.
      { std::lock_guard<std::mutex> started(m_workerStartLock); }
      // An endless wait returns only once the thread has ended.
      if (worker != nullptr) (void)worker->Join(qxml::INFINITE);
      delete this;
    }).detach();
  } catch (...) {
    // Without a helper thread the object is left alive rather than freed
    // under the running worker.
    DebugLogW(u"[CMediaLibrary][NonDelegatingRelease] Cannot start the release thread");
  }
}

HRESULT CMediaLibrary::Uninitialize() {
  return qxml::GuardedCall(u"Uninitialize", [&]() -> HRESULT {
    {
      // Serialised with StartWorkerThread: once the flag is set no worker
      // thread can start, so the steps below stop every thread there is.
      std::lock_guard<std::mutex> guard(m_workerStartLock);
      if (m_bClosing.exchange(true)) return S_OK;
    }
    UninitialITunesManager();
    CloseHostCallback();
    CloseThreadInfoScan(qxml::INFINITE, TRUE);
    CloseThreadThumbnailScan(qxml::INFINITE, TRUE);
    m_scanThreads.CloseFileListJobs();
    if (m_background.IsRunning()) CloseThreadScanFolder(qxml::INFINITE, TRUE);
    // Shutdown goes on whatever the stop answers; it logs its own failure.
    (void)StopAsyncQueryThread();
    // A running export or import ends before its connections are closed.
    m_maintenance.WaitForCopy(qxml::INFINITE);
    {
      std::lock_guard<std::mutex> guard(m_gateLock);
      m_hWatchingListEvent.reset();
    }
    CloseAllConnections();
    // There is no shell module to free here (see Initialize).
    return S_OK;
  });
}

std::shared_ptr<qxml::Event> CMediaLibrary::WatchingListGate() const {
  std::lock_guard<std::mutex> guard(m_gateLock);
  return m_hWatchingListEvent;
}

HRESULT CMediaLibrary::StartWorkerThread(std::unique_ptr<qxml::Thread>* slot,
                                         std::function<void()> body) {
  if (slot == nullptr || !body) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_workerStartLock);
  if (m_bClosing.load()) {
    DebugLogW(u"[CMediaLibrary][StartWorkerThread] Refused: the object is uninitialised");
    return E_FAIL;
  }
  if (*slot != nullptr) {
    if (!(*slot)->IsFinished()) return E_FAIL;
    (void)(*slot)->Join(qxml::INFINITE);  // the thread has finished: the join returns at once
    slot->reset();
  }
  std::unique_ptr<qxml::Thread> thread;
  try {
    thread = std::make_unique<qxml::Thread>();
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  qxml::Thread* raw = thread.get();
  // Stored before the thread runs, so a closer called on the thread itself
  // finds it in its slot.
  *slot = std::move(thread);
  const bool started = raw->Start([this, raw, body = std::move(body)] {
    t_workerOwner = this;
    t_workerThread = raw;
    body();
    t_workerOwner = nullptr;
    t_workerThread = nullptr;
  });
  if (!started) {
    slot->reset();
    return E_FAIL;
  }
  return S_OK;
}

DWORD CMediaLibrary::StopWorkerThread(std::unique_ptr<qxml::Thread>* slot, DWORD timeoutMs) {
  if (slot == nullptr || *slot == nullptr) return 0;
  qxml::Thread* thread = slot->get();
  // A thread cannot wait for its own end: it returns to its loop, finds its
  // stop flag and ends by itself.
  // (Told by the thread-local marker: the thread object itself may still be
  // being filled in by StartWorkerThread when the thread first runs.)
  if (t_workerThread == thread) return 0;
  if (!thread->Join(timeoutMs)) return qxml::ERROR_TIMEOUT;
  slot->reset();
  return 0;
}

bool CMediaLibrary::IsOnOwnWorkerThread() const { return t_workerOwner == this; }

BOOL CMediaLibrary::CheckIsProcessExistByName(const WCHAR* exeName, DWORD* pid) {
  return qxml::CheckIsProcessExistByName(exeName, pid);
}
