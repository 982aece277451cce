// Parsing text into an element tree: names, attributes, text, walking, and refusal of bad input.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "unit/xml/tree_dump.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

using testing::Dump;
using testing::ParseDump;

// Feeds text to XmlElement::Parse and checks the tree it returns, or the null pointer that means
// refusal. Accepted documents are compared through Dump as one-line pictures, while BadInputs
// lists the refused ones, and after each refusal a good document is parsed on the same thread
// because the thread's parser is reused. Nested, OfSize, Repeated and ManyValues generate
// documents from a size or count, so that the limits of XmlElement can be met exactly and then
// passed by one. The last test parses on several threads at once while they also read one shared
// tree.
constexpr const char* kXml = "{http://www.w3.org/XML/1998/namespace}";

TEST(XmlParseTest, IqWithPrefixesAndDefaultNamespaces) {
  auto iq = XmlElement::Parse(
      "<iq xmlns='jabber:client' xmlns:k='yx:kbs' type='result' id='a1' k:extra='x'>"
      "<k:yx><item>v</item></k:yx><ad xmlns='yx:ad' kind='1'/></iq>");
  ASSERT_NE(iq, nullptr);
  EXPECT_EQ(iq->Name(), QN_IQ);
  EXPECT_EQ(iq->Attr(QN_TYPE), STR_RESULT);
  EXPECT_EQ(iq->Attr(QN_ID), "a1");
  EXPECT_EQ(iq->Attr(QName("yx:kbs", "extra")), "x");
  // The attribute was written with a prefix, so asking for the same local name without a namespace
  // must find nothing.
  EXPECT_EQ(iq->Attr(QName("", "extra")), "");
  // Declarations are consumed by the parser, never attributes.
  EXPECT_EQ(iq->Attributes().size(), 3u);
  EXPECT_FALSE(iq->HasAttr(QName("", "xmlns")));

  const XmlElement* kbs = iq->FirstNamed(QName("yx:kbs", "yx"));
  ASSERT_NE(kbs, nullptr);
  // A prefix names the element only; its children take the default namespace in scope.
  ASSERT_NE(kbs->FirstElement(), nullptr);
  EXPECT_EQ(kbs->FirstElement()->Name(), QName("jabber:client", "item"));
  const XmlElement* ad = iq->FirstNamed(QName("yx:ad", "ad"));
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->Attr(QName("", "kind")), "1");
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string tree;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. A failure then shows the case name instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParsesTree : public ::testing::TestWithParam<ParseCase> {};

// ParseDump turns a refusal into "<no parse>", so a document that is wrongly refused fails here as
// a plain text difference and not as a null dereference.
TEST_P(ParsesTree, AsTheDocumentSays) { EXPECT_EQ(ParseDump(GetParam().text), GetParam().tree); }

