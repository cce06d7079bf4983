// The library's small XML document parser: a whole UTF-16 document in
// memory becomes a tree of nodes with their attributes, text segments and
// clear sections (CDATA, DOCTYPE, comments and PRE blocks kept verbatim),
// and the first error is reported with its line and column. No validation,
// no namespaces, no encoding detection (the caller hands UTF-16 text), no
// writer.
//
// Memory: every node, name and text of one parse lives in one document
// (an arena). An XmlTreeNode handle holds the document, so any handle keeps
// everything it can reach readable, also after the handle of the root is
// gone; the document is freed with its last handle.
//
// Threads: a tree and its handles belong to one thread at a time (handles
// are not synchronised). Separate parses may run on separate threads; the
// two parser options are process-wide and meant to be set before parsing.
#ifndef QXML_ITUNES_XML_TREE_NODE_H_
#define QXML_ITUNES_XML_TREE_NODE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxml/base.h"

// Error codes of a parse and of the file loader of the iTunes reader.
// 0, 1 and 2 are not fatal: the parse still yields its tree.
enum XmlError : int {
  XMLE_ERROR_NONE = 0,
  XMLE_WARNING_UNMATCHED_END_TAG = 1,
  XMLE_WARNING_NO_XML_TAG = 2,
  XMLE_ERROR_NO_XML_DATA = 3,
  XMLE_ERROR_MISSING_START_TAG_NAME = 4,
  XMLE_ERROR_MISSING_END_TAG_NAME = 5,
  XMLE_ERROR_UNMATCHED_END_TAG = 6,
  XMLE_ERROR_UNMATCHED_CLEAR_TAG_END = 7,
  XMLE_ERROR_UNEXPECTED_TOKEN = 8,
  XMLE_ERROR_NO_ELEMENTS = 9,
  XMLE_ERROR_FILE_NOT_FOUND = 10,
  XMLE_ERROR_FIRST_TAG_NOT_FOUND = 11,
  XMLE_ERROR_UNKNOWN_CHARACTER_ENTITY = 12,
  XMLE_ERROR_CHAR_CODE_ABOVE_255 = 13,
  XMLE_ERROR_CHAR_CONVERSION = 14,
  XMLE_ERROR_CANNOT_OPEN_WRITE_FILE = 15,
  XMLE_ERROR_CANNOT_WRITE_INTO_FILE = 16,
  XMLE_WARNING_BASE64_NOT_MULTIPLE_OF_4 = 17,
  XMLE_ERROR_BASE64_ILLEGAL_CHAR = 18,
  XMLE_WARNING_BASE64_TRUNCATED = 19,
  XMLE_ERROR_BASE64_BUFFER_TOO_SMALL = 20,
};

// The outcome of a parse. line and column count from 1; 0 where no
// position applies.
struct XmlParseResult {
  int error;
  int line;
  int column;
};

// An attribute; value is NULL for an attribute written without one.
struct XmlAttribute {
  const WCHAR* name;
  const WCHAR* value;
};

// A clear section: the text between its opening and closing mark, verbatim
// (not entity-decoded), and the two marks (constant texts).
struct XmlClearSection {
  const WCHAR* value;
  const WCHAR* openMark;
  const WCHAR* closeMark;
};

// Kinds of the entries of a node's document order.
enum XmlOrderKind : int { XML_ORDER_CHILD = 0, XML_ORDER_TEXT = 2, XML_ORDER_CLEAR = 3 };

struct XmlTreeNodeData;  // one node, inside its document
class XmlDocument;       // the arena of one parse
class XmlTextBuffer;     // a writable UTF-16 text the parser may take over
class XmlTextSource;     // the text of a streamed parse, piece by piece
class XmlElementSink;    // takes the elements of a streamed parse as they end

// A handle to a node, or the empty node. Copying shares the node; every
// accessor accepts the empty node and answers with nothing (NULL name and
// texts, count 0, the empty node as child).
class XmlTreeNode {
 public:
  XmlTreeNode() = default;  // the empty node
  XmlTreeNode(const XmlTreeNode& other);
  XmlTreeNode(XmlTreeNode&& other) noexcept;
  XmlTreeNode& operator=(const XmlTreeNode& other);  // self-assignment does nothing
  XmlTreeNode& operator=(XmlTreeNode&& other) noexcept;
  ~XmlTreeNode();

