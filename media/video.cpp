/*
 * Turns one video file into library records: an info row, a large and a medium thumbnail, and
 * scene pictures. ParseVideoEx has the lookup narrow the mask and fill the record set, and
 * ParseVideoPassEx then takes the base fields from the directory entry. Durations, sizes and
 * pictures come from an external program, which leaves its answers as files under one GUID base
 * name in the cache folder. RunThumbnailMode reads them once that program is over or stopped,
 * whereas ParseVideoThumbnail collects scenes while it still runs. Info and thumbnail records go
 * to the caller's result list; scenes are written through the agent at once. A run ends with its
 * answer files removed, and SweepCacheFolder clears what earlier runs left.
 */
#include "media/video.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/debug_log.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/utils.h"
#include "data/query_result.h"
#include "data/record.h"
#include "data/sql_query.h"
#include "media/imaging.h"
#include "media/picture.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/image_source.h"
#include "platform/music_tags.h"
#include "platform/process.h"
#include "platform/text.h"

namespace qxml {
namespace {

constexpr DWORD kBase = QXML_SCANI_ITEM_VIDEO_BASEDATA;
constexpr DWORD kMeta = QXML_SCANI_ITEM_VIDEO_METADATA;
constexpr DWORD kMedium = QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM;
constexpr DWORD kLarge = QXML_SCANI_ITEM_VIDEO_THUMB_LARGE;
constexpr DWORD kScene = QXML_SCANI_ITEM_VIDEO_SCENE;
// A FILETIME counts steps of 100 nanoseconds, so one second is ten million of them.
constexpr uint64_t kTicksPerSecond = 10000000u;
// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, where Unix time starts.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;
// The attribute buffer: values longer than 1023 units are cut.
constexpr uint16_t kAttrUnits = 1024;
// A line of an information file is read in pieces of this many bytes.
constexpr int kInfoLinePiece = 1022;
// How long a killed program is waited for before its files are removed.
constexpr DWORD kReapMs = 5000;
// A wait is cut into slices so a closing library is noticed.
constexpr DWORD kWaitSliceMs = 200;

// The length passed counts the terminating zero, so a text of 2 units is passed as 3. The result
// is dropped; SetTextHr is for callers that collect it.
void SetText(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

HRESULT SetTextHr(IMediaLibraryRecord* r, DWORD fieldId, const std::u16string& text) {
  return r->SetFieldValue_WSTR(fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The division comes before the subtraction, so a fraction of a second is dropped towards the past
// even for dates before 1970. A ft of 116444736000000000 gives 11644473600 - 11644473600 = 0; a ft
// of 0 gives -11644473600.
int64_t UnixSecondsOf(uint64_t ft) {
  return static_cast<int64_t>(ft / kTicksPerSecond) - kUnixEpochSeconds;
}

// Year and month of a FILETIME, in UTC or in local time.
void YearMonthOf(uint64_t ft, bool utc, DWORD* year, DWORD* month) {
  const std::time_t secs = static_cast<std::time_t>(UnixSecondsOf(ft));
  // Zeroed first, so a conversion that fails without filling it yields year 1900 and month 1
  // rather than stray values.
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  *year = static_cast<DWORD>(tm.tm_year + 1900);
  *month = static_cast<DWORD>(tm.tm_mon + 1);
}

// FileTimeToLocalFileTime: the UTC FILETIME moved by the local offset of
// that moment.
uint64_t LocalFileTimeOf(uint64_t ft) {
  const std::time_t secs = static_cast<std::time_t>(UnixSecondsOf(ft));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The offset is added to the full tick count, not to the whole seconds, so the sub-second part
  // survives. At UTC+2 tm_gmtoff is 7200, which moves the value by 72000000000 ticks.
  const int64_t shifted =
      static_cast<int64_t>(ft) + static_cast<int64_t>(tm.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  // West of UTC a time close to 1601 would drop below zero and wrap to a huge unsigned value; it
  // is held at 0 instead.
  return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

// A regular file read whole, at most cap bytes (never through a link).
bool ReadAnswerFile(const std::string& path, uint64_t cap, std::vector<uint8_t>* out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // The checks are made on the open descriptor, so they concern the very file that is read below.
  // An empty file is refused like an oversized one.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= cap;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // read may return fewer bytes than asked for, and a signal may interrupt it, so it is repeated
    // until the size seen by fstat is reached. A file that has become shorter meanwhile ends the
    // loop early and fails the comparison below.
    while (done < out->size()) {
      const ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == out->size();
  }
  close(fd);
  // Callers see either the whole file or an empty vector, not a partial read.
  if (!ok) out->clear();
  return ok;
}

// A link counts as present even when its target is missing, since lstat looks at the link itself.
// An lstat error of another kind reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The names of scene n: for scene 3 the picture is base_3 and its information file base_3.inf.
std::string SceneImage(const std::string& base, int n) { return base + "_" + std::to_string(n); }
std::string SceneInfo(const std::string& base, int n) { return SceneImage(base, n) + ".inf"; }

// Every answer file a run of base may leave: the thumbnail image and its
// information file, the scenes, and the ".part" files the program writes
// on file systems without unnamed files.
void RemoveAnswerFiles(const std::string& base) {
  // The list is built from the naming rules, not from what is on disk, so many of the unlink calls
  // find nothing and their results are ignored. Names added here must also be accepted by
  // IsAnswerFileName, or the sweep would leave them behind.
  std::vector<std::string> names = {base, base + ".inf"};
  for (int n = 0; n < kMaxVideoScenes; ++n) {
    names.push_back(SceneImage(base, n));
    names.push_back(SceneInfo(base, n));
  }
  for (const std::string& name : names) {
    unlink(name.c_str());
    unlink((name + ".part").c_str());
  }
}

// True for a name of the program's answer files: a GUID (8-4-4-4-12
// hexadecimal digits), then nothing, ".inf", or "_" and a scene number
// with or without ".inf"; each may end in ".part".
bool IsAnswerFileName(std::string_view name) {
  // The suffixes are peeled from the end. A GUID followed by _12.inf.part becomes _12.inf, then
  // _12, which is accepted. With _123 the rest is 4 characters long and is refused, so scene
  // numbers have one or two digits.
  constexpr size_t kGuidLength = 36;
  if (name.size() < kGuidLength) return false;
  for (size_t i = 0; i < kGuidLength; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  std::string_view rest = name.substr(kGuidLength);
  auto strip = [&rest](std::string_view suffix) {
    if (rest.size() >= suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
      rest.remove_suffix(suffix.size());
      return true;
    }
    return false;
  };
  // The order matters: .part is the outermost suffix, so taking .inf first would miss it in a name
  // ending in .inf.part. Both suffixes are optional, hence the unused results.
  strip(".part");
  strip(".inf");
  if (rest.empty()) return true;
  if (rest[0] != '_' || rest.size() < 2 || rest.size() > 3) return false;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return true;
}

// Why a wait of a run ended.
enum class RunWait { kEnded, kTimeout, kInterrupted, kFailed };

// Waits for the program's end or the interrupt (or the library's close,
// taken as an interrupt), at most timeoutMs.
RunWait WaitForRun(Process* process, Event* interrupt, DWORD timeoutMs, LibraryContext* ctx) {
  // Time is counted in slices rather than read from a clock. With 450 ms left the waits are 200,
  // 200 and 50 ms; the last slice equals what is left, so the count lands exactly on 0. A timeout
  // of 0 looks at the objects once and then reports kTimeout.
  DWORD left = timeoutMs;
  for (;;) {
    if (ctx->IsClosing()) return RunWait::kInterrupted;
    const DWORD slice = left < kWaitSliceMs ? left : kWaitSliceMs;
    DWORD r;
    if (interrupt != nullptr) {
      r = WaitForAny({process, interrupt}, slice);
      // The result tells which object was signalled by its place in the list, so the process has
      // to stay first and the interrupt second.
      if (r == WAIT_OBJECT_0 + 1) return RunWait::kInterrupted;
    } else {
      r = WaitForAny({process}, slice);
    }
    if (r == WAIT_OBJECT_0) return RunWait::kEnded;
    if (r != WAIT_TIMEOUT) return RunWait::kFailed;
    left -= slice;
    if (left == 0) return RunWait::kTimeout;
  }
}

// TerminateProcess, then the program is waited for, so nothing it does
// follows the removal of its files. False when it could not be stopped.
bool StopProgram(Process* process) {
  // The wait is bounded by kReapMs, so a program that does not go away cannot hold up the scan
  // thread for good. Either success counts, which covers a program that had already ended by
  // itself when the termination was requested.
  const bool sent = process->Terminate(0);
  const bool ended = process->Wait(kReapMs) == WAIT_OBJECT_0;
  return sent || ended;
}

// Writes the thumbnail fields of a video into a ThumbnailLarge or
// ThumbnailMedium record (the two tables share their field layout).
struct ThumbFields {
  // Holds field ids, not values. The two constants below are initialised by position, so their ids
  // must keep the order declared here.
  DWORD mediaType, fullPath, resolution, modifyDate, thumbnail, timeStamp;
};
constexpr ThumbFields kLargeFields{FID_ThumbnailLarge_mediaType,   FID_ThumbnailLarge_mediaFullPath,
                                   FID_ThumbnailLarge_resolution,  FID_ThumbnailLarge_mediaModifyDate,
                                   FID_ThumbnailLarge_thumbnail,   FID_ThumbnailLarge_recordTimeStamp};
constexpr ThumbFields kMediumFields{
    FID_ThumbnailMedium_mediaType,  FID_ThumbnailMedium_mediaFullPath,
    FID_ThumbnailMedium_resolution, FID_ThumbnailMedium_mediaModifyDate,
    FID_ThumbnailMedium_thumbnail,  FID_ThumbnailMedium_recordTimeStamp};

// Fills the record completely but does not add it to a result list; that is left to the caller.
// lastWrite is the video's own time, while the time stamp is made at the moment of the call.
// Results of the single field writes are not collected.
void CompleteThumbnail(IMediaLibraryRecord* r, const ThumbFields& f, const WCHAR* path,
                       uint64_t lastWrite, const std::vector<uint8_t>& bytes) {
  r->SetFieldValue_DWORD(f.mediaType, MEDIA_TYPE_VIDEO);
  SetText(r, f.fullPath, ToUpper(path));
  r->SetFieldValue_DWORD(f.resolution, 0);
  r->SetFieldValue_INT64(f.modifyDate, lastWrite);
  r->SetFieldValue_BLOB(f.thumbnail, bytes.data(), static_cast<DWORD>(bytes.size()));
  r->SetFieldValue_INT64(f.timeStamp, ThumbnailTimeStamp());
}

// The answer image at path when it is one to store.
bool ReadAnswerImage(const std::string& path, std::vector<uint8_t>* bytes) {
  // On failure bytes is left empty on both paths: ReadAnswerFile clears it itself, and a refused
  // picture is cleared below. RunThumbnailMode relies on this when it asks whether there is a
  // large picture to scale down.
  if (!ReadAnswerFile(path, kMaxAnswerImageBytes, bytes)) return false;
  if (IsStorableAnswerImage(*bytes)) return true;
  DebugLogW(u"[QXMediaLibrary][Video] The answer image %s is not a whole JPEG; not stored",
            Utf8ToUtf16(path));
  bytes->clear();
  return false;
}

std::u16string Argument(const std::string& s) { return Utf8ToUtf16(s); }

}  // namespace

// ---------------------------------------------------------------------------
// Information files and command lines

int ReadSnapcutInfoFile(const std::string& posixPath, int64_t* mediaDuration, uint32_t* width,
                        uint32_t* height, uint32_t* aspectRatioX, uint32_t* aspectRatioY,
                        int64_t* scenePTS) {
  // Returns 1 as soon as the file could be opened, whatever it holds. An output whose key does not
  // occur keeps its value, so callers preset their variables; a null pointer means the value is
  // not wanted. When a key occurs twice, the later line wins.
  FILE* f = std::fopen(posixPath.c_str(), "r");
  if (f == nullptr) return 0;
  char line[kInfoLinePiece + 1];
  // fgets leaves room for the terminating zero, so a longer line arrives in pieces of 1022 bytes,
  // and the next piece is parsed as a line of its own.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // A key, white space and a value; text after the value's digits counts
    // for nothing.
    char* p = line;
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* key = p;
    while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    // An empty line, or a key that runs to the end of the piece with nothing after it, has no
    // value and is passed over.
    if (p == key || *p == 0) continue;
    *p++ = 0;
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A key followed by white space alone is skipped too, so it does not overwrite the caller's
    // preset with 0.
    if (*p == 0) continue;
    // Parsing stops at the first character that is not a digit: 640px gives 640. A value without
    // leading digits gives 0, and that 0 is stored.
    const int64_t v = std::strtoll(p, nullptr, 10);
    const std::string_view k(key);
    if (k == "mediaDuration" && mediaDuration != nullptr) *mediaDuration = v;
    // The cast keeps the low 32 bits, so a -1 in the file would come out as 4294967295.
    if (k == "width" && width != nullptr) *width = static_cast<uint32_t>(v);
    if (k == "height" && height != nullptr) *height = static_cast<uint32_t>(v);
    if (k == "aspectRatioX" && aspectRatioX != nullptr) *aspectRatioX = static_cast<uint32_t>(v);
    if (k == "aspectRatioY" && aspectRatioY != nullptr) *aspectRatioY = static_cast<uint32_t>(v);
    if (k == "scenePTS" && scenePTS != nullptr) *scenePTS = v;
  }
  std::fclose(f);
  return 1;
}

// Gives -1 when the file cannot be opened or holds no usable IsCompleted line. The search ends at
// the first value that is not negative.
int ReadSnapcutCompleted(const std::string& posixPath) {
  FILE* f = std::fopen(posixPath.c_str(), "r");
  if (f == nullptr) return -1;
  char line[kInfoLinePiece + 1];
  int completed = -1;
  while (completed < 0 && std::fgets(line, sizeof line, f) != nullptr) {
    char key[sizeof line];
    int value = 0;
    // The width 1022 leaves one byte of key for the terminating zero, so it has to stay one below
    // the buffer size. The comparison with 2 demands both a key and a number; without it a line
    // lacking the number would count with value 0.
    if (std::sscanf(line, "%1022s %d", key, &value) == 2 && std::string_view(key) == "IsCompleted") {
      completed = value;
    }
  }
  std::fclose(f);
  return completed;
}

// The arguments are told apart by position, so a place that is not used is filled with the word
// null to keep the later ones where they belong. The picture is the fourth argument and the
// information file the sixth. An empty image with size 0 asks for a run without a picture.
std::u16string SnapcutThumbnailCommandLine(const std::string& program, const std::string& video,
                                           int size, const std::string& image,
                                           const std::string& info,
                                           const std::u16string& priority) {
  std::u16string line;
  AppendWindowsArgument(Argument(program), &line);
  AppendWindowsArgument(Argument(video), &line);
  AppendWindowsArgument(Utf8ToUtf16(std::to_string(size)), &line);
  AppendWindowsArgument(image.empty() ? std::u16string(u"null") : Argument(image), &line);
  AppendWindowsArgument(u"null", &line);
  AppendWindowsArgument(Argument(info), &line);
  AppendWindowsArgument(u"null", &line);
  AppendWindowsArgument(u"null", &line);
  // One argument whatever the setting holds; the program takes a word it
  // does not know as below normal.
  AppendWindowsArgument(priority, &line);
  return line;
}

// In this form the fourth argument, the picture in the thumbnail form, is null, and the fifth
// carries the base name. The base is passed bare; the results are looked up under the names of
// SceneImage and SceneInfo. The last argument, kMaxVideoScenes, is also the bound of the
// collecting loops, so the two must stay equal.
std::u16string SnapcutSceneCommandLine(const std::string& program, const std::string& video,
                                       const std::string& base) {
  std::u16string line;
  AppendWindowsArgument(Argument(program), &line);
  AppendWindowsArgument(Argument(video), &line);
  AppendWindowsArgument(Utf8ToUtf16(std::to_string(kSceneImageSize)), &line);
  AppendWindowsArgument(u"null", &line);
  AppendWindowsArgument(Argument(base), &line);
  AppendWindowsArgument(u"null", &line);
  AppendWindowsArgument(u"0", &line);
  AppendWindowsArgument(Utf8ToUtf16(std::to_string(kMaxVideoScenes)), &line);
  return line;
}

bool IsStorableAnswerImage(const std::vector<uint8_t>& bytes) {
  // The cheap tests come first: size, then the JPEG start marker FF D8 and the FF that opens the
  // next marker. The size test also keeps the three byte accesses within the vector.
  if (bytes.size() < 3 || bytes.size() > kMaxAnswerImageBytes) return false;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return false;
  std::shared_ptr<const ImageSource> src = ImageSource::FromBytes(bytes);
  if (!src) return false;
  ImageHeader header;
  if (ReadJpegHeader(*src, &header) != ImageStatus::kOk) return false;
  Raster raster;
  // A good header is not enough. The picture is decoded at its full size as well, so data that
  // breaks off in a way the decoder reports as an error is refused instead of being stored.
  return DecodeJpeg(*src, header.width, header.height, &raster) == ImageStatus::kOk &&
         !raster.Empty();
}

// ---------------------------------------------------------------------------
// Windows Media attributes

HRESULT ReadVideoWmMetadata(IMediaLibraryRecord* record, const std::string& posixPath) {
  // Expects the program's facts to be in the record already, because the duration is taken from
  // the attributes just when the record lacks one. Attributes that are not found do not make the
  // call fail.
  if (record == nullptr) return E_FAIL;
  CWMAttributeReader reader;
  const HRESULT opened = reader.Open(posixPath);
  if (FAILED(opened) && opened != NS_E_INVALID_INPUT_FORMAT) return E_FAIL;
  // A container the reader does not know carries no such attributes: the
  // reads below all find nothing.
  std::vector<char16_t> buffer(kAttrUnits);
  char16_t* buf = buffer.data();
  // Gives an empty string for an attribute that is missing or when no container is open. The
  // shared buffer is copied into the returned string, so the next read may overwrite it.
  auto text = [&](const char16_t* name) -> std::u16string {
    if (reader.IsOpen() && SUCCEEDED(reader.GetStringAttribute(name, buf, kAttrUnits))) return buf;
    return std::u16string();
  };
  // The default UINT64_MAX reads as -1 when signed, so an unset duration and a negative one both
  // lead to the attribute. A duration of 0 counts as known and is kept.
  const uint64_t current = RecordInt64(record, FID_VideoInfo_mediaDuration, UINT64_MAX);
  if (static_cast<int64_t>(current) < 0) {
    uint64_t duration = 0;
    if (reader.IsOpen() && SUCCEEDED(reader.GetQwordAttribute(u"Duration", &duration))) {
      record->SetFieldValue_INT64(FID_VideoInfo_mediaDuration, duration);
    }
  }
  const std::u16string author = text(u"Author");
  // This text and the four at the end are written even when empty, so a rescan clears a value
  // whose attribute has gone from the file.
  SetText(record, FID_VideoInfo_actor, author);
  SetText(record, FID_VideoInfo_author, author);
  const std::u16string title = text(u"Title");
  // The title is the exception: without a Title attribute the one derived from the file name
  // stays, and its sort column changes together with it.
  if (!title.empty()) {
    SetText(record, FID_VideoInfo_title, title);
    SetText(record, FID_VideoInfo_byTitle, ToUpper(title));
  }
  SetText(record, FID_VideoInfo_producer, text(u"WM/Producer"));
  SetText(record, FID_VideoInfo_director, text(u"WM/Director"));
  SetText(record, FID_VideoInfo_mediaCategory, text(u"WM/Category"));
  SetText(record, FID_VideoInfo_genre, text(u"WM/Genre"));
  return S_OK;
}

// ---------------------------------------------------------------------------
// The wrapper and the pass

int VideoPass::ParseVideoEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                            const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                            DBLocation location) {
  if (fileName == nullptr || folder == nullptr || path == nullptr || ext == nullptr) {
    DebugLogW(u"[CMediaLibrary][ParseVideoEx] NULL path error");
    return 0;
  }
  // The set starts with empty slots and is released on both ways out below, because the lookup may
  // have placed records in it even when it reports a failure.
  ParseRecordSet set = {};
  // The lookup narrows this function's own copy of the mask, so the pass sees just the work still
  // open. Its failure code also means that nothing is left to do; the 0 returned here does not
  // tell the two apart.
  if (FAILED(IsVideoRecordExist(ctx_->Agent(), set, path, &find.lastWrite, &mask, location))) {
    ReleaseParseRecordSet(set);
    return 0;
  }
  const HRESULT hr = ParseVideoPassEx(set, out, path, folder, fileName, ext, find, mask, location);
  ReleaseParseRecordSet(set);
  return SUCCEEDED(hr) ? 1 : 0;
}

HRESULT VideoPass::ParseVideoPassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                                    const WCHAR* folder, const WCHAR* fileName, const WCHAR* ext,
                                    const ScanFileData& find, DWORD mask, DBLocation location) {
  DebugLogW(u"[QXMediaLibrary][ParseVideoPassEx] Enter");
  // Tested before the pointers, so a call with nothing to do succeeds whatever else was passed.
  if (mask == 0) return S_OK;
  if (out == nullptr || folder == nullptr || path == nullptr || fileName == nullptr ||
      ext == nullptr) {
    return E_FAIL;
  }
  const std::u16string extension(ext);
  if (extension == u"DAT") {
    // A DAT file is a video only as a RIFF file (a Video CD track).
    char magic[4] = {};
    FILE* f = std::fopen(find.posixPath.c_str(), "rb");
    // magic has no terminating zero, so the comparison is given the length 4. A file that cannot
    // be opened or is shorter than four bytes is not taken as RIFF.
    const bool riff = f != nullptr && std::fread(magic, 1, 4, f) == 4 &&
                      std::string_view(magic, 4) == "RIFF";
    if (f != nullptr) std::fclose(f);
    if (!riff) return E_FAIL;
  }
  // May be null when no info row is to be written; the thumbnail and scene work below goes on
  // without it.
  IMediaLibraryRecord* info = set[0];
  HRESULT hr = S_OK;
  const MediaLibrarySettings& settings = ctx_->Settings();

  // Base fields, from the directory entry.
  if ((mask & (kBase | kMeta)) != 0 && info != nullptr) {
    std::u16string folderPath(folder);
    if (IsDriveSpec(folderPath.c_str())) folderPath.push_back(u'\\');
    const std::u16string title(fileName);
    const uint64_t lastWrite = FromFILETIME(find.lastWrite);
    DWORD modifyYear = 0, modifyMonth = 0, year = 0, month = 0, unused = 0;
    YearMonthOf(lastWrite, true, &modifyYear, &modifyMonth);
    // Year and month each have their own setting, where non-zero means UTC, so they are worked out
    // by separate calls that discard the other half. A file written at 00:30 on 1 January 2024 in
    // UTC+1 has UTC time 23:30 on 31 December 2023: the year is 2023 with the setting on and 2024
    // with it off.
    YearMonthOf(lastWrite, settings.Video_GLOBAL_MediaYear != 0, &year, &unused);
    YearMonthOf(lastWrite, settings.Video_GLOBAL_MediaMonth != 0, &unused, &month);
    const uint64_t mediaDate =
        settings.Video_GLOBAL_MediaDate != 0 ? lastWrite : LocalFileTimeOf(lastWrite);
    const bool watched =
        ctx_->Agent()->IsPathInWatchingList(MEDIA_TYPE_VIDEO, folderPath.c_str()) != 0;
    // The results are joined by OR. A failure code has its top bit set, so one failed write makes
    // the sum a failure, though the exact code may be a mix of several.
    hr |= SetTextHr(info, FID_VideoInfo_mediaName, find.fileName);
    hr |= SetTextHr(info, FID_VideoInfo_title, title);
    hr |= SetTextHr(info, FID_VideoInfo_byTitle, ToUpper(title));
    hr |= SetTextHr(info, FID_VideoInfo_folderPath, folderPath);
    hr |= SetTextHr(info, FID_VideoInfo_folderName, GetParentFolderName(path));
    hr |= SetTextHr(info, FID_VideoInfo_mediaFullPath, path);
    hr |= SetTextHr(info, FID_VideoInfo_mediaFormat, extension);
    hr |= info->SetFieldValue_INT64(FID_VideoInfo_mediaSize, find.size);
    hr |= info->SetFieldValue_INT64(FID_VideoInfo_mediaAccessDate, FromFILETIME(find.lastAccess));
    hr |= info->SetFieldValue_INT64(FID_VideoInfo_mediaModifyDate, lastWrite);
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_inWatchingList, watched ? 1 : 0);
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_modifyYear, modifyYear);
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_modifyMonth, modifyMonth);
    // Starts as incomplete; the metadata step below raises it to 1 when the program has delivered
    // its facts.
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_isCompleteRecord, 0);
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_mediaYear, year);
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_mediaMonth, month);
    hr |= info->SetFieldValue_INT64(FID_VideoInfo_mediaDate, mediaDate);
    // With metadata requested the record is still to be filled further, so it is added after that
    // step instead. This way it enters the list once.
    if ((mask & kMeta) == 0) AddToResultList(out, info);
  }
  if ((mask & (kMeta | kMedium | kLarge | kScene)) == 0) return hr;

  // These formats are not given to the program nor to the attribute reader.
  if (extension == u"FLV" || extension == u"TSP" || extension == u"TRP") {
    // The base step held the record back because metadata was requested, so it has to be added
    // here. It goes out with isCompleteRecord still 0.
    if ((mask & kMeta) != 0 && info != nullptr) AddToResultList(out, info);
    return S_OK;
  }

  bool factsRead = false;
  // Has to run before ReadVideoWmMetadata: the program's duration takes precedence, and the
  // attribute fills in when there is none.
  RunThumbnailMode(set, path, find.posixPath, out, &find.lastWrite, mask, &factsRead);

  if ((mask & kMeta) != 0 && info != nullptr) {
    // Complete only once the program's facts are in: a run that gave none
    // is done again by a later scan.
    hr |= info->SetFieldValue_DWORD(FID_VideoInfo_isCompleteRecord, factsRead ? 1 : 0);
    hr |= ReadVideoWmMetadata(info, find.posixPath);
    AddToResultList(out, info);
  }
  if ((mask & kScene) != 0) {
    // The 1 asks for the stored scenes to be looked up, so their rows are reused. The null query
    // path stands for the video's own path.
    hr |= ParseVideoThumbnail(1, &find.lastWrite, path, find.posixPath, nullptr, location,
                              kSceneDBKind);
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Runs of the program

ScanRunEvents VideoPass::RunEvents() const {
  // Without a run owner the set is empty. Callers test its pointers for null and then wait without
  // an interrupt.
  return runs_ != nullptr ? runs_->CurrentRunEvents() : ScanRunEvents{};
}

// A fresh GUID for each call keeps the answer files of runs that share the cache folder apart.
bool VideoPass::NewBasePath(std::string* base) const {
  const std::u16string cache = GetCacheFolder();
  const std::u16string guid = CreateGuidString();
  if (cache.empty() || guid.empty()) return false;
  std::string folder;
  if (!ResolvePath(cache, &folder)) return false;
  // The result is ignored because the folder normally exists already. When it has to be created,
  // access is limited to its owner.
  mkdir(folder.c_str(), 0700);
  *base = folder + "/" + Utf16ToUtf8(guid);
  return true;
}

bool VideoPass::ProgramPath(std::string* program) const {
  const std::u16string& tool = ctx_->SnapcutPath();
  return !tool.empty() && ResolvePath(tool, program);
}

// The result is S_OK whatever the run gave; what was produced shows in the records added to out.
HRESULT VideoPass::ParseVideoThumbnailEx(ParseRecordSet& set, const WCHAR* videoPath,
                                         const std::string& posixVideo, CQueryResult* out,
                                         const FILETIME* lastWrite, DWORD mask) {
  bool factsRead = false;
  RunThumbnailMode(set, videoPath, posixVideo, out, lastWrite, mask, &factsRead);
  return S_OK;
}

// One run serves the info facts and both thumbnails. It asks for a single picture, in the larger
// size wanted, and a medium one needed as well is scaled from it. There is no return value:
// success shows in *factsRead and in the records added to out.
void VideoPass::RunThumbnailMode(ParseRecordSet& set, const WCHAR* videoPath,
                                 const std::string& posixVideo, CQueryResult* out,
                                 const FILETIME* lastWrite, DWORD mask, bool* factsRead) {
  *factsRead = false;
  std::string base;
  std::string program;
  if (!NewBasePath(&base) || !ProgramPath(&program)) {
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Fail, snapcut terminate abnormally");
    return;
  }
  const MediaLibrarySettings& settings = ctx_->Settings();
  const std::string infoPath = base + ".inf";
  int size = 0;
  std::string image;
  // The large size wins when both are requested, because the medium picture can be made from it
  // without a second run.
  if ((mask & kLarge) != 0) {
    size = settings.VideoLargeThumbnailSize;
    image = base;
  } else if ((mask & kMedium) != 0) {
    size = settings.VideoMediumThumbnailSize;
    image = base;
  }
  // Reached when no thumbnail is requested or when the setting is not positive. The run then
  // gathers the facts alone; the empty image name later makes ReadAnswerImage fail, so no
  // thumbnail is stored.
  if (size <= 0) {
    size = 0;
    image.clear();
  }
  const std::u16string line = SnapcutThumbnailCommandLine(program, posixVideo, size, image,
                                                          infoPath, settings.snapcutPriority);
  const ScanRunEvents events = RunEvents();
  bool aborted = false;
  // A further round takes place after a pause has ended; the other outcomes leave by break. The
  // Process object is local to the round, so a restart begins with a new one.
  for (;;) {
    Process process;
    if (!process.StartCommandLine(line)) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Cannot start snapcut (%u)",
                static_cast<unsigned>(GetLastError()));
      break;
    }
    const RunWait r = WaitForRun(&process, events.interrupt, thumbTimeoutMs_, ctx_);
    if (r == RunWait::kEnded) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] snapcut Process over");
      break;
    }
    // aborted stays false here, so answers that the program had finished before it was stopped are
    // still read below.
    if (r == RunWait::kTimeout) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] snapcut is timeout, need to be terminated");
      if (!StopProgram(&process)) {
        DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] {Time} Failed to terminate process snapcut");
      }
      break;
    }
    if (r != RunWait::kInterrupted) {
      StopProgram(&process);
      break;
    }
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] snapcut is aborted, need to be terminated");
    if (!StopProgram(&process)) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] {Time} Failed to terminate process snapcut");
    }
    // Set before the exits that follow, so leaving through them discards the answers of the
    // interrupted run.
    aborted = true;
    // Without a gate, or with the gate open, the interrupt was no pause to wait out, so the run is
    // given up.
    if (events.runGate == nullptr || events.runGate->IsSet() || ctx_->IsClosing()) break;
    // The shared pointer is kept in a local so that the event stays alive while it is tested. When
    // this gate is closed, the run is dropped instead of waiting.
    const std::shared_ptr<Event> listGate = ctx_->WatchingListGate();
    if (listGate != nullptr && !listGate->IsSet()) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Terminate snapcut and leave");
      break;
    }
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Terminate snapcut and pause");
    // The run starts again from scratch once the gate opens.
    RemoveAnswerFiles(base);
    DWORD w;
    if (events.stop != nullptr) {
      w = WaitForAny({events.runGate, events.stop}, INFINITE);
      // The stop request is the thread's own: its signal is given back for
      // the thread's loop to see.
      if (w == WAIT_OBJECT_0 + 1) events.stop->Set();
    } else {
      w = WaitForAny({events.runGate}, INFINITE);
    }
    // Goes on just when the gate has opened. A stop request, a failed wait or a closing library
    // leaves with aborted still true.
    if (w != WAIT_OBJECT_0 || ctx_->IsClosing()) break;
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] snapcut pause thumbnail again");
    // The interrupted attempt no longer matters; the answers of the new one may be used.
    aborted = false;
  }

  // The flag chooses the log line and nothing else. What gets stored depends on the checks made on
  // the answer files below.
  if (ReadSnapcutCompleted(infoPath) == 1) {
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Success, snapcut terminate normally");
  } else {
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnailEx] Fail, snapcut terminate abnormally");
  }
  if (!aborted) {
    const uint64_t modifyDate = lastWrite != nullptr ? FromFILETIME(*lastWrite) : 0;
    IMediaLibraryRecord* info = set[0];
    if ((mask & kMeta) != 0 && info != nullptr) {
      // Preset to 0, so a key missing from the information file is stored as 0. *factsRead follows
      // from the file having been opened, not from the keys found in it.
      int64_t duration = 0;
      uint32_t width = 0, height = 0, aspectX = 0, aspectY = 0;
      if (ReadSnapcutInfoFile(infoPath, &duration, &width, &height, &aspectX, &aspectY, nullptr)) {
        info->SetFieldValue_INT64(FID_VideoInfo_mediaDuration, static_cast<uint64_t>(duration));
        info->SetFieldValue_DWORD(FID_VideoInfo_width, width);
        info->SetFieldValue_DWORD(FID_VideoInfo_height, height);
        info->SetFieldValue_DWORD(FID_VideoInfo_aspectRatioX, aspectX);
        info->SetFieldValue_DWORD(FID_VideoInfo_aspectRatioY, aspectY);
        *factsRead = true;
      }
    }
    std::vector<uint8_t> bytes;
    if ((mask & kLarge) != 0) {
      // bytes is filled here and used again below, since the medium picture is made from the large
      // one.
      if (set[3] != nullptr && ReadAnswerImage(image, &bytes)) {
        CompleteThumbnail(set[3], kLargeFields, videoPath, modifyDate, bytes);
        AddToResultList(out, set[3]);
      }
      // An empty bytes means the large picture was not read or was refused; then there is no
      // source for a medium one.
      if ((mask & kMedium) != 0 && set[2] != nullptr && !bytes.empty()) {
        const int32_t box = settings.VideoMediumThumbnailSize;
        std::unique_ptr<Bitmap> large = CreateBitmapFromMemory(bytes.data(),
                                                               static_cast<uint32_t>(bytes.size()));
        std::unique_ptr<Bitmap> scaled;
        std::vector<uint8_t> medium;
        // Each step needs the result of the one before, and the chain stops at the first failure,
        // which leaves the medium record out of the list. The large record added above is not
        // affected.
        if (large && ScaleImageToBitmap(large.get(), &scaled, box, box) &&
            EncodeImageToJpegStream(scaled.get(), &medium) && !medium.empty()) {
          CompleteThumbnail(set[2], kMediumFields, videoPath, modifyDate, medium);
          AddToResultList(out, set[2]);
        }
      }
    } else if ((mask & kMedium) != 0 && set[2] != nullptr && ReadAnswerImage(image, &bytes)) {
      CompleteThumbnail(set[2], kMediumFields, videoPath, modifyDate, bytes);
      AddToResultList(out, set[2]);
    }
  }
  // Reached from every exit of the loop, also after an abort or a failed start, and placed after
  // the last read of an answer file.
  RemoveAnswerFiles(base);
}

