#include "media/picture.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "data/query_result.h"
#include "data/record.h"
#include "data/watching_state.h"
#include "media/imaging.h"
#include "platform/exif.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/paths.h"
#include "core/utils.h"

namespace {

using qxml::Bitmap;

constexpr DWORD kBase = QXML_SCANI_ITEM_PIC_BASEDATA;
constexpr DWORD kMeta = QXML_SCANI_ITEM_PIC_METADATA;
constexpr DWORD kExif = QXML_SCANI_ITEM_PIC_THUMB_EXIF;
constexpr DWORD kFast = QXML_SCANI_ITEM_PIC_THUMB_FAST;
constexpr DWORD kSmall = QXML_SCANI_ITEM_PIC_THUMB_SMALL;
constexpr DWORD kMedium = QXML_SCANI_ITEM_PIC_THUMB_MEDIUM;
constexpr DWORD kLarge = QXML_SCANI_ITEM_PIC_THUMB_LARGE;
constexpr DWORD kMini = QXML_SCANI_ITEM_PIC_THUMB_MINI;
constexpr DWORD kRecheck = QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION;

constexpr int64_t kFileTimeUnixEpoch = 11644473600LL;  // seconds from 1601 to 1970
constexpr int64_t kTicksPerSecond = 10000000LL;

// Broken-down calendar time, as SYSTEMTIME holds it.
struct DateFields {
  int32_t v[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, second
  int32_t year() const { return v[0]; }
};

DateFields FieldsOf(const std::tm& tm) {
  DateFields d;
  d.v[0] = tm.tm_year + 1900;
  d.v[1] = tm.tm_mon + 1;
  d.v[2] = tm.tm_mday;
  d.v[3] = tm.tm_hour;
  d.v[4] = tm.tm_min;
  d.v[5] = tm.tm_sec;
  return d;
}

// FileTimeToSystemTime: the fields of a FILETIME, no zone conversion.
DateFields FieldsOfFileTime(uint64_t ft) {
  const std::time_t secs =
      static_cast<std::time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kFileTimeUnixEpoch);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return FieldsOf(tm);
}

// FileTimeToLocalFileTime, with the zone offset in force at the file's own
// date rather than today's: a summer date read in winter (or the other way
// round) would otherwise come out one hour off across daylight saving.
uint64_t LocalFileTime(uint64_t ft) {
  const std::time_t secs =
      static_cast<std::time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kFileTimeUnixEpoch);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return static_cast<uint64_t>(static_cast<int64_t>(ft) + tm.tm_gmtoff * kTicksPerSecond);
}

std::u16string DateText(const DateFields& d) {
  return qxml::Format(u"%.4d/%.2d/%.2d %.2d:%.2d:%.2d", d.v[0], d.v[1], d.v[2], d.v[3], d.v[4],
                      d.v[5]);
}

void SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// EXIF text in the ANSI code page (UTF-8 here) as wide text; "" for none.
std::u16string AnsiText(const char* s) {
  std::u16string w;
  if (!qxml::AnsiToWide(s, &w)) w.clear();
  return w;
}

void Append(CQueryResult* out, IMediaLibraryRecord* r, bool* appended) {
  if (SUCCEEDED(out->Append(r))) *appended = true;
}

// The columns of one thumbnail table the pass writes.
struct ThumbColumns {
  DWORD mediaType, path, modifyDate, thumbnail, timeStamp;
};
constexpr ThumbColumns kSmallCols{FID_ThumbnailSmall_mediaType, FID_ThumbnailSmall_mediaFullPath,
                                  FID_ThumbnailSmall_mediaModifyDate, FID_ThumbnailSmall_thumbnail,
                                  FID_ThumbnailSmall_recordTimeStamp};
constexpr ThumbColumns kMediumCols{FID_ThumbnailMedium_mediaType, FID_ThumbnailMedium_mediaFullPath,
                                   FID_ThumbnailMedium_mediaModifyDate,
                                   FID_ThumbnailMedium_thumbnail,
                                   FID_ThumbnailMedium_recordTimeStamp};
constexpr ThumbColumns kLargeCols{FID_ThumbnailLarge_mediaType, FID_ThumbnailLarge_mediaFullPath,
                                  FID_ThumbnailLarge_mediaModifyDate, FID_ThumbnailLarge_thumbnail,
                                  FID_ThumbnailLarge_recordTimeStamp};
