// Fixture of the database-operation tests: a library object in local mode
// over a database folder of the test's own, a template made at test time
// from the schema, and small helpers to build records and read rows.
#ifndef QXML_TESTS_DATA_DISPATCH_TEST_ENV_H_
#define QXML_TESTS_DATA_DISPATCH_TEST_ENV_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/database_files_test_util.h"
#include "data/record.h"
#include "data/sql_query.h"
#include "server/library_test_env.h"

namespace qxml_test {

// Holds one reference on an interface and releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

inline HRESULT SetText(IMediaLibraryRecord* r, DWORD id, const std::u16string& s) {
  return r->SetFieldValue_WSTR(id, s.c_str(), static_cast<DWORD>(s.size() + 1));
}

inline std::u16string Text(IMediaLibraryRecord* r, DWORD id) {
  const WCHAR* t = nullptr;
  DWORD cch = 0;
  if (FAILED(r->GetFieldValue_WSTR(id, &t, &cch)) || t == nullptr) return u"<unset>";
  return std::u16string(t, cch - 1);
}

inline DWORD Dword(IMediaLibraryRecord* r, DWORD id, DWORD fallback = 0xDEADBEEF) {
  DWORD v = fallback;
  if (FAILED(r->GetFieldValue_DWORD(id, &v))) return fallback;
  return v;
}

inline uint64_t Int64(IMediaLibraryRecord* r, DWORD id, uint64_t fallback = 0xDEADBEEF) {
  uint64_t v = fallback;
  if (FAILED(r->GetFieldValue_INT64(id, &v))) return fallback;
  return v;
}

class DispatchTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCatalogueFile(ModuleDir() + "/QXDB.db"));
    WriteIni(IniText());
  }
  void TearDown() override {
    if (lib_ != nullptr) Release(lib_);
    lib_ = nullptr;
  }

  std::string DbDir() const { return root_ / "db"; }
  std::string DbFile(const std::string& name) const { return DbDir() + "/" + name; }

  // The INI of the tests; AlwaysSyncDB on unless a test says otherwise.
  std::string IniText(bool alwaysSync = true) const {
    return "[General]\nRegPath_QXMLkey=Software\\QXMLTest\n"
           "DBFolderPath=" + qxml::Utf16ToUtf8(WinPath(DbDir())) + "\n"
           "[Setting]\nAlwaysSyncDB=" + (alwaysSync ? "TRUE" : "FALSE") + "\n"
           "[SQL Statement]\n"
           "S000=CREATE TABLE IF NOT EXISTS Extra(note TEXT)\n"
           "S001=INSERT INTO Extra(note) VALUES('it''s set')\n";
  }

  // A new library object, initialised and in local mode.
  IAgent* Open(bool initialize = true, bool local = true) {
    lib_ = NewLibrary();
    if (initialize) {
      EXPECT_EQ(lib_->Initialize(0, 0), S_OK);
    }
    if (local) lib_->SetLocalDatabaseMode(1);
    return lib_;
  }

  IMediaLibraryRecord* NewRecord(DWORD flag) {
    IMediaLibraryRecord* r = nullptr;
    EXPECT_EQ(lib_->CreateRecord(flag, &r), S_OK);
    return r;
  }

  // Every row of sql as records of flag.
  std::vector<IMediaLibraryRecord*> Rows(const std::u16string& sql, DWORD flag,
                                         DBLocation loc = -1, DBKind kind = 0,
                                         HRESULT* hrOut = nullptr) {
    CSQLQueryAsync q(sql.c_str(), static_cast<int>(flag));
    IQueryResult* res = nullptr;
    const HRESULT hr = lib_->Query(&q, &res, loc, kind);
    if (hrOut != nullptr) *hrOut = hr;
    std::vector<IMediaLibraryRecord*> out;
    if (res == nullptr) return out;
    DWORD n = 0;
    res->GetCount(&n);
    for (DWORD i = 0; i < n; ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (SUCCEEDED(res->GetItem(i, &r))) out.push_back(r);
    }
    res->Release();
    return out;
  }
  static void ReleaseAll(std::vector<IMediaLibraryRecord*>* rows) {
    for (IMediaLibraryRecord* r : *rows) r->Release();
    rows->clear();
  }

  CMediaLibrary* lib_ = nullptr;
};

}  // namespace qxml_test

#endif  // QXML_TESTS_DATA_DISPATCH_TEST_ENV_H_
