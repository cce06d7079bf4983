/*
 * Serves TagLib's reads and seeks from a file that is already open, with position_ as the state
 * both methods share.
 */
#include "platform/taglib_stream.h"

#include <algorithm>

namespace qxml {

TagLib::ByteVector ReadOnlyFileStream::readBlock(unsigned long length) {
  const uint64_t size = file_.Size();
  const uint64_t at = position_ < 0 ? 0 : static_cast<uint64_t>(position_);
  if (length == 0 || at >= size) return TagLib::ByteVector();
  const uint64_t n = std::min<uint64_t>(length, size - at);
  TagLib::ByteVector block(static_cast<unsigned int>(n), '\0');
  if (!file_.ReadAt(at, block.data(), static_cast<size_t>(n))) return TagLib::ByteVector();
  // Only a successful read moves the position: in a 10-byte file at position 8, asking for 4 bytes
  // returns 2 and leaves it at 10.
  position_ = static_cast<long>(at + n);
  return block;
}

void ReadOnlyFileStream::seek(long offset, Position p) {
  long base = 0;
  if (p == Current) {
    base = position_;
  } else if (p == End) {
    base = static_cast<long>(file_.Size());
  }
  // As a file stream: a seek before the start fails and moves nothing.
  const long to = base + offset;
  if (to >= 0) position_ = to;
}

}  // namespace qxml
