// The iTunes library reader: conversions, the model classes, and reading
// library files written by the tests (by hand and by the fixture
// generator), including damaged ones.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>

#include "itunes/itunes_convert.h"
#include "itunes/itunes_model.h"
#include "itunes/itunes_xml_handler.h"
#include "itunes/itunes_xml_parser.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test_env.h"
#include "platform/text.h"
#include "core/debug_log.h"
#include "core/paths.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace {

using qxml_test::TempDir;

// Tests the library reader from its small parts upwards: text, path and date conversions, then the
// model's containers, then whole files. The file tests put XML together from the head, tail, track
// and playlist helpers or take a generated library, write it to a temporary folder and give the
// reader the Windows form of its path. Library keys outlast a second parse on the same handler, so
// loops over files make a new handler for each. The chunked tests compare text dumps with a model
// built from one tree of the whole file. Wide texts are turned into UTF-8 here so that failures
// print readably.
std::string U8(const std::u16string& s) { return qxml::Utf16ToUtf8(s); }

// The scheme matches in any letter case, the host is dropped whatever its name, and a second slash
// after it leads to a network path. Slashes become backslashes, but one that comes from %2F stays:
// C:/a%2Fb gives C:\a/b. Percent pairs are bytes of UTF-8, so %C3%A9 is one character; broken ones
// such as %zz or a final %4 stay as text, and + is no space. Other schemes keep their prefix and
// still get their slashes turned.
TEST(ITunesConvertTest, LocationToPath) {
  const struct {
    const char16_t* location;
    const char16_t* path;
  } cases[] = {
      {u"file://localhost/C:/Music/a%20b.mp3", u"C:\\Music\\a b.mp3"},
      {u"file://localhost//server/share/x.mp3", u"\\\\server\\share\\x.mp3"},
      {u"file://localhost/C:/M/%C3%A9t%C3%A9.mp3", u"C:\\M\\\u00E9t\u00E9.mp3"},
      {u"file://localhost/C:/M/%F0%9F%8E%B5.mp3", u"C:\\M\\\U0001F3B5.mp3"},
      {u"FILE://LOCALHOST/D:/x.m4a", u"D:\\x.m4a"},
      {u"File://other-host/E:/y.mp3", u"E:\\y.mp3"},
      {u"file://localhost/C:/a%2Fb%zz%4", u"C:\\a/b%zz%4"},
      {u"file://localhost/C:/50%25+off.mp3", u"C:\\50%+off.mp3"},
      {u"http://radio.example.net:8000/stream", u"http:\\\\radio.example.net:8000\\stream"},
      {u"C:/Music/x%20y.mp3", u"C:\\Music\\x y.mp3"},
      {u"file://localhost", u"localhost"},
      {u"file://", u""},
      {u"", u""},
  };
  CITunesConvert convert;
  for (const auto& c : cases) {
    EXPECT_EQ(U8(convert.LocationToPath(c.location)), U8(c.path)) << U8(c.location);
  }
}

// The result counts steps of 100 nanoseconds since 1601-01-01, so one second is 10000000, and 1970
// lies 11644473600 seconds later, which gives 116444736000000000. Any date that cannot be read
// gives 0, the same value as the first moment of 1601, so a caller cannot tell these two apart.
// 2000 is a leap year and 2001 is not, hence the two February rows.
TEST(ITunesConvertTest, DateToFileTime) {
  const struct {
    const char16_t* date;
    uint64_t fileTime;
  } cases[] = {
      {u"2009-05-01T12:34:56Z", 128856548960000000ull},
      {u"2009-05-01T12:34:56", 128856548960000000ull},  // the Z is not looked at
      {u"1601-01-01T00:00:00Z", 0ull},
      {u"1601-01-01T00:00:01Z", 10000000ull},
      {u"1970-01-01T00:00:00Z", 116444736000000000ull},
      {u"2000-02-29T23:59:59Z", 125963423990000000ull},
      {u"2001-02-29T00:00:00Z", 0},  // no such day
      {u"2009-13-01T00:00:00Z", 0},
      {u"2009-00-10T00:00:00Z", 0},
      {u"2009-04-31T00:00:00Z", 0},
      {u"2009-05-01T24:00:00Z", 0},
      {u"2009-05-01T12:60:00Z", 0},
      {u"2009-05-01T12:00:60Z", 0},
      {u"1600-12-31T23:59:59Z", 0},
      {u"2009-05-01", 0},  // shorter than its fields
      {u"", 0},
      {u"garbage text here!!", 0},
  };
  CITunesConvert convert;
  for (const auto& c : cases) EXPECT_EQ(convert.DateToFileTime(c.date), c.fileTime) << U8(c.date);
}