// Runs the program in its scene form and stores scenes as they appear, so those finished before a
// timeout or an interrupt are kept. The result reflects the query for stored scenes; failures to
// start the program or to store a scene do not change it.
HRESULT VideoPass::ParseVideoThumbnail(int queryScenes, const FILETIME* lastWrite,
                                       const WCHAR* videoPath, const std::string& posixVideo,
                                       const WCHAR* queryPath, DBLocation location, DBKind kind) {
  HRESULT hr = S_OK;
  std::string base;
  std::string program;
  if (videoPath == nullptr || !NewBasePath(&base) || !ProgramPath(&program)) return hr;
  IQueryResult* stored = nullptr;
  DWORD storedCount = 0;
  // With queryScenes 0 there are no stored rows to reuse, and the scenes are created as new
  // records.
  if (queryScenes != 0) {
    CSQLQuery query(SQLQK_SCENES_BY_PATH, 0, 0, 0, queryPath != nullptr ? queryPath : videoPath,
                    nullptr, nullptr, nullptr, nullptr);
    hr = ctx_->Agent()->Query(&query, &stored, location, kind);
    // A video without stored scenes is no failure of the query.
    if (hr == QXML_E_NO_ROWS) hr = S_OK;
    // From here on a non-null stored means a usable result that this function must release. An
    // object handed out together with a failure is released at once.
    if (SUCCEEDED(hr) && stored != nullptr) {
      stored->GetCount(&storedCount);
    } else if (stored != nullptr) {
      stored->Release();
      stored = nullptr;
    }
  }
  Process process;
  if (!process.StartCommandLine(SnapcutSceneCommandLine(program, posixVideo, base))) {
    DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnail] Cannot start snapcut (%u)",
              static_cast<unsigned>(GetLastError()));
    // The program did not start, so there are no answer files to remove, but the query result
    // still has to be released.
    if (stored != nullptr) stored->Release();
    return hr;
  }
  const ScanRunEvents events = RunEvents();
  const int count = static_cast<int>(storedCount);
  int n = 0;
  bool ended = false;
  // The run may last about scenePolls_ times scenePollMs_. A poll that times out is the normal
  // case and is used to look for the next scene.
  for (int poll = 0; poll < scenePolls_; ++poll) {
    const RunWait r = WaitForRun(&process, events.interrupt, scenePollMs_, ctx_);
    if (r == RunWait::kTimeout) {
      // n moves on when scene n was dealt with. While its files are missing the call returns
      // E_FAIL and the same n is tried at the next poll. A refused picture gives S_FALSE, which
      // counts as success, so it does not block the scenes after it.
      if (n < kMaxVideoScenes &&
          SUCCEEDED(ProcessSceneData(stored, lastWrite, base, videoPath, n, count, location, kind))) {
        ++n;
      }
    } else if (r == RunWait::kEnded) {
      ended = true;
      break;
    } else if (r == RunWait::kInterrupted) {
      break;
    }
  }
  if (ended) {
    // Nothing more will be written, so the remaining numbers are gone through once and a gap is
    // stepped over. If 4 scenes were taken during the polls, this starts at n = 4.
    for (; n < kMaxVideoScenes; ++n) {
      ProcessSceneData(stored, lastWrite, base, videoPath, n, count, location, kind);
    }
  } else {
    DebugLogW(
        u"[QXMediaLibrary][ParseVideoThumbnail] snapcut is timeout or force to abort, need to be "
        u"terminated");
    // The program has to be stopped before RemoveAnswerFiles below, or it could go on writing
    // files after the removal.
    if (!StopProgram(&process)) {
      DebugLogW(u"[QXMediaLibrary][ParseVideoThumbnail] Failed to terminate process snapcut");
    }
  }
  if (stored != nullptr) stored->Release();
  RemoveAnswerFiles(base);
  return hr;
}

