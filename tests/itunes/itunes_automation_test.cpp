// The host's iTunes methods: registry state, install check and launch,
// and the playlist and track methods against a stand-in iTunes
// application. After every test the stand-in holds no live object and no
// string handed out by it is left unfreed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "itunes/fake_itunes.h"
#include "itunes/itunes_automation.h"
#include "platform/process.h"
#include "server/library_test_env.h"

namespace qxml_test {
namespace {

// The vtable slot of a virtual method (Itanium C++ ABI: the pointer holds
// 1 + the slot's byte offset).
template <typename M>
size_t Slot(M method) {
  // Mirrors the two words of a member function pointer. The bytes are copied into it because C++
  // has no cast from such a pointer to an integer.
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(M) == sizeof(Raw));
  Raw raw;
  std::memcpy(&raw, &method, sizeof(raw));
  // With 8-byte pointers, slot 24 lies at offset 192 and the pointer holds 193, so (193 - 1) / 8
  // gives 24.
  return (raw.ptr - 1) / sizeof(void*);
}

// COM callers reach a method by its position in the table, so a method added, removed or moved in
// an interface shifts those after it and calls land on the wrong one.
TEST(ITunesComTest, InterfacesKeepTheirSlots) {
  EXPECT_EQ(Slot(&IiTunes::CreatePlaylist), 24u);
  EXPECT_EQ(Slot(&IiTunes::get_LibrarySource), 60u);
  EXPECT_EQ(Slot(&IITSource::get_Playlists), 18u);
  EXPECT_EQ(Slot(&IITPlaylistCollection::get_Count), 7u);
  EXPECT_EQ(Slot(&IITPlaylistCollection::get_Item), 8u);
  EXPECT_EQ(Slot(&IITTrackCollection::get_Item), 8u);
  EXPECT_EQ(Slot(&IITPlaylist::get_Name), 8u);
  EXPECT_EQ(Slot(&IITPlaylist::get_PlaylistID), 12u);
  EXPECT_EQ(Slot(&IITPlaylist::Delete), 15u);
  EXPECT_EQ(Slot(&IITPlaylist::get_Kind), 19u);
  EXPECT_EQ(Slot(&IITPlaylist::get_Tracks), 29u);
  // The slot follows straight after get_Tracks at 29: a derived interface continues its base's
  // table, so a change to IITPlaylist moves these too.
  EXPECT_EQ(Slot(&IITUserPlaylist::AddFile), 30u);
  EXPECT_EQ(Slot(&IITUserPlaylist::get_Smart), 36u);
  EXPECT_EQ(Slot(&IITUserPlaylist::get_SpecialKind), 37u);
  EXPECT_EQ(Slot(&IITTrack::get_TrackDatabaseID), 14u);
  EXPECT_EQ(Slot(&IITTrack::get_Album), 20u);
  EXPECT_EQ(Slot(&IITTrack::get_Artist), 22u);
  EXPECT_EQ(Slot(&IITTrack::get_Duration), 38u);
  EXPECT_EQ(Slot(&IITFileOrCDTrack::get_Location), 72u);
  EXPECT_EQ(Slot(&IITFileOrCDTrack::get_AlbumArtist), 98u);
}

TEST(ComRuntimeTest, StringsAndTheClassTable) {
  // Only the difference from this starting count matters, so strings alive elsewhere in the
  // process do not disturb the test.
  const int64_t live = qxml::LiveBstrCount();
  BSTR s = SysAllocString(u"abc");
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s), u"abc");
  // The length is stored apart from the characters, so a zero in the middle does not end the
  // string.
  BSTR z = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(qxml::LiveBstrCount(), live + 2);
  SysFreeString(s);
  SysFreeString(z);
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(qxml::LiveBstrCount(), live);

  // A non-null start value proves that the failing call itself clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes, nullptr),
            E_POINTER);
  {
    // The fake registers its class on construction and revokes it on destruction, so the same
    // request fails before this block, works inside it and fails again after it.
    FakeITunes fake;
    // Registered for the local server only.
    EXPECT_EQ(CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_INPROC_SERVER, IID_IiTunes, &p),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes, &p), S_OK);
    static_cast<IiTunes*>(p)->Release();
    EXPECT_EQ(fake.live.load(), 0);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_iTunesApp, nullptr, CLSCTX_LOCAL_SERVER, IID_IiTunes, &p),
            REGDB_E_CLASSNOTREG);
  // A repeated initialization returns S_FALSE, which still counts as success and needs its own
  // CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

