// The tokenizer and the element parser.
//
// One pass over the text. Texts are decoded in place and moved down to the
// write cursor (which never passes the read position), so the text buffer
// ends up holding exactly the document's texts and is cut to that size.
// Because the consumed part of the buffer is overwritten, the line counter
// reads each stretch before it is written over; every position the parse
// reports lies at or after the write cursor.
//
// A streamed parse (ParseStream) runs over a buffer as large as the whole
// text that is filled piece by piece: a NUL at the end of what has been
// read stands for the end until the source says there is no more, and
// every scan that meets it asks for the next piece and goes on. Indices
// stay those of the whole text; the pages of the stretch already parsed
// (above the kept texts, below the oldest position still to be read) are
// given back to the system, so only a window is resident.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "itunes/xml_document.h"
#include "platform/text.h"

namespace {

struct ClearMark {
  const WCHAR* open;
  size_t openLength;
  const WCHAR* close;  // for DOCTYPE, the close without an internal subset
};

constexpr WCHAR kDoctypeSubsetClose[] = u"]>";
const ClearMark kClearMarks[] = {
    {u"<![CDATA[", 9, u"]]>"},
    {u"<!DOCTYPE", 9, u">"},
    {u"<!--", 4, u"-->"},
    {u"<PRE>", 5, u"</PRE>"},
};
constexpr int kDoctypeMark = 1;
constexpr int kCommentMark = 2;

struct NamedReference {
  const WCHAR* name;
  size_t length;
  WCHAR value;
};
const NamedReference kNamedReferences[] = {
    {u"&amp;", 5, u'&'}, {u"&lt;", 4, u'<'},    {u"&gt;", 4, u'>'},
    {u"&quot;", 6, u'"'}, {u"&apos;", 6, u'\''},
};

inline bool IsSpace(WCHAR c) { return c == u'\n' || c == u' ' || c == u'\t' || c == u'\r'; }

inline int DigitValue(WCHAR c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (hex) {
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  }
  return -1;
}

bool StartsWithNoCase(const WCHAR* s, size_t available, const WCHAR* prefix, size_t length) {
  if (length > available) return false;
  for (size_t k = 0; k < length; ++k) {
    if (qxml::UpperChar(s[k]) != qxml::UpperChar(prefix[k])) return false;
  }
  return true;
}

// Decodes the character references of src[0, n) into dst and returns the
// number of units written, or -1 for an unknown or malformed reference.
// dst may be src itself or lie before it: the output never overtakes the
// input, because every reference is longer than what it gives.
ptrdiff_t DecodeReferences(const WCHAR* src, size_t n, WCHAR* dst) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && src[j] != u'&') ++j;
    if (j > i) {
      if (dst + o != src + i) std::memmove(dst + o, src + i, (j - i) * sizeof(WCHAR));
      o += j - i;
      i = j;
      if (i >= n) break;
    }
    const size_t remaining = n - i;
    bool named = false;
    for (const NamedReference& r : kNamedReferences) {
      if (StartsWithNoCase(src + i, remaining, r.name, r.length)) {
        dst[o++] = r.value;
        i += r.length;
        named = true;
        break;
      }
    }
    if (named) continue;
    if (remaining < 2 || src[i + 1] != u'#') return -1;
    size_t k = i + 2;
    bool hex = false;
    if (k < n && (src[k] == u'x' || src[k] == u'X')) {
      hex = true;
      ++k;
    }
    size_t semi = k;
    while (semi < n && src[semi] != u';') ++semi;
    if (semi >= n || semi == k) return -1;  // no ';', or no digits
    // Growth stops once the value is out of range, so a long run of
    // digits cannot overflow.
    uint32_t v = 0;
    for (size_t d = k; d < semi; ++d) {
      const int dv = DigitValue(src[d], hex);
      if (dv < 0) return -1;
      if (v <= 0x10FFFF) v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(dv);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    if (v >= 0x10000) {
      v -= 0x10000;
      dst[o++] = static_cast<WCHAR>(0xD800 + (v >> 10));
      dst[o++] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
    } else {
      dst[o++] = static_cast<WCHAR>(v);
    }
    i = semi + 1;
  }
  return static_cast<ptrdiff_t>(o);
}

enum class TokenKind {
  kText,
  kQuoted,
  kTagStart,
  kEndTagStart,
  kTagClose,
  kEquals,
  kDeclarationStart,
  kEmptyClose,
  kClear,
  kEnd,
};

