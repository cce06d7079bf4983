// qxml scan / thumbs: files into the catalogue through IAgent::ScanMediaEx,
// and the stored thumbnails of the pictures and videos and the scene images
// of the videos back out as JPEG files.
//
//   qxml scan [OPTIONS] PATH...      each file, or each file directly inside
//                                    a folder, scanned and written at once
//   qxml scan [OPTIONS] --sample DIR writes a small sample of pictures into
//                                    DIR first, then scans DIR
//   qxml thumbs [OPTIONS] DIR        writes the stored thumbnails as JPEGs
//
// Acting as the installer, both commands first create the registry values
// the library reads but never creates (WatchingAllDrivePhoto, ...Music,
// ...Video, AutoScan) under the registry key of the QXML.ini beside the
// library, when they are missing.
//
// scan prints one line per file: the result, the path, the records the
// scan made; for a picture that was scanned also what it found (size,
// date, camera, the sizes of its thumbnails), for a video its duration,
// frame size, aspect, title, thumbnails and number of scenes; then a
// summary line. A file
// that is not a media file, or is current already, is not scanned; a file
// that cannot be read or whose records could not be written has failed,
// and the command then exits with 1. thumbs exits with 1 when a thumbnail
// could not be written. Control characters in printed paths are escaped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image.h"
#include "platform/image_codec.h"
#include "platform/image_resample.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace qxmlhost {

namespace {


// ---------------------------------------------------------------------------
// The installer's registry values.


// The values the library needs and never creates, with the value an
// installation starts with: every media type watches all drives (as the
// library behaves without watched-folder lists), and the background scan
// is off until the host turns it on.
struct InstallValue {
  const char16_t* name;
  DWORD value;
};
constexpr InstallValue kInstallValues[] = {
    {u"WatchingAllDrivePhoto", 1},
    {u"WatchingAllDriveMusic", 1},
    {u"WatchingAllDriveVideo", 1},
    {u"AutoScan", 0},
};

}  // namespace

