// The tag readers of the music pass over a file of the bytes after the
// first, whose value picks the file's extension (TagLib chooses its reader
// by it): every attribute the pass reads, the content-protection test, the
// attached picture, the RIFF length of a WAV file, and the shell columns of
// MP4 files and ADTS streams.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/file_property.h"
#include "platform/music_tags.h"

namespace {
constexpr size_t kMaxInputBytes = 128 * 1024;
constexpr const char* kExtensions[] = {"mp3", "wma", "m4a", "aac", "wav", "flac",
                                       "ogg", "aif", "ape", "mp4", "wmv", "opus"};
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputBytes) return 0;
  const char* ext = kExtensions[data[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
  const std::string path =
      qxml_fuzz::WriteScratchFile(std::string("track.") + ext, data + 1, size - 1);
  if (path.empty()) return 0;

  qxml::CWMAttributeReader reader;
  if (SUCCEEDED(reader.Open(path))) {
    char16_t text[260];
    uint32_t dword = 0;
    uint64_t qword = 0;
    for (const char16_t* name : {u"Title", u"Author", u"WM/AlbumTitle", u"WM/Genre",
                                 u"WM/TrackNumber", u"WM/Year", u"WM/WMCollectionID",
                                 u"WM/AlbumArtist", u"Duration", u"Bitrate"}) {
      if (SUCCEEDED(reader.GetStringAttribute(name, text, 260))) g_sink += text[0];
      if (SUCCEEDED(reader.GetDwordAttribute(name, &dword))) g_sink += dword;
      if (SUCCEEDED(reader.GetQwordAttribute(name, &qword))) g_sink += qword;
    }
    g_sink += reader.Attributes().size();
    BOOL isProtected = FALSE;
    if (SUCCEEDED(reader.IsContentProtected(&isProtected))) g_sink += isProtected;
    std::vector<uint8_t> picture;
    if (reader.GetAttachedPicture(&picture)) g_sink += picture.size();
    (void)reader.Close();
  }
  BOOL isProtected = FALSE;
  if (SUCCEEDED(qxml::WMIsContentProtected(path, &isProtected))) g_sink += isProtected;
  std::vector<uint8_t> picture;
  if (qxml::ExtractWmAttachedPicture(path, &picture)) g_sink += picture.size();
  uint64_t seconds = 0;
  if (qxml::GetWaveDurationSeconds(path, &seconds)) g_sink += seconds;

  qxml::CFileProperty shell;
  if (shell.Open(path)) {
    qxml::MusicTagStrings tags;
    shell.FillMusicTags(&tags);
    for (const auto& t : tags.tag) g_sink += t.has_value() ? t->size() : 0;
    g_sink += shell.GetDetail({qxml::kFmtidMusic, 2}).size();
    std::vector<uint8_t> art;
    if (shell.GetAttachedPicture(&art)) g_sink += art.size();
  }
  return 0;
}