struct Token {
  TokenKind kind;
  size_t start;
  size_t length;
  int clear;  // index into kClearMarks for kClear
};

class XmlParser {
 public:
  XmlParser(XmlDocument* doc, size_t length, bool trim, bool merge)
      : doc_(doc), t_(doc->text()), length_(length), trim_(trim), merge_(merge) {}
  // A streamed parse: the buffer (room for bufferUnits units and the NUL)
  // is filled from source; sink watches elements down to sinkDepth.
  XmlParser(XmlDocument* doc, XmlTextSource* source, size_t bufferUnits, XmlElementSink* sink,
            int sinkDepth, bool trim, bool merge)
      : doc_(doc), t_(doc->text()), length_(0), trim_(trim), merge_(merge), source_(source),
        more_(source != nullptr), bufferUnits_(bufferUnits), sink_(sink), sinkDepth_(sinkDepth) {}

  // Parses the whole text; *top receives the unnamed top node.
  void Run(XmlTreeNodeData* top, int* topChildren, bool* topIsBare);

  int error() const { return error_; }
  int sourceError() const { return sourceError_; }
  size_t written() const { return write_; }
  // Line and column of the reported position of the error.
  void ErrorPosition(int* line, int* column);

 private:
  static constexpr size_t kNone = SIZE_MAX;

  struct Frame {
    uint32_t name = 0;
    size_t nameLength = 0;
    bool isDeclaration = false;
    std::vector<XmlTreeNodeData> children;
    std::vector<uint32_t> texts;
    std::vector<XmlClearSection> clears;
    std::vector<XmlAttribute> attributes;
    std::vector<uint32_t> order;
    size_t lastTextEnd = kNone;  // buffer index of the NUL of the last text
  };

  enum class TagState { kOutside, kNoName, kNamePending, kValueAwaited };

  Frame& FrameAt(int depth);
  Token NextToken();
  // Outside a tag only markup matters: every token that is not markup
  // (text, quoted, "=", ">", "/>") stops before a "<", so the next token
  // that is not passed over starts at the next "<" or at the end.
  Token NextMarkupToken();
  Token TextToken(size_t start);
  bool ParseElement(int depth);
  bool StoreText(Frame& f, size_t upTo);
  bool ReadClear(Frame& f, int mark);
  bool AddAttribute(Frame& f, size_t nameStart, size_t nameLength, const Token* value);
  bool EndTagNames(const Frame& f, size_t nameStart) const;
  XmlTreeNodeData Finish(Frame& f);
  // The first position of what at or after from; kNone when there is none.
  size_t Find(size_t from, const WCHAR* what);
  void AdvanceLines(size_t pos);
  void RecordMissingEndTag();
  bool Fail(int code) {
    error_ = code;
    return false;
  }
  // Streamed parse: reads the next piece behind the text read so far;
  // false at the end of the text (or on a source error).
  bool Refill();
  // Whether position i is the end of what has been read while more is to
  // come: the NUL there is no end of the text.
  bool AtWindowEnd(size_t i) const { return more_ && i == length_; }
  // Gives the pages below the oldest position still to be read back.
  void ReleaseConsumed();

  XmlDocument* doc_;
  WCHAR* t_;
  size_t length_;
  bool trim_;
  bool merge_;

  size_t index_ = 0;
  size_t pending_ = 0;  // start of the text not yet stored, kNone when none
  size_t write_ = 0;    // where the next stored text goes
  bool first_ = true;
  int error_ = 0;
  int missingLine_ = 0;
  int missingColumn_ = 0;
  // An end tag that closed more than the element it met: where its name
  // is in the text (nothing is written there until the tag is settled).
  bool overflow_ = false;
  size_t overflowName_ = 0;
  uint32_t opened_ = 0;  // elements opened, for the stop check

  std::vector<std::unique_ptr<Frame>> frames_;

  // Streamed parse (length_ is then the units read so far).
  XmlTextSource* source_ = nullptr;
  bool more_ = false;
  size_t bufferUnits_ = 0;
  int sourceError_ = 0;
  XmlElementSink* sink_ = nullptr;
  int sinkDepth_ = 0;
  size_t lastMarkup_ = 0;  // start of the last token opening with '<'

  size_t lineScan_ = 0;
  int line_ = 1;
  size_t lineStart_ = 0;
};

XmlParser::Frame& XmlParser::FrameAt(int depth) {
  while (frames_.size() <= static_cast<size_t>(depth)) frames_.push_back(std::make_unique<Frame>());
  return *frames_[static_cast<size_t>(depth)];
}

