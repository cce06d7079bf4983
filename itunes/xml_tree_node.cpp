// Handles, accessors, error texts and the parser switches.
#include <atomic>

#include "itunes/xml_document.h"
#include "platform/text.h"

namespace {

// The two switches are process-wide and independent. Both start on, and being atomic they can be
// read on one thread while another changes them.
std::atomic<bool> g_trimWhiteSpace{true};
std::atomic<bool> g_mergeAroundComments{true};

// Indexed directly by error code, 0 to 20, so the order of the entries is part of the contract.
// Inserting or moving a line shifts the text of the codes after it.
const WCHAR* const kErrorTexts[] = {
    u"No error",
    u"Warning: Unmatched end tag",
    u"Warning: No XML tag found",
    u"Error: No XML data",
    u"Error: Missing start tag name",
    u"Error: Missing end tag name",
    u"Error: Unmatched end tag",
    u"Error: Unmatched clear tag end",
    u"Error: Unexpected token found",
    u"Error: No elements found",
    u"Error: File not found",
    u"Error: First Tag not found",
    u"Error: Unknown character entity",
    u"Error: Character code above 255 is forbidden in MultiByte char mode.",
    u"Error: unable to convert between WideChar and MultiByte chars",
    u"Error: unable to open file for writing",
    u"Error: cannot write into file",
    u"Warning: Base64-string length is not a multiple of 4",
    u"Error: Base64-string contains an illegal character",
    u"Warning: Base64-string is truncated",
    u"Error: Base64 decode output buffer is too small",
};

// Yields null both for a null node and for one stored in another form, so callers need a single
// test before touching block fields.
const XmlNodeBlock* BlockOf(const XmlTreeNodeData* n) {
  return (n != nullptr && n->kind() == XmlTreeNodeData::kBlock) ? n->payload.block : nullptr;
}

}  // namespace

bool XmlTrimWhiteSpaceOption() { return g_trimWhiteSpace.load(std::memory_order_relaxed); }
bool XmlMergeAroundCommentsOption() {
  return g_mergeAroundComments.load(std::memory_order_relaxed);
}

// A non-null node must come with a non-null document, because the accessors test only node_ before
// using doc_. The handle holds one reference on the document and none on the node itself.
XmlTreeNode::XmlTreeNode(XmlDocument* doc, const XmlTreeNodeData* node) : doc_(doc), node_(node) {
  if (doc_ != nullptr) doc_->AddRef();
}

XmlTreeNode::XmlTreeNode(const XmlTreeNode& other) : doc_(other.doc_), node_(other.node_) {
  if (doc_ != nullptr) doc_->AddRef();
}

// Takes over the reference the source held, so the count stays unchanged. Clearing the source
// keeps its destructor from releasing that reference again.
XmlTreeNode::XmlTreeNode(XmlTreeNode&& other) noexcept : doc_(other.doc_), node_(other.node_) {
  other.doc_ = nullptr;
  other.node_ = nullptr;
}

XmlTreeNode& XmlTreeNode::operator=(const XmlTreeNode& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped, so when both handles share a
  // document its count rises before it falls.
  if (other.doc_ != nullptr) other.doc_->AddRef();
  if (doc_ != nullptr) doc_->Release();
  doc_ = other.doc_;
  node_ = other.node_;
  return *this;
}

XmlTreeNode& XmlTreeNode::operator=(XmlTreeNode&& other) noexcept {
  if (this == &other) return *this;
  // Only this handle's old reference is released; the one held by the source is carried over
  // without another AddRef.
  if (doc_ != nullptr) doc_->Release();
  doc_ = other.doc_;
  node_ = other.node_;
  other.doc_ = nullptr;
  other.node_ = nullptr;
  return *this;
}

XmlTreeNode::~XmlTreeNode() {
  if (doc_ != nullptr) doc_->Release();
}

const WCHAR* XmlTreeNode::ErrorText(int code) {
  // The bound comes from the table size, so it follows added entries. With 21 texts, code 20 is
  // the last valid one, while -1 and 21 both give "Unknown".
  if (code < 0 || code >= static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]))) {
    return u"Unknown";
  }
  return kErrorTexts[code];
}

// The two stores are separate, so a concurrent reader may see the new trim value together with the
// old merge value.
void XmlTreeNode::SetParserOptions(bool trimWhiteSpace, bool mergeAroundComments) {
  g_trimWhiteSpace.store(trimWhiteSpace, std::memory_order_relaxed);
  g_mergeAroundComments.store(mergeAroundComments, std::memory_order_relaxed);
}

const WCHAR* XmlTreeNode::Name() const {
  return node_ == nullptr ? nullptr : doc_->NameAt(node_->name);
}

// Children live either in a child array or in a block; a leaf reports 0.
int XmlTreeNode::ChildCount() const {
  if (node_ == nullptr) return 0;
  switch (node_->kind()) {
    case XmlTreeNodeData::kElements:
      return static_cast<int>(node_->payload.children->count);
    case XmlTreeNodeData::kBlock:
      return node_->payload.block->childCount;
    default:
      return 0;
  }
}

