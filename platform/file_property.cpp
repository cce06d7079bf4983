/*
 * Reads the album, artist, genre, title, track, year and duration of an MP4 file or a raw AAC
 * stream into a map of texts. Open does all the parsing: it tells the two formats apart, takes the
 * tags from TagLib and the duration from the container readers, and stores each value under a key
 * packed by KeyOf. GetDetail and FillMusicTags then only look up that map, while
 * GetAttachedPicture goes back to the TagLib parse kept in file_. All three need a successful Open
 * first and otherwise give empty results.
 */
#include "platform/file_property.h"

#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <tpropertymap.h>

#include "platform/error.h"
#include "platform/media_containers.h"
#include "platform/music_tags.h"
#include "platform/taglib_stream.h"
#include "platform/text.h"

namespace qxml {

const GUID kFmtidMusic = {0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}};
const GUID kFmtidSummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
const GUID kFmtidAudioSummary = {
    0x64440490, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};

namespace {

// Ids are unique only within their property set: artist and title are both 2, and KeyOf keeps them
// apart by the set's index.
constexpr DWORD kPidAlbum = 4, kPidArtist = 2, kPidGenre = 11, kPidTrack = 7, kPidYear = 5;
constexpr DWORD kPidTitle = 2;
constexpr DWORD kPidDuration = 3;

// The key of a column in the reader's table; 0 for an unknown set.
uint32_t KeyOf(const GUID& set, DWORD pid) {
  uint32_t index = 0;
  if (set == kFmtidMusic) {
    index = 1;
  } else if (set == kFmtidSummaryInformation) {
    index = 2;
  } else if (set == kFmtidAudioSummary) {
    index = 3;
  }
  // Ids above 255 are refused because they would run into the next set's range. Music album packs
  // to 1 * 256 + 4 = 260 and title to 2 * 256 + 2 = 514. Open stores nothing under 0, so a lookup
  // with an unknown column finds nothing.
  return index == 0 || pid > 255 ? 0 : index * 256 + pid;
}

bool Text(const TagLib::String& s, std::u16string* out) {
  // The first check spares converting a huge text; the second is needed because UTF-8 can take
  // more bytes than the string has units.
  if (s.size() > kMaxTagTextBytes) return false;
  const std::string utf8 = s.to8Bit(true);
  if (utf8.size() > kMaxTagTextBytes) return false;
  *out = ReplaceLoneSurrogates(Utf8ToUtf16(utf8));
  return true;
}

// The leading decimal number of a text such as "7/12" or "2004-05-01".
std::u16string LeadingNumber(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  // At most 18 digits are taken, so the result fits a 64-bit integer. "7/12" gives "7", and a text
  // that does not start with a digit after its blanks gives "".
  size_t j = i;
  while (j < s.size() && s[j] >= u'0' && s[j] <= u'9' && j - i < 18) ++j;
  return s.substr(i, j - i);
}

}  // namespace

// The open file: the descriptor, TagLib's stream over it and, for an MP4
// file, TagLib's parse, undone in reverse.
struct CFileProperty::OpenFile {
  // The order of these members matters: they are destroyed from last to first, so the parse goes
  // before the stream it reads and the stream before the descriptor beneath it.
  ReadOnlyFile raw;
  std::unique_ptr<ReadOnlyFileStream> stream;
  std::unique_ptr<TagLib::MP4::File> mp4;
};

CFileProperty::CFileProperty() = default;
// Defined here because destroying file_ needs the complete OpenFile, which the header only
// declares.
CFileProperty::~CFileProperty() = default;

void FreeMusicTagStrings(MusicTagStrings* tags) {
  if (tags == nullptr) return;
  for (auto& t : tags->tag) t.reset();
}