void XmlParser::AdvanceLines(size_t pos) {
  if (pos > length_) pos = length_;
  for (; lineScan_ < pos; ++lineScan_) {
    if (t_[lineScan_] == u'\n') {
      ++line_;
      lineStart_ = lineScan_ + 1;
    }
  }
}

constexpr size_t kRefillUnits = 64 * 1024;
constexpr size_t kLookahead = 16;          // covers the longest mark and peek
constexpr size_t kMinRelease = 64 * 1024;  // bytes worth a call

bool XmlParser::Refill() {
  if (!more_) return false;
  ReleaseConsumed();
  const size_t room = std::min(kRefillUnits, bufferUnits_ - length_);
  int err = 0;
  const size_t got = room >= 8 ? source_->Read(t_ + length_, room, &err) : 0;
  if (got == 0) {
    more_ = false;
    if (err != 0) sourceError_ = err;
    return false;
  }
  length_ += std::min(got, room);
  t_[length_] = 0;
  return true;
}

void XmlParser::ReleaseConsumed() {
  size_t keep = std::min(index_, lastMarkup_);
  if (pending_ != kNone && pending_ < keep) keep = pending_;
  // The line counter reads the stretch before it goes.
  AdvanceLines(keep);
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Whole pages only, above the kept texts (written below write_).
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(t_ + write_) + page - 1) & ~(page - 1);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(t_ + keep) & ~(page - 1);
  if (hi > lo && hi - lo >= kMinRelease) {
    // The content is never read again; new writes get zeroed pages.
    (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
  }
}

void XmlParser::RecordMissingEndTag() {
  error_ = XMLE_WARNING_UNMATCHED_END_TAG;
  AdvanceLines(index_);
  missingLine_ = line_;
  missingColumn_ = static_cast<int>(index_ - lineStart_ + 1);
}

void XmlParser::ErrorPosition(int* line, int* column) {
  if (error_ == XMLE_WARNING_UNMATCHED_END_TAG) {
    *line = missingLine_;
    *column = missingColumn_;
    return;
  }
  AdvanceLines(index_);
  *line = line_;
  *column = static_cast<int>(index_ - lineStart_ + 1);
}

// What ends a text token: 1 white space (consumed), 2 markup or the end
// (not consumed), 3 '/' (ends it only before '>').
constexpr uint8_t TextStop(unsigned c) {
  if (c == u'\n' || c == u' ' || c == u'\t' || c == u'\r') return 1;
  if (c == u'<' || c == u'>' || c == u'=' || c == 0) return 2;
  return c == u'/' ? 3 : 0;
}
struct TextStopTable {
  uint8_t v[128];
  constexpr TextStopTable() : v() {
    for (unsigned c = 0; c < 128; ++c) v[c] = TextStop(c);
  }
};
constexpr TextStopTable kTextStop;

Token XmlParser::TextToken(size_t start) {
  size_t j = start;
  for (;; ++j) {
    const WCHAR c = t_[j];
    if (c >= 128) continue;
    const uint8_t stop = kTextStop.v[c];
    if (stop == 0 || (stop == 3 && t_[j + 1] != u'>')) continue;
    if (c == 0 && AtWindowEnd(j) && Refill()) {
      // A '/' just before the end was looked at against it: again.
      j -= (j > start && t_[j - 1] == u'/') ? 2 : 1;
      continue;
    }
    index_ = stop == 1 ? j + 1 : j;  // white space ends the token and is consumed
    break;
  }
  return Token{TokenKind::kText, start, j - start, -1};
}