// Blanks and one sign may come first, then digits up to the first other character, so "12 34"
// gives 12. Values out of range stop at INT_MAX or INT_MIN instead of wrapping round. The sign
// must touch its digits: "- 5" gives 0.
TEST(ITunesConvertTest, WideTextToInt) {
  const struct {
    const char16_t* text;
    int value;
  } cases[] = {
      {u"42", 42},        {u"  \t42", 42},   {u"-7", -7},           {u"+3x", 3},
      {u"abc", 0},        {u"", 0},          {u"12 34", 12},        {u"2147483647", INT_MAX},
      {u"99999999999999999999", INT_MAX},    {u"-2147483648", INT_MIN},
      {u"-99999999999", INT_MIN},            {u"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(qxml::WideTextToInt(c.text), c.value) << U8(c.text);
}

TEST(ITunesModelTest, VarListKeepsOnePairPerKeyInKeyOrder) {
  CITunesVarList list;
  // Add takes the type through a pointer so that null can stand for no type; the constants
  // therefore need variables whose address can be passed.
  const int str = ITUNES_ATTR_STRING;
  const int integer = ITUNES_ATTR_INTEGER;
  EXPECT_TRUE(list.Add(u"Name", u"first", &str));
  EXPECT_TRUE(list.Add(u"Artist", u"B", &str));
  EXPECT_TRUE(list.Add(u"Track ID", u"7", &integer));
  EXPECT_TRUE(list.Add(u"Name", u"second", &str));  // replaces
  EXPECT_TRUE(list.Add(u"", u"under the empty key", nullptr));
  EXPECT_TRUE(list.Add(u"\u00C9t\u00E9", u"x", &str));
  // Six pairs went in, but Name came twice, so five remain.
  ASSERT_EQ(list.GetCount(), 5);
  // Keys sort by their characters and not by the order of the calls: the empty key comes first,
  // and the accented one, U+00C9, after the ASCII letters.
  const char* order[] = {"", "Artist", "Name", "Track ID", "\xC3\x89t\xC3\xA9"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(U8(list.GetAt(i).key), order[i]);
  EXPECT_EQ(U8(list.GetValue(std::u16string(u"Name"))), "second");
  EXPECT_EQ(list.GetAt(2).type, ITUNES_ATTR_STRING);
  EXPECT_EQ(list.GetAt(0).type, 0);  // NULL type
  EXPECT_TRUE(list.HasKey(u""));
  EXPECT_EQ(list.GetValue(std::u16string()), u"");  // the empty key reads as nothing
  EXPECT_EQ(list.GetValue(static_cast<const WCHAR*>(nullptr)), u"");
  EXPECT_EQ(list.GetValue(u"Missing"), u"");
  EXPECT_FALSE(list.HasKey(u"Missing"));
  // An index just past the end gives an empty pair instead of failing.
  EXPECT_TRUE(list.GetAt(5).key.empty());
  EXPECT_TRUE(list.Clear());
  EXPECT_EQ(list.GetCount(), 0);
}

// The library's keys are set again by every parse: values that shrink,
// grow and keep their length, many times over, always read back right.
TEST(ITunesModelTest, VarListValuesReplacedOverAndOver) {
  CITunesVarList list;
  const std::u16string keys[] = {u"Date", u"Music Folder", u"Features"};
  const size_t lengths[] = {20, 20, 3, 0, 57, 1, 300, 20};
  for (int round = 0; round < 2000; ++round) {
    for (size_t k = 0; k < 3; ++k) {
      // The length moves on by one place per key and round. In round 2 Date gets 3 units, Music
      // Folder 0 and Features 57; in round 3 they get 0, 57 and 1. After eight rounds each key has
      // had every length, including 20 followed by 20.
      const size_t n = lengths[(round + k) % (sizeof(lengths) / sizeof(lengths[0]))];
      const int type = static_cast<int>(k) + 3;
      ASSERT_TRUE(list.Add(keys[k], std::u16string(n, static_cast<char16_t>(u'a' + round % 26)), &type));
    }
    // Reading back waits until all three keys are set, so a value damaged by storing its neighbour
    // would show as well.
    for (size_t k = 0; k < 3; ++k) {
      const size_t n = lengths[(round + k) % (sizeof(lengths) / sizeof(lengths[0]))];
      ASSERT_EQ(list.GetValue(keys[k]), std::u16string(n, static_cast<char16_t>(u'a' + round % 26)))
          << round << " " << k;
    }
  }
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(U8(list.GetAt(0).key), "Date");
  // Types follow the index in keys, plus 3, so Date keeps 3 even though sorting puts Features
  // between it and Music Folder.
  EXPECT_EQ(list.GetAt(0).type, 3);
  EXPECT_EQ(U8(list.GetAt(2).key), "Music Folder");
}

TEST(ITunesModelTest, BaseAttributes) {
  CITunesBase b;
  const int t = ITUNES_ATTR_TRUE;
  EXPECT_TRUE(b.AddAttribute(u"Master", u"", &t));
  EXPECT_TRUE(b.AddAttribute(u"", u"v", nullptr));
  EXPECT_TRUE(b.HasAttribute(u"Master"));  // present whatever its value
  // The pair was stored under the empty key, yet asking for an empty name answers no, as it does
  // for null.
  EXPECT_FALSE(b.HasAttribute(u""));
  EXPECT_FALSE(b.HasAttribute(nullptr));
  EXPECT_FALSE(b.HasAttribute(u"Name"));
  EXPECT_EQ(b.GetAttribute(u"Master"), u"");
  b.Clear();
  EXPECT_FALSE(b.HasAttribute(u"Master"));
}

// A null id leaves the Track ID key out altogether, unlike "0", which stores it. The caller owns
// the track until an owning collection accepts it.
CITunesTrack* NewTrack(const char16_t* id, const char16_t* name = u"t") {
  auto* t = new CITunesTrack();
  const int integer = ITUNES_ATTR_INTEGER;
  if (id != nullptr) {
    EXPECT_TRUE(t->AddAttribute(u"Track ID", id, &integer));
  }
  EXPECT_TRUE(t->AddAttribute(u"Name", name, nullptr));
  return t;
}

TEST(ITunesModelTest, TracksByTrackId) {
  // True makes the collection the owner of its tracks: it deletes them when they are replaced.
  CITunesTracks tracks(true);
  EXPECT_FALSE(tracks.Add(nullptr));
  // A refused track still belongs to the caller, so the test deletes it, and likewise the one with
  // id 0 below. Without that both would leak.
  CITunesTrack* none = NewTrack(nullptr);
  EXPECT_FALSE(tracks.Add(none));
  delete none;
  CITunesTrack* zero = NewTrack(u"0");
  EXPECT_FALSE(tracks.Add(zero));
  delete zero;
  EXPECT_TRUE(tracks.Add(NewTrack(u"30")));
  EXPECT_TRUE(tracks.Add(NewTrack(u"10", u"old")));
  EXPECT_TRUE(tracks.Add(NewTrack(u"20")));
  EXPECT_TRUE(tracks.Add(NewTrack(u"10", u"new")));  // the old one is deleted
  // Handing in the pointer already stored must not count as a replacement, since that would delete
  // the very track being kept.
  CITunesTrack* same = tracks.Find(20);
  EXPECT_TRUE(tracks.Add(same));  // adding it again changes nothing
  EXPECT_EQ(tracks.GetCount(), 3);
  EXPECT_EQ(U8(tracks.Find(10)->GetAttribute(u"Name")), "new");
  EXPECT_EQ(tracks.Find(11), nullptr);

  // The cursor: in Track ID order, NULL at the end, then from the start.
  int ids[8];
  int n = 0;
  // GetNext(true) goes back to the first track and GetNext(false) moves on. The ids were added as
  // 30, 10 and 20, so the order read here comes from the sorting.
  for (CITunesTrack* t = tracks.GetNext(true); t != nullptr; t = tracks.GetNext(false)) ids[n++] = t->GetTrackID();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ids[0], 10);
  EXPECT_EQ(ids[1], 20);
  EXPECT_EQ(ids[2], 30);
  EXPECT_EQ(tracks.GetNext(false)->GetTrackID(), 10);

  // Each collection has a cursor of its own.
  CITunesTracks other(true);
  EXPECT_TRUE(other.Add(NewTrack(u"5")));
  EXPECT_TRUE(other.Add(NewTrack(u"6")));
  // The calls on the two collections alternate, so a cursor shared between them would skip or
  // repeat a track here.
  EXPECT_EQ(tracks.GetNext(true)->GetTrackID(), 10);
  EXPECT_EQ(other.GetNext(true)->GetTrackID(), 5);
  EXPECT_EQ(tracks.GetNext(false)->GetTrackID(), 20);
  EXPECT_EQ(other.GetNext(false)->GetTrackID(), 6);

  // The cursor of this collection stood in the middle of the list. Clear must reset it as well, or
  // it would still refer to a deleted track; afterwards GetNext(false) starts with the first track
  // added.
  tracks.Clear();
  EXPECT_EQ(tracks.GetCount(), 0);
  EXPECT_EQ(tracks.GetNext(false), nullptr);
  EXPECT_TRUE(tracks.Add(NewTrack(u"1")));
  EXPECT_EQ(tracks.GetNext(false)->GetTrackID(), 1);
}

TEST(ITunesModelTest, NonOwningTracksLeaveTheirTracks) {
  CITunesTrack* t = NewTrack(u"3");
  {
    // The inner block makes the view's destructor run before the track is used again.
    CITunesTracks view(false);
    EXPECT_TRUE(view.Add(t));
  }
  EXPECT_EQ(t->GetTrackID(), 3);  // still alive (ASan would tell)
  delete t;
}

TEST(ITunesModelTest, PlaylistHoldsEachTrackOnceInTrackIdOrder) {
  CITunesTracks tracks(true);
  for (const char16_t* id : {u"5", u"1", u"9", u"3"}) EXPECT_TRUE(tracks.Add(NewTrack(id)));
  CITunesPlaylist p;
  EXPECT_FALSE(p.AddTrack(nullptr));
  // A negative index gives null while the list is empty, but the first track once there is one, as
  // the check with -5 below shows.
  EXPECT_EQ(p.GetTrackAt(-1), nullptr);
  EXPECT_TRUE(p.AddTrack(tracks.Find(9)));
  EXPECT_TRUE(p.AddTrack(tracks.Find(1)));
  EXPECT_TRUE(p.AddTrack(tracks.Find(9)));
  EXPECT_EQ(p.GetTrackCount(), 2);
  // The playlist holds 1 and 9. From this batch 5 and 3 are new, 1 is there already and the null
  // entry is passed over, which makes four. The batch is deliberately unsorted in its ids.
  p.AddTracks({{5, tracks.Find(5)}, {1, tracks.Find(1)}, {3, tracks.Find(3)}, {7, nullptr}});
  ASSERT_EQ(p.GetTrackCount(), 4);
  const int expected[] = {1, 3, 5, 9};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.GetTrackAt(i)->GetTrackID(), expected[i]);
  EXPECT_EQ(p.GetTrackAt(-5)->GetTrackID(), 1);
  EXPECT_EQ(p.GetTrackAt(4), nullptr);
}

TEST(ITunesModelTest, PlaylistsByPersistentId) {
  CITunesPlaylists lists;
  EXPECT_FALSE(lists.Add(nullptr));
  auto make = [](const char16_t* name, const char16_t* pid) {
    auto* p = new CITunesPlaylist();
    // A null name leaves the key out, an empty one stores it without text. The collection refuses
    // both, and the refused playlist remains the caller's to delete.
    if (name != nullptr) {
      EXPECT_TRUE(p->AddAttribute(u"Name", name, nullptr));
    }
    EXPECT_TRUE(p->AddAttribute(u"Playlist Persistent ID", pid, nullptr));
    return p;
  };
  CITunesPlaylist* unnamed = make(nullptr, u"AA");
  EXPECT_FALSE(lists.Add(unnamed));
  delete unnamed;
  CITunesPlaylist* empty = make(u"", u"AA");
  EXPECT_FALSE(lists.Add(empty));
  delete empty;
  EXPECT_TRUE(lists.Add(make(u"B", u"BB")));
  EXPECT_TRUE(lists.Add(make(u"A", u"AA")));
  EXPECT_TRUE(lists.Add(make(u"B2", u"BB")));  // replaces (and deletes) the first
  EXPECT_EQ(lists.GetCount(), 2);
  EXPECT_EQ(U8(lists.Find(u"BB")->GetName()), "B2");
  EXPECT_EQ(lists.Find(u"CC"), nullptr);
  // AA comes first although it was added after BB: the order is by persistent id, not by name or
  // by time.
  EXPECT_EQ(U8(lists.GetNext(true)->GetPersistentID()), "AA");
  EXPECT_EQ(U8(lists.GetNext(false)->GetPersistentID()), "BB");
  EXPECT_EQ(lists.GetNext(false), nullptr);
  // After the null at the end the cursor begins again at the first playlist.
  EXPECT_EQ(U8(lists.GetNext(false)->GetPersistentID()), "AA");
}

// ---------------------------------------------------------------------------
// Reading files.

class ITunesReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { qxml::SetDriveTable({}); }  // Z=/ only: every POSIX path has a name

  // The Windows form of a file in the temporary folder, written first.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    qxml_test::WriteTextFile(path, bytes);
    return Win(path);
  }
  static std::u16string Win(const std::string& posix) {
    std::u16string w;
    EXPECT_TRUE(qxml::PosixToWindowsPath(posix, &w));
    return w;
  }

  // GoogleTest makes a new fixture object for each test, so each has a folder member of its own,
  // which lives until the test body is done.
  TempDir dir_;
};