constexpr ThumbColumns kMiniCols{FID_ThumbnailMini_mediaType, FID_ThumbnailMini_mediaFullPath,
                                 FID_ThumbnailMini_mediaModifyDate, FID_ThumbnailMini_thumbnail,
                                 FID_ThumbnailMini_recordTimeStamp};

void FillThumbnail(IMediaLibraryRecord* r, const ThumbColumns& c, const std::u16string& path,
                   uint64_t modifyDate, const std::vector<uint8_t>& jpeg) {
  r->SetFieldValue_DWORD(c.mediaType, MEDIA_TYPE_PICTURE);
  r->SetFieldValue_INT64(c.modifyDate, modifyDate);
  r->SetFieldValue_BLOB(c.thumbnail, jpeg.data(), static_cast<DWORD>(jpeg.size()));
  r->SetFieldValue_INT64(c.timeStamp, ThumbnailTimeStamp());
  SetText(r, c.path, path);
}

// The EXIF thumbnail as the small one: kept as it is when its proportions
// agree with the picture's (to one decimal), else cropped to them, centred,
// and shrunk into the small box. False when the EXIF data hold no usable
// thumbnail.
[[nodiscard]] bool MakeExifThumbnail(Bitmap* bitmap, int W, int H, int boxW, int boxH,
                       std::vector<uint8_t>* jpeg) {
  std::vector<uint8_t> raw;
  if (bitmap == nullptr ||
      !qxml::GetImagePropertyBytes(bitmap, qxml::PropertyTagThumbnailData, &raw) || raw.empty()) {
    return false;
  }
  std::unique_ptr<Bitmap> thumb =
      qxml::CreateBitmapFromMemory(raw.data(), static_cast<uint32_t>(raw.size()));
  if (!thumb) return false;
  const int tw = thumb->GetWidth();
  const int th = thumb->GetHeight();
  if (tw <= 0 || th <= 0) return false;
  // Its orientation must agree with the picture's.
  if (W < H ? !(tw < th) : !(tw >= th)) return false;
  if (W == 0 || H == 0 || static_cast<int>(10.0 * tw / th) == static_cast<int>(10.0 * W / H)) {
    *jpeg = std::move(raw);
    return true;
  }
  std::unique_ptr<Bitmap> crop;
  if (W >= H) {
    const float c = static_cast<float>(tw) * H / W;
    crop =
        thumb->Clone(0.0f, (th - c) * 0.5f, static_cast<float>(tw), c, qxml::PixelFormat24bppRGB);
  } else {
    const float c = static_cast<float>(th) * W / H;
    crop =
        thumb->Clone((tw - c) * 0.5f, 0.0f, c, static_cast<float>(th), qxml::PixelFormat24bppRGB);
  }
  if (!crop) return false;
  const uint32_t cw = static_cast<uint32_t>(crop->GetWidth());
  const uint32_t ch = static_cast<uint32_t>(crop->GetHeight());
  Bitmap* result = crop.get();
  std::unique_ptr<Bitmap> shrunk;
  if (cw > static_cast<uint32_t>(boxW) || ch > static_cast<uint32_t>(boxH)) {
    const uint32_t bw = static_cast<uint32_t>(boxW);
    const uint32_t bh = static_cast<uint32_t>(boxH);
    shrunk = cw >= ch
                 ? crop->GetThumbnailImage(static_cast<int>(bw), static_cast<int>(ch * bw / cw))
                 : crop->GetThumbnailImage(static_cast<int>(cw * bh / ch), static_cast<int>(bh));
    if (!shrunk) return false;
    result = shrunk.get();
  }
  // A thumbnail that cannot be encoded is not stored: a row without its
  // image would count as current and never be made again.
  return qxml::EncodeImageToJpegStream(result, jpeg) != 0 && !jpeg->empty();
}

// The largest picture read whole into memory when its pixels are wanted,
// and when only its header and EXIF items are: a larger one is loaded from
// its path, its decoders reading only the parts they need.
constexpr uint64_t kWholeReadForPixels = uint64_t{16} << 20;
constexpr uint64_t kWholeReadForHeader = uint64_t{256} << 10;

