/*
 * Reads a file into memory, parses it with libxml2 and lets callers walk the resulting tree.
 * XmlDocument owns the tree, while an XmlNode is a bare pointer into it and must not be used after
 * the document is destroyed or loaded again. Load has to succeed before Root gives the first node,
 * from which Children leads down. Text crosses between the library's UTF-8 and the callers' UTF-16
 * here.
 */
#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

#include "platform/media_containers.h"
#include "platform/text.h"

namespace qxml {
namespace {

xmlNodePtr N(void* p) { return static_cast<xmlNodePtr>(p); }

std::u16string FromXml(const xmlChar* s) {
  if (s == nullptr) return u"";
  return Utf8ToUtf16(reinterpret_cast<const char*>(s));
}

struct LoadState {
  bool declaredEntity = false;
};

// An entity declaration ends the parse: the document is refused rather
// than read with or without its expansion.
void OnEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // The flag is what Load reads after the parse; _private is the way from the C callback to its
  // LoadState.
  if (ctxt->_private != nullptr) static_cast<LoadState*>(ctxt->_private)->declaredEntity = true;
  xmlStopParser(ctxt);
}

// Nothing external is ever resolved.
xmlParserInputPtr NoExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

}  // namespace

int XmlNode::Type() const { return node_ == nullptr ? 0 : static_cast<int>(N(node_)->type); }

std::u16string XmlNode::Name() const {
  if (node_ == nullptr) return u"";
  return FromXml(N(node_)->name);
}

std::u16string XmlNode::Text() const {
  if (node_ == nullptr) return u"";
  // The library returns an allocated copy that must be freed here. Null becomes "" in FromXml.
  xmlChar* content = xmlNodeGetContent(N(node_));
  std::u16string text = FromXml(content);
  xmlFree(content);
  return text;
}

bool XmlNode::Attribute(const char16_t* name, std::u16string* value) const {
  if (node_ == nullptr || N(node_)->type != XML_ELEMENT_NODE) return false;
  const std::string key = Utf16ToUtf8(name);
  // Matches only attributes without a namespace. When none is found, *value keeps its old content.
  xmlChar* v = xmlGetNoNsProp(N(node_), reinterpret_cast<const xmlChar*>(key.c_str()));
  if (v == nullptr) return false;
  *value = FromXml(v);
  xmlFree(v);
  return true;
}

std::vector<XmlNode> XmlNode::Children() const {
  std::vector<XmlNode> out;
  if (node_ == nullptr) return out;
  // Direct children in document order, text and comment nodes included, so callers filter by Type.
  for (xmlNodePtr c = N(node_)->children; c != nullptr; c = c->next) out.emplace_back(c);
  return out;
}

XmlDocument::XmlDocument() {
  static std::once_flag once;
  // The entity loader is a process-wide setting of libxml2, so it is installed once, before the
  // first document can parse.
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(NoExternalEntity);
  });
}

XmlDocument::~XmlDocument() {
  if (doc_ != nullptr) xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}

bool XmlDocument::Load(const std::string& posixPath, uint64_t maxBytes) {
  if (doc_ != nullptr) {
    xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
    // Cleared before anything can fail, so a failed Load leaves an empty document and no dangling
    // pointer.
    doc_ = nullptr;
  }
  ReadOnlyFile f;
  // The INT32_MAX limit holds whatever maxBytes allows, because the parser takes the length as an
  // int.
  if (f.Open(posixPath) != 0 || f.Size() == 0 || f.Size() > maxBytes || f.Size() > INT32_MAX) {
    return false;
  }
  std::string bytes(static_cast<size_t>(f.Size()), '\0');
  if (!f.ReadAt(0, bytes.data(), bytes.size())) return false;

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  LoadState state;
  ctxt->_private = &state;
  ctxt->sax->entityDecl = OnEntityDecl;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                 XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  // Must be read before the context is freed. Stopping the parser sets disableSAX, so a halted
  // parse fails here too.
  const bool wellFormed = ctxt->wellFormed != 0 && !ctxt->disableSAX;
  xmlFreeParserCtxt(ctxt);
  bool ok = doc != nullptr && wellFormed && !state.declaredEntity;
  if (ok) {
    // A DOCTYPE that names an external subset, or holds entities, is
    // refused as a declaration of entities would be.
    const xmlDtdPtr dtd = doc->intSubset;
    // A bare "<!DOCTYPE a>" passes, since it has a subset but none of these members.
    if (dtd != nullptr && (dtd->ExternalID != nullptr || dtd->SystemID != nullptr ||
                           dtd->entities != nullptr || dtd->pentities != nullptr)) {
      ok = false;
    }
    if (doc->extSubset != nullptr) ok = false;
  }
  if (!ok) {
    if (doc != nullptr) xmlFreeDoc(doc);
    return false;
  }
  doc_ = doc;
  return true;
}

bool XmlDocument::Root(XmlNode* out) const {
  if (doc_ == nullptr) return false;
  xmlNodePtr root = xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_));
  if (root == nullptr) return false;
  *out = XmlNode(root);
  return true;
}

}  // namespace qxml
