// CMediaLibraryRecord: typed values, setter checks, SQL text builders, the
// split into one record per table and the text copy helper.
#include "data/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/query_result.h"
#include "data/schema.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/test_env.h"
#include "platform/text.h"
#include "qxml/result_codes.h"
#include "core/debug_log.h"

namespace {

// The debug switches are read from a registry store of the test's own.
qxml_test::TempDir g_registryDir;
// Must be declared after g_registryDir: globals in one source file are built in order, so the path
// exists here, and they are destroyed in reverse, so this guard goes before the directory does.
qxml_test::ScopedEnv g_registryEnv{"QXML_REGISTRY_DIR", g_registryDir.path()};

// Built SQL is compared as UTF-8 so that the expected text can be written as plain narrow
// literals.
std::string U8(const std::u16string& s) { return qxml::Utf16ToUtf8(s); }

// Holds the one reference a test takes on a new record.
class RecordRef {
 public:
  explicit RecordRef(DWORD mask) : r_(CMediaLibraryRecord::Create(mask)) {}
  ~RecordRef() {
    // The check matters when Create fails: a test that stops at its ASSERT still runs this
    // destructor.
    if (r_ != nullptr) r_->Release();
  }
  CMediaLibraryRecord* operator->() const { return r_; }
  CMediaLibraryRecord* get() const { return r_; }

 private:
  CMediaLibraryRecord* r_;
};

// The count passed on includes the closing NUL, as the setter demands: "x" is sent as 2 and the
// empty text as 1.
HRESULT SetText(CMediaLibraryRecord* r, DWORD id, const std::u16string& s) {
  return r->SetFieldValue_WSTR(id, s.c_str(), static_cast<DWORD>(s.size() + 1));
}

TEST(RecordTest, NewRecordState) {
  RecordRef r(TF_PictureInfo);
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->GetTableFlag(), 0x1u);
  EXPECT_EQ(r->GetRecordState(), RS_NEW);
  EXPECT_EQ(r->GetDirtyTableMask(), 0u);
  // -1 means that no key has been set.
  EXPECT_EQ(r->GetPrimaryKeyValue(), -1);
  EXPECT_EQ(r->GetDBKind(), 0u);
  EXPECT_EQ(r->SetDBKind(4), S_OK);
  EXPECT_EQ(r->GetDBKind(), 4u);
}

TEST(RecordTest, SetterChecksAndDirtyMask) {
  static const struct {
    DWORD id;
    HRESULT hr;
    DWORD dirty;
  } kCases[] = {
      {2, QXML_E_FIELD_NOT_ALLOWED, 0},    // _id: keys come from the database
      {1, QXML_E_FIELD_NOT_ALLOWED, 0},    // COUNT
      {39, QXML_E_FIELD_NOT_ALLOWED, 0},   // a MusicInfo field
      {0, QXML_E_FIELD_NOT_ALLOWED, 0},
      {319, QXML_E_FIELD_NOT_ALLOWED, 0},
      {10, S_OK, 0x1},
      {317, S_OK, 0x1},
  };
  for (const auto& c : kCases) {
    // Each of the four setters gets a fresh record, so an earlier call can't influence the next
    // result. The mask is compared only after the 32-bit setter.
    RecordRef r(TF_PictureInfo);
    EXPECT_EQ(r->SetFieldValue_DWORD(c.id, 5), c.hr) << c.id;
    EXPECT_EQ(r->GetDirtyTableMask(), c.dirty) << c.id;
    RecordRef r64(TF_PictureInfo);
    EXPECT_EQ(r64->SetFieldValue_INT64(c.id, 5), c.hr) << c.id;
    RecordRef rt(TF_PictureInfo);
    EXPECT_EQ(SetText(rt.get(), c.id, u"x"), c.hr) << c.id;
    RecordRef rb(TF_PictureInfo);
    const BYTE b = 1;
    EXPECT_EQ(rb->SetFieldValue_BLOB(c.id, &b, 1), c.hr) << c.id;
  }
  // A refused value still marks its table once the field is known.
  RecordRef r(TF_PictureInfo);
  // Field 7 belongs to this table, so the refusal comes from the null pointer with a count of 1.
  // The mask is therefore marked before the value is checked.
  EXPECT_EQ(r->SetFieldValue_WSTR(7, nullptr, 1), QXML_E_FIELD_NOT_ALLOWED);
  EXPECT_EQ(r->GetDirtyTableMask(), 0x1u);
  RecordRef rb(TF_ThumbnailSmall);
  // A null blob is refused because its size is 3; with size 0 it is accepted, as
  // ExactValuesRoundTrip shows.
  EXPECT_EQ(rb->SetFieldValue_BLOB(286, nullptr, 3), QXML_E_FIELD_NOT_ALLOWED);
  EXPECT_EQ(rb->GetDirtyTableMask(), 0x20000u);
}

