// The XML parser: tree shapes, error codes with their positions, character
// references, clear sections, handles and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "itunes/xml_tree_node.h"
#include "platform/text.h"
#include "tools/itunes_fixture/itunes_fixture.h"

namespace {

// Null pointers come out as the text "(null)", so a test can compare or print a missing name or
// value without dereferencing it. Tests that must tell a missing string from real text compare the
// raw pointer with nullptr instead.
std::string U8(const WCHAR* s) { return s == nullptr ? "(null)" : qxml::Utf16ToUtf8(s); }

// Sets the three result fields to -1 before the call, so a test can tell what the parser wrote
// from what it left alone. r must not be null, because it is written here first. A null tag asks
// for no particular element.
XmlTreeNode Parse(const std::u16string& text, XmlParseResult* r, const WCHAR* tag = nullptr) {
  *r = XmlParseResult{-1, -1, -1};
  return XmlTreeNode::ParseText(text.c_str(), tag, r);
}

class XmlParserTest : public ::testing::Test {
 protected:
  // The options are static and so shared by every test in the process. The first turns trimming of
  // text on, the second the merging of texts around a comment. CommentsAndMerging changes both,
  // and TearDown puts them back even when an ASSERT leaves that test early.
  void SetUp() override { XmlTreeNode::SetParserOptions(true, true); }
  void TearDown() override { XmlTreeNode::SetParserOptions(true, true); }
};

TEST_F(XmlParserTest, SingleElementIsUnwrapped) {
  // Both texts must give the same tree: blanks and line ends outside the element, and around the x
  // inside it, leave no trace while trimming is on.
  for (const std::u16string text : {u"<a>x</a>", u"  \n<a>\n  x \r\n</a>\n\t"}) {
    XmlParseResult r;
    XmlTreeNode n = Parse(text, &r);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.line, -1) << "line and column stay as the caller set them";
    // The handle is the element itself, not a nameless node above it.
    EXPECT_EQ(U8(n.Name()), "a");
    ASSERT_EQ(n.TextCount(), 1);
    EXPECT_EQ(U8(n.Text(0)), "x");
    EXPECT_EQ(n.ChildCount(), 0);
    // An index past the end answers null rather than failing.
    EXPECT_EQ(n.Text(1), nullptr);
  }
}

// A leading declaration becomes the parent of what follows it. The doctype ends up as its clear
// section and plist as its child, so callers reach plist through Child(0) of the node returned.
TEST_F(XmlParserTest, DeclarationHoldsTheRestOfTheDocument) {
  XmlParseResult r;
  XmlTreeNode n = Parse(
      u"<?xml version=\"1.0\" encoding='UTF-8'?>\n"
      u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://x/y.dtd\">\n"
      u"<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n",
      &r);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(U8(n.Name()), "xml");
  EXPECT_TRUE(n.IsDeclaration());
  ASSERT_EQ(n.AttributeCount(), 2);
  EXPECT_EQ(U8(n.Attribute(0).name), "version");
  EXPECT_EQ(U8(n.Attribute(0).value), "1.0");
  EXPECT_EQ(U8(n.Attribute(1).name), "encoding");
  EXPECT_EQ(U8(n.Attribute(1).value), "UTF-8");
  ASSERT_EQ(n.ClearCount(), 1);
  // The value runs from directly behind the open mark to directly before the close mark, so the
  // blank after "<!DOCTYPE" is kept even with trimming on.
  EXPECT_EQ(U8(n.Clear(0).value), " plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://x/y.dtd\"");
  EXPECT_EQ(U8(n.Clear(0).openMark), "<!DOCTYPE");
  EXPECT_EQ(U8(n.Clear(0).closeMark), ">");
  ASSERT_EQ(n.ChildCount(), 1);
  XmlTreeNode plist = n.Child(0);
  EXPECT_EQ(U8(plist.Name()), "plist");
  EXPECT_FALSE(plist.IsDeclaration());
  ASSERT_EQ(plist.ChildCount(), 1);
  EXPECT_EQ(U8(plist.Child(0).Name()), "dict");
  EXPECT_EQ(plist.Child(0).ChildCount(), 0);
  // Document order: the clear section, then the child.
  ASSERT_EQ(n.OrderCount(), 2);
  // An order entry packs two things: the low two bits give the kind of item, the bits above them
  // its index among the items of that kind.
  EXPECT_EQ(n.Order(0), (0 << 2) | XML_ORDER_CLEAR);
  EXPECT_EQ(n.Order(1), (0 << 2) | XML_ORDER_CHILD);
}

