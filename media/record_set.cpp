#include "media/record_set.h"

#include "data/record.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "qxml/media_library.h"
#include "core/debug_log.h"
#include "data/query_result.h"

namespace {

// The scan-item bits each media kind keeps.
constexpr DWORD kPictureBits = 0xff;
constexpr DWORD kMusicBits = 0x700;
constexpr DWORD kVideoBits = 0x1f000;

// The DBKind of each slot of a record set.
constexpr DBKind kInfoKind = 0;
constexpr DBKind kSmallKind = 1;
constexpr DBKind kMediumKind = 2;
constexpr DBKind kLargeKind = 3;
constexpr DBKind kAlbumArtKind = 4;
constexpr DBKind kMiniKind = 6;

// The stored row of one path (or NULL), read with a query kind that takes
// the path as its one text value.
IMediaLibraryRecord* QueryRow(IAgent* agent, int kind, const WCHAR* text, DBLocation location,
                              DBKind dbKind) {
  CSQLQuery query(kind, 0, 0, 0, text, nullptr, nullptr, nullptr, nullptr);
  IMediaLibraryRecord* row = nullptr;
  const HRESULT hr = agent->QuerySingleRecord(&query, &row, location, dbKind);
  if (FAILED(hr) && row != nullptr) {
    row->Release();
    row = nullptr;
  }
  return row;
}

// Puts a new record of the table into *slot; returns the creation result.
[[nodiscard]] HRESULT CreateInto(IAgent* agent, DWORD tableFlag, IMediaLibraryRecord** slot) {
  IMediaLibraryRecord* r = nullptr;
  const HRESULT hr = agent->CreateRecord(tableFlag, &r);
  if (SUCCEEDED(hr) && r != nullptr) {
    *slot = r;
  } else if (r != nullptr) {
    r->Release();
  }
  return hr;
}

void ClearSlot(IMediaLibraryRecord** slot) {
  if (*slot != nullptr) (*slot)->Release();
  *slot = nullptr;
}

void SetKind(IMediaLibraryRecord* slot, DBKind kind) {
  if (slot != nullptr) slot->SetDBKind(kind);
}

// The columns of one kind's info table that the common step reads.
struct InfoTable {
  int queryKind;
  DWORD tableFlag;
  DWORD baseBit;
  DWORD metaBit;
  DWORD modifyDateField;
  DWORD completeField;
};

constexpr InfoTable kPictureInfo{SQLQK_PICTURE_BY_PATH,           TF_PictureInfo,
                                 QXML_SCANI_ITEM_PIC_BASEDATA,    QXML_SCANI_ITEM_PIC_METADATA,
                                 FID_PictureInfo_mediaModifyDate, FID_PictureInfo_isCompleteRecord};
constexpr InfoTable kMusicInfo{SQLQK_MUSIC_BY_PATH,
                               TF_MusicInfo,
                               QXML_SCANI_ITEM_MUSIC_BASEDATA,
                               QXML_SCANI_ITEM_MUSIC_METADATA,
                               FID_MusicInfo_mediaModifyDate,
                               FID_MusicInfo_isCompleteRecord};
constexpr InfoTable kVideoInfo{SQLQK_VIDEO_BY_PATH,
                               TF_VideoInfo,
                               QXML_SCANI_ITEM_VIDEO_BASEDATA,
                               QXML_SCANI_ITEM_VIDEO_METADATA,
                               FID_VideoInfo_mediaModifyDate,
                               FID_VideoInfo_isCompleteRecord};

// The common info-row step. onFound, when given, sees a found row before
// the step may release it (the music lookup builds its album key there).
template <typename OnFound>
[[nodiscard]] HRESULT LookupInfoRow(IAgent* agent, const InfoTable& t, ParseRecordSet& set, const WCHAR* path,
                      uint64_t fileTime, DWORD* mask, DBLocation location, OnFound onFound) {
  HRESULT result = S_OK;
  if ((*mask & (t.baseBit | t.metaBit)) == 0) return result;
  set[0] = QueryRow(agent, t.queryKind, path, location, kInfoKind);
  if (set[0] != nullptr) {
    onFound(set[0]);
    const bool current = RecordInt64(set[0], t.modifyDateField, 0) == fileTime;
    if ((*mask & t.metaBit) != 0) {
      // The metadata work writes the base fields too.
      *mask &= ~t.baseBit;
      if (current && RecordDword(set[0], t.completeField, 0) == 1) {
        ClearSlot(&set[0]);
        *mask &= ~t.metaBit;
      }
    } else if (current) {
      ClearSlot(&set[0]);
      *mask &= ~t.baseBit;
    }
  } else {
    result |= CreateInto(agent, t.tableFlag, &set[0]);
    if ((*mask & t.baseBit) != 0 && (*mask & t.metaBit) != 0) *mask &= ~t.baseBit;
  }
  SetKind(set[0], kInfoKind);
  return result;
}

// A thumbnail table read by path: a current row is one whose
// mediaModifyDate equals the file's.
struct ThumbTable {
  int queryKind;
  DWORD tableFlag;
  DWORD modifyDateField;
  DBKind kind;
};

constexpr ThumbTable kSmallThumb{SQLQK_THUMB_SMALL_BY_PATH, TF_ThumbnailSmall,
                                 FID_ThumbnailSmall_mediaModifyDate, kSmallKind};
constexpr ThumbTable kMediumThumb{SQLQK_THUMB_MEDIUM_BY_PATH, TF_ThumbnailMedium,
                                  FID_ThumbnailMedium_mediaModifyDate, kMediumKind};
constexpr ThumbTable kLargeThumb{SQLQK_THUMB_LARGE_BY_PATH, TF_ThumbnailLarge,
                                 FID_ThumbnailLarge_mediaModifyDate, kLargeKind};
constexpr ThumbTable kMiniThumb{SQLQK_THUMB_MINI_BY_PATH, TF_ThumbnailMini,
                                FID_ThumbnailMini_mediaModifyDate, kMiniKind};

// One thumbnail bit: a current stored row satisfies it.
[[nodiscard]] HRESULT LookupThumbnail(IAgent* agent, const ThumbTable& t, DWORD bit, ParseRecordSet& set,
                        const WCHAR* path, uint64_t fileTime, DWORD* mask,
                        DBLocation location) {
  HRESULT result = S_OK;
  if ((*mask & bit) == 0) return result;
  IMediaLibraryRecord** slot = &set[t.kind];
  *slot = QueryRow(agent, t.queryKind, path, location, t.kind);
  if (*slot != nullptr) {
    if (RecordInt64(*slot, t.modifyDateField, 0) == fileTime) {
      ClearSlot(slot);
      *mask &= ~bit;
    }
  } else {
    result |= CreateInto(agent, t.tableFlag, slot);
  }
  SetKind(*slot, t.kind);
  return result;
}

// The small thumbnail: SMALL (always scaled), FAST (the EXIF thumbnail when
// usable, else scaled) and EXIF (the EXIF thumbnail only) share one row.
[[nodiscard]] HRESULT LookupSmallThumbnail(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                             uint64_t fileTime, DWORD* mask, DBLocation location) {
  constexpr DWORD kExif = QXML_SCANI_ITEM_PIC_THUMB_EXIF;
  constexpr DWORD kFast = QXML_SCANI_ITEM_PIC_THUMB_FAST;
  constexpr DWORD kSmall = QXML_SCANI_ITEM_PIC_THUMB_SMALL;
  HRESULT result = S_OK;
  if ((*mask & (kExif | kFast | kSmall)) == 0) return result;
  IMediaLibraryRecord** slot = &set[kSmallKind];
  *slot = QueryRow(agent, kSmallThumb.queryKind, path, location, kSmallKind);
  const bool found = *slot != nullptr;
  if (!found) result |= CreateInto(agent, kSmallThumb.tableFlag, slot);
  const bool current = found && RecordInt64(*slot, kSmallThumb.modifyDateField, 0) == fileTime;
  if ((*mask & kSmall) != 0) {
    *mask &= ~(kExif | kFast);
    // A thumbnail taken from the EXIF data does not satisfy SMALL.
    const int32_t isExif =
        found ? static_cast<int32_t>(RecordDword(*slot, FID_ThumbnailSmall_isExif, 0xFFFFFFFFu))
              : -1;
    if (current && isExif == 0) *mask &= ~kSmall;
  } else if ((*mask & kFast) != 0) {
    *mask &= ~kExif;
    if (current) *mask &= ~kFast;
  } else if (current) {
    *mask &= ~kExif;
  }
  // A stored row whose work was dropped has nothing to write; one that is
  // still wanted (not current, or an EXIF thumbnail that SMALL replaces)
  // stays to be updated.
  if (found && (*mask & (kExif | kFast | kSmall)) == 0) ClearSlot(slot);
  SetKind(*slot, kSmallKind);
  return result;
}

}  // namespace