std::u16string HostRegistryPath() {
  std::string lib = qxmlhost::LibraryPath();
  const size_t slash = lib.rfind('/');
  const std::string ini =
      (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/QXML.ini";
  qxml::IniFile file;
  if (!file.Load(ini)) return u"";
  return file.GetString(u"General", u"RegPath_QXMLkey", u"ERROR");
}

// Creates the missing values under HKCU\<RegPath_QXMLkey> of the QXML.ini
// beside the library. Without that file the library keeps no registry
// state, and nothing is written.
void EnsureInstalledRegistryValues() {
  const std::u16string regPath = HostRegistryPath();
  if (regPath.empty()) return;
  qxml::RegKey key;
  if (key.Create(qxml::RegRoot::kCurrentUser, regPath) != qxml::ERROR_SUCCESS) {
    std::fprintf(stderr, "qxml: cannot create the registry key %s\n",
                 qxmlhost::ToUtf8(regPath).c_str());
    return;
  }
  std::vector<qxml::RegValueData> missing;
  for (const InstallValue& v : kInstallValues) {
    DWORD current = 0;
    if (key.QueryDword(v.name, &current) == qxml::ERROR_FILE_NOT_FOUND) {
      missing.push_back(qxml::RegValueData::Dword(v.name, v.value));
    }
  }
  if (!missing.empty() && key.SetValues(missing) != qxml::ERROR_SUCCESS) {
    std::fprintf(stderr, "qxml: cannot write the registry values of %s\n",
                 qxmlhost::ToUtf8(regPath).c_str());
  }
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace qxmlhost

namespace {

using qxmlhost::kExitFailure;
using qxmlhost::kExitOk;
using qxmlhost::kExitUsage;

// Pictures: base data, metadata, the small thumbnail from the EXIF data
// when usable, the medium, large and mini thumbnails; videos: metadata,
// the medium and large thumbnails and the scenes (0x1E0EB, as --help says).
constexpr uint32_t kDefaultScanMask = 0xEB | QXML_SCANI_ITEM_VIDEO_METADATA |
                                      QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM |
                                      QXML_SCANI_ITEM_VIDEO_THUMB_LARGE | QXML_SCANI_ITEM_VIDEO_SCENE;
static_assert(kDefaultScanMask == 0x1E0EB);

// ---------------------------------------------------------------------------
// The installer's registry values.


// ---------------------------------------------------------------------------
// Options shared by the commands.

struct Options {
  uint32_t mask = kDefaultScanMask;
  int32_t location = -1;
  std::string sample;              // scan --sample DIR
  std::vector<std::string> kinds;  // thumbs --kind
  std::vector<std::string> args;
};

// A mask as a number (decimal or 0x hexadecimal) or as mask names joined
// by "|".
bool ParseMask(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno == 0 && end != text && *end == 0) {
    *out = static_cast<uint32_t>(v);
    return true;
  }
  return qxmlhost::ParseScanItemNames(text, out) && *out != 0;
}

// Takes the options of a command; false with a message on stderr for a bad
// command line. *help is set for --help.
bool ParseOptions(int argc, char** argv, bool scan, Options* o, bool* help) {
  return qxmlhost::ParseCommandLine(argc, argv, &o->location, help, &o->args, [&](int i) {
    const char* a = argv[i];
    if (i + 1 >= argc) return 0;
    if (scan && std::strcmp(a, "--mask") == 0) {
      if (ParseMask(argv[i + 1], &o->mask)) return 2;
      std::fprintf(stderr, "qxml scan: bad mask '%s'\n", argv[i + 1]);
      return -1;
    }
    if (scan && std::strcmp(a, "--sample") == 0) {
      o->sample = argv[i + 1];
      return 2;
    }
    if (!scan && std::strcmp(a, "--kind") == 0) {
      o->kinds.push_back(argv[i + 1]);
      return 2;
    }
    return 0;
  });
}

// ---------------------------------------------------------------------------
// The sample pictures.

// A picture with a pattern of its own: a colour gradient with bands.
qxml::Raster SamplePixels(int w, int h, int seed) {
  qxml::Raster r;
  r.width = w;
  r.height = h;
  r.channels = 3;
  r.pixels.resize(r.Stride() * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = r.Row(y);
    for (int x = 0; x < w; ++x) {
      const int band = ((x / 40 + y / 40 + seed) & 1) * 40;
      row[3 * x] = static_cast<uint8_t>((x * 255 / w + seed * 50) & 0xff);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
      row[3 * x + 2] = static_cast<uint8_t>(128 + band);
    }
  }
  return r;
}

using qxmlhost::WriteBytes;

// Camera-like EXIF: make, model, date and the embedded thumbnail.
bool AddSampleExif(const std::string& path, const std::vector<uint8_t>& thumbnail, int index) {
  try {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    auto image = Exiv2::ImageFactory::open(path);  // a std::auto_ptr in Exiv2 0.27
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "QXML";
    exif["Exif.Image.Model"] = "Sample Camera";
    char date[32];
    std::snprintf(date, sizeof(date), "2012:%02d:%02d 10:00:00", 1 + index % 12, 1 + index);
    exif["Exif.Photo.DateTimeOriginal"] = date;
    Exiv2::ExifThumb thumb(exif);
    thumb.setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    image->writeMetadata();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes a few camera-like JPEGs (with EXIF and an embedded thumbnail) and
// one PNG into dir.
bool WriteSamplePictures(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "qxml scan: cannot create %s\n", dir.c_str());
    return false;
  }
  const struct {
    const char* name;
    int w, h;
  } pictures[] = {{"beach.jpg", 1600, 1200},
                  {"tower.jpg", 1200, 1600},
                  {"garden.jpg", 2048, 1536},
                  {"street.jpg", 1920, 1080}};
  int index = 0;
  for (const auto& p : pictures) {
    const qxml::Raster pixels = SamplePixels(p.w, p.h, index);
    std::vector<uint8_t> jpeg, thumb;
    qxml::Raster small;
    const qxml::ImageSize t = qxml::FitImageToBox(p.w, p.h, 160, 160);
    if (qxml::EncodeJpeg(pixels, 90, &jpeg) != qxml::ImageStatus::kOk ||
        qxml::ResampleRaster(pixels, t.width, t.height, 3, &small) != qxml::ImageStatus::kOk ||
        qxml::EncodeJpeg(small, 80, &thumb) != qxml::ImageStatus::kOk) {
      return false;
    }
    const std::string path = dir + "/" + p.name;
    if (!WriteBytes(path, jpeg) || !AddSampleExif(path, thumb, index)) return false;
    ++index;
  }
  std::printf("sample: %d pictures written to %s\n", index, dir.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// scan

std::u16string TextOf(IMediaLibraryRecord* r, DWORD fieldId) {
  const WCHAR* text = nullptr;
  DWORD cch = 0;
  if (FAILED(r->GetFieldValue_WSTR(fieldId, &text, &cch)) || text == nullptr) return u"";
  return text;
}

const char* TableName(DWORD flag) {
  switch (flag) {
    case TF_PictureInfo:
      return "PictureInfo";
    case TF_ThumbnailSmall:
      return "ThumbnailSmall";
    case TF_ThumbnailMedium:
      return "ThumbnailMedium";
    case TF_ThumbnailLarge:
      return "ThumbnailLarge";
    case TF_ThumbnailMini:
      return "ThumbnailMini";
    case TF_MusicInfo:
      return "MusicInfo";
    case TF_ThumbnailAlbumArt:
      return "ThumbnailAlbumArt";
    case TF_MediaPlayListInfo:
      return "MediaPlayListInfo";
    case TF_VideoInfo:
      return "VideoInfo";
    default:
      return "other";
  }
}

// "WxH" of a thumbnail record's JPEG.
std::string ThumbnailSize(IMediaLibraryRecord* r, DWORD blobField) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (FAILED(r->GetFieldValue_BLOB(blobField, &data, &size)) || size == 0) return "?";
  std::unique_ptr<qxml::Bitmap> b = qxml::Bitmap::FromMemory(data, size);
  if (!b) return "?";
  return std::to_string(b->GetWidth()) + "x" + std::to_string(b->GetHeight());
}

// What the records of one file say, in a few words.
std::string Describe(IRecordList* list) {
  std::string tables, found;
  DWORD n = 0;
  list->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(list->GetItem(i, &r))) continue;
    const DWORD flag = r->GetTableFlag();
    tables += std::string(tables.empty() ? "" : " ") + TableName(flag);
    if (flag == TF_PictureInfo) {
      const std::u16string x = TextOf(r, FID_PictureInfo_ResolutionX);
      if (!x.empty()) {
        found += " " + qxmlhost::Printable(x) + "x" +
                 qxmlhost::Printable(TextOf(r, FID_PictureInfo_ResolutionY)) + " taken " +
                 qxmlhost::Printable(TextOf(r, FID_PictureInfo_exifDate)) + " camera \"" +
                 qxmlhost::Printable(TextOf(r, FID_PictureInfo_CameraInfo)) + "\"";
      }
    } else if (flag == TF_ThumbnailSmall) {
      DWORD isExif = 0;
      r->GetFieldValue_DWORD(FID_ThumbnailSmall_isExif, &isExif);
      found += " small " + ThumbnailSize(r, FID_ThumbnailSmall_thumbnail) +
               (isExif ? " (from EXIF)" : "");
    } else if (flag == TF_ThumbnailMedium) {
      found += " medium " + ThumbnailSize(r, FID_ThumbnailMedium_thumbnail);
    } else if (flag == TF_ThumbnailLarge) {
      found += " large " + ThumbnailSize(r, FID_ThumbnailLarge_thumbnail);
    } else if (flag == TF_ThumbnailMini) {
      found += " mini " + ThumbnailSize(r, FID_ThumbnailMini_thumbnail);
    } else if (flag == TF_MusicInfo) {
      DWORD complete = 0, rating = 0, drm = 0;
      uint64_t duration = 0;
      r->GetFieldValue_DWORD(FID_MusicInfo_isCompleteRecord, &complete);
      found += " title \"" + qxmlhost::Printable(TextOf(r, FID_MusicInfo_title)) + "\"";
      if (complete != 0) {
        r->GetFieldValue_DWORD(FID_MusicInfo_mediaRating, &rating);
        r->GetFieldValue_DWORD(FID_MusicInfo_isDRMProtected, &drm);
        r->GetFieldValue_INT64(FID_MusicInfo_mediaDuration, &duration);
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%.3f", static_cast<double>(duration) / 1e7);
        found += " artist \"" + qxmlhost::Printable(TextOf(r, FID_MusicInfo_artist)) +
                 "\" album \"" + qxmlhost::Printable(TextOf(r, FID_MusicInfo_album)) +
                 "\" duration " + seconds + "s rating " + std::to_string(rating) + " DRM " +
                 std::to_string(drm);
      }
    } else if (flag == TF_VideoInfo) {
      DWORD complete = 0, width = 0, height = 0, ax = 0, ay = 0;
      uint64_t duration = 0;
      r->GetFieldValue_DWORD(FID_VideoInfo_isCompleteRecord, &complete);
      found += " title \"" + qxmlhost::Printable(TextOf(r, FID_VideoInfo_title)) + "\"";
      if (complete != 0) {
        r->GetFieldValue_INT64(FID_VideoInfo_mediaDuration, &duration);
        r->GetFieldValue_DWORD(FID_VideoInfo_width, &width);
        r->GetFieldValue_DWORD(FID_VideoInfo_height, &height);
        r->GetFieldValue_DWORD(FID_VideoInfo_aspectRatioX, &ax);
        r->GetFieldValue_DWORD(FID_VideoInfo_aspectRatioY, &ay);
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%.3f", static_cast<double>(duration) / 1e7);
        found += " duration " + std::string(seconds) + "s frame " + std::to_string(width) + "x" +
                 std::to_string(height) + " aspect " + std::to_string(ax) + ":" +
                 std::to_string(ay);
        const std::u16string author = TextOf(r, FID_VideoInfo_author);
        if (!author.empty()) found += " author \"" + qxmlhost::Printable(author) + "\"";
      }
    } else if (flag == TF_ThumbnailAlbumArt) {
      BYTE* data = nullptr;
      DWORD size = 0;
      if (FAILED(r->GetFieldValue_BLOB(FID_ThumbnailAlbumArt_thumbnail, &data, &size))) size = 0;
      found += " album art " + std::to_string(size) + " bytes " +
               ThumbnailSize(r, FID_ThumbnailAlbumArt_thumbnail);
    } else if (flag == TF_MediaPlayListInfo) {
      DWORD count = 0, photos = 0, music = 0, videos = 0, others = 0, own = 0;
      if (SUCCEEDED(r->GetFieldValue_DWORD(FID_MediaPlayListInfo_mediaCount, &count))) {
        r->GetFieldValue_DWORD(FID_MediaPlayListInfo_photoCount, &photos);
        r->GetFieldValue_DWORD(FID_MediaPlayListInfo_musicCount, &music);
        r->GetFieldValue_DWORD(FID_MediaPlayListInfo_videoCount, &videos);
        r->GetFieldValue_DWORD(FID_MediaPlayListInfo_othersCount, &others);
        r->GetFieldValue_DWORD(FID_MediaPlayListInfo_IsQXPlaylist, &own);
        found += " playlist \"" + qxmlhost::Printable(TextOf(r, FID_MediaPlayListInfo_title)) +
                 "\" " + std::to_string(count) + " entries (" + std::to_string(photos) +
                 " pictures, " + std::to_string(music) + " music, " + std::to_string(videos) +
                 " videos, " + std::to_string(others) + " others)" + (own ? " own" : "");
      }
    }
    r->Release();
  }
  std::string s = std::to_string(n) + " record" + (n == 1 ? "" : "s");
  if (!tables.empty()) s += " (" + tables + ")";
  if (!found.empty()) s += ";" + found;
  return s;
}

// The number of stored scenes of a video (its upper-cased path).
DWORD SceneCount(IAgent* agent, const std::u16string& path, int32_t location) {
  std::u16string literal;
  for (const char16_t c : qxml::ToUpper(path)) {
    literal += c;
    if (c == u'\'') literal += c;
  }
  qxmlhost::TextQuery query(u"SELECT scenePTS FROM VideoScene WHERE mediaFullPath = '" + literal + u"'",
                  static_cast<int>(TF_VideoScene));
  IQueryResult* result = nullptr;
  agent->Query(&query, &result, location, 5);
  DWORD n = 0;
  if (result != nullptr) {
    result->GetCount(&n);
    result->Release();
  }
  return n;
}

// Why the file cannot be read ("no such file", "permission denied"), or
// empty when it can be opened for reading.
std::string UnreadableReason(const std::u16string& path) {
  std::string posix;
  if (!qxml::ResolvePath(path, &posix)) return "the path has no POSIX form in the drive table";
  const int fd = open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "cannot open " + qxmlhost::Printable(posix) + ": " + std::strerror(errno);
  close(fd);
  return "";
}

// The files a command-line path names: the file itself, or each file
// directly inside a folder (in name order).
bool ExpandPath(const std::u16string& path, std::vector<std::u16string>* files) {
  qxml::FileInfo info;
  if (qxml::GetFileInfo(path, &info) && info.isDirectory) {
    std::vector<qxml::DirEntry> entries;
    if (!qxml::ListDirectory(path, &entries)) return false;
    std::u16string dir = path;
    if (dir.empty() || dir.back() != u'\\') dir.push_back(u'\\');
    for (const qxml::DirEntry& e : entries) {
      if (!e.isDirectory) files->push_back(dir + e.name);
    }
    return true;
  }
  files->push_back(path);
  return true;
}

void PrintScanUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml scan [--mask M] [--location L] PATH...\n"
               "       qxml scan [--mask M] [--location L] --sample DIR\n"
               "\n"
               "Scans each file, or each file directly inside a folder, into the catalogue\n"
               "with IAgent::ScanMediaEx (records written at once) and prints each result\n"
               "and what the scan found. A file that is already current is not scanned\n"
               "again. With --sample, a few camera-like pictures are written into DIR\n"
               "first and DIR is scanned.\n"
               "\n"
               "  --mask M      scan-item mask: a number or mask names joined by '|'\n"
               "                (default 0x1E0EB: pictures: base data, metadata, the\n"
               "                small thumbnail from EXIF when usable, medium, large\n"
               "                and mini; videos: metadata with duration, frame size,\n"
               "                aspect and title, medium and large thumbnails, scenes)\n"
               "  --location L  the database set: a drive letter A-Z (or 0-25), -1 the\n"
               "                main set (default)\n"
               "  --lib PATH    the library to load\n"
               "  --help        this text\n");
}

void PrintThumbsUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml thumbs [--kind small|medium|large|mini|scene]... [--location L] DIR\n"
               "\n"
               "Writes the stored thumbnails of the pictures and videos in the catalogue\n"
               "into DIR as JPEG files named after the file and the thumbnail kind\n"
               "(IMG_0001.small.jpg), and the scene images of the videos numbered in\n"
               "their order (clip.scene0.jpg), and prints each file written. Without\n"
               "--kind every kind is written.\n"
               "\n"
               "  --kind K      a thumbnail kind to write (may be repeated)\n"
               "  --location L  the database set (default -1, the main set)\n"
               "  --lib PATH    the library to load\n"
               "  --help        this text\n");
}

// Opens the library in local mode after making the values an installer
// would have made.
bool OpenInstalledLocal(qxmlhost::LibrarySession* session, const char* command) {
  qxmlhost::EnsureInstalledRegistryValues();
  return qxmlhost::OpenLocal(session, command);
}

}  // namespace

int RunScanCommand(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!ParseOptions(argc, argv, true, &o, &help)) {
    PrintScanUsage(stderr);
    return kExitUsage;
  }
  if (help) {
    PrintScanUsage(stdout);
    return kExitOk;
  }
  if (!o.sample.empty()) {
    if (!WriteSamplePictures(o.sample)) return kExitFailure;
    o.args.push_back(o.sample);
  }
  if (o.args.empty()) {
    std::fprintf(stderr, "qxml scan: no path given\n");
    PrintScanUsage(stderr);
    return kExitUsage;
  }
  std::vector<std::u16string> files;
  for (const std::string& a : o.args) {
    std::u16string win;
    std::string error;
    if (!qxmlhost::ToWindowsPath(a.c_str(), &win, &error) || !ExpandPath(win, &files)) {
      std::fprintf(stderr, "qxml scan: %s\n",
                   error.empty() ? ("cannot list " + a).c_str() : error.c_str());
      return kExitFailure;
    }
  }

  qxmlhost::LibrarySession session;
  if (!OpenInstalledLocal(&session, "scan")) return kExitFailure;
  IAgent* agent = session.Agent();
  int scanned = 0, refused = 0, failed = 0;
  for (const std::u16string& file : files) {
    const std::string printable = qxmlhost::Printable(file);
    // A file that cannot be read fails with the reason, without a scan.
    std::string unreadable = UnreadableReason(file);
    if (!unreadable.empty()) {
      ++failed;
      std::printf("FAILED %s: %s\n", printable.c_str(), unreadable.c_str());
      continue;
    }
    IRecordList* list = nullptr;
    const HRESULT hr = agent->ScanMediaEx(file.c_str(), &list, TRUE, o.mask, o.location);
    std::string what;
    DWORD records = 0;
    if (list != nullptr) {
      list->GetCount(&records);
      what = Describe(list);
      list->Release();
      // Scene rows are written by the scan itself, not handed back.
      if ((o.mask & QXML_SCANI_ITEM_VIDEO_SCENE) != 0 &&
          agent->GetMediaTypeOfFile(file.c_str(), 0, 0, 1) == MEDIA_TYPE_VIDEO) {
        what += "; scenes " + std::to_string(SceneCount(agent, file, o.location));
      }
    } else {
      what = "not a file to scan";
    }
    const char* result = nullptr;
    if (hr == S_OK) {
      ++scanned;
    } else if (list != nullptr && records > 0) {
      // The scan made records and the commit did not write them all.
      ++failed;
      result = "FAILED";
      what += "; not written (" + qxmlhost::DatabaseFolderText(agent) + ")";
    } else {
      ++refused;
      if (list != nullptr) what = "nothing to do (current, or refused)";
    }
    std::printf("%-6s %s: %s\n", result != nullptr ? result : qxmlhost::HresultText(hr).c_str(),
                printable.c_str(), what.c_str());
  }
  std::printf("scanned: %d, not scanned: %d, failed: %d\n", scanned, refused, failed);
  session.Close();
  return failed == 0 ? kExitOk : kExitFailure;
}

