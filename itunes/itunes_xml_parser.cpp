#include "itunes/itunes_xml_parser.h"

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

}  // namespace

XmlTreeNode ITunesXMLParser::ReadAndParse(const WCHAR* path, const WCHAR* tag,
                                          XmlParseResult* results) {
  XmlParseResult local{0, 0, 0};
  XmlParseResult* r = results != nullptr ? results : &local;
  r->line = 0;
  r->column = 0;
  qxml::File file;
  if (path == nullptr || !file.OpenForRead(path)) {
    r->error = XMLE_ERROR_FILE_NOT_FOUND;
    return XmlTreeNode();
  }
  uint64_t size = 0;
  if (!file.Size(&size)) {
    r->error = XMLE_ERROR_FILE_NOT_FOUND;
    return XmlTreeNode();
  }
  if (size == 0) {
    r->error = XMLE_ERROR_NO_XML_DATA;
    return XmlTreeNode();
  }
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

XmlTreeNode ITunesXMLParser::openFileHelper(const WCHAR* path, int* error, const WCHAR* tag) {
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
  XmlTreeNode node = ReadAndParse(path, tag, &results);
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
