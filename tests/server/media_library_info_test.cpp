// The small read-back methods of the library object.
#include <gtest/gtest.h>

#include "library_test_env.h"
#include "qxml/media_library.h"

namespace {

// Each test starts with a library initialized without a QXML.ini; those that need other settings
// call Reinitialize.
class InfoMethodsTest : public qxml_test::LibraryTest {
 protected:
  void SetUp() override {
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  }
  void TearDown() override { Release(lib_); }
  // The old object goes first and the new one is created after the file is written, so the new one
  // starts with these settings. Pointers taken from the old lib_ are no longer valid afterwards.
  void Reinitialize(const std::string& ini) {
    Release(lib_);
    WriteIni(ini);
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
  }
  CMediaLibrary* lib_ = nullptr;
};

TEST_F(InfoMethodsTest, MediaTypeOfFile) {
  // The three flags are passed on in this order. Each changes the answer for its own names: with
  // tra set, tra.xyz becomes music, and without it TRA.xyz has no type.
  struct Case {
    const char16_t* path;
    BOOL additional, tra, m4p;
    uint32_t type;
  } cases[] = {
      {u"C:\\a\\photo.jpg", 0, 0, 0, MEDIA_TYPE_PICTURE},
      {u"song.Mp3", 0, 0, 0, MEDIA_TYPE_MUSIC},
      {u"movie.dvr-ms", 0, 0, 0, MEDIA_TYPE_VIDEO},
      {u"README", 0, 0, 0, MEDIA_TYPE_NONE},
      {u"a.tiff", 0, 0, 0, MEDIA_TYPE_PICTURE},
      {u"a.tif", 0, 0, 0, MEDIA_TYPE_PICTURE},
      {u"list.WPL", 0, 0, 0, MEDIA_TYPE_PLAYLIST},
      {u"C:\\x.y\\link.lnk", 0, 0, 0, MEDIA_TYPE_SHORTCUT},
      {u"C:\\dir.jpg\\noext", 0, 0, 0, MEDIA_TYPE_NONE},  // the dot of a folder does not count
      {u"a.mp", 0, 0, 0, MEDIA_TYPE_NONE},                // whole extensions only
      {u"a.", 0, 0, 0, MEDIA_TYPE_NONE},
      {u"TRA.xyz", 0, 0, 0, MEDIA_TYPE_NONE},
      {u"tra.xyz", 0, 1, 0, MEDIA_TYPE_MUSIC},              // the path begins with TRA.
      {u"C:\\TRA.xyz", 0, 1, 0, MEDIA_TYPE_NONE},          // the path, not the file name
      {u"a.m4p", 0, 0, 1, MEDIA_TYPE_MUSIC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib_->GetMediaTypeOfFile(c.path, c.additional, c.tra, c.m4p), c.type)
        << qxml::Utf16ToUtf8(c.path);
  }
  // NULL gives 0 even with the three flags on.
  EXPECT_EQ(lib_->GetMediaTypeOfFile(nullptr, 1, 1, 1), 0u);
}

TEST_F(InfoMethodsTest, MediaTypeWithChangedLists) {
  // Music emptied; MKV only in the additional video list; JPG also in the
  // additional music list.
  Reinitialize("[Format]\nMusic=\n[AdditionalFormat]\nVideo=|MKV|\nMusic=|JPG|\n");
  EXPECT_EQ(lib_->GetMediaTypeOfFile(u"song.mp3", 0, 0, 0), 0u);
  // The m4p flag does not depend on the Music list, which is empty here.
  EXPECT_EQ(lib_->GetMediaTypeOfFile(u"a.m4p", 0, 0, 1), MEDIA_TYPE_MUSIC);
  EXPECT_EQ(lib_->GetMediaTypeOfFile(u"a.mkv", 0, 0, 0), 0u);
  EXPECT_EQ(lib_->GetMediaTypeOfFile(u"a.mkv", 1, 0, 0), MEDIA_TYPE_VIDEO);
  // The [Format] kind wins over the additional one.
  EXPECT_EQ(lib_->GetMediaTypeOfFile(u"a.jpg", 1, 0, 0), MEDIA_TYPE_PICTURE);
}

TEST_F(InfoMethodsTest, ExtensionList) {
  WCHAR buf[64];
  EXPECT_EQ(lib_->GetExtensionList(3, buf, 64), S_OK);
  EXPECT_EQ(std::u16string(buf), u"|WPL|");
  // The length counts the terminator: with 4 units, three characters of the list fit, "|MP",
  // followed by the zero.
  EXPECT_EQ(lib_->GetExtensionList(0, buf, 4), S_OK);
  EXPECT_EQ(std::u16string(buf), u"|MP");  // cut to len - 1 and terminated
  buf[0] = u'x';
  // One unit has room for the terminator alone, so the x is replaced by zero and the call still
  // succeeds.
  EXPECT_EQ(lib_->GetExtensionList(0, buf, 1), S_OK);
  EXPECT_EQ(buf[0], 0);
  struct Bad {
    int kind;
    WCHAR* dst;
    uint32_t len;
    HRESULT hr;
  } bad[] = {{5, buf, 64, E_FAIL}, {-1, buf, 64, E_FAIL}, {0, nullptr, 64, E_POINTER},
             {0, buf, 0, E_INVALIDARG}};
  // Each entry has one thing wrong: a kind outside the lists, no buffer, or a length without room
  // for a terminator.
  for (const Bad& b : bad) EXPECT_EQ(lib_->GetExtensionList(b.kind, b.dst, b.len), b.hr) << b.kind;
}

TEST_F(InfoMethodsTest, ThumbnailSize) {
  // A kind must be exactly one of the known bits. 0x30 is 0x10 and 0x20 together, 0xC000 is 0x4000
  // and 0x8000 together, and both are refused, as is 0.
  struct Case {
    uint32_t kind;
    HRESULT hr;
    uint32_t w, h;
  } cases[] = {{0x80, S_OK, 32, 32},       {0x10, S_OK, 160, 160},   {0x20, S_OK, 320, 320},
               {0x40, S_OK, 1000, 1000},   {0x4000, S_OK, 160, 160}, {0x8000, S_OK, 1000, 1000},
               {0x30, E_FAIL, 0, 0},       {0, E_FAIL, 0, 0},        {0xC000, E_FAIL, 0, 0}};
  for (const Case& c : cases) {
    // Starting from 7 shows that a refused kind still writes both sizes, as 0.
    uint32_t w = 7, h = 7;
    EXPECT_EQ(lib_->GetThumbnailSize(c.kind, &w, &h), c.hr) << c.kind;
    EXPECT_EQ(w, c.w) << c.kind;
    EXPECT_EQ(h, c.h) << c.kind;
  }
  uint32_t w = 0;
  EXPECT_EQ(lib_->GetThumbnailSize(0x10, &w, nullptr), E_POINTER);
  EXPECT_EQ(lib_->GetThumbnailSize(0x10, nullptr, &w), E_POINTER);
  // The medium picture size takes its width and height from separate keys, while the one key for
  // large videos sets both sides, giving 720 by 720.
  Reinitialize("[Scan]\nPicMediumThumbnailWidth=400\nPicMediumThumbnailHeight=300\n"
               "VideoLargeThumbnailSize=720\n");
  uint32_t h = 0;
  EXPECT_EQ(lib_->GetThumbnailSize(0x20, &w, &h), S_OK);
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 300u);
  EXPECT_EQ(lib_->GetThumbnailSize(0x8000, &w, &h), S_OK);
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 720u);
}

