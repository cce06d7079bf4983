// The record stream of the service's answers, rebuilt into a query result
// as the client does for a search-result event (count at byte 8, stream
// from byte 272) on a library object's records, each record then written
// back into a stream; and the same stream read as records to be written,
// as the service reads a client's request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "data/query_result.h"
#include "fuzz/fuzz_support.h"
#include "service/pipe_messages.h"
#include "service/service_client.h"

namespace wire = qxml::wire;

namespace {
constexpr size_t kMaxInputBytes = 64 * 1024;
size_t g_sink = 0;

void Walk(IQueryResult* result) {
  DWORD n = 0;
  if (result == nullptr || FAILED(result->GetCount(&n))) return;
  std::vector<uint8_t> again;
  wire::ByteWriter w(&again);
  for (DWORD i = 0; i < n; ++i) {
    IMediaLibraryRecord* r = nullptr;
    if (FAILED(result->GetItem(i, &r)) || r == nullptr) continue;
    g_sink += r->GetTableFlag() + wire::RecordFieldBytes(r);
    wire::WriteRecord(&w, r);
    r->Release();
  }
  g_sink += again.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  IAgent* agent = qxml_fuzz::FuzzAgent();
  // The event body: a count the input may set (bytes 0-3, kept small), the
  // rest of the fixed part zero, then the stream.
  uint32_t count = 0;
  if (size >= 4) std::memcpy(&count, data, 4);
  count %= 64;
  const uint8_t* stream = size >= 4 ? data + 4 : data;
  const size_t streamBytes = size >= 4 ? size - 4 : 0;
  const size_t bodyBytes = wire::kSearchEventStreamOffset + streamBytes;
  std::unique_ptr<BYTE[]> body(new BYTE[bodyBytes]);
  std::memset(body.get(), 0, wire::kSearchEventStreamOffset);
  std::memcpy(body.get() + 8, &count, 4);
  if (streamBytes > 0) std::memcpy(body.get() + wire::kSearchEventStreamOffset, stream, streamBytes);

  IQueryResult* result = nullptr;
  const HRESULT hr = qxml::ServiceClient::ByteArrayToQueryResult(
      agent, &result, body.get(), static_cast<uint32_t>(bodyBytes));
  g_sink += static_cast<uint32_t>(hr);
  Walk(result);
  if (result != nullptr) result->Release();

  CQueryResult* toWrite = nullptr;
  (void)wire::ReadRecordStream(agent, body.get() + wire::kSearchEventStreamOffset, streamBytes,
                               count, false, &toWrite);
  Walk(toWrite);
  if (toWrite != nullptr) toWrite->Release();
  return 0;
}
