// Inside of the XML parser: the document that holds every node, name and
// text of one parse, and the compact node layout.
//
// A document of tens of megabytes (an iTunes library) has millions of
// small elements, so a node is 16 bytes: its name is an index into the
// document's table of distinct names, and its payload is either its one
// text (most elements hold exactly one), its children (stored by value,
// contiguous), or a block with everything a mixed node holds. Texts are
// kept in the parsed buffer itself, compacted towards its start while the
// parse moves on, so a document costs little more than its text.
//
// Not synchronised: a document belongs to one thread at a time.
#ifndef QXML_ITUNES_XML_DOCUMENT_H_
#define QXML_ITUNES_XML_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "itunes/xml_tree_node.h"

struct XmlChildArray;
struct XmlNodeBlock;

struct XmlTreeNodeData {
  // bits: the payload kind, the declaration flag and, for a leaf, whether
  // it holds its one text.
  static constexpr uint32_t kKindMask = 3;
  static constexpr uint32_t kLeaf = 0;      // payload.text (when kHasText)
  static constexpr uint32_t kElements = 1;  // payload.children
  static constexpr uint32_t kBlock = 2;     // payload.block
  static constexpr uint32_t kDeclaration = 4;
  static constexpr uint32_t kHasText = 8;

  uint32_t name;  // index into the document's names; 0: no name
  uint32_t bits;
  union {
    uint64_t text;  // offset of the text in the document's text buffer
    const XmlChildArray* children;
    const XmlNodeBlock* block;
  } payload;

  uint32_t kind() const { return bits & kKindMask; }
};
static_assert(sizeof(XmlTreeNodeData) == 16, "a node stays 16 bytes");

// A count followed by that many nodes.
struct XmlChildArray {
  uint64_t count;
  const XmlTreeNodeData* nodes() const {
    return reinterpret_cast<const XmlTreeNodeData*>(this + 1);
  }
  XmlTreeNodeData* nodes() { return reinterpret_cast<XmlTreeNodeData*>(this + 1); }
};
static_assert(sizeof(XmlChildArray) == 8, "nodes follow the count directly");

// Everything of a node that is not a plain leaf or a plain list of
// elements. Arrays are exact-sized and live in the document's arena.
struct XmlNodeBlock {
  const XmlTreeNodeData* children;
  const uint32_t* texts;  // offsets into the text buffer
  const XmlClearSection* clears;
  const XmlAttribute* attributes;
  const uint32_t* order;  // (index << 2) | XmlOrderKind
  int32_t childCount;
  int32_t textCount;
  int32_t clearCount;
  int32_t attributeCount;
  int32_t orderCount;
};

// Bump allocator in chunks; everything is freed with the arena.
class XmlArena {
 public:
  XmlArena() = default;
  ~XmlArena();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // 8-byte aligned; throws std::bad_alloc when memory runs out.
  void* Allocate(size_t bytes);
  // A NUL-terminated copy of s.
  const WCHAR* CopyString(std::u16string_view s);
  size_t BytesReserved() const { return reserved_; }

  // A point to go back to: Rewind(mark) frees everything allocated after
  // it. Marks are used in stack order (a rewind drops the later marks).
  struct Mark {
    size_t chunks;
    char* cursor;
    size_t left;
  };
  Mark GetMark() const { return Mark{chunks_.size(), cursor_, left_}; }
  // The first ordinary chunk taken after the mark is kept (emptied) as the
  // current one, so that a parse that rewinds after every element does not
  // take and free a chunk each time.
  void Rewind(const Mark& mark);

 private:
  struct Chunk {
    void* memory;
    size_t bytes;
    bool ordinary;  // false: a large block of its own
  };
  std::vector<Chunk> chunks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
  size_t nextChunk_ = 16 * 1024;
  size_t reserved_ = 0;
};

// One parse: the text buffer holding every text, the distinct names, the
// arena of nodes, attributes and clear sections, and the count of handles.
class XmlDocument {
 public:
  explicit XmlDocument(XmlTextBuffer&& text);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  void AddRef() { ++refs_; }
  void Release() {
    if (--refs_ == 0) delete this;
  }
  XmlTreeNode Handle(const XmlTreeNodeData* node) { return XmlTreeNode(this, node); }

  WCHAR* text() { return text_; }
  const WCHAR* TextAt(uint64_t offset) const { return text_ + offset; }
  // Keeps only the first units of the text buffer (the compacted texts).
  void ShrinkText(size_t units);

  // The index of name (copied on first sight); 0 is never returned.
  uint32_t InternName(std::u16string_view name);
  const WCHAR* NameAt(uint32_t index) const { return names_[index]; }

  XmlArena& arena() { return arena_; }

 private:
  int refs_ = 0;
  size_t mapped_;  // bytes of the mapping holding text_; 0: from malloc
  WCHAR* text_;
  XmlArena arena_;
  XmlArena namesArena_;  // names outlive a rewind of arena_
  std::vector<const WCHAR*> names_;  // [0] is NULL: the unnamed node
  std::unordered_map<std::u16string_view, uint32_t> nameIndex_;
  // Direct-mapped cache in front of nameIndex_: a document uses a handful
  // of names millions of times.
  struct CacheSlot {
    const WCHAR* name = nullptr;
    uint32_t length = 0;
    uint32_t index = 0;
  };
  CacheSlot cache_[64];
};

// The two process-wide parser switches (XmlTreeNode::SetParserOptions).
bool XmlTrimWhiteSpaceOption();
bool XmlMergeAroundCommentsOption();

// Most elements one parse may have open at once; a deeper start tag ends
// the parse with XMLE_ERROR_UNEXPECTED_TOKEN, so a hostile document cannot
// exhaust the stack.
constexpr int kXmlMaxDepth = 512;

#endif  // QXML_ITUNES_XML_DOCUMENT_H_