// Opens the declaration, the plist and its dict. What a test puts between head and tail must be
// whole key and value pairs at library level.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";
const char kTail[] = "</dict>\n</plist>\n";

// The name goes in unescaped, so a test can pass references, CDATA, comments or damaged bytes. The
// extra lines stand before Location: a reader that lost step over them would get a wrong Location.
std::string TrackXml(int id, const std::string& name, const std::string& extra = "") {
  const std::string n = std::to_string(id);
  return "\t\t<key>" + n + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + n +
         "</integer>\n\t\t\t<key>Name</key><string>" + name + "</string>\n" + extra +
         "\t\t\t<key>Location</key><string>file://localhost/C:/M/" + n +
         ".mp3</string>\n\t\t</dict>\n";
}

// The name comes as a complete line so that a test can leave it out. Items are ids parted by
// commas: for "30,10" the first comma is at 2, so 30 is written and the search goes on from 3; no
// comma follows, so the rest, 10, ends the list. An empty string gives an empty array.
std::string PlaylistXml(const std::string& nameLine, const std::string& pid, const std::string& items) {
  std::string s = "\t\t<dict>\n" + nameLine + "\t\t\t<key>Playlist Persistent ID</key><string>" + pid +
                  "</string>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
  size_t from = 0;
  while (from < items.size()) {
    size_t comma = items.find(',', from);
    if (comma == std::string::npos) comma = items.size();
    s += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + items.substr(from, comma - from) +
         "</integer>\n\t\t\t\t</dict>\n";
    from = comma + 1;
  }
  return s + "\t\t\t</array>\n\t\t</dict>\n";
}

