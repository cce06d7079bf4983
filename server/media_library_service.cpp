// The service connection's methods of the library object: making and
// closing the connection and the calls forwarded to the service process
// (qxml::ServiceClient, service/). Without a pipe client (client mode not
// connected, or local mode) the forwarded calls fail with E_FAIL.
#include "core/interface_guard.h"
#include "server/media_library.h"

HRESULT CMediaLibrary::InitConnection(uint32_t, int tries) {
  return qxml::GuardedCall(u"InitConnection", [&] {
    const HRESULT hr = m_service.InitConnection(tries);
    // The database operations go to the service from now on (outside
    // local mode).
    m_database.SetServiceConnection(m_service.Connection());
    return hr;
  });
}

HRESULT CMediaLibrary::CloseConnection() {
  return qxml::GuardedCall(u"CloseConnection", [&] {
    m_database.SetServiceConnection(nullptr);
    return m_service.CloseConnection();
  });
}

HRESULT CMediaLibrary::SetModulePriority(uint32_t priority) {
  return qxml::GuardedCall(u"SetModulePriority",
                           [&] { return m_service.SetModulePriority(priority); });
}

HRESULT CMediaLibrary::RegisterMonitorFolder(const WCHAR* path, uint32_t a2, uint32_t a3) {
  return qxml::GuardedCall(u"RegisterMonitorFolder",
                           [&] { return m_service.RegisterMonitorFolder(path, a2, a3); });
}

HRESULT CMediaLibrary::UnRegisterMonitorFolder(const WCHAR* path) {
  return qxml::GuardedCall(u"UnRegisterMonitorFolder",
                           [&] { return m_service.UnRegisterMonitorFolder(path); });
}

HRESULT CMediaLibrary::CancelSearchTask() {
  return qxml::GuardedCall(u"CancelSearchTask", [&] { return m_service.CancelSearchTask(); });
}

HRESULT CMediaLibrary::GetLastBackgroundScanFolderSvc(WCHAR* buffer) {
  return qxml::GuardedCall(u"GetLastBackgroundScanFolderSvc",
                           [&] { return m_service.GetLastBackgroundScanFolderSvc(buffer); });
}

HRESULT CMediaLibrary::SetSyncITunesXML(uint32_t value) {
  return qxml::GuardedCall(u"SetSyncITunesXML", [&] { return m_service.SetSyncITunesXML(value); });
}

HRESULT CMediaLibrary::GetITunesPlstContentSvc(const WCHAR* playlistPersistentId, int startIndex,
                                               uint32_t count, ITunesTrackInfo* items) {
  return qxml::GuardedCall(u"GetITunesPlstContentSvc", [&] {
    return m_service.GetITunesPlstContentSvc(playlistPersistentId, startIndex, count, items);
  });
}
