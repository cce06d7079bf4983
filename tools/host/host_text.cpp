/*
 * Makes text fit for a terminal, buffers output, checks SQL and scan item names given as text, and
 * records Ctrl-C. The printable forms turn control characters into visible escapes, from UTF-16 by
 * decoding it to UTF-8 and from UTF-8 byte by byte. OutputBuffer remembers a failed write, and the
 * signal handler just sets a flag, so a command has to ask Flush and Interrupted to learn of
 * either.
 */
#include "tools/host/host_text.h"

#include <signal.h>

#include <charconv>
#include <csignal>
#include <cstring>

#include "qxml/media_library.h"

namespace qxmlhost {

namespace {

void AppendControl(std::string* out, unsigned c) {
  switch (c) {
    case '\t':
      out->append("\\t");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    default: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const char code[4] = {'\\', 'x', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
      out->append(code, 4);
    }
  }
}

inline bool IsControl(unsigned c) { return c < 0x20 || c == 0x7F; }

// Encodes one code point as one to four bytes; U+20AC takes the third branch and gives E2 82 AC.
// Surrogates must be replaced before the call, since they would be encoded as they are.
void AppendCodePoint(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    if (IsControl(cp)) {
      AppendControl(out, cp);
    } else {
      out->push_back(static_cast<char>(cp));
    }
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

void AppendPrintable(std::string* out, std::u16string_view text) {
  out->reserve(out->size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t u = text[i];
    if (u < 0x80) {
      // The common case: plain ASCII.
      if (IsControl(u)) {
        AppendControl(out, u);
      } else {
        out->push_back(static_cast<char>(u));
      }
      continue;
    }
    uint32_t cp = u;
    // A high surrogate directly followed by a low one forms one code point: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the second unit is skipped. A surrogate without its
    // partner becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendCodePoint(out, cp);
  }
}

// Bytes of multi-byte UTF-8 characters are 0x80 or higher and never count as control characters,
// so they pass unchanged; the input is not checked for valid UTF-8.
void AppendPrintable(std::string* out, std::string_view utf8) {
  for (char ch : utf8) {
    const unsigned c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      AppendControl(out, c);
    } else {
      out->push_back(ch);
    }
  }
}

std::string Printable(std::u16string_view text) {
  std::string s;
  AppendPrintable(&s, text);
  return s;
}

std::string Printable(std::string_view utf8) {
  std::string s;
  AppendPrintable(&s, utf8);
  return s;
}

OutputBuffer::OutputBuffer(FILE* out, size_t capacity) : out_(out), capacity_(capacity) {
  buf_.reserve(capacity + capacity / 4);
}

OutputBuffer::~OutputBuffer() { Flush(); }

void OutputBuffer::AppendNumber(uint64_t n) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room; r.ptr marks the
  // end, as no NUL is written.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof(digits), n);
  buf_.append(digits, r.ptr);
}

// A short write or a failed fflush turns ok_ off, and while it is off buffered text is dropped
// unwritten.
bool OutputBuffer::Flush() {
  if (!buf_.empty() && ok_) {
    ok_ = std::fwrite(buf_.data(), 1, buf_.size(), out_) == buf_.size();
  }
  buf_.clear();
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_;
}

// Comments, blanks and semicolons do not count as a statement: "SELECT 1; -- x" gives false,
// "SELECT 1; SELECT 2" true. A semicolon within quotes or a comment is skipped with it. Unclosed
// ones run to the end of the text.
bool HasSecondStatement(std::string_view sql) {
  size_t i = 0;
  bool ended = false;  // the first ';' was seen
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? n : eol + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == ';') {
      ended = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // Blanks, comments and further semicolons have been passed by now, so whatever comes after a
    // ';' starts another statement.
    if (ended) return true;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A doubled quote inside is two quoted parts back to back.
      const char close = c == '[' ? ']' : c;
      const size_t end = sql.find(close, i + 1);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    ++i;
  }
  return false;
}

bool ParseScanItemNames(std::string_view text, uint32_t* mask) {
  struct Name {
    const char* name;
    uint32_t bit;
  };
// The # operator takes its argument unexpanded, so the text is the constant's name even where that
// is a macro.
#define QXML_HOST_MASK_NAME(n) \
  { #n, n }
  static constexpr Name kNames[] = {
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_BASEDATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_METADATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_EXIF),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_FAST),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_SMALL),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_MEDIUM),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_LARGE),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_PIC_THUMB_MINI),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_MUSIC_BASEDATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_MUSIC_METADATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_VIDEO_BASEDATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_VIDEO_METADATA),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_VIDEO_THUMB_LARGE),
      QXML_HOST_MASK_NAME(QXML_SCANI_ITEM_VIDEO_SCENE),
  };
#undef QXML_HOST_MASK_NAME
  // Collected apart from *mask, which stays untouched when a name is unknown.
  uint32_t result = 0;
  while (true) {
    const size_t bar = text.find('|');
    std::string_view token = text.substr(0, bar);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    bool known = false;
    for (const Name& n : kNames) {
      if (token == n.name) {
        result |= n.bit;
        known = true;
        break;
      }
    }
    // An empty part matches no name, so empty text, a trailing '|' and a doubled '|' are refused
    // as well.
    if (!known) return false;
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  *mask = result;
  return true;
}

void InstallInterruptHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe returns, so the command
  // sees the flag. A second Ctrl-C ends the process as usual.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

}  // namespace qxmlhost