// Two failures must stay apart: NOT_SET means that the record's tables know the field but it holds
// no value of that kind, NOT_ALLOWED that the field belongs to none of them.
TEST(RecordTest, GetterResults) {
  RecordRef r(TF_PictureInfo);
  DWORD v = 0x55;
  EXPECT_EQ(r->GetFieldValue_DWORD(10, &v), QXML_E_FIELD_NOT_SET);
  EXPECT_EQ(r->GetFieldValue_DWORD(1, &v), QXML_E_FIELD_NOT_SET);  // COUNT is known everywhere
  EXPECT_EQ(r->GetFieldValue_DWORD(39, &v), QXML_E_FIELD_NOT_ALLOWED);
  // The failed reads left the caller's variable as it was.
  EXPECT_EQ(v, 0x55u);
  EXPECT_EQ(r->GetFieldValue_DWORD(10, nullptr), E_POINTER);
  // All bits set is an ordinary value here, not a marker for a missing one.
  ASSERT_EQ(r->SetFieldValue_DWORD(10, 0xFFFFFFFFu), S_OK);
  EXPECT_EQ(r->GetFieldValue_DWORD(10, &v), S_OK);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // Each kind has its own map: a 32-bit value is not a 64-bit one.
  uint64_t w = 0;
  EXPECT_EQ(r->GetFieldValue_INT64(10, &w), QXML_E_FIELD_NOT_SET);
  const WCHAR* t = nullptr;
  DWORD cch = 0;
  EXPECT_EQ(r->GetFieldValue_WSTR(10, &t, &cch), QXML_E_FIELD_NOT_SET);
  BYTE* d = nullptr;
  EXPECT_EQ(r->GetFieldValue_BLOB(10, &d, &cch), QXML_E_FIELD_NOT_SET);
  // The row reader sets COUNT and keys through the unchecked setter.
  EXPECT_EQ(r->SetFieldValue_DWORD_Any(2, 7), S_OK);
  EXPECT_EQ(r->GetFieldValue_DWORD(2, &v), S_OK);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(r->SetDWORDInternal(1, 42), S_OK);
  EXPECT_EQ(r->GetFieldValue_DWORD(1, &v), S_OK);
  EXPECT_EQ(v, 42u);
  // This setter skips the ban on COUNT and keys but still refuses a field of a foreign table.
  EXPECT_EQ(r->SetDWORDInternal(39, 1), QXML_E_FIELD_NOT_ALLOWED);
  // The unchecked setter still marks the key's table written.
  RecordRef fresh(TF_PictureInfo);
  EXPECT_EQ(fresh->SetFieldValue_DWORD_Any(2, 7), S_OK);
  EXPECT_EQ(fresh->GetDirtyTableMask(), 0x1u);
  RecordRef count(TF_PictureInfo);
  EXPECT_EQ(count->SetDWORDInternal(1, 3), S_OK);
  EXPECT_EQ(count->GetDirtyTableMask(), 0u);  // COUNT belongs to no table
}

