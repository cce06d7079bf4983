// The iTunes library reader: the bytes as a library file, read into the
// model (tracks, playlists, the library's keys); every track's location and
// dates go through the conversions the sync applies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "itunes/itunes_convert.h"
#include "itunes/itunes_model.h"
#include "itunes/itunes_xml_handler.h"
#include "platform/files.h"

namespace {
constexpr size_t kMaxInputBytes = 512 * 1024;
size_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string path = qxml_fuzz::WriteScratchFile("library.xml", data, size);
  std::u16string win;
  if (path.empty() || !qxml::PosixToWindowsPath(path, &win)) return 0;
  CITunesXMLHandler reader;
  g_sink += static_cast<size_t>(reader.ParseITunesMusicLib(win));
  CITunesConvert convert;
  for (CITunesTrack* t = reader.Tracks().GetNext(true); t != nullptr;
       t = reader.Tracks().GetNext(false)) {
    g_sink += static_cast<size_t>(t->GetTrackID());
    g_sink += convert.LocationToPath(t->GetAttribute(u"Location")).size();
    g_sink += convert.DateToFileTime(t->GetAttribute(u"Date Added"));
    g_sink += convert.DateToFileTime(t->GetAttribute(u"Date Modified"));
  }
  for (CITunesPlaylist* p = reader.Playlists().GetNext(true); p != nullptr;
       p = reader.Playlists().GetNext(false)) {
    g_sink += p->GetName().size() + p->GetPersistentID().size();
    for (int i = 0; i < p->GetTrackCount(); ++i) g_sink += p->GetTrackAt(i) != nullptr;
  }
  g_sink += static_cast<size_t>(reader.Library().Attributes().GetCount());
  return 0;
}
