/*
 * Fills the library records of one music file and queues them on the result list. The existence
 * check supplies the record set and may change the mask of wanted parts; the pass then writes base
 * fields from the directory entry, opens the file with one of two tag readers chosen by extension,
 * and writes metadata over the file-name defaults. Album art comes last, because it needs the
 * album name from the tags and is skipped when the library already holds art for that album. The
 * record set belongs to ParseMusicEx, which releases it after the pass or after a failed check.
 */
#include "media/music.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "core/debug_log.h"
#include "core/paths.h"
#include "core/utils.h"
#include "data/query_result.h"
#include "data/record.h"
#include "data/sql_query.h"
#include "data/watching_state.h"
#include "media/imaging.h"
#include "media/picture.h"
#include "media/sort_key.h"
#include "platform/files.h"
#include "platform/music_tags.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace qxml {
namespace {


// The mask bits of a pass. Base or metadata leads to the base fields being written; metadata or
// art leads to the file being opened.
constexpr DWORD kBase = QXML_SCANI_ITEM_MUSIC_BASEDATA;
constexpr DWORD kMeta = QXML_SCANI_ITEM_MUSIC_METADATA;
constexpr DWORD kArt = QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL;
// FILETIME values and the stored media durations count in units of 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000u;
constexpr int kOpenTries = 3;
// The attribute buffer: values longer than 1023 units are cut.
constexpr uint16_t kAttrUnits = 1024;
// Largest media-player album picture read whole.
constexpr uint64_t kMaxAlbumArtFile = kMaxTagPictureBytes;

void SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  // The length handed over counts the terminator: "abc" is passed as 4 units.
  r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

std::u16string Trim(const std::u16string& s) { return MakeSortKey(s, kTrimFlags); }
// In this code keys go into the by... fields beside the shown texts, and they are made from the
// untrimmed text.
std::u16string Key(const std::u16string& s) { return MakeSortKey(s, kSortKeyFlags); }

// The nine texts the blank column empties.
constexpr DWORD kBlankTexts[] = {FID_MusicInfo_artist,         FID_MusicInfo_byArtist,
                                 FID_MusicInfo_mediaAlbumArtist, FID_MusicInfo_album,
                                 FID_MusicInfo_byAlbum,        FID_MusicInfo_genre,
                                 FID_MusicInfo_byGenre,        FID_MusicInfo_mediaComposer,
                                 FID_MusicInfo_producer};

bool IsShellFormat(std::u16string_view ext) {
  // The comparison is exact, so the extension must arrive in upper case; "m4a" would be sent to
  // the other reader.
  return ext == u"M4A" || ext == u"M4P" || ext == u"AAC";
}

// Year and month of a FILETIME in UTC.
void YearMonthOf(uint64_t ft, DWORD* year, DWORD* month) {
  // 11644473600 is the number of seconds from 1601, where FILETIME starts, to 1970. The value is
  // made signed before the subtraction, so times before 1970 become negative instead of wrapping:
  // 0 gives January 1601.
  const std::time_t secs =
      static_cast<std::time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - 11644473600LL);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  *year = static_cast<DWORD>(tm.tm_year + 1900);
  *month = static_cast<DWORD>(tm.tm_mon + 1);
}

// Opens with up to three tries; the pause between tries only for a failure
// that may pass (a locked or busy file), so a missing or damaged file
// fails at once.
template <typename TryOpen>
HRESULT OpenWithRetries(TryOpen tryOpen, DWORD pauseMs) {
  HRESULT hr = E_FAIL;
  for (int i = 0; i < kOpenTries; ++i) {
    hr = tryOpen();
    if (SUCCEEDED(hr)) return hr;
    if (!IsTransientOpenFailure(hr)) return hr;
    // There is no pause after the last try, so a file that stays busy costs two pauses, not three.
    if (i + 1 < kOpenTries) SleepMs(pauseMs);
  }
  return hr;
}

// A text attribute's trim and key into two fields from one read; "" into
// both when it is absent or they are empty.
void WriteTrimAndKey(const CWMAttributeReader& reader, const char16_t* name, char16_t* buf,
                     IMediaLibraryRecord* r, DWORD trimField, DWORD keyField) {
  // Both texts start empty and are written even when the read fails, so values already in the
  // record do not survive a tag that has gone.
  std::u16string trim, key;
  if (SUCCEEDED(reader.GetStringAttribute(name, buf, kAttrUnits))) {
    trim = Trim(buf);
    key = Key(buf);
  }
  SetText(r, trimField, trim);
  // keyField 0 means the attribute has no key field, as for the album artist.
  if (keyField != 0) SetText(r, keyField, key);
}