  // Parses a whole NUL-terminated document (the text is copied; the caller
  // keeps it). tag NULL or empty: no tag asked. results may be NULL; for
  // error 0 its line and column are left as the caller set them. Fatal
  // errors give the empty node. Elements nested deeper than 512 end the
  // parse with error 8 at the too-deep start tag. When memory runs out, or
  // the text has 2^31 units or more, the result is error 3 at line and
  // column 0 with the empty node.
  static XmlTreeNode ParseText(const WCHAR* text, const WCHAR* tag, XmlParseResult* results);
  // The same for a text the parser may overwrite: the document takes the
  // buffer over and keeps its texts in it (no second copy of a large
  // document). text is empty afterwards. An empty buffer parses as "".
  static XmlTreeNode ParseTextBuffer(XmlTextBuffer&& text, const WCHAR* tag,
                                     XmlParseResult* results);
  // The same parse over a text that source hands over piece by piece, of
  // at most capacity units in all (more is not read), for a document too
  // large to hold whole: the pieces already parsed are given back to the
  // system, so the parse holds the kept texts, the longest stretch still
  // being parsed (a text, a tag, a clear section) and a window of a few
  // hundred kilobytes. The result, errors and positions are those of
  // ParseText over the whole text. sink (may be NULL) is told of every
  // element of depth 1 to maxSinkDepth (the top node's children have depth
  // 1) as it starts and as it ends; an element it drops stays in the tree
  // as an empty element of the same name, its content freed. A source
  // error ends the parse with that error at line and column 0.
  static XmlTreeNode ParseStream(XmlTextSource* source, size_t capacity, int maxSinkDepth,
                                 XmlElementSink* sink, const WCHAR* tag, XmlParseResult* results);
  // The text of an XmlError code; "Unknown" for any other value.
  static const WCHAR* ErrorText(int code);
  // Both switches start on. trimWhiteSpace: text segments lose leading and
  // trailing new-line, blank, tab and carriage-return characters, and
  // segments made only of them are dropped. mergeAroundComments: a text
  // that follows a comment which follows a text is joined to that text and
  // the comment is removed. Process-wide, for every later parse.
  static void SetParserOptions(bool trimWhiteSpace, bool mergeAroundComments);
  // A stop flag for the parses and file reads of the calling thread (NULL:
  // none): while it is set they end early with error 3 (no XML data), so a
  // thread asked to end does not first parse a large document to its end.
  static void SetThreadStopFlag(const std::atomic<int32_t>* flag);
  static bool ThreadStopRequested();

  bool IsEmpty() const { return node_ == nullptr; }
  // The tag name as written; NULL for the empty node and the unnamed top
  // node of a parse.
  const WCHAR* Name() const;
  int ChildCount() const;
  int TextCount() const;
  // The i-th text segment (entity-decoded); NULL when i is out of range.
  const WCHAR* Text(int i) const;
  // The i-th child; the empty node when i is out of range.
  XmlTreeNode Child(int i) const;
  // The first child from position *i (from 0 when i is NULL or negative)
  // whose name equals name without regard to a-z case; on a hit *i becomes
  // its position plus 1. The empty node when there is none.
  XmlTreeNode Child(const WCHAR* name, int* i) const;

  // The rest of the node's data, for inspection.
  bool IsDeclaration() const;  // opened with "<?"
  int AttributeCount() const;
  // Zero-filled for i out of range.
  XmlAttribute Attribute(int i) const;
  int ClearCount() const;
  XmlClearSection Clear(int i) const;  // zero-filled for i out of range
  // Document order of children, texts and clear sections together: entry =
  // (index in its own list << 2) | XmlOrderKind. -1 for i out of range.
  int OrderCount() const;
  int Order(int i) const;

 private:
  friend class XmlDocument;
  XmlTreeNode(XmlDocument* doc, const XmlTreeNodeData* node);

  XmlDocument* doc_ = nullptr;
  const XmlTreeNodeData* node_ = nullptr;
};

// The text of a streamed parse (XmlTreeNode::ParseStream).
class XmlTextSource {
 public:
  virtual ~XmlTextSource() = default;
  // Writes the next units of the text at out (room for room units, at
  // least 8) and returns how many; 0 at the end of the text. A failure
  // returns 0 with *error set to an XmlError code.
  virtual size_t Read(WCHAR* out, size_t room, int* error) = 0;
};

// Watches the elements of a streamed parse. Called on the parsing thread,
// in document order; the element's handle and everything reached through
// it are valid only during OnEnd (copy what is kept).
class XmlElementSink {
 public:
  enum Action { kKeep, kDrop, kStop };
  virtual ~XmlElementSink() = default;
  // An element's start tag has been read up to its name.
  virtual void OnStart(int depth, const WCHAR* name, bool isDeclaration) = 0;
  // An element closed by its end tag (or an empty-element tag). kDrop
  // frees its content; kStop ends the parse with XMLE_ERROR_NO_XML_DATA.
  // An element the document leaves open is not reported.
  virtual Action OnEnd(int depth, const XmlTreeNode& element) = 0;
};

// A writable, NUL-terminated UTF-16 text of length() units (room for
// length() + 1). Move-only.
class XmlTextBuffer {
 public:
  XmlTextBuffer() = default;
  ~XmlTextBuffer();
  XmlTextBuffer(XmlTextBuffer&& other) noexcept;
  XmlTextBuffer& operator=(XmlTextBuffer&& other) noexcept;
  XmlTextBuffer(const XmlTextBuffer&) = delete;
  XmlTextBuffer& operator=(const XmlTextBuffer&) = delete;

  // Room for units + 1 units, all zero; length() = units. False (buffer
  // unchanged) when the memory cannot be had.
  [[nodiscard]] bool Allocate(size_t units);
  // Allocate for a streamed parse: the room is mapped straight from the
  // system, so pages are only had as they are written and can be given
  // back one by one.
  [[nodiscard]] bool AllocateMapped(size_t units);
  // Sets the length (at most the allocated units) and the terminator.
  void SetLength(size_t units);
  WCHAR* data() { return data_; }
  const WCHAR* data() const { return data_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }

 private:
  friend class XmlDocument;
  WCHAR* Release();

  WCHAR* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped by AllocateMapped; 0: from malloc
};

#endif  // QXML_ITUNES_XML_TREE_NODE_H_
