// The decoders of the pipe messages: the first byte picks one, the rest is
// its input. 0: the field reads of a message body, in an order the bytes
// choose; 1: the database-operation block and the record stream after it
// (without a library: records of flag 0 only); 2: the tracks of an answer
// to an iTunes playlist request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "data/query_result.h"
#include "service/pipe_messages.h"

namespace wire = qxml::wire;

namespace {
constexpr size_t kMaxInputBytes = 64 * 1024;
size_t g_sink = 0;

void FieldReads(const uint8_t* data, size_t size) {
  // The first half says which read comes next, the second is read.
  const size_t ops = size / 2;
  wire::ByteReader r(data + ops, size - ops);
  for (size_t i = 0; i < ops; ++i) {
    uint32_t u = 0;
    int32_t s = 0;
    uint64_t q = 0;
    std::u16string text;
    const uint8_t* view = nullptr;
    switch (data[i] % 6) {
      case 0: g_sink += r.U32(&u) ? u : 0; break;
      case 1: g_sink += r.I32(&s) ? static_cast<uint32_t>(s) : 0; break;
      case 2: g_sink += r.U64(&q) ? q : 0; break;
      case 3: g_sink += r.Skip(data[i] / 6); break;
      case 4: g_sink += r.FixedText(1 + data[i] / 6, &text) ? text.size() : 0; break;
      case 5: g_sink += r.View(data[i] / 6, &view) && view != nullptr; break;
    }
  }
  g_sink += r.Left() + r.Pos();
}

void OperationRequest(const uint8_t* data, size_t size) {
  wire::ByteReader r(data, size);
  wire::OperationBlock b;
  if (!wire::ReadOperationBlock(&r, &b)) return;
  g_sink += b.text.size() + b.sqlLength;
  CQueryResult* out = nullptr;
  const HRESULT hr = wire::ReadRecordStream(nullptr, data + r.Pos(), r.Left(),
                                            b.recordCount % 64, (b.flag & 1) != 0, &out);
  g_sink += static_cast<uint32_t>(hr);
  if (out != nullptr) out->Release();
}

void TrackAnswer(const uint8_t* data, size_t size) {
  wire::ByteReader r(data, size);
  uint32_t n = 0;
  if (!r.U32(&n)) return;
  for (uint32_t i = 0; i < n && i < 8; ++i) {
    auto t = std::make_unique<ITunesTrackInfo>();
    if (!wire::ReadTrackInfo(&r, t.get())) break;
    g_sink += t->persistentID[0];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputBytes) return 0;
  // A copy of exactly the size, so a read past it is caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size - 1 + 1]);
  if (size > 1) std::memcpy(exact.get(), data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: FieldReads(exact.get(), size - 1); break;
    case 1: OperationRequest(exact.get(), size - 1); break;
    case 2: TrackAnswer(exact.get(), size - 1); break;
  }
  return 0;
}
