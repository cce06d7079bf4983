// The rows supplied by the host (forwards to qxml::HostRowsWriter).
#include "core/interface_guard.h"
#include "server/media_library.h"

// Passes video details, thumbnails, playlists and music tracks from the host to m_hostRows, each
// call inside qxml::GuardedCall. Arguments are neither checked nor changed on the way, so null
// pointers and negative counts reach the writer as they are.
HRESULT CMediaLibrary::UpdateVideoInfo(const WCHAR* path, int location, uint64_t duration,
                                       uint32_t width, uint32_t height, uint32_t aspectRatioX,
                                       uint32_t aspectRatioY) {
  return qxml::GuardedCall(u"UpdateVideoInfo", [&] {
    return m_hostRows.UpdateVideoInfo(path, location, duration, width, height, aspectRatioX,
                                      aspectRatioY);
  });
}

// The size travels beside the data pointer as a signed int and must describe the buffer the caller
// really passed.
HRESULT CMediaLibrary::SetVideoThumbnail(const WCHAR* path, int location, uint32_t flags,
                                         const uint8_t* data, int size, uint64_t modifyDate,
                                         uint32_t resolution) {
  return qxml::GuardedCall(u"SetVideoThumbnail", [&] {
    return m_hostRows.SetVideoThumbnail(path, location, flags, data, size, modifyDate,
                                        resolution);
  });
}

// One count is all the writer receives for both arrays, entries and ids. The entries are not
// const, so callers should not assume they come back unchanged.
HRESULT CMediaLibrary::AddOrUpdateMediaPlayLists(AddedPlayListInfo* entries, int count,
                                                 int* ids) {
  return qxml::GuardedCall(u"AddOrUpdateMediaPlayLists", [&] {
    return m_hostRows.AddOrUpdateMediaPlayLists(entries, count, ids);
  });
}

HRESULT CMediaLibrary::DeleteAddedMediaPlayLists(uint32_t mode, const WCHAR* text) {
  return qxml::GuardedCall(u"DeleteAddedMediaPlayLists",
                           [&] { return m_hostRows.DeleteAddedMediaPlayLists(mode, text); });
}

HRESULT CMediaLibrary::AddOrUpdateMusicTracks(AddedTrackInfo* entries, int count, int* ids) {
  return qxml::GuardedCall(u"AddOrUpdateMusicTracks", [&] {
    return m_hostRows.AddOrUpdateMusicTracks(entries, count, ids);
  });
}

// Has the same mode and text pair as DeleteAddedMediaPlayLists, but calls the writer's method for
// tracks.
HRESULT CMediaLibrary::DeleteAddedMusicTracks(uint32_t mode, const WCHAR* text) {
  return qxml::GuardedCall(u"DeleteAddedMusicTracks",
                           [&] { return m_hostRows.DeleteAddedMusicTracks(mode, text); });
}
