// The library as a host sees it: this test is compiled against include/
// only and loads the built libqxml.so with dlopen. The library is copied
// into a temporary folder of its own, so the QXML.ini beside it is the
// test's; $QXML_TEST_BUILD_DIR/lib holds the built one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qxml/media_library.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string BuiltLibrary() { return qxml_test::BuildDir() + "/lib/libqxml.so"; }

// Returns what the command wrote to standard output, or an empty string when it cannot be started.
// The exit status is dropped, so callers judge the text and add 2>&1 to get error messages into
// it.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::u16string U16(const char* s) {
  std::u16string out;
  // Each byte becomes one UTF-16 unit, which is right for ASCII only. Going through unsigned char
  // avoids sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9.
  for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return out;
}

// Gives each test a temporary folder with its own copy of the library and points the home, XDG and
// registry variables into it. Loading is left to the test body, so a test can first write an INI
// beside the copy.
class LibraryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qxml-api-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl holds
    // the real path afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "lib");
    fs::copy_file(BuiltLibrary(), root_ / "lib/libqxml.so");
    // These settings outlive the test in this process; the next SetUp overwrites them with its own
    // folder.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("QXML_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
    unsetenv("QXML_DEBUG_LOG");
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Load() {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    handle_ = dlopen((root_ / "lib/libqxml.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle_, "DllGetClassObject"));
    canUnload_ = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnload_, nullptr);
  }
  // Needs Load first. The caller owns the one reference returned. EXPECT is used because ASSERT
  // cannot return from a function with a result; on failure the pointer may be null.
  IClassFactory* Factory() {
    IClassFactory* f = nullptr;
    EXPECT_EQ(getClassObject_(CLSID_MediaLibrary, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    return f;
  }
  // Loads the library and makes an agent through its class factory, then
  // initializes it; the caller releases *agent.
  void LoadAndInitializeAgent(IAgent** agent) {
    Load();
    // An ASSERT that fails inside Load leaves only Load, so the failure is tested here before the
    // entry points are called.
    ASSERT_FALSE(HasFatalFailure());
    IClassFactory* factory = Factory();
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(agent)), S_OK);
    factory->Release();
    ASSERT_EQ((*agent)->Initialize(0, 0), S_OK);
  }

  fs::path root_;
  void* handle_ = nullptr;
  // Both pointers lead into the loaded library and are valid only until TearDown closes handle_.
  PFN_DllGetClassObject getClassObject_ = nullptr;
  PFN_DllCanUnloadNow canUnload_ = nullptr;
};

TEST_F(LibraryApiTest, ExportsOnlyTheTwoEntryPoints) {
  const std::string defined = RunCommand("nm -D --defined-only '" + BuiltLibrary() + "' 2>&1");
  ASSERT_NE(defined.find("DllGetClassObject"), std::string::npos) << defined;
  ASSERT_NE(defined.find("DllCanUnloadNow"), std::string::npos) << defined;
  int symbols = 0;
  // Counts the non-empty lines, one per symbol. A last line without a newline ends at the text's
  // end, and the step past it then stops the loop.
  for (size_t pos = 0; pos < defined.size();) {
    size_t end = defined.find('\n', pos);
    if (end == std::string::npos) end = defined.size();
    if (end > pos) ++symbols;
    pos = end + 1;
  }
  EXPECT_EQ(symbols, 2) << defined;
  // Without --defined-only the undefined symbols are listed too, so this shows that the library
  // neither exports SQLite functions nor imports them from the host.
  const std::string all = RunCommand("nm -D '" + BuiltLibrary() + "' 2>&1");
  EXPECT_EQ(all.find("sqlite3_"), std::string::npos) << all;
}