std::string Named(const std::string& name) { return "\t\t\t<key>Name</key><string>" + name + "</string>\n"; }

TEST_F(ITunesReaderTest, ReadsTracksPlaylistsAndLibraryKeys) {
  const std::string xml =
      std::string(kHead) + "\t<key>Major Version</key><integer>1</integer>\n" +
      "\t<key>Ratio</key><real>0.5</real>\n" +  // unknown type: skipped
      "\t<key>Music Folder</key><string>file://localhost/C:/M/</string>\n" +
      "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(10, "Ten &#38; more") +
      TrackXml(20, "Twenty", "\t\t\t<key>Volume</key><real>0.9</real>\n\t\t\t<key>Loved</key><true/>\n") +
      TrackXml(0, "Zero") +  // Track ID 0: dropped
      "\t\t<key>5</key>\n\t\t<dict>\n\t\t\t<key>Name</key><string>No id</string>\n\t\t</dict>\n" +
      TrackXml(30, "Thirty") + TrackXml(20, "Twenty again") +  // the later of two wins
      "\t\t<key>40</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>40</integer>\n"
      "\t\t\t<key></key><string>no key text</string>\n\t\t</dict>\n" +
      "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" +
      PlaylistXml(Named("Mix") + "\t\t\t<key>All Items</key><true/>\n", "00000000000000AA", "30,10,30,99,20") +
      PlaylistXml(Named("Empty"), "00000000000000BB", "") + "\t</array>\n" + kTail;
  CITunesXMLHandler reader;
  ASSERT_EQ(reader.ParseITunesMusicLib(Write("lib.xml", xml)), 0);

  CITunesBase& lib = reader.Library();
  EXPECT_EQ(lib.GetAttribute(u"Major Version"), u"1");
  EXPECT_FALSE(lib.HasAttribute(u"Ratio"));
  EXPECT_FALSE(lib.HasAttribute(u"Tracks"));
  EXPECT_FALSE(lib.HasAttribute(u"Playlists"));
  // Major Version and Music Folder are left. The real value is skipped together with its key, and
  // Tracks and Playlists are read into their own collections instead of being stored as
  // attributes.
  EXPECT_EQ(lib.Attributes().GetCount(), 2);

  CITunesTracks& tracks = reader.Tracks();
  // The kept ids are 10, 20, 30 and 40. The entry listed under key 5 has no Track ID inside its
  // dict, and that inner value decides, not the key outside.
  ASSERT_EQ(tracks.GetCount(), 4);
  EXPECT_EQ(U8(tracks.Find(10)->GetAttribute(u"Name")), "Ten & more");
  EXPECT_EQ(U8(tracks.Find(20)->GetAttribute(u"Name")), "Twenty again");
  EXPECT_EQ(tracks.Find(0), nullptr);
  EXPECT_EQ(tracks.Find(5), nullptr);
  // The pair after a skipped real value is read in step.
  CITunesTrack* twenty = tracks.Find(20);
  EXPECT_EQ(twenty->GetAttribute(u"Location"), u"file://localhost/C:/M/20.mp3");
  // A key without text stores its value under the empty key.
  EXPECT_TRUE(tracks.Find(40)->Attributes().HasKey(u""));
  EXPECT_FALSE(tracks.Find(40)->HasAttribute(u""));

  CITunesPlaylists& lists = reader.Playlists();
  ASSERT_EQ(lists.GetCount(), 2);
  CITunesPlaylist* mix = lists.Find(u"00000000000000AA");
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(U8(mix->GetName()), "Mix");
  EXPECT_TRUE(mix->HasAttribute(u"All Items"));
  EXPECT_FALSE(mix->HasAttribute(u"Playlist Items"));
  ASSERT_EQ(mix->GetTrackCount(), 3);  // 99 is no track; 30 once
  EXPECT_EQ(mix->GetTrackAt(0)->GetTrackID(), 10);
  EXPECT_EQ(mix->GetTrackAt(1)->GetTrackID(), 20);
  EXPECT_EQ(mix->GetTrackAt(2)->GetTrackID(), 30);
  // The same pointer, not an equal copy: playlists share the track objects of the collection, so
  // those must stay alive as long as the playlists are used.
  EXPECT_EQ(mix->GetTrackAt(1), tracks.Find(20));
  EXPECT_EQ(lists.Find(u"00000000000000BB")->GetTrackCount(), 0);
}

TEST_F(ITunesReaderTest, UnnamedPlaylistIsSkippedAlone) {
  const std::string xml = std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "One") +
                          "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" +
                          PlaylistXml(Named("First"), "01", "1") + PlaylistXml("", "02", "1") +
                          PlaylistXml(Named(""), "03", "1") + PlaylistXml(Named("Last"), "04", "1") +
                          "\t</array>\n" + kTail;
  CITunesXMLHandler reader;
  EXPECT_EQ(reader.ParseITunesMusicLib(Write("lib.xml", xml)), 0);
  // Playlist 02 lacks its Name key and 03 has an empty one. 04 comes after both, so finding it
  // shows that the reader carried on in step.
  EXPECT_EQ(reader.Playlists().GetCount(), 2);
  EXPECT_NE(reader.Playlists().Find(u"01"), nullptr);
  EXPECT_NE(reader.Playlists().Find(u"04"), nullptr);
}