Token XmlParser::NextToken() {
  size_t i = index_;
  for (;;) {
    while (IsSpace(t_[i])) ++i;
    // Enough read behind i for every fixed look ahead below.
    if (!more_ || length_ - i >= kLookahead || !Refill()) break;
  }
  const WCHAR c = t_[i];
  switch (c) {
    case 0:
      index_ = i;
      return Token{TokenKind::kEnd, i, 0, -1};
    case u'<': {
      lastMarkup_ = i;
      const WCHAR next = t_[i + 1];
      // Every clear mark starts with "<!" or "<P".
      for (int m = (next == u'!' || next == u'P') ? 0 : 4; m < 4; ++m) {
        const ClearMark& mark = kClearMarks[m];
        size_t k = 0;
        while (k < mark.openLength && t_[i + k] == mark.open[k]) ++k;
        if (k == mark.openLength) {
          index_ = i + mark.openLength;
          return Token{TokenKind::kClear, i, mark.openLength, m};
        }
      }
      if (next == u'/') {
        index_ = i + 2;
        return Token{TokenKind::kEndTagStart, i, 2, -1};
      }
      if (next == u'?') {
        index_ = i + 2;
        return Token{TokenKind::kDeclarationStart, i, 2, -1};
      }
      index_ = i + 1;
      return Token{TokenKind::kTagStart, i, 1, -1};
    }
    case u'"':
    case u'\'': {
      size_t j = i + 1;
      for (;;) {
        while (t_[j] != c && t_[j] != u'<' && t_[j] != 0) ++j;
        if (t_[j] != 0 || !AtWindowEnd(j) || !Refill()) break;
      }
      if (t_[j] == c) {
        index_ = j + 1;
        return Token{TokenKind::kQuoted, i, j + 1 - i, -1};
      }
      return TextToken(i);  // no closing quote before markup: plain text
    }
    case u'/':
      if (t_[i + 1] == u'>') {
        index_ = i + 2;
        return Token{TokenKind::kEmptyClose, i, 2, -1};
      }
      return TextToken(i);
    case u'=':
      index_ = i + 1;
      return Token{TokenKind::kEquals, i, 1, -1};
    case u'>':
      index_ = i + 1;
      return Token{TokenKind::kTagClose, i, 1, -1};
    default:
      return TextToken(i);
  }
}

Token XmlParser::NextMarkupToken() {
  const WCHAR* p = t_ + index_;
  for (;;) {
    for (;;) {
      // Four at a time: texts are long runs without markup.
      if (p[0] == u'<' || p[0] == 0) break;
      if (p[1] == u'<' || p[1] == 0) { p += 1; break; }
      if (p[2] == u'<' || p[2] == 0) { p += 2; break; }
      if (p[3] == u'<' || p[3] == 0) { p += 3; break; }
      p += 4;
    }
    if (*p != 0 || !AtWindowEnd(static_cast<size_t>(p - t_)) || !Refill()) break;
  }
  index_ = static_cast<size_t>(p - t_);
  return NextToken();
}

size_t XmlParser::Find(size_t from, const WCHAR* what) {
  const WCHAR first = what[0];
  const size_t n = qxml::WcsLen(what);
  for (;;) {
    size_t i = from;
    for (; t_[i] != 0; ++i) {
      if (t_[i] != first) continue;
      size_t k = 1;
      while (what[k] != 0 && t_[i + k] == what[k]) ++k;
      if (what[k] == 0) return i;
    }
    if (!AtWindowEnd(i)) return kNone;
    // A match may start in the last n - 1 units read.
    const size_t again = i >= n - 1 ? i - (n - 1) : 0;
    if (!Refill()) return kNone;
    from = std::max(from, again);
  }
}

bool XmlParser::EndTagNames(const Frame& f, size_t nameStart) const {
  if (f.name == 0) return false;
  const WCHAR* name = doc_->NameAt(f.name);
  if (nameStart + f.nameLength > length_) return false;
  if (!StartsWithNoCase(t_ + nameStart, length_ - nameStart, name, f.nameLength)) return false;
  const WCHAR next = t_[nameStart + f.nameLength];
  return IsSpace(next) || next == u'/' || next == u'<' || next == u'>' || next == u'=';
}

bool XmlParser::StoreText(Frame& f, size_t upTo) {
  if (pending_ == kNone) return true;
  size_t s = pending_;
  size_t e = upTo;
  pending_ = kNone;
  if (e <= s) return true;
  if (trim_) {
    while (s < e && IsSpace(t_[s])) ++s;
    while (e > s && IsSpace(t_[e - 1])) --e;
    if (s == e) return true;
  }
  const size_t n = f.order.size();
  const bool merge = merge_ && n >= 2 && (f.order[n - 2] & 3) == XML_ORDER_TEXT &&
                     (f.order[n - 1] & 3) == XML_ORDER_CLEAR &&
                     f.clears.back().openMark == kClearMarks[kCommentMark].open &&
                     f.lastTextEnd + 1 == write_;
  // The merged text goes on where the earlier one ends, over its NUL.
  const size_t dst = merge ? write_ - 1 : write_;
  AdvanceLines(dst + (e - s) + 1);  // read what is about to be written over
  const ptrdiff_t got = DecodeReferences(t_ + s, e - s, t_ + dst);
  if (got < 0) return Fail(XMLE_ERROR_UNKNOWN_CHARACTER_ENTITY);
  const size_t end = dst + static_cast<size_t>(got);
  t_[end] = 0;
  write_ = end + 1;
  f.lastTextEnd = end;
  if (merge) {
    f.clears.pop_back();  // the comment is dropped; it was the last clear section
    f.order.pop_back();
  } else {
    f.texts.push_back(static_cast<uint32_t>(dst));
    f.order.push_back(static_cast<uint32_t>((f.texts.size() - 1) << 2) | XML_ORDER_TEXT);
  }
  return true;
}