// A file created exclusively in the cache folder (never an existing name,
// never through a link), removed when this goes out of scope.
class ExclusiveTempFile {
 public:
  ~ExclusiveTempFile() {
    // The descriptor is still open here only if Write was not reached or failed midway. path_ is
    // set only once the file has been created, so a name that already existed is not deleted.
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool Create(const std::string& folder, const std::u16string& name) {
    if (folder.empty() || name.empty()) return false;
    // The result is not looked at: the folder usually exists already, and if it cannot be made,
    // the open below fails.
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + Utf16ToUtf8(name);
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    path_ = path;
    return true;
  }
  bool Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a return of 0 counts as failure, since repeating it might
    // never end.
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    // Closing is part of the success, as a delayed write error may appear only here. fd_ is reset
    // even when close fails, because the destructor would otherwise close a number that may by
    // then belong to another file.
    const bool ok = close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

int64_t ReadDecimal(const std::u16string& text) {
  // Skips leading white space, takes one optional sign and then digits up to the first other
  // character: "2004-05-01" gives 2004, "3/12" gives 3, and a text without digits gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (v > static_cast<uint64_t>(INT64_MAX)) v = static_cast<uint64_t>(INT64_MAX);
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

HRESULT FillMusicRecordFromTags(const MusicTagStrings* tags, IMediaLibraryRecord* record,
                                uint32_t rating) {
  if (tags == nullptr || record == nullptr) return E_INVALIDARG;
  // The slots used here are 0 artist, 1 title, 2 album, 3 year, 4 track, 5 genre and 6 duration.
  // An absent tag and an empty one are treated alike.
  auto tag = [tags](int i) { return tags->tag[static_cast<size_t>(i)].value_or(u""); };
  const std::u16string title = tag(1);
  // Without a title tag the title and its key are left alone, which keeps the file name the base
  // step wrote. Artist, album and genre below are overwritten even with an empty text.
  if (!title.empty()) {
    SetText(record, FID_MusicInfo_title, title);
    SetText(record, FID_MusicInfo_byTitle, Key(title));
  }
  // As read, or the empty text; the key of the text, or the empty text.
  SetText(record, FID_MusicInfo_artist, tag(0));
  SetText(record, FID_MusicInfo_byArtist, Key(tag(0)));
  SetText(record, FID_MusicInfo_album, tag(2));
  SetText(record, FID_MusicInfo_byAlbum, Key(tag(2)));
  SetText(record, FID_MusicInfo_mediaAlbumArtist, u"");
  SetText(record, FID_MusicInfo_genre, tag(5));
  SetText(record, FID_MusicInfo_byGenre, Key(tag(5)));
  // A missing year, like a missing track number below, leaves its field unwritten instead of
  // storing 0.
  if (!tag(3).empty()) {
    record->SetFieldValue_DWORD(FID_MusicInfo_mediaYear, static_cast<DWORD>(ReadDecimal(tag(3))));
  }
  if (!tag(4).empty()) {
    record->SetFieldValue_DWORD(FID_MusicInfo_trackNumber,
                                static_cast<DWORD>(ReadDecimal(tag(4))));
  }
  // The tag holds the duration as decimal text in 100-nanosecond units: "2150000000" is stored as
  // it is, and as 215 in the field of seconds.
  const uint64_t duration = tag(6).empty() ? 0 : static_cast<uint64_t>(ReadDecimal(tag(6)));
  record->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, duration);
  record->SetFieldValue_INT64(FID_MusicInfo_byDuration, duration / kTicksPerSecond);
  record->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, rating);
  return S_OK;
}

void BlankMusicMetadata(IMediaLibraryRecord* record) {
  if (record == nullptr) return;
  // The record is marked complete although no tag was read. Title, year and track number are not
  // touched, so the file name stays as the title.
  record->SetFieldValue_DWORD(FID_MusicInfo_isCompleteRecord, 1);
  record->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, 0);
  record->SetFieldValue_INT64(FID_MusicInfo_byDuration, 0);
  for (DWORD f : kBlankTexts) SetText(record, f, u"");
  record->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, 0);
}