int XmlTreeNode::TextCount() const {
  if (node_ == nullptr) return 0;
  switch (node_->kind()) {
    case XmlTreeNodeData::kLeaf:
      return (node_->bits & XmlTreeNodeData::kHasText) ? 1 : 0;
    case XmlTreeNodeData::kBlock:
      return node_->payload.block->textCount;
    default:
      return 0;
  }
}

const WCHAR* XmlTreeNode::Text(int i) const {
  if (node_ == nullptr || i < 0) return nullptr;
  if (node_->kind() == XmlTreeNodeData::kLeaf) {
    // A leaf has at most one text, so only index 0 can succeed, and the flag must be checked
    // before payload.text is used.
    return (i == 0 && (node_->bits & XmlTreeNodeData::kHasText)) ? doc_->TextAt(node_->payload.text)
                                                                 : nullptr;
  }
  const XmlNodeBlock* b = BlockOf(node_);
  if (b == nullptr || i >= b->textCount) return nullptr;
  return doc_->TextAt(b->texts[i]);
}

XmlTreeNode XmlTreeNode::Child(int i) const {
  if (node_ == nullptr || i < 0) return XmlTreeNode();
  if (node_->kind() == XmlTreeNodeData::kElements) {
    const XmlChildArray* a = node_->payload.children;
    // The cast is harmless because negative indexes were rejected above.
    if (static_cast<uint64_t>(i) >= a->count) return XmlTreeNode();
    // The returned handle adds its own document reference, so it may outlive the parent handle.
    return XmlTreeNode(doc_, a->nodes() + i);
  }
  const XmlNodeBlock* b = BlockOf(node_);
  if (b == nullptr || i >= b->childCount) return XmlTreeNode();
  return XmlTreeNode(doc_, b->children + i);
}

// Searches by name, ignoring case, and uses i as a resume cursor. If *i is 0 and the match sits at
// index 2, *i becomes 3 and the next call starts there. Without a match *i is left alone; a null
// or negative cursor starts at 0.
XmlTreeNode XmlTreeNode::Child(const WCHAR* name, int* i) const {
  if (node_ == nullptr || name == nullptr) return XmlTreeNode();
  const int count = ChildCount();
  int from = (i != nullptr && *i > 0) ? *i : 0;
  // For a leaf this is null, but ChildCount is then 0 and the loop never dereferences it.
  const XmlTreeNodeData* nodes = node_->kind() == XmlTreeNodeData::kElements
                                     ? node_->payload.children->nodes()
                                     : (BlockOf(node_) != nullptr ? BlockOf(node_)->children : nullptr);
  for (int k = from; k < count; ++k) {
    const WCHAR* n = doc_->NameAt(nodes[k].name);
    if (n != nullptr && qxml::EqualsNoCase(n, name)) {
      if (i != nullptr) *i = k + 1;
      return XmlTreeNode(doc_, nodes + k);
    }
  }
  return XmlTreeNode();
}

bool XmlTreeNode::IsDeclaration() const {
  return node_ != nullptr && (node_->bits & XmlTreeNodeData::kDeclaration) != 0;
}

int XmlTreeNode::AttributeCount() const {
  const XmlNodeBlock* b = BlockOf(node_);
  return b == nullptr ? 0 : b->attributeCount;
}

XmlAttribute XmlTreeNode::Attribute(int i) const {
  const XmlNodeBlock* b = BlockOf(node_);
  // A null node or one without a block also ends here, since BlockOf returns null for both.
  if (b == nullptr || i < 0 || i >= b->attributeCount) return XmlAttribute{nullptr, nullptr};
  return b->attributes[i];
}

int XmlTreeNode::ClearCount() const {
  const XmlNodeBlock* b = BlockOf(node_);
  return b == nullptr ? 0 : b->clearCount;
}

XmlClearSection XmlTreeNode::Clear(int i) const {
  const XmlNodeBlock* b = BlockOf(node_);
  if (b == nullptr || i < 0 || i >= b->clearCount) return XmlClearSection{nullptr, nullptr, nullptr};
  return b->clears[i];
}

// A block records its own order entries; for other nodes the total is the child or text count,
// whichever is nonzero.
int XmlTreeNode::OrderCount() const {
  if (node_ == nullptr) return 0;
  const XmlNodeBlock* b = BlockOf(node_);
  if (b != nullptr) return b->orderCount;
  return ChildCount() + TextCount();  // a plain node holds one kind only
}

int XmlTreeNode::Order(int i) const {
  if (node_ == nullptr || i < 0 || i >= OrderCount()) return -1;
  const XmlNodeBlock* b = BlockOf(node_);
  if (b != nullptr) return static_cast<int>(b->order[i]);
  // Builds the entry on the fly, with the index above the two low bits and the kind in them. Child
  // 3 gives 12 combined with XML_ORDER_CHILD.
  return (i << 2) | (node_->kind() == XmlTreeNodeData::kElements ? XML_ORDER_CHILD : XML_ORDER_TEXT);
}
