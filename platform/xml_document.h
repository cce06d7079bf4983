// A read-only XML document tree (the platform DOM the playlist reader
// walks), backed by libxml2 and loaded safely: the file is read whole up to
// a cap and parsed from memory, with no network access, no external DTD or
// entity loaded, no entity substituted, and any document whose DOCTYPE
// declares an entity or names an external subset refused. Only the file
// asked for is ever opened. A document is used by one thread at a time.
#ifndef QXML_PLATFORM_XML_DOCUMENT_H_
#define QXML_PLATFORM_XML_DOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxml {

// DOM node kinds, as the DOM numbers them (1 element, 3 text, 4 CDATA,
// 5 entity reference, 7 processing instruction, 8 comment, 9 document,
// 10 document type, ...).
class XmlNode {
 public:
  explicit XmlNode(void* node) : node_(node) {}
  int Type() const;
  // The element's (or node's) name, "" for nodes without one.
  std::u16string Name() const;
  // The concatenated text of the node and its descendants.
  std::u16string Text() const;
  // An attribute of an element; false when it has none of that name.
  bool Attribute(const char16_t* name, std::u16string* value) const;
  std::vector<XmlNode> Children() const;

 private:
  void* node_;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Loads the whole file. False when it cannot be read, is larger than
  // maxBytes, is not well-formed, or declares entities; the document is then
  // empty.
  [[nodiscard]] bool Load(const std::string& posixPath, uint64_t maxBytes);
  // The document element; false when there is none.
  bool Root(XmlNode* out) const;

 private:
  void* doc_ = nullptr;
};

}  // namespace qxml

#endif  // QXML_PLATFORM_XML_DOCUMENT_H_
