// The XML parser of the iTunes reader: one byte of parser options, then a
// document as UTF-8 (decoded as the file loader decodes it), parsed from a
// copy and in place; the tree is walked whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "itunes/itunes_xml_parser.h"
#include "itunes/xml_tree_node.h"

namespace {

// Decodes the document to UTF-16, parses it along one of two routes and walks the resulting tree.
// Option bits 1 and 2 set the parser's options, 4 asks for the plist tag, and 8 picks the in-place
// parse of a moved buffer over the parse from text.
constexpr size_t kMaxInputBytes = 256 * 1024;

size_t g_sink = 0;

void Touch(const WCHAR* s) {
  if (s == nullptr) return;
  while (*s != 0) g_sink += *s++;
}

// Reads every string to its terminator, so a bad pointer or missing end shows up here. The depth
// limit bounds the recursion on deeply nested input.
void Walk(const XmlTreeNode& node, int depth) {
  if (node.IsEmpty() || depth > 600) return;
  Touch(node.Name());
  for (int i = 0; i < node.TextCount(); ++i) Touch(node.Text(i));
  for (int i = 0; i < node.AttributeCount(); ++i) {
    const XmlAttribute a = node.Attribute(i);
    Touch(a.name);
    Touch(a.value);
  }
  for (int i = 0; i < node.ClearCount(); ++i) Touch(node.Clear(i).value);
  for (int i = 0; i < node.OrderCount(); ++i) g_sink += static_cast<size_t>(node.Order(i));
  g_sink += node.IsDeclaration();
  for (int i = 0; i < node.ChildCount(); ++i) Walk(node.Child(i), depth + 1);
  int at = 0;
  (void)node.Child(u"key", &at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputBytes) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  XmlTreeNode::SetParserOptions((options & 1) != 0, (options & 2) != 0);
  // UTF-8 never needs more UTF-16 units than it has bytes (four bytes make two units), so size + 1
  // leaves room for the terminator.
  std::vector<char16_t> text(size + 1);
  size_t consumed = 0;
  const size_t units = qxml::DecodeUtf8Chunk(data, size, true, text.data(), &consumed);
  text[units] = 0;
  const WCHAR* tag = (options & 4) != 0 ? u"plist" : nullptr;
  XmlParseResult result{0, 0, 0};
  if ((options & 8) != 0) {
    XmlTextBuffer buffer;
    if (!buffer.Allocate(units)) return 0;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(units), buffer.data());
    buffer.SetLength(units);
    Walk(XmlTreeNode::ParseTextBuffer(std::move(buffer), tag, &result), 0);
  } else {
    XmlTreeNode root = XmlTreeNode::ParseText(text.data(), tag, &result);
    // Walking a copy while root is alive also exercises the node's copying.
    XmlTreeNode copy = root;
    Walk(copy, 0);
  }
  (void)XmlTreeNode::ErrorText(result.error);
  XmlTreeNode::SetParserOptions(true, true);
  return 0;
}