HRESULT FillWaveRecord(const std::string& posixPath, IMediaLibraryRecord* record) {
  // No record means there is nothing to fill, which counts as success.
  if (record == nullptr) return S_OK;
  uint64_t seconds = 0;
  if (!GetWaveDurationSeconds(posixPath, &seconds)) seconds = 0;
  // The duration is known in whole seconds and scaled up for the tick field: 200 seconds become
  // 2000000000.
  record->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, seconds * kTicksPerSecond);
  record->SetFieldValue_INT64(FID_MusicInfo_byDuration, seconds);
  std::u16string title;
  // The title is read back from the record, where the base step put the file name. A title that
  // trims to nothing is left as it stands.
  if (SUCCEEDED(GetFieldText(record, FID_MusicInfo_title, &title))) {
    const std::u16string trim = Trim(title);
    if (!trim.empty()) SetText(record, FID_MusicInfo_title, trim);
    SetText(record, FID_MusicInfo_byTitle, Key(title));
  }
  for (DWORD f : kBlankTexts) SetText(record, f, u"");
  return S_OK;
}

int MusicPass::ParseMusicEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                            const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                            DBLocation location) {
  if (fileName == nullptr || folder == nullptr || path == nullptr || ext == nullptr) {
    DebugLogW(u"[CMediaLibrary][ParseMusicEx] NULL path error");
    return 0;
  }
  // Zeroed first, so slots the check does not fill are NULL.
  ParseRecordSet set = {};
  // mask is passed by address: what the check leaves in it, not what the caller asked for, decides
  // what the pass does.
  if (FAILED(IsMusicRecordExist(ctx_->Agent(), set, path, &find.lastWrite, &mask, location))) {
    // The check may have filled some slots before it failed, so the set is released on this way
    // out too.
    ReleaseParseRecordSet(set);
    return 0;
  }
  // The pass's HRESULT is not handed on: 1 means that the pass was run, also for a file that could
  // not be opened.
  ParseMusicPassEx(set, out, path, folder, fileName, ext, find, mask, location);
  ReleaseParseRecordSet(set);
  return 1;
}