// Handles scene n of the run. E_FAIL also stands for files that are not there yet, S_FALSE for a
// picture that was dropped, and otherwise the result joins those of getting the record and setting
// its fields.
HRESULT VideoPass::ProcessSceneData(IQueryResult* stored, const FILETIME* lastWrite,
                                    const std::string& base, const WCHAR* videoPath, int n,
                                    int storedCount, DBLocation location, DBKind kind) {
  const std::string imagePath = SceneImage(base, n);
  const std::string infoPath = SceneInfo(base, n);
  // Both files must be there, since the record takes the picture from one and the time from the
  // other.
  if (!Exists(imagePath) || !Exists(infoPath)) return E_FAIL;
  DebugLogW(u"[QXMediaLibrary][ProcessSceneData] Acquire scene data %s", Utf8ToUtf16(imagePath));
  DebugLogW(u"[QXMediaLibrary][ProcessSceneData] Acquire scene info %s", Utf8ToUtf16(infoPath));
  HRESULT hr = S_OK;
  std::vector<uint8_t> bytes;
  if (!ReadAnswerImage(imagePath, &bytes)) {
    // A scene without a picture to show is not stored; the next scene
    // goes on from here.
    unlink(imagePath.c_str());
    unlink(infoPath.c_str());
    return S_FALSE;
  }
  IMediaLibraryRecord* record = nullptr;
  // Scene n takes over stored row n, so a rescan replaces rows instead of adding to them. With 3
  // rows stored, scenes 0 to 2 reuse them and scene 3 gets a new record.
  if (stored != nullptr && n < storedCount) {
    hr |= stored->GetItem(static_cast<DWORD>(n), &record);
  } else {
    hr |= ctx_->Agent()->CreateRecord(TF_VideoScene, &record);
  }
  if (record != nullptr) {
    int64_t pts = 0;
    // A scene whose information file cannot be read is still stored, with position 0.
    if (!ReadSnapcutInfoFile(infoPath, nullptr, nullptr, nullptr, nullptr, nullptr, &pts)) pts = 0;
    hr |= SetTextHr(record, FID_VideoScene_mediaFullPath, videoPath);
    hr |= record->SetFieldValue_DWORD(FID_VideoScene_resolution, kSceneResolution);
    hr |= record->SetFieldValue_INT64(FID_VideoScene_mediaModifyDate,
                                      lastWrite != nullptr ? FromFILETIME(*lastWrite) : 0);
    hr |= record->SetFieldValue_INT64(FID_VideoScene_scenePTS, static_cast<uint64_t>(pts));
    hr |= record->SetFieldValue_BLOB(FID_VideoScene_thumbnail, bytes.data(),
                                     static_cast<DWORD>(bytes.size()));
    IMediaLibraryRecord* one[1] = {record};
    // State 3 marks a row that came from the database, which must be updated; inserting it would
    // add a second one. The outcome of the write does not enter hr.
    if (record->GetRecordState() == 3) {
      ctx_->Agent()->UpdateRecordsNoResult(one, 1, 2, location, kind);
    } else {
      ctx_->Agent()->InsertRecordsNoResult(one, 1, 2, location, kind);
    }
    // The notice follows the write, so a receiver that looks the scene up does not come too early.
    // n tells it which scene of the run this was.
    if (ctx_->GetScanItemSink() != nullptr) {
      DebugLogW(u"[QXMediaLibrary][ParseVideo] Callback one video scene");
      ScanNotifyInfo block{};
      block.kind = SCAN_NOTIFY_VIDEO_SCENE_STORED;
      block.count = 1;
      block.location = location;
      ctx_->DeliverToScanItemSink(1, &block, static_cast<uint32_t>(n));
    }
    // Gives back the reference obtained from GetItem or CreateRecord above; both paths end here.
    record->Release();
  }
  // The scene has been handled, so its files go at once rather than staying until the run ends.
  unlink(imagePath.c_str());
  unlink(infoPath.c_str());
  return hr;
}

// Removes answer files that earlier runs left behind and returns how many. Age is the one sign
// that a file is no longer in use, so olderThanSeconds must exceed the time a run may take, or
// files of a run in progress would be deleted.
int VideoPass::SweepCacheFolder(int64_t olderThanSeconds) {
  const std::u16string cache = GetCacheFolder();
  std::string folder;
  if (cache.empty() || !ResolvePath(cache, &folder)) return 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  // The descriptor belongs to dir and is closed by closedir, so it must not be closed separately.
  // Working relative to it keeps the checks and the removal in the folder that was opened.
  const int fd = dirfd(dir);
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  while (dirent* e = readdir(dir)) {
    if (!IsAnswerFileName(e->d_name)) continue;
    struct stat st {};
    // A link is judged and removed as itself, not as its target. Directories are passed over even
    // when their name fits.
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    // With a limit of 3600, a file changed 600 seconds ago stays and one changed 4000 seconds ago
    // goes. A time in the future gives a negative age, so such a file stays as well.
    if (now - st.st_mtime < olderThanSeconds) continue;
    if (unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  if (removed > 0) {
    DebugLogW(u"[QXMediaLibrary][Video] Removed %d answer files of earlier runs", removed);
  }
  return removed;
}

}  // namespace qxml