// Gives each test a library instance, its own registry key and a registered fake. The fake is a
// member, so it exists before SetUp and outlives the checks in TearDown.
class ITunesAutomationTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The key named here is the one created below, where the tests place the status and sync
    // values that the library reads.
    WriteIni("[General]\nRegPath_QXMLkey=Software\\QXMLTest\n");
    lib_ = NewLibrary();
    ASSERT_EQ(lib_->Initialize(0, 0), S_OK);
    qxml::RegKey key;
    ASSERT_EQ(key.Create(qxml::RegRoot::kCurrentUser, u"Software\\QXMLTest"), qxml::ERROR_SUCCESS);
    // Taken last, so strings the library allocates while starting up are not counted as leaks.
    strings_ = qxml::LiveBstrCount();
  }
  void TearDown() override {
    // The library goes first, so that anything it still holds is released before the counts are
    // checked.
    Release(lib_);
    EXPECT_EQ(fake_.live.load(), 0) << "iTunes objects not released";
    EXPECT_EQ(qxml::LiveBstrCount(), strings_) << "strings not freed";
  }

  // Three playlists: the library (not a user playlist), a smart user
  // playlist and a user playlist of four tracks, one of them no file.
  void Fill() {
    auto library = std::make_shared<FakePlaylist>();
    library->id = 100;
    library->name = u"Library";
    library->kind = 1;
    library->user = false;
    auto smart = std::make_shared<FakePlaylist>();
    smart->id = 200;
    smart->name = u"Top Rated";
    smart->smart = true;
    smart->specialKind = 4;
    auto mine = std::make_shared<FakePlaylist>();
    mine->id = 300;
    mine->name = u"Mine";
    for (int i = 1; i <= 4; ++i) {
      FakeTrack t;
      // The number is built as a single character, which works for tracks 1 to 9 only.
      t.name = u"Track " + std::u16string(1, static_cast<char16_t>(u'0' + i));
      t.album = u"Album";
      t.artist = u"Artist";
      t.albumArtist = u"Album Artist";
      t.location = u"C:\\Music\\t" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".mp3";
      t.databaseId = 1000 + i;
      t.duration = 60 * i;
      t.file = i != 2;
      mine->tracks.push_back(t);
    }
    // The order fixes the positions used by the tests: 1 is the library, 2 the smart playlist, 3
    // the user playlist. Lookups by id use 100, 200 and 300 instead.
    fake_.playlists = {library, smart, mine};
  }
  // Writes the registry directly, so a test can store a value that SetITunesStatus would not keep.
  void SetStatus(DWORD v) {
    qxml::RegKey key;
    ASSERT_EQ(key.Open(qxml::RegRoot::kCurrentUser, u"Software\\QXMLTest"), qxml::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"ITunesStatus", v), qxml::ERROR_SUCCESS);
  }

  FakeITunes fake_;
  CMediaLibrary* lib_ = nullptr;
  int64_t strings_ = 0;
};

TEST_F(ITunesAutomationTest, WithoutAnITunesClassEveryMethodFails) {
  qxml::RevokeComClass(CLSID_iTunesApp);
  // An odd start value shows that a failed count leaves the caller's variable alone.
  int n = -7;
  ITunesPlaylistInfo info{};
  ITunesTrackInfo entry;
  const WCHAR* paths[] = {u"C:\\a.mp3"};
  EXPECT_EQ(lib_->GetITunesPlaylistCount(&n), E_FAIL);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(lib_->GetITunesPlaylistInfo(1, &info), E_FAIL);
  EXPECT_EQ(lib_->GetITunesPlaylistTrackCount(300, &n), E_FAIL);
  EXPECT_EQ(lib_->GetITunesTrackInfo(300, 1, &entry), E_FAIL);
  EXPECT_EQ(lib_->GetITunesTrackInfos(300, 1, 1, &entry), E_FAIL);
  EXPECT_EQ(lib_->CreateITunesPlaylist(u"New", paths, 1), E_FAIL);
  EXPECT_EQ(lib_->DeleteITunesPlaylist(300), E_FAIL);
  EXPECT_EQ(lib_->IsITunesInstalled(), E_FAIL);
  EXPECT_EQ(lib_->LaunchITunes(), E_FAIL);
}

