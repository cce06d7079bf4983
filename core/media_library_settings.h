// The settings of the library object: the values of QXML.ini that
// IAgent::Initialize reads, with their built-in defaults, and the reader
// that fills them from the file.
//
// Field names are the INI key names. A setting keeps its default when the
// file or the key is missing, and also when its text does not fit the
// reader's 1024-unit buffer (more than 1023 units; more than 9 for a
// boolean): such a value is skipped with a log line, never used cut.
#ifndef QXML_CORE_MEDIA_LIBRARY_SETTINGS_H_
#define QXML_CORE_MEDIA_LIBRARY_SETTINGS_H_

#include <string>
#include <vector>

#include "qxml/base.h"

class CINI;

namespace qxml {

// The INI reader's buffer: values of kIniValueMaxUnits units or more do
// not fit and are skipped.
constexpr size_t kIniValueMaxUnits = 1024;

// Built-in extension lists and folder-scan masks.
inline constexpr char16_t kDefaultMusicFormats[] = u"|MP3|WMA|WAV|M4A|M4P|";
inline constexpr char16_t kDefaultPhotoFormats[] = u"|JPG|BMP|PNG|TIFF|TIF|GIF|";
inline constexpr char16_t kDefaultVideoFormats[] =
    u"|MPG|MPEG|AVI|WMV|ASF|ASX|FLV|DVR-MS|M2TS|TSP|TRP|DAT|H264|264|M1V|MPV|M2V|M1S|VOB|";
inline constexpr char16_t kDefaultPlaylistFormats[] = u"|WPL|";
inline constexpr char16_t kDefaultLinkfileFormats[] = u"|LNK|";
inline constexpr char16_t kDefaultScanFolderBaseMask[] =
    u"QXML_SCANI_ITEM_PIC_BASEDATA | QXML_SCANI_ITEM_MUSIC_BASEDATA | "
    u"QXML_SCANI_ITEM_VIDEO_BASEDATA";
inline constexpr char16_t kDefaultScanFolderMetaMask[] =
    u"QXML_SCANI_ITEM_PIC_METADATA | QXML_SCANI_ITEM_MUSIC_METADATA | "
    u"QXML_SCANI_ITEM_VIDEO_METADATA";
// [General] RegPath_QXMLkey when the INI file exists but lacks the key.
inline constexpr char16_t kMissingRegPath[] = u"ERROR";
// [General] DBFolderPath default: a folder below the Local AppData folder.
inline constexpr char16_t kDefaultDBFolderPath[] = u"Lumastage\\QXML";

// One extension list per media kind, upper-case extensions each between
// vertical bars ("|MP3|WMA|").
struct ExtensionLists {
  std::u16string Music;
  std::u16string Photo;
  std::u16string Video;
  std::u16string Playlist;
  std::u16string Linkfile;
};

struct MediaLibrarySettings {
  // [General]
  std::u16string RegPath_QXMLkey;  // "" until an INI file was read
  std::u16string ApplicationName;
  // [Setting]
  int MinDiskSpaceInMB = 20;
  int Minimize_iTunes = 1;
  BOOL AlwaysSyncDB = TRUE;
  // [Format] and [AdditionalFormat]
  ExtensionLists Format{kDefaultMusicFormats, kDefaultPhotoFormats, kDefaultVideoFormats,
                        kDefaultPlaylistFormats, kDefaultLinkfileFormats};
  ExtensionLists AdditionalFormat;
  // [Scan]
  uint32_t ScanFolderBaseMask = 0x1101;
  uint32_t ScanFolderMetaMask = 0x2202;
  int PicMiniThumbnailWidth = 32;
  int PicMiniThumbnailHeight = 32;
  int PicSmallThumbnailWidth = 160;
  int PicSmallThumbnailHeight = 160;
  int PicMediumThumbnailWidth = 320;
  int PicMediumThumbnailHeight = 320;
  int PicLargeThumbnailWidth = 1000;
  int PicLargeThumbnailHeight = 1000;
  int VideoMediumThumbnailSize = 160;
  int VideoLargeThumbnailSize = 1000;
  int MusicAlbumArtSize = 0;
  int MinValidPicSize = 0;
  int MinValidPicResolutionX = 0;
  int MinValidPicResolutionY = 0;
  int MinValidVideoSize = 0;
  int MinValidMusicSize = 100000;
  int PicMiniThumbnailMinSide = 0;    // clamped to 0 .. the box's shorter side
  int PicSmallThumbnailMinSide = 0;
  int PicMediumThumbnailMinSide = 0;
  int PicLargeThumbnailMinSide = 0;
  int BackgroundScanSleepInMSec = 15;
  int BackgroundScanSleepForDirInMsec = 0;
  int WatchingFolderSleepForDirInMsec = 0;
  int FrontgroundInfoCommitNum = 49;
  int FrontgroundThumbCommitNum = 9;
  BOOL PicSupportIPropertyStore = FALSE;
  BOOL SupportWatchingList = FALSE;
  // [snapcut Setting]
  std::u16string snapcutPriority = u"BELOW_NORMAL_PRIORITY_CLASS";
  // [Data Time Format]: non-zero takes the video date part from the
  // last-write time in UTC, 0 in local time.
  int Video_GLOBAL_MediaYear = 1;
  int Video_GLOBAL_MediaMonth = 1;
  int Video_GLOBAL_MediaDate = 1;
};

// Reads every setting from the INI file into *s, in the order
// IAgent::Initialize reads them, with the current values of *s as the
// defaults handed to the reader (so a missing key keeps its value), except
// RegPath_QXMLkey, whose reader default is "ERROR". Clamps the four
// minimum-side settings afterwards. The caller has checked that the file
// exists.
void ReadSettings(CINI& ini, MediaLibrarySettings* s);

// The statements of [SQL Statement]: the values of S000, S001, ... S099 in
// order, up to the first missing or empty one. A statement too long for the
// reader is skipped with a log line and the list goes on after it.
std::vector<std::u16string> ReadSqlStatements(CINI& ini);

// The four minimum-side clamps: below 0 -> 0; above the shorter side of the
// thumbnail's box -> that side.
int ClampMinSide(int minSide, int width, int height);

// The four scan-state keys derived from the registry path: key + "\" +
// "Scan\Music", "Scan\Video", "Scan\Picture", "Scan\Extra"; all empty for
// an empty key.
struct ScanStateKeys {
  std::u16string Music;
  std::u16string Video;
  std::u16string Picture;
  std::u16string Extra;
};
ScanStateKeys DeriveScanStateKeys(const std::u16string& regPath);

}  // namespace qxml

#endif  // QXML_CORE_MEDIA_LIBRARY_SETTINGS_H_