// The lambda at the end makes the test names from the case names, so these must be unique and hold
// only letters, digits and underscores. In CharacterDataAndCdataMerge, "x&amp;" reads as "x&", the
// CDATA section keeps "<y>&amp;" as written, and "z&#x41;" reads as "zA"; the pieces join into one
// text node. The line-end and whitespace rows come in pairs: a raw carriage return, newline or tab
// is normalised, while the same character written as a reference is kept.
INSTANTIATE_TEST_SUITE_P(
    XmlParseTest, ParsesTree,
    ::testing::Values(
        ParseCase{"DefaultNamespaceIsInherited", "<a xmlns='u'><b><c/></b></a>",
                  "{u}a({u}b({u}c))"},
        ParseCase{"EmptyDefaultUndeclares", "<a xmlns='u'><b xmlns=''><c/></b><d/></a>",
                  "{u}a(b(c) {u}d)"},
        ParseCase{"PrefixedAndPlainAttributeDiffer", "<a xmlns:p='u' p:x='1' x='2'/>",
                  "a[{u}x=1 x=2]"},
        ParseCase{"UnprefixedAttributeHasNoNamespace", "<a xmlns='u' x='1'/>", "{u}a[x=1]"},
        ParseCase{"PrefixRedeclaredInside", "<p:a xmlns:p='u'><p:b xmlns:p='v'/><p:c/></p:a>",
                  "{u}a({v}b {u}c)"},
        ParseCase{"XmlPrefixIsPredeclared", "<a xml:lang='en'/>",
                  std::string("a[") + kXml + "lang=en]"},
        ParseCase{"CharacterDataAndCdataMerge",
                  "<a>x&amp;<![CDATA[<y>&amp;]]>z&#x41;\n&lt;</a>", "a('x&<y>&amp;zA\n<')"},
        ParseCase{"CommentsAndInstructionsDropped", "<a>x<!--c-->y<?pi z?>w<b/>v</a>",
                  "a('xyw' b 'v')"},
        ParseCase{"WhitespaceTextIsKept", "<a>\n  <b/>\n</a>", "a('\n  ' b '\n')"},
        ParseCase{"LineEndsNormalised", "<a>x\r\ny\rz</a>", "a('x\ny\nz')"},
        ParseCase{"CarriageReturnByReferenceKept", "<a v='x&#13;y'>x&#13;y</a>",
                  "a[v=x\ry]('x\ry')"},
        ParseCase{"AttributeWhitespaceNormalised", "<a v='x\ny\tz' w='x&#10;y&#9;z'/>",
                  "a[v=x y z w=x\ny\tz]"},
        ParseCase{"AttributeOrderKept", "<a z='1' b='2' m='3'/>", "a[z=1 b=2 m=3]"},
        ParseCase{"Utf8TextAndNames", "<\xC3\xA9l v='\xE4\xB8\xAD'>\xF0\x9F\x98\x80</\xC3\xA9l>",
                  "\xC3\xA9l[v=\xE4\xB8\xAD]('\xF0\x9F\x98\x80')"},
        // The channel hands UTF-8 whatever a document declares.
        ParseCase{"DeclaredLatin1IsReadAsUtf8",
                  "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", "a('\xC3\xA9')"},
        ParseCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF<a/>", "a"},
        ParseCase{"SpaceAroundRoot", "<?xml version='1.0'?>\n<a/>\n", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlParseTest, MissingAttributeReadsAsSharedEmptyText) {
  auto a = XmlElement::Parse("<a xmlns:p='u' p:x='1'/>");
  auto b = XmlElement::Parse("<b/>");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Binds a reference and not a copy, since the checks below are about the address and the
  // lifetime of the empty text.
  const std::string& missing = a->Attr(QName("", "x"));
  EXPECT_TRUE(missing.empty());
  EXPECT_FALSE(a->HasAttr(QName("", "x")));
  EXPECT_TRUE(a->HasAttr(QName("u", "x")));
  // Callers may hold the reference beyond either tree.
  EXPECT_EQ(&missing, &b->Attr(QN_TYPE));
  // With the first tree destroyed, the read that follows would touch freed memory if the text had
  // been stored in the element.
  a.reset();
  EXPECT_TRUE(missing.empty());
}

TEST(XmlParseTest, WalksChildElements) {
  auto root = XmlElement::Parse(
      "<r xmlns='u'>lead<x xmlns='v'/><x n='1'/>mid<y/><x n='2'/>tail</r>");
  ASSERT_NE(root, nullptr);
  // FirstNamed matches both parts of the name.
  const XmlElement* x = root->FirstNamed(QName("u", "x"));
  // The first x in the document is in namespace v, so a search by local name alone would return
  // that one, which has no n attribute.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Attr(QName("", "n")), "1");
  // The x elements without a declaration of their own inherit u from the root, so none of them has
  // an empty namespace.
  EXPECT_EQ(root->FirstNamed(QName("", "x")), nullptr);
  EXPECT_EQ(root->FirstNamed(QName("u", "z")), nullptr);

  std::vector<std::string> walked;
  for (const XmlElement* e = root->FirstElement(); e != nullptr; e = e->NextElement()) {
    walked.push_back(Dump(*e));
  }
  // Four elements come from seven child nodes: the texts lead, mid and tail are stepped over, and
  // the two elements named {u}x are both visited.
  EXPECT_EQ(walked, (std::vector<std::string>{"{v}x", "{u}x[n=1]", "{u}y", "{u}x[n=2]"}));
  EXPECT_EQ(root->NextElement(), nullptr);

  auto only_text = XmlElement::Parse("<r>text</r>");
  ASSERT_NE(only_text, nullptr);
  EXPECT_EQ(only_text->FirstElement(), nullptr);
}

struct BodyCase {
  const char* text;
  bool only_text;
  const char* body;
};

TEST(XmlParseTest, BodyTextOnlyForASingleTextChild) {
  // A CDATA section or a comment splits the character data for the parser, but the tree still
  // holds one text node, so those rows count as a single text child. BodyText is empty in the
  // false rows, so HasOnlyTextChild is what separates an element without text from one with mixed
  // content. Text made only of spaces counts as text.
  const BodyCase cases[] = {
      {"<a>hi</a>", true, "hi"},
      {"<a>x<![CDATA[y]]>z</a>", true, "xyz"},
      {"<a>x<!--c-->y</a>", true, "xy"},
      {"<a>  </a>", true, "  "},
      {"<a/>", false, ""},
      {"<a></a>", false, ""},
      {"<a>x<b/></a>", false, ""},
      {"<a><b/>x</a>", false, ""},
      {"<a><b>inner</b></a>", false, ""},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = XmlElement::Parse(c.text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->HasOnlyTextChild(), c.only_text);
    EXPECT_EQ(a->BodyText(), c.body);
  }
}

std::string Nested(size_t depth) {
  // Nested(2) gives "<e><e></e></e>", so the argument equals the depth of the innermost element.
  // Zero gives an empty string, which is not a document.
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<e>";
  for (size_t i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// A document of exactly `size` bytes: one element around filler text.
std::string OfSize(size_t size) { return "<a>" + std::string(size - 7, 'x') + "</a>"; }

// A root holding `count` copies of `child`.
std::string Repeated(const std::string& child, size_t count) {
  std::string text = "<r>";
  // The extra 7 covers "<r>" and "</r>". Reserving matters for the largest case, where the loop
  // appends more than four million children and would otherwise regrow the string many times.
  text.reserve(child.size() * count + 7);
  for (size_t i = 0; i < count; ++i) text += child;
  return text + "</r>";
}

// A root with `values` children of a short name each around a short text, as the largest real
// documents are written (tens of thousands of values).
std::string ManyValues(size_t values) {
  std::string text = "<r>";
  for (size_t i = 0; i < values; ++i) {
    // Names differ from child to child, so ManyValues(2) gives
    // "<r><perm_0>1</perm_0><perm_1>1</perm_1></r>" and the parser meets a new name for every
    // value.
    const std::string name = "perm_" + std::to_string(i);
    text += "<" + name + ">1</" + name + ">";
  }
  return text + "</r>";
}

// Elements long enough that the element count, not the memory budget, is the limit they meet.
const char kRoomyElement[] = "<bbbbbbbbbbb/>";

struct BadCase {
  const char* name;
  std::string text;
};

std::vector<BadCase> BadInputs() {
  // Each level refers ten times to the level below, so lol9 stands for 10^9 copies of a
  // three-letter text, about 3 GB, from less than a kilobyte of input. It must be refused without
  // being expanded.
  const std::string laughs =
      "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
      "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
      "<!ENTITY lol2 '&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;'>"
      "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>"
      "<!ENTITY lol4 '&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;'>"
      "<!ENTITY lol5 '&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;'>"
      "<!ENTITY lol6 '&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;'>"
      "<!ENTITY lol7 '&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;'>"
      "<!ENTITY lol8 '&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;'>"
      "<!ENTITY lol9 '&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;'>"
      "]><lolz>&lol9;</lolz>";
  // NulCharacter passes the length 10 because a string built from the bare literal would end at
  // the NUL and become "<a>x", which is refused for another reason. In DuplicateExpandedAttribute
  // the written names p:x and q:x differ, but both prefixes mean u, so the check has to compare
  // expanded names. PrefixOutOfScope declares p on a sibling, which must not reach p:c.
  // FourMillionEmptyElements is 4 * 4,194,302 + 7 = 16,777,215 bytes long.
  return {
      {"Empty", ""},
      {"NotXml", "hello"},
      {"Unclosed", "<a><b></b>"},
      {"MismatchedEnd", "<a></b>"},
      {"TwoRoots", "<a/><b/>"},
      {"TextAfterRoot", "<a/>x"},
      {"TruncatedTag", "<a x='1'"},
      {"UndeclaredElementPrefix", "<p:a/>"},
      {"UndeclaredAttributePrefix", "<a p:x='1'/>"},
      {"PrefixOutOfScope", "<a><b xmlns:p='u'/><p:c/></a>"},
      {"DuplicateAttribute", "<a x='1' x='2'/>"},
      {"DuplicateExpandedAttribute", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>"},
      {"BillionLaughs", laughs},
      {"PlainDoctype", "<!DOCTYPE a><a/>"},
      {"ExternalEntity", "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>"},
      {"UndefinedEntity", "<a>&foo;</a>"},
      {"NulCharacter", std::string("<a>x\0y</a>", 10)},
      {"ForbiddenCharReference", "<a>&#1;</a>"},
      {"InvalidUtf8Byte", "<a>\xFF\xFE</a>"},
      {"OverlongUtf8", "<a>\xC0\xAF</a>"},
      {"TruncatedUtf8", "<a>\xE2\x82</a>"},
      {"Utf8Surrogate", "<a>\xED\xA0\x80</a>"},
      {"InvalidUtf8InAttribute", "<a v='\x80'/>"},
      {"OneTooDeep", Nested(XmlElement::kMaxDepth + 1)},
      {"Nested100000Deep", Nested(100000)},
      {"OneByteTooLong", OfSize(XmlElement::kMaxTextBytes + 1)},
      {"DeclaredLatin1WithLatin1Bytes", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>"},
      {"DeclaredAsciiWithUtf8Invalid", "<?xml version='1.0' encoding='US-ASCII'?><a>\xFF</a>"},
      // The root and kMaxElements children.
      {"OneElementTooMany", Repeated(kRoomyElement, XmlElement::kMaxElements)},
      // 200,000 empty elements: under the count, but their tree would take 40 times the text.
      {"EmptyElementsBeyondTheMemoryBudget", Repeated("<b/>", 200000)},
      {"FourMillionEmptyElements", Repeated("<b/>", 4u * 1024u * 1024u - 2)},
  };
}

// Prints the name only, since the text of some cases is many megabytes long.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RefusesInput : public ::testing::TestWithParam<BadCase> {};

// A refusal can stop the parser in the middle of a document, with elements open and prefixes
// bound. The second document reuses the prefix p and sets the default namespace to v, so leftovers
// from the first would show in its dump: the element and its attribute must be in u and the child
// b in v.
TEST_P(RefusesInput, AndTheThreadParsesOnAfterwards) {
  EXPECT_EQ(XmlElement::Parse(GetParam().text), nullptr);
  // The thread's parser is reused: the next document must see fresh handlers and namespaces.
  EXPECT_EQ(ParseDump("<p:a xmlns:p='u' xmlns='v' p:x='1'>t<b/></p:a>"), "{u}a[{u}x=1]('t' {v}b)");
}

INSTANTIATE_TEST_SUITE_P(XmlParseTest, RefusesInput, ::testing::ValuesIn(BadInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Duplicates are found through the parser's name hashes, whose salt the reused parser keeps from
// document to document: with many names (the tables grow) the check must hold on every reuse.
TEST(XmlParseTest, AReusedParserStillRefusesDuplicateNames) {
  std::string distinct = "<a xmlns:p='u' xmlns:q='v'";
  // Adds x0 to x199, enough names to make the parser's tables grow beyond their first size.
  for (int i = 0; i < 200; ++i) distinct += " x" + std::to_string(i) + "='1'";
  // The second string only says whether the text is accepted: not empty means yes. In the first
  // row x0, p:x0 and q:x0 share a local name but have no namespace, u and v, so they are three
  // different attributes. The third row repeats p:x7 with q:x7 between, and the last one repeats a
  // name through two prefixes for u.
  const std::string cases[][2] = {
      {distinct + " p:x0='1' q:x0='1'/>", "ok"},
      {distinct + " x0='2'/>", ""},
      {distinct + " p:x7='1' q:x7='1' p:x7='2'/>", ""},
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", ""},
  };
  // Accepted and refused texts alternate on one thread, so the check runs after both kinds of
  // ending and on tables that have already grown.
  for (int round = 0; round < 50; ++round) {
    for (const auto& [text, accepted] : cases) {
      SCOPED_TRACE(round);
      // The message is cut to 40 characters because the long texts are over 1,600 bytes.
      EXPECT_EQ(XmlElement::Parse(text) != nullptr, !accepted.empty()) << text.substr(0, 40);
    }
  }
}

TEST(XmlParseTest, LimitsAreInclusive) {
  // Together with OneTooDeep, OneByteTooLong and OneElementTooMany in BadInputs, this test fixes
  // both sides of each limit; a change from "greater than" to "at least" in a check would fail
  // here.
  EXPECT_NE(XmlElement::Parse(Nested(XmlElement::kMaxDepth)), nullptr);
  auto largest = XmlElement::Parse(OfSize(XmlElement::kMaxTextBytes));
  ASSERT_NE(largest, nullptr);
  // The tags "<a>" and "</a>" take 7 bytes of the limit, which counts the whole text and not only
  // the content.
  EXPECT_EQ(largest->BodyText().size(), XmlElement::kMaxTextBytes - 7);
  auto most = XmlElement::Parse(Repeated(kRoomyElement, XmlElement::kMaxElements - 1));
  ASSERT_NE(most, nullptr);
  // The root is counted as an element too, so one less than the limit is left for its children.
  EXPECT_EQ(most->Children().size(), XmlElement::kMaxElements - 1);
}

TEST(XmlParseTest, DocumentsOfTheLargestRealSizeParse) {
  for (size_t values : {10000u, 60000u}) {
    SCOPED_TRACE(values);
    auto document = XmlElement::Parse(ManyValues(values));
    ASSERT_NE(document, nullptr);
    // The count and the last value together show that the tree reaches the end of the document and
    // was not cut short at a limit.
    EXPECT_EQ(document->Children().size(), values);
    EXPECT_EQ(document->Children().back()->AsElement()->BodyText(), "1");
  }
  // A whole small stanza of short elements is far inside the fixed allowance.
  EXPECT_NE(XmlElement::Parse(Repeated("<b/>", 10000)), nullptr);
}

TEST(XmlParseTest, ParseTakesOnlyTheGivenBytes) {
  const std::string text = "<a>x</a><b/>";
  // Eight bytes are exactly "<a>x</a>". Reading on to the end of the string would find <b/>, a
  // second root, and refuse the text.
  EXPECT_EQ(ParseDump(std::string_view(text).substr(0, 8)), "a('x')");
  // Seven bytes stop before the last ">", which is still there in memory behind the view and must
  // not be used.
  EXPECT_EQ(ParseDump(std::string_view(text).substr(0, 7)), "<no parse>");
}

TEST(XmlParseTest, ThreadsParseAtOnce) {
  // The names stay empty because these cases are looped over and do not become parameterised
  // tests.
  const ParseCase documents[] = {
      {"", "<iq xmlns='jabber:client' type='result' id='1'><yx xmlns='yx:kbs'><a>1</a></yx></iq>",
       "{jabber:client}iq[type=result id=1]({yx:kbs}yx({yx:kbs}a('1')))"},
      {"", "<p:a xmlns:p='u' p:x='&amp;'>x<![CDATA[y]]></p:a>", "{u}a[{u}x=&]('xy')"},
      {"", "<a><b xmlns='v'/></a>", "a({v}b)"},
  };
  // One tree is read by all the threads without a lock, which tests that Str and Attr on an
  // unchanging tree keep no hidden shared state.
  auto shared = XmlElement::Parse(documents[0].text);
  ASSERT_NE(shared, nullptr);
  const std::string shared_text = shared->Str();

  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Each thread writes only its own int, so counting needs no lock, and the result is asserted
  // once on the main thread.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding t puts neighbouring threads on different documents in the same round: thread 0
        // starts with document 0, thread 1 with document 1. State shared between parsers would
        // then mix unlike trees.
        const ParseCase& d = documents[(t + i) % 3];
        auto root = XmlElement::Parse(d.text);
        // The null check has to come first, as Dump takes a reference. The tree is also printed
        // and parsed again, so printing runs at the same time as parsing on other threads.
        if (root == nullptr || Dump(*root) != d.tree || ParseDump(root->Str()) != d.tree) {
          ++failures[t];
        }
        // A refusal in every round makes the thread's parser recover before its next document.
        if (XmlElement::Parse("<p:bad/>") != nullptr) ++failures[t];
        if (shared->Str() != shared_text || shared->Attr(QN_ID) != "1") ++failures[t];
      }
    });
  }
  // The joins must come before the counts are read, and also before the locals that the lambdas
  // capture by reference go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace yxxml
