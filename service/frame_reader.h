// FrameReader: reads the messages of one pipe (an 8-byte header, the id and
// the body's length, then the body) with a single receive for a message
// that arrives whole, keeping for the next message what that receive
// brought past the end of this one.
#ifndef QXML_SERVICE_FRAME_READER_H_
#define QXML_SERVICE_FRAME_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/local_socket.h"

namespace qxml::wire {

class FrameReader {
 public:
  // Bytes asked of the first receive of a message.
  static constexpr size_t kFirstReceive = 4096;

  // Reads the next message of sock into *id and *body. False when the read
  // fails or is cancelled (cancel may be NULL), or when the header gives a
  // body shorter than minBody or longer than kMaxBodyBytes
  // (ERROR_INVALID_DATA; nothing is then allocated for it). The body grows with what has come, so a
  // length from a broken peer costs no more memory than it sent.
  [[nodiscard]] bool Next(LocalSocket* sock, Waitable* cancel, uint32_t minBody, uint32_t* id,
                          std::vector<uint8_t>* body);
  // Whether bytes past the last message were read already.
  bool HasPending() const { return end_ > start_; }
  // Drops what was read ahead (for a new connection).
  void Reset() { start_ = end_ = 0; }

 private:
  // What the last receive brought that no message has taken yet:
  // buffer_[start_, end_).
  uint8_t buffer_[kFirstReceive];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace qxml::wire

#endif  // QXML_SERVICE_FRAME_READER_H_