bool XmlParser::ReadClear(Frame& f, int mark) {
  const ClearMark& m = kClearMarks[mark];
  const size_t from = index_;
  const WCHAR* close = m.close;
  size_t end;
  if (mark == kDoctypeMark) {
    const size_t gt = Find(from, u">");
    // A '<' before the '>' (or anywhere, when there is none) opens an
    // internal subset; one after it is not looked for.
    size_t lt = kNone;
    if (gt == kNone) {
      lt = Find(from, u"<");
    } else {
      for (size_t k = from; k < gt && lt == kNone; ++k) {
        if (t_[k] == u'<') lt = k;
      }
    }
    if (lt != kNone && (gt == kNone || lt < gt)) {
      close = kDoctypeSubsetClose;
      end = Find(from, close);
    } else {
      end = gt;
    }
  } else {
    end = Find(from, close);
  }
  if (end == kNone) return Fail(XMLE_ERROR_UNMATCHED_CLEAR_TAG_END);
  const WCHAR* value = doc_->arena().CopyString(std::u16string_view(t_ + from, end - from));
  f.clears.push_back(XmlClearSection{value, m.open, close});
  f.order.push_back(static_cast<uint32_t>((f.clears.size() - 1) << 2) | XML_ORDER_CLEAR);
  index_ = end + qxml::WcsLen(close);
  pending_ = index_;
  return true;
}

bool XmlParser::AddAttribute(Frame& f, size_t nameStart, size_t nameLength, const Token* value) {
  XmlAttribute a;
  a.name = doc_->arena().CopyString(std::u16string_view(t_ + nameStart, nameLength));
  a.value = nullptr;
  if (value != nullptr) {
    size_t vs = value->start;
    size_t vl = value->length;
    if (value->kind == TokenKind::kQuoted) {
      vs += 1;
      vl -= 2;
    }
    auto* out = static_cast<WCHAR*>(doc_->arena().Allocate((vl + 1) * sizeof(WCHAR)));
    const ptrdiff_t got = DecodeReferences(t_ + vs, vl, out);
    if (got < 0) return Fail(XMLE_ERROR_UNKNOWN_CHARACTER_ENTITY);
    out[got] = 0;
    a.value = out;
  }
  f.attributes.push_back(a);
  return true;
}

XmlTreeNodeData XmlParser::Finish(Frame& f) {
  XmlTreeNodeData node;
  node.name = f.name;
  node.bits = f.isDeclaration ? XmlTreeNodeData::kDeclaration : 0;
  node.payload.text = 0;
  XmlArena& arena = doc_->arena();
  if (f.children.empty() && f.clears.empty() && f.attributes.empty() && f.texts.size() <= 1) {
    node.bits |= XmlTreeNodeData::kLeaf;
    if (!f.texts.empty()) {
      node.bits |= XmlTreeNodeData::kHasText;
      node.payload.text = f.texts[0];
    }
  } else if (f.texts.empty() && f.clears.empty() && f.attributes.empty()) {
    const size_t count = f.children.size();
    auto* array = static_cast<XmlChildArray*>(
        arena.Allocate(sizeof(XmlChildArray) + count * sizeof(XmlTreeNodeData)));
    array->count = count;
    std::memcpy(array->nodes(), f.children.data(), count * sizeof(XmlTreeNodeData));
    node.bits |= XmlTreeNodeData::kElements;
    node.payload.children = array;
  } else {
    auto* block = static_cast<XmlNodeBlock*>(arena.Allocate(sizeof(XmlNodeBlock)));
    auto copy = [&arena](const auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      if (v.empty()) return static_cast<const T*>(nullptr);
      auto* p = static_cast<T*>(arena.Allocate(v.size() * sizeof(T)));
      std::memcpy(static_cast<void*>(p), v.data(), v.size() * sizeof(T));
      return static_cast<const T*>(p);
    };
    block->children = copy(f.children);
    block->texts = copy(f.texts);
    block->clears = copy(f.clears);
    block->attributes = copy(f.attributes);
    block->order = copy(f.order);
    block->childCount = static_cast<int32_t>(f.children.size());
    block->textCount = static_cast<int32_t>(f.texts.size());
    block->clearCount = static_cast<int32_t>(f.clears.size());
    block->attributeCount = static_cast<int32_t>(f.attributes.size());
    block->orderCount = static_cast<int32_t>(f.order.size());
    node.bits |= XmlTreeNodeData::kBlock;
    node.payload.block = block;
  }
  f.children.clear();
  f.texts.clear();
  f.clears.clear();
  f.attributes.clear();
  f.order.clear();
  f.lastTextEnd = kNone;
  return node;
}

