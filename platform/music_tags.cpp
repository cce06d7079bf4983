/*
 * Presents the tags of an audio file under Windows Media attribute names, using TagLib over a
 * read-only stream. CWMAttributeReader::Open parses the file and fills one map: ASF attributes
 * keep their names and types, other formats pass through a name table, and a duration is added if
 * the tags gave none. The typed getters answer from that map, while the picture and protection
 * calls go back to the file kept open beside it, so they need a successful Open and no Close
 * since. The free functions at the end open a path for themselves and share the same helpers.
 */
#include "platform/music_tags.h"

#include <aifffile.h>
#include <aiffproperties.h>
#include <asffile.h>
#include <asfpicture.h>
#include <asftag.h>
#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <flacproperties.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <mpegproperties.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <popularimeterframe.h>
#include <speexfile.h>
#include <tdebuglistener.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavproperties.h>
#include <xingheader.h>
#include <xiphcomment.h>

#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/media_containers.h"
#include "platform/taglib_stream.h"
#include "platform/text.h"

namespace qxml {
namespace {

// TagLib's diagnostics are of no use to the library's callers.
class SilentListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// The listener is process-wide in TagLib and kept by pointer, so it is a static object and is set
// once, before the first parse.
void SilenceTagLib() {
  static std::once_flag once;
  static SilentListener listener;
  std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

// A TagLib text as UTF-16, through the strict conversion: whatever TagLib
// decoded into something that is no character (a lone surrogate, a
// malformed sequence) arrives as U+FFFD. Longer texts than the cap are
// refused (false).
bool ToText(const TagLib::String& s, std::u16string* out) {
  // The length is tested before the conversion to spare the work on a huge text, and again after
  // it because a character can take several bytes: 1000 accented letters of two bytes count 1000
  // here and 2000 below. On refusal out is left as it was.
  if (s.size() > kMaxTagTextBytes) return false;
  const std::string utf8 = s.to8Bit(true);
  if (utf8.size() > kMaxTagTextBytes) return false;
  *out = ReplaceLoneSurrogates(Utf8ToUtf16(utf8));
  return true;
}

// The Windows Media attributes the passes read, and the key of TagLib's
// common property map that stands for each in formats other than ASF.
struct AttributeKey {
  const char16_t* wmName;
  const char* propertyKey;
};
// WM/Provider and WM/Publisher both take LABEL, so one label text appears under both names. Values
// stay text as TagLib gives them: a DATE of 2004-05-01 is stored whole under WM/Year, and
// WM/TrackNumber cannot be fetched with the numeric getters.
constexpr AttributeKey kAttributeKeys[] = {
    {u"Title", "TITLE"},
    {u"Author", "ARTIST"},
    {u"WM/AlbumTitle", "ALBUM"},
    {u"WM/AlbumArtist", "ALBUMARTIST"},
    {u"WM/Composer", "COMPOSER"},
    {u"WM/Genre", "GENRE"},
    {u"WM/Provider", "LABEL"},
    {u"WM/Publisher", "LABEL"},
    {u"WM/Year", "DATE"},
    {u"WM/TrackNumber", "TRACKNUMBER"},
    {u"WM/PartOfSet", "DISCNUMBER"},
    {u"WM/Conductor", "CONDUCTOR"},
    {u"WM/Lyrics", "LYRICS"},
    {u"WM/Mood", "MOOD"},
    {u"WM/BeatsPerMinute", "BPM"},
    {u"WM/Language", "LANGUAGE"},
    {u"WM/EncodedBy", "ENCODEDBY"},
    {u"WM/ISRC", "ISRC"},
    {u"WM/SubTitle", "SUBTITLE"},
    {u"Copyright", "COPYRIGHT"},
    {u"Description", "COMMENT"},
};

void PutText(std::map<std::u16string, WMAttribute>* attrs, const std::u16string& name,
             const TagLib::String& value) {
  WMAttribute a;
  a.type = WMT_TYPE_STRING;
  // A text over the cap is dropped without a sign, and a value already stored under the name then
  // stays; otherwise the new one replaces it.
  if (ToText(value, &a.text)) (*attrs)[name] = std::move(a);
}

void PutNumber(std::map<std::u16string, WMAttribute>* attrs, const std::u16string& name,
               WMT_ATTR_DATATYPE type, uint64_t v) {
  WMAttribute a;
  a.type = type;
  a.number = v;
  (*attrs)[name] = a;
}

// The rating the shell shows for a Popularimeter byte (0 none, else 1-99).
uint32_t RatingOfPopularimeter(int byte) {
  // Zero or less counts as unrated and must be tested before the first band. For example 31 gives
  // 1, 128 gives 50 and 255 gives 99.
  if (byte <= 0) return 0;
  if (byte < 32) return 1;
  if (byte < 96) return 25;
  if (byte < 160) return 50;
  if (byte < 224) return 75;
  return 99;
}

// The attributes of an ASF file, as stored.
void ReadAsf(TagLib::ASF::File* file, std::map<std::u16string, WMAttribute>* attrs) {
  TagLib::ASF::Tag* tag = file->tag();
  if (tag == nullptr) return;
  // The four standard fields are stored first and empty ones skipped, so an unset title is missing
  // rather than empty. An attribute of the same name in the loop below replaces them.
  if (!tag->title().isEmpty()) PutText(attrs, u"Title", tag->title());
  if (!tag->artist().isEmpty()) PutText(attrs, u"Author", tag->artist());
  if (!tag->copyright().isEmpty()) PutText(attrs, u"Copyright", tag->copyright());
  if (!tag->comment().isEmpty()) PutText(attrs, u"Description", tag->comment());
  for (const auto& [key, list] : tag->attributeListMap()) {
    if (list.isEmpty()) continue;
    std::u16string name;
    if (!ToText(key, &name)) continue;
    // One value per name reaches the map: the first. If that one belongs to a single stream, the
    // name is skipped.
    const TagLib::ASF::Attribute& a = list.front();
    // Only the attributes of the file as a whole (stream 0).
    if (a.stream() != 0) continue;
    switch (a.type()) {
      case TagLib::ASF::Attribute::UnicodeType:
        PutText(attrs, name, a.toString());
        break;
      case TagLib::ASF::Attribute::DWordType:
        PutNumber(attrs, name, WMT_TYPE_DWORD, a.toUInt());
        break;
      case TagLib::ASF::Attribute::QWordType:
        PutNumber(attrs, name, WMT_TYPE_QWORD, a.toULongLong());
        break;
      case TagLib::ASF::Attribute::WordType:
        PutNumber(attrs, name, WMT_TYPE_WORD, a.toUShort());
        break;
      case TagLib::ASF::Attribute::BoolType:
        PutNumber(attrs, name, WMT_TYPE_BOOL, a.toBool() ? 1 : 0);
        break;
      case TagLib::ASF::Attribute::GuidType: {
        const TagLib::ByteVector v = a.toByteVector();
        if (v.size() == 16) {
          WMAttribute g;
          g.type = WMT_TYPE_GUID;
          std::memcpy(g.guid.data(), v.data(), 16);
          (*attrs)[name] = g;
        }
        break;
      }
      // The bytes themselves are not kept, so the map shows that the attribute exists but the
      // getters refuse it. Pictures are fetched from TagLib's own tag by AttachedPictureOfFile.
      default: {
        WMAttribute b;
        b.type = WMT_TYPE_BINARY;
        (*attrs)[name] = b;
        break;
      }
    }
  }
}

// Any other format: the common property map through the table.
void ReadMapped(TagLib::File* file, std::map<std::u16string, WMAttribute>* attrs) {
  const TagLib::PropertyMap props = file->properties();
  for (const AttributeKey& k : kAttributeKeys) {
    const auto it = props.find(k.propertyKey);
    if (it == props.end() || it->second.isEmpty()) continue;
    if (attrs->count(k.wmName) != 0) continue;
    PutText(attrs, k.wmName, it->second.front());
  }
  // The shell's rating of an MP3 comes from its Popularimeter frame.
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) {
      const TagLib::ID3v2::FrameList& frames = mpeg->ID3v2Tag()->frameList("POPM");
      if (!frames.isEmpty()) {
        if (auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frames.front())) {
          PutNumber(attrs, u"WM/SharedUserRating", WMT_TYPE_DWORD,
                    RatingOfPopularimeter(popm->rating()));
        }
      }
    }
  }
}

