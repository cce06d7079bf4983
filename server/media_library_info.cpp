// The small read-back methods: extension lists and media types, thumbnail
// sizes, the video date-time format, the scan exclusion list, the database
// folder, the export progress, the local-mode switch and the reserved slots.
#include <string_view>

#include "platform/text.h"
#include "core/interface_guard.h"
#include "server/media_library.h"

namespace {

// The extension of the last component of a path, with its dot ("" when
// there is none), as the runtime's path splitting gives it.
std::u16string_view ExtensionOf(std::u16string_view path) {
  // Both kinds of slash end a folder name, so a dot in a folder is not taken for an extension: for
  // "C:\v1.2\song" name is "song" and the result is empty.
  const size_t sep = path.find_last_of(u"\\/");
  const std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
  // The last dot counts, so "a.tar.gz" gives ".gz", and "song." gives "." rather than an empty
  // view. The result points into path and must not outlive its text.
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

// The media type whose list holds key ("|EXT|"), searched in the order
// picture, music, video, playlist, shortcut; 0 for none.
uint32_t FindInLists(const qxml::ExtensionLists& lists, const std::u16string& key) {
  // The bars in key stop partial matches: "|MP|" is not found inside "|MP3|". The search is
  // case-sensitive and the caller's key is upper case, so a list entry matches only in upper case
  // with a bar on each side. An extension present in two lists gets the type tested first.
  if (lists.Photo.find(key) != std::u16string::npos) return MEDIA_TYPE_PICTURE;
  if (lists.Music.find(key) != std::u16string::npos) return MEDIA_TYPE_MUSIC;
  if (lists.Video.find(key) != std::u16string::npos) return MEDIA_TYPE_VIDEO;
  if (lists.Playlist.find(key) != std::u16string::npos) return MEDIA_TYPE_PLAYLIST;
  if (lists.Linkfile.find(key) != std::u16string::npos) return MEDIA_TYPE_SHORTCUT;
  return MEDIA_TYPE_NONE;
}

}  // namespace

// The result points into m_settings, so the caller neither frees nor keeps it across a new
// Initialize. Only the Format lists can be reached here, not the AdditionalFormat ones.
const std::u16string* CMediaLibrary::ExtensionListOf(int kind) const {
  switch (kind) {
    case EXTENSION_LIST_MUSIC: return &m_settings.Format.Music;
    case EXTENSION_LIST_PHOTO: return &m_settings.Format.Photo;
    case EXTENSION_LIST_VIDEO: return &m_settings.Format.Video;
    case EXTENSION_LIST_PLAYLIST: return &m_settings.Format.Playlist;
    case EXTENSION_LIST_LINKFILE: return &m_settings.Format.Linkfile;
    default: return nullptr;
  }
}

HRESULT CMediaLibrary::GetExtensionList(int kind, WCHAR* dst, uint32_t len) {
  if (dst == nullptr) return E_POINTER;
  // No room even for the terminator.
  if (len == 0) return E_INVALIDARG;
  const std::u16string* list = ExtensionListOf(kind);
  // An unknown kind returns before the copy, so dst keeps its old content.
  if (list == nullptr) return E_FAIL;
  qxml::WcsCopy(dst, len, *list);
  return S_OK;
}

uint32_t CMediaLibrary::GetMediaTypeOfFile(const WCHAR* path, BOOL useAdditional, BOOL checkTRA,
                                           BOOL checkM4P) {
  return qxml::GuardedCallOr(u"GetMediaTypeOfFile", uint32_t{MEDIA_TYPE_NONE}, [&]() -> uint32_t {
    if (path == nullptr) return MEDIA_TYPE_NONE;
    const std::u16string_view whole(path);
    const std::u16string_view ext = ExtensionOf(whole);
    // This comes before the checkTRA test, so that test only sees paths whose last component has a
    // dot.
    if (ext.empty()) return MEDIA_TYPE_NONE;
    const std::u16string upperExt = qxml::ToUpper(ext);
    std::u16string key = u"|";
    // Copying from position 1 drops the dot: ".mp3" becomes ".MP3" and then the key "|MP3|".
    key.append(upperExt, 1, std::u16string::npos);
    key.push_back(u'|');
    // The Format lists are asked first, so AdditionalFormat can add extensions but cannot change
    // the type of one that Format already lists.
    uint32_t type = FindInLists(m_settings.Format, key);
    if (type != MEDIA_TYPE_NONE) return type;
    if (useAdditional) {
      type = FindInLists(m_settings.AdditionalFormat, key);
      if (type != MEDIA_TYPE_NONE) return type;
    }
    // The path exactly as passed in, not its file name.
    if (checkTRA && whole.size() >= 4 && qxml::EqualsNoCase(whole.substr(0, 4), u"TRA.")) {
      // "TRA.001" gets here, but "D:\TRA.001" does not, because its first four characters are
      // "D:\T".
      return MEDIA_TYPE_MUSIC;
    }
    // upperExt still has its dot, unlike key. A list that names M4P has already decided the type
    // by now, whatever checkM4P says.
    if (checkM4P && upperExt == u".M4P") return MEDIA_TYPE_MUSIC;
    return MEDIA_TYPE_NONE;
  });
}

HRESULT CMediaLibrary::GetVideoDateTimeFormat(int* year, int* month, int* date) {
  // All three pointers are tested before the first write, so a failed call changes none of them.
  // The stored settings can be any integer, but the caller gets just 1 or 0.
  if (year == nullptr || month == nullptr || date == nullptr) return E_POINTER;
  *year = m_settings.Video_GLOBAL_MediaYear != 0 ? 1 : 0;
  *month = m_settings.Video_GLOBAL_MediaMonth != 0 ? 1 : 0;
  *date = m_settings.Video_GLOBAL_MediaDate != 0 ? 1 : 0;
  return S_OK;
}

HRESULT CMediaLibrary::GetThumbnailSize(uint32_t kind, uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) return E_POINTER;
  const qxml::MediaLibrarySettings& s = m_settings;
  int w = 0;
  int h = 0;
  switch (kind) {
    case THUMBNAIL_SIZE_PIC_MINI: w = s.PicMiniThumbnailWidth; h = s.PicMiniThumbnailHeight; break;
    case THUMBNAIL_SIZE_PIC_SMALL: w = s.PicSmallThumbnailWidth; h = s.PicSmallThumbnailHeight; break;
    case THUMBNAIL_SIZE_PIC_MEDIUM: w = s.PicMediumThumbnailWidth; h = s.PicMediumThumbnailHeight; break;
    case THUMBNAIL_SIZE_PIC_LARGE: w = s.PicLargeThumbnailWidth; h = s.PicLargeThumbnailHeight; break;
    // Videos have one setting per size, used for both sides: a setting of 320 gives 320 by 320.
    case THUMBNAIL_SIZE_VIDEO_MEDIUM: w = h = s.VideoMediumThumbnailSize; break;
    case THUMBNAIL_SIZE_VIDEO_LARGE: w = h = s.VideoLargeThumbnailSize; break;
    // An unknown kind clears both outputs as well as failing, so a caller that ignores the result
    // sees 0 by 0 and not stale numbers.
    default:
      *width = 0;
      *height = 0;
      return E_FAIL;
  }
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return S_OK;
}