TEST_F(InfoMethodsTest, VideoDateTimeFormat) {
  int y = 5, m = 5, d = 5;
  EXPECT_EQ(lib_->GetVideoDateTimeFormat(&y, &m, &d), S_OK);
  // The three values start at 5, so a sum of 3 means they were written; it stands for 1 + 1 + 1.
  EXPECT_EQ(y + m + d, 3);
  EXPECT_EQ(lib_->GetVideoDateTimeFormat(&y, nullptr, &d), E_POINTER);
  // A value other than 0 is read as 1, so 7 comes back as 1. The month has no key here and keeps
  // its default of 1.
  Reinitialize("[Data Time Format]\nVideo_GLOBAL_MediaYear=0\nVideo_GLOBAL_MediaDate=7\n");
  EXPECT_EQ(lib_->GetVideoDateTimeFormat(&y, &m, &d), S_OK);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
}

TEST_F(InfoMethodsTest, FilterPathsAndDatabaseFolder) {
  const uint32_t count = lib_->GetFilterPathCount();
  ASSERT_GT(count, 0u);
  EXPECT_EQ(std::u16string(lib_->GetFilterPath(0)), u":\\USR\\");
  // Valid indexes end at count - 1. From count on the answer is an empty string and not NULL,
  // which the string constructor here could not take.
  EXPECT_EQ(std::u16string(lib_->GetFilterPath(count)), u"");
  EXPECT_EQ(std::u16string(lib_->GetFilterPath(0xFFFFFFFFu)), u"");
  WCHAR folder[1024];
  EXPECT_EQ(lib_->GetDatabaseFolder(folder), S_OK);
  EXPECT_EQ(std::u16string(folder), lib_->DatabaseFolder());
  // The folder comes with its closing backslash, so a file name can be appended directly.
  EXPECT_EQ(std::u16string(folder).back(), u'\\');
  EXPECT_EQ(lib_->GetDatabaseFolder(nullptr), E_POINTER);
}

