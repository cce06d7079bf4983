#include "itunes/itunes_xml_parser.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "core/debug_log.h"

namespace qxml {

size_t DecodeUtf8Chunk(const uint8_t* s, size_t n, bool final, char16_t* out, size_t* consumed) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    // Runs of ASCII, the bulk of a library file, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) out[o + k] = s[i + k];
      i += 8;
      o += 8;
    }
    while (i < n && s[i] < 0x80) out[o++] = s[i++];
    if (i >= n) break;
    const uint8_t b0 = s[i];
    int need;
    uint32_t cp;
    uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      min = 0x10000;
    } else {
      out[o++] = kReplacementChar;  // stray continuation or invalid lead
      ++i;
      continue;
    }
    if (!final && i + static_cast<size_t>(need) >= n) {
      // The sequence may go on in the next chunk: stop unless a byte
      // already seen breaks it.
      bool complete = true;
      for (size_t j = i + 1; j < n; ++j) complete = complete && (s[j] & 0xC0) == 0x80;
      if (complete) break;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || (s[j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out[o++] = kReplacementChar;
      i = j;  // behind the bytes taken into the bad sequence
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
    i = j;
  }
  *consumed = i;
  return o;
}

}  // namespace qxml

namespace {

constexpr char kOpenFileHelperTag[] = "[QXITunesLibParser][ITunesXMLParser][openFileHelper]";
constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kStreamChunkBytes = 64 * 1024;
std::atomic<size_t> g_streamChunkBytes{0};

// The file, decoded from UTF-8 a chunk at a time for a streamed parse.
class Utf8FileSource : public XmlTextSource {
 public:
  Utf8FileSource(qxml::File* file, uint64_t size, size_t chunkBytes)
      : file_(file), left_(size), chunkBytes_(chunkBytes) {}

