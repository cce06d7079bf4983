/*
 * Pulls a few facts out of media files by walking their binary structure: play duration, signs of
 * encryption, frame counts, tag size. A ReadOnlyFile is opened first and passed to one of the
 * readers, which fetch bytes through ReadAt by absolute offset, so they share no read position.
 * ReadAt refuses a range outside the size taken at Open and serves small requests from a window
 * that ReadDirect fills. On a failed read or a malformed size a walk stops and keeps what it has
 * gathered, so the caller sees a missing fact, not an error.
 */
#include "platform/media_containers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/error.h"

namespace qxml {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

// GUIDs as they are stored in an ASF file.
constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfContentEncryption[16] = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                               0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
constexpr uint8_t kAsfExtendedContentEncryption[16] = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26,
                                                       0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0,
                                                       0x7E, 0xE9, 0x28, 0x9C};

// A walk never visits more objects than this, whatever the file claims.
constexpr int kMaxObjects = 100000;

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) close(fd_);
}

DWORD ReadOnlyFile::Open(const std::string& posixPath) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  const int fd = open(posixPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  // The window must be emptied here, or bytes cached from a previously opened file would answer
  // reads of this one.
  window_.clear();
  windowAt_ = 0;
  return ERROR_SUCCESS;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* buf, size_t len) const {
  // Subtracting after the offset test avoids the wrap that offset + len could have for a huge
  // offset taken from a file.
  if (fd_ < 0 || offset > size_ || len > size_ - offset) return false;
  if (len == 0) return true;
  if (len > kWindowBytes / 2) return ReadDirect(offset, buf, len);
  // A miss loads a window that covers the request in full. With a file of 100000 bytes, a 128-byte
  // read at 99872 makes the window start at 83616, and the bytes lie at 16256 within it.
  if (offset < windowAt_ || offset + len > windowAt_ + window_.size()) {
    // A read near the end (a trailing tag, a backward search) takes the
    // window that ends with the file.
    const uint64_t at = offset + kWindowBytes <= size_ ? offset
                        : size_ > kWindowBytes     ? size_ - kWindowBytes
                                                   : 0;
    window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size_ - at)));
    // The wider read can fail where the request itself would not, so the exact bytes are then
    // tried alone. The window is cleared because its contents may be partly overwritten.
    if (!ReadDirect(at, window_.data(), window_.size())) {
      window_.clear();
      windowAt_ = 0;
      return ReadDirect(offset, buf, len);
    }
    windowAt_ = at;
  }
  std::memcpy(buf, window_.data() + (offset - windowAt_), len);
  return true;
}

bool ReadOnlyFile::ReadDirect(uint64_t offset, void* buf, size_t len) const {
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    const ssize_t n = pread(fd_, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file, which is met inside the checked range when the file has
    // shrunk since Open took its size.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

AsfFacts ReadAsfFacts(const ReadOnlyFile& f) {
  AsfFacts facts;
  uint8_t head[30];
  if (!f.ReadAt(0, head, sizeof(head)) || std::memcmp(head, kAsfHeader, 16) != 0) return facts;
  facts.isAsf = true;
  const uint64_t headerSize = Le64(head + 16);
  if (headerSize < 30 || headerSize > f.Size()) return facts;
  const uint32_t count = Le32(head + 24);
  uint64_t at = 30;
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kMaxObjects); ++i) {
    uint8_t obj[24];
    if (at + 24 > headerSize || !f.ReadAt(at, obj, sizeof(obj))) break;
    const uint64_t size = Le64(obj + 16);
    // A size below 24 could not hold its own object header, and a size of 0 would keep the walk on
    // the same spot.
    if (size < 24 || size > headerSize - at) break;
    if (std::memcmp(obj, kAsfFileProperties, 16) == 0 && size >= 104) {
      uint8_t props[80];
      if (f.ReadAt(at + 24, props, sizeof(props))) {
        // File ID (16), file size, creation date, packet count, play
        // duration (100 ns), send duration, preroll (ms).
        const uint64_t play = Le64(props + 40);
        const uint64_t preroll = Le64(props + 56);
        // Preroll is in milliseconds, so 3000 becomes 30000000 ticks, and a play value of
        // 2000000000 then gives 1970000000. A preroll too large to convert is held at the maximum,
        // which makes the duration 0 instead of a wrapped number.
        const uint64_t prerollTicks = preroll > UINT64_MAX / 10000 ? UINT64_MAX : preroll * 10000;
        facts.hasDuration = true;
        facts.duration100ns = play > prerollTicks ? play - prerollTicks : 0;
      }
    } else if (std::memcmp(obj, kAsfContentEncryption, 16) == 0 ||
               std::memcmp(obj, kAsfExtendedContentEncryption, 16) == 0) {
      facts.encrypted = true;
    }
    at += size;
  }
  return facts;
}

