// The bounded container walks beside TagLib, over a file of the bytes: the
// ASF header objects, the MP4 boxes, the ID3v2 tag size and the ADTS frame
// headers after it, and the RIFF chunks of a WAV file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/media_containers.h"

namespace {
constexpr size_t kMaxInputBytes = 256 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string path = qxml_fuzz::WriteScratchFile("container.bin", data, size);
  if (path.empty()) return 0;
  qxml::ReadOnlyFile f;
  if (f.Open(path) != 0) return 0;
  const qxml::AsfFacts asf = qxml::ReadAsfFacts(f);
  g_sink += asf.isAsf + asf.duration100ns + asf.encrypted;
  const qxml::Mp4Facts mp4 = qxml::ReadMp4Facts(f);
  g_sink += mp4.isMp4 + mp4.duration100ns + mp4.drms;
  const uint64_t id3 = qxml::Id3v2TagSize(f);
  const qxml::AdtsFacts adts = qxml::ReadAdtsFacts(f, id3);
  g_sink += adts.frames + adts.sampleRate + adts.duration100ns;
  const qxml::AdtsFacts raw = qxml::ReadAdtsFacts(f, 0);
  g_sink += raw.frames;
  const qxml::RiffWaveFacts riff = qxml::ReadRiffWaveFacts(f);
  g_sink += riff.ok + riff.riffSize + riff.avgBytesPerSec;
  return 0;
}