TEST_F(ITunesReaderTest, TracksAfterPlaylistsCannotPullTracksAway) {
  // A second "Tracks" after "Playlists" would replace tracks the playlists
  // point to; it is not read.
  const std::string xml = std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "One") +
                          "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" +
                          PlaylistXml(Named("P"), "01", "1") + "\t</array>\n" +
                          "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "Other") + TrackXml(2, "Two") +
                          "\t</dict>\n" + kTail;
  CITunesXMLHandler reader;
  // The second Tracks key is passed over without making the read fail.
  EXPECT_EQ(reader.ParseITunesMusicLib(Write("lib.xml", xml)), 0);
  EXPECT_EQ(reader.Tracks().GetCount(), 1);
  // A pointer to a replaced track would be dangling here; the name read through the playlist must
  // still be that of the first track.
  CITunesTrack* t = reader.Playlists().Find(u"01")->GetTrackAt(0);
  EXPECT_EQ(U8(t->GetAttribute(u"Name")), "One");
}

TEST_F(ITunesReaderTest, ResultsOfFilesThatCannotBeRead) {
  const std::string good = std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "One") +
                           "\t</dict>\n" + kTail;
  // Code 4 stands for a file that cannot be opened, 3 for one that opens but does not give a
  // library: no declaration, cut short, another root, an unknown entity, or Tracks missing or not
  // a dict. Bytes that are not UTF-8 are no failure, while an unknown entity is.
  const struct {
    const char* name;
    std::string bytes;  // "-": no file at all
    int result;
    int tracks;
  } cases[] = {
      {"good", good, 0, 1},
      {"bom", "\xEF\xBB\xBF" + good, 0, 1},
      {"missing", "-", 4, 0},
      {"empty", "", 3, 0},
      {"blank", "  \n", 3, 0},
      {"nodecl", good.substr(good.find('\n') + 1), 3, 0},
      {"truncated", good.substr(0, good.size() / 2), 3, 0},
      {"not-xml", "just some text", 3, 0},
      {"no-tracks", std::string(kHead) + "\t<key>Major Version</key><integer>1</integer>\n" + kTail, 3, 0},
      {"tracks-not-dict", std::string(kHead) + "\t<key>Tracks</key><string>x</string>\n" + kTail, 3, 0},
      {"other-root", "<?xml version=\"1.0\"?>\n<html><dict/></html>\n", 3, 0},
      {"bad-entity", std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "&bad;") +
                         "\t</dict>\n" + kTail, 3, 0},
      {"bad-utf8", std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "\xFF\xC3") +
                       "\t</dict>\n" + kTail, 0, 1},
  };
  for (const auto& c : cases) {
    const std::u16string path = std::string(c.bytes) == "-" ? Win(dir_ / "nothing-here.xml")
                                                            : Write(std::string(c.name) + ".xml", c.bytes);
    CITunesXMLHandler reader;
    EXPECT_EQ(reader.ParseITunesMusicLib(path), c.result) << c.name;
    EXPECT_EQ(reader.Tracks().GetCount(), c.tracks) << c.name;
    EXPECT_EQ(reader.Playlists().GetCount(), 0) << c.name;
    // The no-tracks file has a good Major Version pair before the failure shows, and even that
    // must not be left in the model.
    if (c.result != 0) {
      EXPECT_EQ(reader.Library().Attributes().GetCount(), 0) << c.name;
    }
  }
  CITunesXMLHandler reader;
  CITunesXMLHandler unset;
  // Asking for a parse without ever having given a path has a result of its own.
  EXPECT_EQ(unset.ParseITunesMusicLib(), ITUNES_PARSE_NO_PATH);
  // The name has 1103 characters with its drive part. Such a length is answered like a file that
  // cannot be opened.
  EXPECT_EQ(reader.ParseITunesMusicLib(u"Z:\\" + std::u16string(1100, u'a')), ITUNES_PARSE_CANNOT_OPEN);
  CITunesXMLHandler bad;
  EXPECT_EQ(bad.ParseITunesMusicLib(Write("bad.xml", "\xEF\xBB\xBF" + good.substr(0, 100))), 3);
  // Malformed UTF-8 is replaced, not refused.
  CITunesXMLHandler replaced;
  // Index 12 is the bad-utf8 row, so a row added above it shifts this number.
  replaced.ParseITunesMusicLib(Write("r.xml", cases[12].bytes));
  // FF can start no sequence, and C3 wants a second byte but meets the < of the end tag, so each
  // gives one replacement character and the tag survives.
  EXPECT_EQ(replaced.Tracks().Find(1)->GetAttribute(u"Name"), u"\xFFFD\xFFFD");
}

TEST_F(ITunesReaderTest, LoaderErrorCodes) {
  // The fields start at -1, so one that the loader does not fill in would be noticed.
  XmlParseResult r{-1, -1, -1};
  XmlTreeNode n = ITunesXMLParser::ReadAndParse(Win(dir_ / "none.xml").c_str(), nullptr, &r);
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(r.error, XMLE_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(r.line, 0);
  n = ITunesXMLParser::ReadAndParse(Write("e.xml", "").c_str(), nullptr, &r);
  EXPECT_EQ(r.error, XMLE_ERROR_NO_XML_DATA);
  n = ITunesXMLParser::ReadAndParse(Write("w.xml", "<a>\n<b>").c_str(), nullptr, &r);
  EXPECT_EQ(r.error, XMLE_WARNING_UNMATCHED_END_TAG);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.column, 4);
  // At this level the tree comes back along with the warning; openFileHelper, given the same text
  // below, returns an empty node.
  EXPECT_FALSE(n.IsEmpty());
  int error = -1;
  n = ITunesXMLParser::openFileHelper(Write("w2.xml", "<a>\n<b>").c_str(), &error, nullptr);
  EXPECT_EQ(error, 3);  // warnings count as failures for the reader
  EXPECT_TRUE(n.IsEmpty());
  n = ITunesXMLParser::openFileHelper(Win(dir_ / "none.xml").c_str(), &error, nullptr);
  EXPECT_EQ(error, 4);
  // The last argument names the element wanted, and that node is returned. With null the caller
  // gets the root, which is the declaration.
  n = ITunesXMLParser::openFileHelper(Write("ok.xml", "<?xml version=\"1.0\"?><plist/>").c_str(), &error,
                                      u"plist");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(U8(n.Name()), "plist");
}