namespace {

struct Mp4Walk {
  const ReadOnlyFile& f;
  Mp4Facts& facts;
  // Shared by all levels of the recursion and by the sample entries, so nesting cannot multiply
  // the work.
  int visited = 0;

  // The boxes in [begin, end); depth bounds the recursion.
  void Boxes(uint64_t begin, uint64_t end, int depth) {
    uint64_t at = begin;
    while (at + 8 <= end && ++visited < kMaxObjects) {
      uint8_t h[16];
      if (!f.ReadAt(at, h, 8)) return;
      uint64_t size = Be32(h);
      uint64_t headerLen = 8;
      if (size == 1) {
        if (at + 16 > end || !f.ReadAt(at + 8, h + 8, 8)) return;
        size = Be64(h + 8);
        headerLen = 16;
      } else if (size == 0) {
        size = end - at;
      }
      // This ends the current range alone: Boxes returns nothing, so the caller's loop goes on
      // behind the parent box.
      if (size < headerLen || size > end - at) return;
      const uint64_t body = at + headerLen;
      const uint64_t bodyEnd = at + size;
      const std::string type(reinterpret_cast<const char*>(h + 4), 4);
      if (depth < 8 && (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                        type == "stbl")) {
        Boxes(body, bodyEnd, depth + 1);
      } else if (type == "mvhd") {
        MovieHeader(body, bodyEnd);
      } else if (type == "stsd") {
        SampleEntries(body, bodyEnd);
      }
      at = bodyEnd;
    }
  }

  void MovieHeader(uint64_t body, uint64_t end) {
    uint8_t b[32];
    if (body + 4 > end || !f.ReadAt(body, b, 4)) return;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    // Version 1 stores the two dates and the duration as 64 bits, which moves the timescale from
    // offset 12 to 20 and the duration from 16 to 24.
    if (b[0] == 1) {
      if (body + 32 > end || !f.ReadAt(body, b, 32)) return;
      timescale = Be32(b + 20);
      duration = Be64(b + 24);
    } else {
      if (body + 20 > end || !f.ReadAt(body, b, 20)) return;
      timescale = Be32(b + 12);
      duration = Be32(b + 16);
    }
    // A duration of all one bits means unknown; the 32-bit pattern is refused for version 1 as
    // well.
    if (timescale == 0 || duration == UINT64_MAX || duration == 0xFFFFFFFFu) return;
    facts.hasDuration = true;
    // duration * 10^7 / timescale without overflow for any 64-bit duration
    const unsigned __int128 ticks = static_cast<unsigned __int128>(duration) * 10000000u;
    // Adding half the timescale rounds to the nearest tick: 2 units at 3 per second give 20000001
    // / 3 = 6666667.
    const unsigned __int128 v = (ticks + timescale / 2) / timescale;
    facts.duration100ns = v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
  }

  void SampleEntries(uint64_t body, uint64_t end) {
    uint8_t b[8];
    if (body + 8 > end || !f.ReadAt(body, b, 8)) return;
    const uint32_t count = Be32(b + 4);
    uint64_t at = body + 8;
    for (uint32_t i = 0; i < count && at + 8 <= end && ++visited < kMaxObjects; ++i) {
      if (!f.ReadAt(at, b, 8)) return;
      const uint64_t size = Be32(b);
      if (size < 8 || size > end - at) return;
      if (std::memcmp(b + 4, "drms", 4) == 0) facts.drms = true;
      at += size;
    }
  }
};

}  // namespace

Mp4Facts ReadMp4Facts(const ReadOnlyFile& f) {
  Mp4Facts facts;
  uint8_t h[8];
  if (!f.ReadAt(0, h, 8)) return facts;
  // An MP4 file begins with its file-type box (or, in old files, a movie
  // or media-data box).
  if (std::memcmp(h + 4, "ftyp", 4) != 0 && std::memcmp(h + 4, "moov", 4) != 0 &&
      std::memcmp(h + 4, "mdat", 4) != 0 && std::memcmp(h + 4, "wide", 4) != 0) {
    return facts;
  }
  facts.isMp4 = true;
  Mp4Walk walk{f, facts};
  walk.Boxes(0, f.Size(), 0);
  return facts;
}

