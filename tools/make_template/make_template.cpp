// Writes the template catalogue database from the schema lists: every table
// with its columns, declared types, keys and UNIQUE constraint, the
// VersionList bookkeeping table and the indexes. Run by the build; the
// result lies beside the shared library, where the library copies every new
// database file from.
//
// Usage: qxml_make_template OUTPUT.db
//
// The file is written under a temporary name and renamed into place, so an
// interrupted build never leaves a half-made template.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "data/schema.h"

namespace {

int Fail(sqlite3* db, const std::string& what) {
  std::fprintf(stderr, "qxml_make_template: %s: %s\n", what.c_str(),
               db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  sqlite3_close(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qxml_make_template OUTPUT.db\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  std::remove(tmp.c_str());
  std::remove((tmp + "-journal").c_str());

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return Fail(db, "open " + tmp);
  }
  std::string script = "BEGIN;";
  for (const std::string& sql : BuildSchemaStatements()) script += sql + ";";
  script += "COMMIT;";
  char* err = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "qxml_make_template: %s\n", err != nullptr ? err : "exec failed");
    sqlite3_free(err);
    sqlite3_close(db);
    std::remove(tmp.c_str());
    return 1;
  }
  if (sqlite3_close(db) != SQLITE_OK) return Fail(nullptr, "close");
  chmod(tmp.c_str(), 0644);
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror("qxml_make_template: rename");
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