TEST_F(InfoMethodsTest, UpgradeProgress) {
  // The 7 shows that the failing call still writes its result, as 0.
  int percent = 7;
  EXPECT_EQ(lib_->GetUpgradeProgress(&percent), E_FAIL);  // before any export
  EXPECT_EQ(percent, 0);
  // The large counts need arithmetic wider than 32 bits: 3000000000 times 100 is 300000000000, far
  // above 4294967295. One of three is 33.3 percent and is given as 33.
  struct Case {
    uint32_t done, total;
    int percent;
  } cases[] = {{1500, 3000, 50}, {0, 10, 0}, {3000000000u, 4000000000u, 75},
               {4294967295u, 4294967295u, 100}, {1, 3, 33}};
  for (const Case& c : cases) {
    lib_->SetUpgradeProgressForTest(c.done, c.total);
    EXPECT_EQ(lib_->GetUpgradeProgress(&percent), S_OK);
    EXPECT_EQ(percent, c.percent) << c.done << "/" << c.total;
  }
  EXPECT_EQ(lib_->GetUpgradeProgress(nullptr), E_POINTER);
}

TEST_F(InfoMethodsTest, ReservedSlots) {
  // The slots are called through their own interfaces because names repeat with different answers:
  // Reserved7 gives S_OK on extra and E_NOTIMPL on upgrade.
  IMediaLibraryExtra* extra = lib_;
  IDatabaseUpgrade* upgrade = lib_;
  IAgent* agent = lib_;
  EXPECT_EQ(extra->Reserved3(1), E_NOTIMPL);
  EXPECT_EQ(extra->Reserved5(1, 2), E_NOTIMPL);
  EXPECT_EQ(extra->Reserved7(), S_OK);
  EXPECT_EQ(extra->Reserved9(1, 2, 3, 4), S_OK);
  EXPECT_FALSE(upgrade->Reserved6(1, 2));
  EXPECT_EQ(upgrade->Reserved7(), E_NOTIMPL);
  EXPECT_EQ(agent->Reserved19(1, 2), S_OK);
}

TEST_F(InfoMethodsTest, ModulePrioritySlotsAreOneMethod) {
  IAgent* agent = lib_;
  IServerControl* control = lib_;
  // Whatever the method answers, both slots answer the same.
  EXPECT_EQ(agent->SetModulePriority(1), control->SetModulePriority(1));
}

}  // namespace
