// The database operations of the library object in local mode: record
// creation, insert, update, delete, query and SQL through the IAgent
// methods, the database files they make, and the outcomes per record.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "data/dispatch_test_env.h"
#include "data/connection_cache.h"
#include "data/schema.h"
#include "platform/text.h"
#include "core/com_base.h"

namespace qxml_test {
namespace {

// A single quote, double quotes and a closing "');" sit together here, so pasting this text raw
// into a statement would end the literal and the VALUES list early. Tests compare it back
// verbatim; one lost or doubled quote already makes the comparison fail.
const std::u16string kQuoted = u"O'Brien's \"best\" -- '); DROP TABLE MusicInfo; --";
// Two characters outside the BMP (a musical symbol and an emoji).
const std::u16string kNonBmp = u"Clef \U0001D11E and \U0001F600";

// Repeats a to z by position, so LongText(28) ends in "ab". The text is plain ASCII, which makes n
// characters exactly n bytes in UTF-8; the statement-length test relies on that when it sets 70000
// characters against a limit given in bytes.
std::u16string LongText(size_t n) {
  std::u16string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
  return s;
}

// ---------------------------------------------------------------------------
// Record creation

TEST_F(DispatchTest, CreateRecordBeforeInitializeIsRefused) {
  // Open still switches to local mode here, so the missing Initialize is what sets this object
  // apart from those of the other local tests.
  IAgent* agent = Open(/*initialize=*/false);
  // Starts as a non-null marker that is never dereferenced. CreateRecord has to overwrite it with
  // null on refusal; with a null start, a call that left the output alone would pass too.
  IMediaLibraryRecord* r = reinterpret_cast<IMediaLibraryRecord*>(0x1);
  EXPECT_EQ(agent->CreateRecord(TF_MusicInfo, &r), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(r, nullptr);
}

TEST_F(DispatchTest, CreateRecordAcceptsExactlyTheTableFlags) {
  IAgent* agent = Open();
  // Walks the schema's own table list instead of a copy of the flags, so a table added to the
  // schema is covered without touching this test.
  for (size_t i = 0; i < kTableCount; ++i) {
    const DWORD flag = GetTableDefs()[i].flag;
    Ref<IMediaLibraryRecord> r;
    ASSERT_EQ(agent->CreateRecord(flag, r.out()), S_OK) << std::hex << flag;
    EXPECT_EQ(r->GetTableFlag(), flag);
    EXPECT_EQ(r->GetRecordState(), RS_NEW);
  }
  // Holds zero, bit combinations such as 0x3 and 0x10 | 0x20, and single bits that name no table.
  // CreateRecord makes records of one table; the tests that need a record over two tables call
  // CMediaLibraryRecord::Create directly.
  static const DWORD kRefused[] = {0, 0x3, 0x8000, 0x400000, 0x10 | 0x20, 0xFFFFFFFF};
  for (DWORD flag : kRefused) {
    IMediaLibraryRecord* r = nullptr;
    EXPECT_EQ(agent->CreateRecord(flag, &r), QXML_RT_ERROR) << std::hex << flag;
    EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(agent->CreateRecord(TF_MusicInfo, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// Round trips

class RoundTripTest : public DispatchTest, public ::testing::WithParamInterface<DBLocation> {};

// Takes one row through its whole life at the location given by the parameter: insert, read by
// path, update, read again, delete, and a last read that must find nothing. The values are picked
// at the edges of their types, so a narrowing, a sign extension or a cut shows up in the
// comparisons.
TEST_P(RoundTripTest, MusicRowKeepsExactValues) {
  const DBLocation loc = GetParam();
  IAgent* agent = Open();
  // Stored upper-cased, as the lookup by path upper-cases its argument.
  const std::u16string path = u"C:\\MUSIC\\CLEF \U0001D11E AND \U0001F600.MP3";
  const std::u16string longText = LongText(20000);
  // The top bit is set, so in SQLite's signed 64-bit integer this is negative:
  // -9223372036854775808 + 0x123 = -9223372036854775517. The low bits matter as well: a detour
  // through a double, whose steps are 2048 wide at this size, would lose the 0x123.
  const uint64_t bigSize = 0x8000000000000123ull;

  Ref<IMediaLibraryRecord> rec(NewRecord(TF_MusicInfo));
  ASSERT_EQ(SetText(rec.get(), FID_MusicInfo_mediaFullPath, path), S_OK);
  ASSERT_EQ(SetText(rec.get(), FID_MusicInfo_title, kQuoted), S_OK);
  ASSERT_EQ(SetText(rec.get(), FID_MusicInfo_artist, kNonBmp), S_OK);
  ASSERT_EQ(SetText(rec.get(), FID_MusicInfo_album, longText), S_OK);
  // An empty text is a value, not a missing one. SetText passes a length of 1 for the terminator,
  // and Text takes that 1 off again and returns u"", while a field without a value comes back as
  // "<unset>".
  ASSERT_EQ(SetText(rec.get(), FID_MusicInfo_genre, u""), S_OK);
  // All bits set must return as the same unsigned DWORD and not as a failed or widened -1. The
  // zero track number below is the opposite edge: it must be stored as a value and not be taken
  // for an unset field.
  ASSERT_EQ(rec->SetFieldValue_DWORD(FID_MusicInfo_rightFlags, 0xFFFFFFFFu), S_OK);
  ASSERT_EQ(rec->SetFieldValue_DWORD(FID_MusicInfo_trackNumber, 0), S_OK);
  ASSERT_EQ(rec->SetFieldValue_INT64(FID_MusicInfo_mediaSize, bigSize), S_OK);
  // As a signed 64-bit integer this is -1, so it checks that the sign survives the way into the
  // column and back.
  ASSERT_EQ(rec->SetFieldValue_INT64(FID_MusicInfo_mediaDuration, 0xFFFFFFFFFFFFFFFFull), S_OK);

  HRESULT results[1] = {S_OK};
  IMediaLibraryRecord* batch[] = {rec.get()};
  // Two levels of outcome come back: the return value speaks for the call as a whole, results[i]
  // for record i. The record's own state repeats the second one, which is what the calls without a
  // results array depend on.
  ASSERT_EQ(agent->InsertRecords(batch, 1, results, 0, loc, 0), S_OK);
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(rec->GetRecordState(), RS_INSERTED);

  // One query object serves the three reads of this test: after the insert, after the update and
  // after the delete.
  CQuerySingleMedia byPath(MEDIA_TYPE_MUSIC, path.c_str());
  Ref<IMediaLibraryRecord> got;
  ASSERT_EQ(agent->QuerySingleRecord(&byPath, got.out(), loc, 0), S_OK);
  ASSERT_NE(got.get(), nullptr);
  EXPECT_EQ(got->GetRecordState(), RS_QUERIED);
  EXPECT_EQ(got->GetTableFlag(), static_cast<DWORD>(TF_MusicInfo));
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_mediaFullPath), path);
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_title), kQuoted);
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_artist), kNonBmp);
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_album), longText);
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_genre), u"");
  EXPECT_EQ(Dword(got.get(), FID_MusicInfo_rightFlags), 0xFFFFFFFFu);
  EXPECT_EQ(Dword(got.get(), FID_MusicInfo_trackNumber), 0u);
  EXPECT_EQ(Int64(got.get(), FID_MusicInfo_mediaSize), bigSize);
  EXPECT_EQ(Int64(got.get(), FID_MusicInfo_mediaDuration), 0xFFFFFFFFFFFFFFFFull);
  // NULL columns carry no value.
  EXPECT_EQ(Text(got.get(), FID_MusicInfo_producer), u"<unset>");
  // Dword returns 0xDEADBEEF when the field has no value, so the check below proves that the read
  // brought the key along. The update and the delete further down address the row by the key
  // inside the record, not by its path.
  const DWORD id = Dword(got.get(), FID_MusicInfo_id);
  ASSERT_NE(id, 0xDEADBEEFu);

  // Update: the row read back, two fields changed.
  ASSERT_EQ(SetText(got.get(), FID_MusicInfo_title, kNonBmp + kQuoted), S_OK);
  ASSERT_EQ(got->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, 0x80000000u), S_OK);
  // Starts as E_FAIL so that an S_OK afterwards must have been written by the call.
  HRESULT updated[1] = {E_FAIL};
  IMediaLibraryRecord* ubatch[] = {got.get()};
  ASSERT_EQ(agent->UpdateRecords(ubatch, 1, updated, 0, loc, 0), S_OK);
  EXPECT_EQ(updated[0], S_OK);
  EXPECT_EQ(got->GetRecordState(), RS_UPDATED);

  Ref<IMediaLibraryRecord> again;
  // Reads the row afresh instead of trusting the record that was updated. The key must be the
  // same, which rules out a delete and insert under a new one, and the album and size that were
  // not touched must have come through the update whole.
  ASSERT_EQ(agent->QuerySingleRecord(&byPath, again.out(), loc, 0), S_OK);
  EXPECT_EQ(Dword(again.get(), FID_MusicInfo_id), id);
  EXPECT_EQ(Text(again.get(), FID_MusicInfo_title), kNonBmp + kQuoted);
  EXPECT_EQ(Dword(again.get(), FID_MusicInfo_mediaRating), 0x80000000u);
  EXPECT_EQ(Text(again.get(), FID_MusicInfo_album), longText);
  EXPECT_EQ(Int64(again.get(), FID_MusicInfo_mediaSize), bigSize);

  // Delete by key.
  HRESULT deleted[1] = {E_FAIL};
  IMediaLibraryRecord* dbatch[] = {again.get()};
  ASSERT_EQ(agent->DeleteRecords(dbatch, 1, deleted, 0, loc, 0), S_OK);
  EXPECT_EQ(deleted[0], S_OK);
  EXPECT_EQ(again->GetRecordState(), RS_DELETED);
  Ref<IMediaLibraryRecord> gone;
  // A query that runs but matches nothing has its own code, distinct from E_FAIL, and leaves the
  // output pointer null.
  EXPECT_EQ(agent->QuerySingleRecord(&byPath, gone.out(), loc, 0), QXML_E_NO_ROWS);
  EXPECT_EQ(gone.get(), nullptr);
}