// ---------------------------------------------------------------------------
// thumbs

namespace {

using qxmlhost::TextQuery;

struct ThumbKind {
  const char* name;
  const char16_t* table;
  DWORD flag;
  DBKind kind;
  DWORD pathField;
  DWORD blobField;
  const char16_t* sql;
};
// The thumbnails of pictures (mediaType 1) and videos (4).
constexpr ThumbKind kThumbKinds[] = {
    {"small", u"ThumbnailSmall", TF_ThumbnailSmall, 1, FID_ThumbnailSmall_mediaFullPath,
     FID_ThumbnailSmall_thumbnail,
     u"SELECT ThumbnailID, mediaFullPath, thumbnail FROM ThumbnailSmall WHERE mediaType = 1 "
     u"ORDER BY ThumbnailID"},
    {"medium", u"ThumbnailMedium", TF_ThumbnailMedium, 2, FID_ThumbnailMedium_mediaFullPath,
     FID_ThumbnailMedium_thumbnail,
     u"SELECT ThumbnailID, mediaFullPath, thumbnail FROM ThumbnailMedium WHERE mediaType IN (1, "
     u"4) ORDER BY ThumbnailID"},
    {"large", u"ThumbnailLarge", TF_ThumbnailLarge, 3, FID_ThumbnailLarge_mediaFullPath,
     FID_ThumbnailLarge_thumbnail,
     u"SELECT ThumbnailID, mediaFullPath, thumbnail FROM ThumbnailLarge WHERE mediaType IN (1, "
     u"4) ORDER BY ThumbnailID"},
    {"mini", u"ThumbnailMini", TF_ThumbnailMini, 6, FID_ThumbnailMini_mediaFullPath,
     FID_ThumbnailMini_thumbnail,
     u"SELECT ThumbnailID, mediaFullPath, thumbnail FROM ThumbnailMini WHERE mediaType = 1 "
     u"ORDER BY ThumbnailID"},
    {"scene", u"VideoScene", TF_VideoScene, 5, FID_VideoScene_mediaFullPath,
     FID_VideoScene_thumbnail,
     u"SELECT mediaFullPath, scenePTS, thumbnail FROM VideoScene ORDER BY mediaFullPath, "
     u"scenePTS"},
};

// The file name without its folder and extension, made safe as
// a POSIX file name.
std::string BaseName(const std::u16string& path) {
  std::u16string name = path.substr(path.find_last_of(u'\\') + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  std::string s = qxmlhost::ToUtf8(name);
  for (char& c : s) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (s.empty() || s == "." || s == "..") s = "picture";
  return s;
}

}  // namespace

int RunThumbsCommand(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!ParseOptions(argc, argv, false, &o, &help)) {
    PrintThumbsUsage(stderr);
    return kExitUsage;
  }
  if (help) {
    PrintThumbsUsage(stdout);
    return kExitOk;
  }
  if (o.args.size() != 1) {
    std::fprintf(stderr, "qxml thumbs: give one folder to write into\n");
    PrintThumbsUsage(stderr);
    return kExitUsage;
  }
  std::vector<const ThumbKind*> kinds;
  for (const ThumbKind& k : kThumbKinds) {
    bool wanted = o.kinds.empty();
    for (const std::string& name : o.kinds) wanted = wanted || name == k.name;
    if (wanted) kinds.push_back(&k);
  }
  for (const std::string& name : o.kinds) {
    bool known = false;
    for (const ThumbKind& k : kThumbKinds) known = known || name == k.name;
    if (!known) {
      std::fprintf(stderr, "qxml thumbs: unknown kind '%s'\n", name.c_str());
      return kExitUsage;
    }
  }
  const std::string dir = o.args[0];
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "qxml thumbs: cannot create %s: %s\n", qxmlhost::Printable(dir).c_str(),
                 std::strerror(errno));
    return kExitFailure;
  }

  qxmlhost::LibrarySession session;
  if (!OpenInstalledLocal(&session, "thumbs")) return kExitFailure;
  IAgent* agent = session.Agent();
  int written = 0, failed = 0;
  std::map<std::string, int> used;
  for (const ThumbKind* k : kinds) {
    TextQuery query(k->sql, static_cast<int>(k->flag));
    IQueryResult* result = nullptr;
    const HRESULT hr = agent->Query(&query, &result, o.location, k->kind);
    if (result == nullptr) {
      if (FAILED(hr) && hr != QXML_E_NO_ROWS) {
        ++failed;
        std::fprintf(stderr, "qxml thumbs: reading %s failed: %s (%s)\n",
                     qxmlhost::ToUtf8(k->table).c_str(), qxmlhost::HresultText(hr).c_str(),
                     qxmlhost::DatabaseWhere(agent, o.location, k->kind).c_str());
      }
      continue;
    }
    DWORD n = 0;
    result->GetCount(&n);
    for (DWORD i = 0; i < n; ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (FAILED(result->GetItem(i, &r))) continue;
      BYTE* data = nullptr;
      DWORD size = 0;
      const std::u16string path = TextOf(r, k->pathField);
      if (SUCCEEDED(r->GetFieldValue_BLOB(k->blobField, &data, &size)) && size > 0) {
        // Pictures of the same name in different folders get a number.
        const std::string base = BaseName(path);
        const int seen = used[base + "." + k->name]++;
        const bool scene = k->flag == TF_VideoScene;
        const std::string file =
            scene ? dir + "/" + base + ".scene" + std::to_string(seen) + ".jpg"
                  : dir + "/" + base + (seen ? "-" + std::to_string(seen) : "") + "." + k->name +
                        ".jpg";
        errno = 0;
        if (WriteBytes(file, std::vector<uint8_t>(data, data + size))) {
          std::printf("%s <- %s\n", qxmlhost::Printable(file).c_str(),
                      qxmlhost::Printable(path).c_str());
          ++written;
        } else {
          ++failed;
          std::fprintf(stderr, "qxml thumbs: cannot write %s: %s\n",
                       qxmlhost::Printable(file).c_str(),
                       errno != 0 ? std::strerror(errno) : "write error");
        }
      }
      r->Release();
    }
    result->Release();
  }
  std::printf("thumbnails written: %d", written);
  if (failed > 0) std::printf(", failed: %d", failed);
  std::printf("\n");
  session.Close();
  return failed == 0 ? kExitOk : kExitFailure;
}