void ReleaseParseRecordSet(ParseRecordSet& set) {
  for (IMediaLibraryRecord*& r : set) ClearSlot(&r);
}

HRESULT IsPictureRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                             const FILETIME* lastWrite, DWORD* mask, DBLocation location) {
  // Every other bit, a caller's re-check bit included, goes here.
  *mask &= kPictureBits;
  if (*mask == 0) return E_FAIL;
  const uint64_t fileTime = lastWrite != nullptr ? qxml::FromFILETIME(*lastWrite) : 0;

  HRESULT result = LookupInfoRow(agent, kPictureInfo, set, path, fileTime, mask, location,
                                 [](IMediaLibraryRecord*) {});
  result |= LookupSmallThumbnail(agent, set, path, fileTime, mask, location);
  result |= LookupThumbnail(agent, kMediumThumb, QXML_SCANI_ITEM_PIC_THUMB_MEDIUM, set, path,
                            fileTime, mask, location);
  result |= LookupThumbnail(agent, kLargeThumb, QXML_SCANI_ITEM_PIC_THUMB_LARGE, set, path,
                            fileTime, mask, location);
  result |= LookupThumbnail(agent, kMiniThumb, QXML_SCANI_ITEM_PIC_THUMB_MINI, set, path,
                            fileTime, mask, location);

  // A small thumbnail scaled without the base work re-checks the stored
  // resolution against the decoded image; a picture first seen through such
  // a request also gets its info row.
  if ((*mask & QXML_SCANI_ITEM_PIC_THUMB_SMALL) != 0 &&
      (*mask & QXML_SCANI_ITEM_PIC_BASEDATA) == 0) {
    *mask |= QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION;
    if ((*mask & QXML_SCANI_ITEM_PIC_METADATA) == 0) {
      ClearSlot(&set[0]);
      set[0] = QueryRow(agent, SQLQK_PICTURE_BRIEF_BY_PATH, path, location, kInfoKind);
      if (set[0] == nullptr) {
        (void)CreateInto(agent, TF_PictureInfo, &set[0]);  // its result is not the lookup's
        *mask |= QXML_SCANI_ITEM_PIC_METADATA;
      }
      SetKind(set[0], kInfoKind);
    }
  }
  return *mask == 0 ? E_FAIL : result;
}