HRESULT MusicPass::ParseMusicPassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                                    const WCHAR* folder, const WCHAR* fileName, const WCHAR* ext,
                                    const ScanFileData& find, DWORD mask, DBLocation location) {
  DebugLogW(u"[QXMediaLibrary][ParseMusicPassEx] Enter");
  // An empty mask is a normal outcome with nothing to do, so it is answered before the arguments
  // are checked.
  if (mask == 0) return S_OK;
  if (out == nullptr || folder == nullptr || path == nullptr || fileName == nullptr ||
      ext == nullptr) {
    DebugLogW(u"[QXMediaLibrary][ParseMusicPassEx] Invalid argument, return");
    return E_FAIL;
  }
  const std::u16string extension(ext);
  std::u16string folderPath(folder);
  // The separator is added before any use, because the same text is stored, looked up in the
  // watching list and joined with the cover's file name below.
  if (IsDriveSpec(folderPath.c_str())) folderPath.push_back(u'\\');
  IMediaLibraryRecord* info = set[0];
  HRESULT hr = S_OK;

  // Base fields, from the directory entry.
  if ((mask & (kBase | kMeta)) != 0) {
    // Base fields and metadata need the music record; a pass for art alone can go on without it.
    if (info == nullptr) return E_FAIL;
    const std::u16string title(fileName);
    const uint64_t lastWrite = FromFILETIME(find.lastWrite);
    DWORD year = 0, month = 0;
    YearMonthOf(lastWrite, &year, &month);
    SetText(info, FID_MusicInfo_mediaName, find.fileName);
    // The file name serves as a default title, which a usable title tag replaces later.
    SetText(info, FID_MusicInfo_title, title);
    SetText(info, FID_MusicInfo_byTitle, Key(title));
    SetText(info, FID_MusicInfo_folderPath, folderPath);
    SetText(info, FID_MusicInfo_folderName, GetParentFolderName(path));
    SetText(info, FID_MusicInfo_mediaFullPath, path);
    SetText(info, FID_MusicInfo_mediaFormat, extension);
    info->SetFieldValue_INT64(FID_MusicInfo_mediaSize, find.size);
    // The file system keeps no creation time the library can rely on: the
    // last-write time stands for it.
    info->SetFieldValue_INT64(FID_MusicInfo_mediaDate, lastWrite);
    info->SetFieldValue_INT64(FID_MusicInfo_mediaAccessDate, FromFILETIME(find.lastAccess));
    info->SetFieldValue_INT64(FID_MusicInfo_mediaModifyDate, lastWrite);
    info->SetFieldValue_DWORD(FID_MusicInfo_modifyYear, year);
    info->SetFieldValue_DWORD(FID_MusicInfo_modifyMonth, month);
    DWORD current = 0;
    // -1 stands for a record that has no watching state yet.
    const int32_t state = SUCCEEDED(info->GetFieldValue_DWORD(FID_MusicInfo_inWatchingList,
                                                              &current))
                              ? static_cast<int32_t>(current)
                              : -1;
    const bool watched =
        ctx_->Agent()->IsPathInWatchingList(MEDIA_TYPE_MUSIC, folderPath.c_str()) != 0;
    DWORD next;
    // States from -1 to 1 move to the scanned pair, and other values to the iTunes pair. A rescan
    // thus updates whether the folder is watched without turning an iTunes entry into a scanned
    // one.
    if (state >= -1 && state <= 1) {
      next = watched ? WATCHING_STATE_SCANNED_INSIDE : WATCHING_STATE_SCANNED_OUTSIDE;
    } else {
      next = watched ? WATCHING_STATE_ITUNES_INSIDE : WATCHING_STATE_ITUNES_OUTSIDE;
    }
    info->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, next);
    info->SetFieldValue_DWORD(FID_MusicInfo_isCompleteRecord, 0);
    // With metadata wanted the record is not queued yet: the steps below queue it after the tags,
    // or their blanks, have been written. Queuing it here as well would list it twice.
    if ((mask & kMeta) == 0) AddToResultList(out, info);
  }
  // A pass for base data alone ends here and never opens the file.
  if ((mask & (kMeta | kArt)) == 0) return hr;
  const bool meta = (mask & kMeta) != 0 && info != nullptr;

  // Open a reader.
  const bool shellFormat = IsShellFormat(extension);
  // Only one of the two readers is opened, depending on shellFormat; code further down must ask
  // the one that was.
  CWMAttributeReader reader;
  CFileProperty shell;
  MusicTagStrings tags;
  if (shellFormat) {
    // Open answers only yes or no, so the stored error is turned into the HRESULT by which the
    // retry loop tells a busy file from a damaged one.
    const HRESULT opened = OpenWithRetries(
        [&] { return shell.Open(find.posixPath) ? S_OK : shell.LastOpenError(); }, retryPauseMs_);
    if (FAILED(opened)) {
      DebugLogW(u"[QXML][ParseMusicPassEx] Load File failed %s", path);
      // A file that cannot be opened still gets its record, with base fields and blank metadata.
      if (meta) {
        BlankMusicMetadata(info);
        AddToResultList(out, info);
      }
      return E_FAIL;
    }
    shell.FillMusicTags(&tags);
  } else {
    const HRESULT opened =
        OpenWithRetries([&] { return reader.Open(find.posixPath); }, retryPauseMs_);
    if (FAILED(opened)) {
      if (meta) {
        BlankMusicMetadata(info);
        // Must follow the blanking, which sets the duration to 0; the duration found in the wave
        // file then replaces it.
        if (extension == u"WAV") FillWaveRecord(find.posixPath, info);
        AddToResultList(out, info);
      }
      return opened;
    }
  }
  // The shell's rating: the rating the file's own tags give it.
  uint32_t rating = 0;
  // Formats read through the shell reader keep rating 0. For the others a shared rating of 75, for
  // example, becomes 4 stars.
  if (meta && !shellFormat) {
    uint32_t shared = 0;
    if (SUCCEEDED(reader.GetDwordAttribute(u"WM/SharedUserRating", &shared))) {
      rating = ShellRatingToStars(shared);
    }
  }

  // Metadata.
  std::vector<char16_t> buffer(kAttrUnits);
  // One buffer serves all text reads, and each read may overwrite it, so a value must be used or
  // copied before the next attribute is asked for.
  char16_t* buf = buffer.data();
  bool artAllowed = true;
  if (meta) {
    info->SetFieldValue_DWORD(FID_MusicInfo_isCompleteRecord, 1);
    if (shellFormat) {
      hr = FillMusicRecordFromTags(&tags, info, rating);
      if (FAILED(hr)) artAllowed = false;
    } else {
      WriteTrimAndKey(reader, u"Author", buf, info, FID_MusicInfo_artist, FID_MusicInfo_byArtist);
      uint64_t duration = 0;
      if (FAILED(reader.GetQwordAttribute(u"Duration", &duration))) duration = 0;
      info->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, duration);
      info->SetFieldValue_INT64(FID_MusicInfo_byDuration, duration / kTicksPerSecond);
      if (SUCCEEDED(reader.GetStringAttribute(u"Title", buf, kAttrUnits))) {
        const std::u16string trim = Trim(buf);
        // Title and key are replaced together or not at all, so a blank title tag leaves the file
        // name in both.
        if (!trim.empty()) {
          SetText(info, FID_MusicInfo_title, trim);
          SetText(info, FID_MusicInfo_byTitle, Key(buf));
        }
      }
      WriteTrimAndKey(reader, u"WM/AlbumArtist", buf, info, FID_MusicInfo_mediaAlbumArtist, 0);
      WriteTrimAndKey(reader, u"WM/AlbumTitle", buf, info, FID_MusicInfo_album,
                      FID_MusicInfo_byAlbum);
      // Composer and producer are stored as read, without trimming.
      SetText(info, FID_MusicInfo_mediaComposer,
              SUCCEEDED(reader.GetStringAttribute(u"WM/Composer", buf, kAttrUnits)) ? buf : u"");
      WriteTrimAndKey(reader, u"WM/Genre", buf, info, FID_MusicInfo_genre, FID_MusicInfo_byGenre);
      SetText(info, FID_MusicInfo_producer,
              SUCCEEDED(reader.GetStringAttribute(u"WM/Provider", buf, kAttrUnits)) ? buf : u"");
      if (SUCCEEDED(reader.GetStringAttribute(u"WM/Year", buf, kAttrUnits))) {
        info->SetFieldValue_DWORD(FID_MusicInfo_mediaYear, static_cast<DWORD>(ReadDecimal(buf)));
      }
      uint32_t track = 0;
      // The track number may be stored as text or as a number. Text is tried first and may carry a
      // total: "3/12" is stored as 3.
      if (SUCCEEDED(reader.GetStringAttribute(u"WM/TrackNumber", buf, kAttrUnits))) {
        info->SetFieldValue_DWORD(FID_MusicInfo_trackNumber, static_cast<DWORD>(ReadDecimal(buf)));
      } else if (SUCCEEDED(reader.GetDwordAttribute(u"WM/TrackNumber", &track))) {
        info->SetFieldValue_DWORD(FID_MusicInfo_trackNumber, track);
      }
      BOOL isProtected = FALSE;
      // When the reader cannot tell, the field is left unwritten instead of being set to 0.
      if (SUCCEEDED(reader.IsContentProtected(&isProtected))) {
        info->SetFieldValue_DWORD(FID_MusicInfo_isDRMProtected, isProtected ? 1 : 0);
      }
      hr = info->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, rating);
    }
    if (artAllowed) AddToResultList(out, info);
  }

  // Album art.
  if ((mask & kArt) == 0 || !artAllowed) return hr;
  std::u16string album, albumArtist;
  const bool mp4 = extension == u"M4A" || extension == u"M4P";
  if (mp4) {
    const std::u16string t = tags.tag[2].value_or(u"");
    if (!t.empty()) album = Trim(t);
  } else {
    if (SUCCEEDED(reader.GetStringAttribute(u"WM/AlbumTitle", buf, kAttrUnits))) album = Trim(buf);
    if (SUCCEEDED(reader.GetStringAttribute(u"WM/AlbumArtist", buf, kAttrUnits))) {
      albumArtist = Trim(buf);
    }
  }
  // Art is stored per album, so a file without an album name gets none.
  if (album.empty()) return hr;
  // For M4A and M4P the artist part stays empty, so an album "Blue" has the key "Blue_".
  const std::u16string albumKey = album + u"_" + albumArtist;
  {
    CSQLQuery query(SQLQK_ALBUM_ART_BY_KEY, 0, 0, 0, albumKey.c_str(), nullptr, nullptr, nullptr,
                    nullptr);
    IMediaLibraryRecord* row = nullptr;
    const HRESULT found = ctx_->Agent()->QuerySingleRecord(&query, &row, location, 4);
    // The row is wanted only as proof that art exists: it is released whether or not the query
    // succeeded, and on a hit the costly search for a cover is skipped.
    if (row != nullptr) {
      row->Release();
      if (SUCCEEDED(found)) return hr;
    }
  }

  // Above 0, S is the side of the square box covers are scaled into. At 0 a cover from the folder,
  // or an embedded JPEG or BMP, is stored as it is; a negative value also skips the folder
  // picture.
  const int32_t S = ctx_->Settings().MusicAlbumArtSize;
  std::vector<uint8_t> bytes;
  bool have = false;
  if (mp4) {
    // The cover from the parse the shell reader made of the file.
    std::vector<uint8_t> cover;
    // An empty cover is passed on deliberately: it sends the extraction to the desktop's
    // thumbnail.
    if (!shell.GetAttachedPicture(&cover)) cover.clear();
    have = ExtractThumbnailFromPicture(find.posixPath, std::move(cover), S, S, &bytes) != 0;
  } else {
    // (a) the picture a media player left in the album's folder.
    const bool hasId = SUCCEEDED(reader.GetStringAttribute(u"WM/WMCollectionID", buf, kAttrUnits));
    const std::u16string id = hasId ? std::u16string(buf) : u"";
    if (hasId && S >= 0) {
      const std::u16string candidate = PathJoin(folderPath, u"AlbumArt_" + id + u"_Large.jpg");
      if (S == 0) {
        BYTE* data = nullptr;
        uint64_t size = 0;
        if (ReadFileIfExists(candidate.c_str(), &data, &size, kMaxAlbumArtFile)) {
          bytes.assign(data, data + size);
          have = true;
        }
        // data is still NULL when nothing was read, and delete[] accepts that, so one statement
        // covers both outcomes.
        delete[] data;
      } else {
        std::string posix;
        if (ResolvePath(candidate, &posix)) have = MakeScaledJpegFromFile(posix, S, S, &bytes) != 0;
      }
    }
    // (b) the picture embedded in the file, from the reader's parse of it.
    if (!have) {
      std::vector<uint8_t> picture;
      // The size test comes first, so the two bytes exist when they are compared. FF D8 opens a
      // JPEG and "BM" a BMP; other formats fall through to step (c), which decodes whatever the
      // decoders accept.
      if (reader.GetAttachedPicture(&picture) && picture.size() >= 2 &&
          ((picture[0] == 0xFF && picture[1] == 0xD8) || (picture[0] == 'B' && picture[1] == 'M'))) {
        if (S <= 0) {
          bytes = std::move(picture);
          have = true;
        } else {
          std::string cache;
          // Declared inside this block so that the file is removed on leaving it, after the
          // scaling has read it.
          ExclusiveTempFile temp;
          if (ResolvePath(ctx_->DatabaseFolder() + u"Cache", &cache) &&
              temp.Create(cache, CreateGuidString())) {
            // Write also closes the file, so the scaling below opens finished contents.
            const bool written = temp.Write(picture);
            // The encoded bytes are now on disk and are given up before decoding, to keep peak
            // memory down; clear alone would keep the capacity.
            picture.clear();
            picture.shrink_to_fit();
            have = written && MakeScaledJpegFromFile(temp.path(), S, S, &bytes) != 0;
          }
        }
      }
    }
    // (c) the desktop's thumbnail of the file (its embedded picture, again
    // from the reader, else the desktop's cache).
    if (!have) {
      // The picture is fetched again, since the copy of step (b) may have been given up by now.
      std::vector<uint8_t> embedded;
      if (!reader.GetAttachedPicture(&embedded)) embedded.clear();
      have = ExtractThumbnailFromPicture(find.posixPath, std::move(embedded), S, S, &bytes) != 0;
    }
    reader.Close();
  }
  if (!have || bytes.empty()) return hr;

  IMediaLibraryRecord* art = nullptr;
  if (FAILED(ctx_->Agent()->CreateRecord(TF_ThumbnailAlbumArt, &art)) || art == nullptr) {
    if (art != nullptr) art->Release();
    return hr;
  }
  // The set takes over the reference CreateRecord returned, so art is not released here. A record
  // already in the slot is released first, or its reference would be lost.
  if (set[4] != nullptr) set[4]->Release();
  set[4] = art;
  art->SetDBKind(4);
  art->SetFieldValue_DWORD(FID_ThumbnailAlbumArt_mediaType, MEDIA_TYPE_MUSIC);
  SetText(art, FID_ThumbnailAlbumArt_albumName, album);
  art->SetFieldValue_DWORD(FID_ThumbnailAlbumArt_resolution, 0);
  art->SetFieldValue_BLOB(FID_ThumbnailAlbumArt_thumbnail, bytes.data(),
                          static_cast<DWORD>(bytes.size()));
  // This must be the same text the lookup above asks for; otherwise later files of the album would
  // not find this row and would build the art again.
  SetText(art, FID_ThumbnailAlbumArt_albumAndArtist, albumKey);
  hr = art->SetFieldValue_INT64(FID_ThumbnailAlbumArt_recordTimeStamp, ThumbnailTimeStamp());
  AddToResultList(out, art);
  return hr;
}

}  // namespace qxml
