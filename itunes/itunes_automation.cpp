/*
 * Works with iTunes playlists and tracks over COM and keeps a few iTunes settings in the registry.
 * A playlist or track method takes m_lock, sets up a CallScope and has CheckITunesInstance fill
 * the three shared pointers, directly or through PlaylistTracks. It then does its work on local
 * references, and the scope drops the shared ones on return. The stored status steers all this:
 * with some values CheckITunesInstance refuses before any COM object is created, so
 * SetITunesStatus decides whether later playlist calls can work. The launch, install and settings
 * methods use neither the lock nor the shared pointers.
 */
#include "itunes/itunes_automation.h"

#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace qxml {

namespace {

// Capacity, in UTF-16 units, that CopyBstr assumes for its destination, so a record field passed
// to it must be at least this long. LaunchITunes also uses it to bound the program path.
constexpr size_t kTextUnits = 1024;

// Copies the text of s (NULL: empty) into a record's text field.
void CopyBstr(WCHAR* dst, BSTR s) { (void)WcsCopy(dst, kTextUnits, ScopedBstr::ViewOf(s)); }

// Releases the held references of one call, whatever its outcome.
class CallScope {
 public:
  // Declare it after the lock guard: locals are destroyed in reverse order, so the shared pointers
  // are then released while m_lock is still held. ComPtr locals declared after the scope let go of
  // their playlists and tracks before that.
  explicit CallScope(ITunesAutomation* owner) : owner_(owner) {}
  ~CallScope() { owner_->ReleaseITunesInstance(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  ITunesAutomation* owner_;
};

}  // namespace

// Goes from the playlist collection up to the application, the reverse of the order of creation.
// Clearing the pointers makes a repeated call harmless, which matters because a failed
// CheckITunesInstance may already have released them before CallScope and the destructor do so
// again.
void ITunesAutomation::ReleaseITunesInstance() {
  if (m_pPlaylists != nullptr) m_pPlaylists->Release();
  if (m_pLibrarySource != nullptr) m_pLibrarySource->Release();
  if (m_pITunesApp != nullptr) m_pITunesApp->Release();
  m_pPlaylists = nullptr;
  m_pLibrarySource = nullptr;
  m_pITunesApp = nullptr;
}

HRESULT ITunesAutomation::CheckITunesInstance() {
  // Statuses 0, 1 and 3 refuse the call. 2 and 4 go on, and so does -1, so a status that was never
  // stored does not block access.
  const int status = GetITunesStatus();
  if (status == 0 || status == 1 || status == 3) return E_FAIL;
  HRESULT hr = S_OK;
  if (m_pITunesApp == nullptr) {
    hr = CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes,
                          reinterpret_cast<void**>(&m_pITunesApp));
    // Success is accepted only together with a pointer, since the code below dereferences it at
    // once. A pointer delivered along with a failure is released here so that it is not kept.
    if (FAILED(hr) || m_pITunesApp == nullptr) {
      DebugLogW(u"[CMediaLibrary][CheckITunesInstance] Fail to create iTunes Instance \n");
      if (m_pITunesApp != nullptr) m_pITunesApp->Release();
      m_pITunesApp = nullptr;
      return E_FAIL;
    }
  }
  if (m_pLibrarySource == nullptr) {
    hr = m_pITunesApp->get_LibrarySource(&m_pLibrarySource);
    if (FAILED(hr) || m_pLibrarySource == nullptr) {
      DebugLogW(
          u"[CMediaLibrary][CheckITunesInstance] Fail to get iTunes library source instance \n");
      // Drops the application obtained above as well, so a failure leaves either all three
      // pointers set or none.
      ReleaseITunesInstance();
      return E_FAIL;
    }
  }
  if (m_pPlaylists == nullptr) {
    hr = m_pLibrarySource->get_Playlists(&m_pPlaylists);
    if (FAILED(hr) || m_pPlaylists == nullptr) {
      DebugLogW(
          u"[CMediaLibrary][CheckITunesInstance] Fail to get iTunes Play list Collection instance "
          u"\n");
      ReleaseITunesInstance();
      return E_FAIL;
    }
  }
  return hr;
}

// Needs m_pPlaylists to be set, so CheckITunesInstance must have succeeded first. The search is
// linear and the first match wins.
HRESULT ITunesAutomation::FindPlaylist(uint32_t playlistID, IITPlaylist** out) {
  *out = nullptr;
  LONG count = 0;
  if (FAILED(m_pPlaylists->get_Count(&count))) return E_FAIL;
  // The collection counts from 1, hence the inclusive upper bound. An item that cannot be fetched
  // is skipped and does not end the search.
  for (LONG i = 1; i <= count; ++i) {
    IITPlaylist* playlist = nullptr;
    if (FAILED(m_pPlaylists->get_Item(i, &playlist)) || playlist == nullptr) {
      if (playlist != nullptr) playlist->Release();
      continue;
    }
    LONG id = 0;
    if (SUCCEEDED(playlist->get_PlaylistID(&id)) && static_cast<uint32_t>(id) == playlistID) {
      *out = playlist;
      // The reference from get_Item passes to the caller here, which is why this path alone does
      // not release a fetched playlist.
      return S_OK;
    }
    playlist->Release();
  }
  return E_FAIL;
}

HRESULT ITunesAutomation::GetITunesPlaylistCount(int* count) {
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  if (FAILED(CheckITunesInstance())) return E_FAIL;
  LONG n = 0;
  const HRESULT hr = m_pPlaylists->get_Count(&n);
  // A null count is accepted, and the call then only reports whether the collection could be
  // counted.
  if (SUCCEEDED(hr) && count != nullptr) *count = static_cast<int>(n);
  return hr;
}

HRESULT ITunesAutomation::GetITunesPlaylistInfo(int index, ITunesPlaylistInfo* info) {
  if (info == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  if (FAILED(CheckITunesInstance())) return E_FAIL;
  // From here on the record is filled piece by piece. A failed read of the name, id, kind or track
  // count leaves the caller's old value in that field and the call still returns S_OK, so callers
  // should clear the record beforehand.
  info->index = static_cast<uint32_t>(index);
  ComPtr<IITPlaylist> playlist;
  const HRESULT hr = m_pPlaylists->get_Item(index, playlist.out());
  if (FAILED(hr)) return hr;
  if (!playlist) return S_OK;
  {
    ScopedBstr name;
    if (SUCCEEDED(playlist->get_Name(name.out()))) CopyBstr(info->name, name.get());
  }
  LONG id = 0;
  if (SUCCEEDED(playlist->get_PlaylistID(&id))) info->playlistID = static_cast<uint32_t>(id);
  int kind = 0;
  if (SUCCEEDED(playlist->get_Kind(&kind))) {
    // A kind outside 0 to 5 is stored as 0.
    info->kind = (kind >= 0 && kind <= 5) ? static_cast<uint32_t>(kind) : 0;
  }
  ComPtr<IITUserPlaylist> user;
  if (SUCCEEDED(playlist->QueryInterface(IID_IITUserPlaylist, user.outVoid())) && user) {
    int special = -1;
    // Stored one higher than iTunes reports it, so that 0 is free to mean no special kind: 0
    // becomes 1 and 9 becomes 10, while a failed read or a value such as 12 gives 0.
    info->specialKind = (SUCCEEDED(user->get_SpecialKind(&special)) && special >= 0 && special <= 9)
                            ? static_cast<uint32_t>(special + 1)
                            : 0;
    VARIANT_BOOL smart = VARIANT_FALSE;
    info->isSmart = (SUCCEEDED(user->get_Smart(&smart)) && smart == VARIANT_TRUE) ? 1 : 0;
  } else {
    info->specialKind = 0;
    info->isSmart = 0;
  }
  ComPtr<IITTrackCollection> tracks;
  if (SUCCEEDED(playlist->get_Tracks(tracks.out())) && tracks) {
    LONG n = 0;
    if (SUCCEEDED(tracks->get_Count(&n))) info->trackCount = static_cast<uint32_t>(n);
  }
  return S_OK;
}

HRESULT ITunesAutomation::GetITunesPlaylistTrackCount(uint32_t playlistID, int* count) {
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  ComPtr<IITTrackCollection> tracks;
  if (FAILED(PlaylistTracks(playlistID, tracks.out()))) return E_FAIL;
  LONG n = 0;
  if (FAILED(tracks->get_Count(&n))) return E_FAIL;
  if (count != nullptr) *count = static_cast<int>(n);
  return S_OK;
}

// Leaves the three shared pointers held on success, so the caller needs a CallScope as well as the
// lock. The returned collection has its own reference and outlives the local playlist.
HRESULT ITunesAutomation::PlaylistTracks(uint32_t playlistID, IITTrackCollection** tracks) {
  *tracks = nullptr;
  if (FAILED(CheckITunesInstance())) return E_FAIL;
  ComPtr<IITPlaylist> playlist;
  if (FAILED(FindPlaylist(playlistID, playlist.out()))) return E_FAIL;
  if (FAILED(playlist->get_Tracks(tracks)) || *tracks == nullptr) {
    if (*tracks != nullptr) (*tracks)->Release();
    *tracks = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

void ITunesAutomation::ReadTrack(IITTrackCollection* tracks, LONG index, ITunesTrackInfo* entry) {
  // Stays E_FAIL if the track cannot be fetched, and the other fields are then left as they were.
  entry->hr = E_FAIL;
  ComPtr<IITTrack> track;
  if (FAILED(tracks->get_Item(index, track.out())) || !track) return;
  entry->hr = S_OK;
  // Cleared first because failed property reads below are ignored: a track whose artist cannot be
  // read still reports S_OK, with an empty artist.
  entry->trackDatabaseID = 0;
  entry->duration = 0;
  entry->name[0] = 0;
  entry->location[0] = 0;
  entry->album[0] = 0;
  entry->artist[0] = 0;
  entry->albumArtist[0] = 0;
  LONG n = 0;
  if (SUCCEEDED(track->get_TrackDatabaseID(&n))) entry->trackDatabaseID = static_cast<uint32_t>(n);
  if (SUCCEEDED(track->get_Duration(&n))) entry->duration = static_cast<uint32_t>(n);
  {
    ScopedBstr s;
    if (SUCCEEDED(track->get_Name(s.out())) && s.get() != nullptr) CopyBstr(entry->name, s.get());
    if (SUCCEEDED(track->get_Album(s.out())) && s.get() != nullptr) CopyBstr(entry->album, s.get());
    if (SUCCEEDED(track->get_Artist(s.out())) && s.get() != nullptr) {
      CopyBstr(entry->artist, s.get());
    }
  }
  ComPtr<IITFileOrCDTrack> file;
  // Location and album artist come from this further interface, so a track without it keeps both
  // texts empty.
  if (SUCCEEDED(track->QueryInterface(IID_IITFileOrCDTrack, file.outVoid())) && file) {
    ScopedBstr s;
    if (SUCCEEDED(file->get_Location(s.out())) && s.get() != nullptr) {
      CopyBstr(entry->location, s.get());
    }
    if (SUCCEEDED(file->get_AlbumArtist(s.out())) && s.get() != nullptr) {
      CopyBstr(entry->albumArtist, s.get());
    }
  }
}

HRESULT ITunesAutomation::GetITunesTrackInfo(uint32_t playlistID, int index,
                                             ITunesTrackInfo* entry) {
  if (entry == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  ComPtr<IITTrackCollection> tracks;
  if (FAILED(PlaylistTracks(playlistID, tracks.out()))) return E_FAIL;
  entry->playlist.playlistID = playlistID;
  entry->trackIndex = static_cast<uint32_t>(index);
  LONG n = 0;
  if (SUCCEEDED(tracks->get_Count(&n))) entry->playlist.trackCount = static_cast<uint32_t>(n);
  // The outcome for the track itself is in entry->hr. S_OK from this method only means that the
  // playlist and its track collection were found.
  ReadTrack(tracks.get(), index, entry);
  return S_OK;
}

HRESULT ITunesAutomation::GetITunesTrackInfos(uint32_t playlistID, int startIndex, int count,
                                              ITunesTrackInfo* entries) {
  if (startIndex == 0) return E_FAIL;
  // The array's length is the caller's promise; a negative one is no
  // length at all.
  if (count < 0 || (count > 0 && entries == nullptr)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  ComPtr<IITTrackCollection> tracks;
  if (FAILED(PlaylistTracks(playlistID, tracks.out()))) return E_FAIL;
  LONG n = 0;
  if (FAILED(tracks->get_Count(&n))) n = 0;
  for (int k = 0; k < count; ++k) {
    ITunesTrackInfo* entry = &entries[k];
    // Added in 64 bits because startIndex plus k could overflow an int.
    const int64_t i = static_cast<int64_t>(startIndex) + k;
    entry->hr = E_FAIL;
    // Entries past the end keep E_FAIL and are otherwise untouched. With 5 tracks, startIndex 3
    // and count 4, entries 0 to 2 receive tracks 3 to 5 and entry 3 only its hr. If the count
    // could not be read, n is 0 and every positive index ends here.
    if (i > n) continue;
    entry->playlist.playlistID = playlistID;
    entry->playlist.trackCount = static_cast<uint32_t>(n);
    entry->trackIndex = static_cast<uint32_t>(i);
    ReadTrack(tracks.get(), static_cast<LONG>(i), entry);
  }
  return S_OK;
}

HRESULT ITunesAutomation::CreateITunesPlaylist(const WCHAR* name, const WCHAR** paths, int count) {
  if (name == nullptr || name[0] == 0) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  if (FAILED(CheckITunesInstance())) return E_FAIL;
  ComPtr<IITPlaylist> playlist;
  {
    ScopedBstr bname(SysAllocString(name));
    if (bname.get() == nullptr) return E_OUTOFMEMORY;
    if (FAILED(m_pITunesApp->CreatePlaylist(bname.get(), playlist.out())) || !playlist) {
      return E_FAIL;
    }
  }
  ComPtr<IITUserPlaylist> user;
  // The playlist exists by now, so the result stays S_OK even if it cannot take files or some
  // paths are skipped or not added. Callers cannot tell from the result how many files went in.
  if (FAILED(playlist->QueryInterface(IID_IITUserPlaylist, user.outVoid())) || !user) return S_OK;
  for (int i = 0; paths != nullptr && i < count; ++i) {
    if (paths[i] == nullptr || paths[i][0] == 0) continue;
    ScopedBstr path(SysAllocString(paths[i]));
    if (path.get() == nullptr) continue;
    ComPtr<IITOperationStatus> status;
    (void)user->AddFile(path.get(), status.out());
  }
  return S_OK;
}

HRESULT ITunesAutomation::DeleteITunesPlaylist(uint32_t playlistID) {
  std::lock_guard<std::mutex> guard(m_lock);
  CallScope scope(this);
  if (FAILED(CheckITunesInstance())) return E_FAIL;
  ComPtr<IITPlaylist> playlist;
  if (FAILED(FindPlaylist(playlistID, playlist.out()))) return E_FAIL;
  return SUCCEEDED(playlist->Delete()) ? S_OK : E_FAIL;
}

HRESULT ITunesAutomation::LaunchITunes() {
  if (CheckIsProcessExistByName(u"iTunes.exe", nullptr)) return S_OK;
  std::u16string program;
  {
    RegKey key;
    if (key.Open(RegRoot::kLocalMachine, kITunesInstallKey) != ERROR_SUCCESS) return E_FAIL;
    // A failed read becomes an empty text, which the length test below turns into E_FAIL. A path
    // of 1024 units or more is cut to 1023.
    if (key.QueryString(u"", &program) != ERROR_SUCCESS) program.clear();
    if (program.size() >= kTextUnits) program.resize(kTextUnits - 1);
  }
  if (program.size() < 2) return E_FAIL;
  // The program is started from its path alone (no shell, no arguments).
  std::string posix;
  if (!WindowsToPosixPath(program, &posix)) return E_FAIL;
  if (!StartDetachedProcess({posix})) {
    DebugLogW(u"[CMediaLibrary][LaunchITunes] Cannot start %s\n", program);
    return E_FAIL;
  }
  // The minimise request goes to the service, which only a client-mode
  // library has; here there is none to ask.
  return S_OK;
}

// Tests only that the key opens, not that it names a usable program, so LaunchITunes can still
// fail after S_OK here.
HRESULT ITunesAutomation::IsITunesInstalled() {
  RegKey key;
  return key.Open(RegRoot::kLocalMachine, kITunesInstallKey) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

int ITunesAutomation::GetITunesStatus() {
  RegKey key;
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) return -1;
  DWORD value = 0;
  if (key.QueryDword(u"ITunesStatus", &value) != ERROR_SUCCESS) return -1;
  // The value is unsigned, so one comparison covers the range: 4 is returned as 4, while 5 or
  // 0xFFFFFFFF gives -1, the same as a missing value.
  return value <= 4 ? static_cast<int>(value) : -1;
}

LONG ITunesAutomation::SetITunesStatus(int status) {
  RegKey key;
  const LONG opened = ctx_->OpenQXMLRegKey(&key, false, u"");
  if (opened != ERROR_SUCCESS) return opened;
  // A status outside 0 to 4 is not written, and the result is then just that of closing the key,
  // so success does not prove that the status changed.
  if (status >= 0 && status <= 4) {
    const LONG written = key.SetDword(u"ITunesStatus", static_cast<DWORD>(status));
    // The write error is returned in preference to whatever closing the key reports.
    if (written != ERROR_SUCCESS) {
      (void)key.Close();
      return written;
    }
  }
  return key.Close();
}

BOOL ITunesAutomation::GetSyncITunesXML() {
  RegKey key;
  // A key or value that cannot be read counts as switched off, and callers cannot tell that from a
  // stored 0.
  if (ctx_->OpenQXMLRegKey(&key, false, u"") != ERROR_SUCCESS) return FALSE;
  DWORD value = 0;
  if (key.QueryDword(u"SyncITunesXML", &value) != ERROR_SUCCESS) return FALSE;
  return value != 0 ? TRUE : FALSE;
}

}  // namespace qxml