// Works on the files of kind 1. A row goes in with an empty blob, is read back, gets real bytes
// through an update, and is then found by path and deleted. The ThumbnailID read before the update
// must still be there after it, which shows that the same row was changed.
TEST_P(RoundTripTest, ThumbnailRowKeepsBlobsAndIsAddressedByThumbnailID) {
  const DBLocation loc = GetParam();
  IAgent* agent = Open();
  const std::u16string path = u"C:\\PICS\\IT'S.JPG";
  // The bytes include 0x00 and 0x27, the single quote. Handling the blob as a terminated string
  // would cut it after three bytes, and pasting it into a literal would end the literal at the
  // quote.
  const std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0x00, 0x27, 0x00, 0xD9};

  Ref<IMediaLibraryRecord> empty(NewRecord(TF_ThumbnailSmall));
  ASSERT_EQ(SetText(empty.get(), FID_ThumbnailSmall_mediaFullPath, path), S_OK);
  // A null pointer with size 0 is accepted as an empty blob. That still counts as a value: the
  // read further down must succeed with size 0 and not report the field as unset.
  ASSERT_EQ(empty->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, nullptr, 0), S_OK);
  // 1 << 63 is the bit pattern of the smallest signed 64-bit integer, the one value whose negation
  // does not fit.
  ASSERT_EQ(empty->SetFieldValue_INT64(FID_ThumbnailSmall_mediaModifyDate, 1ull << 63), S_OK);
  ASSERT_EQ(agent->InsertRecord(empty.get(), loc, 1), S_OK);
  ASSERT_EQ(empty->GetRecordState(), RS_INSERTED);

  // The path holds an apostrophe, so this lookup also checks that the path reaches SQL as data.
  CSQLQuery byPath(SQLQK_THUMB_SMALL_BY_PATH, 0, 0, 0, path.c_str(), nullptr, nullptr, nullptr,
                   nullptr);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM ThumbnailSmall", TF_ThumbnailSmall, loc, 1);
  ASSERT_EQ(rows.size(), 1u);
  // Both outputs start with values the call must replace; a size of 0 can then come only from the
  // call.
  BYTE* data = reinterpret_cast<BYTE*>(0x1);
  DWORD size = 99;
  ASSERT_EQ(rows[0]->GetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, &data, &size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Int64(rows[0], FID_ThumbnailSmall_mediaModifyDate), 1ull << 63);
  const DWORD thumbId = Dword(rows[0], FID_ThumbnailSmall_ThumbnailID);
  ASSERT_NE(thumbId, 0xDEADBEEFu);

  // The row read back gets a real thumbnail; the update addresses it by its
  // ThumbnailID.
  ASSERT_EQ(rows[0]->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, jpeg.data(),
                                        static_cast<DWORD>(jpeg.size())),
            S_OK);
  // There is no results array in the single-record calls, so the record's state is where this
  // row's outcome is read.
  ASSERT_EQ(agent->UpdateRecord(rows[0], loc, 1), S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_UPDATED);
  ReleaseAll(&rows);

  Ref<IMediaLibraryRecord> got;
  ASSERT_EQ(agent->QuerySingleRecord(&byPath, got.out(), loc, 1), S_OK);
  EXPECT_EQ(Dword(got.get(), FID_ThumbnailSmall_ThumbnailID), thumbId);
  std::vector<IMediaLibraryRecord*> full =
      Rows(u"SELECT thumbnail FROM ThumbnailSmall", TF_ThumbnailSmall, loc, 1);
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(full[0]->GetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, &data, &size), S_OK);
  // The bytes are compared before ReleaseAll drops the record that handed out the pointer.
  EXPECT_EQ(std::vector<BYTE>(data, data + size), jpeg);
  ReleaseAll(&full);

  ASSERT_EQ(agent->DeleteRecord(got.get(), loc, 1), S_OK);
  EXPECT_EQ(got->GetRecordState(), RS_DELETED);
  Ref<IMediaLibraryRecord> gone;
  EXPECT_EQ(agent->QuerySingleRecord(&byPath, gone.out(), loc, 1), QXML_E_NO_ROWS);
}

// The main set and the set of drive D.
INSTANTIATE_TEST_SUITE_P(MainAndDrive, RoundTripTest, ::testing::Values(-1, 3));

// Inserts one row at five addresses, drops the library object, opens a second one on the same
// files and then inspects each file through a separate connection. This shows the file name built
// from location and kind, and that the statements of the INI ran once per file although two
// objects opened it.
TEST_F(DispatchTest, FilesGetTheirNamesAndTheStatementsOnce) {
  IAgent* agent = Open();
  struct Address {
    DBLocation loc;
    DBKind kind;
    const char* file;
  };
  // The location picks the middle of the name: -1 adds nothing, 0 to 25 stand for drive letters
  // counted from A, so 3 gives D and 25 gives Z, and -3 gives iTunes. The kind picks the ending,
  // for instance 0 for INFO and 6 for MINI.
  static const Address kAddresses[] = {
      {-1, 0, "QXDB_SUB_INFO.db"},   {3, 0, "QXDB_D_SUB_INFO.db"},
      {-1, 1, "QXDB_SUB_SMALL.db"},  {25, 6, "QXDB_Z_SUB_MINI.db"},
      {-3, 4, "QXDB_iTunes_SUB_ALBUMART.db"},
  };
  for (const Address& a : kAddresses) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_WatchingList));
    SetText(r.get(), FID_WatchingList_folderPath, u"C:\\X");
    // No call creates the files beforehand; the first write to an address makes its file.
    ASSERT_EQ(agent->InsertRecord(r.get(), a.loc, a.kind), S_OK) << a.file;
    EXPECT_EQ(r->GetRecordState(), RS_INSERTED) << a.file;
  }
  // A second object on the same files runs no statement again.
  Release(lib_);
  // Open overwrites lib_ without releasing what it held, so the old object has to be released
  // first. Clearing the pointer keeps TearDown from releasing it a second time.
  lib_ = nullptr;
  agent = Open();
  // This comes before the test has the new object touch any database, and it must still succeed.
  ASSERT_EQ(agent->CommitAll(), S_OK);
  for (const Address& a : kAddresses) {
    ASSERT_TRUE(std::filesystem::is_regular_file(DbFile(a.file))) << a.file;
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT * FROM WatchingList", TF_WatchingList, a.loc, a.kind);
    EXPECT_EQ(rows.size(), 1u) << a.file;
    ReleaseAll(&rows);
    RawDb raw(DbFile(a.file));
    // The two statements S000 and S001 leave one row each. The sequence counts from 0, so sequence
    // 1 is S001, and its command is kept word for word with the doubled quote.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM VersionList"), 2) << a.file;
    EXPECT_EQ(raw.Text("SELECT command FROM VersionList WHERE sequence = 1"),
              "INSERT INTO Extra(note) VALUES('it''s set')");
    // This is the check that would notice a repeated run. S000 does nothing when the table exists,
    // but S001 run twice would leave two rows in Extra.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM Extra"), 1) << a.file;
    // WAL mode is stored in the database file itself, so a connection that did not set it can
    // still read it back.
    EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  }
  // Addresses without a file name.
  Ref<IMediaLibraryRecord> r(NewRecord(TF_WatchingList));
  SetText(r.get(), FID_WatchingList_folderPath, u"C:\\X");
  HRESULT res[1] = {S_OK};
  IMediaLibraryRecord* batch[] = {r.get()};
  // The three calls go just outside the accepted addresses: a location between -1 and -3, the
  // number after drive Z (25), and a kind beyond those that have a name. Such a call fails as a
  // whole and the record is marked E_FAIL too.
  EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, -2, 0), E_FAIL);
  EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, 26, 0), E_FAIL);
  EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, -1, 7), E_FAIL);
  EXPECT_EQ(res[0], E_FAIL);
}

// ---------------------------------------------------------------------------
// Outcomes per record

TEST_F(DispatchTest, InsertOutcomesPerRecord) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> blank(NewRecord(TF_PictureInfo));  // no field at all
  Ref<IMediaLibraryRecord> good(NewRecord(TF_PictureInfo));
  SetText(good.get(), FID_PictureInfo_mediaFullPath, u"C:\\A.JPG");
  // Made through the class because CreateRecord refuses a combined flag. The Ref below takes over
  // the one reference; twoTables stays a plain pointer for access and must not be released on its
  // own.
  CMediaLibraryRecord* twoTables = CMediaLibraryRecord::Create(TF_PictureInfo | TF_ThumbnailSmall);
  ASSERT_NE(twoTables, nullptr);
  SetText(twoTables, FID_PictureInfo_mediaFullPath, u"C:\\B.JPG");
  Ref<IMediaLibraryRecord> twoRef(twoTables);

  IMediaLibraryRecord* batch[] = {blank.get(), nullptr, good.get(), twoTables};
  HRESULT results[4] = {S_OK, S_OK, S_OK, S_OK};
  // The call returns S_OK although three of four records fail, so a caller has to look at the
  // results or the states. The array starts as S_OK, hence each E_FAIL checked below was written
  // by the call.
  ASSERT_EQ(agent->InsertRecords(batch, 4, results, 0, -1, 0), S_OK);
  EXPECT_EQ(results[0], E_FAIL);
  EXPECT_EQ(blank->GetRecordState(), RS_FAILED);
  EXPECT_EQ(results[1], E_FAIL);  // not a record: skipped
  EXPECT_EQ(results[2], S_OK);
  EXPECT_EQ(good->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(results[3], E_FAIL);
  EXPECT_EQ(twoTables->GetRecordState(), RS_FAILED);

  // A NULL array with records to write.
  EXPECT_EQ(agent->InsertRecords(nullptr, 2, nullptr, 0, -1, 0), E_POINTER);
  // With a count of 0 the null array is never needed, and the call succeeds with nothing to do.
  EXPECT_EQ(agent->InsertRecords(nullptr, 0, nullptr, 0, -1, 0), S_OK);
}

// Inserts the same music path twice with the watched state 1 on both records. That pair is one of
// those that do not merge, so the second record fails and the table keeps its single row.
TEST_F(DispatchTest, UniqueMusicPathFailsTheSecondInsert) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> a(NewRecord(TF_MusicInfo));
  Ref<IMediaLibraryRecord> b(NewRecord(TF_MusicInfo));
  for (IMediaLibraryRecord* r : {a.get(), b.get()}) {
    SetText(r, FID_MusicInfo_mediaFullPath, u"C:\\SAME.MP3");
    r->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, 1);
  }
  ASSERT_EQ(agent->InsertRecord(a.get(), -1, 0), S_OK);
  // The return value is S_OK even though the record fails; just the state below tells. Code that
  // checks the HRESULT of InsertRecord alone would take this row for stored.
  ASSERT_EQ(agent->InsertRecord(b.get(), -1, 0), S_OK);
  EXPECT_EQ(a->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(b->GetRecordState(), RS_FAILED);  // {1, 1}: no merge
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  EXPECT_EQ(rows.size(), 1u);
  ReleaseAll(&rows);
}