  bool Init() {
    try {
      bytes_.resize(chunkBytes_ + 8);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  size_t Read(WCHAR* out, size_t room, int* error) override {
    for (;;) {
      if (left_ == 0 && carried_ == 0) return 0;
      if (XmlTreeNode::ThreadStopRequested()) {
        *error = XMLE_ERROR_NO_XML_DATA;
        return 0;
      }
      // Never more units than bytes: what is decoded fits in room.
      size_t want = chunkBytes_;
      if (room < carried_ + want) want = room > carried_ ? room - carried_ : 0;
      // The byte-order mark is looked for in the first three bytes.
      if (first_ && want < 3) want = 3;
      if (want > left_) want = static_cast<size_t>(left_);
      if (want > bytes_.size() - carried_) want = bytes_.size() - carried_;
      size_t got = 0;
      if (want > 0 && !file_->Read(bytes_.data() + carried_, want, &got)) {
        *error = XMLE_ERROR_FILE_NOT_FOUND;
        return 0;
      }
      left_ = (got < want) ? 0 : left_ - got;  // a file that shrank ends early
      size_t n = carried_ + got;
      size_t start = 0;
      if (first_ && (n >= 3 || left_ == 0)) {
        first_ = false;
        // A UTF-8 byte-order mark is no text of the document.
        if (n >= 3 && bytes_[0] == 0xEF && bytes_[1] == 0xBB && bytes_[2] == 0xBF) start = 3;
      } else if (first_) {
        carried_ = n;
        continue;
      }
      const bool final = left_ == 0;
      size_t used = 0;
      const size_t units = qxml::DecodeUtf8Chunk(bytes_.data() + start, n - start, final, out, &used);
      used += start;
      carried_ = n - used;
      if (carried_ > 0) std::memmove(bytes_.data(), bytes_.data() + used, carried_);
      if (final) carried_ = 0;
      if (units > 0) return units;
    }
  }

 private:
  qxml::File* file_;
  uint64_t left_;
  size_t chunkBytes_;
  std::vector<uint8_t> bytes_;
  size_t carried_ = 0;  // undecoded bytes at the front of bytes_
  bool first_ = true;
};

// Opens path for reading and takes its size; false with r->error set for a
// file that cannot be opened or sized, or is empty. r's position is 0, 0.
bool OpenLibraryFile(const WCHAR* path, qxml::File* file, uint64_t* size, XmlParseResult* r) {
  r->line = 0;
  r->column = 0;
  if (path == nullptr || !file->OpenForRead(path) || !file->Size(size)) {
    r->error = XMLE_ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (*size == 0) {
    r->error = XMLE_ERROR_NO_XML_DATA;
    return false;
  }
  return true;
}

}  // namespace

void ITunesXMLParser::SetStreamChunkBytesForTest(size_t bytes) { g_streamChunkBytes.store(bytes); }

XmlTreeNode ITunesXMLParser::ReadAndParseStreamed(const WCHAR* path, int maxSinkDepth,
                                                  XmlElementSink* sink, XmlParseResult* results) {
  XmlParseResult local{0, 0, 0};
  XmlParseResult* r = results != nullptr ? results : &local;
  qxml::File file;
  uint64_t size = 0;
  if (!OpenLibraryFile(path, &file, &size, r)) return XmlTreeNode();
  const size_t chunk = g_streamChunkBytes.load() != 0 ? g_streamChunkBytes.load() : kStreamChunkBytes;
  Utf8FileSource source(&file, size, chunk);
  if (size > kMaxFileBytes || !source.Init()) {
    r->error = XMLE_ERROR_CHAR_CONVERSION;
    return XmlTreeNode();
  }
  return XmlTreeNode::ParseStream(&source, static_cast<size_t>(size), maxSinkDepth, sink, nullptr, r);
}

XmlTreeNode ITunesXMLParser::ReadAndParse(const WCHAR* path, const WCHAR* tag,
                                          XmlParseResult* results) {
  XmlParseResult local{0, 0, 0};
  XmlParseResult* r = results != nullptr ? results : &local;
  qxml::File file;
  uint64_t size = 0;
  if (!OpenLibraryFile(path, &file, &size, r)) return XmlTreeNode();
  XmlTextBuffer text;
  if (size > kMaxFileBytes || !text.Allocate(static_cast<size_t>(size))) {
    r->error = XMLE_ERROR_CHAR_CONVERSION;
    return XmlTreeNode();
  }
  // The file is read in chunks straight into the UTF-16 buffer, so the
  // whole UTF-8 text is never held beside it.
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(kChunkBytes + 4);
  } catch (const std::bad_alloc&) {
    r->error = XMLE_ERROR_CHAR_CONVERSION;
    return XmlTreeNode();
  }
  size_t carried = 0;  // undecoded bytes at the front of chunk
  size_t units = 0;
  uint64_t left = size;
  bool first = true;
  while (left > 0 || carried > 0) {
    if (XmlTreeNode::ThreadStopRequested()) {
      r->error = XMLE_ERROR_NO_XML_DATA;
      return XmlTreeNode();
    }
    const size_t want = static_cast<size_t>(left < kChunkBytes ? left : kChunkBytes);
    size_t got = 0;
    if (want > 0 && !file.Read(chunk.data() + carried, want, &got)) {
      r->error = XMLE_ERROR_FILE_NOT_FOUND;
      return XmlTreeNode();
    }
    left = (got < want) ? 0 : left - got;  // a file that shrank ends early
    size_t n = carried + got;
    size_t start = 0;
    if (first) {
      first = false;
      // A UTF-8 byte-order mark is no text of the document.
      if (n >= 3 && chunk[0] == 0xEF && chunk[1] == 0xBB && chunk[2] == 0xBF) start = 3;
    }
    const bool final = left == 0;
    size_t used = 0;
    // Never more units than bytes, and the buffer holds size units.
    units += qxml::DecodeUtf8Chunk(chunk.data() + start, n - start, final, text.data() + units, &used);
    used += start;
    carried = n - used;
    if (carried > 0) std::memmove(chunk.data(), chunk.data() + used, carried);
    if (final) break;
  }
  text.SetLength(units);
  return XmlTreeNode::ParseTextBuffer(std::move(text), tag, r);
}

namespace {

// openFileHelper around read, which reads and parses path.
template <typename ReadFn>
XmlTreeNode OpenFileWith(const WCHAR* path, int* error, const WCHAR* tag, ReadFn read) {
  int dummy = 0;
  int* err = error != nullptr ? error : &dummy;
  {
    qxml::File probe;
    if (path == nullptr || !probe.OpenForRead(path)) {
      *err = 4;
      return XmlTreeNode();
    }
  }
  XmlTreeNode::SetParserOptions(true, true);
  XmlParseResult results{0, 0, 0};
  XmlTreeNode node = read(&results);
  if (results.error != XMLE_ERROR_NONE) {
    std::string message = qxml::FormatA(
        "XML Parsing error inside file '%s'.\n%s\nAt line %d, column %d.\n", path,
        XmlTreeNode::ErrorText(results.error), results.line, results.column);
    if (results.error == XMLE_ERROR_FIRST_TAG_NOT_FOUND) {
      message += qxml::FormatA("First Tag should be '%s'.\n", tag != nullptr ? tag : u"");
    }
    DebugLogA("%s %s", kOpenFileHelperTag, message);
    *err = 3;
    return XmlTreeNode();
  }
  *err = 0;
  return node;
}

}  // namespace

XmlTreeNode ITunesXMLParser::openFileHelper(const WCHAR* path, int* error, const WCHAR* tag) {
  return OpenFileWith(path, error, tag,
                      [&](XmlParseResult* results) { return ReadAndParse(path, tag, results); });
}

XmlTreeNode ITunesXMLParser::openFileHelperStreamed(const WCHAR* path, int* error, int maxSinkDepth,
                                                    XmlElementSink* sink) {
  return OpenFileWith(path, error, nullptr, [&](XmlParseResult* results) {
    return ReadAndParseStreamed(path, maxSinkDepth, sink, results);
  });
}
