/*
 * Gives a fuzz process a private temporary folder and, on demand, one library object working on an
 * empty catalogue inside it. Opening the library asks for the folder first, so the environment
 * already points there when the object is created. Both are made once and then shared by later
 * inputs. A failed setup aborts the process, whereas a scratch file that cannot be written is
 * reported as an empty path. Exit handlers run in reverse order of registration, so the library is
 * released before its folder is deleted.
 */
#include "fuzz/fuzz_support.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/folders.h"
#include "data/schema.h"
#include "data/sql_query.h"
#include "platform/files.h"
#include "server/media_library.h"

namespace qxml_fuzz {
namespace {

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qxml-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on tmpl holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  // The library's settings, registry and logs stay inside the folder.
  for (const char* sub : {"data", "config", "cache", "registry", "run", "module", "db"}) {
    mkdir((tmpl + "/" + sub).c_str(), 0700);
  }
  setenv("HOME", tmpl.c_str(), 1);
  setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
  setenv("QXML_REGISTRY_DIR", (tmpl + "/registry").c_str(), 1);
  setenv("QXML_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
  unsetenv("QXML_DEBUG_LOG");
  return tmpl;
}

void RemoveScratchDir() {
  // With an error code, remove_all reports file system errors without throwing, which would end
  // the process from within an exit handler.
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// An empty catalogue (every table and index of the schema) at path.
bool MakeCatalogue(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  if (ok) {
    for (const std::string& stmt : BuildSchemaStatements()) {
      // After the first failure, ok keeps the remaining statements from running.
      ok = ok && sqlite3_exec(db, stmt.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  // Called after a failed open too, since SQLite usually hands out a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  return ok;
}

CMediaLibrary* g_library = nullptr;

void ReleaseLibrary() {
  if (g_library != nullptr) g_library->NonDelegatingRelease();
  g_library = nullptr;
  qxml::SetModuleFolderForTest(u"");
}

CMediaLibrary* OpenLibrary() {
  const std::string& dir = ScratchDir();
  qxml::SetDriveTable({});  // Z: is /
  std::u16string module, db;
  if (!qxml::PosixToWindowsPath(dir + "/module", &module) ||
      !qxml::PosixToWindowsPath(dir + "/db", &db)) {
    std::abort();
  }
  std::string dbText;
  for (char16_t c : db) dbText.push_back(static_cast<char>(c));  // the folder is ASCII
  // The database and the settings file are both written before the module folder is set and the
  // object created.
  if (!MakeCatalogue(dir + "/module/QXDB.db") ||
      !WriteText(dir + "/module/QXML.ini",
                 "[General]\nRegPath_QXMLkey=Software\\QXMLFuzz\nDBFolderPath=" + dbText +
                     "\n[Setting]\nAlwaysSyncDB=TRUE\n")) {
    std::fprintf(stderr, "cannot make the catalogue in %s\n", dir.c_str());
    std::abort();
  }
  qxml::SetModuleFolderForTest(module);
  HRESULT hr = E_FAIL;
  CUnknown* unk = CMediaLibrary::CreateInstance(nullptr, &hr);
  if (unk == nullptr || FAILED(hr)) std::abort();
  auto* lib = static_cast<CMediaLibrary*>(unk);
  // The reference that ReleaseLibrary gives back.
  lib->NonDelegatingAddRef();
  // Any result other than S_OK aborts, other success codes included.
  if (lib->Initialize(0, 0) != S_OK) {
    std::fprintf(stderr, "the library object does not initialise\n");
    std::abort();
  }
  lib->SetLocalDatabaseMode(1);
  // A first query opens the catalogue, which makes the process-wide state
  // of the connections; made before ReleaseLibrary is registered, that
  // state ends after the release at exit, not before it.
  CSQLQueryAsync query(u"SELECT count(*) AS COUNT FROM MusicInfo", 0);
  IQueryResult* result = nullptr;
  if (FAILED(lib->Query(&query, &result, -1, 0))) std::abort();
  if (result != nullptr) result->Release();
  return lib;
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  // Registered once, after dir is complete, so at exit the handler runs before dir is destroyed
  // and can still read the path.
  static const bool registered = (std::atexit(RemoveScratchDir), true);
  (void)registered;
  return dir;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  // An empty input skips fwrite and leaves an empty file, which counts as success.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write.
  if (std::fclose(f) != 0 || !ok) return {};
  return path;
}

// The null test takes no lock, so the first call must not race with another one.
CMediaLibrary* FuzzLibrary() {
  if (g_library == nullptr) {
    g_library = OpenLibrary();
    std::atexit(ReleaseLibrary);
  }
  return g_library;
}

IAgent* FuzzAgent() { return FuzzLibrary(); }

}  // namespace qxml_fuzz
