// The encoded bytes of one picture, read at any offset: either an open file
// (kept open for the life of the source, so a later pixel decode reads the
// same file the header came from) or a buffer owned by the source.
//
// Thread-safety: every method is const and safe to call from several
// threads (files are read with pread).
#ifndef QXML_PLATFORM_IMAGE_SOURCE_H_
#define QXML_PLATFORM_IMAGE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image_types.h"

namespace qxml {

class ImageSource {
 public:
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // Opens a regular file for reading (FIFOs, devices and folders are
  // refused without blocking). On failure returns nullptr and sets *status
  // (when given) to kFileNotFound.
  static std::shared_ptr<const ImageSource> OpenFile(const std::string& posixPath,
                                                     ImageStatus* status = nullptr);
  // Takes the bytes over.
  static std::shared_ptr<const ImageSource> FromBytes(std::vector<uint8_t> bytes);

  uint64_t Size() const { return size_; }
  // Copies up to n bytes from offset into buf; returns the count copied,
  // short (or 0) at the end or on a read error.
  size_t ReadAt(uint64_t offset, void* buf, size_t n) const;
  // The file's path, empty for a buffer.
  const std::string& Path() const { return path_; }
  // The whole buffer of a buffer source, nullptr for a file.
  const uint8_t* Data() const { return fd_ < 0 ? bytes_.data() : nullptr; }

 private:
  ImageSource() = default;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
  std::vector<uint8_t> bytes_;
};

// A sequential cursor over a source, for the decoders that pull bytes.
class SourceReader {
 public:
  explicit SourceReader(const ImageSource& src) : src_(src) {}
  size_t Read(void* buf, size_t n) {
    size_t got = src_.ReadAt(pos_, buf, n);
    pos_ += got;
    return got;
  }
  void Seek(uint64_t pos) { pos_ = pos; }
  uint64_t Tell() const { return pos_; }
  const ImageSource& Source() const { return src_; }

 private:
  const ImageSource& src_;
  uint64_t pos_ = 0;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_IMAGE_SOURCE_H_
