// The tag readers of audio and video files, as the library's passes expect
// of the Windows Media metadata editor: file-level attributes by their
// Windows Media names, the content-protection test, the first attached
// picture and the RIFF length of a WAV file.
//
// Backed by TagLib. ASF files keep their attribute names as stored; every
// other format (ID3v2 and ID3v1, Xiph comments, RIFF INFO, MP4 atoms, APE)
// is read through one table that names, for each Windows Media attribute,
// the common tag key of TagLib's property map and the attribute's type.
// "Duration" is the exact length in 100-ns units wherever the container
// states it (the ASF play duration minus the preroll, the MP3 frame count of
// a Xing/Info header, the sample count of FLAC, WAV and AIFF), else TagLib's
// length in milliseconds.
//
// Every reader is bounded: a text longer than kMaxTagTextBytes or a picture
// longer than kMaxTagPictureBytes is treated as absent, and no declared
// length larger than the file is followed. Texts are converted strictly:
// malformed units become U+FFFD. Files are opened by their POSIX path, read
// only, never written. No shared state; any thread.
#ifndef QXML_PLATFORM_MUSIC_TAGS_H_
#define QXML_PLATFORM_MUSIC_TAGS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

constexpr size_t kMaxTagTextBytes = size_t{1} << 20;
constexpr size_t kMaxTagPictureBytes = size_t{16} << 20;

// The metadata editor's attribute types.
enum WMT_ATTR_DATATYPE : uint32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// The editor's answer for a file that is no media file it knows.
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BBBu);

// True for an open failure that may pass when tried again a moment later
// (the file is locked, busy, or the process is out of handles); false for a
// file that does not exist, cannot be read or is no media file.
bool IsTransientOpenFailure(HRESULT hr);

// One attribute of stream 0.
struct WMAttribute {
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::u16string text;   // WMT_TYPE_STRING
  uint64_t number = 0;   // DWORD, QWORD, WORD, BOOL
  std::array<uint8_t, 16> guid{};  // WMT_TYPE_GUID, as stored (Data1-3 little-endian)
};

// Opens a file and reads its file-level attributes by name. Open reads the
// file once; the read methods answer from what it found, and the file stays
// open (one descriptor, TagLib's parse of it) until Close for the
// content-protection test and the attached picture.
class CWMAttributeReader {
 public:
  CWMAttributeReader();
  ~CWMAttributeReader();
  CWMAttributeReader(const CWMAttributeReader&) = delete;
  CWMAttributeReader& operator=(const CWMAttributeReader&) = delete;

  // Closes first, then reads the file. S_OK when it is a media file TagLib
  // reads; HRESULT_FROM_WIN32 of the open error (ERROR_FILE_NOT_FOUND,
  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...) or
  // NS_E_INVALID_INPUT_FORMAT otherwise. A failed Open leaves the reader
  // closed.
  [[nodiscard]] HRESULT Open(const std::string& posixPath);
  // Always S_OK.
  HRESULT Close();
  bool IsOpen() const { return open_; }

  // out (cch units) is zero-filled first. S_OK with the text cut to cch - 1
  // units; E_FAIL when closed, absent or not a text. "WM/WMCollectionID" is
  // the GUID attribute of that name printed in upper-case hexadecimal in
  // braces; a text of that name is not found.
  [[nodiscard]] HRESULT GetStringAttribute(const char16_t* name, char16_t* out,
                                           uint16_t cch) const;
  // The attribute must be of type DWORD / QWORD; else E_FAIL.
  [[nodiscard]] HRESULT GetDwordAttribute(const char16_t* name, uint32_t* out) const;
  [[nodiscard]] HRESULT GetQwordAttribute(const char16_t* name, uint64_t* out) const;

  // WMIsContentProtected of the open file; E_FAIL when closed.
  [[nodiscard]] HRESULT IsContentProtected(BOOL* isProtected) const;
  // ExtractWmAttachedPicture of the open file; FALSE when closed.
  [[nodiscard]] BOOL GetAttachedPicture(std::vector<uint8_t>* data) const;

  // Every attribute read (for tests and the host).
  const std::map<std::u16string, WMAttribute>& Attributes() const { return attributes_; }

 private:
  struct OpenFile;
  bool open_ = false;
  std::map<std::u16string, WMAttribute> attributes_;
  std::unique_ptr<OpenFile> file_;
};

// TRUE in *isProtected for an ASF file with a content-encryption object (the
// standard or the extended one) and for an MP4 file whose sample entry is
// "drms"; FALSE for any other readable file. A file that cannot be read
// fails (the error as an HRESULT) and *isProtected is unchanged.
[[nodiscard]] HRESULT WMIsContentProtected(const std::string& posixPath, BOOL* isProtected);

// The first attached picture (ASF WM/Picture, ID3v2 APIC, FLAC or Xiph
// PICTURE, MP4 covr), its bytes as stored; an ASF "JPG" picture of type 0
// whose data lack the JPEG start marker gets FF D8 put before them. FALSE
// with *data empty when there is none (or it is above the cap).
[[nodiscard]] BOOL ExtractWmAttachedPicture(const std::string& posixPath,
                                            std::vector<uint8_t>* data);

// The length of a WAV file from its RIFF header, read here: the size of the
// outer chunk divided by the average bytes per second of its "fmt " chunk
// (16 bytes read), in whole seconds. FALSE when the file cannot be read,
// has no such chunk within its bounds or states 0 bytes per second.
[[nodiscard]] BOOL GetWaveDurationSeconds(const std::string& posixPath, uint64_t* seconds);

}  // namespace qxml

#endif  // QXML_PLATFORM_MUSIC_TAGS_H_