bool XmlParser::ParseElement(int depth) {
  Frame& f = FrameAt(depth);
  TagState state = first_ ? TagState::kOutside : TagState::kNoName;
  first_ = false;
  size_t nameStart = 0;  // pending attribute name
  size_t nameLength = 0;
  for (;;) {
    const Token tok = state == TagState::kOutside ? NextMarkupToken() : NextToken();
    switch (state) {
      case TagState::kOutside:
        switch (tok.kind) {
          case TokenKind::kTagStart:
          case TokenKind::kDeclarationStart: {
            if (!StoreText(f, tok.start)) return false;
            const Token name = NextToken();
            if (name.kind != TokenKind::kText) return Fail(XMLE_ERROR_MISSING_START_TAG_NAME);
            if (depth + 1 > kXmlMaxDepth) return Fail(XMLE_ERROR_UNEXPECTED_TOKEN);
            // A stop asked for on this thread ends a long parse early.
            if ((++opened_ & 0xFFF) == 0 && XmlTreeNode::ThreadStopRequested()) {
              return Fail(XMLE_ERROR_NO_XML_DATA);
            }
            Frame& child = FrameAt(depth + 1);
            child.name = doc_->InternName(std::u16string_view(t_ + name.start, name.length));
            child.nameLength = name.length;
            child.isDeclaration = tok.kind == TokenKind::kDeclarationStart;
            const bool watched = sink_ != nullptr && depth + 1 <= sinkDepth_;
            const size_t textMark = write_;
            const XmlArena::Mark arenaMark = doc_->arena().GetMark();
            if (watched) sink_->OnStart(depth + 1, doc_->NameAt(child.name), child.isDeclaration);
            const bool closed = ParseElement(depth + 1);
            // The child belongs to the tree however its parse ended: a
            // document that simply stops still yields what it holds.
            XmlTreeNodeData node = Finish(child);
            if (closed && watched) {
              const XmlElementSink::Action action = sink_->OnEnd(depth + 1, doc_->Handle(&node));
              if (action == XmlElementSink::kStop) {
                f.children.push_back(node);
                return Fail(XMLE_ERROR_NO_XML_DATA);
              }
              if (action == XmlElementSink::kDrop) {
                // An empty element of the same name; its texts and nodes
                // were the last written, so they go.
                node.bits &= XmlTreeNodeData::kDeclaration;
                node.payload.text = 0;
                write_ = textMark;
                doc_->arena().Rewind(arenaMark);
              }
            }
            f.children.push_back(node);
            f.order.push_back(static_cast<uint32_t>((f.children.size() - 1) << 2) |
                              XML_ORDER_CHILD);
            if (!closed) return false;
            if (overflow_) {
              if (f.name == 0) return Fail(XMLE_ERROR_UNMATCHED_END_TAG);
              if (EndTagNames(f, overflowName_)) overflow_ = false;  // consumed here
              return true;
            }
            break;
          }
          case TokenKind::kEndTagStart: {
            if (!StoreText(f, tok.start)) return false;
            const Token name = NextToken();
            if (name.kind != TokenKind::kText) return Fail(XMLE_ERROR_MISSING_END_TAG_NAME);
            const Token close = NextToken();
            if (close.kind != TokenKind::kTagClose) return Fail(XMLE_ERROR_MISSING_END_TAG_NAME);
            pending_ = index_;
            if (!EndTagNames(f, name.start)) {
              RecordMissingEndTag();
              overflow_ = true;
              overflowName_ = name.start;
            }
            return true;
          }
          case TokenKind::kClear:
            if (!StoreText(f, tok.start)) return false;
            if (!ReadClear(f, tok.clear)) return false;
            break;
          case TokenKind::kEnd:
            if (!f.isDeclaration && depth > 0) RecordMissingEndTag();
            StoreText(f, index_);
            return false;
          default:
            break;  // part of the text stored at the next markup
        }
        break;

      case TagState::kNoName:
        if (tok.kind == TokenKind::kText) {
          nameStart = tok.start;
          nameLength = tok.length;
          state = TagState::kNamePending;
        } else if (tok.kind == TokenKind::kTagClose) {
          pending_ = index_;
          state = TagState::kOutside;
        } else if (tok.kind == TokenKind::kEmptyClose) {
          pending_ = index_;
          return true;
        } else {
          return Fail(XMLE_ERROR_UNEXPECTED_TOKEN);
        }
        break;

      case TagState::kNamePending:
        if (tok.kind == TokenKind::kText) {
          if (!AddAttribute(f, nameStart, nameLength, nullptr)) return false;
          nameStart = tok.start;
          nameLength = tok.length;
        } else if (tok.kind == TokenKind::kEquals) {
          state = TagState::kValueAwaited;
        } else if (tok.kind == TokenKind::kTagClose || tok.kind == TokenKind::kEmptyClose) {
          pending_ = index_;
          bool empty = tok.kind == TokenKind::kEmptyClose;
          if (f.isDeclaration && nameLength > 0 && t_[nameStart + nameLength - 1] == u'?') {
            --nameLength;
            // A declaration inside an element ends with its "?>"; one
            // under the top node holds the rest of the document.
            if (depth >= 2) empty = true;
          }
          if (nameLength > 0 && !AddAttribute(f, nameStart, nameLength, nullptr)) return false;
          if (empty) return true;
          state = TagState::kOutside;
        } else {
          return Fail(XMLE_ERROR_UNEXPECTED_TOKEN);
        }
        break;

      case TagState::kValueAwaited:
        if (tok.kind == TokenKind::kText || tok.kind == TokenKind::kQuoted) {
          Token value = tok;
          if (f.isDeclaration && value.length > 0 && t_[value.start + value.length - 1] == u'?') {
            --value.length;
          }
          if (nameLength > 0 && !AddAttribute(f, nameStart, nameLength, &value)) return false;
          nameLength = 0;
          state = TagState::kNoName;
        } else {
          return Fail(XMLE_ERROR_UNEXPECTED_TOKEN);
        }
        break;
    }
  }
}