TEST_F(ITunesReaderTest, Utf8SplitAcrossChunksDecodesAsAWhole) {
  // The text mixes sequences of one to four bytes with two broken ones: a C3 followed by a
  // bracket, and a four-byte sequence that lacks its last byte at the very end.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z\xC3(\xF0\x9F\x8E";
  const std::u16string whole = qxml::Utf8ToUtf16(text);
  for (size_t split = 0; split <= text.size(); ++split) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so the byte count is room enough
    // for both calls.
    std::u16string out(text.size(), u'\0');
    size_t used = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // False says that more bytes follow, so an unfinished sequence at the end is left over and not
    // replaced. With a split at 2 the chunk ends in C3: one byte is used, and the C3 goes in front
    // of the rest.
    size_t units = qxml::DecodeUtf8Chunk(bytes, split, false, out.data(), &used);
    std::string rest = text.substr(used);
    size_t used2 = 0;
    // True marks the end of the input, where an unfinished sequence can no longer wait for more
    // bytes. All of the rest must be used up.
    units += qxml::DecodeUtf8Chunk(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), true,
                                   out.data() + units, &used2);
    EXPECT_EQ(used2, rest.size());
    out.resize(units);
    EXPECT_EQ(out, whole) << "split at " << split;
  }
}

// The library file lies in the user's music folder (XDG_MUSIC_DIR).
TEST_F(ITunesReaderTest, ReadsTheLibraryInTheMusicFolder) {
  const std::string music = dir_ / "My Music";
  std::filesystem::create_directories(music + "/iTunes");
  std::filesystem::create_directories(dir_ / "config");
  // The desktop's user folder settings are read from this file in the configuration folder. The
  // quotes around the value carry the space in the folder's name.
  qxml_test::WriteTextFile(dir_ / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music + "\"\n");
  // This must be in force before the path is first asked for, since a path built earlier in the
  // process would be kept.
  qxml_test::ScopedEnv config("XDG_CONFIG_HOME", dir_ / "config");
  itunesfixture::Options o;
  o.tracks = 20;
  o.playlists = 5;
  qxml_test::WriteTextFile(music + "/iTunes/iTunes Music Library.xml", itunesfixture::GenerateLibrary(o));
  const std::u16string path = qxml::GetITunesLibraryXmlPath();  // built once per process: here
  EXPECT_EQ(U8(path), U8(Win(music)) + "\\iTunes\\iTunes Music Library.xml");
  CITunesXMLHandler reader;
  EXPECT_EQ(reader.ParseITunesMusicLib(path), 0);
  EXPECT_EQ(reader.Tracks().GetCount(), 20);
}

TEST_F(ITunesReaderTest, LibraryKeysAreRefreshedNotEmptied) {
  auto lib = [](const std::string& keys) {
    // An empty Tracks dict is still a Tracks dict, so these files read with result 0, unlike one
    // without the key.
    return std::string(kHead) + keys + "\t<key>Tracks</key>\n\t<dict>\n\t</dict>\n" + kTail;
  };
  CITunesXMLHandler reader;
  ASSERT_EQ(reader.ParseITunesMusicLib(Write("a.xml", lib("\t<key>A</key><string>1</string>\n"))), 0);
  ASSERT_EQ(reader.ParseITunesMusicLib(Write("b.xml", lib("\t<key>B</key><string>2</string>\n"))), 0);
  // Key A is absent from the second file but stays from the first. A caller that wants the keys of
  // one file alone needs a new handler.
  EXPECT_EQ(reader.Library().GetAttribute(u"A"), u"1");
  EXPECT_EQ(reader.Library().GetAttribute(u"B"), u"2");
  EXPECT_EQ(reader.LibraryPath(), Win(dir_ / "b.xml"));
}

TEST_F(ITunesReaderTest, GeneratedLibraryIsReadWhole) {
  itunesfixture::Options o;
  o.tracks = 300;
  o.playlists = 10;
  o.seed = 99;
  // The list must have a single element type, so the combined flags are converted to unsigned like
  // the 0u.
  for (unsigned variants : {0u, unsigned{itunesfixture::kByteOrderMark | itunesfixture::kCrlf},
                            unsigned{itunesfixture::kNonBmp}, unsigned{itunesfixture::kRealValues}}) {
    o.variants = variants;
    CITunesXMLHandler reader;
    ASSERT_EQ(reader.ParseITunesMusicLib(Write("gen.xml", itunesfixture::GenerateLibrary(o))), 0) << variants;
    EXPECT_EQ(reader.Tracks().GetCount(), 300) << variants;
    EXPECT_EQ(reader.Playlists().GetCount(), 10) << variants;
    CITunesPlaylist* master = nullptr;
    for (CITunesPlaylist* p = reader.Playlists().GetNext(true); p; p = reader.Playlists().GetNext(false)) {
      if (p->HasAttribute(u"Master")) master = p;
    }
    ASSERT_NE(master, nullptr);
    // The master playlist lists the whole library, which also shows that no track was lost between
    // the two sections.
    EXPECT_EQ(master->GetTrackCount(), 300);
    CITunesConvert convert;
    for (CITunesTrack* t = reader.Tracks().GetNext(true); t; t = reader.Tracks().GetNext(false)) {
      EXPECT_EQ(t->GetAttribute(u"Persistent ID").size(), 16u);
      // Other kinds of track, such as URL entries, do not have a Location on drive C.
      if (t->GetAttribute(u"Track Type") == u"File") {
        const std::u16string path = convert.LocationToPath(t->GetAttribute(u"Location"));
        EXPECT_EQ(path.substr(0, 3), u"C:\\") << U8(path);
        // 0 is the converter's answer to a date it cannot read.
        EXPECT_NE(convert.DateToFileTime(t->GetAttribute(u"Date Modified")), 0u);
      }
    }
  }
}

