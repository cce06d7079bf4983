// The iTunes methods of the library object: forwards to qxml::ITunesSync
// (the sync thread and the playlist content) and qxml::ITunesAutomation
// (registry state, launch and the iTunes automation), itunes/.
#include "core/interface_guard.h"
#include "media/sort_key.h"
#include "scan/commit_stop.h"
#include "server/media_library.h"

// Connects the library object to its two iTunes members. Sync requests and playlist content looked
// up by text id go to m_itunesSync, while numeric playlist ids, launching and the status calls go
// to m_itunesAutomation. The forwarding calls run inside a guard: those returning an HRESULT use
// GuardedCall, and the others use GuardedCallOr with a fallback of their own return type.
// SyncServicesImpl supplies batch commits and sort keys, handing them to the batcher and to the
// shared sort-key function.
void CMediaLibrary::SyncServicesImpl::CommitBatch(RecordBatchSet* set, int32_t location,
                                                  uint32_t flags, uint32_t threshold,
                                                  const std::atomic<int32_t>* stopFlag) {
  // The guard object needs a name: an unnamed temporary would be destroyed at the end of this
  // line, before the commit runs. The flag behind stopFlag must stay alive until CommitBatch
  // returns.
  qxml::ScopedCommitStopFlag stop(stopFlag);
  batcher_->CommitBatch(set, location, flags, threshold);
}

std::u16string CMediaLibrary::SyncServicesImpl::MakeSortKey(const std::u16string& text,
                                                            uint32_t flags) {
  // The qxml:: prefix matters, since the bare name would find this method again and recurse
  // without end.
  return qxml::MakeSortKey(text, flags);
}

// Calling this does nothing, so it cannot be used to reset a sync that has already run.
void CMediaLibrary::InitialITunesManagerDefaultValue() {
  // The sync state is made with the object (m_itunesSync): no thread, no
  // reader, both maps empty, the maps to be loaded on the first sync.
}

// The sync side is shut down before the automation instance is released; keep this order when
// adding steps.
void CMediaLibrary::UninitialITunesManager() {
  m_itunesSync.UninitialITunesManager();
  m_itunesAutomation.ReleaseITunesInstance();
}

// clang-format off
HRESULT CMediaLibrary::TriggerITunesSync(BOOL rebuild) { return qxml::GuardedCall(u"TriggerITunesSync", [&] { return m_itunesSync.TriggerITunesSync(rebuild); }); }
// This id is text, while the track calls below take a numeric playlist id; the two are not
// interchangeable.
HRESULT CMediaLibrary::GetITunesPLSTContent(const WCHAR* id, int start, uint32_t count, ITunesTrackInfo* items) { return qxml::GuardedCall(u"GetITunesPLSTContent", [&] { return m_itunesSync.GetITunesPLSTContent(id, start, count, items); }); }
HRESULT CMediaLibrary::GetITunesPlaylistCount(int* count) { return qxml::GuardedCall(u"GetITunesPlaylistCount", [&] { return m_itunesAutomation.GetITunesPlaylistCount(count); }); }
HRESULT CMediaLibrary::GetITunesPlaylistInfo(int index, ITunesPlaylistInfo* info) { return qxml::GuardedCall(u"GetITunesPlaylistInfo", [&] { return m_itunesAutomation.GetITunesPlaylistInfo(index, info); }); }
HRESULT CMediaLibrary::GetITunesPlaylistTrackCount(uint32_t id, int* count) { return qxml::GuardedCall(u"GetITunesPlaylistTrackCount", [&] { return m_itunesAutomation.GetITunesPlaylistTrackCount(id, count); }); }
HRESULT CMediaLibrary::GetITunesTrackInfo(uint32_t id, int index, ITunesTrackInfo* entry) { return qxml::GuardedCall(u"GetITunesTrackInfo", [&] { return m_itunesAutomation.GetITunesTrackInfo(id, index, entry); }); }
HRESULT CMediaLibrary::GetITunesTrackInfos(uint32_t id, int start, int count, ITunesTrackInfo* entries) { return qxml::GuardedCall(u"GetITunesTrackInfos", [&] { return m_itunesAutomation.GetITunesTrackInfos(id, start, count, entries); }); }
HRESULT CMediaLibrary::CreateITunesPlaylist(const WCHAR* name, const WCHAR** paths, int count) { return qxml::GuardedCall(u"CreateITunesPlaylist", [&] { return m_itunesAutomation.CreateITunesPlaylist(name, paths, count); }); }
HRESULT CMediaLibrary::DeleteITunesPlaylist(uint32_t id) { return qxml::GuardedCall(u"DeleteITunesPlaylist", [&] { return m_itunesAutomation.DeleteITunesPlaylist(id); }); }
HRESULT CMediaLibrary::LaunchITunes() { return qxml::GuardedCall(u"LaunchITunes", [&] { return m_itunesAutomation.LaunchITunes(); }); }
// The result is a plain int, so -1 is the fallback given to the guard instead of an error HRESULT.
int CMediaLibrary::GetITunesStatus() { return qxml::GuardedCallOr(u"GetITunesStatus", -1, [&] { return m_itunesAutomation.GetITunesStatus(); }); }
// This returns a Win32 error code, not an HRESULT. Such codes are positive, so FAILED() would take
// an error for success; compare with zero instead.
LONG CMediaLibrary::SetITunesStatus(int status) { return qxml::GuardedCallOr(u"SetITunesStatus", static_cast<LONG>(qxml::ERROR_OUTOFMEMORY), [&] { return m_itunesAutomation.SetITunesStatus(status); }); }
// Test this with SUCCEEDED() or FAILED(), not as a boolean: S_OK is 0 and would read as false.
HRESULT CMediaLibrary::IsITunesInstalled() { return qxml::GuardedCall(u"IsITunesInstalled", [&] { return m_itunesAutomation.IsITunesInstalled(); }); }
// With FALSE as the fallback, a failed call looks the same as a setting that is off. The matching
// SetSyncITunesXML goes through m_service instead and fails without a service connection.
BOOL CMediaLibrary::GetSyncITunesXML() { return qxml::GuardedCallOr(u"GetSyncITunesXML", BOOL{FALSE}, [&] { return m_itunesAutomation.GetSyncITunesXML(); }); }
// clang-format on