void XmlParser::Run(XmlTreeNodeData* top, int* topChildren, bool* topIsBare) {
  Frame& f = FrameAt(0);
  first_ = true;
  pending_ = 0;
  ParseElement(0);
  *topChildren = static_cast<int>(f.children.size());
  *topIsBare = f.texts.empty() && f.clears.empty() && f.attributes.empty();
  *top = Finish(f);
}

const XmlTreeNodeData* ChildData(const XmlTreeNodeData* n, int i, int* count) {
  const XmlTreeNodeData* nodes = nullptr;
  int c = 0;
  if (n->kind() == XmlTreeNodeData::kElements) {
    c = static_cast<int>(n->payload.children->count);
    nodes = n->payload.children->nodes();
  } else if (n->kind() == XmlTreeNodeData::kBlock) {
    c = n->payload.block->childCount;
    nodes = n->payload.block->children;
  }
  if (count != nullptr) *count = c;
  return (i >= 0 && i < c) ? nodes + i : nullptr;
}

}  // namespace

namespace {
thread_local const std::atomic<int32_t>* t_parseStopFlag = nullptr;
}  // namespace

void XmlTreeNode::SetThreadStopFlag(const std::atomic<int32_t>* flag) { t_parseStopFlag = flag; }

bool XmlTreeNode::ThreadStopRequested() {
  return t_parseStopFlag != nullptr && t_parseStopFlag->load(std::memory_order_relaxed) != 0;
}

XmlTreeNode XmlTreeNode::ParseText(const WCHAR* text, const WCHAR* tag, XmlParseResult* results) {
  if (text == nullptr) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_ELEMENTS, 0, 0};
    return XmlTreeNode();
  }
  const size_t n = qxml::WcsLen(text);
  XmlTextBuffer copy;
  if (!copy.Allocate(n)) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_XML_DATA, 0, 0};
    return XmlTreeNode();
  }
  if (n > 0) std::memcpy(copy.data(), text, n * sizeof(WCHAR));
  return ParseTextBuffer(std::move(copy), tag, results);
}