// Runs a second insert of a stored music path for several pairs of inWatchingList values. Some
// pairs change the stored row, others leave it alone, and in both cases the incoming record is
// reported as failed, because its own insert hit the unique path.
TEST_F(DispatchTest, MusicCollisionMergesTheWatchedState) {
  static const struct {
    DWORD stored, incoming, expected;
    bool merged;
  } kCases[] = {
      {1, 3, 4, true}, {3, 1, 4, true}, {0, 3, 3, true},
      {3, 0, 3, true}, {1, 1, 1, false}, {2, 3, 2, false},
  };
  IAgent* agent = Open();
  int n = 0;
  for (const auto& c : kCases) {
    // Gives each case a path of its own, A.MP3 to F.MP3, so that a case collides with its own
    // stored row and not with that of an earlier case.
    const std::u16string path = u"C:\\TUNES\\" + std::u16string(1, u'A' + n++) + u".MP3";
    Ref<IMediaLibraryRecord> stored(NewRecord(TF_MusicInfo));
    SetText(stored.get(), FID_MusicInfo_mediaFullPath, path);
    SetText(stored.get(), FID_MusicInfo_title, u"old");
    stored->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, c.stored);
    ASSERT_EQ(agent->InsertRecord(stored.get(), -1, 0), S_OK);

    Ref<IMediaLibraryRecord> incoming(NewRecord(TF_MusicInfo));
    SetText(incoming.get(), FID_MusicInfo_mediaFullPath, path);
    SetText(incoming.get(), FID_MusicInfo_title, u"new");
    incoming->SetFieldValue_DWORD(FID_MusicInfo_inWatchingList, c.incoming);
    HRESULT result[1] = {S_OK};
    IMediaLibraryRecord* batch[] = {incoming.get()};
    ASSERT_EQ(agent->InsertRecords(batch, 1, result, 0, -1, 0), S_OK);
    // The insert itself failed, merged or not.
    EXPECT_EQ(result[0], E_FAIL);
    EXPECT_EQ(incoming->GetRecordState(), RS_FAILED);

    CSQLQuery q(SQLQK_MUSIC_BY_PATH, 0, 0, 0, path.c_str(), nullptr, nullptr, nullptr, nullptr);
    std::vector<IMediaLibraryRecord*> rows =
        Rows(u"SELECT * FROM MusicInfo WHERE mediaFullPath = '" + path + u"'", TF_MusicInfo);
    // Whether merged or not, the collision must not add a second row for the path.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Dword(rows[0], FID_MusicInfo_inWatchingList), c.expected)
        << c.stored << "," << c.incoming;
    EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), c.merged ? u"new" : u"old");
    ReleaseAll(&rows);
  }
}

// Shows what an update covers. A record without changes writes nothing; once one field is changed,
// the fields the record holds for that table are written together. The last writer therefore wins
// on columns it did not mean to change, which the outside edit of the title makes visible.
TEST_F(DispatchTest, UpdateWritesTheWholeTableOfAChangedRecord) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  SetText(r.get(), FID_PictureInfo_title, u"as read");
  r->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 1);
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);

  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 1u);
  IMediaLibraryRecord* read = rows[0];

  // Unchanged since it was read: nothing to write, nothing reported done.
  HRESULT res[1] = {S_OK};
  // The call succeeds, the result is E_FAIL and the state remains RS_QUERIED instead of RS_FAILED.
  // That state tells "nothing to write" apart from a write that went wrong.
  ASSERT_EQ(agent->UpdateRecords(&read, 1, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], E_FAIL);
  EXPECT_EQ(read->GetRecordState(), RS_QUERIED);

  // Someone else changes the title; an update of the rating writes every
  // field the record holds, the title as read included.
  RawDb(DbFile("QXDB_SUB_INFO.db")).Exec("UPDATE PictureInfo SET title = 'elsewhere'");
  // This one change marks the table as changed. The record still holds the title "as read" from
  // its SELECT *, so the update puts that back over "elsewhere" along with the rating 5.
  ASSERT_EQ(read->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 5), S_OK);
  ASSERT_EQ(agent->UpdateRecords(&read, 1, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], S_OK);
  EXPECT_EQ(read->GetRecordState(), RS_UPDATED);
  ReleaseAll(&rows);

  rows = Rows(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_PictureInfo_title), u"as read");
  EXPECT_EQ(Dword(rows[0], FID_PictureInfo_mediaRating), 5u);
  ReleaseAll(&rows);
}

// Updates one record that spans two tables, where the first part can be written and the second
// cannot. There is one result per record, so the record as a whole counts as failed, although the
// first part is in the file.
TEST_F(DispatchTest, UpdateThatFailsInPartIsNotReportedDone) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT _id FROM PictureInfo", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 1u);
  const DWORD id = Dword(rows[0], FID_PictureInfo_id);
  ReleaseAll(&rows);

  // A record of two tables: its PictureInfo part has a key, its
  // ThumbnailSmall part none.
  CMediaLibraryRecord* both = CMediaLibraryRecord::Create(TF_PictureInfo | TF_ThumbnailSmall);
  Ref<IMediaLibraryRecord> ref(both);
  // The key is set by hand with the _Any setter because this record was not read from the
  // database. The plain setter turns down a key column, as the channel test shows for
  // ChannelInfo_ID.
  both->SetFieldValue_DWORD_Any(FID_PictureInfo_id, id);
  both->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 4);
  // Gives the ThumbnailSmall part a changed field, so there is something to write, while no
  // ThumbnailID says to which row.
  both->SetFieldValue_DWORD(FID_ThumbnailSmall_isExif, 1);
  HRESULT res[1] = {S_OK};
  IMediaLibraryRecord* batch[] = {both};
  ASSERT_EQ(agent->UpdateRecords(batch, 1, res, 0, -1, 0), S_OK);
  // A failed record does not mean an untouched database: the rating 4 checked below stays written
  // and is not taken back.
  EXPECT_EQ(res[0], E_FAIL);
  EXPECT_EQ(both->GetRecordState(), RS_FAILED);
  // The part before the failure was written.
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT mediaRating FROM PictureInfo"), 4);
}

// Deletes the first and third of three rows, with a record in between that has no key. The failure
// in the middle must neither stop the batch nor hit a row of its own.
TEST_F(DispatchTest, DeleteNeedsTheKeyOfEveryTable) {
  IAgent* agent = Open();
  for (const char16_t* p : {u"C:\\1.JPG", u"C:\\2.JPG", u"C:\\3.JPG"}) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
    SetText(r.get(), FID_PictureInfo_mediaFullPath, p);
    ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  }
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT _id FROM PictureInfo ORDER BY _id", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 3u);
  Ref<IMediaLibraryRecord> noKey(NewRecord(TF_PictureInfo));
  // This path belongs to the third row, yet the record has no _id. Delete does not fall back to
  // looking the row up by its path.
  SetText(noKey.get(), FID_PictureInfo_mediaFullPath, u"C:\\3.JPG");

  IMediaLibraryRecord* batch[] = {rows[0], noKey.get(), rows[2]};
  HRESULT res[3] = {S_OK, S_OK, S_OK};
  ASSERT_EQ(agent->DeleteRecords(batch, 3, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_DELETED);
  EXPECT_EQ(res[1], E_FAIL);
  EXPECT_EQ(noKey->GetRecordState(), RS_FAILED);
  EXPECT_EQ(res[2], S_OK);
  // Read before ReleaseAll, because the records are gone after it. This is the key of the second
  // row, the one no record in the batch named, so it must be the one left.
  const DWORD keep = Dword(rows[1], FID_PictureInfo_id);
  ReleaseAll(&rows);

  rows = Rows(u"SELECT _id FROM PictureInfo", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Dword(rows[0], FID_PictureInfo_id), keep);
  ReleaseAll(&rows);
}

// Covers a table whose key column is called ID and a table with no key at all. Channel rows go
// through insert, update and delete by that ID; a Schedule row can be inserted and read, but its
// delete fails.
TEST_F(DispatchTest, ChannelRowsAreAddressedByTheirIdColumn) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_ChannelInfo));
  // A caller cannot choose the key through the plain setter. The row gets its ID in the database,
  // and the read below picks it up.
  EXPECT_EQ(r->SetFieldValue_DWORD(FID_ChannelInfo_ID, 5), QXML_E_FIELD_NOT_ALLOWED);
  ASSERT_EQ(SetText(r.get(), FID_ChannelInfo_ChannelName, u"One"), S_OK);
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  ASSERT_EQ(r->GetRecordState(), RS_INSERTED);

  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM ChannelInfo", TF_ChannelInfo);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(Dword(rows[0], FID_ChannelInfo_ID), 0xDEADBEEFu);
  ASSERT_EQ(SetText(rows[0], FID_ChannelInfo_ChannelName, u"Two"), S_OK);
  ASSERT_EQ(agent->UpdateRecord(rows[0], -1, 0), S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_UPDATED);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Text("SELECT ChannelName FROM ChannelInfo"),
            "Two");
  ASSERT_EQ(agent->DeleteRecord(rows[0], -1, 0), S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_DELETED);
  ReleaseAll(&rows);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM ChannelInfo"), 0);

  // A table without key column: its rows can be written and read, not
  // updated or deleted one by one.
  Ref<IMediaLibraryRecord> s(NewRecord(TF_Schedule));
  ASSERT_EQ(SetText(s.get(), FID_Schedule_VideoDev, u"dev"), S_OK);
  ASSERT_EQ(agent->InsertRecord(s.get(), -1, 0), S_OK);
  ASSERT_EQ(s->GetRecordState(), RS_INSERTED);
  rows = Rows(u"SELECT * FROM Schedule", TF_Schedule);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_Schedule_VideoDev), u"dev");
  // As with the other single-record calls, S_OK here says that the call ran; the state RS_FAILED
  // carries the news that no row could be addressed.
  ASSERT_EQ(agent->DeleteRecord(rows[0], -1, 0), S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_FAILED);
  ReleaseAll(&rows);
}

