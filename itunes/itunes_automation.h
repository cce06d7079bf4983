// ITunesAutomation: the host's iTunes methods of the library object. The
// status and the sync switch live in the registry; the install check and
// the launch read the iTunes application's class registration; the
// playlist and track methods work through the iTunes application's
// automation interfaces (itunes_com.h), created for each call and released
// before it returns, so no iTunes object outlives a call.
//
// No iTunes application exists on Linux and the library registers none:
// unless some code of the process has put an iTunes class into the COM
// class table (platform/com_runtime.h), the playlist and track methods fail
// with E_FAIL ("Fail to create iTunes Instance").
//
// The methods that the service answers in client mode (the sync switch,
// the minimise request after a launch) behave as without a service
// connection.
//
// Threads: the methods run on the caller's thread; the playlist and track
// methods hold m_lock for their whole call (they share the three iTunes
// objects below), the others take no lock.
#ifndef QXML_ITUNES_ITUNES_AUTOMATION_H_
#define QXML_ITUNES_ITUNES_AUTOMATION_H_

#include <mutex>

#include "core/library_context.h"
#include "itunes/itunes_com.h"
#include "qxml/media_library.h"

namespace qxml {

// HKLM: the COM registration of the iTunes application class; its
// default value is the iTunes program's path.
inline constexpr const WCHAR* kITunesInstallKey =
    u"SOFTWARE\\Classes\\CLSID\\{DC0C2640-1415-4644-875C-6F4D769839BA}\\LocalServer32";

class ITunesAutomation {
 public:
  explicit ITunesAutomation(LibraryContext* ctx) : ctx_(ctx) {}
  ~ITunesAutomation() { ReleaseITunesInstance(); }
  ITunesAutomation(const ITunesAutomation&) = delete;
  ITunesAutomation& operator=(const ITunesAutomation&) = delete;

  // The IAgent methods of the same names.
  [[nodiscard]] HRESULT GetITunesPlaylistCount(int* count);
  [[nodiscard]] HRESULT GetITunesPlaylistInfo(int index, ITunesPlaylistInfo* info);
  [[nodiscard]] HRESULT GetITunesPlaylistTrackCount(uint32_t playlistID, int* count);
  [[nodiscard]] HRESULT GetITunesTrackInfo(uint32_t playlistID, int index, ITunesTrackInfo* entry);
  [[nodiscard]] HRESULT CreateITunesPlaylist(const WCHAR* name, const WCHAR** paths, int count);
  [[nodiscard]] HRESULT DeleteITunesPlaylist(uint32_t playlistID);
  [[nodiscard]] HRESULT LaunchITunes();
  [[nodiscard]] int GetITunesStatus();
  [[nodiscard]] LONG SetITunesStatus(int status);
  [[nodiscard]] HRESULT GetITunesTrackInfos(uint32_t playlistID, int startIndex, int count,
                                            ITunesTrackInfo* entries);
  [[nodiscard]] HRESULT IsITunesInstalled();
  [[nodiscard]] BOOL GetSyncITunesXML();

  // Releases the iTunes objects still held (IAgent::Uninitialize).
  void ReleaseITunesInstance();

 private:
  // Makes sure the application, its library source and the source's
  // playlist collection are held. Caller holds m_lock.
  [[nodiscard]] HRESULT CheckITunesInstance();
  // The playlist whose id is playlistID (one reference for the caller).
  [[nodiscard]] HRESULT FindPlaylist(uint32_t playlistID, IITPlaylist** out);
  // The iTunes objects, then the track collection of the playlist whose id
  // is playlistID (one reference for the caller). Caller holds m_lock.
  [[nodiscard]] HRESULT PlaylistTracks(uint32_t playlistID, IITTrackCollection** tracks);
  // The track at index (counted from 1) of tracks into entry, as
  // IAgent::GetITunesTrackInfo fills it.
  static void ReadTrack(IITTrackCollection* tracks, LONG index, ITunesTrackInfo* entry);

  LibraryContext* const ctx_;
  std::mutex m_lock;
  // Held only for the length of one call (guarded by m_lock).
  IiTunes* m_pITunesApp = nullptr;
  IITSource* m_pLibrarySource = nullptr;
  IITPlaylistCollection* m_pPlaylists = nullptr;
};

}  // namespace qxml

#endif  // QXML_ITUNES_ITUNES_AUTOMATION_H_