// Opens the picture and reads its first byte: false (logged) when it
// cannot be opened or read. A picture small enough (by its size when
// listed) is read whole into *bytes in the same open, so its header, EXIF
// items and pixels all come from one read; *bytes stays empty when the
// picture is to be loaded from its path (too large, grown since listed, or
// a read that failed part way).
bool ReadPictureFile(const std::string& posixPath, const WCHAR* path, uint64_t listedSize,
                     bool wantPixels, std::vector<uint8_t>* bytes) {
  bytes->clear();
  qxml::File file;
  if (!file.OpenForReadPosix(posixPath)) {
    DebugLogW(u"[QXMediaLibrary][ParsePicturePassEx] Cannot open. %s", path);
    return false;
  }
  size_t got = 0;
  if (listedSize <= (wantPixels ? kWholeReadForPixels : kWholeReadForHeader)) {
    // One byte more than listed: a read that comes back short ended at the
    // end of the file, so a file that grew since is seen to, and one that
    // shrank is still read whole.
    bytes->resize(static_cast<size_t>(listedSize) + 1);
    if (file.ReadOnce(bytes->data(), bytes->size(), &got) && got <= listedSize) {
      bytes->resize(got);
      if (got == 0) {
        DebugLogW(u"[QXMediaLibrary][ParsePicturePassEx] Cannot read. %s", path);
        return false;
      }
      return true;
    }
    std::vector<uint8_t>().swap(*bytes);
    if (!file.OpenForReadPosix(posixPath)) {
      DebugLogW(u"[QXMediaLibrary][ParsePicturePassEx] Cannot open. %s", path);
      return false;
    }
  }
  BYTE probe = 0;
  if (!file.Read(&probe, 1, &got) || got != 1) {
    DebugLogW(u"[QXMediaLibrary][ParsePicturePassEx] Cannot read. %s", path);
    return false;
  }
  return true;
}

}  // namespace

uint64_t ThumbnailTimeStampOf(int64_t unixSeconds) {
  const std::time_t secs = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  const std::u16string digits =
      qxml::Format(u"%u%u%u%u%u%u", static_cast<unsigned>(tm.tm_year + 1900),
                   static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                   static_cast<unsigned>(tm.tm_sec));
  uint64_t v = 0;
  for (char16_t c : digits) v = v * 10 + static_cast<uint64_t>(c - u'0');
  return v;
}

uint64_t ThumbnailTimeStamp() { return ThumbnailTimeStampOf(std::time(nullptr)); }