// Once the doctype has opened a bracket, only "]>" closes it. The first ">" here belongs to the
// ENTITY line and must stay inside the value, or the rest of the subset would be parsed as
// content.
TEST_F(XmlParserTest, DoctypeWithInternalSubsetEndsAtBracket) {
  XmlParseResult r;
  XmlTreeNode n = Parse(u"<!DOCTYPE x [<!ENTITY a \"b\">]><x/>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.ClearCount(), 1);  // top node not unwrapped: it holds a clear section
  EXPECT_EQ(n.Name(), nullptr);
  EXPECT_EQ(U8(n.Clear(0).value), " x [<!ENTITY a \"b\">");
  EXPECT_EQ(U8(n.Clear(0).closeMark), "]>");
  EXPECT_EQ(U8(n.Child(0).Name()), "x");
}

// Inside an element a declaration ends at "?>" and takes in nothing more, so b becomes its
// sibling. Compare the leading declaration above, which holds the rest of the document.
TEST_F(XmlParserTest, NestedDeclarationIsClosedByItsMark) {
  XmlParseResult r;
  XmlTreeNode n = Parse(u"<a><?pi x=\"1\"?><b/></a>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.ChildCount(), 2);
  EXPECT_EQ(U8(n.Child(0).Name()), "pi");
  EXPECT_TRUE(n.Child(0).IsDeclaration());
  EXPECT_EQ(n.Child(0).ChildCount(), 0);
  EXPECT_EQ(U8(n.Child(1).Name()), "b");
}

TEST_F(XmlParserTest, AttributesWithAndWithoutValues) {
  XmlParseResult r;
  // Covers the four accepted forms: a name alone, single quotes, double quotes with references to
  // decode, and a value without quotes.
  XmlTreeNode n = Parse(u"<a b c='1' d=\"&lt;2&gt;\" e=f/>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.AttributeCount(), 4);
  EXPECT_EQ(U8(n.Attribute(0).name), "b");
  // A missing value is null, which keeps "b" distinct from an attribute whose value is present.
  EXPECT_EQ(n.Attribute(0).value, nullptr);
  EXPECT_EQ(U8(n.Attribute(1).value), "1");
  EXPECT_EQ(U8(n.Attribute(2).value), "<2>");
  EXPECT_EQ(U8(n.Attribute(3).value), "f");
  // Reading one past the last attribute gives an entry with a null name.
  EXPECT_EQ(n.Attribute(4).name, nullptr);
}

TEST_F(XmlParserTest, CharacterReferences) {
  // An empty decoded string doubles as the mark for an expected error, so this table cannot hold a
  // case that properly decodes to nothing. Entity names match in any letter case. Numeric codes
  // are refused at 0, in the surrogate range D800 to DFFF and above 10FFFF. The very long digit
  // strings must be refused too: a sum that wrapped around could land on a valid code, as the low
  // 16 bits of the last hex one, FF41, would.
  struct Case {
    std::u16string text;
    std::u16string decoded;  // empty: error 12 expected
  } cases[] = {
      {u"&#65;&#x42;&amp;&AMP;", u"AB&&"},
      {u"&lt;&gt;&quot;&apos;&Quot;", u"<>\"'\""},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#128512;", u"\U0001F600"},
      {u"&#x10FFFF;", u"\U0010FFFF"},
      {u"&#xFFFF;&#Xffff;", u"\xFFFF\xFFFF"},
      {u"a&#38;b", u"a&b"},
      {u"&foo;", u""},
      {u"&amp", u""},
      {u"&#;", u""},
      {u"&#x;", u""},
      {u"&#0;", u""},
      {u"&#x0;", u""},
      {u"&#xD800;", u""},
      {u"&#xDFFF;", u""},
      {u"&#x110000;", u""},
      {u"&#99999999999999999999999999999999999999;", u""},
      {u"&#xFFFFFFFFFFFFFFFFFFFFFFFFFF41;", u""},
      {u"&#12a;", u""},
      {u"&#x12g;", u""},
      {u"& x", u""},
  };
  for (const Case& c : cases) {
    XmlParseResult r;
    XmlTreeNode n = Parse(u"<a>" + c.text + u"</a>", &r);
    if (c.decoded.empty()) {
      EXPECT_EQ(r.error, XMLE_ERROR_UNKNOWN_CHARACTER_ENTITY) << qxml::Utf16ToUtf8(c.text);
      // A bad reference is fatal: the part parsed before it is not handed back.
      EXPECT_TRUE(n.IsEmpty());
    } else {
      EXPECT_EQ(r.error, 0) << qxml::Utf16ToUtf8(c.text);
      ASSERT_EQ(n.TextCount(), 1);
      // Compared in UTF-16 units, so a code above FFFF must arrive as a surrogate pair: 128512 is
      // 1F600 and becomes D83D DE00.
      EXPECT_EQ(std::u16string(n.Text(0)), c.decoded) << qxml::Utf16ToUtf8(c.text);
    }
  }
}

TEST_F(XmlParserTest, CommentsAndMerging) {
  XmlParseResult r;
  // With no text beside it to merge, the comment stays in the tree as a clear section, even with
  // merging on.
  XmlTreeNode alone = Parse(u"<a><!-- c --></a>", &r);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(alone.TextCount(), 0);
  ASSERT_EQ(alone.ClearCount(), 1);
  EXPECT_EQ(U8(alone.Clear(0).value), " c ");

  XmlTreeNode merged = Parse(u"<a>x <!--c--> y&amp;</a>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(merged.TextCount(), 1);
  // Each piece is trimmed before the two are joined: "x " and " y&amp;" become "x" and "y&",
  // giving "xy&" without a blank. The comment between them is gone from the tree.
  EXPECT_EQ(U8(merged.Text(0)), "xy&");
  EXPECT_EQ(merged.ClearCount(), 0);

  // Trimming stays on and merging is off, so the comment now separates two texts and all three
  // items show up in the order list.
  XmlTreeNode::SetParserOptions(true, false);
  XmlTreeNode kept = Parse(u"<a>x<!--c-->y</a>", &r);
  ASSERT_EQ(kept.TextCount(), 2);
  EXPECT_EQ(U8(kept.Text(0)), "x");
  EXPECT_EQ(U8(kept.Text(1)), "y");
  EXPECT_EQ(kept.ClearCount(), 1);
  ASSERT_EQ(kept.OrderCount(), 3);
  EXPECT_EQ(kept.Order(0), (0 << 2) | XML_ORDER_TEXT);
  EXPECT_EQ(kept.Order(1), (0 << 2) | XML_ORDER_CLEAR);
  // The second text has index 1, so its entry is 4 plus the text kind.
  EXPECT_EQ(kept.Order(2), (1 << 2) | XML_ORDER_TEXT);

  // Trimming is off now. The handles made above keep the trees they were parsed into.
  XmlTreeNode::SetParserOptions(false, true);
  XmlTreeNode untrimmed = Parse(u"<a> x </a>", &r);
  ASSERT_EQ(untrimmed.TextCount(), 1);
  EXPECT_EQ(U8(untrimmed.Text(0)), " x ");
}

TEST_F(XmlParserTest, ClearSectionsAreVerbatim) {
  XmlParseResult r;
  // Neither section is parsed inside: the reference stays undecoded, <x> does not become a child,
  // and the blanks in PRE survive trimming.
  XmlTreeNode n = Parse(u"<a><![CDATA[<b>&amp;]]><PRE> <x> </PRE></a>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.ClearCount(), 2);
  EXPECT_EQ(U8(n.Clear(0).value), "<b>&amp;");
  EXPECT_EQ(U8(n.Clear(0).openMark), "<![CDATA[");
  EXPECT_EQ(U8(n.Clear(1).value), " <x> ");
  EXPECT_EQ(n.ChildCount(), 0);
}

TEST_F(XmlParserTest, MixedContentKeepsDocumentOrder) {
  XmlParseResult r;
  XmlTreeNode n = Parse(u"<a>t1<b/>t2<c>u</c><d/></a>", &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.TextCount(), 2);
  ASSERT_EQ(n.ChildCount(), 3);
  EXPECT_EQ(U8(n.Text(0)), "t1");
  EXPECT_EQ(U8(n.Text(1)), "t2");
  EXPECT_EQ(U8(n.Child(1).Text(0)), "u");
  // Written with bare numbers, so a change to the values of the kind constants shows up here: 0 is
  // a child and 2 a text. The entries come to 2, 0, 6, 4 and 8 for t1, b, t2, c and d.
  const int expected[] = {(0 << 2) | 2, (0 << 2) | 0, (1 << 2) | 2, (1 << 2) | 0, (2 << 2) | 0};
  ASSERT_EQ(n.OrderCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(n.Order(i), expected[i]);
}

TEST_F(XmlParserTest, ChildByName) {
  XmlParseResult r;
  XmlTreeNode n = Parse(u"<r><a>1</a><B>2</B><b>3</b></r>", &r);
  int i = 0;
  // The search starts at index i, ignores letter case, and on a hit moves i just behind the child
  // found. From 0 it passes <a>, hits <B> at 1 and leaves 2; the next call hits <b> at 2 and
  // leaves 3.
  XmlTreeNode b = n.Child(u"b", &i);
  EXPECT_EQ(U8(b.Text(0)), "2");
  EXPECT_EQ(i, 2);
  b = n.Child(u"B", &i);
  EXPECT_EQ(U8(b.Text(0)), "3");
  EXPECT_EQ(i, 3);
  // A miss leaves the index where it was, so a caller's loop ends on the empty node and not on the
  // index.
  EXPECT_TRUE(n.Child(u"b", &i).IsEmpty());
  EXPECT_EQ(i, 3);
  // With no index to start from, the search begins at the first child.
  EXPECT_EQ(U8(n.Child(u"A", nullptr).Text(0)), "1");
  EXPECT_TRUE(n.Child(u"ab", nullptr).IsEmpty());
  EXPECT_TRUE(n.Child(5).IsEmpty());
  EXPECT_TRUE(n.Child(-1).IsEmpty());
}

TEST_F(XmlParserTest, EmptyNodeAnswersNothing) {
  // A default-made handle has no node behind it, yet each query here must answer with zero, null,
  // false or another empty handle. This lets callers chain Child calls without checking each step.
  XmlTreeNode e;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.Name(), nullptr);
  EXPECT_EQ(e.ChildCount(), 0);
  EXPECT_EQ(e.TextCount(), 0);
  EXPECT_EQ(e.Text(0), nullptr);
  EXPECT_TRUE(e.Child(0).IsEmpty());
  EXPECT_TRUE(e.Child(u"a", nullptr).IsEmpty());
  EXPECT_EQ(e.AttributeCount(), 0);
  EXPECT_EQ(e.ClearCount(), 0);
  EXPECT_EQ(e.OrderCount(), 0);
  EXPECT_FALSE(e.IsDeclaration());
}

// Every code the parser gives, with the line and column it reports.
TEST_F(XmlParserTest, ErrorCodesAndPositions) {
  // Lines and columns count from 1, and the column lies just behind the last thing read: the 10
  // units of "<r><a></r>" give column 11. An unclosed clear section is reported behind its open
  // mark instead, so "<a><!--x" gives 8 (3 units, then 4 for the mark). A null text and a tag not
  // found have no position and report 0, 0. Codes 1 and 2 are warnings and return a tree; the
  // others here return none.
  struct Case {
    const char16_t* text;  // NULL: a NULL text
    const char16_t* tag;
    int error, line, column;
    bool tree;  // a tree comes back
  } cases[] = {
      {u"<r><a></r>", nullptr, 1, 1, 11, true},
      {u"<r>\n  <a>\n</r>", nullptr, 1, 3, 5, true},
      {u"<a>", nullptr, 1, 1, 4, true},
      {u"<a>\n<b>x</b>\n", nullptr, 1, 3, 1, true},
      {u"<a/></b><c/>", nullptr, 1, 1, 9, true},
      {u"", nullptr, 2, 1, 1, true},
      {u"  \n\t ", nullptr, 2, 2, 3, true},
      {u"just text", nullptr, 2, 1, 10, true},
      // A fatal error before any element stays fatal (never "no XML tag").
      {u"< >", nullptr, 4, 1, 4, false},
      {u"x&bad;", nullptr, 12, 1, 7, false},
      {u"<a>\n< >", nullptr, 4, 2, 4, false},
      {u"<a>\n<=>", nullptr, 4, 2, 3, false},
      {u"<a></>", nullptr, 5, 1, 7, false},
      {u"<a></a b>", nullptr, 5, 1, 9, false},
      {u"<a></b></a>", nullptr, 6, 1, 8, false},
      {u"\n<a>\n</b>", nullptr, 6, 3, 5, false},
      {u"<a><!--x", nullptr, 7, 1, 8, false},
      {u"<a><![CDATA[x</a>", nullptr, 7, 1, 13, false},
      {u"<!DOCTYPE x", nullptr, 7, 1, 10, false},
      {u"<a =>", nullptr, 8, 1, 5, false},
      {u"<a b='1' = >", nullptr, 8, 1, 11, false},
      {u"<a b=>", nullptr, 8, 1, 7, false},
      {nullptr, nullptr, 9, 0, 0, false},
      {u"<?xml version=\"1.0\"?><plist/>", u"dict", 11, 0, 0, false},
      {u"<a>&foo;</a>", nullptr, 12, 1, 11, false},
      {u"<a>\n&amp;&amp;\n<b>&bad;</b></a>", nullptr, 12, 3, 11, false},
      {u"<a b='&x;'/>", nullptr, 12, 1, 11, false},
  };
  for (const Case& c : cases) {
    XmlParseResult r{-1, -1, -1};
    // Calls ParseText directly because Parse takes a string object, which cannot stand for a null
    // text.
    XmlTreeNode n = XmlTreeNode::ParseText(c.text, c.tag, &r);
    const std::string label = c.text ? qxml::Utf16ToUtf8(c.text) : "(null)";
    EXPECT_EQ(r.error, c.error) << label;
    EXPECT_EQ(r.line, c.line) << label;
    EXPECT_EQ(r.column, c.column) << label;
    // A tree may come back without any element in it: the empty text returns a node that exists
    // but has no name.
    EXPECT_EQ(!n.IsEmpty(), c.tree) << label;
  }
}

TEST_F(XmlParserTest, WarningsKeepTheTree) {
  XmlParseResult r;
  XmlTreeNode n = Parse(u"<r><a></r>", &r);
  EXPECT_EQ(U8(n.Name()), "r");
  ASSERT_EQ(n.ChildCount(), 1);
  EXPECT_EQ(U8(n.Child(0).Name()), "a");

  // Elements still open at the end of the text are kept with the contents read so far, and one
  // warning covers both of them.
  XmlTreeNode open = Parse(u"<a>x<b>y", &r);
  EXPECT_EQ(r.error, 1);
  EXPECT_EQ(U8(open.Name()), "a");
  EXPECT_EQ(U8(open.Text(0)), "x");
  EXPECT_EQ(U8(open.Child(0).Text(0)), "y");

  XmlTreeNode empty = Parse(u"", &r);
  EXPECT_EQ(r.error, 2);
  // IsEmpty asks whether the handle has a node, not whether the node holds anything. A caller that
  // checks only IsEmpty will take this result for a document.
  EXPECT_FALSE(empty.IsEmpty());
  EXPECT_EQ(empty.Name(), nullptr);
  EXPECT_EQ(empty.ChildCount(), 0);
}

TEST_F(XmlParserTest, UnmatchedEndTagWithoutChildStaysAWarningOfItsOwn) {
  // Only a clean parse with nothing in it becomes "no XML tag found".
  XmlParseResult r;
  XmlTreeNode n = Parse(u"</a>", &r);
  EXPECT_EQ(r.error, 1);
  EXPECT_EQ(r.column, 5);
  EXPECT_FALSE(n.IsEmpty());
}

TEST_F(XmlParserTest, TagSelectsTheRootOrItsChild) {
  XmlParseResult r;
  const std::u16string doc = u"<?xml version=\"1.0\"?>\n<plist><dict/></plist>";
  // The tag is matched in any letter case against the root and its direct children. The root here
  // is the xml declaration, so plist is one step down and found.
  XmlTreeNode p = Parse(doc, &r, u"PLIST");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(U8(p.Name()), "plist");
  XmlTreeNode x = Parse(doc, &r, u"xml");
  EXPECT_EQ(U8(x.Name()), "xml");
  // dict lies two steps below the root, beyond the reach of the tag search, so the parse gives
  // code 11 and no tree although the text itself is well formed.
  XmlTreeNode none = Parse(doc, &r, u"dict");
  EXPECT_EQ(r.error, 11);
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(XmlParserTest, ErrorTexts) {
  // The last two rows lie just outside either end of the known codes; both must give a fixed text
  // rather than read past a table.
  const std::pair<int, const char*> cases[] = {
      {0, "No error"},
      {1, "Warning: Unmatched end tag"},
      {2, "Warning: No XML tag found"},
      {3, "Error: No XML data"},
      {4, "Error: Missing start tag name"},
      {5, "Error: Missing end tag name"},
      {6, "Error: Unmatched end tag"},
      {7, "Error: Unmatched clear tag end"},
      {8, "Error: Unexpected token found"},
      {9, "Error: No elements found"},
      {10, "Error: File not found"},
      {11, "Error: First Tag not found"},
      {12, "Error: Unknown character entity"},
      {13, "Error: Character code above 255 is forbidden in MultiByte char mode."},
      {14, "Error: unable to convert between WideChar and MultiByte chars"},
      {15, "Error: unable to open file for writing"},
      {16, "Error: cannot write into file"},
      {17, "Warning: Base64-string length is not a multiple of 4"},
      {18, "Error: Base64-string contains an illegal character"},
      {19, "Warning: Base64-string is truncated"},
      {20, "Error: Base64 decode output buffer is too small"},
      {21, "Unknown"},
      {-1, "Unknown"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(U8(XmlTreeNode::ErrorText(code)), text) << code;
}

TEST_F(XmlParserTest, HandleOutlivesItsRoot) {
  // Declared outside the block so that they live on when root and copy are destroyed at its end.
  // Each handle must therefore keep its own node alive, without help from the handles above it.
  XmlTreeNode child;
  XmlTreeNode grandChild;
  {
    XmlParseResult r;
    XmlTreeNode root = Parse(u"<r><a>first</a><b><c>deep</c></b></r>", &r);
    child = root.Child(1);
    grandChild = child.Child(0);
    XmlTreeNode copy(root);
    // An assignment that released its old node before taking the new one could destroy the very
    // node it is about to keep.
    copy = copy;  // self-assignment keeps the node
    EXPECT_EQ(U8(copy.Name()), "r");
  }
  EXPECT_EQ(U8(child.Name()), "b");
  EXPECT_EQ(U8(grandChild.Name()), "c");
  EXPECT_EQ(U8(grandChild.Text(0)), "deep");
  // Lets go of b while its child c is still held, the same check one level further down.
  child = XmlTreeNode();
  EXPECT_EQ(U8(grandChild.Text(0)), "deep");
  XmlTreeNode moved(std::move(grandChild));
  EXPECT_TRUE(grandChild.IsEmpty());  // NOLINT: a moved-from handle is the empty node
  EXPECT_EQ(U8(moved.Text(0)), "deep");
}

TEST_F(XmlParserTest, DeepNestingStopsAtTheLimit) {
  // The values lie on both sides of the limit of 512, and the last is far beyond it. 513 and
  // 100000 must fail at the same place, which shows that the parser stops there instead of
  // descending first.
  for (int depth : {511, 512, 513, 100000}) {
    std::u16string text;
    for (int i = 0; i < depth; ++i) text += u"<a>";
    for (int i = 0; i < depth; ++i) text += u"</a>";
    XmlParseResult r;
    XmlTreeNode n = Parse(text, &r);
    if (depth <= 512) {
      EXPECT_EQ(r.error, 0) << depth;
      int levels = 0;
      // Counts the root as level 1 and ends when Child(0) of the innermost element answers with
      // the empty node.
      for (XmlTreeNode c = n; !c.IsEmpty(); c = c.Child(0)) ++levels;
      EXPECT_EQ(levels, depth);
    } else {
      EXPECT_EQ(r.error, XMLE_ERROR_UNEXPECTED_TOKEN) << depth;
      EXPECT_EQ(r.line, 1);
      // 512 accepted tags take 1536 units and "<a" two more, so the column is 1539, which is 513 *
      // 3.
      EXPECT_EQ(r.column, 513 * 3) << "just behind the name of the element one too deep";
      EXPECT_TRUE(n.IsEmpty());
    }
  }
}

TEST_F(XmlParserTest, ManySiblingsParseAndKeepOrder) {
  std::u16string text = u"<r>";
  // The text of each element is its own index, so a lost, repeated or shifted child shows in the
  // count or in the texts at the two ends.
  for (int i = 0; i < 20000; ++i) text += u"<k>" + qxml::Utf8ToUtf16(std::to_string(i)) + u"</k>";
  text += u"</r>";
  XmlParseResult r;
  XmlTreeNode n = Parse(text, &r);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(n.ChildCount(), 20000);
  EXPECT_EQ(U8(n.Child(0).Text(0)), "0");
  EXPECT_EQ(U8(n.Child(19999).Text(0)), "19999");
}

TEST_F(XmlParserTest, BufferParseTakesTheText) {
  const std::u16string text = u"<a>x&amp;y</a>";
  XmlTextBuffer buf;
  ASSERT_TRUE(buf.Allocate(text.size()));
  // Copies exactly the units of the text and writes no terminator of its own.
  std::copy(text.begin(), text.end(), buf.data());
  XmlParseResult r{-1, -1, -1};
  // The buffer is moved in, so its memory belongs to the document from here on and the caller's
  // object is left without data.
  XmlTreeNode n = XmlTreeNode::ParseTextBuffer(std::move(buf), nullptr, &r);
  EXPECT_EQ(buf.data(), nullptr);  // NOLINT: the document took it
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(U8(n.Text(0)), "x&y");

  XmlTextBuffer none;
  // A buffer that was never allocated counts as a text of length zero and gives code 2, unlike the
  // null pointer to ParseText, which gives 9.
  XmlTreeNode e = XmlTreeNode::ParseTextBuffer(std::move(none), nullptr, &r);
  EXPECT_EQ(r.error, 2);
}

// Random damage to a generated library must never crash or read out of
// bounds (run under the sanitizers); whatever tree comes back is walked.
TEST_F(XmlParserTest, RandomMutationsAreSurvived) {
  itunesfixture::Options o;
  o.tracks = 12;
  o.playlists = 6;
  o.seed = 77;
  o.variants = itunesfixture::kNonBmp | itunesfixture::kRealValues;
  const std::u16string base = qxml::Utf8ToUtf16(itunesfixture::GenerateLibrary(o)) +
                              u"<!-- c --><![CDATA[x]]><PRE> p </PRE><a b='1' c=\"&#38;\" d/>";
  // Mostly characters that mean something to the parser, plus one high and one low surrogate,
  // which can land alone or in the wrong order.
  const char16_t alphabet[] = u"<>/?!=&#;'\"[]-x \n\tA0\xD800\xDC00";
  // A fixed seed makes the run repeatable, so a failing round comes back with the same text.
  std::mt19937 rng(20240501);
  int trees = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u16string t = base;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The range includes the end of the text, where an insert is allowed but there is nothing to
      // replace or erase. The + 1 also keeps the divisor above zero once a cut has left the text
      // empty.
      const size_t pos = rng() % (t.size() + 1);
      // The - 1 leaves out the literal's terminator, so the edits do not insert a zero unit.
      const char16_t ch = alphabet[rng() % (sizeof(alphabet) / sizeof(char16_t) - 1)];
      switch (rng() % 4) {
        case 0:
          if (pos < t.size()) t[pos] = ch;
          break;
        case 1:
          t.insert(pos, 1, ch);
          break;
        case 2:
          if (pos < t.size()) t.erase(pos, 1 + rng() % 16);
          break;
        default:
          // pos is at most the current size, so this only ever cuts the text short.
          t.resize(pos);
          break;
      }
    }
    XmlParseResult r{-1, -1, -1};
    // Every fifth round asks for a tag, which brings the tag search and its code 11 into play on
    // damaged trees.
    XmlTreeNode n = XmlTreeNode::ParseText(t.c_str(), (round % 5 == 0) ? u"plist" : nullptr, &r);
    ASSERT_GE(r.error, 0);
    // The codes above 12 belong to conversion, file and Base64 work and must not come out of a
    // parse.
    ASSERT_LE(r.error, 12);
    if (r.error != 0) {
      ASSERT_GE(r.line, r.error == 11 ? 0 : 1);
    }
    if (n.IsEmpty()) continue;
    ++trees;
    // Walk everything; each text must be readable to its end.
    std::vector<XmlTreeNode> stack{n};
    size_t units = 0;
    while (!stack.empty()) {
      XmlTreeNode x = stack.back();
      stack.pop_back();
      if (x.Name() != nullptr) units += qxml::WcsLen(x.Name());
      // WcsLen reads up to the terminator, so a string without one runs out of its memory, where
      // the sanitizers notice it.
      for (int i = 0; i < x.TextCount(); ++i) units += qxml::WcsLen(x.Text(i));
      for (int i = 0; i < x.ClearCount(); ++i) units += qxml::WcsLen(x.Clear(i).value);
      for (int i = 0; i < x.AttributeCount(); ++i) units += qxml::WcsLen(x.Attribute(i).name);
      for (int i = 0; i < x.ChildCount(); ++i) stack.push_back(x.Child(i));
    }
    // Attribute values are left out of the sum. The bound catches strings that run on into their
    // neighbours and nodes that are reached more than once.
    EXPECT_LE(units, t.size() * 2);
  }
  // Guards the test itself: if nearly all rounds ended without a tree, the walk above would check
  // next to nothing.
  EXPECT_GT(trees, 100);
}

// Hands a text over a few units at a time, as a file read in tiny chunks.
class PieceSource : public XmlTextSource {
 public:
  PieceSource(std::u16string text, size_t step) : text_(std::move(text)), step_(step) {}
  // Hands out the smallest of the step, the room offered and what is left, then moves on by that
  // much. At the end of the text it returns 0 without touching *error; a failure also returns 0
  // but sets the code, and that is how the two differ.
  size_t Read(WCHAR* out, size_t room, int* error) override {
    if (fail_ != 0 && at_ >= failAt_) {
      *error = fail_;
      return 0;
    }
    size_t n = std::min({step_, room, text_.size() - at_});
    std::copy(text_.begin() + static_cast<ptrdiff_t>(at_), text_.begin() + static_cast<ptrdiff_t>(at_ + n),
              out);
    at_ += n;
    return n;
  }
  // The failure comes on the first Read that starts at or behind this position. With a step of 2
  // and a position of 5, reads starting at 0, 2 and 4 still succeed, and the one at 6 fails.
  void FailAt(size_t at, int code) {
    failAt_ = at;
    fail_ = code;
  }

 private:
  std::u16string text_;
  size_t step_;
  size_t at_ = 0;
  size_t failAt_ = 0;
  // 0 means no failure is planned. It needs a field of its own because 0 is a valid position for
  // failAt_.
  int fail_ = 0;
};

// Everything a tree holds, in document order, as text.
std::string Dump(const XmlTreeNode& n) {
  if (n.IsEmpty()) return "(empty)";
  std::string s = "<" + U8(n.Name()) + (n.IsDeclaration() ? "?" : "");
  for (int i = 0; i < n.AttributeCount(); ++i) {
    s += " " + U8(n.Attribute(i).name) + "=" + U8(n.Attribute(i).value);
  }
  s += ">";
  for (int i = 0; i < n.OrderCount(); ++i) {
    // An entry of 6, for example, is kind 2 with index 1: the second text.
    const int o = n.Order(i);
    switch (o & 3) {
      case XML_ORDER_CHILD: s += Dump(n.Child(o >> 2)); break;
      case XML_ORDER_TEXT: s += "[" + U8(n.Text(o >> 2)) + "]"; break;
      default: s += U8(n.Clear(o >> 2).openMark) + U8(n.Clear(o >> 2).value) + U8(n.Clear(o >> 2).closeMark);
    }
  }
  return s + "</>";
}

// Puts code, position and tree into one string, so a single comparison covers all three and a
// mismatch prints them together.
std::string Outcome(const XmlParseResult& r, const XmlTreeNode& n) {
  return std::to_string(r.error) + "@" + std::to_string(r.line) + ":" + std::to_string(r.column) + " " + Dump(n);
}

// The source is local, so callers read the returned tree after it is gone. The result starts at 0
// here and not at -1 as in Parse, which matters to tests that compare the two.
XmlTreeNode Streamed(const std::u16string& text, size_t step, XmlParseResult* r, const WCHAR* tag = nullptr,
                     int sinkDepth = 0, XmlElementSink* sink = nullptr) {
  PieceSource source(text, step);
  *r = XmlParseResult{0, 0, 0};
  return XmlTreeNode::ParseStream(&source, text.size(), sinkDepth, sink, tag, r);
}

// A parse fed a few units at a time gives the tree, the error and its
// position of the parse of the whole text, wherever the pieces are cut:
// inside names, tags, references, clear sections and comments.
TEST_F(XmlParserTest, StreamedParseMatchesTheWholeText) {
  const std::u16string texts[] = {
      u"<?xml version=\"1.0\" encoding='UTF-8'?>\n<!DOCTYPE plist PUBLIC \"-//A//B\" \"http://x/y.dtd\">\n"
      u"<plist version=\"1.0\">\n<dict>\n\t<key>A &amp; B</key><string>caf\u00E9 \U0001F3B5 &#x1F3B5;&#233;</string>\n"
      u"\t<key>C</key><string><![CDATA[<not> & a tag]]></string>\n"
      u"\t<!-- a comment -- with dashes -->\n\t<key>D</key><true/>\n"
      u"\t<key>E</key><string>one<!-- c -->two</string>\n</dict>\n</plist>\n",
      u"<!DOCTYPE x [<!ENTITY a \"b\">]><x a='1' b = \"&lt;&gt;\" c/>",
      u"<a><PRE> keep  this </PRE><b/>text<c  >x</c ></a>",
      u"<a>\n<b>",                    // unmatched: a warning with its position
      u"<a>\n  <b>&bad;</b></a>",     // unknown reference
      u"<a><!-- never closed </a>",  // clear section without its end
      u"<a>\n<b></a>\n</b>",          // end tag closing more than its element
      u"<a x=>",                      // unexpected token
      u"<r>\r\n<k>1</k>\r\n<k>2</k>/<k/>/ >\r\n</r>",
      u"just text",
      u"",
  };
  for (const std::u16string& text : texts) {
    XmlParseResult whole;
    const XmlTreeNode expected = Parse(text, &whole);
    // On success ParseText leaves the -1 set by Parse, while the streamed result holds 0, so the
    // position is evened out before comparing. After an error both positions are compared as
    // reported.
    whole.line = whole.error == 0 ? 0 : whole.line;
    whole.column = whole.error == 0 ? 0 : whole.column;
    // Step 1 puts a cut between any two units, including the halves of a surrogate pair and the
    // "\r\n" pairs. 4096 is longer than each of the texts, so it stands for the uncut case.
    for (size_t step : {1, 2, 3, 5, 8, 13, 4096}) {
      XmlParseResult r;
      const XmlTreeNode n = Streamed(text, step, &r);
      EXPECT_EQ(Outcome(r, n), Outcome(whole, expected)) << U8(text.c_str()) << " step " << step;
    }
  }
}

// The same over randomly damaged libraries, with random piece sizes.
TEST_F(XmlParserTest, StreamedParseMatchesTheWholeTextOnDamagedInput) {
  itunesfixture::Options o;
  o.tracks = 6;
  o.playlists = 3;
  o.seed = 31;
  o.variants = itunesfixture::kNonBmp;
  const std::u16string base = qxml::Utf8ToUtf16(itunesfixture::GenerateLibrary(o)) +
                              u"<!-- c --><![CDATA[x]]><PRE> p </PRE><a b='1' c=\"&#38;\" d/>";
  const char16_t alphabet[] = u"<>/?!=&#;'\"[]-x \n\tA0";
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::u16string t = base;
    for (int e = 0, edits = 1 + static_cast<int>(rng() % 6); e < edits; ++e) {
      const size_t pos = rng() % (t.size() + 1);
      const char16_t ch = alphabet[rng() % (sizeof(alphabet) / sizeof(char16_t) - 1)];
      switch (rng() % 3) {
        case 0: if (pos < t.size()) t[pos] = ch; break;
        case 1: t.insert(pos, 1, ch); break;
        default: t.resize(pos); break;
      }
    }
    XmlParseResult whole;
    const XmlTreeNode expected = Parse(t, &whole);
    // Evens out the position of a clean parse, as in the test above.
    if (whole.error == 0) whole.line = whole.column = 0;
    XmlParseResult r;
    // Pieces of 1 to 40 units, with a new size for each round.
    const XmlTreeNode n = Streamed(t, 1 + rng() % 40, &r);
    // Stops at the first round that differs; the fixed seed lets that round number be reached
    // again with the same text and piece size.
    ASSERT_EQ(Outcome(r, n), Outcome(whole, expected)) << "round " << round;
  }
}

// Watches elements and drops those named "drop" at one depth.
class DroppingSink : public XmlElementSink {
 public:
  explicit DroppingSink(int depth) : depth_(depth) {}
  void OnStart(int depth, const WCHAR* name, bool) override { events += "+" + std::to_string(depth) + U8(name); }
  Action OnEnd(int depth, const XmlTreeNode& element) override {
    events += "-" + std::to_string(depth) + U8(element.Name());
    if (U8(element.Name()) == "stop") return kStop;
    return depth == depth_ && U8(element.Name()) == "drop" ? kDrop : kKeep;
  }
  std::string events;

 private:
  int depth_;
};

TEST_F(XmlParserTest, StreamedParseHandsElementsToItsSink) {
  const std::u16string text =
      u"<r><drop a='1'>x<i>deep</i></drop>t1<!-- c -->t2<keep>y</keep><drop/><i><drop>z</drop></i></r>";
  for (size_t step : {1, 7, 4096}) {
    // Elements are reported down to depth 2, counting r as 1. The <i> inside the first drop and
    // the <drop> inside the last <i> lie at depth 3, so neither appears in the log and the latter
    // keeps its text.
    DroppingSink sink(2);
    XmlParseResult r;
    const XmlTreeNode n = Streamed(text, step, &r, nullptr, 2, &sink);
    // Dropped elements stay as empty elements; merging around the comment
    // and everything else is as without a sink.
    EXPECT_EQ(Outcome(r, n), "0@0:0 <r><drop></>[t1t2]<keep>[y]</><drop></><i><drop>[z]</></></>");
    EXPECT_EQ(sink.events, "+1r+2drop-2drop+2keep-2keep+2drop-2drop+2i-2i-1r") << step;
  }
  DroppingSink sink(1);
  XmlParseResult r;
  // Stopping throws away what was built so far: the caller gets an empty handle and an error code.
  // <b/> is missing from the log because nothing behind the end of <stop/> is reported.
  EXPECT_TRUE(Streamed(u"<r><a/>\n<stop/><b/></r>", 3, &r, nullptr, 3, &sink).IsEmpty());
  EXPECT_EQ(r.error, XMLE_ERROR_NO_XML_DATA);
  EXPECT_EQ(sink.events, "+1r+2a-2a+2stop-2stop");
  // An element the document leaves open is not reported.
  DroppingSink open(1);
  // Both elements get their start call but no end call, so a sink that pairs the two must cope
  // with starts left over.
  Streamed(u"<r><a>", 1, &r, nullptr, 3, &open);
  EXPECT_EQ(r.error, XMLE_WARNING_UNMATCHED_END_TAG);
  EXPECT_EQ(open.events, "+1r+2a");
}

TEST_F(XmlParserTest, StreamedParseEndsWithTheSourceError) {
  const std::u16string text = u"<a>\n<b>text</b>\n</a>";
  // The source fails before the first unit, inside the <b> start tag (after 6 units) and behind
  // the "<" of </b> (after 12). Each time the code of the source must win over the warning that a
  // merely shortened text would give.
  for (size_t at : {0, 5, 12}) {
    PieceSource source(text, 2);
    source.FailAt(at, XMLE_ERROR_FILE_NOT_FOUND);
    XmlParseResult r{-1, -1, -1};
    EXPECT_TRUE(XmlTreeNode::ParseStream(&source, text.size(), 0, nullptr, nullptr, &r).IsEmpty());
    EXPECT_EQ(r.error, XMLE_ERROR_FILE_NOT_FOUND) << at;
    // The position is written as 0, 0 over the -1 set above, since a failed read belongs to no
    // place in the text.
    EXPECT_EQ(r.line, 0);
    EXPECT_EQ(r.column, 0);
  }
}

}  // namespace
