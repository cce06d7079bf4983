// The settings of QXML.ini and IAgent::Initialize.
#include "server/media_library_settings.h"

#include <algorithm>
#include <new>

#include "data/schema.h"
#include "platform/text.h"
#include "server/debug_log.h"
#include "server/filter_paths.h"
#include "server/folders.h"
#include "server/ini.h"
#include "server/media_library.h"
#include "server/scan_item_mask.h"

namespace qxml {

namespace {

// Longest boolean text the reader takes (its buffer holds 10 units).
constexpr size_t kIniBoolMaxUnits = 9;

void LogSkipped(const char16_t* section, const char16_t* key, size_t limit) {
  DebugLogW(u"[CMediaLibrary][Initialize] [%s] %s is longer than %i characters and is skipped",
            section, key, static_cast<int>(limit));
}

// A text setting: the reader gets readerDefault (the current value when
// NULL); a value the reader had to cut leaves *value unchanged.
void ReadText(CINI& ini, const char16_t* section, const char16_t* key, std::u16string* value,
              const char16_t* readerDefault = nullptr) {
  bool cut = false;
  std::u16string read =
      ini.GetString(section, key, readerDefault != nullptr ? readerDefault : value->c_str(), &cut);
  if (cut) {
    LogSkipped(section, key, kIniValueMaxUnits - 1);
    return;
  }
  *value = std::move(read);
}

void ReadInt(CINI& ini, const char16_t* section, const char16_t* key, int* value) {
  *value = ini.GetInt(section, key, *value);
}

// TRUE only for "TRUE" in any mix of cases ("1" and "yes" are FALSE). A
// text longer than the reader's 9 units is cut there, so it can never be
// "TRUE": it reads as FALSE (also "FALSE ; comment" and "TRUE ; comment").
void ReadBool(CINI& ini, const char16_t* section, const char16_t* key, BOOL* value) {
  bool cut = false;
  const std::u16string read = ini.GetString(section, key, *value ? u"TRUE" : u"FALSE", &cut);
  if (cut || read.size() > kIniBoolMaxUnits) {
    DebugLogW(u"[CMediaLibrary][Initialize] [%s] %s is longer than %i characters and reads as "
              u"FALSE",
              section, key, static_cast<int>(kIniBoolMaxUnits));
    *value = FALSE;
    return;
  }
  *value = ToUpper(read) == u"TRUE" ? TRUE : FALSE;
}

void ReadMask(CINI& ini, const char16_t* key, const char16_t* readerDefault, uint32_t* value) {
  bool cut = false;
  const std::u16string read = ini.GetString(u"Scan", key, readerDefault, &cut);
  if (cut) {
    LogSkipped(u"Scan", key, kIniValueMaxUnits - 1);
    return;
  }
  *value = ParseScanItemMask(read);
}

void ReadExtensionLists(CINI& ini, const char16_t* section, ExtensionLists* lists) {
  ReadText(ini, section, u"Music", &lists->Music);
  ReadText(ini, section, u"Photo", &lists->Photo);
  ReadText(ini, section, u"Video", &lists->Video);
  ReadText(ini, section, u"Playlist", &lists->Playlist);
  ReadText(ini, section, u"Linkfile", &lists->Linkfile);
}

}  // namespace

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
      continue;
    }
    if (value.empty()) break;
    statements.push_back(std::move(value));
  }
  return statements;
}

ScanStateKeys DeriveScanStateKeys(const std::u16string& regPath) {
  ScanStateKeys keys;
  if (regPath.empty()) return keys;
  keys.Music = regPath + u"\\Scan\\Music";
  keys.Video = regPath + u"\\Scan\\Video";
  keys.Picture = regPath + u"\\Scan\\Picture";
  keys.Extra = regPath + u"\\Scan\\Extra";
  return keys;
}

}  // namespace qxml