TEST_F(ITunesAutomationTest, StatusAndSyncSwitchLiveInTheRegistry) {
  Fill();
  EXPECT_EQ(lib_->GetITunesStatus(), -1);
  int n = 0;
  EXPECT_EQ(lib_->GetITunesPlaylistCount(&n), S_OK);  // a missing status still tries iTunes
  EXPECT_EQ(n, 3);
  // An unknown status is answered with 0 like a valid one but is not stored: the next read still
  // gives -1.
  EXPECT_EQ(lib_->SetITunesStatus(7), 0);
  EXPECT_EQ(lib_->GetITunesStatus(), -1);
  // With these three statuses the methods fail before an application object is made, which the
  // unchanged creation count proves.
  for (int s : {0, 1, 3}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(lib_->SetITunesStatus(s), 0);
    EXPECT_EQ(lib_->GetITunesStatus(), s);
    const int made = fake_.created.load();
    EXPECT_EQ(lib_->GetITunesPlaylistCount(&n), E_FAIL);
    EXPECT_EQ(lib_->DeleteITunesPlaylist(300), E_FAIL);
    EXPECT_EQ(fake_.created.load(), made);  // iTunes not contacted
  }
  // Only 2 and 4 of the valid statuses let the calls through to iTunes.
  for (int s : {2, 4}) {
    EXPECT_EQ(lib_->SetITunesStatus(s), 0);
    EXPECT_EQ(lib_->GetITunesPlaylistCount(&n), S_OK);
  }
  // A value outside the known ones reads as -1 even when it is present in the registry.
  SetStatus(9);
  EXPECT_EQ(lib_->GetITunesStatus(), -1);

  EXPECT_EQ(lib_->GetSyncITunesXML(), FALSE);
  {
    qxml::RegKey key;
    ASSERT_EQ(key.Open(qxml::RegRoot::kCurrentUser, u"Software\\QXMLTest"), qxml::ERROR_SUCCESS);
    // A stored 5 reads back as TRUE, so callers get a plain yes or no and not the raw number.
    ASSERT_EQ(key.SetDword(u"SyncITunesXML", 5), qxml::ERROR_SUCCESS);
  }
  EXPECT_EQ(lib_->GetSyncITunesXML(), TRUE);
  EXPECT_EQ(lib_->SetSyncITunesXML(0), S_OK);  // only the service stores it
  EXPECT_EQ(lib_->GetSyncITunesXML(), TRUE);
}

TEST_F(ITunesAutomationTest, PlaylistInfoFillsWhatEachCallGives) {
  Fill();
  ITunesPlaylistInfo info{};
  ASSERT_EQ(lib_->GetITunesPlaylistInfo(2, &info), S_OK);
  EXPECT_EQ(info.index, 2u);
  EXPECT_EQ(info.playlistID, 200u);
  EXPECT_EQ(std::u16string(info.name), u"Top Rated");
  EXPECT_EQ(info.kind, 2u);
  // The special kind is reported one higher than iTunes gives it, 4 becoming 5, which leaves 0
  // free for playlists without one.
  EXPECT_EQ(info.specialKind, 5u);
  EXPECT_EQ(info.isSmart, 1u);
  EXPECT_EQ(info.trackCount, 0u);

  info = ITunesPlaylistInfo{};
  // The nines show that the method writes zeros for a playlist that is not a user playlist, and
  // does not just leave the fields alone.
  info.specialKind = 9;
  info.isSmart = 9;
  ASSERT_EQ(lib_->GetITunesPlaylistInfo(1, &info), S_OK);
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.specialKind, 0u);  // not a user playlist
  EXPECT_EQ(info.isSmart, 0u);

  // Kind 17 and special kind 10 are outside the accepted ranges, and both come back as 0.
  fake_.playlists[2]->kind = 17;
  fake_.playlists[2]->specialKind = 10;
  // A name of 2000 units is cut to 1023, followed by the terminating zero.
  fake_.playlists[2]->name = std::u16string(2000, u'x');
  ASSERT_EQ(lib_->GetITunesPlaylistInfo(3, &info), S_OK);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.specialKind, 0u);
  EXPECT_EQ(std::u16string(info.name).size(), 1023u);
  EXPECT_EQ(info.trackCount, 4u);

  // The structure still holds the long name from the call before, so an empty result means a NULL
  // name clears the field.
  fake_.playlists[2]->nullName = true;
  ASSERT_EQ(lib_->GetITunesPlaylistInfo(3, &info), S_OK);
  EXPECT_EQ(info.name[0], 0);

  // A failing item is returned as it is; a NULL playlist sets only index.
  EXPECT_EQ(lib_->GetITunesPlaylistInfo(9, &info), E_FAIL);
  fake_.failing = {"playlists.get_Item.null"};
  info = ITunesPlaylistInfo{};
  // The 55 survives the call, showing that success alone does not mean the structure was filled.
  info.playlistID = 55;
  ASSERT_EQ(lib_->GetITunesPlaylistInfo(3, &info), S_OK);
  EXPECT_EQ(info.index, 3u);
  EXPECT_EQ(info.playlistID, 55u);
}

