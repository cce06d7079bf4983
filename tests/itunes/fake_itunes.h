// A stand-in iTunes application for the automation tests: registered in
// the process's COM class table under the iTunes class, it serves a model
// of playlists and tracks through the iTunes interfaces, fails any call
// named in its failing set, and counts its live objects.
#ifndef QXML_TESTS_ITUNES_FAKE_ITUNES_H_
#define QXML_TESTS_ITUNES_FAKE_ITUNES_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "itunes/itunes_com.h"

namespace qxml_test {

struct FakeTrack {
  std::u16string name, album, artist, location, albumArtist;
  LONG databaseId = 0;
  LONG duration = 0;
  bool file = true;       // a file track (IITFileOrCDTrack)
  bool nullName = false;  // get_Name hands back a NULL string
};

struct FakePlaylist {
  LONG id = 0;
  std::u16string name;
  int kind = 2;
  bool user = true;
  bool smart = false;
  int specialKind = 0;
  bool nullName = false;
  std::vector<FakeTrack> tracks;
  bool deleted = false;
  std::vector<std::u16string> addedFiles;
};

class FakeITunes {
 public:
  FakeITunes() { qxml::RegisterComClass(CLSID_iTunesApp, CLSCTX_LOCAL_SERVER, &Create, this); }
  ~FakeITunes() { qxml::RevokeComClass(CLSID_iTunesApp); }

  bool Fails(const char* call) const { return failing.count(call) != 0; }

  std::vector<std::shared_ptr<FakePlaylist>> playlists;
  std::set<std::string> failing;  // names of the calls that answer E_FAIL
  bool createReturnsNull = false;
  bool createNonUser = false;
  std::atomic<int> live{0};     // objects handed out and not yet released
  std::atomic<int> created{0};  // application objects made

 private:
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv, void* context);
};

}  // namespace qxml_test

#endif  // QXML_TESTS_ITUNES_FAKE_ITUNES_H_
