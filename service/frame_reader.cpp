#include "service/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "service/pipe_messages.h"

namespace qxml::wire {

namespace {

// Past the first receive the body is read in pieces of at least this, and
// then of what it holds already.
constexpr size_t kGrowStep = 1u << 20;

}  // namespace

bool FrameReader::Next(LocalSocket* sock, Waitable* cancel, uint32_t minBody, uint32_t* id,
                       std::vector<uint8_t>* body) {
  body->clear();
  if (end_ - start_ < kHeaderBytes) {
    // A header cut by the last receive moves to the front, and the rest of
    // it comes with as much more as fits.
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    size_t got = 0;
    const bool ok =
        sock->ReadAtLeast(buffer_ + end_, kHeaderBytes - end_, sizeof(buffer_) - end_, cancel, &got);
    end_ += got;
    if (!ok) return false;
  }
  const uint8_t* header = buffer_ + start_;
  *id = ReadU32At(header);
  const uint32_t bodyLen = ReadU32At(header + 4);
  if (bodyLen < minBody || bodyLen > kMaxBodyBytes) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  const size_t ahead = std::min<size_t>(end_ - start_ - kHeaderBytes, bodyLen);
  body->assign(header + kHeaderBytes, header + kHeaderBytes + ahead);
  start_ += kHeaderBytes + ahead;
  if (start_ == end_) start_ = end_ = 0;
  size_t done = ahead;
  while (done < bodyLen) {
    const size_t piece = std::min<size_t>(bodyLen - done, std::max(kGrowStep, done));
    body->resize(done + piece);
    if (!sock->ReadExact(body->data() + done, piece, cancel)) {
      body->clear();
      return false;
    }
    done += piece;
  }
  return true;
}

}  // namespace qxml::wire
