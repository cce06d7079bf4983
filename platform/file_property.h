// The shell's column details of a music file, as the music pass reads them
// for M4A, M4P and AAC files: album, artist, genre, title, track, year and
// duration, each as text.
//
// The columns are read from the file itself: the MP4 atoms (the iTunes
// item list through TagLib, the duration from the movie header, so edits
// such as the encoder's priming samples are applied) or, for a raw AAC
// stream, the ADTS frame headers (the duration: 1024 samples a block) and an
// ID3v2 tag in front of them. Texts are converted strictly (malformed units
// become U+FFFD) and capped as the tag readers cap them. No shared state.
#ifndef QXML_PLATFORM_FILE_PROPERTY_H_
#define QXML_PLATFORM_FILE_PROPERTY_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// Seven texts, each unset until read: 0 artist, 1 title, 2 album, 3 year
// (decimal), 4 track number (decimal), 5 genre, 6 duration (decimal,
// 100-ns units).
struct MusicTagStrings {
  std::array<std::optional<std::u16string>, 7> tag;
};
// Unsets every entry.
void FreeMusicTagStrings(MusicTagStrings* tags);

// A shell column: property set and id.
struct ShellColumnId {
  GUID fmtid;
  DWORD pid;
};
// The music set {56A3372E-CE9C-11D2-9F0E-006097C686F6}, the summary
// information set {F29F85E0-4FF9-1068-AB91-08002B27B3D9} and the audio
// summary set {64440490-4C8B-11D1-8B70-080036B11A03}.
extern const GUID kFmtidMusic;
extern const GUID kFmtidSummaryInformation;
extern const GUID kFmtidAudioSummary;

class CFileProperty {
 public:
  CFileProperty();
  ~CFileProperty();
  CFileProperty(const CFileProperty&) = delete;
  CFileProperty& operator=(const CFileProperty&) = delete;

  // Forgets what an earlier Open read, then reads the file's columns. TRUE
  // when the file is an MP4 file or an ADTS stream; else FALSE, with the
  // reason in LastOpenError(). An MP4 file stays open (one descriptor,
  // TagLib's parse of it) for GetAttachedPicture until the next Open or the
  // end of the object.
  [[nodiscard]] BOOL Open(const std::string& posixPath);
  // S_OK after a successful Open; else HRESULT_FROM_WIN32 of the open error
  // or NS_E_INVALID_INPUT_FORMAT (platform/music_tags.h).
  HRESULT LastOpenError() const { return lastError_; }
  // The column's value as text; "" for a column the file does not hold or
  // when the reader is not open.
  std::u16string GetDetail(const ShellColumnId& column) const;
  // The seven columns, in the order album, artist, genre, title, track,
  // year, duration, each into its entry.
  void FillMusicTags(MusicTagStrings* tags) const;
  // For an open MP4 file, what ExtractWmAttachedPicture (platform/
  // music_tags.h) finds in it; FALSE with *data empty for an ADTS stream or
  // when the reader is not open.
  [[nodiscard]] BOOL GetAttachedPicture(std::vector<uint8_t>* data) const;

 private:
  struct OpenFile;
  std::unique_ptr<OpenFile> file_;
  bool open_ = false;
  HRESULT lastError_ = E_FAIL;
  // Column texts by (set, id) packed as set index * 256 + id.
  std::map<uint32_t, std::u16string> columns_;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_FILE_PROPERTY_H_