namespace {

// The parse of ParseTextBuffer and ParseStream: source NULL parses the
// whole text in buffer (length units), else buffer is filled from source.
XmlTreeNode ParseDocument(XmlTextBuffer&& text, XmlTextSource* source, int sinkDepth,
                          XmlElementSink* sink, const WCHAR* tag, XmlParseResult* results) {
  XmlTextBuffer buffer(std::move(text));
  // Offsets and counts are 32-bit: larger texts are refused.
  if (buffer.data() == nullptr ? !buffer.Allocate(0) : buffer.length() >= (size_t{1} << 31)) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_XML_DATA, 0, 0};
    return XmlTreeNode();
  }
  const size_t length = buffer.length();
  XmlDocument* doc = new (std::nothrow) XmlDocument(std::move(buffer));
  if (doc == nullptr) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_XML_DATA, 0, 0};
    return XmlTreeNode();
  }
  XmlTreeNode keep = doc->Handle(nullptr);  // owns the document until a result takes it
  try {
    const bool trim = XmlTrimWhiteSpaceOption();
    const bool merge = XmlMergeAroundCommentsOption();
    XmlParser parser = source == nullptr
                           ? XmlParser(doc, length, trim, merge)
                           : XmlParser(doc, source, length, sink, sinkDepth, trim, merge);
    auto* top = static_cast<XmlTreeNodeData*>(doc->arena().Allocate(sizeof(XmlTreeNodeData)));
    int topChildren = 0;
    bool topIsBare = false;
    parser.Run(top, &topChildren, &topIsBare);
    if (parser.sourceError() != 0) {
      if (results != nullptr) *results = XmlParseResult{parser.sourceError(), 0, 0};
      return XmlTreeNode();
    }
    int error = parser.error();
    // An empty document is only a warning when nothing else went wrong;
    // a fatal error must never turn into one.
    if (error == XMLE_ERROR_NONE && topChildren == 0) error = XMLE_WARNING_NO_XML_TAG;
    if (results != nullptr) {
      results->error = error;
      if (error != XMLE_ERROR_NONE) parser.ErrorPosition(&results->line, &results->column);
    }
    if (error > XMLE_WARNING_NO_XML_TAG) return XmlTreeNode();

    const XmlTreeNodeData* result = top;
    if (topChildren == 1 && topIsBare) result = ChildData(top, 0, nullptr);
    if (tag != nullptr && tag[0] != 0) {
      const WCHAR* name = doc->NameAt(result->name);
      if (name == nullptr || !qxml::EqualsNoCase(name, tag)) {
        int count = 0;
        ChildData(result, 0, &count);
        const XmlTreeNodeData* found = nullptr;
        for (int i = 0; i < count && found == nullptr; ++i) {
          const XmlTreeNodeData* c = ChildData(result, i, nullptr);
          const WCHAR* cn = doc->NameAt(c->name);
          if (cn != nullptr && qxml::EqualsNoCase(cn, tag)) found = c;
        }
        if (found == nullptr) {
          if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_FIRST_TAG_NOT_FOUND, 0, 0};
          return XmlTreeNode();
        }
        result = found;
      }
    }
    doc->ShrinkText(parser.written());
    return doc->Handle(result);
  } catch (const std::bad_alloc&) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_XML_DATA, 0, 0};
    return XmlTreeNode();
  }
}

}  // namespace

XmlTreeNode XmlTreeNode::ParseTextBuffer(XmlTextBuffer&& text, const WCHAR* tag,
                                         XmlParseResult* results) {
  return ParseDocument(std::move(text), nullptr, 0, nullptr, tag, results);
}

XmlTreeNode XmlTreeNode::ParseStream(XmlTextSource* source, size_t capacity, int maxSinkDepth,
                                     XmlElementSink* sink, const WCHAR* tag,
                                     XmlParseResult* results) {
  XmlTextBuffer buffer;
  // Room for every unit, the look ahead past the end and the NUL; the
  // pages are only had as they are written.
  if (source == nullptr || capacity >= (size_t{1} << 31) - 64 || !buffer.AllocateMapped(capacity + 16)) {
    if (results != nullptr) *results = XmlParseResult{XMLE_ERROR_NO_XML_DATA, 0, 0};
    return XmlTreeNode();
  }
  return ParseDocument(std::move(buffer), source, maxSinkDepth, sink, tag, results);
}