namespace qxml {

int PicturePass::ParsePictureEx(CQueryResult* out, const ScanFileData& find,
                                const WCHAR* fileName, const WCHAR* folder, const WCHAR* path,
                                const WCHAR* ext, DWORD mask, DBLocation location) {
  if (fileName == nullptr || folder == nullptr || path == nullptr || ext == nullptr) {
    DebugLogW(u"[CMediaLibrary][ParsePictureEx] NULL path error");
    return 0;
  }
  ParseRecordSet set = {};
  if (FAILED(IsPictureRecordExist(ctx_->Agent(), set, path, &find.lastWrite, &mask, location))) {
    ReleaseParseRecordSet(set);
    return 0;
  }
  // E_FAIL when the pass appended nothing: the file still counts as parsed,
  // its records simply stay out of the result.
  (void)ParsePicturePassEx(set, out, path, folder, fileName, ext, find, mask, location);
  ReleaseParseRecordSet(set);
  return 1;
}

HRESULT PicturePass::ParsePicturePassEx(ParseRecordSet& set, CQueryResult* out,
                                        const WCHAR* path, const WCHAR* folder,
                                        const WCHAR* fileName, const WCHAR* ext,
                                        const ScanFileData& find, DWORD mask,
                                        DBLocation /*location*/) {
  DebugLogW(u"[QXMediaLibrary][ParsePicturePassEx] Enter");
  if (mask == 0 || out == nullptr) return E_FAIL;
  const qxml::MediaLibrarySettings& cfg = ctx_->Settings();
  const std::u16string fullPath(path);
  const uint64_t lastWrite = qxml::FromFILETIME(find.lastWrite);
  bool appended = false;
  IMediaLibraryRecord* info = set[0];

  // Base fields, from the directory entry.
  if ((mask & (kBase | kMeta)) != 0 && info != nullptr) {
    std::u16string folderPath(folder);
    // A bare drive "X:" becomes the drive root "X:\".
    if (qxml::IsDriveSpec(folderPath.c_str())) folderPath.push_back(u'\\');
    const std::u16string title(fileName);
    const DateFields modified = FieldsOfFileTime(lastWrite);
    SetText(info, FID_PictureInfo_mediaName, find.fileName);
    SetText(info, FID_PictureInfo_title, title);
    SetText(info, FID_PictureInfo_ByTitle, qxml::ToUpper(title));
    SetText(info, FID_PictureInfo_folderPath, folderPath);
    SetText(info, FID_PictureInfo_folderName, qxml::GetParentFolderName(path));
    SetText(info, FID_PictureInfo_mediaFullPath, fullPath);
    SetText(info, FID_PictureInfo_mediaFormat, std::u16string(ext));
    info->SetFieldValue_INT64(FID_PictureInfo_mediaSize, find.size);
    info->SetFieldValue_INT64(FID_PictureInfo_mediaAccessDate, qxml::FromFILETIME(find.lastAccess));
    info->SetFieldValue_INT64(FID_PictureInfo_mediaModifyDate, lastWrite);
    info->SetFieldValue_DWORD(FID_PictureInfo_modifyYear, static_cast<DWORD>(modified.v[0]));
    info->SetFieldValue_DWORD(FID_PictureInfo_modifyMonth, static_cast<DWORD>(modified.v[1]));
    info->SetFieldValue_DWORD(FID_PictureInfo_inWatchingList,
                              ctx_->Agent()->IsPathInWatchingList(MEDIA_TYPE_PICTURE,
                                                                  folderPath.c_str()) != 0
                                  ? WATCHING_STATE_SCANNED_INSIDE
                                  : WATCHING_STATE_SCANNED_OUTSIDE);
    info->SetFieldValue_DWORD(FID_PictureInfo_isCompleteRecord, 0);
    if ((mask & kMeta) == 0) Append(out, info, &appended);
  }
  if (mask == kBase) return appended ? S_OK : E_FAIL;

  // Open the picture by its path on disk. A file of 0 bytes is neither
  // opened nor loaded and does not count as unreadable.
  bool unreadable = false;
  std::unique_ptr<Bitmap> bitmap;
  if (find.size != 0) {
    const bool wantPixels = (mask & (kExif | kFast | kSmall | kMedium | kLarge | kMini)) != 0;
    std::vector<uint8_t> bytes;
    unreadable = !ReadPictureFile(find.posixPath, path, find.size, wantPixels, &bytes);
    if (!unreadable) {
      bitmap = bytes.empty() ? Bitmap::FromFile(find.posixPath) : Bitmap::FromBytes(std::move(bytes));
    }
  }

  // EXIF facts: the first of the three dates that parses, size, orientation.
  DateFields digitized, original, changed;
  int32_t exifW = 0, exifH = 0, orientation = 0;
  if (bitmap) {
    char text[256];
    bool parsed = false;
    for (auto [tag, fields] : {std::pair{qxml::PropertyTagExifDTDigitized, &digitized},
                               std::pair{qxml::PropertyTagExifDTOrig, &original},
                               std::pair{qxml::PropertyTagDateTime, &changed}}) {
      if (parsed) break;
      parsed = qxml::GetImagePropertyString(bitmap.get(), tag, text, sizeof(text)) &&
               qxml::ParseExifDateTime(text, fields->v);
    }
    qxml::GetImagePropertyInt(bitmap.get(), qxml::PropertyTagExifPixXDim, &exifW);
    qxml::GetImagePropertyInt(bitmap.get(), qxml::PropertyTagExifPixYDim, &exifH);
    qxml::GetImagePropertyInt(bitmap.get(), qxml::PropertyTagOrientation, &orientation);
  }

  // The resolution: the EXIF size unless the decoded size is asked for.
  int W = 0, H = 0;
  if (exifW > 0 && exifH > 0 && (mask & kRecheck) == 0) {
    W = exifW;
    H = exifH;
  } else if (bitmap) {
    W = bitmap->GetWidth();
    H = bitmap->GetHeight();
  }

  if ((mask & kMeta) != 0 && info != nullptr) {
    info->SetFieldValue_DWORD(FID_PictureInfo_isCompleteRecord, 1);
    uint32_t stars = 0;
    std::u16string keywords;
    DateFields taken;
    if (cfg.PicSupportIPropertyStore && !unreadable) {
      qxml::PhotoProperties props;
      if (SUCCEEDED(qxml::GetShellPropertyStore(find.posixPath, &props))) {
        stars = qxml::ShellRatingToStars(props.rating);
        for (const std::u16string& k : props.keywords) keywords += u";" + k;
        if (props.dateTaken != 0) taken = FieldsOfFileTime(props.dateTaken);
      }
    }
    const DateFields* chosen = nullptr;
    for (const DateFields* d : {&taken, &digitized, &original, &changed}) {
      if (d->year() > 0) {
        chosen = d;
        break;
      }
    }
    if (chosen != nullptr) {
      SetText(info, FID_PictureInfo_exifDate, DateText(*chosen));
      // An EXIF time is taken as it stands, without zone conversion. A
      // date that is no calendar time gets no mediaDate.
      const uint64_t ft = qxml::FileTimeFromFields(chosen->v[0], chosen->v[1], chosen->v[2],
                                                   chosen->v[3], chosen->v[4], chosen->v[5]);
      if (ft != 0) info->SetFieldValue_INT64(FID_PictureInfo_mediaDate, ft);
      info->SetFieldValue_DWORD(FID_PictureInfo_mediaYear, static_cast<DWORD>(chosen->v[0]));
      info->SetFieldValue_DWORD(FID_PictureInfo_mediaMonth, static_cast<DWORD>(chosen->v[1]));
    } else {
      const uint64_t local = LocalFileTime(lastWrite);
      const DateFields d = FieldsOfFileTime(local);
      SetText(info, FID_PictureInfo_exifDate, DateText(d));
      info->SetFieldValue_INT64(FID_PictureInfo_mediaDate, local);
      info->SetFieldValue_DWORD(FID_PictureInfo_mediaYear, static_cast<DWORD>(d.v[0]));
      info->SetFieldValue_DWORD(FID_PictureInfo_mediaMonth, static_cast<DWORD>(d.v[1]));
    }
    info->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, stars);
    SetText(info, FID_PictureInfo_mediaTag, keywords);
    char make[256] = "";
    char model[256] = "";
    if (!qxml::GetImagePropertyString(bitmap.get(), qxml::PropertyTagEquipMake, make,
                                      sizeof(make))) {
      make[0] = 0;
    }
    if (!qxml::GetImagePropertyString(bitmap.get(), qxml::PropertyTagEquipModel, model,
                                      sizeof(model))) {
      model[0] = 0;
    }
    SetText(info, FID_PictureInfo_CameraInfo, AnsiText(make) + u"|" + AnsiText(model));
    SetText(info, FID_PictureInfo_ResolutionX, qxml::Format(u"%d", W));
    SetText(info, FID_PictureInfo_ResolutionY, qxml::Format(u"%d", H));
    const bool valid =
        find.size >= static_cast<uint64_t>(static_cast<int64_t>(cfg.MinValidPicSize)) &&
        W >= cfg.MinValidPicResolutionX && H >= cfg.MinValidPicResolutionY && !unreadable;
    info->SetFieldValue_DWORD(FID_PictureInfo_isValidPic, valid ? 1 : 0);
    info->SetFieldValue_DWORD(FID_PictureInfo_orientation, static_cast<DWORD>(orientation));
    Append(out, info, &appended);
  }