TEST(RecordTest, ExactValuesRoundTrip) {
  RecordRef r(TF_MusicInfo | TF_ThumbnailAlbumArt);
  // Only the top and bottom bits are set, so a cut to 32 bits or a detour through a double would
  // show: a double can't hold both.
  const uint64_t big = 0x8000000000000001ull;
  // Two characters outside the BMP take a surrogate pair each, so the stored length counts UTF-16
  // units and not characters.
  std::u16string nonBmp = u"A\U0001F3B5\U00010348 O'Brien";
  std::u16string longText(20000, u'x');
  longText[19999] = u'\'';
  ASSERT_EQ(r->SetFieldValue_DWORD(49, 0xFFFFFFFFu), S_OK);
  ASSERT_EQ(r->SetFieldValue_INT64(45, big), S_OK);
  ASSERT_EQ(SetText(r.get(), 41, nonBmp), S_OK);
  ASSERT_EQ(SetText(r.get(), 44, longText), S_OK);
  ASSERT_EQ(r->SetFieldValue_BLOB(278, nullptr, 0), S_OK);  // zero-length blob

  uint64_t w = 0;
  EXPECT_EQ(r->GetFieldValue_INT64(45, &w), S_OK);
  EXPECT_EQ(w, big);
  std::u16string got;
  EXPECT_EQ(GetFieldText(r.get(), 41, &got), S_OK);
  EXPECT_EQ(got, nonBmp);
  EXPECT_EQ(GetFieldText(r.get(), 44, &got), S_OK);
  EXPECT_EQ(got, longText);
  BYTE* d = nullptr;
  // Preset to 7 so that the zero below must have been written by the getter.
  DWORD size = 7;
  EXPECT_EQ(r->GetFieldValue_BLOB(278, &d, &size), S_OK);
  // An empty blob still hands out a non-null pointer, though there are no bytes to read behind it.
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(size, 0u);

  // One id may hold a value of each kind at once.
  EXPECT_EQ(r->SetFieldValue_INT64(49, 9), S_OK);
  DWORD v = 0;
  EXPECT_EQ(r->GetFieldValue_DWORD(49, &v), S_OK);
  // The 64-bit 9 stored under the same id has not replaced the 32-bit value.
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST(RecordTest, TextSetterLengths) {
  RecordRef r(TF_MusicInfo);
  const WCHAR buf[8] = u"abc";
  // A caller's buffer larger than the text: the text ends at its NUL.
  ASSERT_EQ(r->SetFieldValue_WSTR(41, buf, 8), S_OK);
  const WCHAR* t = nullptr;
  DWORD cch = 0;
  ASSERT_EQ(r->GetFieldValue_WSTR(41, &t, &cch), S_OK);
  // Three letters and the NUL make 4, although the caller passed 8.
  EXPECT_EQ(cch, 4u);
  // A count that leaves out the NUL is refused, never cut; the old value
  // stays.
  static const DWORD kShort[] = {0, 1, 3};
  for (DWORD n : kShort) {
    EXPECT_EQ(r->SetFieldValue_WSTR(41, u"wxyz", n), E_INVALIDARG) << n;
  }
  ASSERT_EQ(r->GetFieldValue_WSTR(41, &t, &cch), S_OK);
  EXPECT_EQ(std::u16string(t), u"abc");
  // The empty text.
  ASSERT_EQ(r->SetFieldValue_WSTR(41, u"", 1), S_OK);
  ASSERT_EQ(r->GetFieldValue_WSTR(41, &t, &cch), S_OK);
  // The empty text is a stored value with a count of 1 for its NUL, unlike a field that was never
  // set.
  EXPECT_EQ(cch, 1u);
  EXPECT_EQ(t[0], 0);
}

TEST(RecordTest, HandedOutBuffersStayValid) {
  RecordRef r(TF_MusicInfo);
  ASSERT_EQ(SetText(r.get(), 44, u"C:\\MUSIC\\A.MP3"), S_OK);
  const WCHAR* path = nullptr;
  DWORD cch = 0;
  ASSERT_EQ(r->GetFieldValue_WSTR(44, &path, &cch), S_OK);
  // Setting many other fields moves no stored text.
  for (DWORD id = 40; id <= 77; ++id) {
    if (id != 44) r->SetFieldValue_DWORD(id, id);
    if (id != 44 && id != 39) SetText(r.get(), id, u"other");
  }
  // Reads through the pointer obtained before the loop, so a text that had moved would show up
  // here.
  EXPECT_EQ(std::u16string(path), u"C:\\MUSIC\\A.MP3");
  // Setting a field from its own handed-out buffer keeps the text.
  ASSERT_EQ(r->SetFieldValue_WSTR(44, path, cch), S_OK);
  std::u16string got;
  EXPECT_EQ(GetFieldText(r.get(), 44, &got), S_OK);
  EXPECT_EQ(got, u"C:\\MUSIC\\A.MP3");
}

TEST(RecordTest, EnumerationsAppendInIdOrder) {
  RecordRef r(TF_PictureInfo);
  ASSERT_EQ(r->SetFieldValue_DWORD(31, 3), S_OK);
  ASSERT_EQ(r->SetFieldValue_DWORD(10, 1), S_OK);
  ASSERT_EQ(SetText(r.get(), 7, u"ab"), S_OK);
  ASSERT_EQ(SetText(r.get(), 4, u""), S_OK);
  ASSERT_EQ(r->SetFieldValue_INT64(8, 1ull << 40), S_OK);

  // The leading 99 shows that the call appends to the caller's vectors and doesn't clear them.
  std::vector<DWORD> ids = {99};
  std::vector<DWORD> values = {99};
  EXPECT_EQ(r->GetDWORDFields(&ids, &values), S_OK);
  // Field 31 was set before field 10, yet ids come out ascending.
  EXPECT_EQ(ids, (std::vector<DWORD>{99, 10, 31}));
  EXPECT_EQ(values, (std::vector<DWORD>{99, 1, 3}));

  std::vector<DWORD> tids, cchs;
  std::vector<const WCHAR*> texts;
  EXPECT_EQ(r->GetStringFields(&tids, &texts, &cchs), S_OK);
  EXPECT_EQ(tids, (std::vector<DWORD>{4, 7}));
  EXPECT_EQ(cchs, (std::vector<DWORD>{1, 3}));

  static const struct {
    HRESULT (CMediaLibraryRecord::*fn)(DWORD*, DWORD*);
    // Bytes of the values alone, without ids. Two DWORDs take 2 * 4 = 8; the texts "ab" and ""
    // take (3 + 1) units of 2 bytes, also 8, so the NULs are counted.
    DWORD bytes;
    DWORD count;
  } kSizes[] = {
      {&CMediaLibraryRecord::GetDWORDFieldsSize, 8, 2},
      {&CMediaLibraryRecord::GetINT64FieldsSize, 8, 1},
      {&CMediaLibraryRecord::GetStringFieldsSize, 8, 2},  // texts of 2 and 0 characters
      {&CMediaLibraryRecord::GetBlobFieldsSize, 0, 0},
  };
  for (const auto& c : kSizes) {
    // Preset to 77 so that the blob row proves both outputs are written even when there is nothing
    // to count.
    DWORD bytes = 77, count = 77;
    EXPECT_EQ((r.get()->*c.fn)(&bytes, &count), S_OK);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(count, c.count);
  }
}

TEST(RecordTest, InsertTextBuilder) {
  RecordRef r(TF_PictureInfo | TF_ThumbnailSmall);
  ASSERT_EQ(SetText(r.get(), 7, u"C:\\PICS\\O'BRIEN.JPG"), S_OK);
  ASSERT_EQ(SetText(r.get(), 4, u"O'Brien.jpg"), S_OK);
  ASSERT_EQ(r->SetFieldValue_DWORD(10, 0xFFFFFFFFu), S_OK);
  const BYTE jpeg[] = {0xFF, 0xD8, 0xFF};
  ASSERT_EQ(r->SetFieldValue_BLOB(286, jpeg, 3), S_OK);

  std::u16string cols, vals;
  ASSERT_EQ(r->BuildInsertColumnsAndValues(&cols, &vals), S_OK);
  // Columns are grouped by kind, texts first and blobs last, and sorted by id within a kind.
  // Values must follow the same order, since the two strings are paired only by position.
  EXPECT_EQ(U8(cols), "\"mediaName\",\"mediaFullPath\",\"mediaRating\",\"thumbnail\"");
  // Quotes inside a text are doubled, a DWORD is written as a signed number, so 0xFFFFFFFF becomes
  // -1, and a blob leaves a ? to be bound later.
  EXPECT_EQ(U8(vals), "'O''Brien.jpg','C:\\PICS\\O''BRIEN.JPG',-1,?");
  DWORD n = 0, id = 0;
  ASSERT_EQ(r->GetBlobParamCount(&n), S_OK);
  ASSERT_EQ(n, 1u);
  // The index is the position of the ? in the statement, which tells the caller which field's
  // bytes to bind there; an index past the last one fails.
  ASSERT_EQ(r->GetBlobParamId(0, &id), S_OK);
  EXPECT_EQ(id, 286u);
  EXPECT_EQ(r->GetBlobParamId(1, &id), E_FAIL);
  // A second build replaces the queue: a statement binds its own blobs only.
  ASSERT_EQ(r->BuildInsertColumnsAndValues(&cols, &vals), S_OK);
  ASSERT_EQ(r->GetBlobParamCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  BYTE* data = nullptr;
  DWORD size = 0;
  EXPECT_EQ(r->GetBlobData(286, &data), S_OK);
  EXPECT_EQ(r->GetBlobSize(286, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[1], 0xD8);
  EXPECT_EQ(r->GetBlobData(278, &data), E_FAIL);
  EXPECT_EQ(r->GetBlobSize(278, &size), E_FAIL);
  // 0x1 for PictureInfo and 0x20000 for ThumbnailSmall: building the text doesn't clear the marks.
  EXPECT_EQ(r->GetDirtyTableMask(), 0x20001u);
}

TEST(RecordTest, ValuesAreWrittenSafely) {
  // Each quote is doubled and the whole is wrapped in a pair, so a text of two quotes becomes 2 *
  // 2 + 2 = 6 of them.
  static const struct {
    const char16_t* text;
    const char* sql;
  } kTexts[] = {
      {u"plain", "'plain'"},
      {u"''", "''''''"},
      // A lone high surrogate before a quote would swallow the quote in
      // SQLite's decoder: it becomes U+FFFD first.
      {u"a\xD800'; DROP TABLE MusicInfo; --", "'a\xEF\xBF\xBD''; DROP TABLE MusicInfo; --'"},
      {u"\xDC00x", "'\xEF\xBF\xBDx'"},
      {u"\U0001F3B5'", "'\xF0\x9F\x8E\xB5'''"},  // a pair is kept
  };
  for (const auto& c : kTexts) {
    RecordRef r(TF_MusicInfo);
    ASSERT_EQ(SetText(r.get(), 41, c.text), S_OK);
    std::u16string cols, vals;
    ASSERT_EQ(r->BuildInsertColumnsAndValues(&cols, &vals), S_OK);
    EXPECT_FALSE(qxml::HasLoneSurrogate(vals));
    EXPECT_EQ(U8(vals), c.sql);
  }
  // A long text is written whole: no buffer limits the statement.
  RecordRef big(TF_MusicInfo);
  std::u16string longText(20000, u'x');
  longText[10000] = u'\'';
  ASSERT_EQ(SetText(big.get(), 44, longText), S_OK);
  std::u16string cols, vals;
  ASSERT_EQ(big->BuildInsertColumnsAndValues(&cols, &vals), S_OK);
  // 20000 characters, one more for the doubled quote and two for the enclosing pair.
  EXPECT_EQ(vals.size(), 20000u + 1 + 2);
  // The opening quote shifts the text by one, so position 10000 holds character 9999, followed by
  // the doubled quote and the next x.
  EXPECT_EQ(vals.substr(10000, 4), u"x''x");

  static const struct {
    // SQLite integers are signed 64-bit, so values from 0x8000000000000000 up are written as the
    // negative number with the same bits.
    uint64_t value;
    const char* sql;
  } kNumbers[] = {{0, "0"},
                  {0x7FFFFFFFFFFFFFFFull, "9223372036854775807"},
                  {0x8000000000000000ull, "-9223372036854775808"},
                  {0xFFFFFFFFFFFFFFFFull, "-1"}};
  for (const auto& c : kNumbers) {
    RecordRef r(TF_MusicInfo);
    ASSERT_EQ(r->SetFieldValue_INT64(45, c.value), S_OK);
    std::u16string a;
    ASSERT_EQ(r->BuildUpdateAssignments(&a), S_OK);
    EXPECT_EQ(U8(a), std::string("\"mediaSize\"=") + c.sql);
  }
}

TEST(RecordTest, UpdateBuilderAndEmptyRecords) {
  RecordRef r(TF_Schedule);
  ASSERT_EQ(SetText(r.get(), 180, u"dev"), S_OK);
  ASSERT_EQ(r->SetFieldValue_DWORD(182, 44), S_OK);
  ASSERT_EQ(r->SetFieldValue_INT64(174, 5), S_OK);
  std::u16string a;
  ASSERT_EQ(r->BuildUpdateAssignments(&a), S_OK);
  // Field 174 comes last despite having the lowest id, because 64-bit values follow texts and
  // DWORDs. The trailing spaces belong to the column names, and only the double quotes keep them
  // in SQL.
  EXPECT_EQ(U8(a), "\"VideoDev \"='dev',\"CountryCode \"=44,\"StartTime\"=5");

  RecordRef empty(TF_MusicInfo);
  std::u16string cols, vals;
  EXPECT_EQ(empty->BuildInsertColumnsAndValues(&cols, &vals), E_FAIL);
  EXPECT_EQ(empty->BuildUpdateAssignments(&a), E_FAIL);
  // `a` still held the assignments of the build above, so a failing build empties its output and
  // no stale text can reach a statement.
  EXPECT_TRUE(cols.empty() && vals.empty() && a.empty());
}

TEST(RecordTest, SplitToSingleRecord) {
  RecordRef r(TF_PictureInfo | TF_ThumbnailSmall);
  ASSERT_EQ(SetText(r.get(), 283, u"C:\\A.JPG"), S_OK);
  ASSERT_EQ(r->SetFieldValue_DWORD(284, 160), S_OK);
  ASSERT_EQ(r->SetFieldValue_INT64(285, 99), S_OK);
  const BYTE b[] = {1, 2};
  ASSERT_EQ(r->SetFieldValue_BLOB(286, b, 2), S_OK);
  // 281 is the key of ThumbnailSmall, which takes the unchecked setter; the part below must report
  // it as its primary key.
  ASSERT_EQ(r->SetFieldValue_DWORD_Any(281, 12), S_OK);
  // A PictureInfo value stored without marking its table.
  r->SetFieldValue_DWORD(10, 3);
  // Replaces the mask instead of adding to it, which drops the 0x1 that the line above has just
  // set. The split goes by this mask, so the PictureInfo value yields no part.
  r->SetDirtyTableMask(0x20000);

  static const struct {
    // Leaves out 64-bit values and blobs; texts and DWORDs are copied either way.
    bool skipWide;
    DWORD dwords;
    DWORD int64s;
    DWORD blobs;
  } kCases[] = {{false, 2, 1, 1}, {true, 2, 0, 0}};
  for (const auto& c : kCases) {
    std::vector<IMediaLibraryRecord*> parts;
    ASSERT_EQ(r->SplitToSingleRecord(&parts, c.skipWide), S_OK);
    ASSERT_EQ(parts.size(), 1u);
    auto* p = static_cast<CMediaLibraryRecord*>(parts[0]);
    EXPECT_EQ(p->GetTableFlag(), 0x20000u);
    EXPECT_EQ(p->GetPrimaryKeyValue(), 12);
    // Copying values into a part doesn't mark it as written, so a part starts with a clean mask
    // and as a new record.
    EXPECT_EQ(p->GetDirtyTableMask(), 0u);
    EXPECT_EQ(p->GetRecordState(), RS_NEW);
    DWORD bytes = 0, count = 0;
    p->GetDWORDFieldsSize(&bytes, &count);
    // The two are the key 281 and the width field 284; the source's field 10 belongs to the other
    // table and must not come along.
    EXPECT_EQ(count, c.dwords);
    p->GetINT64FieldsSize(&bytes, &count);
    EXPECT_EQ(count, c.int64s);
    p->GetBlobFieldsSize(&bytes, &count);
    EXPECT_EQ(count, c.blobs);
    std::u16string path;
    EXPECT_EQ(GetFieldText(p, 283, &path), S_OK);
    EXPECT_EQ(path, u"C:\\A.JPG");
    // The caller owns one reference to each part.
    p->Release();
  }

  // Both tables dirty: one part each, in ascending bit order.
  r->SetDirtyTableMask(0x20001);
  std::vector<IMediaLibraryRecord*> parts;
  ASSERT_EQ(r->SplitToSingleRecord(&parts, false), S_OK);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->GetTableFlag(), 0x1u);
  EXPECT_EQ(parts[1]->GetTableFlag(), 0x20000u);
  // Only the thumbnail table has a key, and its 12 must not turn up in the PictureInfo part.
  EXPECT_EQ(static_cast<CMediaLibraryRecord*>(parts[0])->GetPrimaryKeyValue(), -1);
  for (auto* p : parts) p->Release();

  // Nothing dirty: nothing to split.
  r->SetDirtyTableMask(0);
  // The vector still holds pointers to the parts released above.
  parts.clear();
  ASSERT_EQ(r->SplitToSingleRecord(&parts, false), S_OK);
  EXPECT_TRUE(parts.empty());
}

TEST(RecordTest, InterfaceAndReferences) {
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_MusicInfo);
  ASSERT_NE(r, nullptr);
  IMediaLibraryRecord* face = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IMediaLibraryRecord, reinterpret_cast<void**>(&face)), S_OK);
  EXPECT_EQ(face, static_cast<IMediaLibraryRecord*>(r));
  EXPECT_EQ(r->RefCount(), 2);
  // A non-null start value shows that a failed query sets the pointer to null, as COM requires.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(r->QueryInterface(IID_IQueryResult, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  void* unk = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IUnknown, &unk), S_OK);
  EXPECT_EQ(unk, r->NonDelegatingFace());  // the object's own unknown
  EXPECT_EQ(r->RefCount(), 3);
  // Create and two successful queries make three references. All faces share one count, so the one
  // obtained through `unk` can be given back through `r`.
  EXPECT_EQ(face->Release(), 2u);
  EXPECT_EQ(r->Release(), 1u);
  EXPECT_EQ(r->Release(), 0u);
}