TEST_F(ITunesAutomationTest, TrackMethodsReadTracksByPosition) {
  Fill();
  int n = 0;
  EXPECT_EQ(lib_->GetITunesPlaylistTrackCount(300, &n), S_OK);
  EXPECT_EQ(n, 4);
  // The first argument is a playlist id, not a position, and an unknown id fails.
  EXPECT_EQ(lib_->GetITunesPlaylistTrackCount(999, &n), E_FAIL);

  ITunesTrackInfo e;
  ASSERT_EQ(lib_->GetITunesTrackInfo(300, 1, &e), S_OK);
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_EQ(e.playlist.playlistID, 300u);
  EXPECT_EQ(e.playlist.trackCount, 4u);
  EXPECT_EQ(e.trackIndex, 1u);
  EXPECT_EQ(e.trackDatabaseID, 1001u);
  EXPECT_EQ(e.duration, 60u);
  EXPECT_EQ(std::u16string(e.name), u"Track 1");
  EXPECT_EQ(std::u16string(e.location), u"C:\\Music\\t1.mp3");
  EXPECT_EQ(std::u16string(e.album), u"Album");
  EXPECT_EQ(std::u16string(e.artist), u"Artist");
  EXPECT_EQ(std::u16string(e.albumArtist), u"Album Artist");
  EXPECT_EQ(e.persistentID[0], 0);

  // Not a file track: no location, no album artist.
  ITunesTrackInfo plain;
  ASSERT_EQ(lib_->GetITunesTrackInfo(300, 2, &plain), S_OK);
  EXPECT_EQ(plain.hr, S_OK);
  EXPECT_EQ(plain.location[0], 0);
  EXPECT_EQ(plain.albumArtist[0], 0);
  EXPECT_EQ(std::u16string(plain.name), u"Track 2");

  ITunesTrackInfo beyond;
  // A position past the end is reported in the entry's hr while the method returns S_OK. An
  // unknown playlist fails the method itself, so callers must check both results.
  EXPECT_EQ(lib_->GetITunesTrackInfo(300, 9, &beyond), S_OK);
  EXPECT_EQ(beyond.hr, E_FAIL);
  EXPECT_EQ(lib_->GetITunesTrackInfo(999, 1, &beyond), E_FAIL);
}

TEST_F(ITunesAutomationTest, TrackInfosFillOnlyPositionsThePlaylistHas) {
  Fill();
  ITunesTrackInfo entries[5];
  // A marker value, to tell later which entries were left unwritten.
  for (ITunesTrackInfo& e : entries) e.duration = 4242;
  // Starting at 3 for 5 entries asks for positions 3 to 7, of which the playlist has 3 and 4.
  ASSERT_EQ(lib_->GetITunesTrackInfos(300, 3, 5, entries), S_OK);
  EXPECT_EQ(entries[0].hr, S_OK);
  EXPECT_EQ(std::u16string(entries[0].name), u"Track 3");
  EXPECT_EQ(entries[0].trackIndex, 3u);
  EXPECT_EQ(entries[0].playlist.trackCount, 4u);
  EXPECT_EQ(entries[1].hr, S_OK);
  EXPECT_EQ(std::u16string(entries[1].name), u"Track 4");
  // Positions 5 to 7 lie beyond the 4 tracks: only hr is written.
  for (int k = 2; k < 5; ++k) {
    EXPECT_EQ(entries[k].hr, E_FAIL);
    EXPECT_EQ(entries[k].duration, 4242u);
    EXPECT_EQ(entries[k].trackIndex, 0xFFFFFFFFu);
  }
  ITunesTrackInfo untouched[2];
  // Positions start at 1, so a start of 0 fails the whole call and not even the first entry is
  // touched.
  EXPECT_EQ(lib_->GetITunesTrackInfos(300, 0, 2, untouched), E_FAIL);
  EXPECT_EQ(untouched[0].trackIndex, 0xFFFFFFFFu);
  // A negative count is an argument error, while a count of 0 succeeds with nothing to do.
  EXPECT_EQ(lib_->GetITunesTrackInfos(300, 1, -1, untouched), E_INVALIDARG);
  EXPECT_EQ(lib_->GetITunesTrackInfos(300, 1, 0, untouched), S_OK);
  EXPECT_EQ(lib_->GetITunesTrackInfos(999, 1, 1, untouched), E_FAIL);
}