uint64_t TicksOf(uint64_t units, uint64_t perSecond) {
  if (perSecond == 0) return 0;
  // The product needs 128 bits: in 64 bits it would wrap above about 1.8 * 10^12 units. The
  // division rounds down; 441000 samples at 44100 per second give 100000000 ticks.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(units) * 10000000u / perSecond);
}

// The exact length where the container states it, else TagLib's.
bool Duration(TagLib::File* file, const ReadOnlyFile& raw, uint64_t* ticks) {
  // A duration of 0 from the ASF header also counts as an answer. Without a usable file properties
  // object the function goes on to TagLib's figures.
  if (dynamic_cast<TagLib::ASF::File*>(file) != nullptr) {
    const AsfFacts asf = ReadAsfFacts(raw);
    if (asf.hasDuration) {
      *ticks = asf.duration100ns;
      return true;
    }
  }
  TagLib::AudioProperties* props = file->audioProperties();
  if (props == nullptr) return false;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::Properties*>(props)) {
    const TagLib::MPEG::XingHeader* xing = mpeg->xingHeader();
    if (xing != nullptr && xing->isValid() && xing->totalFrames() > 0 && mpeg->sampleRate() > 0) {
      const bool mpeg1 = mpeg->version() == TagLib::MPEG::Header::Version1;
      // A frame holds 384 samples in layer 1, 1152 in layer 2 and in MPEG-1 layer 3, and 576 in
      // layer 3 of the later versions. 10000 frames of 1152 at 44100 Hz give 2612244897 ticks.
      const uint64_t perFrame = mpeg->layer() == 1 ? 384 : (mpeg->layer() == 2 || mpeg1) ? 1152 : 576;
      *ticks = TicksOf(uint64_t{xing->totalFrames()} * perFrame, static_cast<uint64_t>(mpeg->sampleRate()));
      return true;
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::Properties*>(props)) {
    if (flac->sampleFrames() > 0 && flac->sampleRate() > 0) {
      *ticks = TicksOf(flac->sampleFrames(), static_cast<uint64_t>(flac->sampleRate()));
      return true;
    }
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::Properties*>(props)) {
    if (wav->sampleFrames() > 0 && wav->sampleRate() > 0) {
      *ticks = TicksOf(wav->sampleFrames(), static_cast<uint64_t>(wav->sampleRate()));
      return true;
    }
    // A compressed format TagLib gives no length for: the RIFF header's.
    const RiffWaveFacts riff = ReadRiffWaveFacts(raw);
    // The outer chunk's size includes headers and other chunks, so the result runs slightly over
    // the audio itself: 176436 bytes at 176400 per second give 10002040 ticks.
    if (riff.ok && riff.avgBytesPerSec != 0) {
      *ticks = TicksOf(riff.riffSize, riff.avgBytesPerSec);
      return true;
    }
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::Properties*>(props)) {
    if (aiff->sampleFrames() > 0 && aiff->sampleRate() > 0) {
      *ticks = TicksOf(aiff->sampleFrames(), static_cast<uint64_t>(aiff->sampleRate()));
      return true;
    }
  }
  // Formats without a branch above, MP4 and Ogg among them, end here, as do those whose exact
  // counts are zero. One millisecond is 10000 ticks; a length of 0 counts as unknown, and Open
  // then stores no duration.
  const int ms = props->lengthInMilliseconds();
  if (ms <= 0) return false;
  *ticks = static_cast<uint64_t>(ms) * 10000u;
  return true;
}