uint64_t Id3v2TagSize(const ReadOnlyFile& f) {
  uint8_t h[10];
  if (!f.ReadAt(0, h, 10) || std::memcmp(h, "ID3", 3) != 0) return 0;
  // The size carries 7 bits per byte, so a set top bit rules the tag out. Bytes 00 00 02 01 give 2
  // * 128 + 1 = 257; with the 10-byte header the tag takes 267, or 277 with a footer.
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const uint64_t size = (static_cast<uint64_t>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
  const uint64_t total = 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
  return total <= f.Size() ? total : 0;
}

AdtsFacts ReadAdtsFacts(const ReadOnlyFile& f, uint64_t start) {
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  AdtsFacts facts;
  uint64_t samples = 0;
  uint64_t at = start;
  // Frame headers are read from a buffer refilled as the walk moves on, so
  // a long stream costs one read per buffer rather than one per frame.
  constexpr size_t kBuf = 64 * 1024;
  std::string buf;
  uint64_t bufAt = 0;
  while (at + 7 <= f.Size()) {
    if (at < bufAt || at + 7 > bufAt + buf.size()) {
      const uint64_t n = std::min<uint64_t>(kBuf, f.Size() - at);
      buf.resize(static_cast<size_t>(n));
      if (!f.ReadAt(at, buf.data(), buf.size())) break;
      bufAt = at;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(buf.data() + (at - bufAt));
    // 0xF6 tests the rest of the sync word and the two layer bits, which are zero in ADTS. It
    // leaves out the MPEG version bit and the bit that tells whether a checksum is present.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    const uint32_t rateIndex = (h[2] >> 2) & 0x0F;
    if (rateIndex >= 13) break;
    // The 13-bit length includes the header: 0x2E and 0x60 in bytes 4 and 5, with the low bits of
    // byte 3 zero, give 368 + 3 = 371. A last frame cut off by the end of the file is not counted.
    const uint32_t length = ((h[3] & 0x03u) << 11) | (static_cast<uint32_t>(h[4]) << 3) | (h[5] >> 5);
    const uint32_t headerLen = (h[1] & 0x01) != 0 ? 7 : 9;
    if (length < headerLen || length > f.Size() - at) break;
    const uint32_t rate = kRates[rateIndex];
    if (facts.frames == 0) {
      facts.sampleRate = rate;
    } else if (rate != facts.sampleRate) {
      break;
    }
    // The low two bits hold the number of AAC blocks less one, at 1024 samples a block. 375 frames
    // of one block make 384000 samples, which at 48000 Hz is 80000000 ticks.
    samples += 1024u * ((h[6] & 0x03u) + 1);
    ++facts.frames;
    at += length;
  }
  if (facts.frames > 0) {
    facts.isAdts = true;
    facts.duration100ns = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(samples) * 10000000u) / facts.sampleRate);
  }
  return facts;
}

RiffWaveFacts ReadRiffWaveFacts(const ReadOnlyFile& f) {
  RiffWaveFacts facts;
  uint8_t h[12];
  // The chunk at the start of the file: its identifier is not checked.
  if (!f.ReadAt(0, h, 12)) return facts;
  const uint32_t riffSize = Le32(h + 4);
  // The declared size may exceed a truncated file, so the walk stops at whichever end comes first;
  // riffSize itself is reported as declared.
  const uint64_t end = std::min<uint64_t>(8 + static_cast<uint64_t>(riffSize), f.Size());
  uint64_t at = 12;
  for (int i = 0; i < kMaxObjects && at + 8 <= end; ++i) {
    uint8_t c[8];
    if (!f.ReadAt(at, c, 8)) return facts;
    const uint64_t size = Le32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (size < 16 || at + 8 + 16 > end || !f.ReadAt(at + 8, fmt, 16)) return facts;
      facts.ok = true;
      facts.riffSize = riffSize;
      facts.avgBytesPerSec = Le32(fmt + 8);
      return facts;
    }
    at += 8 + size + (size & 1);
  }
  return facts;
}

}  // namespace qxml
