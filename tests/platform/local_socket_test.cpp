// LocalSocket::WriteAll2: a head and a body written as one stream arrive
// whole and in order, whatever their sizes (empty parts, bodies far larger
// than the socket's buffer, which take several system calls), and a write
// to a closed peer fails as WriteAll does. SpinUntilReadable: bytes
// already there, bytes that come during the wait, the peer's close, and
// nothing within the time.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/local_socket.h"

namespace qxml_test {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return v;
}

TEST(LocalSocketTest, HeadAndBodyArriveAsOneStream) {
  struct Case {
    size_t head;
    size_t body;
  };
  const Case cases[] = {{8, 0}, {0, 100}, {8, 214}, {0, 0}, {8, 3u << 20}, {4099, (1u << 20) + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.head << " + " << c.body);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    qxml::LocalSocket writer(fds[0]), reader(fds[1]);
    const std::vector<uint8_t> head = Pattern(c.head, 1), body = Pattern(c.body, 2);
    std::vector<uint8_t> got(c.head + c.body);
    bool readOk = false;
    // The reader takes small pieces, so a long body fills the socket and the
    // write goes on in several calls.
    std::thread t([&] {
      size_t done = 0;
      readOk = true;
      while (done < got.size() && readOk) {
        const size_t piece = std::min<size_t>(got.size() - done, 65536);
        readOk = reader.ReadExact(got.data() + done, piece);
        done += piece;
      }
    });
    EXPECT_TRUE(writer.WriteAll2(head.data(), head.size(), body.data(), body.size()));
    t.join();
    ASSERT_TRUE(readOk);
    std::vector<uint8_t> want = head;
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(got, want);
  }
}

TEST(LocalSocketTest, WriteToAClosedPeerFails) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  qxml::LocalSocket writer(fds[0]);
  {
    qxml::LocalSocket reader(fds[1]);
  }
  const std::vector<uint8_t> head = Pattern(8, 1), body = Pattern(100, 2);
  EXPECT_FALSE(writer.WriteAll2(head.data(), head.size(), body.data(), body.size()));
  EXPECT_EQ(qxml::GetLastError(), qxml::ERROR_BROKEN_PIPE);
}

TEST(LocalSocketTest, SpinUntilReadableEndsWithBytesCloseOrTime) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  qxml::LocalSocket writer(fds[0]), reader(fds[1]);
  // Nothing sent: false once the time is up, and not much later.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.SpinUntilReadable(2000));
  const auto spun = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spun, std::chrono::microseconds(2000));
  EXPECT_LT(spun, std::chrono::seconds(5));
  // Bytes already there: true at once, and they are still to be read.
  const uint8_t byte = 7;
  ASSERT_TRUE(writer.WriteAll(&byte, 1));
  EXPECT_TRUE(reader.SpinUntilReadable(0));
  uint8_t got = 0;
  ASSERT_TRUE(reader.ReadExact(&got, 1));
  EXPECT_EQ(got, byte);
  // Bytes sent while it waits (a time far longer than the sender needs).
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(writer.WriteAll(&byte, 1));
  });
  EXPECT_TRUE(reader.SpinUntilReadable(10'000'000));
  t.join();
  ASSERT_TRUE(reader.ReadExact(&got, 1));
  // The peer's close ends the wait too; the read then fails as it should.
  writer.Close();
  EXPECT_TRUE(reader.SpinUntilReadable(10'000'000));
  EXPECT_FALSE(reader.ReadExact(&got, 1));
  // A closed socket has nothing to wait for.
  reader.Close();
  EXPECT_FALSE(reader.SpinUntilReadable(1000));
}

}  // namespace
}  // namespace qxml_test