HRESULT CMediaLibrary::Initialize(uint32_t, uint32_t) {
  try {
    const std::u16string iniPath = qxml::GetIniFilePath();
    CINI ini(iniPath.empty() ? nullptr : iniPath.c_str());
    if (!iniPath.empty() && ini.Exists()) {
      qxml::ReadSettings(ini, &m_settings);
      m_strRegPath_QXMLkey = m_settings.RegPath_QXMLkey;
      const qxml::ScanStateKeys keys = qxml::DeriveScanStateKeys(m_strRegPath_QXMLkey);
      m_strRegPath_ScanMusic = keys.Music;
      m_strRegPath_ScanVideo = keys.Video;
      m_strRegPath_ScanPicture = keys.Picture;
      m_strRegPath_ScanExtra = keys.Extra;
      // The list is read afresh: a second Initialize replaces it rather than
      // appending the same statements again.
      m_sqlStatements = qxml::ReadSqlStatements(ini);
    }

    // There is no shell module to load on this platform: the shell property
    // store is read through the imaging layer instead.

    // The exclusion list is read without a lock by every scanning thread, so
    // it is built once and never changed afterwards.
    if (!m_bFilterPathsLoaded) {
      LoadFilterPaths(&m_filterPaths);
      m_bFilterPathsLoaded = true;
    }
    for (const std::u16string& entry : m_filterPaths) {
      DebugLogW(u"[CMediaLibrary][Initialize]Filter Path = %s", entry);
    }

    m_szDatabaseFolder = qxml::ResolveDatabaseFolder();
    DebugLogW(u"[QXMediaLibrary][Initialize] Use database folder path in registry = %s \n",
              m_szDatabaseFolder);

    const std::u16string moduleFolder = qxml::GetModuleFolder();
    m_szSnapcutPath = moduleFolder.empty() ? std::u16string() : moduleFolder + u"snapcut.exe";
    if (m_szSnapcutPath.size() >= qxml::kIniValueMaxUnits) {
      DebugLogW(u"[QXMediaLibrary][Initialize] The snapcut.exe path is too long and is not used\n");
      m_szSnapcutPath.clear();
    }
    DebugLogW(u"[QXMediaLibrary][Initialize] Use snapcut.exe path = %s\n", m_szSnapcutPath);

    // The export progress mutex and the two queue mutexes live as long as
    // the object. The watched-list gate is created once: threads may be
    // waiting on it, so a second Initialize keeps it.
    {
      std::lock_guard<std::mutex> guard(m_gateLock);
      if (m_hWatchingListEvent == nullptr && !m_bClosing.load()) {
        m_hWatchingListEvent = std::make_shared<qxml::Event>(true, true);
      }
    }
    m_bSuppressServiceEvents.store(0);
    m_bSuppressServiceReload.store(0);
    m_bWatchingListLoaded.store(FALSE);

    // The connection cache works from the folder, template and statements
    // just read.
    ConfigureDatabaseConnections();
    InitFieldNameMaps();
    // There is no COM runtime to initialise on this thread; m_hrCoInitialize
    // stays a failure so the destructor has nothing to undo.
    m_bInitialized.store(true);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void CMediaLibrary::LoadFilterPaths(std::vector<std::u16string>* out) {
  out->clear();
  *out = qxml::BuildFilterPaths(qxml::GetFilterPathSources());
}

LONG CMediaLibrary::OpenQXMLRegKey(qxml::RegKey* key, bool create, std::u16string_view subKey) const {
  if (key == nullptr) return qxml::ERROR_INVALID_PARAMETER;
  // Without an INI file there is no registry path, and so no registry state:
  // the HKCU root itself is never read or written.
  if (m_strRegPath_QXMLkey.empty()) {
    key->Close();
    return qxml::ERROR_FILE_NOT_FOUND;
  }
  std::u16string path = m_strRegPath_QXMLkey;
  if (!subKey.empty()) {
    path += u'\\';
    path += subKey;
  }
  return create ? key->Create(qxml::RegRoot::kCurrentUser, path)
                : key->Open(qxml::RegRoot::kCurrentUser, path);
}