HRESULT IsMusicRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                           const FILETIME* lastWrite, DWORD* mask, DBLocation location) {
  // The large album-art bit is known to the text parser only.
  *mask &= kMusicBits & ~static_cast<DWORD>(QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE);
  if (*mask == 0) return E_FAIL;
  const uint64_t fileTime = lastWrite != nullptr ? qxml::FromFILETIME(*lastWrite) : 0;

  std::u16string albumKey;
  const bool wantArt = (*mask & QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL) != 0;
  HRESULT result = LookupInfoRow(agent, kMusicInfo, set, path, fileTime, mask, location,
                                 [&](IMediaLibraryRecord* row) {
                                   if (!wantArt) return;
                                   std::u16string album, artist;
                                   if (FAILED(GetFieldText(row, FID_MusicInfo_album, &album)) ||
                                       album.empty()) {
                                     return;
                                   }
                                   if (FAILED(GetFieldText(row, FID_MusicInfo_mediaAlbumArtist,
                                                           &artist))) {
                                     artist.clear();
                                   }
                                   albumKey = album + u"_" + artist;
                                 });
  if (*mask == QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL && !albumKey.empty()) {
    IMediaLibraryRecord* art =
        QueryRow(agent, SQLQK_ALBUM_ART_BY_KEY, albumKey.c_str(), location, kAlbumArtKind);
    if (art != nullptr) {
      art->Release();
      *mask &= ~static_cast<DWORD>(QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL);
    }
  }
  return *mask == 0 ? E_FAIL : result;
}

HRESULT IsVideoRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                           const FILETIME* lastWrite, DWORD* mask, DBLocation location) {
  *mask &= kVideoBits;
  if (*mask == 0) return E_FAIL;
  const uint64_t fileTime = lastWrite != nullptr ? qxml::FromFILETIME(*lastWrite) : 0;

  HRESULT result = LookupInfoRow(agent, kVideoInfo, set, path, fileTime, mask, location,
                                 [](IMediaLibraryRecord*) {});
  // A stored video thumbnail older than the file is made again.
  result |= LookupThumbnail(agent, kMediumThumb, QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM, set,
                            path, fileTime, mask, location);
  result |= LookupThumbnail(agent, kLargeThumb, QXML_SCANI_ITEM_VIDEO_THUMB_LARGE, set, path,
                            fileTime, mask, location);
  if ((*mask & QXML_SCANI_ITEM_VIDEO_SCENE) != 0) {
    DebugLogW(u"[QXMediaLibrary][IsVideoRecordExist] parse video scene");
  }
  return *mask == 0 ? E_FAIL : result;
}

HRESULT IsMediaPlayListRecordExist(IAgent* agent, ParseRecordSet& set, const WCHAR* path,
                                   const FILETIME* lastWrite, DWORD* /*mask*/,
                                   DBLocation location) {
  const uint64_t fileTime = lastWrite != nullptr ? qxml::FromFILETIME(*lastWrite) : 0;
  set[0] = QueryRow(agent, SQLQK_MEDIA_PLAYLIST_BY_PATH, path, location, kInfoKind);
  if (set[0] != nullptr) {
    if (RecordInt64(set[0], FID_MediaPlayListInfo_mediaModifyDate, 0) == fileTime) {
      ClearSlot(&set[0]);
      return E_FAIL;
    }
  } else {
    // A record that cannot be made leaves the slot empty; the file is
    // still one to parse, and the pass skips an empty slot.
    (void)CreateInto(agent, TF_MediaPlayListInfo, &set[0]);
  }
  SetKind(set[0], kInfoKind);
  return S_OK;
}

void AddToResultList(CQueryResult* out, IMediaLibraryRecord* record) {
  if (FAILED(out->Append(record))) {
    DebugLogW(u"[QXML][ParsePass] Out of memory: a record is left out of the list");
  }
}