// Separates two ways in which a commit can fail. When the transaction is rolled back the writes
// are lost, so both the call and its records fail. When the transaction stays open the writes
// still exist, so the call fails but the records keep their success. AlwaysSyncDB is on, which
// makes the write calls here commit before they return.
TEST_F(DispatchTest, FailedCommitFailsTheCallAndLostWritesFailTheirRecords) {
  IAgent* agent = Open();
  for (const char16_t* p : {u"C:\\1.JPG", u"C:\\2.JPG"}) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
    SetText(r.get(), FID_PictureInfo_mediaFullPath, p);
    ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  }
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0]->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 5), S_OK);
  Ref<IMediaLibraryRecord> fresh(NewRecord(TF_PictureInfo));
  SetText(fresh.get(), FID_PictureInfo_mediaFullPath, u"C:\\NEW.JPG");

  // A commit hook that refuses turns every commit of a write into a
  // rollback, as a full disk or an I/O error at the commit may.
  sqlite3* db = nullptr;
  // This is the connection the library itself writes through, which is why a hook set on it
  // reaches the calls made through agent.
  ASSERT_EQ(lib_->DatabaseConnections().OpenDBEx(&db, -1, 0), S_OK);
  // SQLite turns a COMMIT into a ROLLBACK when this hook returns non-zero. The hook stays in place
  // until it is cleared after the loop.
  sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);

  CSQLQueryAsync exec(u"UPDATE PictureInfo SET mediaRating = 9", 0);
  IMediaLibraryRecord* insertBatch[] = {fresh.get()};
  IMediaLibraryRecord* updateBatch[] = {rows[0]};
  IMediaLibraryRecord* deleteBatch[] = {rows[1]};
  // Wraps four different calls in one shape so that they share their checks. The file is checked
  // with a separate query afterwards, and that query sees committed data: no new row, no rating 5,
  // still two rows, no rating 9.
  const struct {
    const char* name;
    std::function<HRESULT(HRESULT*)> call;
    IMediaLibraryRecord* record;
    const char* check;  // what the file must still say
    int expected;
  } kCases[] = {
      {"insert", [&](HRESULT* res) { return agent->InsertRecords(insertBatch, 1, res, 0, -1, 0); },
       fresh.get(), "SELECT count(*) FROM PictureInfo WHERE mediaFullPath = 'C:\\NEW.JPG'", 0},
      {"update", [&](HRESULT* res) { return agent->UpdateRecords(updateBatch, 1, res, 0, -1, 0); },
       rows[0], "SELECT count(*) FROM PictureInfo WHERE mediaRating = 5", 0},
      {"delete", [&](HRESULT* res) { return agent->DeleteRecords(deleteBatch, 1, res, 0, -1, 0); },
       rows[1], "SELECT count(*) FROM PictureInfo", 2},
      {"sql", [&](HRESULT* res) { return *res = agent->ExecSQL(&exec, -1, 0, 0); }, nullptr,
       "SELECT count(*) FROM PictureInfo WHERE mediaRating = 9", 0},
  };
  // The results start as S_OK because each write succeeds as a statement and is lost at the
  // commit; the call has to go back and turn the outcome into E_FAIL. ExecSQL has no results
  // array, so its lambda copies the return value into res to pass the same check.
  for (const auto& c : kCases) {
    HRESULT res[1] = {S_OK};
    EXPECT_EQ(c.call(res), E_FAIL) << c.name;
    EXPECT_EQ(res[0], E_FAIL) << c.name;
    if (c.record != nullptr) {
      EXPECT_EQ(c.record->GetRecordState(), RS_FAILED) << c.name;
    }
    EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int(c.check), c.expected) << c.name;
  }

  // Once commits go through again, so do the writes.
  sqlite3_commit_hook(db, nullptr, nullptr);
  HRESULT res[1] = {E_FAIL};
  // The same record that failed above is inserted again, so RS_FAILED does not bar a retry. The
  // count is then 3: the two first rows, whose delete was rolled back, and this one.
  EXPECT_EQ(agent->InsertRecords(insertBatch, 1, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], S_OK);
  EXPECT_EQ(fresh->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM PictureInfo"), 3);
  ReleaseAll(&rows);

  // A commit refused while its transaction stays open (a deferred foreign
  // key) fails the call, but the writes stay pending and keep their
  // outcome: they reach the file with the next commit that goes through.
  ASSERT_EQ(sqlite3_exec(db, "END; PRAGMA foreign_keys = ON; BEGIN", nullptr, nullptr, nullptr),
            SQLITE_OK);
  CSQLQueryAsync tables(u"CREATE TABLE P(id INTEGER PRIMARY KEY)", 0);
  ASSERT_EQ(agent->ExecSQL(&tables, -1, 0, 0), S_OK);
  CSQLQueryAsync child(
      u"CREATE TABLE C(p INTEGER REFERENCES P(id) DEFERRABLE INITIALLY DEFERRED)", 0);
  ASSERT_EQ(agent->ExecSQL(&child, -1, 0, 0), S_OK);
  CSQLQueryAsync orphan(u"INSERT INTO C VALUES(5)", 0);
  // The insert itself passes, since the reference is DEFERRABLE INITIALLY DEFERRED and is checked
  // at the commit. There the missing parent 5 makes COMMIT fail, and SQLite leaves the transaction
  // open instead of rolling it back.
  EXPECT_EQ(agent->ExecSQL(&orphan, -1, 0, 0), E_FAIL);
  Ref<IMediaLibraryRecord> pending(NewRecord(TF_PictureInfo));
  SetText(pending.get(), FID_PictureInfo_mediaFullPath, u"C:\\PENDING.JPG");
  IMediaLibraryRecord* pendingBatch[] = {pending.get()};
  res[0] = E_FAIL;
  // The picture has nothing wrong with it, but it shares the open transaction with the orphan, so
  // this commit fails as well. The result S_OK and the state RS_INSERTED say that the row is still
  // in the transaction, while the other connection keeps counting 3.
  EXPECT_EQ(agent->InsertRecords(pendingBatch, 1, res, 0, -1, 0), E_FAIL);
  EXPECT_EQ(res[0], S_OK);
  EXPECT_EQ(pending->GetRecordState(), RS_INSERTED);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM PictureInfo"), 3);
  CSQLQueryAsync parent(u"INSERT INTO P VALUES(5)", 0);
  // Adding parent 5 settles the reference, so this commit goes through and carries the waiting
  // writes with it. The count rises from 3 to 4 without the picture being inserted again.
  EXPECT_EQ(agent->ExecSQL(&parent, -1, 0, 0), S_OK);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM PictureInfo"), 4);
}

// ---------------------------------------------------------------------------
// Text that reaches SQL

TEST_F(DispatchTest, LoneSurrogateBeforeAQuoteChangesOnlyItsRow) {
  IAgent* agent = Open();
  for (const char16_t* p : {u"C:\\A.MP3", u"C:\\B.MP3"}) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_MusicInfo));
    SetText(r.get(), FID_MusicInfo_mediaFullPath, p);
    SetText(r.get(), FID_MusicInfo_title, u"untouched");
    ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  }
  // Without sanitising, SQLite would swallow the quote after the lone high
  // surrogate, end the literal at the doubled quote and run the rest.
  const std::u16string evil = std::u16string(u"x") + char16_t(0xD800) +
                              u"', title = 'owned', mediaRating = '7";
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM MusicInfo WHERE mediaFullPath = 'C:\\A.MP3'", TF_MusicInfo);
  ASSERT_EQ(rows.size(), 1u);
  // The record came from a query for A.MP3 alone, so this update concerns one row. If the text
  // broke out of its literal, title = 'owned' would take effect.
  ASSERT_EQ(SetText(rows[0], FID_MusicInfo_title, evil), S_OK);
  ASSERT_EQ(agent->UpdateRecord(rows[0], -1, 0), S_OK);
  EXPECT_EQ(rows[0]->GetRecordState(), RS_UPDATED);
  ReleaseAll(&rows);

  Ref<IMediaLibraryRecord> inserted(NewRecord(TF_MusicInfo));
  SetText(inserted.get(), FID_MusicInfo_mediaFullPath, u"C:\\C.MP3");
  SetText(inserted.get(), FID_MusicInfo_title, evil);
  ASSERT_EQ(agent->InsertRecord(inserted.get(), -1, 0), S_OK);
  EXPECT_EQ(inserted->GetRecordState(), RS_INSERTED);

  // The expected text differs from the input in one place: index 0 is the x, index 1 the lone
  // surrogate, which is stored as U+FFFD. The quotes and the rest stay as ordinary characters.
  std::u16string expected = evil;
  expected[1] = 0xFFFD;
  rows = Rows(u"SELECT * FROM MusicInfo ORDER BY mediaFullPath", TF_MusicInfo);
  // Sorted by path the rows are A (updated), B (untouched) and C (inserted).
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), expected);
  EXPECT_EQ(Text(rows[1], FID_MusicInfo_title), u"untouched");
  EXPECT_EQ(Text(rows[2], FID_MusicInfo_title), expected);
  // No record set a rating, so Dword must fall back to 0xDEADBEEF in the three rows. A 7 here
  // would mean that the tail of the text had run as SQL.
  for (IMediaLibraryRecord* r : rows) EXPECT_EQ(Dword(r, FID_MusicInfo_mediaRating), 0xDEADBEEFu);
  ReleaseAll(&rows);
}

