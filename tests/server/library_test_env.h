// Test fixture for the library object in-process: a temporary world (home,
// XDG folders, registry store, debug log file) and a module folder of its
// own, so QXML.ini is the test's and nothing of the real user is touched.
#ifndef QXML_TESTS_SERVER_LIBRARY_TEST_ENV_H_
#define QXML_TESTS_SERVER_LIBRARY_TEST_ENV_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test_env.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/folders.h"
#include "server/media_library.h"

namespace qxml_test {

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() {
    mkdir(ModuleDir().c_str(), 0755);
    qxml::SetDriveTable({});  // Z=/ only
    qxml::SetModuleFolderForTest(WinPath(ModuleDir()));
    qxml::ResetDebugSwitchesForTest();
  }
  ~LibraryTest() override {
    qxml::SetModuleFolderForTest(u"");
    qxml::ResetDebugSwitchesForTest();
  }

  std::string ModuleDir() const { return root_ / "module"; }
  std::string IniPath() const { return root_ / "module/QXML.ini"; }
  std::string DataHome() const { return root_ / "data"; }
  std::string LogPath() const { return root_ / "debug.log"; }
  void WriteIni(const std::string& text) { WriteTextFile(IniPath(), text); }

  // The Windows form of a POSIX path through the current drive table.
  static std::u16string WinPath(const std::string& posix) {
    std::u16string w;
    EXPECT_TRUE(qxml::PosixToWindowsPath(posix, &w)) << posix;
    return w;
  }

  // Turns the debug log on (HKLM DumpMsg) for this process.
  void EnableDumpMsg() {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"DumpMsg", 1), qxml::ERROR_SUCCESS);
    qxml::ResetDebugSwitchesForTest();
  }
  std::string LogText() const { return ReadTextFile(LogPath()); }

  // A new library object holding one reference; release with Release().
  static CMediaLibrary* NewLibrary() {
    HRESULT hr = E_FAIL;
    CUnknown* unk = CMediaLibrary::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    auto* lib = static_cast<CMediaLibrary*>(unk);
    lib->NonDelegatingAddRef();
    return lib;
  }
  static ULONG Release(CMediaLibrary* lib) { return lib->NonDelegatingRelease(); }

  TempDir root_;
  ScopedEnv home_{"HOME", root_.path()};
  ScopedEnv data_{"XDG_DATA_HOME", root_ / "data"};
  ScopedEnv config_{"XDG_CONFIG_HOME", root_ / "config"};
  ScopedEnv cache_{"XDG_CACHE_HOME", root_ / "cache"};
  ScopedEnv registry_{"QXML_REGISTRY_DIR", root_ / "registry"};
  ScopedEnv log_{"QXML_DEBUG_LOG", root_ / "debug.log"};
};

}  // namespace qxml_test

#endif  // QXML_TESTS_SERVER_LIBRARY_TEST_ENV_H_