BOOL CFileProperty::Open(const std::string& posixPath) {
  open_ = false;
  columns_.clear();
  file_.reset();
  auto open = std::make_unique<OpenFile>();
  ReadOnlyFile& raw = open->raw;
  const DWORD status = raw.Open(posixPath);
  if (status != ERROR_SUCCESS) {
    lastError_ = HRESULT_FROM_WIN32(status);
    return FALSE;
  }
  // Empty or oversized values are not stored, so GetDetail reports them just like a missing
  // column.
  auto put = [this](const GUID& set, DWORD pid, const TagLib::String& value) {
    std::u16string text;
    if (!value.isEmpty() && Text(value, &text)) columns_[KeyOf(set, pid)] = std::move(text);
  };
  open->stream = std::make_unique<ReadOnlyFileStream>(raw, posixPath);
  const Mp4Facts mp4 = ReadMp4Facts(raw);
  if (mp4.isMp4) {
    // TagLib does not take ownership of the stream, which OpenFile holds. The false skips its
    // audio properties, since the duration comes from mp4.
    open->mp4 = std::make_unique<TagLib::MP4::File>(open->stream.get(), false);
    const TagLib::MP4::File& file = *open->mp4;
    if (!file.isValid()) {
      lastError_ = NS_E_INVALID_INPUT_FORMAT;
      return FALSE;
    }
    if (TagLib::MP4::Tag* tag = file.tag()) {
      put(kFmtidMusic, kPidAlbum, tag->album());
      put(kFmtidMusic, kPidArtist, tag->artist());
      put(kFmtidMusic, kPidGenre, tag->genre());
      put(kFmtidSummaryInformation, kPidTitle, tag->title());
      // TagLib returns 0 for a track or year that is not set, so a 0 is left out rather than
      // stored as text.
      if (tag->track() != 0) columns_[KeyOf(kFmtidMusic, kPidTrack)] = Format(u"%u", tag->track());
      if (tag->year() != 0) columns_[KeyOf(kFmtidMusic, kPidYear)] = Format(u"%u", tag->year());
    }
    if (mp4.hasDuration) {
      columns_[KeyOf(kFmtidAudioSummary, kPidDuration)] = Format(u"%llu", mp4.duration100ns);
    }
  } else {
    // The frames are looked for right behind a leading ID3v2 tag; 0 means that there is none and
    // the stream begins at once.
    const uint64_t start = Id3v2TagSize(raw);
    const AdtsFacts adts = ReadAdtsFacts(raw, start);
    if (!adts.isAdts) {
      lastError_ = NS_E_INVALID_INPUT_FORMAT;
      return FALSE;
    }
    columns_[KeyOf(kFmtidAudioSummary, kPidDuration)] = Format(u"%llu", adts.duration100ns);
    if (start != 0) {
      // The ID3v2 tag in front of the stream; the audio behind it is not
      // MPEG audio, so none is read.
      TagLib::MPEG::File file(open->stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
      if (file.isValid() && file.hasID3v2Tag()) {
        const TagLib::PropertyMap props = file.ID3v2Tag()->properties();
        auto first = [&props](const char* key) {
          const auto it = props.find(key);
          return it == props.end() || it->second.isEmpty() ? TagLib::String() : it->second.front();
        };
        put(kFmtidMusic, kPidAlbum, first("ALBUM"));
        put(kFmtidMusic, kPidArtist, first("ARTIST"));
        put(kFmtidMusic, kPidGenre, first("GENRE"));
        put(kFmtidSummaryInformation, kPidTitle, first("TITLE"));
        std::u16string text;
        // Track and year are free text in ID3v2: "7/12" is stored as "7", and a value without a
        // leading number is left out.
        if (Text(first("TRACKNUMBER"), &text) && !LeadingNumber(text).empty()) {
          columns_[KeyOf(kFmtidMusic, kPidTrack)] = LeadingNumber(text);
        }
        if (Text(first("DATE"), &text) && !LeadingNumber(text).empty()) {
          columns_[KeyOf(kFmtidMusic, kPidYear)] = LeadingNumber(text);
        }
      }
    }
  }
  // Kept only on success. The failing returns above come before any column is stored, and they
  // close the file as the local pointer goes away.
  file_ = std::move(open);
  open_ = true;
  lastError_ = S_OK;
  return TRUE;
}

BOOL CFileProperty::GetAttachedPicture(std::vector<uint8_t>* data) const {
  if (data == nullptr) return FALSE;
  data->clear();
  // An ADTS stream leaves mp4 null, so it ends here with the data already cleared.
  if (!open_ || file_ == nullptr || file_->mp4 == nullptr) return FALSE;
  return AttachedPictureOfFile(file_->mp4.get(), data) ? TRUE : FALSE;
}

std::u16string CFileProperty::GetDetail(const ShellColumnId& column) const {
  if (!open_) return u"";
  const auto it = columns_.find(KeyOf(column.fmtid, column.pid));
  return it == columns_.end() ? u"" : it->second;
}

void CFileProperty::FillMusicTags(MusicTagStrings* tags) const {
  if (tags == nullptr) return;
  // An absent column sets its entry to an empty text, not to unset; only FreeMusicTagStrings
  // unsets entries.
  tags->tag[2] = GetDetail({kFmtidMusic, kPidAlbum});
  tags->tag[0] = GetDetail({kFmtidMusic, kPidArtist});
  tags->tag[5] = GetDetail({kFmtidMusic, kPidGenre});
  tags->tag[1] = GetDetail({kFmtidSummaryInformation, kPidTitle});
  tags->tag[4] = GetDetail({kFmtidMusic, kPidTrack});
  tags->tag[3] = GetDetail({kFmtidMusic, kPidYear});
  tags->tag[6] = GetDetail({kFmtidAudioSummary, kPidDuration});
}

}  // namespace qxml
