// Bounded readers of the container facts the tag readers need and TagLib
// does not give exactly: the ASF header (play duration, preroll, content
// encryption), the MP4 movie header and sample entries, the ADTS frame
// headers of a raw AAC stream and the chunks of a RIFF file. Every length
// read from a file is checked against the file (and the enclosing object)
// before it is followed; nothing here allocates by a declared length.
#ifndef QXML_PLATFORM_MEDIA_CONTAINERS_H_
#define QXML_PLATFORM_MEDIA_CONTAINERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// A file open for reading by offset. Not copyable; closes itself. Small
// reads are answered from a window of the file read at once (the box and
// object walks read a few bytes at a time), so an object is used by one
// thread at a time.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  // Opens a regular file (a FIFO or device never blocks the open). 0 or the
  // platform status (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
  DWORD Open(const std::string& posixPath);
  uint64_t Size() const { return size_; }
  // Exactly len bytes at offset, or false.
  bool ReadAt(uint64_t offset, void* buf, size_t len) const;

 private:
  static constexpr size_t kWindowBytes = 16 * 1024;
  bool ReadDirect(uint64_t offset, void* buf, size_t len) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  mutable std::vector<uint8_t> window_;
  mutable uint64_t windowAt_ = 0;
};

struct AsfFacts {
  bool isAsf = false;
  bool hasDuration = false;
  uint64_t duration100ns = 0;  // play duration minus preroll, 0 when negative
  bool encrypted = false;      // a content-encryption object, standard or extended
};
// The ASF header of the file; isAsf false when it does not begin with one.
AsfFacts ReadAsfFacts(const ReadOnlyFile& f);

struct Mp4Facts {
  bool isMp4 = false;
  bool hasDuration = false;
  uint64_t duration100ns = 0;  // the movie header's duration (edits applied)
  bool drms = false;           // a "drms" sample entry in some track
};
Mp4Facts ReadMp4Facts(const ReadOnlyFile& f);

struct AdtsFacts {
  bool isAdts = false;
  uint64_t frames = 0;
  uint32_t sampleRate = 0;
  uint64_t duration100ns = 0;
};
// The ADTS frames from offset start (after any ID3v2 tag) to the end of the
// file or the first header that is not a valid ADTS header.
AdtsFacts ReadAdtsFacts(const ReadOnlyFile& f, uint64_t start);
// The size of an ID3v2 tag at the start of the file (header, footer
// included), 0 when there is none.
uint64_t Id3v2TagSize(const ReadOnlyFile& f);

struct RiffWaveFacts {
  bool ok = false;
  uint32_t riffSize = 0;        // the outer chunk's size
  uint32_t avgBytesPerSec = 0;  // from the 16 bytes of "fmt "
};
RiffWaveFacts ReadRiffWaveFacts(const ReadOnlyFile& f);

}  // namespace qxml

#endif  // QXML_PLATFORM_MEDIA_CONTAINERS_H_