// Texts that could change SQL written around them come back exactly (lone
// surrogates as U+FFFD) through each way a row is written: the plain
// insert, the insert of a file's row, its merge into the stored row of the
// same path, and the update. Both the values read back and the stored bytes
// are checked, and every table is still there.
TEST_F(DispatchTest, HostileTextsRoundTripThroughEveryWrite) {
  IAgent* agent = Open();
  // Collects U+0001 to U+001F and U+007F, 32 characters in all. The loop starts at 1, so no NUL is
  // among them.
  std::u16string controls;
  for (char16_t c = 1; c < 0x20; ++c) controls.push_back(c);
  controls.push_back(0x7F);
  // Either half of a surrogate pair on its own is not valid UTF-16; bad is the replacement
  // character that must be stored in its place.
  const char16_t hi = 0xD800, lo = 0xDC00, bad = 0xFFFD;
  // Pairs the text given with the text expected back. They are equal except for lone surrogates:
  // low, x, high is no valid pair in that order, so both halves become U+FFFD. The case with ? and
  // :a looks like parameter markers and must be kept as plain characters.
  const struct {
    std::u16string value, stored;
  } kCases[] = {
      {kQuoted, kQuoted},
      {u"'); DROP TABLE PictureInfo; --", u"'); DROP TABLE PictureInfo; --"},
      {controls + u"'\"", controls + u"'\""},
      {u"a" + std::u16string(1, hi) + u"'); DROP TABLE MusicInfo; --",
       u"a" + std::u16string(1, bad) + u"'); DROP TABLE MusicInfo; --"},
      {std::u16string(1, lo) + u"x" + std::u16string(1, hi),
       std::u16string(1, bad) + u"x" + std::u16string(1, bad)},
      {u"? ?1 :a @b $c ''", u"? ?1 :a @b $c ''"},
      {kNonBmp + u"'", kNonBmp + u"'"},
  };
  const size_t n = std::size(kCases);
  // Spells the UTF-8 bytes in the upper-case form of SQLite's hex(), so A' gives 4127. The byte is
  // taken as unsigned because a negative char shifted right would index in front of kHex.
  auto hex = [](const std::u16string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : qxml::Utf16ToUtf8(text)) {
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    return out;
  };
  for (size_t i = 0; i < n; ++i) {
    const std::u16string& v = kCases[i].value;
    // The case number goes into the paths so that the rows of different cases do not collide.
    const std::u16string tag = qxml::Utf8ToUtf16(std::to_string(i));
    Ref<IMediaLibraryRecord> music(NewRecord(TF_MusicInfo));
    ASSERT_EQ(SetText(music.get(), FID_MusicInfo_mediaFullPath, u"C:\\M" + tag + u".MP3"), S_OK);
    ASSERT_EQ(SetText(music.get(), FID_MusicInfo_title, v), S_OK);
    Ref<IMediaLibraryRecord> picture(NewRecord(TF_PictureInfo));
    // The text is part of the picture's path as well, so it also passes through the lookup that
    // finds the stored row of a file, not just through a plain column.
    ASSERT_EQ(SetText(picture.get(), FID_PictureInfo_mediaFullPath, u"C:\\P" + tag + v), S_OK);
    ASSERT_EQ(SetText(picture.get(), FID_PictureInfo_mediaName, v), S_OK);
    IMediaLibraryRecord* batch[] = {music.get(), picture.get()};
    HRESULT results[2] = {E_FAIL, E_FAIL};
    ASSERT_EQ(agent->InsertRecords(batch, 2, results, 0, -1, 0), S_OK);
    EXPECT_EQ(results[0], S_OK) << i;
    EXPECT_EQ(results[1], S_OK) << i;
    EXPECT_EQ(music->GetRecordState(), RS_INSERTED) << i;
    EXPECT_EQ(picture->GetRecordState(), RS_INSERTED) << i;

    // The same file again: its stored row takes the values.
    Ref<IMediaLibraryRecord> again(NewRecord(TF_PictureInfo));
    ASSERT_EQ(SetText(again.get(), FID_PictureInfo_mediaFullPath, u"C:\\P" + tag + v), S_OK);
    // The title was not set by the first insert, so its presence later proves that the merge wrote
    // it. Putting the text in twice places a second copy of the awkward characters in the middle
    // of one value.
    ASSERT_EQ(SetText(again.get(), FID_PictureInfo_title, v + u"|" + v), S_OK);
    ASSERT_EQ(agent->InsertRecord(again.get(), -1, 0), S_OK) << i;
    // RS_UPDATED instead of RS_INSERTED tells the caller that the record went into an existing
    // row.
    EXPECT_EQ(again->GetRecordState(), RS_UPDATED) << i;

    // This statement is put together by hand, so it searches by the music path, which holds the
    // case number and none of the awkward text.
    std::vector<IMediaLibraryRecord*> rows = Rows(
        u"SELECT * FROM MusicInfo WHERE mediaFullPath = 'C:\\M" + tag + u".MP3'", TF_MusicInfo);
    ASSERT_EQ(rows.size(), 1u) << i;
    ASSERT_EQ(SetText(rows[0], FID_MusicInfo_artist, v), S_OK);
    ASSERT_EQ(SetText(rows[0], FID_MusicInfo_title, v + u"|" + v), S_OK);
    ASSERT_EQ(agent->UpdateRecord(rows[0], -1, 0), S_OK) << i;
    EXPECT_EQ(rows[0]->GetRecordState(), RS_UPDATED) << i;
    ReleaseAll(&rows);
  }

  // The keys grow with the inserts and the merges add no rows, so in _id order row i belongs to
  // case i. The size checks guard that match before the loop indexes by it.
  std::vector<IMediaLibraryRecord*> music =
      Rows(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo);
  std::vector<IMediaLibraryRecord*> pictures =
      Rows(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
  ASSERT_EQ(music.size(), n);
  ASSERT_EQ(pictures.size(), n);
  RawDb raw(DbFile("QXDB_SUB_INFO.db"));
  for (size_t i = 0; i < n; ++i) {
    const std::u16string& s = kCases[i].stored;
    const std::u16string tag = qxml::Utf8ToUtf16(std::to_string(i));
    EXPECT_EQ(Text(music[i], FID_MusicInfo_title), s + u"|" + s) << i;
    EXPECT_EQ(Text(music[i], FID_MusicInfo_artist), s) << i;
    EXPECT_EQ(Text(pictures[i], FID_PictureInfo_mediaFullPath), u"C:\\P" + tag + s) << i;
    // The second picture record did not set mediaName, so this also shows that a merge leaves the
    // columns alone that the new record has no value for.
    EXPECT_EQ(Text(pictures[i], FID_PictureInfo_mediaName), s) << i;
    EXPECT_EQ(Text(pictures[i], FID_PictureInfo_title), s + u"|" + s) << i;
    const std::string row = " LIMIT 1 OFFSET " + std::to_string(i);
    // The library's own reading could hide an error made in the same way on writing, so the bytes
    // are fetched with plain SQL too. The typeof prefix makes sure that the value is stored as
    // text and not as a blob with the same bytes.
    EXPECT_EQ(raw.Text("SELECT typeof(title) || hex(title) FROM MusicInfo ORDER BY _id" + row),
              "text" + hex(s + u"|" + s))
        << i;
    EXPECT_EQ(raw.Text("SELECT typeof(mediaName) || hex(mediaName) FROM PictureInfo ORDER BY _id" +
                       row),
              "text" + hex(s))
        << i;
    EXPECT_EQ(raw.Text("SELECT hex(mediaFullPath) FROM PictureInfo ORDER BY _id" + row),
              hex(u"C:\\P" + tag + s))
        << i;
  }
  ReleaseAll(&music);
  ReleaseAll(&pictures);
  // Two of the cases carry a DROP TABLE for these tables; both must still be listed.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name IN ('MusicInfo', "
                    "'PictureInfo')"),
            2);
}

// Rows of the same columns share one prepared statement of the connection,
// run once per row: its text carries no value, only a "?" for each.
TEST_F(DispatchTest, RowsOfOneShapeShareOnePreparedStatement) {
  IAgent* agent = Open();
  constexpr int kRows = 25;
  // Ref can be neither copied nor moved, so the vector gets its full size here and must not grow.
  // The slots are filled through out(), music at 2 * i and pictures at 2 * i + 1.
  std::vector<Ref<IMediaLibraryRecord>> recs(2 * kRows);
  std::vector<IMediaLibraryRecord*> batch;
  for (int i = 0; i < kRows; ++i) {
    const std::u16string n = qxml::Utf8ToUtf16(std::to_string(i));
    *recs[2 * i].out() = NewRecord(TF_MusicInfo);
    SetText(recs[2 * i].get(), FID_MusicInfo_mediaFullPath, u"C:\\S" + n + u".MP3");
    SetText(recs[2 * i].get(), FID_MusicInfo_title, u"value '" + n);
    recs[2 * i]->SetFieldValue_DWORD(FID_MusicInfo_mediaRating, static_cast<DWORD>(i));
    *recs[2 * i + 1].out() = NewRecord(TF_PictureInfo);
    SetText(recs[2 * i + 1].get(), FID_PictureInfo_mediaFullPath, u"C:\\S" + n + u".JPG");
    SetText(recs[2 * i + 1].get(), FID_PictureInfo_title, u"value '" + n);
    // Music and picture rows alternate in the batch. Sharing a statement therefore has to work
    // when another shape comes in between, not just for neighbours of the same shape.
    batch.push_back(recs[2 * i].get());
    batch.push_back(recs[2 * i + 1].get());
  }
  std::vector<HRESULT> results(batch.size(), E_FAIL);
  ASSERT_EQ(agent->InsertRecords(batch.data(), static_cast<uint32_t>(batch.size()),
                                 results.data(), 0, -1, 0),
            S_OK);
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  // Changing one field with the same columns held in each row keeps the updates in one shape, so
  // they too can share a statement.
  for (IMediaLibraryRecord* r : rows) ASSERT_EQ(SetText(r, FID_MusicInfo_genre, u"it's"), S_OK);
  results.assign(rows.size(), E_FAIL);
  ASSERT_EQ(agent->UpdateRecords(rows.data(), kRows, results.data(), 0, -1, 0), S_OK);
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  ReleaseAll(&rows);

  sqlite3* db = nullptr;
  // Asks for the library's own connection, since prepared statements belong to the connection that
  // made them and another one would list none of these.
  ASSERT_EQ(lib_->DatabaseConnections().OpenDBEx(&db, -1, 0), S_OK);
  static const char* const kStarts[] = {"INSERT INTO \"MusicInfo\"",
                                        "INSERT INTO \"PictureInfo\"", "Update \"MusicInfo\""};
  for (const char* start : kStarts) {
    int statements = 0, runs = 0;
    // Goes through the statements that still exist on the connection, so this depends on the
    // library keeping them after the calls have returned.
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr;
         st = sqlite3_next_stmt(db, st)) {
      const std::string sql = sqlite3_sql(st);
      // rfind with position 0 matches at the very start or not at all, which makes it a prefix
      // test.
      if (sql.rfind(start, 0) != 0) continue;
      ++statements;
      // Counts completed uses of the statement; the final 0 reads the counter without resetting
      // it. One statement per prefix with 25 runs means prepared once and run for 25 rows, where a
      // fresh statement per row would show 25 statements.
      runs += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0);
      // sqlite3_sql returns the text with its markers unfilled. The titles contain a quote, so a
      // quote here would mean that a value had been written into the text.
      EXPECT_EQ(sql.find('\''), std::string::npos) << sql;
    }
    EXPECT_EQ(statements, 1) << start;
    EXPECT_EQ(runs, kRows) << start;
  }
  EXPECT_EQ(lib_->DatabaseConnections().CloseDBEx(db, -1, 0, false), S_OK);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM MusicInfo WHERE "
                                                  "genre = 'it''s' AND title LIKE 'value ''%'"),
            kRows);
}