TEST_F(ITunesAutomationTest, CreateAddsTheNonEmptyPathsAndDeleteRemoves) {
  Fill();
  // The empty and the null path are skipped, and the remaining two are added in their given order.
  const WCHAR* paths[] = {u"C:\\Music\\a.mp3", u"", nullptr, u"C:\\Music\\b.mp3"};
  ASSERT_EQ(lib_->CreateITunesPlaylist(u"Party", paths, 4), S_OK);
  ASSERT_EQ(fake_.playlists.size(), 4u);
  EXPECT_EQ(fake_.playlists[3]->name, u"Party");
  EXPECT_EQ(fake_.playlists[3]->addedFiles,
            (std::vector<std::u16string>{u"C:\\Music\\a.mp3", u"C:\\Music\\b.mp3"}));
  // An empty or null name is refused before iTunes is contacted, so the creation count must not
  // move.
  const int made = fake_.created.load();
  EXPECT_EQ(lib_->CreateITunesPlaylist(u"", paths, 4), E_FAIL);
  EXPECT_EQ(lib_->CreateITunesPlaylist(nullptr, paths, 4), E_FAIL);
  EXPECT_EQ(fake_.created.load(), made);
  // iTunes reports success here but hands back no playlist, which the method turns into a failure.
  fake_.createReturnsNull = true;
  EXPECT_EQ(lib_->CreateITunesPlaylist(u"X", paths, 1), E_FAIL);
  fake_.createReturnsNull = false;
  fake_.createNonUser = true;
  // The playlist exists but cannot take files; the method still returns S_OK, so success does not
  // promise that the files were added.
  EXPECT_EQ(lib_->CreateITunesPlaylist(u"Y", paths, 1), S_OK);
  EXPECT_TRUE(fake_.playlists.back()->addedFiles.empty());

  // Id 200 is the second playlist, hence element 1 of the model.
  EXPECT_EQ(lib_->DeleteITunesPlaylist(200), S_OK);
  EXPECT_TRUE(fake_.playlists[1]->deleted);
  EXPECT_EQ(lib_->DeleteITunesPlaylist(999), E_FAIL);
  fake_.failing = {"playlist.Delete"};
  EXPECT_EQ(lib_->DeleteITunesPlaylist(300), E_FAIL);
}

