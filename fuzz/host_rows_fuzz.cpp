// The rows the host hands to the library: the bytes (after the first,
// which picks tracks or playlists) as an array of AddedTrackInfo or
// AddedPlayListInfo entries (the last one filled up with zeros), added on
// the library object of the process over its own catalogue. Every added
// row is deleted again afterwards, so each input starts from the same
// empty catalogue.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/media_library.h"

namespace {
constexpr int kMaxEntries = 4;
constexpr size_t kMaxInputBytes = 1 + kMaxEntries * sizeof(AddedTrackInfo);
size_t g_sink = 0;

template <typename Entry>
std::vector<Entry> Entries(const uint8_t* data, size_t size) {
  const size_t n = (size + sizeof(Entry) - 1) / sizeof(Entry);
  std::vector<Entry> entries(n < 1 ? 1 : n);
  std::memset(static_cast<void*>(entries.data()), 0, entries.size() * sizeof(Entry));
  if (size > 0) std::memcpy(static_cast<void*>(entries.data()), data, size);
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputBytes) return 0;
  IAgent* agent = qxml_fuzz::FuzzAgent();
  const bool tracks = (data[0] & 1) == 0;
  if (tracks) {
    std::vector<AddedTrackInfo> entries = Entries<AddedTrackInfo>(data + 1, size - 1);
    if (entries.size() > kMaxEntries) return 0;
    std::vector<int> ids(entries.size(), 0);
    g_sink += static_cast<uint32_t>(
        agent->AddOrUpdateMusicTracks(entries.data(), static_cast<int>(entries.size()), ids.data()));
    for (int id : ids) g_sink += static_cast<uint32_t>(id);
    (void)agent->DeleteAddedMusicTracks(0, nullptr);
  } else {
    std::vector<AddedPlayListInfo> entries = Entries<AddedPlayListInfo>(data + 1, size - 1);
    if (entries.size() > kMaxEntries) return 0;
    std::vector<int> ids(entries.size(), 0);
    g_sink += static_cast<uint32_t>(agent->AddOrUpdateMediaPlayLists(
        entries.data(), static_cast<int>(entries.size()), ids.data()));
    for (int id : ids) g_sink += static_cast<uint32_t>(id);
    (void)agent->DeleteAddedMediaPlayLists(0, nullptr);
  }
  return 0;
}