HRESULT OpenFailure(DWORD status) { return HRESULT_FROM_WIN32(status); }

bool StartsWithJpeg(const TagLib::ByteVector& v) {
  // The casts matter because char may be signed, and 0xFF read as -1 would never match.
  return v.size() >= 2 && static_cast<uint8_t>(v[0]) == 0xFF && static_cast<uint8_t>(v[1]) == 0xD8;
}

bool TakePicture(const TagLib::ByteVector& v, std::vector<uint8_t>* data) {
  if (v.isEmpty() || v.size() > kMaxTagPictureBytes) return false;
  data->assign(reinterpret_cast<const uint8_t*>(v.data()),
               reinterpret_cast<const uint8_t*>(v.data()) + v.size());
  return true;
}

bool FirstXiphPicture(TagLib::Ogg::XiphComment* xiph, std::vector<uint8_t>* data) {
  if (xiph == nullptr) return false;
  const TagLib::List<TagLib::FLAC::Picture*> pictures = xiph->pictureList();
  return !pictures.isEmpty() && TakePicture(pictures.front()->data(), data);
}

// The first APIC frame of an ID3v2 tag.
bool FirstApic(TagLib::ID3v2::Tag* tag, std::vector<uint8_t>* data) {
  if (tag == nullptr) return false;
  const TagLib::ID3v2::FrameList& frames = tag->frameList("APIC");
  if (frames.isEmpty()) return false;
  auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
  return apic != nullptr && TakePicture(apic->picture(), data);
}

}  // namespace

