/*
 * Turns one playlist file into a MediaPlayListInfo record on the caller's list. The wrapper asks
 * the lookup for a record in slot 0, hands the set to the pass and releases it afterwards, so the
 * set owns the record throughout. The pass fills the path, folder and date fields first; only for
 * a WPL file does it then read the XML and add title and counts. A file refused at that stage
 * leaves nothing on the list.
 */
#include "media/playlist.h"

#include "core/debug_log.h"
#include "core/utils.h"
#include "data/query_result.h"
#include "data/record.h"
#include "media/sort_key.h"
#include "platform/text.h"
#include "platform/files.h"
#include "platform/xml_document.h"

namespace qxml {
namespace {


// The length passed counts the terminating zero, so "abc" is handed over as 4 units.
void SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// Comments and the document-level node kinds (8 to 12, the DOM's bit 8).
bool Skipped(const XmlNode& n) { return (n.Type() & 8) != 0; }

}  // namespace

HRESULT ParseMediaPlayList(const std::string& posixPath, std::vector<std::u16string>* entries,
                           std::u16string* title, BOOL* isOwnPlaylist) {
  if (entries == nullptr || title == nullptr || isOwnPlaylist == nullptr) return E_FAIL;
  entries->clear();
  *isOwnPlaylist = FALSE;
  XmlDocument doc;
  if (!doc.Load(posixPath, kMaxPlaylistFileBytes)) {
    DebugLogW(u"[QXMediaLibrary] ParseMediaPlayList(): Failed to load %s", posixPath);
    return E_FAIL;
  }
  XmlNode root(nullptr);
  if (!doc.Root(&root)) return E_FAIL;
  // The root element's own name is not checked; only its head and body children matter.
  for (const XmlNode& part : root.Children()) {
    if (Skipped(part)) continue;
    const std::u16string name = part.Name();
    if (name == u"head") {
      for (const XmlNode& h : part.Children()) {
        if (Skipped(h)) continue;
        const std::u16string hn = h.Name();
        if (hn == u"title") {
          std::u16string text = h.Text();
          // The buffer needs one unit for the terminator: a title of 1023 units passes unchanged,
          // one of 1024 is cut.
          if (text.size() >= kPlaylistTitleUnits) {
            // Cut without splitting a surrogate pair.
            std::vector<char16_t> buf(kPlaylistTitleUnits);
            WcsCopy(buf.data(), buf.size(), text);
            text = buf.data();
          }
          *title = std::move(text);
        } else if (hn == u"tapdeck") {
          *isOwnPlaylist = TRUE;
        }
      }
    } else if (name == u"body") {
      // Just the direct seq children of body and their direct media children are read; a seq
      // nested in another seq adds no entries.
      for (const XmlNode& seq : part.Children()) {
        if (Skipped(seq) || seq.Name() != u"seq") continue;
        for (const XmlNode& item : seq.Children()) {
          if (Skipped(item)) continue;
          const std::u16string in = item.Name();
          if (in == u"media") {
            std::u16string src;
            // The type test keeps out a processing instruction named media, which is node type 7
            // and so gets past Skipped. A media element without src adds no entry.
            if (item.Type() == 1 && item.Attribute(u"src", &src)) entries->push_back(src);
          } else if (in == u"smartPlaylist") {
            return E_FAIL;
          }
        }
      }
    }
  }
  return S_OK;
}

int PlaylistPass::ParseMediaPlayListEx(CQueryResult* out, const ScanFileData& find,
                                       const WCHAR* fileName, const WCHAR* folder,
                                       const WCHAR* path, const WCHAR* ext, DWORD mask,
                                       DBLocation location) {
  if (fileName == nullptr || folder == nullptr || path == nullptr || ext == nullptr) {
    DebugLogW(u"[CMediaLibrary][ParseMediaPlayListEx] NULL path error");
    return 0;
  }
  ParseRecordSet set = {};
  // Fails when the stored date equals the file's. If no record could be created it still succeeds
  // with slot 0 empty, and the pass then does nothing.
  if (FAILED(IsMediaPlayListRecordExist(ctx_->Agent(), set, path, &find.lastWrite, &mask,
                                        location))) {
    ReleaseParseRecordSet(set);
    return 0;
  }
  // The result is dropped, so 1 means that the pass was run, not that a record was appended.
  ParseMediaPlayListPassEx(set, out, path, folder, ext, find);
  ReleaseParseRecordSet(set);
  return 1;
}

HRESULT PlaylistPass::ParseMediaPlayListPassEx(ParseRecordSet& set, CQueryResult* out,
                                               const WCHAR* path, const WCHAR* folder,
                                               const WCHAR* ext, const ScanFileData& find) {
  DebugLogW(u"[QXMediaLibrary][ParseMediaPlayListPassEx] Enter");
  IMediaLibraryRecord* info = set[0];
  if (info == nullptr || out == nullptr || path == nullptr || folder == nullptr ||
      ext == nullptr) {
    DebugLogW(u"[QXMediaLibrary][ParseMediaPlayListPassEx] Leave");
    return S_OK;
  }
  SetText(info, FID_MediaPlayListInfo_mediaName, find.fileName);
  std::u16string folderPath(folder);
  // A bare drive gets its backslash back, "C:" becoming "C:\", before both the watched-folder
  // checks and the stored folder path; "C:\MUSIC" stays as it is.
  if (folderPath.size() == 2 && folderPath[1] == u':') folderPath.push_back(u'\\');
  IAgent* agent = ctx_->Agent();
  info->SetFieldValue_DWORD(FID_MediaPlayListInfo_inPictureWatchingList,
                            agent->IsPathInWatchingList(MEDIA_TYPE_PICTURE, folderPath.c_str()) != 0);
  info->SetFieldValue_DWORD(FID_MediaPlayListInfo_inMusicWatchingList,
                            agent->IsPathInWatchingList(MEDIA_TYPE_MUSIC, folderPath.c_str()) != 0);
  info->SetFieldValue_DWORD(FID_MediaPlayListInfo_inVideoWatchingList,
                            agent->IsPathInWatchingList(MEDIA_TYPE_VIDEO, folderPath.c_str()) != 0);
  SetText(info, FID_MediaPlayListInfo_folderPath, folderPath);
  SetText(info, FID_MediaPlayListInfo_mediaFullPath, path);
  // The lookup compares this date on the next scan to decide whether the row is current. For files
  // other than WPL this call's result is also the return value.
  HRESULT hr = info->SetFieldValue_INT64(FID_MediaPlayListInfo_mediaModifyDate,
                                         FromFILETIME(find.lastWrite));

  if (EqualsNoCase(ext, u"WPL")) {
    // Stays as the title when the head has no title element; an empty title element replaces it
    // with an empty text.
    std::u16string title = u"UNKNOWN";
    std::vector<std::u16string> entries;
    BOOL own = FALSE;
    const HRESULT parsed = ParseMediaPlayList(find.posixPath, &entries, &title, &own);
    if (FAILED(parsed)) {
      DebugLogW(u"[QXMediaLibrary][ParseMediaPlayListPassEx] ParseMediaList != S_OK , return");
      // Gives up the set's reference here; clearing the slot keeps ReleaseParseRecordSet from
      // releasing the record a second time.
      info->Release();
      set[0] = nullptr;
      return parsed;
    }
    DWORD photos = 0, music = 0, videos = 0, others = 0;
    for (const std::u16string& e : entries) {
      // Entries of an unrecognised type count as others, so the four counters add up to
      // mediaCount: 2 pictures, 1 music file and 1 unknown give 4. A repeated entry counts each
      // time.
      switch (agent->GetMediaTypeOfFile(e.c_str(), FALSE, TRUE, TRUE)) {
        case MEDIA_TYPE_PICTURE:
          ++photos;
          break;
        case MEDIA_TYPE_MUSIC:
          ++music;
          break;
        case MEDIA_TYPE_VIDEO:
          ++videos;
          break;
        default:
          ++others;
          break;
      }
    }
    info->SetFieldValue_DWORD(FID_MediaPlayListInfo_photoCount, photos);
    info->SetFieldValue_DWORD(FID_MediaPlayListInfo_musicCount, music);
    info->SetFieldValue_DWORD(FID_MediaPlayListInfo_videoCount, videos);
    info->SetFieldValue_DWORD(FID_MediaPlayListInfo_othersCount, others);
    info->SetFieldValue_DWORD(FID_MediaPlayListInfo_mediaCount, static_cast<DWORD>(entries.size()));
    SetText(info, FID_MediaPlayListInfo_title, title);
    SetText(info, FID_MediaPlayListInfo_byTitle,
            title.empty() ? std::u16string() : MakeSortKey(title, kSortKeyFlags));
    hr = info->SetFieldValue_DWORD(FID_MediaPlayListInfo_IsQXPlaylist, own ? 1 : 0);
  }
  // Slot 0 stays set, so the wrapper still releases the set's reference after this. A failed
  // append is only logged and does not change hr.
  AddToResultList(out, info);
  DebugLogW(u"[QXMediaLibrary][ParseMediaPlayListPassEx] Leave");
  return hr;
}

}  // namespace qxml
