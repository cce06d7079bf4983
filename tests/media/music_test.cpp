// The music and playlist passes over files made at test time with ffmpeg:
// the tags of each format as written, the exact durations, the DRM test,
// the album art and its sources, the WPL shapes, and hostile files scanned
// in a child process with a time-out and a memory bound.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "media/music_title_reader.h"
#include "media/music.h"
#include "media/playlist.h"
#include "media/sort_key.h"
#include "platform/file_property.h"
#include "platform/music_tags.h"
#include "scan/scan_test_env.h"

namespace qxml_test {
namespace {

// Runs a shell command under a time-out; true when it exited 0.
bool RunShell(const std::string& cmd) {
  // The redirection sends both streams of the command to /dev/null, so a failing command shows
  // only in the result. system returns 0 only when the shell itself exited 0, so a time-out, a
  // missing program and an ordinary failure all come back as false.
  return std::system(("timeout 60 " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects the standard output of a command and drops its error stream. The exit status is not
// looked at: a command that cannot start or fails early gives an empty or shorter string, which
// ProbeTicks turns into 0 and AdtsTicks refuses through its sscanf count.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(("timeout 60 " + cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// ffprobe's length of the file in 100-ns units.
uint64_t ProbeTicks(const std::string& path) {
  const std::string s =
      Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  // ffprobe prints seconds as a decimal, and the product with 1e7 may land just under a whole
  // number, so it is rounded rather than cut. "1.300000" becomes 13000000. Empty output makes atof
  // return 0.
  return static_cast<uint64_t>(std::llround(std::atof(s.c_str()) * 1e7));
}

// The length of an ADTS stream by its packets (1024 samples each).
uint64_t AdtsTicks(const std::string& path) {
  const std::string s = Output(
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets,sample_rate -of "
      "csv=p=0 '" + path + "'");
  int rate = 0;
  long long packets = 0;
  // The row is read as the sample rate first, then the packet count. Both must be read and the
  // rate must not be zero, since it is the divisor below; otherwise the length is 0 and the
  // caller's comparison fails.
  if (std::sscanf(s.c_str(), "%d,%lld", &rate, &packets) != 2 || rate == 0) return 0;
  // Multiplying before dividing keeps the fraction until the last step. With 57 packets at 44100
  // Hz this is 57 * 1024 * 10000000 / 44100 = 13235374 ticks, about 1.32 s.
  return static_cast<uint64_t>(packets) * 1024 * 10000000ull / static_cast<uint64_t>(rate);
}

// The values are chosen for what the readers must do with them: blanks around the title for
// trimming, a leading "The" for the sort key, and "7/12" for a track number that stops at the
// slash. The single quotes are for the shell, which would otherwise split the values at the
// blanks.
const char* kTags =
    "-metadata title='  The Song  ' -metadata artist=Band -metadata album='Best Of' "
    "-metadata album_artist=Crew -metadata genre=Rock -metadata date=2004 -metadata track=7/12";

class MusicTest : public ScanTest {
 protected:
  // The base set-up runs first, as the ini is built on what it prepares. GTEST_SKIP returns from
  // here, so without ffmpeg no ini is written and the test body does not run. Tests call Open
  // themselves afterwards, which leaves room to make files or write another ini before it.
  void SetUp() override {
    ScanTest::SetUp();
    if (!RunShell("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    WriteIni(MusicIni(0));
  }
  std::string MusicIni(int albumArtSize) const {
    return IniText() + "[Format]\nMusic=|MP3|WMA|WAV|M4A|M4P|FLAC|OGG|OPUS|AAC|\n[Scan]\n" +
           "MinValidMusicSize=0\nMusicAlbumArtSize=" + std::to_string(albumArtSize) + "\n";
  }
  // ffmpeg with a second of sine tone as input and args before the output.
  std::string Make(const std::string& name, const std::string& args, double seconds = 1.3) {
    const std::string path = PicPath(name);
    // The args stand between the input and the output name, so ffmpeg takes them as options of the
    // output. A failure is recorded with EXPECT and the path is returned all the same, so a test
    // goes on and may fail again where it uses the file.
    EXPECT_TRUE(RunShell("ffmpeg -v error -y -f lavfi -i sine=d=" + std::to_string(seconds) + " " +
                    args + " '" + path + "'"))
        << name;
    return path;
  }
  // A cover JPEG of w x h.
  std::string Cover(const std::string& name, int w, int h) {
    EXPECT_TRUE(img::WriteFile(PicPath(name), SmallJpeg(w, h)));
    return PicPath(name);
  }
  // An MP3 with the cover attached.
  std::string Mp3WithCover(const std::string& name, const std::string& cover,
                           const std::string& tags) {
    const std::string path = PicPath(name);
    // Both inputs are mapped, the tone as audio and the cover as an attached picture. The video
    // stream is copied and not encoded again, so the embedded picture keeps the cover's bytes; the
    // album art test compares them byte for byte.
    EXPECT_TRUE(RunShell("ffmpeg -v error -y -f lavfi -i sine=d=1 -i '" + cover +
                    "' -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic "
                    "-id3v2_version 3 " + tags + " '" + path + "'"));
    return path;
  }
  // Looks the file up by its Windows path in upper case, the form in which the table's key is
  // searched. The caller hands the records back through ReleaseAll.
  std::vector<IMediaLibraryRecord*> MusicRows(const std::string& posix) {
    return RowsOf(u"MusicInfo", TF_MusicInfo, 0, qxml::ToUpper(WinPath(posix)));
  }
  std::vector<IMediaLibraryRecord*> ArtRows(const std::u16string& key = u"") {
    return Rows(key.empty() ? std::u16string(u"SELECT * FROM ThumbnailAlbumArt")
                            : u"SELECT * FROM ThumbnailAlbumArt WHERE albumAndArtist = '" + key + u"'",
                TF_ThumbnailAlbumArt, -1, 4);
  }
};

// The ID3v1 tag of the generated tags appended to an MP3 without tags.
bool AppendId3v1(const std::string& path) {
  img::Bytes b = img::ReadFile(path);
  // Writes exactly n bytes: a shorter value is filled up with zeros, a longer one is cut. The
  // fixed widths matter because an ID3v1 tag has no lengths or separators; the calls below add up
  // to 3 + 30 + 30 + 30 + 4 + 28 + 3 = 128 bytes, which readers look for at the very end of the
  // file.
  auto field = [&b](const std::string& v, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < v.size() ? uint8_t(v[i]) : 0);
  };
  field("TAG", 3);
  field("  The Song  ", 30);
  field("Band", 30);
  field("Best Of", 30);
  field("2004", 4);
  field("", 28);
  // A zero here, followed by a non-zero byte, is what tells an ID3v1.1 reader that the next byte
  // is a track number and not the end of the comment. That is why the comment field above is 28
  // bytes and not 30.
  b.push_back(0);
  b.push_back(7);   // track
  b.push_back(17);  // Rock
  return img::WriteFile(path, b);
}

struct FormatCase {
  const char* name;
  const char* args;
  bool albumArtist;  // the format carries an album artist the pass reads
  bool adts;
};

TEST_F(MusicTest, EachFormatStoresItsTagsAndExactDuration) {
  const FormatCase cases[] = {
      {"v23.mp3", "-c:a libmp3lame -id3v2_version 3", true, false},
      {"v24.mp3", "-c:a libmp3lame -id3v2_version 4", true, false},
      {"v1.mp3", "-c:a libmp3lame -id3v2_version 0", false, false},
      {"a.wma", "-c:a wmav2 -metadata WM/Year=2004", true, false},
      {"a.m4a", "-c:a aac", false, false},
      {"a.flac", "-c:a flac", true, false},
      {"a.ogg", "-c:a libvorbis", true, false},
      {"a.wav", "-c:a pcm_s16le", false, false},
      {"a.aac", "-c:a aac -f adts -write_id3v2 1", false, true},
  };
  Open();
  for (const FormatCase& c : cases) {
    const std::string path = Make(c.name, std::string(c.args) + " " + kTags);
    // This file was made with no ID3v2 tag, so the appended ID3v1 tag is where its values come
    // from. That format has no field for an album artist, hence the false in its row of the table.
    if (std::string(c.name) == "v1.mp3") {
      ASSERT_TRUE(AppendId3v1(path));
    }
    ASSERT_EQ(Scan(WinPath(path), 0x700), S_OK) << c.name;
    std::vector<IMediaLibraryRecord*> rows = MusicRows(path);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    IMediaLibraryRecord* r = rows[0];
    // True for the two formats whose values come through the shell columns, M4A and ADTS. It
    // selects the untrimmed title below and leaves out the DRM column check for them.
    const bool shell = std::string(c.name).ends_with(".m4a") || c.adts;
    // The shell columns are taken as read; the attribute reader's are
    // trimmed.
    EXPECT_EQ(Text(r, FID_MusicInfo_title), shell ? u"  The Song  " : u"The Song") << c.name;
    // The sort key is the same for both readers, even where the stored title keeps its blanks: "
    // The Song  " is trimmed, loses its article and is put in upper case.
    EXPECT_EQ(Text(r, FID_MusicInfo_byTitle), u"SONG") << c.name;
    if (!c.adts) {
      EXPECT_EQ(Text(r, FID_MusicInfo_artist), u"Band") << c.name;
      EXPECT_EQ(Text(r, FID_MusicInfo_album), u"Best Of") << c.name;
      EXPECT_EQ(Text(r, FID_MusicInfo_byAlbum), u"BEST OF") << c.name;
      EXPECT_EQ(Text(r, FID_MusicInfo_genre), u"Rock") << c.name;
      EXPECT_EQ(Dword(r, FID_MusicInfo_mediaYear), 2004u) << c.name;
      EXPECT_EQ(Dword(r, FID_MusicInfo_trackNumber), 7u) << c.name;
    }
    EXPECT_EQ(Text(r, FID_MusicInfo_mediaAlbumArtist), c.albumArtist ? u"Crew" : u"") << c.name;
    // A raw ADTS stream has no length in a header, and ffprobe's duration for it is only an
    // estimate from the bit rate. The expected value is therefore counted from the packets.
    const uint64_t expected = c.adts ? AdtsTicks(path) : ProbeTicks(path);
    const uint64_t got = Int64(r, FID_MusicInfo_mediaDuration);
    // Both values are unsigned, so the smaller is taken from the larger to keep the difference
    // from wrapping. The tolerance of 10000 ticks is one millisecond.
    EXPECT_LE(got > expected ? got - expected : expected - got, 10000u)
        << c.name << " " << got << " vs " << expected;
    // The sort column holds whole seconds, rounded down: a duration of 13000000 ticks gives 1.
    EXPECT_EQ(Int64(r, FID_MusicInfo_byDuration), got / 10000000u) << c.name;
    EXPECT_EQ(Dword(r, FID_MusicInfo_isCompleteRecord), 1u) << c.name;
    EXPECT_EQ(Dword(r, FID_MusicInfo_mediaRating), 0u) << c.name;
    if (!shell) {
      EXPECT_EQ(Dword(r, FID_MusicInfo_isDRMProtected), 0u) << c.name;
    }
    const std::string ext = std::string(c.name).substr(std::string(c.name).rfind('.') + 1);
    EXPECT_EQ(Text(r, FID_MusicInfo_mediaFormat), qxml::ToUpper(qxml::Utf8ToUtf16(ext)));
    ReleaseAll(&rows);
    // A rescan of the unchanged file has nothing to do.
    DWORD records = 99;
    EXPECT_EQ(Scan(WinPath(path), 0x700, TRUE, -1, &records), S_OK) << c.name;
    EXPECT_EQ(records, 0u) << c.name;
  }
}

// The play duration in an ASF header includes the preroll, while ffprobe reports the length
// without it. A reader that returned the header field as it stands would be too long by the
// preroll, and the comparison here allows no difference at all.
TEST_F(MusicTest, AsfDurationIsPlayDurationMinusPreroll) {
  const std::string path = Make("exact.wma", "-c:a wmav2", 2.5);
  qxml::CWMAttributeReader reader;
  ASSERT_EQ(reader.Open(path), S_OK);
  uint64_t ticks = 0;
  ASSERT_EQ(reader.GetQwordAttribute(u"Duration", &ticks), S_OK);
  EXPECT_EQ(ticks, ProbeTicks(path));
}

// Inserts a content-encryption object into the ASF header.
bool InsertAsfEncryption(const std::string& path, bool extended) {
  img::Bytes b = img::ReadFile(path);
  if (b.size() < 30) return false;
  img::Bytes obj = extended ? img::Bytes{0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                         0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C}
                            : img::Bytes{0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                         0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
  // An ASF object starts with a 16-byte GUID and an 8-byte little-endian size that counts the
  // object's own 24 header bytes. With 8 zero bytes of payload the whole object is 32 bytes, which
  // is what the resize below fills up to.
  const uint64_t size = 24 + 8;
  for (int i = 0; i < 8; ++i) obj.push_back(uint8_t(size >> (8 * i)));
  obj.resize(size, 0);
  uint64_t header = 0;
  // The header object's size is a 64-bit little-endian number at offset 16. Each byte is widened
  // before the shift, as a shift of 32 or more would not fit an int. The size must grow by the
  // inserted 32 bytes, or readers would take the header to end too early.
  for (int i = 0; i < 8; ++i) header |= uint64_t(b[16 + i]) << (8 * i);
  header += size;
  for (int i = 0; i < 8; ++i) b[16 + i] = uint8_t(header >> (8 * i));
  // The number of objects in the header is a 32-bit little-endian field at offset 24. Only its low
  // byte is raised, which is enough while the header holds fewer than 255 objects.
  b[24] = uint8_t(b[24] + 1);
  // Offset 30 is the end of the header's fixed part: 16 bytes of GUID, 8 of size, 4 of count and 2
  // reserved. The new object thus becomes the first one in the header.
  b.insert(b.begin() + 30, obj.begin(), obj.end());
  return img::WriteFile(path, b);
}

// The M4A's audio sample entry renamed "drms".
bool PatchSampleEntry(const std::string& path) {
  img::Bytes b = img::ReadFile(path);
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    // An MP4 box has a 4-byte big-endian size before its type, so a real sample entry, being
    // small, has a zero four bytes ahead of its name. The test passes over most chance matches in
    // other data. The new name has the same length, so no box size or offset changes.
    if (std::memcmp(&b[i], "mp4a", 4) == 0 && i >= 4 && b[i - 4] == 0) {
      std::memcpy(&b[i], "drms", 4);
      return img::WriteFile(path, b);
    }
  }
  return false;
}

TEST_F(MusicTest, ProtectedFilesAreMarked) {
  const std::string wma = Make("drm.wma", "-c:a wmav2 -metadata title=Locked");
  const std::string wmaExt = Make("drm2.wma", "-c:a wmav2");
  const std::string m4a = Make("song.m4a", "-c:a aac");
  const std::string plain = Make("plain.wma", "-c:a wmav2");
  ASSERT_TRUE(InsertAsfEncryption(wma, false));
  ASSERT_TRUE(InsertAsfEncryption(wmaExt, true));
  ASSERT_TRUE(PatchSampleEntry(m4a));
  const std::string m4p = PicPath("song.m4p");
  ASSERT_EQ(rename(m4a.c_str(), m4p.c_str()), 0);
  struct Case {
    std::string path;
    BOOL expected;
  } cases[] = {{wma, TRUE}, {wmaExt, TRUE}, {m4p, TRUE}, {plain, FALSE}};
  for (const Case& c : cases) {
    // 7 is neither TRUE nor FALSE, so a call that returned S_OK without setting the result would
    // fail the comparison. The missing file below uses the same value the other way round, to show
    // that a failed call leaves it alone.
    BOOL p = 7;
    ASSERT_EQ(qxml::WMIsContentProtected(c.path, &p), S_OK) << c.path;
    EXPECT_EQ(p, c.expected) << c.path;
  }
  BOOL unchanged = 7;
  EXPECT_TRUE(FAILED(qxml::WMIsContentProtected(PicPath("missing.wma"), &unchanged)));
  EXPECT_EQ(unchanged, 7);

  Open();
  ASSERT_EQ(Scan(WinPath(wma), 0x300), S_OK);
  std::vector<IMediaLibraryRecord*> rows = MusicRows(wma);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_isDRMProtected), 1u);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_title), u"Locked");
  ReleaseAll(&rows);
}

TEST_F(MusicTest, ReaderLimitsAndTypes) {
  const std::string longTitle(2000, 'x');
  const std::string path = Make("long.mp3", "-c:a libmp3lame -metadata title=" + longTitle);
  qxml::CWMAttributeReader reader;
  // The buffer is filled with question marks so that a terminator can be told from memory that was
  // zero already: even the failing call on an unopened reader must leave an empty string.
  std::vector<char16_t> buf(1024, u'?');
  EXPECT_EQ(reader.GetStringAttribute(u"Title", buf.data(), 1024), E_FAIL);  // not open
  EXPECT_EQ(buf[0], u'\0');
  ASSERT_EQ(reader.Open(path), S_OK);
  ASSERT_EQ(reader.GetStringAttribute(u"Title", buf.data(), 1024), S_OK);
  // A value longer than the buffer is cut and the call still succeeds: of the 2000 characters,
  // 1023 fit in front of the terminator.
  EXPECT_EQ(std::u16string(buf.data()), std::u16string(1023, u'x'));
  EXPECT_EQ(reader.GetStringAttribute(u"WM/WMCollectionID", buf.data(), 1024), E_FAIL);
  // A missing file or a file of random bytes fails at once and for good.
  EXPECT_FALSE(qxml::IsTransientOpenFailure(reader.Open(PicPath("none.mp3"))));
  // The fixed seed gives the same 5000 bytes on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  img::Bytes junk(5000);
  for (auto& v : junk) v = uint8_t(rng());
  ASSERT_TRUE(img::WriteFile(PicPath("junk.flac"), junk));
  const HRESULT hr = reader.Open(PicPath("junk.flac"));
  EXPECT_TRUE(FAILED(hr) && !qxml::IsTransientOpenFailure(hr));
  EXPECT_TRUE(qxml::IsTransientOpenFailure(HRESULT_FROM_WIN32(qxml::ERROR_SHARING_VIOLATION)));
  // Leading blanks and a sign are accepted and reading stops at the first character that is not a
  // digit. Text that does not start with a number gives 0, so it cannot be told from a real zero.
  EXPECT_EQ(qxml::ReadDecimal(u"  -12abc"), -12);
  EXPECT_EQ(qxml::ReadDecimal(u"7/12"), 7);
  EXPECT_EQ(qxml::ReadDecimal(u"x7"), 0);
}

TEST_F(MusicTest, InvalidTextBecomesReplacementCharacters) {
  // An ID3v2.4 title frame declared UTF-8 whose bytes are not.
  const std::string path = Make("bad.mp3", "-c:a libmp3lame -id3v2_version 4 -metadata title=ABCD");
  img::Bytes b = img::ReadFile(path);
  for (size_t i = 0; i + 8 < b.size(); ++i) {
    if (std::memcmp(&b[i], "ABCD", 4) == 0) {
      // The four letters become 41 FF C0 44. FF and C0 do not occur in valid UTF-8, so the frame's
      // declared encoding is broken while its length stays right. The search stops at the first
      // match, which is in the tag, as ID3v2 stands before the audio.
      b[i + 1] = 0xFF;
      b[i + 2] = 0xC0;
      break;
    }
  }
  ASSERT_TRUE(img::WriteFile(path, b));
  qxml::CWMAttributeReader reader;
  ASSERT_EQ(reader.Open(path), S_OK);
  std::vector<char16_t> buf(64);
  ASSERT_EQ(reader.GetStringAttribute(u"Title", buf.data(), 64), S_OK);
  // TagLib drops a text it cannot decode; whatever comes through is
  // characters, the undecodable bytes U+FFFD.
  const std::u16string t(buf.data());
  EXPECT_TRUE(t.empty() || t.find(qxml::kReplacementChar) != std::u16string::npos)
      << qxml::Utf16ToUtf8(t);
  // U+00FF would show that the raw bytes had been widened one by one to characters instead of
  // being decoded as UTF-8.
  EXPECT_EQ(t.find(u'\xFF'), std::u16string::npos);
  EXPECT_FALSE(qxml::HasLoneSurrogate(t));
}

TEST_F(MusicTest, WaveWithoutTagsTakesItsRiffLength) {
  // A RIFF file no tag reader takes: its length from the RIFF header.
  img::Bytes b = {'R', 'I', 'F', 'F'};
  auto le32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // The header claims 1764036 bytes although the file ends after its 36 bytes of header, so the
  // length can come only from the numbers in it. Divided by the 176400 bytes per second written
  // below, that is 10.0002 s, or 10 whole seconds.
  le32(1764036);
  // A form type no tag reader knows.
  b.insert(b.end(), {'W', 'A', 'V', 'X', 'f', 'm', 't', ' '});
  le32(16);
  b.insert(b.end(), {0x55, 0x00, 0x02, 0x00});  // a compressed format tag
  le32(44100);
  le32(176400);
  b.insert(b.end(), {4, 0, 16, 0});
  ASSERT_TRUE(img::WriteFile(PicPath(" Riff  .wav"), b));
  uint64_t seconds = 0;
  ASSERT_TRUE(qxml::GetWaveDurationSeconds(PicPath(" Riff  .wav"), &seconds));
  EXPECT_EQ(seconds, 10u);
  Open();
  ASSERT_EQ(Scan(WinPath(PicPath(" Riff  .wav")), 0x300), S_OK);
  std::vector<IMediaLibraryRecord*> rows = MusicRows(PicPath(" Riff  .wav"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Dword(rows[0], FID_MusicInfo_isCompleteRecord), 1u);
  // TagLib reads the file but gives no length: the RIFF header's, exact.
  EXPECT_EQ(Int64(rows[0], FID_MusicInfo_byDuration), 10u);
  // The scan takes the full RIFF size over the byte rate in ticks, 100002040, not the whole
  // seconds. FillWaveRecord, tested below, stores 100000000 for the same file.
  EXPECT_EQ(Int64(rows[0], FID_MusicInfo_mediaDuration), 1764036ull * 10000000 / 176400);
  EXPECT_EQ(Text(rows[0], FID_MusicInfo_artist), u"");
  ReleaseAll(&rows);
  // The blank column of a WAV file no reader opens: whole seconds, the
  // title trimmed.
  IMediaLibraryRecord* r = nullptr;
  ASSERT_EQ(lib_->CreateRecord(TF_MusicInfo, &r), S_OK);
  // The length given is 8, the seven characters of the title and its terminator.
  r->SetFieldValue_WSTR(FID_MusicInfo_title, u" Riff  ", 8);
  qxml::BlankMusicMetadata(r);
  EXPECT_EQ(qxml::FillWaveRecord(PicPath(" Riff  .wav"), r), S_OK);
  EXPECT_EQ(Int64(r, FID_MusicInfo_mediaDuration), 100000000u);
  EXPECT_EQ(Text(r, FID_MusicInfo_title), u"Riff");
  EXPECT_EQ(Text(r, FID_MusicInfo_byTitle), u"RIFF");
  EXPECT_EQ(Dword(r, FID_MusicInfo_isCompleteRecord), 1u);
  EXPECT_EQ(Text(r, FID_MusicInfo_producer), u"");
  r->Release();
}

TEST_F(MusicTest, AlbumArtFromTheEmbeddedCover) {
  const std::string cover = Cover("cover.jpg", 640, 480);
  const img::Bytes coverBytes = img::ReadFile(cover);
  struct Case {
    int size;
    bool asEmbedded;
  } cases[] = {{0, true}, {-1, true}, {200, false}};
  for (const Case& c : cases) {
    // Each round closes the library and opens it again under its own ini. The first round calls
    // this before anything was opened, and the framework calls it once more after the test, so
    // TearDown must bear both. It must also leave the picture folder in place, since the cover
    // made above is used in each round.
    TearDown();
    WriteIni(MusicIni(c.size));
    // The size is part of the album name, so each round has its own key, such as "Art200_Band",
    // and finds only its own row. The two files of a round share album and artist, so the second
    // one must not add a row.
    const std::string album = "-metadata album=Art" + std::to_string(c.size) + " -metadata album_artist=Band";
    const std::string one = Mp3WithCover("one" + std::to_string(c.size) + ".mp3", cover, album);
    const std::string two = Mp3WithCover("two" + std::to_string(c.size) + ".mp3", cover, album);
    Open();
    ASSERT_EQ(Scan(WinPath(one), 0x700), S_OK);
    ASSERT_EQ(Scan(WinPath(two), 0x700), S_OK);
    const std::u16string key = u"Art" + qxml::Utf8ToUtf16(std::to_string(c.size)) + u"_Band";
    std::vector<IMediaLibraryRecord*> art = ArtRows(key);
    ASSERT_EQ(art.size(), 1u) << c.size;  // one row per album and artist
    EXPECT_EQ(Text(art[0], FID_ThumbnailAlbumArt_albumName),
              u"Art" + qxml::Utf8ToUtf16(std::to_string(c.size)));
    EXPECT_EQ(Dword(art[0], FID_ThumbnailAlbumArt_mediaType), 2u);
    const std::vector<uint8_t> blob = Blob(art[0], FID_ThumbnailAlbumArt_thumbnail);
    // Sizes 0 and -1 store the embedded picture unchanged. With 200 it is scaled to that width and
    // keeps its proportions: 640 x 480 becomes 200 x 150.
    if (c.asEmbedded) {
      EXPECT_EQ(blob, coverBytes) << c.size;
    } else {
      const qxml::ImageSize s = BlobSize(art[0], FID_ThumbnailAlbumArt_thumbnail);
      EXPECT_EQ(s.width, 200);
      EXPECT_EQ(s.height, 150);
    }
    ReleaseAll(&art);
    // The temporary file of the scaling is gone.
    EXPECT_EQ(Output("ls -A '" + DbDir() + "/Cache' 2>/dev/null"), "") << c.size;
    // A rescan writes nothing: rows and art are current.
    EXPECT_EQ(Scan(WinPath(one), 0x700), E_FAIL);
  }
}

TEST_F(MusicTest, AlbumArtFromTheMediaPlayersFolderPicture) {
  // A WMA whose collection identifier names the folder's picture: the
  // identifier is a GUID attribute, which the generators here cannot
  // write, so the folder picture is ignored and no art is made.
  const std::string wma = Make("nocover.wma", "-c:a wmav2 -metadata album=NoArt");
  Open();
  ASSERT_EQ(Scan(WinPath(wma), 0x700), S_OK);
  // Called without a key, so it returns the whole table: no row may exist under any album or
  // artist.
  std::vector<IMediaLibraryRecord*> art = ArtRows();
  EXPECT_TRUE(art.empty());
  ReleaseAll(&art);
}

TEST_F(MusicTest, ShellColumnsOfMp4AndAdts) {
  const std::string m4a = Make("c.m4a", std::string("-c:a aac ") + kTags);
  qxml::CFileProperty shell;
  ASSERT_TRUE(shell.Open(m4a));
  qxml::MusicTagStrings tags;
  shell.FillMusicTags(&tags);
  // The dash stands for a value that was not set, which keeps it apart from one that was set to an
  // empty string. By these checks slot 0 is the artist, 2 the album, 3 the year, 4 the track
  // without its total and 6 the duration in ticks as decimal text.
  EXPECT_EQ(tags.tag[0].value_or(u"-"), u"Band");
  EXPECT_EQ(tags.tag[2].value_or(u"-"), u"Best Of");
  EXPECT_EQ(tags.tag[3].value_or(u"-"), u"2004");
  EXPECT_EQ(tags.tag[4].value_or(u"-"), u"7");
  EXPECT_EQ(tags.tag[6].value_or(u"-"), qxml::Utf8ToUtf16(std::to_string(ProbeTicks(m4a))));
  qxml::FreeMusicTagStrings(&tags);
  // Freeing resets the slots to unset, which lets the same struct be filled again for the ADTS
  // file below.
  EXPECT_FALSE(tags.tag[0].has_value());
  EXPECT_FALSE(shell.Open(PicPath("none.m4a")));
  EXPECT_FALSE(qxml::IsTransientOpenFailure(shell.LastOpenError()));
  // A plain ADTS stream without tags: only the duration.
  const std::string aac = Make("plain.aac", "-c:a aac -f adts");
  // The same object is opened again after a failed Open, so a failure must not leave it unusable.
  ASSERT_TRUE(shell.Open(aac));
  shell.FillMusicTags(&tags);
  EXPECT_EQ(tags.tag[1].value_or(u"-"), u"");
  EXPECT_EQ(tags.tag[6].value_or(u"-"), qxml::Utf8ToUtf16(std::to_string(AdtsTicks(aac))));
}

// ---------------------------------------------------------------------------
// Playlists

struct WplCase {
  // One playlist and what the scan must make of it. With row false the file gets no row and the
  // remaining fields are not compared. The numbers are, in order, the IsQXPlaylist flag, the
  // total, and the music, photo, video and other entries that add up to it.
  const char* name;
  const char* xml;
  bool row;
  const char16_t* title;
  const char16_t* byTitle;
  DWORD own, count, music, photos, videos, others;
};

TEST_F(MusicTest, WplShapes) {
  // Pairs of cases fix the finer rules. An empty title stays empty, while a title under "Head" is
  // not found, as names are case-sensitive, and gives UNKNOWN. "c.xyz" counts as other but
  // "TRA.x.xyz" as music, and a media element without src is not counted, so the five in
  // twoseq.wpl give 4. Only mix.wpl has a tapdeck element, and only it sets the flag.
  const WplCase cases[] = {
      {"mix.wpl",
       "<?wpl version=\"1.0\"?><smil><head><title>My Mix</title><tapdeck/></head><body><seq>"
       "<media src=\"a.mp3\"/><media src=\"C:\\p\\b.jpg\"/><media src=\"c.xyz\"/></seq></body></smil>",
       true, u"My Mix", u"MY MIX", 1, 3, 1, 1, 0, 1},
      {"best.wpl", "<smil><head><title>The Best</title></head></smil>", true, u"The Best",
       u"BEST", 0, 0, 0, 0, 0, 0},
      {"comment.wpl", "<smil><head><!-- note --><title>T</title></head></smil>", true, u"T", u"T",
       0, 0, 0, 0, 0, 0},
      {"case.wpl", "<smil><Head><title>T</title></Head></smil>", true, u"UNKNOWN", u"UNKNOWN", 0,
       0, 0, 0, 0, 0},
      {"empty.wpl", "<smil><head><title></title></head></smil>", true, u"", u"", 0, 0, 0, 0, 0, 0},
      {"twoseq.wpl",
       "<smil><body><seq><media src=\"a.mp3\"/><media/></seq><seq><media src=\"TRA.x.xyz\"/>"
       "<media src=\"m.m4p\"/><media src=\"v.avi\"/></seq></body></smil>",
       true, u"UNKNOWN", u"UNKNOWN", 0, 4, 3, 0, 1, 0},
      {"smart.wpl",
       "<smil><body><seq><media src=\"a.mp3\"/><media src=\"b.mp3\"/><smartPlaylist/></seq>"
       "</body></smil>",
       false, u"", u"", 0, 0, 0, 0, 0, 0},
      {"broken.wpl", "<smil><head><title>x</head></smil>", false, u"", u"", 0, 0, 0, 0, 0, 0},
      {"entity.wpl",
       "<?xml version=\"1.0\"?><!DOCTYPE smil [<!ENTITY a \"aaaaaaaa\">]><smil><head><title>&a;"
       "</title></head></smil>",
       false, u"", u"", 0, 0, 0, 0, 0, 0},
      {"external.wpl",
       "<?xml version=\"1.0\"?><!DOCTYPE smil SYSTEM \"http://127.0.0.1:9/x.dtd\"><smil/>", false, u"", u"", 0, 0, 0, 0, 0, 0},
  };
  Open();
  for (const WplCase& c : cases) {
    const std::string path = PicPath(c.name);
    ASSERT_TRUE(img::WriteFile(path, img::Bytes(c.xml, c.xml + std::strlen(c.xml))));
    DWORD records = 99;
    // A refused playlist is not a failed scan: the result is S_OK in both cases, and only the
    // record count and the rows differ. The count starts at 99 so that a 0 must have been written
    // by the scan.
    EXPECT_EQ(Scan(WinPath(path), 0, TRUE, -1, &records), S_OK) << c.name;
    std::vector<IMediaLibraryRecord*> rows = RowsOf(u"MediaPlayListInfo", TF_MediaPlayListInfo,
                                                    0, qxml::ToUpper(WinPath(path)));
    ASSERT_EQ(rows.size(), c.row ? 1u : 0u) << c.name;
    EXPECT_EQ(records, c.row ? 1u : 0u) << c.name;
    if (c.row) {
      IMediaLibraryRecord* r = rows[0];
      EXPECT_EQ(Text(r, FID_MediaPlayListInfo_title), c.title) << c.name;
      EXPECT_EQ(Text(r, FID_MediaPlayListInfo_byTitle), c.byTitle) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_IsQXPlaylist), c.own) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_mediaCount), c.count) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_musicCount), c.music) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_photoCount), c.photos) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_videoCount), c.videos) << c.name;
      EXPECT_EQ(Dword(r, FID_MediaPlayListInfo_othersCount), c.others) << c.name;
      EXPECT_EQ(Text(r, FID_MediaPlayListInfo_folderPath), qxml::ToUpper(WinPath(PicDir())));
      // A rescan of the unchanged file has nothing to do.
      EXPECT_EQ(Scan(WinPath(path), 0), E_FAIL) << c.name;
    }
    ReleaseAll(&rows);
  }
}

