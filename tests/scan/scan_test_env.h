// Fixture of the scan tests: a library object in local mode over a
// database of its own (tests/data/dispatch_test_env.h), a folder of
// pictures made at test time, and helpers to scan a file and read back
// the rows it wrote.
#ifndef QXML_TESTS_SCAN_SCAN_TEST_ENV_H_
#define QXML_TESTS_SCAN_SCAN_TEST_ENV_H_

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "data/dispatch_test_env.h"
#include "media/image_fixtures.h"
#include "platform/image.h"

namespace qxml_test {

namespace img = qxml::test;

class ScanTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    mkdir(PicDir().c_str(), 0755);
  }

  // INI text with extra lines appended to their sections.
  std::string IniWith(const std::string& scanLines) const {
    return IniText() + "[Scan]\n" + scanLines;
  }

  std::string PicDir() const { return root_ / "pics"; }
  std::string PicPath(const std::string& name) const { return PicDir() + "/" + name; }
  // Writes bytes as pics/name and returns the file's Windows path.
  std::u16string WritePicture(const std::string& name, const img::Bytes& bytes) {
    EXPECT_TRUE(img::WriteFile(PicPath(name), bytes));
    return WinPath(PicPath(name));
  }
  // Sets the file's last-write time (seconds since 1970).
  static void SetModifyTime(const std::string& posix, int64_t unixSeconds) {
    timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(utimes(posix.c_str(), tv), 0);
  }

  // A camera-like JPEG: gradient pixels, EXIF Make, Model and
  // DateTimeOriginal and, when thumb is not empty, that embedded thumbnail.
  static img::Bytes CameraJpeg(int w, int h, const img::Bytes& thumb, const std::string& scratch) {
    img::Bytes jpeg = img::WriteJpeg(img::MakeGradient(w, h));
    EXPECT_TRUE(img::WriteFile(scratch, jpeg));
    EXPECT_TRUE(img::WriteMetadata(scratch,
                                   {{"Exif.Image.Make", "Canon", ""},
                                    {"Exif.Image.Model", "Canon EOS 80D", ""},
                                    {"Exif.Photo.DateTimeOriginal", "2016:07:14 10:20:30", ""}},
                                   thumb));
    return img::ReadFile(scratch);
  }
  static img::Bytes SmallJpeg(int w, int h) { return img::WriteJpeg(img::MakeGradient(w, h)); }

  // ScanMediaEx; the list (possibly empty) is released here and the number
  // of records it held returned in *records.
  HRESULT Scan(const std::u16string& path, DWORD mask, BOOL commitNow = TRUE,
               DBLocation location = -1, DWORD* records = nullptr) {
    IRecordList* list = nullptr;
    const HRESULT hr = lib_->ScanMediaEx(path.c_str(), &list, commitNow, mask, location);
    DWORD n = 0;
    if (list != nullptr) {
      list->GetCount(&n);
      list->Release();
    }
    if (records != nullptr) *records = n;
    return hr;
  }

  // The stored rows of one table by path (sql WHERE on mediaFullPath).
  std::vector<IMediaLibraryRecord*> RowsOf(const char16_t* table, DWORD flag, DBKind kind,
                                           const std::u16string& upperPath,
                                           DBLocation location = -1) {
    return Rows(
        std::u16string(u"SELECT * FROM ") + table + u" WHERE mediaFullPath = '" + upperPath + u"'",
        flag, location, kind);
  }
  size_t CountOf(const char16_t* table, DBKind kind, DBLocation location = -1) {
    std::vector<IMediaLibraryRecord*> rows =
        Rows(std::u16string(u"SELECT COUNT(*) AS COUNT FROM ") + table, 0, location, kind);
    const DWORD n = rows.empty() ? 0 : Dword(rows[0], FID_COUNT, 0);
    ReleaseAll(&rows);
    return n;
  }

  // The size of the JPEG in a thumbnail blob (0 x 0 when it does not
  // decode).
  static qxml::ImageSize BlobSize(IMediaLibraryRecord* r, DWORD blobField) {
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FAILED(r->GetFieldValue_BLOB(blobField, &data, &size)) || size == 0) return {};
    std::unique_ptr<qxml::Bitmap> b = qxml::Bitmap::FromMemory(data, size);
    if (!b) return {};
    return {b->GetWidth(), b->GetHeight()};
  }
  static std::vector<uint8_t> Blob(IMediaLibraryRecord* r, DWORD blobField) {
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FAILED(r->GetFieldValue_BLOB(blobField, &data, &size))) return {};
    return std::vector<uint8_t>(data, data + size);
  }
};

}  // namespace qxml_test

#endif  // QXML_TESTS_SCAN_SCAN_TEST_ENV_H_