TEST(RecordTest, RecordOutlivesFieldMaps) {
  RecordRef r(TF_MusicInfo);
  // The record was created while the maps existed and must go on finding its fields and column
  // names without them.
  FreeFieldNameMaps();
  EXPECT_EQ(SetText(r.get(), 44, u"C:\\X.MP3"), S_OK);
  std::u16string cols, vals;
  EXPECT_EQ(r->BuildInsertColumnsAndValues(&cols, &vals), S_OK);
  // The maps are shared by the whole process, so they are rebuilt for the tests that run after
  // this one.
  InitFieldNameMaps();
}

TEST(RecordTest, CopyFieldTextNeverOverruns) {
  RecordRef r(TF_MusicInfo);
  ASSERT_EQ(SetText(r.get(), 44, u"ABCDE"), S_OK);
  static const struct {
    DWORD id;
    // Counted in units including the NUL: "ABCDE" fits in 6 but not in 5, and then the buffer gets
    // an empty text, not a shortened one.
    size_t capacity;
    HRESULT hr;
    const char16_t* text;
  } kCases[] = {
      {44, 6, S_OK, u"ABCDE"},
      {44, 1024, S_OK, u"ABCDE"},
      {44, 5, HRESULT_FROM_WIN32(qxml::ERROR_INSUFFICIENT_BUFFER), u""},
      {44, 1, HRESULT_FROM_WIN32(qxml::ERROR_INSUFFICIENT_BUFFER), u""},
      {41, 16, QXML_E_FIELD_NOT_SET, u""},
      {2, 16, QXML_E_FIELD_NOT_ALLOWED, u""},
  };
  for (const auto& c : kCases) {
    // Larger than the biggest capacity, 1024, so that the unit just past the stated end can be
    // inspected.
    WCHAR buf[1030];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(CopyFieldText(r.get(), c.id, buf, c.capacity), c.hr) << c.capacity;
    // Reads up to the first NUL, so every failure in the table must have terminated the buffer
    // too.
    EXPECT_EQ(std::u16string(buf), c.text);
    EXPECT_EQ(buf[c.capacity], u'#') << "wrote past the buffer";
  }
  WCHAR one[1];
  // With no room even for the NUL, nothing can be written, so this counts as a bad argument.
  EXPECT_EQ(CopyFieldText(r.get(), 44, one, 0), E_INVALIDARG);
  EXPECT_EQ(CopyFieldText(nullptr, 44, one, 1), E_INVALIDARG);
}