// ---------------------------------------------------------------------------
// Hostile files

img::Bytes Mutate(img::Bytes b, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:  // truncated
      // Keeps between 5 and 94 percent of the bytes: 1000 bytes shrink to at least 50 and at most
      // 940.
      b.resize(b.size() * (rng() % 90 + 5) / 100);
      break;
    case 1:  // bit flips
      for (int i = 0; i < 20; ++i) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
      break;
    case 2: {  // a huge length in the first 200 bytes
      // The limit of size minus 4 keeps all four written bytes inside the buffer. Read as a
      // big-endian number they are 2147483632, still positive as a signed 32-bit length.
      const size_t at = rng() % std::min<size_t>(200, b.size() - 4);
      b[at] = 0x7F;
      b[at + 1] = 0xFF;
      b[at + 2] = 0xFF;
      b[at + 3] = 0xF0;
      break;
    }
    default:  // random bytes over a stretch
      for (size_t i = rng() % b.size(), n = 0; i < b.size() && n < 64; ++i, ++n) b[i] = uint8_t(rng());
      break;
  }
  return b;
}

TEST_F(MusicTest, MutatedFilesScanWithoutCrashHangOrUnboundedMemory) {
  const std::string cover = Cover("c.jpg", 64, 64);
  std::vector<std::pair<std::string, img::Bytes>> seeds;
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, std::string>>{
           {"s.mp3", "-c:a libmp3lame -id3v2_version 3"},
           {"s.wma", "-c:a wmav2"},
           {"s.m4a", "-c:a aac"},
           {"s.flac", "-c:a flac"},
           {"s.ogg", "-c:a libvorbis"},
           {"s.wav", "-c:a pcm_s16le"},
           {"s.aac", "-c:a aac -f adts -write_id3v2 1"}}) {
    seeds.emplace_back(name, img::ReadFile(Make(name, args + " " + kTags, 0.5)));
  }
  seeds.emplace_back("p.mp3", img::ReadFile(Mp3WithCover("p.mp3", cover, kTags)));
  const std::string wplSeed =
      "<?wpl version=\"1.0\"?><smil><head><title>Mix</title><tapdeck/></head><body><seq>"
      "<media src=\"a.mp3\"/><media src=\"b.jpg\"/></seq></body></smil>";
  const std::string hostileDir = root_ / "hostile";
  mkdir(hostileDir.c_str(), 0755);
  std::mt19937 rng(11);
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    // The seeds are taken in turn, so each of the eight is mutated 25 times. Dropping the first
    // letter of the seed's name keeps its extension: "s.mp3" becomes "m0.mp3", and the file is
    // scanned as its own format.
    const auto& [name, bytes] = seeds[size_t(i) % seeds.size()];
    const std::string path = hostileDir + "/m" + std::to_string(i) + name.substr(1);
    ASSERT_TRUE(img::WriteFile(path, Mutate(bytes, rng)));
    files.push_back(path);
  }
  for (int i = 0; i < 50; ++i) {
    std::string xml;
    // Each fixed shape is written ten times; the remaining two values of i % 5 fall to the default
    // and give twenty mutated playlists.
    switch (i % 5) {
      case 0:  // deep nesting
        for (int d = 0; d < 5000; ++d) xml += "<a>";
        break;
      case 1:  // entity expansion
        xml = "<!DOCTYPE s [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
              "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><smil><head><title>&c;</title></head></smil>";
        break;
      case 2:  // external entity
        xml = "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><smil><head><title>&x;"
              "</title></head></smil>";
        break;
      default: {
        img::Bytes b(wplSeed.begin(), wplSeed.end());
        b = Mutate(b, rng);
        xml.assign(b.begin(), b.end());
        break;
      }
    }
    const std::string path = hostileDir + "/h" + std::to_string(i) + ".wpl";
    ASSERT_TRUE(img::WriteFile(path, img::Bytes(xml.begin(), xml.end())));
    files.push_back(path);
  }
  const std::string good = Make("good.mp3", std::string("-c:a libmp3lame ") + kTags);
  // The intact file goes last, so its row shows that the same process was still working after all
  // the hostile ones.
  files.push_back(good);

  Open();
  // The scan runs in a child so that a crash or an endless loop ends only that process, and the
  // parent can report it. The library was opened before the fork, so the child works with the
  // handle it inherits.
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& f : files) (void)Scan(WinPath(f), 0x700);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Exit 0 when the good file of the same scan is catalogued.
    std::vector<IMediaLibraryRecord*> rows = MusicRows(good);
    const bool ok = rows.size() == 1 && Text(rows[0], FID_MusicInfo_artist) == u"Band";
    ReleaseAll(&rows);
    // _exit leaves without running exit handlers or the rest of the test framework, which belong
    // to the parent. Code 3 marks a scan that finished but did not catalogue the good file.
    _exit(ok ? 0 : 3);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  // WNOHANG makes waitpid return at once, so the loop can watch the deadline between its 20 ms
  // sleeps. After the kill a blocking waitpid collects the child, so that it does not stay behind
  // as a zombie.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the scan of hostile files did not finish";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  rusage children{};
  // Usage of children covers only those already waited for, so this must follow the waitpid above.
  // The peak is that of the largest child and not a sum, and ffmpeg runs started by this process
  // count too. Linux gives it in kilobytes, so the bound is 512 MB.
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 512 * 1024) << "peak KB";
}

// The title a moved music file keeps: its tagged title, else nothing (the
// file then takes its new name); a sort key as the music pass makes it.
TEST_F(MusicTest, TitleReaderReadsTheTaggedTitle) {
  const std::string tagged = Make("tagged.mp3", "-metadata title='Moved Song'");
  // With -map_metadata -1 ffmpeg copies no tags from the input. The reader then returns an empty
  // string, the same as for a missing file or a null path, so the caller needs only one test.
  const std::string plain = Make("plain.mp3", "-map_metadata -1");
  qxml::MusicTitleReader reader;
  EXPECT_EQ(reader.ReadMusicTitle(WinPath(tagged).c_str()), u"Moved Song");
  EXPECT_EQ(reader.ReadMusicTitle(WinPath(plain).c_str()), u"");
  EXPECT_EQ(reader.ReadMusicTitle(WinPath(PicPath("missing.mp3")).c_str()), u"");
  EXPECT_EQ(reader.ReadMusicTitle(nullptr), u"");
  EXPECT_EQ(reader.MusicTitleSortKey(u"The Moved Song"), qxml::MakeSortKey(u"The Moved Song", 0x17));
}

}  // namespace
}  // namespace qxml_test