// Chooses the lookup by the concrete TagLib class and takes the first picture listed, whatever its
// type. If that one is empty or too large, later ones in the same list are not tried. data is
// empty whenever the result is false.
bool AttachedPictureOfFile(TagLib::File* file, std::vector<uint8_t>* data) {
  data->clear();
  bool found = false;
  if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    TagLib::ASF::Tag* tag = asf->tag();
    if (tag != nullptr && tag->contains("WM/Picture")) {
      const TagLib::ASF::AttributeList& list = tag->attribute("WM/Picture");
      if (!list.isEmpty()) {
        const TagLib::ASF::Picture pic = list.front().toPicture();
        if (pic.isValid() && TakePicture(pic.picture(), data)) {
          found = true;
          // The editor's "JPG" pictures of type 0 may lack their start marker.
          if (pic.mimeType() == "image/jpeg" && pic.type() == TagLib::ASF::Picture::Other &&
              !StartsWithJpeg(pic.picture())) {
            // FF D8 is the JPEG start marker: data that begins FF E0 becomes FF D8 FF E0.
            data->insert(data->begin(), {0xFF, 0xD8});
          }
        }
      }
    }
  } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    found = mpeg->hasID3v2Tag() && FirstApic(mpeg->ID3v2Tag(), data);
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    const TagLib::List<TagLib::FLAC::Picture*> pictures = flac->pictureList();
    found = !pictures.isEmpty() && TakePicture(pictures.front()->data(), data);
    if (!found && flac->hasXiphComment()) found = FirstXiphPicture(flac->xiphComment(), data);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    TagLib::MP4::Tag* tag = mp4->tag();
    if (tag != nullptr && tag->contains("covr")) {
      const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
      found = !covers.isEmpty() && TakePicture(covers.front().data(), data);
    }
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    found = FirstXiphPicture(vorbis->tag(), data);
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    found = FirstXiphPicture(opus->tag(), data);
  } else if (auto* oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
    found = FirstXiphPicture(oggFlac->tag(), data);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    found = wav->hasID3v2Tag() && FirstApic(wav->ID3v2Tag(), data);
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    found = aiff->hasID3v2Tag() && FirstApic(aiff->tag(), data);
  }
  if (!found) data->clear();
  return found;
}


namespace {

HRESULT ContentProtectionOf(const ReadOnlyFile& f, BOOL* isProtected) {
  uint8_t probe[1];
  // The container readers treat a failed read as a container that is not there, so an unreadable
  // file would pass as unprotected. Reading one byte first turns that into ERROR_READ_FAULT. An
  // empty file skips the probe and comes out as unprotected.
  if (f.Size() > 0 && !f.ReadAt(0, probe, 1)) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  const AsfFacts asf = ReadAsfFacts(f);
  if (asf.isAsf) {
    *isProtected = asf.encrypted ? TRUE : FALSE;
    return S_OK;
  }
  const Mp4Facts mp4 = ReadMp4Facts(f);
  *isProtected = mp4.isMp4 && mp4.drms ? TRUE : FALSE;
  return S_OK;
}

}  // namespace

