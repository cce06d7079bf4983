// The file loader of the iTunes library reader: reads a UTF-8 XML file
// whole, turns it into UTF-16 and hands it to the XML parser.
#ifndef QXML_ITUNES_ITUNES_XML_PARSER_H_
#define QXML_ITUNES_ITUNES_XML_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "itunes/xml_tree_node.h"
#include "qxml/base.h"

class ITunesXMLParser {
 public:
  // Largest file read; a larger one gives XMLE_ERROR_CHAR_CONVERSION.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

  // Opens, reads and parses the file at path (Windows form), with both
  // parser options switched on. *error = 0 with the parsed node; 4 (the
  // file cannot be opened) or 3 (any loader or parser error, warnings
  // included, logged with its position) with the empty node.
  static XmlTreeNode openFileHelper(const WCHAR* path, int* error, const WCHAR* tag);
  // Reads the whole file and parses it (XmlTreeNode::ParseTextBuffer). A
  // UTF-8 byte-order mark at the start is skipped; malformed UTF-8 becomes
  // U+FFFD. results (may be NULL) gets line and column 0 first, then 10
  // when the file cannot be opened or read, 3 for an empty file, 14 when
  // no buffer can be had, else the parse's result.
  static XmlTreeNode ReadAndParse(const WCHAR* path, const WCHAR* tag, XmlParseResult* results);

  // ReadAndParse, with the same results, for a file too large to hold
  // whole: the file is read and decoded a piece at a time while it is
  // parsed (XmlTreeNode::ParseStream), and sink (may be NULL) watches the
  // elements down to maxSinkDepth and may drop them once used.
  static XmlTreeNode ReadAndParseStreamed(const WCHAR* path, int maxSinkDepth, XmlElementSink* sink,
                                          XmlParseResult* results);
  // openFileHelper over ReadAndParseStreamed (no tag asked).
  static XmlTreeNode openFileHelperStreamed(const WCHAR* path, int* error, int maxSinkDepth,
                                            XmlElementSink* sink);

  // Bytes read from the file at a time by the streamed read (0: the
  // default). For tests, which cut a file at every position this way.
  static void SetStreamChunkBytesForTest(size_t bytes);
};

namespace qxml {

// Decodes UTF-8 bytes into out (room for n units: never more than one unit
// per byte), exactly as Utf8ToUtf16 does. Unless final, a sequence that may
// continue past the end is left undecoded: *consumed tells how far the
// input was used. Returns the number of units written.
size_t DecodeUtf8Chunk(const uint8_t* s, size_t n, bool final, char16_t* out, size_t* consumed);

}  // namespace qxml

#endif  // QXML_ITUNES_ITUNES_XML_PARSER_H_
