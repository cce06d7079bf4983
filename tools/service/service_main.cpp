// MusicQXMLSvc.exe: the service process of client mode. It creates a
// library object in local mode from the QXML.ini beside it and serves the
// API pipe "\\.\pipe\<user>_<ApplicationName>_MediaLibrary" for the
// processes of its user (qxml::PipeService).
//
// One service per user and application name: a second start finds the
// lock held, exits 0 and leaves the first serving. SIGTERM (or SIGINT)
// ends it; so does [Service] IdleExitSeconds (default 600; 0 never) without
// a client. Either way the catalogue is committed before it exits.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/folders.h"
#include "core/ini.h"
#include "platform/local_socket.h"
#include "platform/named_mutex.h"
#include "platform/text.h"
#include "server/media_library.h"
#include "server/service_host.h"
#include "service/pipe_service.h"

namespace {

constexpr int kDefaultIdleExitSeconds = 600;

}  // namespace

int main() {
  // The signals are taken by one waiting thread; every other thread has
  // them blocked. A write to a closed client never raises SIGPIPE.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  HRESULT hr = E_FAIL;
  CUnknown* unk = CMediaLibrary::CreateInstance(nullptr, &hr);
  if (unk == nullptr) return 1;
  auto* lib = static_cast<CMediaLibrary*>(unk);
  lib->NonDelegatingAddRef();
  int status = 0;
  if (FAILED(lib->Initialize(0, 0))) {
    std::fprintf(stderr, "MusicQXMLSvc: the library cannot be initialised\n");
    status = 1;
  }
  lib->SetLocalDatabaseMode(1);
  std::u16string user;
  const std::u16string app = lib->Settings().ApplicationName;
  if (status == 0 && (!qxml::GetUserLoginName(&user) || app.empty())) {
    std::fprintf(stderr, "MusicQXMLSvc: no [General] ApplicationName in QXML.ini\n");
    status = 1;
  }
  const std::u16string base = user + u"_" + app;
  std::unique_ptr<qxml::NamedMutex> instance;
  if (status == 0) {
    instance = qxml::NamedMutex::Create(u"QXMLSvc_" + base);
    if (instance == nullptr) {
      std::fprintf(stderr, "MusicQXMLSvc: cannot use the runtime folder\n");
      status = 1;
    } else if (instance->Wait(0) != qxml::WAIT_OBJECT_0) {
      // Another service serves this user already.
      instance.reset();
      lib->NonDelegatingRelease();
      return 0;
    }
  }
  if (status != 0) {
    lib->NonDelegatingRelease();
    return status;
  }
  const std::u16string iniPath = qxml::GetIniFilePath();
  CINI ini(iniPath.c_str());
  int idle = ini.GetInt(u"Service", u"IdleExitSeconds", kDefaultIdleExitSeconds);
  if (idle < 0) idle = 0;

  {
    qxml::LibraryServiceHost host(lib);
    qxml::PipeService service(&host, base, static_cast<DWORD>(idle) * 1000u);
    std::string error;
    if (!service.Start(&error)) {
      std::fprintf(stderr, "MusicQXMLSvc: %s\n", error.c_str());
      status = 1;
    } else {
      lib->SetNotificationSink(&service);
      lib->SetCallback(&qxml::PipeService::HostCallbackToEvents, &service);
      std::atomic<bool> done{false};
      std::thread signals([&] {
        timespec slice{0, 200 * 1000 * 1000};
        while (!done.load()) {
          if (sigtimedwait(&stopSignals, nullptr, &slice) > 0) {
            service.Stop();
            return;
          }
        }
      });
      service.Run();
      done.store(true);
      signals.join();
      lib->SetNotificationSink(nullptr);
      lib->SetCallback(nullptr, nullptr);
    }
  }
  (void)lib->CommitAll();
  lib->Uninitialize();
  lib->NonDelegatingRelease();
  return status;
}