// The open file of a reader: the descriptor, TagLib's stream over it and
// TagLib's parse, in the order they are made (and undone in reverse).
struct CWMAttributeReader::OpenFile {
  ReadOnlyFile raw;
  std::unique_ptr<ReadOnlyFileStream> stream;
  std::unique_ptr<TagLib::FileRef> ref;
};

CWMAttributeReader::CWMAttributeReader() = default;
CWMAttributeReader::~CWMAttributeReader() { Close(); }

bool IsTransientOpenFailure(HRESULT hr) {
  // Picks out the errors that may clear by themselves, as opposed to lasting ones such as a
  // missing file. The codes are wrapped as in OpenFailure, whose results they have to equal.
  return hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ||
         hr == HRESULT_FROM_WIN32(33 /* ERROR_LOCK_VIOLATION */) ||
         hr == HRESULT_FROM_WIN32(ERROR_BUSY) ||
         hr == HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES) ||
         hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
}

HRESULT CWMAttributeReader::Open(const std::string& posixPath) {
  // Closing first means that a failed Open leaves the reader closed and empty rather than showing
  // the previous file.
  Close();
  SilenceTagLib();
  // OpenFile sits on the heap, so moving the pointer into file_ at the end leaves raw and the
  // stream at the addresses passed on here. On an early return the local pointer frees the lot.
  auto open = std::make_unique<OpenFile>();
  ReadOnlyFile& raw = open->raw;
  const DWORD status = raw.Open(posixPath);
  if (status != ERROR_SUCCESS) return OpenFailure(status);
  open->stream = std::make_unique<ReadOnlyFileStream>(raw, posixPath);
  open->ref = std::make_unique<TagLib::FileRef>(open->stream.get(), true,
                                                TagLib::AudioProperties::Average);
  const TagLib::FileRef& ref = *open->ref;
  if (ref.isNull() || !ref.file()->isValid()) return NS_E_INVALID_INPUT_FORMAT;
  TagLib::File* file = ref.file();
  if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    ReadAsf(asf, &attributes_);
  } else {
    ReadMapped(file, &attributes_);
  }
  uint64_t ticks = 0;
  // A Duration attribute stored in the file itself wins over the computed one.
  if (attributes_.count(u"Duration") == 0 && Duration(file, raw, &ticks)) {
    PutNumber(&attributes_, u"Duration", WMT_TYPE_QWORD, ticks);
  }
  file_ = std::move(open);
  open_ = true;
  return S_OK;
}

HRESULT CWMAttributeReader::Close() {
  open_ = false;
  attributes_.clear();
  file_.reset();
  return S_OK;
}

HRESULT CWMAttributeReader::IsContentProtected(BOOL* isProtected) const {
  if (isProtected == nullptr) return E_INVALIDARG;
  if (!open_ || file_ == nullptr) return E_FAIL;
  return ContentProtectionOf(file_->raw, isProtected);
}

BOOL CWMAttributeReader::GetAttachedPicture(std::vector<uint8_t>* data) const {
  if (data == nullptr) return FALSE;
  data->clear();
  if (!open_ || file_ == nullptr || file_->ref == nullptr || file_->ref->isNull()) return FALSE;
  return AttachedPictureOfFile(file_->ref->file(), data) ? TRUE : FALSE;
}