// Lowers SQLite's statement length on the library's connection and inserts three titles, the
// middle one too long. That record must fail as a whole instead of being stored shortened, and its
// neighbours must go in.
TEST_F(DispatchTest, ValueTooLongForTheStatementFailsItsRecordUncut) {
  IAgent* agent = Open();
  sqlite3* db = nullptr;
  ASSERT_EQ(lib_->DatabaseConnections().OpenDBEx(&db, -1, 0), S_OK);
  // The limit belongs to this one connection, so it has to be set on the handle the library writes
  // with. It counts bytes: the 70000 ASCII characters of the middle title are above 60000, the
  // other two are far below.
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 60000);

  std::vector<Ref<IMediaLibraryRecord>> recs(3);
  const std::u16string titles[] = {u"short", LongText(70000), u"short too"};
  std::vector<IMediaLibraryRecord*> batch;
  for (int i = 0; i < 3; ++i) {
    *recs[i].out() = NewRecord(TF_MusicInfo);
    SetText(recs[i].get(), FID_MusicInfo_mediaFullPath, u"C:\\" + std::u16string(1, u'A' + i));
    SetText(recs[i].get(), FID_MusicInfo_title, titles[i]);
    batch.push_back(recs[i].get());
  }
  // Each entry starts as the opposite of what is expected, so the three checks below hold only if
  // the call wrote the three results.
  HRESULT res[3] = {E_FAIL, S_OK, E_FAIL};
  ASSERT_EQ(agent->InsertRecords(batch.data(), 3, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], S_OK);
  EXPECT_EQ(res[1], E_FAIL);
  EXPECT_EQ(recs[1]->GetRecordState(), RS_FAILED);
  EXPECT_EQ(res[2], S_OK);
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT title FROM MusicInfo ORDER BY title", TF_MusicInfo);
  // Two rows and not three: no shortened copy of the long title was left behind.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), u"short");
  EXPECT_EQ(Text(rows[1], FID_MusicInfo_title), u"short too");
  ReleaseAll(&rows);
}

// ---------------------------------------------------------------------------
// Queries and SQL

TEST_F(DispatchTest, QueryOutcomes) {
  IAgent* agent = Open();
  for (int i = 0; i < 3; ++i) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_VideoInfo));
    SetText(r.get(), FID_VideoInfo_mediaFullPath, u"C:\\V" + std::u16string(1, u'0' + i));
    r->SetFieldValue_DWORD(FID_VideoInfo_width, 640 + i);
    ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  }
  // A text without a statement prepares to nothing and fails at its first
  // step: it hands out an empty result object.
  static const struct {
    const char16_t* sql;
    HRESULT hr;
    size_t rows;
    bool object;  // a result object is handed out
  } kCases[] = {
      {u"SELECT * FROM VideoInfo ORDER BY _id", S_OK, 3, true},
      {u"SELECT * FROM VideoInfo WHERE width > 9999", QXML_E_NO_ROWS, 0, false},
      {u"SELEKT nonsense", E_FAIL, 0, false},
      {u"SELECT * FROM NoSuchTable", E_FAIL, 0, false},
      {u"", E_FAIL, 0, true},
      {u"  \t\r\n ", E_FAIL, 0, true},
      {u"-- nothing to run", E_FAIL, 0, true},
      {u" ; ", E_FAIL, 0, true},
  };
  for (const auto& c : kCases) {
    HRESULT hr = S_OK;
    CSQLQueryAsync q(c.sql, TF_VideoInfo);
    Ref<IQueryResult> res;
    hr = agent->Query(&q, res.out(), -1, 0);
    EXPECT_EQ(hr, c.hr) << qxml::Utf16ToUtf8(c.sql);
    DWORD n = 0;
    // The output may be null after a failure, so the count is asked for only when there is an
    // object; otherwise n stays 0 and is compared as such.
    if (res.get() != nullptr) res->GetCount(&n);
    EXPECT_EQ(n, c.rows) << qxml::Utf16ToUtf8(c.sql);
    EXPECT_EQ(res.get() != nullptr, c.object) << qxml::Utf16ToUtf8(c.sql);
  }
  EXPECT_EQ(agent->Query(nullptr, nullptr, -1, 0), E_POINTER);
  IQueryResult* res = nullptr;
  EXPECT_EQ(agent->Query(nullptr, &res, -1, 0), E_POINTER);

  // The single-record query hands out the first row.
  CSQLQueryAsync first(u"SELECT * FROM VideoInfo ORDER BY _id DESC", TF_VideoInfo);
  Ref<IMediaLibraryRecord> r;
  // Three rows match, and the first in descending key order is the one inserted last, with width
  // 640 + 2 = 642.
  ASSERT_EQ(agent->QuerySingleRecord(&first, r.out(), -1, 0), S_OK);
  EXPECT_EQ(Dword(r.get(), FID_VideoInfo_width), 642u);
  EXPECT_EQ(r->GetRecordState(), RS_QUERIED);
  EXPECT_EQ(agent->QuerySingleRecord(&first, nullptr, -1, 0), E_POINTER);

  // COUNT as a named column is read; other expressions are not.
  CSQLQueryAsync count(u"SELECT COUNT(*) AS COUNT, max(width) FROM VideoInfo", TF_VideoInfo);
  // out() releases the record of the previous query before the new one is stored in r.
  ASSERT_EQ(agent->QuerySingleRecord(&count, r.out(), -1, 0), S_OK);
  // Columns are matched to fields by name. The alias COUNT finds its field and gives 3, while
  // max(width) keeps its expression as name, matches no field and leaves the width unset.
  EXPECT_EQ(Dword(r.get(), FID_COUNT), 3u);
  EXPECT_EQ(Dword(r.get(), FID_VideoInfo_width), 0xDEADBEEFu);
}

// Compares the two query calls when a statement fails while it runs. Query returns E_FAIL together
// with the rows read until then; QuerySingleRecord, failing before its first row, returns no
// record and must not leave an object behind.
TEST_F(DispatchTest, FailedStepKeepsRowsForQueryAndNothingForSingleRecord) {
  IAgent* agent = Open();
  for (int i = 0; i < 2; ++i) {
    Ref<IMediaLibraryRecord> r(NewRecord(TF_VideoInfo));
    SetText(r.get(), FID_VideoInfo_mediaFullPath, u"C:\\V" + std::u16string(1, u'0' + i));
    ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  }
  // abs() of the smallest integer fails at the step, here on the second row.
  CSQLQueryAsync late(
      u"SELECT _id, CASE WHEN _id > 1 THEN abs(-9223372036854775807 - 1) ELSE 0 END "
      u"FROM VideoInfo ORDER BY _id",
      TF_VideoInfo);
  Ref<IQueryResult> res;
  // Row 1 takes the ELSE branch and is read; row 2 overflows in abs(). The caller gets an error
  // and an object with one row, and has to release that object in spite of the error.
  EXPECT_EQ(agent->Query(&late, res.out(), -1, 0), E_FAIL);
  ASSERT_NE(res.get(), nullptr);
  DWORD n = 0;
  res->GetCount(&n);
  EXPECT_EQ(n, 1u);
  res.reset();

  // Taken before the failing call so that the count afterwards can reveal an object that was
  // created inside it and not released.
  const int32_t live = qxml::g_liveObjectCount.load();
  CSQLQueryAsync early(u"SELECT abs(-9223372036854775807 - 1) FROM VideoInfo", TF_VideoInfo);
  IMediaLibraryRecord* r = reinterpret_cast<IMediaLibraryRecord*>(0x1);
  EXPECT_EQ(agent->QuerySingleRecord(&early, &r, -1, 0), E_FAIL);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(qxml::g_liveObjectCount.load(), live);  // the empty result was released
}

// The cases run in order on one database: the UPDATE needs the row of the INSERT before it. A
// SELECT counts as success although its rows go nowhere, and an empty text fails.
TEST_F(DispatchTest, ExecSqlReportsTheStatementsOutcome) {
  IAgent* agent = Open();
  static const struct {
    const char16_t* sql;
    HRESULT hr;
  } kCases[] = {
      {u"INSERT INTO PictureInfo(mediaFullPath) VALUES('C:\\X.JPG')", S_OK},
      {u"UPDATE PictureInfo SET mediaRating = 3", S_OK},
      {u"SELECT * FROM PictureInfo", S_OK},
      {u"INSERT INTO NoSuchTable VALUES(1)", E_FAIL},
      {u"this is not SQL", E_FAIL},
      {u"", E_FAIL},
  };
  for (const auto& c : kCases) {
    CSQLQueryAsync q(c.sql, 0);
    EXPECT_EQ(agent->ExecSQL(&q, -1, 0, 7), c.hr) << qxml::Utf16ToUtf8(c.sql);
  }
  EXPECT_EQ(agent->ExecSQL(nullptr, -1, 0, 0), E_POINTER);
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT mediaRating FROM PictureInfo"), 3);
}

// ---------------------------------------------------------------------------
// Modes, commits and files