// Every call the methods make, failing in turn: the method's result, and
// (checked in TearDown) nothing left alive.
TEST_F(ITunesAutomationTest, EveryFailingCallReleasesEverything) {
  Fill();
  struct Case {
    const char* call;
    std::function<HRESULT(CMediaLibrary*)> run;
    HRESULT expected;
  };
  const WCHAR* paths[] = {u"C:\\a.mp3"};
  auto count = [](CMediaLibrary* l) { int n; return l->GetITunesPlaylistCount(&n); };
  auto info = [](CMediaLibrary* l) { ITunesPlaylistInfo i{}; return l->GetITunesPlaylistInfo(3, &i); };
  auto trackCount = [](CMediaLibrary* l) { int n; return l->GetITunesPlaylistTrackCount(300, &n); };
  auto track = [](CMediaLibrary* l) { ITunesTrackInfo e; return l->GetITunesTrackInfo(300, 1, &e); };
  auto tracks = [](CMediaLibrary* l) { ITunesTrackInfo e[3]; return l->GetITunesTrackInfos(300, 1, 3, e); };
  auto create = [&](CMediaLibrary* l) { return l->CreateITunesPlaylist(u"New", paths, 1); };
  auto del = [](CMediaLibrary* l) { return l->DeleteITunesPlaylist(300); };
  // A failure on the way to the playlist or its tracks fails the method, while one lost field or
  // file leaves S_OK. The same call can differ by method: a failing tracks.get_Count fails the
  // count method but not GetITunesTrackInfos.
  const Case cases[] = {
      {"CoCreateInstance", count, E_FAIL},
      {"app.get_LibrarySource", info, E_FAIL},
      {"source.get_Playlists", track, E_FAIL},
      {"playlists.get_Count", count, E_FAIL},
      {"playlists.get_Count", trackCount, E_FAIL},
      {"playlists.get_Item", info, E_FAIL},
      {"playlists.get_Item", del, E_FAIL},
      {"playlist.get_PlaylistID", track, E_FAIL},
      {"playlist.get_Name", info, S_OK},
      {"playlist.get_Kind", info, S_OK},
      {"playlist.get_Smart", info, S_OK},
      {"playlist.get_SpecialKind", info, S_OK},
      {"playlist.get_Tracks", info, S_OK},
      {"playlist.get_Tracks", trackCount, E_FAIL},
      {"playlist.get_Tracks", tracks, E_FAIL},
      {"tracks.get_Count", trackCount, E_FAIL},
      {"tracks.get_Count", tracks, S_OK},
      {"tracks.get_Item", track, S_OK},
      {"tracks.get_Item", tracks, S_OK},
      {"track.get_Name", track, S_OK},
      {"track.get_Album", tracks, S_OK},
      {"track.get_Artist", track, S_OK},
      {"track.get_Duration", track, S_OK},
      {"track.get_TrackDatabaseID", track, S_OK},
      {"track.QI", track, S_OK},
      {"track.get_Location", tracks, S_OK},
      {"track.get_AlbumArtist", track, S_OK},
      {"app.CreatePlaylist", create, E_FAIL},
      {"playlist.AddFile", create, S_OK},
      {"playlist.Delete", del, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Assigning replaces the whole set, so one call fails per round. Playlists made by the create
    // cases go to the end of the model, leaving position 3 and id 300 valid for later rounds.
    fake_.failing = {c.call};
    EXPECT_EQ(c.run(lib_), c.expected);
    // Checking in every round ties a leak to the call named in the trace; TearDown could only show
    // that some round leaked.
    EXPECT_EQ(fake_.live.load(), 0);
    EXPECT_EQ(qxml::LiveBstrCount(), strings_);
  }
  fake_.failing.clear();
  ITunesTrackInfo e;
  // Two fields fail at once: both stay empty, and the name shows that the rest of the track is
  // still read.
  fake_.failing = {"track.get_Duration", "track.get_Location"};
  ASSERT_EQ(lib_->GetITunesTrackInfo(300, 1, &e), S_OK);
  EXPECT_EQ(e.duration, 0u);
  EXPECT_EQ(e.location[0], 0);
  EXPECT_EQ(std::u16string(e.name), u"Track 1");
}

TEST_F(ITunesAutomationTest, InstallCheckAndLaunchReadTheClassRegistration) {
  EXPECT_EQ(lib_->IsITunesInstalled(), E_FAIL);
  EXPECT_EQ(lib_->LaunchITunes(), E_FAIL);
  qxml::RegKey key;
  // The key alone counts as installed; launching also needs a usable program path stored in it.
  ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, qxml::kITunesInstallKey), qxml::ERROR_SUCCESS);
  EXPECT_EQ(lib_->IsITunesInstalled(), S_OK);
  ASSERT_EQ(key.SetString(u"", u"C"), qxml::ERROR_SUCCESS);
  EXPECT_EQ(lib_->LaunchITunes(), E_FAIL);  // shorter than 2 units
  ASSERT_EQ(key.SetString(u"", WinPath(root_ / "missing.exe")), qxml::ERROR_SUCCESS);
  EXPECT_EQ(lib_->LaunchITunes(), E_FAIL);

  // A stand-in program; the path holds a blank and a quote, which no shell
  // ever sees.
  const std::string dir = root_ / "Program Files";
  mkdir(dir.c_str(), 0755);
  const std::string program = dir + "/it's.sh";
  const std::string marker = root_ / "launched";
  WriteTextFile(program, "#!/bin/sh\ntouch '" + marker + "'\n");
  // The script needs its execute permission, or it could not be started as a program.
  chmod(program.c_str(), 0755);
  ASSERT_EQ(key.SetString(u"", WinPath(program)), qxml::ERROR_SUCCESS);
  // Success means the program was started, not that it has finished, so the marker file may not
  // exist yet.
  ASSERT_EQ(lib_->LaunchITunes(), S_OK);
  struct stat st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 milliseconds for at most 30 seconds. The loop also ends on timeout, so the
  // check after it decides the result.
  while (stat(marker.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stat(marker.c_str(), &st), 0);
}

}  // namespace
}  // namespace qxml_test