uint32_t CMediaLibrary::GetFilterPathCount() { return static_cast<uint32_t>(m_filterPaths.size()); }

// The pointer belongs to m_filterPaths and must not be freed. It stays usable because Initialize
// fills that list once and leaves it alone afterwards. An index past the end gives an empty
// string, not null, so loops should stop at GetFilterPathCount.
const WCHAR* CMediaLibrary::GetFilterPath(uint32_t index) {
  if (index >= m_filterPaths.size()) return u"";
  return m_filterPaths[index].c_str();
}

HRESULT CMediaLibrary::GetDatabaseFolder(WCHAR* buffer) {
  if (buffer == nullptr) return E_POINTER;
  // There is no length parameter: the caller's buffer must hold kIniValueMaxUnits characters, the
  // limit given to the copy.
  qxml::WcsCopy(buffer, qxml::kIniValueMaxUnits, m_strDatabaseFolder);
  return S_OK;
}

HRESULT CMediaLibrary::GetUpgradeProgress(int* percent) {
  return qxml::GuardedCall(u"GetUpgradeProgress",
                           [&] { return m_maintenance.GetUpgradeProgress(percent); });
}

void CMediaLibrary::SetLocalDatabaseMode(uint32_t on) {
  // Any nonzero value turns local mode on. While it is on, database operations stay off the
  // service connection that InitConnection sets.
  m_database.SetLocalDatabaseMode(on != 0);
}

// Reserved slots: what each answers is part of the interface.
HRESULT CMediaLibrary::Reserved19(uint32_t, uint32_t) { return S_OK; }
HRESULT CMediaLibrary::Reserved3(uint32_t) { return E_NOTIMPL; }
HRESULT CMediaLibrary::Reserved5(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT CMediaLibrary::Reserved9(uint32_t, uint32_t, uint32_t, uint32_t) { return S_OK; }
bool CMediaLibrary::Reserved6(uint32_t, uint32_t) { return false; }