HRESULT CWMAttributeReader::GetStringAttribute(const char16_t* name, char16_t* out,
                                               uint16_t cch) const {
  if (out == nullptr) return E_FAIL;
  // The whole buffer is zeroed before the other checks, so the caller finds an empty string after
  // a failure with a non-null buffer.
  std::fill(out, out + cch, u'\0');
  if (!open_ || name == nullptr || cch == 0) return E_FAIL;
  const auto it = attributes_.find(name);
  if (it == attributes_.end()) return E_FAIL;
  const WMAttribute& a = it->second;
  // This is the one GUID attribute given out as text. The first three fields are stored
  // little-endian and the last eight bytes in order: bytes 00 to 0F in sequence become
  // {03020100-0504-0706-0809-0A0B0C0D0E0F}.
  if (std::u16string_view(name) == u"WM/WMCollectionID") {
    if (a.type != WMT_TYPE_GUID) return E_FAIL;
    const uint8_t* g = a.guid.data();
    const uint32_t d1 = static_cast<uint32_t>(g[0]) | (static_cast<uint32_t>(g[1]) << 8) |
                        (static_cast<uint32_t>(g[2]) << 16) | (static_cast<uint32_t>(g[3]) << 24);
    const uint32_t d2 = static_cast<uint32_t>(g[4] | (g[5] << 8));
    const uint32_t d3 = static_cast<uint32_t>(g[6] | (g[7] << 8));
    const std::u16string text =
        Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8], g[9],
               g[10], g[11], g[12], g[13], g[14], g[15]);
    WcsCopy(out, cch, text);
    return S_OK;
  }
  if (a.type != WMT_TYPE_STRING) return E_FAIL;
  WcsCopy(out, cch, a.text);
  return S_OK;
}

HRESULT CWMAttributeReader::GetDwordAttribute(const char16_t* name, uint32_t* out) const {
  if (!open_ || name == nullptr || out == nullptr) return E_FAIL;
  const auto it = attributes_.find(name);
  // The type has to match exactly: a WORD, BOOL or text attribute is refused even if its value
  // would fit, and out is then not written.
  if (it == attributes_.end() || it->second.type != WMT_TYPE_DWORD) return E_FAIL;
  *out = static_cast<uint32_t>(it->second.number);
  return S_OK;
}

HRESULT CWMAttributeReader::GetQwordAttribute(const char16_t* name, uint64_t* out) const {
  if (!open_ || name == nullptr || out == nullptr) return E_FAIL;
  const auto it = attributes_.find(name);
  // Open stores its computed Duration as a QWORD, so this is the getter that returns it.
  if (it == attributes_.end() || it->second.type != WMT_TYPE_QWORD) return E_FAIL;
  *out = it->second.number;
  return S_OK;
}

// Works from the raw containers without TagLib, so a file TagLib cannot parse still gets an
// answer. isProtected is not written on failure.
HRESULT WMIsContentProtected(const std::string& posixPath, BOOL* isProtected) {
  if (isProtected == nullptr) return E_INVALIDARG;
  ReadOnlyFile f;
  const DWORD status = f.Open(posixPath);
  if (status != ERROR_SUCCESS) return OpenFailure(status);
  return ContentProtectionOf(f, isProtected);
}

BOOL ExtractWmAttachedPicture(const std::string& posixPath, std::vector<uint8_t>* data) {
  if (data == nullptr) return FALSE;
  data->clear();
  SilenceTagLib();
  ReadOnlyFile raw;
  if (raw.Open(posixPath) != ERROR_SUCCESS) return FALSE;
  ReadOnlyFileStream stream(raw, posixPath);
  // The false skips the audio properties, which a picture lookup does not need. The three locals
  // are destroyed in reverse, so the FileRef goes before the stream and the stream before the
  // file.
  TagLib::FileRef ref(&stream, false);
  if (ref.isNull() || !ref.file()->isValid()) return FALSE;
  return AttachedPictureOfFile(ref.file(), data) ? TRUE : FALSE;
}

BOOL GetWaveDurationSeconds(const std::string& posixPath, uint64_t* seconds) {
  if (seconds == nullptr) return FALSE;
  ReadOnlyFile f;
  if (f.Open(posixPath) != ERROR_SUCCESS) return FALSE;
  const RiffWaveFacts w = ReadRiffWaveFacts(f);
  // The rate test guards the division below, which drops the fraction: 500000 bytes at 176400 per
  // second give 2 seconds.
  if (!w.ok || w.avgBytesPerSec == 0) return FALSE;
  *seconds = w.riffSize / w.avgBytesPerSec;
  return TRUE;
}

}  // namespace qxml