TEST_F(DispatchTest, WorkersRefuseBeforeInitialize) {
  IAgent* agent = Open(/*initialize=*/false);
  // Made through the class, since CreateRecord itself is refused before Initialize.
  CMediaLibraryRecord* raw = CMediaLibraryRecord::Create(TF_MusicInfo);
  Ref<IMediaLibraryRecord> r(raw);
  SetText(raw, FID_MusicInfo_mediaFullPath, u"C:\\A");
  IMediaLibraryRecord* batch[] = {raw};
  HRESULT res[1] = {S_OK};
  EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, -1, 0), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(res[0], E_FAIL);
  // Set back to S_OK before the next call, so that the E_FAIL left by the previous one cannot be
  // taken for a new answer.
  res[0] = S_OK;
  EXPECT_EQ(agent->UpdateRecords(batch, 1, res, 0, -1, 0), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(res[0], E_FAIL);
  res[0] = S_OK;
  EXPECT_EQ(agent->DeleteRecords(batch, 1, res, 0, -1, 0), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(res[0], E_FAIL);
  EXPECT_EQ(raw->GetRecordState(), RS_NEW);
  CSQLQueryAsync q(u"SELECT 1", 0);
  IQueryResult* out = reinterpret_cast<IQueryResult*>(0x1);
  EXPECT_EQ(agent->Query(&q, &out, -1, 0), QXML_E_NOT_INITIALIZED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(agent->ExecSQL(&q, -1, 0, 0), QXML_E_NOT_INITIALIZED);
  EXPECT_FALSE(std::filesystem::exists(DbFile("QXDB_SUB_INFO.db")));
}

// Leaves the object in client mode with no service to talk to and expects the forwarded calls to
// fail without a trace: no results written, no state changed, no file made. Switching the same
// object to local mode must then make the same insert work.
TEST_F(DispatchTest, ClientModeWithoutServiceFails) {
  IAgent* agent = Open(/*initialize=*/true, /*local=*/false);
  Ref<IMediaLibraryRecord> r(NewRecord(TF_MusicInfo));
  SetText(r.get(), FID_MusicInfo_mediaFullPath, u"C:\\A");
  IMediaLibraryRecord* batch[] = {r.get()};
  HRESULT res[1] = {S_OK};
  CSQLQueryAsync q(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  IQueryResult* out = nullptr;
  IMediaLibraryRecord* one = nullptr;
  static const char* kNames[] = {"insert", "update", "delete", "query", "single", "exec",
                                 "search", "service", "commit", "delete file"};
  // The calls run while the array is filled, from top to bottom, and kNames labels them by index.
  // A call added here needs its name at the same place there.
  const HRESULT got[] = {
      agent->InsertRecords(batch, 1, res, 0, -1, 0),
      agent->UpdateRecord(r.get(), -1, 0),
      agent->DeleteRecord(r.get(), -1, 0),
      agent->Query(&q, &out, -1, 0),
      agent->QuerySingleRecord(&q, &one, -1, 0),
      agent->ExecSQL(&q, -1, 0, 0),
      agent->StartSearchTask(&q, -1, 0),
      agent->ServiceQueryEx(&q, u"id", -1, 0),
      agent->CommitAll(),
      agent->DeleteDatabaseFile(-1, 0),
  };
  for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], E_FAIL) << kNames[i];
  // This differs from a call before Initialize, which does write E_FAIL into the results. Here
  // they keep what the caller had put in.
  EXPECT_EQ(res[0], S_OK);  // nothing ran, nothing was written
  EXPECT_EQ(r->GetRecordState(), RS_NEW);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(one, nullptr);
  EXPECT_FALSE(std::filesystem::exists(DbFile("QXDB_SUB_INFO.db")));

  // The calls forwarded to the service fail the same way.
  IServerControl* control = lib_;
  EXPECT_EQ(agent->RegisterMonitorFolder(u"C:\\X", 1, 2), E_FAIL);
  EXPECT_EQ(agent->RegisterMonitorFolder(nullptr, 1, 2), E_FAIL);
  EXPECT_EQ(agent->UnRegisterMonitorFolder(u"C:\\X"), E_FAIL);
  EXPECT_EQ(agent->CancelSearchTask(), E_FAIL);
  EXPECT_EQ(agent->SetModulePriority(1), E_FAIL);
  EXPECT_EQ(control->SetModulePriority(1), E_FAIL);
  // Closing succeeds even though no connection was ever made.
  EXPECT_EQ(control->CloseConnection(), S_OK);

  // Switching to local mode makes the same calls work.
  agent->SetLocalDatabaseMode(1);
  EXPECT_EQ(agent->InsertRecords(batch, 1, res, 0, -1, 0), S_OK);
  EXPECT_EQ(res[0], S_OK);
}

// The two service queries have no local form and must fail in local mode, even though the object
// is initialised and the query text is fine.
TEST_F(DispatchTest, ServiceQueriesFailInLocalMode) {
  IAgent* agent = Open();
  CSQLQueryAsync q(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  EXPECT_EQ(agent->StartSearchTask(&q, -1, 0), E_FAIL);
  EXPECT_EQ(agent->ServiceQueryEx(&q, u"id", -1, 0), E_FAIL);
  // Operation codes outside the table.
  EXPECT_EQ(lib_->DatabaseOperation(static_cast<DBOperationCode>(0), -1, 0, nullptr, nullptr,
                                    nullptr, 0, nullptr, nullptr, 0, 0, nullptr),
            E_FAIL);
  EXPECT_EQ(lib_->DatabaseOperation(static_cast<DBOperationCode>(10), -1, 0, nullptr, nullptr,
                                    nullptr, 0, nullptr, nullptr, 0, 0, nullptr),
            E_FAIL);
}

// With AlwaysSyncDB off an insert stays in the library's open transaction. A second connection
// sees 0 rows until CommitAll, while the library's own queries already return the row.
TEST_F(DispatchTest, WithoutAlwaysSyncDataReachTheFileAtCommitAll) {
  // Replaces the INI written by SetUp and has to come before Open, which initialises the library
  // with the settings found there.
  WriteIni(IniText(/*alwaysSync=*/false));
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  // Kept open across the commit, so the change from 0 to 1 is seen by the same outside connection.
  RawDb raw(DbFile("QXDB_SUB_INFO.db"));
  EXPECT_EQ(raw.Int("SELECT count(*) FROM PictureInfo"), 0);
  // The library's own connection sees its pending row.
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM PictureInfo", TF_PictureInfo);
  EXPECT_EQ(rows.size(), 1u);
  ReleaseAll(&rows);
  ASSERT_EQ(agent->CommitAll(), S_OK);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM PictureInfo"), 1);
}

// Deletes the file of drive C, location 2, while the library has already used it, and then writes
// to the same address again. The new file must hold the new row alone, which shows that no old
// connection or leftover data was used.
TEST_F(DispatchTest, DeleteDatabaseFileRemovesItAndTheNextWriteMakesItAgain) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  ASSERT_EQ(agent->InsertRecord(r.get(), 2, 0), S_OK);
  ASSERT_TRUE(std::filesystem::exists(DbFile("QXDB_C_SUB_INFO.db")));
  ASSERT_EQ(agent->DeleteDatabaseFile(2, 0), S_OK);
  EXPECT_FALSE(std::filesystem::exists(DbFile("QXDB_C_SUB_INFO.db")));
  // The log file has to go as well, because SQLite keeps recent commits there and it belongs to
  // the database that was deleted.
  EXPECT_FALSE(std::filesystem::exists(DbFile("QXDB_C_SUB_INFO.db-wal")));
  EXPECT_EQ(agent->DeleteDatabaseFile(2, 0), E_FAIL);  // nothing left to delete

  Ref<IMediaLibraryRecord> again(NewRecord(TF_PictureInfo));
  SetText(again.get(), FID_PictureInfo_mediaFullPath, u"C:\\Q.JPG");
  ASSERT_EQ(agent->InsertRecord(again.get(), 2, 0), S_OK);
  EXPECT_EQ(again->GetRecordState(), RS_INSERTED);
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM PictureInfo", TF_PictureInfo, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], FID_PictureInfo_mediaFullPath), u"C:\\Q.JPG");
  ReleaseAll(&rows);
}

// Asks for the time before and after the first write. The first answer is E_FAIL, which also shows
// that Initialize alone does not create the main file.
TEST_F(DispatchTest, DatabaseLastWriteTimeFollowsTheMainInfoFile) {
  Open();
  IMediaLibraryExtra* extra = lib_;
  FILETIME ft{1, 1};
  EXPECT_EQ(extra->GetDatabaseLastWriteTime(&ft), E_FAIL);  // no file yet
  EXPECT_EQ(extra->GetDatabaseLastWriteTime(nullptr), E_POINTER);

  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  ASSERT_EQ(lib_->InsertRecord(r.get(), -1, 0), S_OK);
  ASSERT_EQ(extra->GetDatabaseLastWriteTime(&ft), S_OK);
  qxml::FileInfo info;
  ASSERT_TRUE(qxml::GetFileInfoPosix(DbFile("QXDB_SUB_INFO.db"), &info));
  // The reported time may not lie before the time of the main file, but it need not be equal to
  // it.
  EXPECT_GE(qxml::FromFILETIME(ft), info.lastWrite);
  EXPECT_GT(qxml::FromFILETIME(ft), 116444736000000000ull);  // after 1970
}

// Records of one batch for the same file, and a file stored before the
// batch, end as one row each: later records take the stored row (state 2,
// its key) wherever they stand in the batch, blob columns included.
TEST_F(DispatchTest, RecordsOfAStoredFileMergeAnywhereInABatch) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> before(NewRecord(TF_PictureInfo));
  ASSERT_EQ(SetText(before.get(), FID_PictureInfo_mediaFullPath, u"C:\\OLD.JPG"), S_OK);
  ASSERT_EQ(agent->InsertRecord(before.get(), -1, 0), S_OK);

  // Indexes 0 and 1 are new files, 2 and 4 repeat them inside the batch, and 3 repeats the file
  // stored before the batch. The repeats are not next to their originals, so a merge that looked
  // only at the previous record would be caught.
  const std::u16string paths[] = {u"C:\\A.JPG", u"C:\\B.JPG", u"C:\\A.JPG", u"C:\\OLD.JPG",
                                  u"C:\\B.JPG"};
  Ref<IMediaLibraryRecord> records[std::size(paths)];
  std::vector<IMediaLibraryRecord*> batch;
  for (size_t i = 0; i < std::size(paths); ++i) {
    *records[i].out() = NewRecord(TF_PictureInfo);
    ASSERT_EQ(SetText(records[i].get(), FID_PictureInfo_mediaFullPath, paths[i]), S_OK);
    // Titles t0 to t4 name the record they came from, so the title left in a row tells which
    // record wrote it last.
    ASSERT_EQ(SetText(records[i].get(), FID_PictureInfo_title,
                      u"t" + qxml::Utf8ToUtf16(std::to_string(i))),
              S_OK);
    batch.push_back(records[i].get());
  }
  HRESULT results[std::size(paths)];
  std::fill(std::begin(results), std::end(results), E_FAIL);
  ASSERT_EQ(agent->InsertRecords(batch.data(), static_cast<uint32_t>(batch.size()), results, 0,
                                 -1, 0),
            S_OK);
  // The merged records report S_OK and RS_UPDATED. A music collision differs: there the incoming
  // record fails even when its values are merged.
  const DWORD states[] = {RS_INSERTED, RS_INSERTED, RS_UPDATED, RS_UPDATED, RS_UPDATED};
  for (size_t i = 0; i < std::size(paths); ++i) {
    EXPECT_EQ(results[i], S_OK) << i;
    EXPECT_EQ(records[i]->GetRecordState(), states[i]) << i;
  }
  std::vector<IMediaLibraryRecord*> rows =
      Rows(u"SELECT * FROM PictureInfo ORDER BY _id", TF_PictureInfo);
  // Six inserts end as three rows, in key order OLD, A and B. Their titles are t3, t2 and t4, each
  // from the last record of that file.
  ASSERT_EQ(rows.size(), 3u);
  // A merged record carries the key of the row it went into, so the caller can go on to update or
  // delete that row without reading it first.
  EXPECT_EQ(Dword(records[3].get(), FID_PictureInfo_id), Dword(rows[0], FID_PictureInfo_id));
  EXPECT_EQ(Dword(records[2].get(), FID_PictureInfo_id), Dword(rows[1], FID_PictureInfo_id));
  EXPECT_EQ(Dword(records[4].get(), FID_PictureInfo_id), Dword(rows[2], FID_PictureInfo_id));
  EXPECT_EQ(Text(rows[0], FID_PictureInfo_mediaFullPath), u"C:\\OLD.JPG");
  EXPECT_EQ(Text(rows[0], FID_PictureInfo_title), u"t3");
  EXPECT_EQ(Text(rows[1], FID_PictureInfo_mediaFullPath), u"C:\\A.JPG");
  EXPECT_EQ(Text(rows[1], FID_PictureInfo_title), u"t2");
  EXPECT_EQ(Text(rows[2], FID_PictureInfo_mediaFullPath), u"C:\\B.JPG");
  EXPECT_EQ(Text(rows[2], FID_PictureInfo_title), u"t4");
  ReleaseAll(&rows);

  // Thumbnails (a blob column) the same way.
  const uint8_t blob1[] = {1, 2, 3}, blob2[] = {9, 8};
  Ref<IMediaLibraryRecord> t1(NewRecord(TF_ThumbnailSmall)), t2(NewRecord(TF_ThumbnailSmall)),
      t3(NewRecord(TF_ThumbnailSmall));
  ASSERT_EQ(SetText(t1.get(), FID_ThumbnailSmall_mediaFullPath, u"C:\\X.JPG"), S_OK);
  ASSERT_EQ(SetText(t2.get(), FID_ThumbnailSmall_mediaFullPath, u"C:\\Y.JPG"), S_OK);
  ASSERT_EQ(SetText(t3.get(), FID_ThumbnailSmall_mediaFullPath, u"C:\\X.JPG"), S_OK);
  ASSERT_EQ(t1->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, blob1, sizeof blob1), S_OK);
  ASSERT_EQ(t2->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, blob1, sizeof blob1), S_OK);
  ASSERT_EQ(t3->SetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, blob2, sizeof blob2), S_OK);
  // t3 has the same path as t1, with t2 in between, and brings a shorter blob.
  IMediaLibraryRecord* thumbs[] = {t1.get(), t2.get(), t3.get()};
  HRESULT thumbResults[3] = {E_FAIL, E_FAIL, E_FAIL};
  ASSERT_EQ(agent->InsertRecords(thumbs, 3, thumbResults, 0, -1, 1), S_OK);
  for (HRESULT r : thumbResults) EXPECT_EQ(r, S_OK);
  EXPECT_EQ(t3->GetRecordState(), RS_UPDATED);
  rows = Rows(u"SELECT * FROM ThumbnailSmall ORDER BY mediaFullPath", TF_ThumbnailSmall, -1, 1);
  ASSERT_EQ(rows.size(), 2u);
  BYTE* data = nullptr;
  DWORD size = 0;
  // Sorted by path, row 0 is X.JPG. It must hold the two bytes of t3 exactly; a third byte would
  // be a remainder of the blob from t1.
  ASSERT_EQ(rows[0]->GetFieldValue_BLOB(FID_ThumbnailSmall_thumbnail, &data, &size), S_OK);
  EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(blob2, blob2 + sizeof blob2));
  ReleaseAll(&rows);
}

