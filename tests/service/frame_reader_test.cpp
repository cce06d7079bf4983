// FrameReader: messages read whole however they arrive (all at once, byte
// by byte, several in one write, bodies longer than the first receive),
// lengths outside the bounds refused before anything is allocated, and a
// peer that closes in the middle of a message.
#include "service/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/sync.h"
#include "service/pipe_messages.h"

namespace qxml_test {
namespace {

using qxml::wire::FrameReader;

std::vector<uint8_t> Frame(uint32_t id, size_t bodyLen, uint8_t seed) {
  std::vector<uint8_t> f(qxml::wire::kHeaderBytes + bodyLen);
  qxml::wire::PutU32At(f.data(), 0, id);
  qxml::wire::PutU32At(f.data(), 4, static_cast<uint32_t>(bodyLen));
  for (size_t i = 0; i < bodyLen; ++i) f[8 + i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return f;
}

struct Pair {
  Pair() {
    int fds[2];
    ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    if (ok) {
      writer = qxml::LocalSocket(fds[0]);
      reader = qxml::LocalSocket(fds[1]);
    }
  }
  bool ok = false;
  qxml::LocalSocket writer{-1}, reader{-1};
};

TEST(FrameReaderTest, MessagesComeWholeHoweverTheyArrive) {
  const size_t sizes[] = {0, 4, 214, FrameReader::kFirstReceive - 8, FrameReader::kFirstReceive,
                          FrameReader::kFirstReceive + 1, (3u << 20) + 5};
  enum Split { kWhole, kByteByByte, kAllInOneWrite };
  for (Split split : {kWhole, kByteByByte, kAllInOneWrite}) {
    SCOPED_TRACE(testing::Message() << "split " << split);
    Pair p;
    ASSERT_TRUE(p.ok);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      if (split == kByteByByte && sizes[i] > 5000) continue;  // byte by byte stays short
      frames.push_back(Frame(static_cast<uint32_t>(i + 2), sizes[i], static_cast<uint8_t>(i)));
      stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    }
    std::thread t([&] {
      if (split == kByteByByte) {
        for (uint8_t b : stream) {
          if (!p.writer.WriteAll(&b, 1)) return;
        }
      } else if (split == kWhole) {
        for (const auto& f : frames) {
          if (!p.writer.WriteAll(f.data(), f.size())) return;
        }
      } else {
        (void)p.writer.WriteAll(stream.data(), stream.size());
      }
    });
    FrameReader r;
    for (const auto& f : frames) {
      uint32_t id = 0;
      std::vector<uint8_t> body;
      ASSERT_TRUE(r.Next(&p.reader, nullptr, 0, &id, &body));
      EXPECT_EQ(id, qxml::wire::ReadU32At(f.data()));
      EXPECT_EQ(body, std::vector<uint8_t>(f.begin() + 8, f.end()));
    }
    EXPECT_FALSE(r.HasPending());
    t.join();
  }
}

TEST(FrameReaderTest, LengthsOutsideTheBoundsAndCutMessagesFail) {
  const std::vector<uint8_t> shortBody = Frame(6, 3, 1);
  std::vector<uint8_t> overCap = Frame(6, 3, 1);
  qxml::wire::PutU32At(overCap.data(), 4, qxml::wire::kMaxBodyBytes + 1);  // nothing of it sent
  const std::vector<uint8_t> cutFrame = Frame(6, 300, 2);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    size_t sent;  // then the peer closes
    DWORD error;
  } cases[] = {
      {"shorter than the minimum", &shortBody, shortBody.size(), qxml::ERROR_INVALID_DATA},
      {"longer than the cap", &overCap, overCap.size(), qxml::ERROR_INVALID_DATA},
      {"closed inside the header", &cutFrame, 5, qxml::ERROR_BROKEN_PIPE},
      {"closed inside the body", &cutFrame, 8 + 100, qxml::ERROR_BROKEN_PIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(p.writer.WriteAll(c.bytes->data(), c.sent));
    p.writer.Close();
    FrameReader r;
    uint32_t id = 0;
    std::vector<uint8_t> body;
    EXPECT_FALSE(r.Next(&p.reader, nullptr, 4, &id, &body));
    EXPECT_EQ(qxml::GetLastError(), c.error);
    EXPECT_TRUE(body.empty());
  }
  {
    // A read waiting for a message ends when its cancel event is set.
    Pair p;
    ASSERT_TRUE(p.ok);
    qxml::Event cancel(true, false), done(true, false);
    std::thread t([&] {
      qxml::SleepMs(50);
      cancel.Set();
      // Should the read not end, closing the peer ends it (and the test fails).
      if (done.Wait(5000) != qxml::WAIT_OBJECT_0) p.writer.Shutdown();
    });
    FrameReader r;
    uint32_t id = 0;
    std::vector<uint8_t> body;
    EXPECT_FALSE(r.Next(&p.reader, &cancel, 0, &id, &body));
    EXPECT_EQ(qxml::GetLastError(), qxml::ERROR_OPERATION_ABORTED);
    done.Set();
    t.join();
  }
}

}  // namespace
}  // namespace qxml_test
