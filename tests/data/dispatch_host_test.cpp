// A host built only against include/: it loads a copy of libqxml.so with
// its template and its own QXML.ini from a temporary folder, and drives the
// record and query methods of IAgent in local mode.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxml/media_library.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxml_test::BuildDir;
// Without [Drives] in QXML.ini the whole tree is drive Z.
using qxml_test::WindowsForm;

// The host's own query object: the two slots are all the library calls.
class HostQuery : public ISQLQuery {
 public:
  HostQuery(std::u16string sql, int flag) : sql_(std::move(sql)), flag_(flag) {}
  // The pointer leads into sql_, so the query object has to live as long as the library may use
  // the text.
  const WCHAR* GetSQL() override { return sql_.c_str(); }
  int GetTableFlag() override { return flag_; }

 private:
  std::u16string sql_;
  int flag_;
};

// The length passed on includes the terminating zero: "changed" has 7 characters and is passed as
// 8.
HRESULT SetText(IMediaLibraryRecord* r, DWORD id, const std::u16string& s) {
  return r->SetFieldValue_WSTR(id, s.c_str(), static_cast<DWORD>(s.size() + 1));
}

// The length that comes back counts the terminating zero, so one is taken off. "<unset>" keeps a
// missing value apart from an empty text in the comparisons.
std::u16string Text(IMediaLibraryRecord* r, DWORD id) {
  const WCHAR* t = nullptr;
  DWORD cch = 0;
  if (FAILED(r->GetFieldValue_WSTR(id, &t, &cch)) || t == nullptr) return u"<unset>";
  return std::u16string(t, cch - 1);
}

// SetUp builds a private installation under root_, loads the library copied there and gets agent_
// through its class factory, as a COM host would. The tests then work through agent_ alone, and
// TearDown undoes the steps in reverse order.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qxml-host-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and it creates the
    // folder.
    root_ = mkdtemp(tmpl.data());
    const std::string lib = BuildDir() + "/lib";
    ASSERT_TRUE(fs::exists(lib + "/libqxml.so")) << lib;
    fs::create_directories(root_ + "/lib");
    fs::copy_file(lib + "/libqxml.so", root_ + "/lib/libqxml.so");
    fs::copy_file(lib + "/QXDB.db", root_ + "/lib/QXDB.db");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the library is loaded. S001 inserts into the table that S000 creates, so their order
    // matters.
    std::ofstream(root_ + "/lib/QXML.ini")
        << "[General]\nRegPath_QXMLkey=Software\\QXMLHostTest\n"
        << "DBFolderPath=" << WindowsForm(root_ + "/db") << "\n"
        << "[SQL Statement]\nS000=CREATE TABLE IF NOT EXISTS HostNotes(note TEXT)\n"
        << "S001=INSERT INTO HostNotes VALUES('from the host')\n";
    // These are set before the library is loaded, replacing existing values, so that paths taken
    // from them lie under root_ and go away with it.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QXML_REGISTRY_DIR"}) {
      setenv(var, (root_ + "/" + var).c_str(), 1);
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so the entry point is fetched with
    // dlsym.
    module_ = dlopen((root_ + "/lib/libqxml.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(dlsym(module_, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(&agent_)),
              S_OK);
    // agent_ holds a reference of its own, so the factory is no longer needed.
    factory->Release();
  }
  void TearDown() override {
    // The agent's code lives in the loaded module, so it has to be released before dlclose. Both
    // checks are needed because TearDown also runs when an ASSERT has ended SetUp early.
    if (agent_ != nullptr) agent_->Release();
    if (module_ != nullptr) dlclose(module_);
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not fail the test.
    fs::remove_all(root_, ec);
  }

  // The caller owns the returned reference and has to release it. It is null when CreateRecord
  // fails, which the EXPECT reports without ending the test.
  IMediaLibraryRecord* NewRecord(DWORD flag) {
    IMediaLibraryRecord* r = nullptr;
    EXPECT_EQ(agent_->CreateRecord(flag, &r), S_OK);
    return r;
  }

  std::string root_;
  void* module_ = nullptr;
  IAgent* agent_ = nullptr;
};