// Lets the sqlite3 command-line tool, a separate process, read and write the file while the
// library has its connections open, and then lets the library go on. This works only if the
// library leaves no write lock or unfinished read behind between its calls.
TEST_F(DispatchTest, SqliteToolSharesTheFilesWhileConnectionsAreOpen) {
  if (!HaveSqliteCli()) GTEST_SKIP() << "no sqlite3 tool";
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_MusicInfo));
  SetText(r.get(), FID_MusicInfo_mediaFullPath, u"C:\\LIB1.MP3");
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  std::vector<IMediaLibraryRecord*> rows = Rows(u"SELECT * FROM MusicInfo", TF_MusicInfo);
  ASSERT_EQ(rows.size(), 1u);
  ReleaseAll(&rows);

  const std::string file = DbFile("QXDB_SUB_INFO.db");
  std::string out;
  ASSERT_EQ(RunSqliteCli(file, "SELECT mediaFullPath FROM MusicInfo;", &out), 0) << out;
  EXPECT_NE(out.find("C:\\LIB1.MP3"), std::string::npos) << out;
  // WAL allows a single writer at a time, so this insert would fail if the library still held a
  // write transaction.
  ASSERT_EQ(RunSqliteCli(file, "INSERT INTO MusicInfo(mediaFullPath) VALUES('C:\\CLI.MP3');",
                         &out),
            0)
      << out;

  // The library sees the tool's row and goes on writing.
  rows = Rows(u"SELECT * FROM MusicInfo ORDER BY _id", TF_MusicInfo);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Text(rows[1], FID_MusicInfo_mediaFullPath), u"C:\\CLI.MP3");
  ASSERT_EQ(SetText(rows[1], FID_MusicInfo_title, u"edited"), S_OK);
  // Updates the row the tool has inserted: its key came with the query, so it does not matter who
  // wrote the row.
  ASSERT_EQ(agent->UpdateRecord(rows[1], -1, 0), S_OK);
  EXPECT_EQ(rows[1]->GetRecordState(), RS_UPDATED);
  ReleaseAll(&rows);
  Ref<IMediaLibraryRecord> r2(NewRecord(TF_MusicInfo));
  SetText(r2.get(), FID_MusicInfo_mediaFullPath, u"C:\\LIB2.MP3");
  ASSERT_EQ(agent->InsertRecord(r2.get(), -1, 0), S_OK);
  EXPECT_EQ(r2->GetRecordState(), RS_INSERTED);

  ASSERT_EQ(RunSqliteCli(file, "SELECT count(*), max(title) FROM MusicInfo;", &out), 0) << out;
  // Three rows: two from the library, one from the tool. The other titles are NULL, which max()
  // ignores, so "edited" remains. The tool separates columns with a bar and ends the line with a
  // newline.
  EXPECT_EQ(out, "3|edited\n");
}


// Asks the dispatcher for a prepared statement instead of finished rows. The caller then steps it,
// copies rows out with FetchData and finalizes it. Bad SQL and client mode must both give E_FAIL
// and a null statement.
TEST_F(DispatchTest, PreparesAnAsynchronousQueryLocallyOnly) {
  IAgent* agent = Open();
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  r->SetFieldValue_DWORD(FID_PictureInfo_mediaRating, 3);
  ASSERT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);

  // Holds the library's operation lock for the length of the direct call. The query object ends
  // with the lambda, while the statement handed out is used after that.
  auto prepare = [this](const char16_t* sql, sqlite3_stmt** stmt) {
    CSQLQueryAsync q(sql, TF_PictureInfo);
    std::lock_guard<qxml::CriticalSection> guard(lib_->DatabaseOperationLock());
    return lib_->DatabaseOperation(DBOP_PREPARE_ASYNC_QUERY, -1, 0, &q, nullptr, stmt, 0,
                                   nullptr, nullptr, 0, 0, nullptr);
  };
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(prepare(u"SELECT * FROM PictureInfo", &stmt), S_OK);
  ASSERT_NE(stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  CMediaLibraryRecord* row = CMediaLibraryRecord::Create(TF_PictureInfo);
  Ref<IMediaLibraryRecord> rowRef(row);
  // Copies the row the statement currently stands on, so the step has to come first.
  ASSERT_EQ(CMediaLibrary::FetchData(stmt, row), S_OK);
  EXPECT_EQ(Text(row, FID_PictureInfo_mediaFullPath), u"C:\\P.JPG");
  EXPECT_EQ(Dword(row, FID_PictureInfo_mediaRating), 3u);
  // Values that were fetched do not count as changes. Were the mask set here, an update of a
  // record that was merely read would write the whole row.
  EXPECT_EQ(row->GetDirtyTableMask(), 0u);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  EXPECT_EQ(CMediaLibrary::FetchData(nullptr, row), E_FAIL);

  // A non-null marker once more: a caller that finalizes whatever it gets back depends on the call
  // setting null on failure.
  stmt = reinterpret_cast<sqlite3_stmt*>(0x1);
  EXPECT_EQ(prepare(u"SELEKT", &stmt), E_FAIL);
  EXPECT_EQ(stmt, nullptr);
  agent->SetLocalDatabaseMode(0);
  EXPECT_EQ(prepare(u"SELECT * FROM PictureInfo", &stmt), E_FAIL);
  EXPECT_EQ(stmt, nullptr);
}

// Makes a database by path, checks that a second call keeps or replaces it depending on the
// overwrite flag, and then removes the template to see what fails. Opening a new database needs
// that template too, so the insert at the end fails as well.
TEST_F(DispatchTest, CreateDatabaseFromTemplateUsesTheTemplateBesideTheLibrary) {
  IAgent* agent = Open();
  const std::string target = DbFile("copy.db");
  // The call takes a Windows path, while RawDb opens the same file by its own path in target.
  const std::u16string win = WinPath(target);
  ASSERT_EQ(agent->CreateDatabaseFromTemplate(win.c_str(), FALSE), S_OK);
  EXPECT_EQ(RawDb(target).Int("SELECT count(*) FROM sqlite_master WHERE name = 'MusicInfo'"), 1);
  RawDb(target).Exec("INSERT INTO MusicInfo(mediaFullPath) VALUES('KEEP')");
  // An existing file stays as it is unless overwrite is asked for.
  ASSERT_EQ(agent->CreateDatabaseFromTemplate(win.c_str(), FALSE), S_OK);
  EXPECT_EQ(RawDb(target).Int("SELECT count(*) FROM MusicInfo"), 1);
  ASSERT_EQ(agent->CreateDatabaseFromTemplate(win.c_str(), TRUE), S_OK);
  // The row KEEP is gone, so overwriting starts again from the template instead of adding to the
  // file.
  EXPECT_EQ(RawDb(target).Int("SELECT count(*) FROM MusicInfo"), 0);
  // Without a template nothing can be made, and no database opens.
  std::filesystem::remove(ModuleDir() + "/QXDB.db");
  EXPECT_EQ(agent->CreateDatabaseFromTemplate(WinPath(DbFile("other.db")).c_str(), FALSE),
            E_FAIL);
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  EXPECT_EQ(agent->InsertRecord(r.get(), -1, 0), E_FAIL);
  // The database could not be opened, so the record was never tried and stays RS_NEW, not
  // RS_FAILED.
  EXPECT_EQ(r->GetRecordState(), RS_NEW);
}

// Inserts after Uninitialize and then destroys the object. The insert still works, and the row
// must be in the file once the last reference is gone.
TEST_F(DispatchTest, CallsAfterUninitializeDoNotOutliveTheObject) {
  IAgent* agent = Open();
  ASSERT_EQ(agent->Uninitialize(), S_OK);
  // The host may still call in; a connection opened now is closed by the
  // destructor while the engine still runs.
  Ref<IMediaLibraryRecord> r(NewRecord(TF_PictureInfo));
  SetText(r.get(), FID_PictureInfo_mediaFullPath, u"C:\\P.JPG");
  EXPECT_EQ(agent->InsertRecord(r.get(), -1, 0), S_OK);
  EXPECT_EQ(r->GetRecordState(), RS_INSERTED);
  // Released before the file is read, so the check covers what the destructor left on disk.
  // Clearing lib_ then keeps TearDown from releasing the object again.
  Release(lib_);
  lib_ = nullptr;
  EXPECT_EQ(RawDb(DbFile("QXDB_SUB_INFO.db")).Int("SELECT count(*) FROM PictureInfo"), 1);
}

}  // namespace
}  // namespace qxml_test
