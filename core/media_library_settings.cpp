// The settings of QXML.ini and their reader.
#include "core/media_library_settings.h"

#include <algorithm>
#include <new>

#include "platform/text.h"
#include "core/debug_log.h"
#include "core/ini.h"
#include "core/scan_item_mask.h"

namespace qxml {

namespace {

// Longest boolean text the reader takes (its buffer holds 10 units).
constexpr size_t kIniBoolMaxUnits = 9;

// limit is the longest text still accepted, not the buffer size: 1023 for the reader's 1024 units.
void LogSkipped(const char16_t* section, const char16_t* key, size_t limit) {
  DebugLogW(u"[CMediaLibrary][Initialize] [%s] %s is longer than %i characters and is skipped",
            section, key, static_cast<int>(limit));
}

// A text setting: the reader gets readerDefault (the current value when
// NULL); a value the reader had to cut leaves *value unchanged.
void ReadText(CINI& ini, const char16_t* section, const char16_t* key, std::u16string* value,
              const char16_t* readerDefault = nullptr) {
  bool cut = false;
  // The current value is its own default, so a missing key assigns the same text back. The result
  // lands in a separate string, because c_str() must stay valid during the call.
  std::u16string read =
      ini.GetString(section, key, readerDefault != nullptr ? readerDefault : value->c_str(), &cut);
  // The flag is set from 1024 units on; 1023 still fit. A cut text is dropped whole, because a
  // shortened extension list or registry path would look valid and mean something else.
  if (cut) {
    LogSkipped(section, key, kIniValueMaxUnits - 1);
    return;
  }
  *value = std::move(read);
}

// The number goes in as read, with no range check: a negative or huge value reaches the settings,
// and only the four minimum-side fields are corrected later, in ReadSettings.
void ReadInt(CINI& ini, const char16_t* section, const char16_t* key, int* value) {
  *value = ini.GetInt(section, key, *value);
}

// TRUE only for "TRUE" in any mix of cases ("1" and "yes" are FALSE). A
// text longer than the reader's 9 units is cut there, so it can never be
// "TRUE": it reads as FALSE (also "FALSE ; comment" and "TRUE ; comment").
void ReadBool(CINI& ini, const char16_t* section, const char16_t* key, BOOL* value) {
  bool cut = false;
  // GetString is used rather than CINI::GetBool, which cuts to 9 units without telling and would
  // leave nothing to log. The current value goes in as text and survives a missing key.
  const std::u16string read = ini.GetString(section, key, *value ? u"TRUE" : u"FALSE", &cut);
  // Two lengths lead here: more than 1023 units, where the reader sets cut, and 10 to 1023 units,
  // which arrive whole. "TRUE ; comment" has 14 units and takes the second way.
  if (cut || read.size() > kIniBoolMaxUnits) {
    DebugLogW(u"[CMediaLibrary][Initialize] [%s] %s is longer than %i characters and reads as "
              u"FALSE",
              section, key, static_cast<int>(kIniBoolMaxUnits));
    *value = FALSE;
    return;
  }
  *value = ToUpper(read) == u"TRUE" ? TRUE : FALSE;
}

// The default is a text, not the current *value: a missing key is parsed like a written one and
// overwrites the number. Only a cut text leaves *value as it was, such as 0x1101 for a fresh base
// mask.
void ReadMask(CINI& ini, const char16_t* key, const char16_t* readerDefault, uint32_t* value) {
  bool cut = false;
  const std::u16string read = ini.GetString(u"Scan", key, readerDefault, &cut);
  if (cut) {
    LogSkipped(u"Scan", key, kIniValueMaxUnits - 1);
    return;
  }
  *value = ParseScanItemMask(read);
}

// A value from the file replaces the whole list of its kind; nothing is merged. A missing key
// leaves the built-in list in Format and the empty one in AdditionalFormat.
void ReadExtensionLists(CINI& ini, const char16_t* section, ExtensionLists* lists) {
  ReadText(ini, section, u"Music", &lists->Music);
  ReadText(ini, section, u"Photo", &lists->Photo);
  ReadText(ini, section, u"Video", &lists->Video);
  ReadText(ini, section, u"Playlist", &lists->Playlist);
  ReadText(ini, section, u"Linkfile", &lists->Linkfile);
}

}  // namespace

// The negative test comes first, so -5 gives 0 whatever the box. For a box of 160 by 120, 200
// gives 120 and 100 stays 100.
int ClampMinSide(int minSide, int width, int height) {
  if (minSide < 0) return 0;
  const int shorter = std::min(width, height);
  return minSide > shorter ? shorter : minSide;
}

void ReadSettings(CINI& ini, MediaLibrarySettings* s) {
  ReadText(ini, u"General", u"RegPath_QXMLkey", &s->RegPath_QXMLkey, kMissingRegPath);
  ReadInt(ini, u"Setting", u"MinDiskSpaceInMB", &s->MinDiskSpaceInMB);
  ReadExtensionLists(ini, u"Format", &s->Format);
  ReadExtensionLists(ini, u"AdditionalFormat", &s->AdditionalFormat);
  ReadMask(ini, u"ScanFolderBaseMask", kDefaultScanFolderBaseMask, &s->ScanFolderBaseMask);
  ReadMask(ini, u"ScanFolderMetaMask", kDefaultScanFolderMetaMask, &s->ScanFolderMetaMask);
  ReadInt(ini, u"Scan", u"PicMiniThumbnailWidth", &s->PicMiniThumbnailWidth);
  ReadInt(ini, u"Scan", u"PicMiniThumbnailHeight", &s->PicMiniThumbnailHeight);
  ReadInt(ini, u"Scan", u"PicSmallThumbnailWidth", &s->PicSmallThumbnailWidth);
  ReadInt(ini, u"Scan", u"PicSmallThumbnailHeight", &s->PicSmallThumbnailHeight);
  ReadInt(ini, u"Scan", u"PicMediumThumbnailWidth", &s->PicMediumThumbnailWidth);
  ReadInt(ini, u"Scan", u"PicMediumThumbnailHeight", &s->PicMediumThumbnailHeight);
  ReadInt(ini, u"Scan", u"PicLargeThumbnailWidth", &s->PicLargeThumbnailWidth);
  ReadInt(ini, u"Scan", u"PicLargeThumbnailHeight", &s->PicLargeThumbnailHeight);
  ReadInt(ini, u"Scan", u"VideoMediumThumbnailSize", &s->VideoMediumThumbnailSize);
  ReadInt(ini, u"Scan", u"VideoLargeThumbnailSize", &s->VideoLargeThumbnailSize);
  ReadInt(ini, u"Scan", u"MusicAlbumArtSize", &s->MusicAlbumArtSize);
  ReadInt(ini, u"Scan", u"MinValidPicSize", &s->MinValidPicSize);
  ReadInt(ini, u"Scan", u"MinValidPicResolutionX", &s->MinValidPicResolutionX);
  ReadInt(ini, u"Scan", u"MinValidPicResolutionY", &s->MinValidPicResolutionY);
  ReadInt(ini, u"Scan", u"MinValidVideoSize", &s->MinValidVideoSize);
  ReadInt(ini, u"Scan", u"MinValidMusicSize", &s->MinValidMusicSize);
  ReadText(ini, u"snapcut Setting", u"snapcutPriority", &s->snapcutPriority);
  ReadInt(ini, u"Data Time Format", u"Video_GLOBAL_MediaYear", &s->Video_GLOBAL_MediaYear);
  ReadInt(ini, u"Data Time Format", u"Video_GLOBAL_MediaMonth", &s->Video_GLOBAL_MediaMonth);
  ReadInt(ini, u"Data Time Format", u"Video_GLOBAL_MediaDate", &s->Video_GLOBAL_MediaDate);
  ReadInt(ini, u"Scan", u"PicMiniThumbnailMinSide", &s->PicMiniThumbnailMinSide);
  ReadInt(ini, u"Scan", u"PicSmallThumbnailMinSide", &s->PicSmallThumbnailMinSide);
  ReadInt(ini, u"Scan", u"PicMediumThumbnailMinSide", &s->PicMediumThumbnailMinSide);
  ReadInt(ini, u"Scan", u"PicLargeThumbnailMinSide", &s->PicLargeThumbnailMinSide);
  // The clamps must follow the reads of width and height, which can shrink the box: with a small
  // thumbnail width of 100 in the file and the height at its default 160, a minimum side of 120
  // becomes 100.
  s->PicMiniThumbnailMinSide = ClampMinSide(s->PicMiniThumbnailMinSide, s->PicMiniThumbnailWidth,
                                            s->PicMiniThumbnailHeight);
  s->PicSmallThumbnailMinSide = ClampMinSide(
      s->PicSmallThumbnailMinSide, s->PicSmallThumbnailWidth, s->PicSmallThumbnailHeight);
  s->PicMediumThumbnailMinSide = ClampMinSide(
      s->PicMediumThumbnailMinSide, s->PicMediumThumbnailWidth, s->PicMediumThumbnailHeight);
  s->PicLargeThumbnailMinSide = ClampMinSide(
      s->PicLargeThumbnailMinSide, s->PicLargeThumbnailWidth, s->PicLargeThumbnailHeight);
  ReadInt(ini, u"Scan", u"BackgroundScanSleepInMSec", &s->BackgroundScanSleepInMSec);
  ReadInt(ini, u"Scan", u"BackgroundScanSleepForDirInMsec", &s->BackgroundScanSleepForDirInMsec);
  ReadInt(ini, u"Scan", u"WatchingFolderSleepForDirInMsec", &s->WatchingFolderSleepForDirInMsec);
  ReadText(ini, u"General", u"ApplicationName", &s->ApplicationName);
  ReadInt(ini, u"Scan", u"FrontgroundInfoCommitNum", &s->FrontgroundInfoCommitNum);
  ReadInt(ini, u"Scan", u"FrontgroundThumbCommitNum", &s->FrontgroundThumbCommitNum);
  ReadInt(ini, u"Setting", u"Minimize_iTunes", &s->Minimize_iTunes);
  ReadBool(ini, u"Setting", u"AlwaysSyncDB", &s->AlwaysSyncDB);
  ReadBool(ini, u"Scan", u"PicSupportIPropertyStore", &s->PicSupportIPropertyStore);
  ReadBool(ini, u"Scan", u"SupportWatchingList", &s->SupportWatchingList);
}

std::vector<std::u16string> ReadSqlStatements(CINI& ini) {
  std::vector<std::u16string> statements;
  for (int i = 0; i <= 99; ++i) {
    const std::u16string key = Format(u"S%03i", i);
    bool cut = false;
    std::u16string value = ini.GetString(u"SQL Statement", key.c_str(), u"", &cut);
    if (cut) {
      LogSkipped(u"SQL Statement", key.c_str(), kIniValueMaxUnits - 1);
      // A skipped statement leaves no hole in the result: when S001 is too long, S002 becomes the
      // second element, so positions need not match key numbers.
      continue;
    }
    // Numbering has to run without a gap: an empty S004 ends the list, and S005 is not looked at.
    if (value.empty()) break;
    statements.push_back(std::move(value));
  }
  return statements;
}

ScanStateKeys DeriveScanStateKeys(const std::u16string& regPath) {
  ScanStateKeys keys;
  // Without this return the keys would start with a backslash and lack their root. The "ERROR"
  // text of a missing RegPath_QXMLkey is not empty, so it yields "ERROR\Scan\Music" and the like.
  if (regPath.empty()) return keys;
  keys.Music = regPath + u"\\Scan\\Music";
  keys.Video = regPath + u"\\Scan\\Video";
  keys.Picture = regPath + u"\\Scan\\Picture";
  keys.Extra = regPath + u"\\Scan\\Extra";
  return keys;
}

}  // namespace qxml