TEST_F(HostTest, RecordsRoundTripThroughTheLoadedLibrary) {
  // The pointer starts as a non-null dummy, so finding nullptr afterwards proves that the failed
  // call cleared it.
  IMediaLibraryRecord* early = reinterpret_cast<IMediaLibraryRecord*>(0x1);
  EXPECT_EQ(agent_->CreateRecord(TF_MusicInfo, &early), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(early, nullptr);
  ASSERT_EQ(agent_->Initialize(0, 0), S_OK);
  IMediaLibraryRecord* two = nullptr;
  // After Initialize the same method gets past the first error; a flag with two bits set is
  // refused with a different code.
  EXPECT_EQ(agent_->CreateRecord(0x3, &two), QXML_RT_ERROR);
  agent_->SetLocalDatabaseMode(1);

  // The values are chosen to break careless SQL and text handling: a long text that starts with a
  // single quote, both kinds of quotes inside a title, and a character that takes two UTF-16
  // units.
  std::u16string longText(20000, u'x');
  longText[0] = u'\'';
  const std::u16string quoted = u"It's \"quoted\" \U0001F3B5";
  // The top bit is set, so the value is negative as the signed 64-bit integer SQLite stores. It
  // has to come back with the same bits.
  const uint64_t big = 0x9000000000000001ull;

  struct Set {
    DBLocation loc;
    const char* infoFile;
    const char* smallFile;
  };
  // The same steps run on the main set, -1, and on the set of drive E, 4, counting from A as 0.
  // The file names are checked at the end of each round.
  for (const Set& set : {Set{-1, "QXDB_SUB_INFO.db", "QXDB_SUB_SMALL.db"},
                         Set{4, "QXDB_E_SUB_INFO.db", "QXDB_E_SUB_SMALL.db"}}) {
    SCOPED_TRACE(set.infoFile);
    IMediaLibraryRecord* music = NewRecord(TF_MusicInfo);
    ASSERT_EQ(SetText(music, FID_MusicInfo_mediaFullPath, u"E:\\SONG.MP3"), S_OK);
    ASSERT_EQ(SetText(music, FID_MusicInfo_title, quoted), S_OK);
    ASSERT_EQ(SetText(music, FID_MusicInfo_album, longText), S_OK);
    ASSERT_EQ(music->SetFieldValue_DWORD(FID_MusicInfo_rightFlags, 0xFFFFFFFFu), S_OK);
    ASSERT_EQ(music->SetFieldValue_INT64(FID_MusicInfo_mediaSize, big), S_OK);
    // Starting from E_FAIL shows that the S_OK below was written for this record by the call.
    HRESULT res[1] = {E_FAIL};
    ASSERT_EQ(agent_->InsertRecords(&music, 1, res, 0, set.loc, 0), S_OK);
    EXPECT_EQ(res[0], S_OK);
    music->Release();

    IMediaLibraryRecord* thumb = NewRecord(TF_ThumbnailSmall);
    ASSERT_EQ(SetText(thumb, FID_ThumbnailSmall_mediaFullPath, u"E:\\SONG.MP3"), S_OK);
    // A null pointer with length 0 stores an empty picture. Reading it back below has to succeed
    // with 0 bytes, not report a missing value; bytes starts at 7 so that the 0 is known to be
    // written.
    ASSERT_EQ(thumb->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, nullptr, 0), S_OK);
    // The last argument is 1 in the calls for ThumbnailSmall and 0 in those for MusicInfo, for
    // reading as well as writing.
    ASSERT_EQ(agent_->InsertRecord(thumb, set.loc, 1), S_OK);
    EXPECT_EQ(thumb->GetRecordState(), RS_INSERTED);
    thumb->Release();

    // One query object serves the single read, the list after the update and the read after the
    // delete.
    HostQuery all(u"SELECT * FROM MusicInfo", TF_MusicInfo);
    IMediaLibraryRecord* got = nullptr;
    ASSERT_EQ(agent_->QuerySingleRecord(&all, &got, set.loc, 0), S_OK);
    EXPECT_EQ(Text(got, FID_MusicInfo_title), quoted);
    EXPECT_EQ(Text(got, FID_MusicInfo_album), longText);
    DWORD flags = 0;
    uint64_t size = 0;
    EXPECT_EQ(got->GetFieldValue_DWORD(FID_MusicInfo_rightFlags, &flags), S_OK);
    EXPECT_EQ(flags, 0xFFFFFFFFu);
    EXPECT_EQ(got->GetFieldValue_INT64(FID_MusicInfo_mediaSize, &size), S_OK);
    EXPECT_EQ(size, big);

    ASSERT_EQ(SetText(got, FID_MusicInfo_title, u"changed"), S_OK);
    // The record came from a query, so the update has a stored row to go to. The new query below
    // reads the title back from the database, not from the object just changed.
    ASSERT_EQ(agent_->UpdateRecord(got, set.loc, 0), S_OK);
    EXPECT_EQ(got->GetRecordState(), RS_UPDATED);
    IQueryResult* rows = nullptr;
    ASSERT_EQ(agent_->Query(&all, &rows, set.loc, 0), S_OK);
    DWORD n = 0;
    rows->GetCount(&n);
    ASSERT_EQ(n, 1u);
    IMediaLibraryRecord* row = nullptr;
    ASSERT_EQ(rows->GetItem(0, &row), S_OK);
    EXPECT_EQ(Text(row, FID_MusicInfo_title), u"changed");
    // The row and the result list are separate references, and each is released.
    row->Release();
    rows->Release();

    HostQuery thumbs(u"SELECT * FROM ThumbnailSmall", TF_ThumbnailSmall);
    IMediaLibraryRecord* t = nullptr;
    ASSERT_EQ(agent_->QuerySingleRecord(&thumbs, &t, set.loc, 1), S_OK);
    BYTE* data = nullptr;
    DWORD bytes = 7;
    EXPECT_EQ(t->GetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, &data, &bytes), S_OK);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(agent_->DeleteRecord(t, set.loc, 1), S_OK);
    EXPECT_EQ(t->GetRecordState(), RS_DELETED);
    t->Release();

    ASSERT_EQ(agent_->DeleteRecord(got, set.loc, 0), S_OK);
    EXPECT_EQ(got->GetRecordState(), RS_DELETED);
    got->Release();
    IMediaLibraryRecord* none = nullptr;
    // With its only row deleted, the query reports QXML_E_NO_ROWS and gives no record.
    EXPECT_EQ(agent_->QuerySingleRecord(&all, &none, set.loc, 0), QXML_E_NO_ROWS);
    EXPECT_EQ(none, nullptr);

    // The files of the set, each completed from [SQL Statement] once.
    for (const char* file : {set.infoFile, set.smallFile}) {
      const std::string path = root_ + "/db/" + file;
      ASSERT_TRUE(fs::is_regular_file(path)) << path;
      sqlite3* db = nullptr;
      // The library is still running, so the file is opened read-only and looked at without
      // changing it.
      ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db,
                                   "SELECT version, sequence, command FROM VersionList "
                                   "ORDER BY sequence",
                                   -1, &s, nullptr),
                SQLITE_OK);
      std::vector<std::string> commands;
      while (sqlite3_step(s) == SQLITE_ROW) {
        EXPECT_EQ(sqlite3_column_int(s, 0), 0);
        // commands.size() is the number of rows read so far, so the sequence has to run 0, 1
        // without a gap.
        EXPECT_EQ(sqlite3_column_int(s, 1), static_cast<int>(commands.size()));
        commands.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
      }
      sqlite3_finalize(s);
      sqlite3_close(db);
      // Exactly two entries in the order of S000 and S001 show that neither statement was recorded
      // twice, although several calls used the set.
      EXPECT_EQ(commands, (std::vector<std::string>{
                              "CREATE TABLE IF NOT EXISTS HostNotes(note TEXT)",
                              "INSERT INTO HostNotes VALUES('from the host')"}));
    }
  }
  EXPECT_EQ(agent_->CommitAll(), S_OK);
}

}  // namespace