TEST(RecordTest, DumpRefTracesLiveObjects) {
  qxml_test::TempDir dir;
  qxml_test::ScopedEnv log("QXML_DEBUG_LOG", dir / "debug.log");
  {
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"DumpMsg", 1), qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"DumpRef", 1), qxml::ERROR_SUCCESS);
  }
  // The switches are kept once read, so the registry values must be written before this call to
  // take effect.
  qxml::ResetDebugSwitchesForTest();
  ASSERT_TRUE(qxml::IsDumpRefEnabled());
  // Counts are compared with this starting point because other objects may be alive in the
  // process.
  const int32_t records = CMediaLibraryRecord::LiveCountForTest();
  const int32_t results = CQueryResult::LiveCountForTest();
  CQueryResult* q = CQueryResult::Create(u"CQueryResult");
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(TF_MusicInfo);
  EXPECT_EQ(CMediaLibraryRecord::LiveCountForTest(), records + 1);
  EXPECT_EQ(CQueryResult::LiveCountForTest(), results + 1);
  // Adopt takes over the reference from Create, where Append would add its own, so the test must
  // not release `r`. Releasing `q` then destroys both objects.
  EXPECT_EQ(q->Adopt(r), S_OK);
  q->Release();
  EXPECT_EQ(CMediaLibraryRecord::LiveCountForTest(), records);
  EXPECT_EQ(CQueryResult::LiveCountForTest(), results);
  {
    qxml::RegKey key;
    // EXPECT, not ASSERT: a failure here must not leave the function before the switches are
    // reset, or later tests might run with tracing on.
    EXPECT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    EXPECT_EQ(key.SetDword(u"DumpMsg", 0), qxml::ERROR_SUCCESS);
    EXPECT_EQ(key.SetDword(u"DumpRef", 0), qxml::ERROR_SUCCESS);
  }
  qxml::ResetDebugSwitchesForTest();

  const std::string text = qxml_test::ReadTextFile(dir / "debug.log");
  static const char* const kLines[] = {
      "** CQueryResult ref = ", "@@ CMediaLibraryRecord ref = ", "@@ ~CMediaLibraryRecord ref = ",
      "** ~CQueryResult ref = "};
  size_t at = 0;
  for (const char* line : kLines) {
    // Each search starts at the previous hit, which checks the order as well: the record's
    // destructor line must come before that of the result holding it. The ~ keeps the creation and
    // destruction patterns from matching each other.
    at = text.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in:\n" << text;
    if (at == std::string::npos) break;
  }
}

}  // namespace