  // A small thumbnail scaled without the base work checks the stored
  // resolution against the decoded picture.
  if ((mask & kRecheck) != 0 && (mask & kMeta) == 0 && set[0] != nullptr) {
    const std::u16string x = qxml::Format(u"%d", W);
    const std::u16string y = qxml::Format(u"%d", H);
    std::u16string storedX, storedY;
    const bool hasX = SUCCEEDED(GetFieldText(set[0], FID_PictureInfo_ResolutionX, &storedX));
    const bool hasY = SUCCEEDED(GetFieldText(set[0], FID_PictureInfo_ResolutionY, &storedY));
    if (hasX && hasY && storedX == x && storedY == y) {
      set[0]->Release();
      set[0] = nullptr;
    } else {
      SetText(set[0], FID_PictureInfo_ResolutionX, x);
      SetText(set[0], FID_PictureInfo_ResolutionY, y);
      Append(out, set[0], &appended);
    }
  }

  // The EXIF thumbnail.
  bool exifDone = false;
  if ((mask & kSmall) == 0 && (mask & (kExif | kFast)) != 0 && set[1] != nullptr) {
    IMediaLibraryRecord* small = set[1];
    SetText(small, FID_ThumbnailSmall_mediaFullPath, fullPath);
    small->SetFieldValue_DWORD(FID_ThumbnailSmall_resolution, 0);
    std::vector<uint8_t> jpeg;
    if (MakeExifThumbnail(bitmap.get(), W, H, cfg.PicSmallThumbnailWidth,
                          cfg.PicSmallThumbnailHeight, &jpeg)) {
      FillThumbnail(small, kSmallCols, fullPath, lastWrite, jpeg);
      small->SetFieldValue_DWORD(FID_ThumbnailSmall_isExif, 1);
      Append(out, small, &appended);
      exifDone = true;
    }
  }

