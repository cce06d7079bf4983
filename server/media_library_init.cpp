// IAgent::Initialize: reads the settings and prepares the folders, locks
// and gates of the library object.
#include <algorithm>
#include <new>

#include "core/debug_log.h"
#include "core/filter_paths.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/media_library_settings.h"
#include "data/schema.h"
#include "server/media_library.h"
#include "core/interface_guard.h"

HRESULT CMediaLibrary::Initialize(uint32_t, uint32_t) {
  return qxml::GuardedCall(u"Initialize", [&]() -> HRESULT {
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

    m_strDatabaseFolder = qxml::ResolveDatabaseFolder();
    DebugLogW(u"[QXMediaLibrary][Initialize] Use database folder path in registry = %s \n",
              m_strDatabaseFolder);

    const std::u16string moduleFolder = qxml::GetModuleFolder();
    m_strSnapcutPath = moduleFolder.empty() ? std::u16string() : moduleFolder + u"snapcut.exe";
    if (m_strSnapcutPath.size() >= qxml::kIniValueMaxUnits) {
      DebugLogW(u"[QXMediaLibrary][Initialize] The snapcut.exe path is too long and is not used\n");
      m_strSnapcutPath.clear();
    }
    DebugLogW(u"[QXMediaLibrary][Initialize] Use snapcut.exe path = %s\n", m_strSnapcutPath);
    // Answer files of the video-thumbnail program that a crash left in the
    // cache folder.
    m_videoPass.SweepCacheFolder();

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
    m_scanner.ForgetWatchingListLoaded();

    // The connection cache works from the folder, template and statements
    // just read.
    ConfigureDatabaseConnections();
    InitFieldNameMaps();
    // There is no COM runtime to initialise on this thread.
    m_bInitialized.store(true);
    return S_OK;
  });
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