// Random damage to the bytes of a generated library, read by the whole
// reader: any result is fine, a crash or a bad read (sanitizers) is not,
// and a model that comes back is complete enough to walk.
TEST_F(ITunesReaderTest, RandomMutationsOfALibraryAreSurvived) {
  itunesfixture::Options o;
  o.tracks = 10;
  o.playlists = 6;
  o.seed = 5;
  o.variants = itunesfixture::kNonBmp | itunesfixture::kDuplicateIds;
  const std::string base = itunesfixture::GenerateLibrary(o);
  // Markup, quotes, blanks and single bytes of longer UTF-8 sequences: the characters most likely
  // to change how the text is split up.
  const char alphabet[] = "<>/?!=&#;'\"[]x \n\t0\xC3\xA9\xF0\x9F";
  // A fixed start makes each run produce the same damage, so a round that fails can be repeated.
  uint64_t state = 12345;
  auto next = [&state] {
    // The lowest bits of such a generator repeat after short periods, so the upper 31 bits are
    // used.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  const std::u16string path = Win(dir_ / "mutated.xml");
  int read = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = base;
    const int edits = 1 + static_cast<int>(next() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which is valid for insert but not for overwriting or
      // erasing, hence the tests in those cases.
      const size_t pos = next() % (bytes.size() + 1);
      // The terminating zero of the literal is left out of the choice.
      const char c = alphabet[next() % (sizeof(alphabet) - 1)];
      switch (next() % 5) {
        case 0: if (pos < bytes.size()) bytes[pos] = c; break;
        case 1: bytes.insert(pos, 1, c); break;
        // An erase that reaches past the end stops at the end.
        case 2: if (pos < bytes.size()) bytes.erase(pos, 1 + next() % 40); break;
        case 3: bytes.insert(pos, bytes.substr(next() % bytes.size(), next() % 200)); break;
        // Cutting is limited to each tenth round: a cut file hardly ever reads, and too many of
        // them would leave few models to walk.
        default: if (round % 10 == 0) bytes.resize(pos); break;
      }
    }
    qxml_test::WriteTextFile(dir_ / "mutated.xml", bytes);
    CITunesXMLHandler reader;
    const int r = reader.ParseITunesMusicLib(path);
    // 4 would mean that the file just written could not be opened, which the damage inside it
    // cannot cause.
    ASSERT_TRUE(r == 0 || r == 3) << r;
    if (r != 0) continue;
    ++read;
    size_t units = 0;
    for (CITunesTrack* t = reader.Tracks().GetNext(true); t; t = reader.Tracks().GetNext(false)) {
      for (int i = 0; i < t->Attributes().GetCount(); ++i) units += t->Attributes().GetAt(i).value.size();
    }
    for (CITunesPlaylist* p = reader.Playlists().GetNext(true); p; p = reader.Playlists().GetNext(false)) {
      // Dereferencing each entry makes a dangling or null track show up, and no track with id 0
      // may have got into a playlist.
      for (int i = 0; i < p->GetTrackCount(); ++i) ASSERT_NE(p->GetTrackAt(i)->GetTrackID(), 0);
      units += p->GetName().size();
    }
    // A total far beyond the size of the file would mean text that did not come from it.
    EXPECT_LE(units, bytes.size() * 2);
  }
  // Without enough rounds that read, the walk above would hardly have been tested.
  EXPECT_GT(read, 50);
}