TEST_F(LibraryApiTest, ClassObjectAndUnloading) {
  Load();
  EXPECT_EQ(canUnload_(), S_OK);
  // A non-null start value proves that a failing call writes null itself.
  void* ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(getClassObject_(CLSID_MediaLibrary, IID_IAgent, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(getClassObject_(IID_IAgent, IID_IClassFactory, &ppv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(getClassObject_(CLSID_MediaLibrary, IID_IClassFactory, nullptr), E_POINTER);

  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnload_(), S_FALSE);
  // An interface the object does not serve leaves no object behind.
  ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);

  IAgent* agent = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(&agent)), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnload_(), S_FALSE);  // the object lives
  EXPECT_EQ(agent->Release(), 0u);
  // This also covers the refused CreateInstance above: an object left behind by it would keep the
  // answer at S_FALSE.
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(LibraryApiTest, FacesShareOneObjectAndOneCount) {
  Load();
  IClassFactory* factory = Factory();
  IAgent* agent = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(&agent)), S_OK);
  factory->Release();

  const IID* iids[] = {&IID_IMediaLibrary, &IID_IMediaLibraryExtra, &IID_IDatabaseUpgrade,
                       &IID_IServerControl, &IID_IAgent};
  void* faces[5] = {};
  // Starts with the reference held by agent; the five queries below raise it to 6.
  ULONG count = 1;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(agent->QueryInterface(*iids[i], &faces[i]), S_OK) << i;
    ASSERT_NE(faces[i], nullptr);
    ++count;
  }
  EXPECT_EQ(faces[0], faces[4]);           // IID_IMediaLibrary is the IAgent face
  EXPECT_EQ(faces[4], static_cast<void*>(agent));
  // Different interfaces can have different addresses within one object, so a void* from
  // QueryInterface must be cast back to exactly the interface that was asked for.
  EXPECT_NE(faces[1], faces[2]);
  void* none = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(agent->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Every face counts on the same object.
  EXPECT_EQ(static_cast<IMediaLibraryExtra*>(faces[1])->AddRef(), count + 1);
  // From 6 the AddRef gives 7, this Release 6 and the next 5. References are not kept per face:
  // faces[3] is released twice in all, using up the extra one taken through faces[1].
  EXPECT_EQ(static_cast<IServerControl*>(faces[3])->Release(), count);
  EXPECT_EQ(static_cast<IDatabaseUpgrade*>(faces[2])->Release(), count - 1);
  static_cast<IMediaLibraryExtra*>(faces[1])->Release();
  static_cast<IServerControl*>(faces[3])->Release();
  static_cast<IAgent*>(faces[0])->Release();
  static_cast<IAgent*>(faces[4])->Release();
  EXPECT_EQ(canUnload_(), S_FALSE);
  EXPECT_EQ(agent->Release(), 0u);
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(LibraryApiTest, InitializeAndReadBack) {
  {
    // The INI must be complete before the library initializes; the enclosing block closes the
    // stream and so flushes it.
    std::ofstream ini(root_ / "lib/QXML.ini");
    ini << "[Format]\nMusic=|FLAC|MP3|\n[Scan]\nPicSmallThumbnailWidth=200\n";
  }
  IAgent* agent = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadAndInitializeAgent(&agent));

  WCHAR buf[1024];
  ASSERT_EQ(agent->GetExtensionList(0, buf, 1024), S_OK);
  EXPECT_EQ(std::u16string(buf), u"|FLAC|MP3|");
  EXPECT_EQ(agent->GetExtensionList(0, buf, 0), E_INVALIDARG);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(agent->GetThumbnailSize(0x10, &w, &h), S_OK);
  EXPECT_EQ(w, 200u);
  // The INI sets only the width, so the height comes from the library's own default.
  EXPECT_EQ(h, 160u);
  EXPECT_EQ(agent->GetMediaTypeOfFile(u"C:\\a.flac", 0, 0, 0), MEDIA_TYPE_MUSIC);
  ASSERT_EQ(agent->GetDatabaseFolder(buf), S_OK);
  // Z maps to "/" when the INI gives no drives.
  const std::string data = (root_ / "data").string();
  // Builds the drive-letter form of the data path: /tmp/x/data becomes
  // Z:\tmp\x\data\Lumastage\QXML\, with a closing backslash.
  std::u16string expected = u"Z:";
  for (char16_t c : U16(data.c_str())) expected.push_back(c == u'/' ? u'\\' : c);
  expected += u"\\Lumastage\\QXML\\";
  EXPECT_EQ(std::u16string(buf), expected);
  EXPECT_TRUE(fs::is_directory(root_ / "data/Lumastage/QXML"));

  // The two interface methods that share slot names keep their own answers.
  IMediaLibraryExtra* extra = nullptr;
  IDatabaseUpgrade* upgrade = nullptr;
  ASSERT_EQ(agent->QueryInterface(IID_IMediaLibraryExtra, reinterpret_cast<void**>(&extra)), S_OK);
  ASSERT_EQ(agent->QueryInterface(IID_IDatabaseUpgrade, reinterpret_cast<void**>(&upgrade)), S_OK);
  EXPECT_EQ(extra->Reserved7(), S_OK);
  EXPECT_EQ(upgrade->Reserved7(), E_NOTIMPL);
  // Starts at 5 so that the 0 checked below must have been written by the failing call.
  int percent = 5;
  EXPECT_EQ(upgrade->GetUpgradeProgress(&percent), E_FAIL);
  EXPECT_EQ(percent, 0);
  // Both faces must be released before the agent, or its final Release would not reach 0.
  extra->Release();
  upgrade->Release();

  EXPECT_EQ(agent->Uninitialize(), S_OK);
  EXPECT_EQ(agent->Release(), 0u);
  EXPECT_EQ(canUnload_(), S_OK);
}

// The host's own SQLite (the shared library this test links) and the
// library's engine are separate: the library's shutdown of its engine at its
// last object leaves the host's engine and connections running.
TEST_F(LibraryApiTest, HostSqliteIsNotTouched) {
  sqlite3* db = nullptr;
  // Opening a connection starts the host's engine before the library is loaded.
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  IAgent* agent = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadAndInitializeAgent(&agent));
  // Released without Uninitialize, so the last Release alone has to bring the library's engine
  // down.
  EXPECT_EQ(agent->Release(), 0u);
  EXPECT_EQ(canUnload_(), S_OK);
  // sqlite3_config is refused while an engine runs: the host's still does.
  EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_SERIALIZED), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