  // Scaled thumbnails.
  const bool wantSmall = (mask & kSmall) != 0 || ((mask & kFast) != 0 && !exifDone);
  const bool wantMedium = (mask & kMedium) != 0;
  const bool wantLarge = (mask & kLarge) != 0;
  const bool wantMini = (mask & kMini) != 0;
  if (!(wantSmall || wantMedium || wantLarge || wantMini) || !bitmap || W == 0 || H == 0) {
    return appended ? S_OK : E_FAIL;
  }
  struct Thumb {
    bool wanted;
    IMediaLibraryRecord* record;
    int minSide, boxW, boxH;
    const ThumbColumns* cols;
  } thumbs[] = {
      {wantSmall, set[1], cfg.PicSmallThumbnailMinSide, cfg.PicSmallThumbnailWidth,
       cfg.PicSmallThumbnailHeight, &kSmallCols},
      {wantMedium, set[2], cfg.PicMediumThumbnailMinSide, cfg.PicMediumThumbnailWidth,
       cfg.PicMediumThumbnailHeight, &kMediumCols},
      {wantLarge, set[3], cfg.PicLargeThumbnailMinSide, cfg.PicLargeThumbnailWidth,
       cfg.PicLargeThumbnailHeight, &kLargeCols},
      {wantMini, set[6], cfg.PicMiniThumbnailMinSide, cfg.PicMiniThumbnailWidth,
       cfg.PicMiniThumbnailHeight, &kMiniCols},
  };
  // The boxes follow the picture's own size. Small, medium and large are
  // scaled together: one decode, each made from the next larger one where
  // that gives the same size.
  const int srcW = bitmap->GetWidth();
  const int srcH = bitmap->GetHeight();
  qxml::ScaleRequest requests[3];
  int thumbOf[3];  // the thumbnail of each request
  size_t asked = 0;
  for (int i = 0; i < 3; ++i) {
    if (!thumbs[i].wanted || thumbs[i].record == nullptr) continue;
    qxml::ComputeThumbnailSize(thumbs[i].minSide, srcW, srcH, thumbs[i].boxW, thumbs[i].boxH,
                               &requests[asked].boxW, &requests[asked].boxH);
    thumbOf[asked++] = i;
  }
  Bitmap* scaled[4] = {nullptr, nullptr, nullptr, nullptr};
  if (asked > 0) qxml::ScaleImageToBitmaps(bitmap.get(), requests, asked);
  for (size_t k = 0; k < asked; ++k) scaled[thumbOf[k]] = requests[k].result.get();

  std::unique_ptr<Bitmap> mini;
  if (thumbs[3].wanted && thumbs[3].record != nullptr) {
    int32_t boxW = 0, boxH = 0;
    qxml::ComputeThumbnailSize(thumbs[3].minSide, srcW, srcH, thumbs[3].boxW, thumbs[3].boxH, &boxW,
                               &boxH);
    // From the smallest scaled thumbnail that gives the same size, else
    // from the picture (whose pixels are decoded already when any other
    // thumbnail was made).
    const qxml::ImageSize target = qxml::FitImageToBox(srcW, srcH, boxW, boxH);
    Bitmap* from = bitmap.get();
    for (int i = 0; i < 3; ++i) {
      Bitmap* b = scaled[i];
      if (b == nullptr ||
          qxml::FitImageToBox(b->GetWidth(), b->GetHeight(), boxW, boxH) != target) {
        continue;
      }
      if (from == bitmap.get() ||
          int64_t(b->GetWidth()) * b->GetHeight() < int64_t(from->GetWidth()) * from->GetHeight()) {
        from = b;
      }
    }
    qxml::MakeThumbnailImage(from, &mini, boxW, boxH);
    scaled[3] = mini.get();
  }

  for (int i = 0; i < 4; ++i) {
    if (!thumbs[i].wanted || thumbs[i].record == nullptr || scaled[i] == nullptr) continue;
    std::vector<uint8_t> jpeg;
    if (!qxml::EncodeImageToJpegStream(scaled[i], &jpeg) || jpeg.empty()) continue;
    FillThumbnail(thumbs[i].record, *thumbs[i].cols, fullPath, lastWrite, jpeg);
    if (i == 0) thumbs[i].record->SetFieldValue_DWORD(FID_ThumbnailSmall_isExif, 0);
    Append(out, thumbs[i].record, &appended);
  }
  return appended ? S_OK : E_FAIL;
}

}  // namespace qxml