TEST_F(ITunesReaderTest, ParseErrorIsLoggedWithItsPosition) {
  qxml_test::ScopedEnv registry("QXML_REGISTRY_DIR", dir_ / "registry");
  qxml_test::ScopedEnv log("QXML_DEBUG_LOG", dir_ / "debug.log");
  qxml::RegKey key;
  ASSERT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"), 0);
  ASSERT_EQ(key.SetDword(u"DumpMsg", 1), 0);
  // Both variables and the DumpMsg value have to be in place before this call and the parse after
  // it. The second call, after the parse, is there for the tests that follow.
  qxml::ResetDebugSwitchesForTest();
  const std::u16string path = Write("broken.xml", "<?xml version=\"1.0\"?>\n<plist>\n<dict>\n</plist>\n");
  CITunesXMLHandler reader;
  EXPECT_EQ(reader.ParseITunesMusicLib(path), 3);
  qxml::ResetDebugSwitchesForTest();
  const std::string text = qxml_test::ReadTextFile(dir_ / "debug.log");
  const std::string expected = "[QXITunesLibParser][ITunesXMLParser][openFileHelper] XML Parsing error inside file '" +
                               U8(path) + "'.\nWarning: Unmatched end tag\nAt line 4, column 9.\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// The whole model as text: library keys, tracks and playlists with their
// keys and the tracks they hold.
std::string DumpModel(CITunesXMLHandler& r) {
  auto keys = [](const CITunesBase& b) {
    std::string s;
    for (int i = 0; i < b.Attributes().GetCount(); ++i) {
      const CITunesVar v = b.Attributes().GetAt(i);
      // The type is part of the text, so two models with equal values but different types do not
      // compare equal. Pairs appear in key order, whatever their order in the file.
      s += U8(v.key) + "=" + U8(v.value) + ":" + std::to_string(v.type) + ";";
    }
    return s;
  };
  std::string s = "library " + keys(r.Library()) + "\n";
  // Starting with true rewinds the cursor, so the dump does not depend on earlier walks over the
  // same handler.
  for (CITunesTrack* t = r.Tracks().GetNext(true); t; t = r.Tracks().GetNext(false)) {
    s += "track " + keys(*t) + "\n";
  }
  for (CITunesPlaylist* p = r.Playlists().GetNext(true); p; p = r.Playlists().GetNext(false)) {
    s += "playlist " + keys(*p) + " items";
    for (int i = 0; i < p->GetTrackCount(); ++i) s += " " + std::to_string(p->GetTrackAt(i)->GetTrackID());
    s += "\n";
  }
  return s;
}

// The model as it is built from the whole file at once: the file parsed
// into one tree, then walked.
int ReadAtOnce(const std::u16string& path, CITunesXMLHandler* r) {
  int error = 0;
  const XmlTreeNode root = ITunesXMLParser::openFileHelper(path.c_str(), &error, nullptr);
  if (error != 0) return error;
  // In this tree the declaration is the root, plist is its first child and dict the first child of
  // plist. A file without a declaration fails the check on the root below.
  const XmlTreeNode dict = root.Child(0).Child(0);
  // Name can be null, and a std::u16string must not be built from a null pointer.
  auto name = [](const XmlTreeNode& n) { return n.Name() == nullptr ? std::string() : U8(n.Name()); };
  if (!root.IsDeclaration() || name(root) != "xml" || name(root.Child(0)) != "plist" || name(dict) != "dict") {
    return 3;
  }
  // The walk starts at the library level with the dict itself, into the handler the caller passed.
  return r->XMLParseBody(dict, ITUNES_PH_LIBRARY, nullptr);
}

// Sets the chunk size for as long as the object lives. The setting belongs to the parser class and
// not to one reader, so it has to be put back, with 0, even when a failed ASSERT leaves the test
// early. It must be created before the parse it is meant for.
class StreamChunk {
 public:
  explicit StreamChunk(size_t bytes) { ITunesXMLParser::SetStreamChunkBytesForTest(bytes); }
  ~StreamChunk() { ITunesXMLParser::SetStreamChunkBytesForTest(0); }
};

// The file is read and parsed a chunk at a time; wherever a chunk ends
// (inside a multi-byte UTF-8 sequence, a tag, a reference, a CDATA
// section, a comment) the model is the one of the whole file at once.
TEST_F(ITunesReaderTest, ChunkedReadGivesTheModelOfTheWholeFile) {
  const std::string xml =
      "\xEF\xBB\xBF" + std::string(kHead) + "\t<key>Major Version</key><integer>1</integer>\n" +
      "\t<!-- library keys -->\n\t<key>Music Folder</key><string>file://localhost/C:/M/</string>\n" +
      "\t<key>Tracks</key>\n\t<dict>\n" +
      TrackXml(1, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 &amp; &#x1F3B5; &#233; &lt;x&gt;") +
      TrackXml(2, "<![CDATA[<b> & </b>]]>", "\t\t\t<!-- a comment -- with dashes -->\n") +
      "\t\t<!-- between tracks -->\n" +
      TrackXml(3, "one<!-- c -->two", "\t\t\t<key>Loved</key><true/>\n\t\t\t<key>Volume</key><real>1</real>\n") +
      TrackXml(4, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") + "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" +
      PlaylistXml(Named("Mix \xC3\xA9"), "00000000000000AA", "4,1,3,9") +
      PlaylistXml(Named("Two"), "00000000000000BB", "2") + "\t</array>\n" + kTail;
  const std::u16string path = Write("chunked.xml", xml);
  CITunesXMLHandler atOnce;
  ASSERT_EQ(ReadAtOnce(path, &atOnce), 0);
  const std::string expected = DumpModel(atOnce);
  ASSERT_EQ(atOnce.Tracks().GetCount(), 4);
  // The track name holds the note once as raw bytes and once as a reference beyond the 16-bit
  // range. Seeing both decoded proves the standard itself right before other models are measured
  // against it.
  ASSERT_NE(expected.find("\xF0\x9F\x8E\xB5 & \xF0\x9F\x8E\xB5"), std::string::npos) << expected;
  // Size 1 puts a cut between any two bytes, and the small odd sizes shift the cuts against
  // sequences of two and four bytes. 0 leaves the size to the parser.
  for (size_t chunk : {1, 2, 3, 4, 5, 7, 11, 64, 0}) {
    StreamChunk cut(chunk);
    CITunesXMLHandler reader;
    ASSERT_EQ(reader.ParseITunesMusicLib(path), 0) << chunk;
    EXPECT_EQ(DumpModel(reader), expected) << "chunk " << chunk;
  }
}

// A file cut short anywhere still fails, with nothing read, and one cut
// after its end still reads: as reading it at once does.
TEST_F(ITunesReaderTest, TruncatedFileFailsAsBefore) {
  const std::string xml = std::string(kHead) + "\t<key>Tracks</key>\n\t<dict>\n" + TrackXml(1, "\xC3\xA9&amp;") +
                          TrackXml(2, "<![CDATA[x]]><!-- c -->") + "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" +
                          PlaylistXml(Named("P"), "01", "1,2") + "\t</array>\n" + kTail;
  int failed = 0;
  // Each byte of the first 200 and of the last 40 or so is tried as the end, and in between each
  // third one, which keeps the number of parses down where the text repeats itself.
  for (size_t cut = 0; cut <= xml.size(); cut += (cut < 200 || cut + 40 > xml.size()) ? 1 : 3) {
    const std::u16string path = Write("cut.xml", xml.substr(0, cut));
    CITunesXMLHandler atOnce;
    // The expected code comes from the whole-file read of the same cut text, so the test needs no
    // list of which cuts still read.
    const int expected = ReadAtOnce(path, &atOnce);
    for (size_t chunk : {1, 6, 0}) {
      StreamChunk c(chunk);
      CITunesXMLHandler reader;
      const int r = reader.ParseITunesMusicLib(path);
      ASSERT_EQ(r, expected) << "cut " << cut << " chunk " << chunk;
      if (r != 0) {
        EXPECT_EQ(reader.Tracks().GetCount(), 0);
        EXPECT_EQ(reader.Playlists().GetCount(), 0);
        EXPECT_EQ(reader.Library().Attributes().GetCount(), 0);
      } else {
        EXPECT_EQ(DumpModel(reader), DumpModel(atOnce)) << "cut " << cut;
      }
    }
    // The comparison adds 1 for a cut that fails and 0 for one that reads.
    failed += expected != 0;
  }
  // Guards against both ways of reading agreeing merely because each cut file was accepted.
  EXPECT_GT(failed, 100);
}

// A stop asked for ends the read whatever the chunk size; the next read
// without it reads the file.
TEST_F(ITunesReaderTest, StopFlagEndsAChunkedRead) {
  itunesfixture::Options o;
  o.tracks = 50;
  o.playlists = 2;
  const std::u16string path = Write("stop.xml", itunesfixture::GenerateLibrary(o));
  for (size_t chunk : {1, 0}) {
    StreamChunk c(chunk);
    // Declared before the reader, which gets its address, so it is destroyed after the reader.
    std::atomic<int32_t> stop{1};
    CITunesXMLHandler reader;
    reader.SetStopFlag(&stop);
    // A stopped read answers with the same code as a damaged file, so the caller has to look at
    // its own flag to tell them apart.
    EXPECT_EQ(reader.ParseITunesMusicLib(path), 3) << chunk;
    EXPECT_EQ(reader.Tracks().GetCount(), 0);
    // The reader looks at the variable again on the next parse, so changing it is enough and
    // SetStopFlag need not be called again. The same handler must work after a stopped read.
    stop = 0;
    EXPECT_EQ(reader.ParseITunesMusicLib(path), 0) << chunk;
    EXPECT_EQ(reader.Tracks().GetCount(), 50);
  }
}

}  // namespace
