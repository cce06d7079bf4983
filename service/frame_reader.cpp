#include "service/frame_reader.h"

#include <algorithm>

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
  if (pending_.size() < kHeaderBytes) {
    const size_t have = pending_.size();
    pending_.resize(have + kFirstReceive);
    size_t got = 0;
    const bool ok =
        sock->ReadAtLeast(pending_.data() + have, kHeaderBytes - have, kFirstReceive, cancel, &got);
    pending_.resize(have + got);
    if (!ok) return false;
  }
  *id = ReadU32At(pending_.data());
  const uint32_t bodyLen = ReadU32At(pending_.data() + 4);
  if (bodyLen < minBody || bodyLen > kMaxBodyBytes) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  const size_t ahead = std::min<size_t>(pending_.size() - kHeaderBytes, bodyLen);
  body->assign(pending_.begin() + kHeaderBytes, pending_.begin() + kHeaderBytes + ahead);
  pending_.erase(pending_.begin(), pending_.begin() + kHeaderBytes + ahead);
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
