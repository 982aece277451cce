// Stanzas are read as one stream by a reused parser: each text must still be taken or refused
// exactly as a document of its own would be, whatever came before it in the stream, and a text
// that is refused (not well-formed, not complete, too deep, too large, a DOCTYPE, bytes that are
// not the UTF-8 it is read as) or that the stream cannot take as a whole (a declaration, a
// comment before the root, anything after it) must leave the next stanza read correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "unit/xml/tree_dump.h"
#include "xml/stanza_head.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

using testing::ParseDump;

constexpr char kNoParse[] = "<no parse>";
// Taken, whatever its tree (a long or deep one).
constexpr char kTaken[] = "<taken>";

std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<e>";
  for (size_t i = 0; i < depth; ++i) text += "</e>";
  return text;
}

std::string Repeated(const std::string& child, size_t count) {
  std::string text = "<r>";
  for (size_t i = 0; i < count; ++i) text += child;
  return text + "</r>";
}

struct StreamCase {
  const char* name;
  std::string text;
  std::string tree;  // its dump; kNoParse when refused
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> Cases() {
  return {
      {"Plain", "<a x='1'>t<b/></a>", "a[x=1]('t' b)"},
      {"TrailingWhiteSpace", "<a/>\r\n \t", "a"},
      {"TrailingCarriageReturn", "<a>x</a>\r", "a('x')"},
      {"TrailingComment", "<a/><!-- c -->", "a"},
      {"TrailingInstruction", "<a/><?pi x?>", "a"},
      {"TrailingText", "<a/>x", kNoParse},
      {"TrailingPartialTag", "<a/><b", kNoParse},
      {"TrailingPartialReference", "<a/>&am", kNoParse},
      {"SecondRoot", "<a/><b/>", kNoParse},
      {"SecondRootUnclosed", "<a/><b>", kNoParse},
      {"ClosesTheStream", "<a/></stanzas>", kNoParse},
      {"EndTagFirst", "</stanzas><a/>", kNoParse},
      {"EndTagOnly", "</stanzas>", kNoParse},
      {"Unclosed", "<a><b></b>", kNoParse},
      {"PartialStartTag", "<a x='1'", kNoParse},
      {"PartialName", "<a", kNoParse},
      {"MismatchedEnd", "<a></b>", kNoParse},
      {"DeclarationFirst", "<?xml version='1.0'?><a/>", "a"},
      {"DeclaredLatin1ReadAsUtf8", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>",
       "a('\xC3\xA9')"},
      {"DeclaredLatin1WithLatin1Byte", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
       kNoParse},
      {"DeclarationAfterRoot", "<a/><?xml version='1.0'?>", kNoParse},
      {"LeadingWhiteSpace", " \n<a/>", "a"},
      {"LeadingComment", "<!--c--><a/>", "a"},
      {"LeadingByteOrderMark", "\xEF\xBB\xBF<a/>", "a"},
      {"Doctype", "<!DOCTYPE a><a/>", kNoParse},
      {"DoctypeInside", "<a><!DOCTYPE a></a>", kNoParse},
      {"DoctypeAfterRoot", "<a/><!DOCTYPE a>", kNoParse},
      {"EntityDeclaration", "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", kNoParse},
      {"UndefinedEntity", "<a>&x;</a>", kNoParse},
      {"References", "<a>&amp;&#65;&#x42;</a>", "a('&AB')"},
      {"Cdata", "<a><![CDATA[<x>]]></a>", "a('<x>')"},
      {"InvalidUtf8", "<a>\xFF</a>", kNoParse},
      {"InvalidUtf8InName", "<a\xC3\x28/>", kNoParse},
      {"NulCharacter", std::string("<a>x\0y</a>", 10), kNoParse},
      {"UndeclaredPrefix", "<p:a/>", kNoParse},
      {"DuplicateAttribute", "<a x='1' x='2'/>", kNoParse},
      {"DeepestAllowed", Nested(XmlElement::kMaxDepth), kTaken},
      {"OneTooDeep", Nested(XmlElement::kMaxDepth + 1), kNoParse},
      {"OneElementTooMany", Repeated("<bbbbbbbbbbb/>", XmlElement::kMaxElements), kNoParse},
      {"BeyondTheMemoryBudget", Repeated("<b/>", 200000), kNoParse},
      {"OneByteTooLong",
       "<a>" + std::string(XmlElement::kMaxTextBytes - 6, 'x') + "</a>", kNoParse},
      {"Empty", "", kNoParse},
      {"WhiteSpaceOnly", "  ", kNoParse},
      {"PrefixDeclared", "<p:a xmlns:p='u' p:x='1'/>", "{u}a[{u}x=1]"},
      {"DefaultNamespace", "<a xmlns='u'><b/></a>", "{u}a({u}b)"},
  };
}

// What Parse makes of `text`, in the terms of a case.
std::string Outcome(std::string_view text, const std::string& expected) {
  const std::unique_ptr<XmlElement> root = XmlElement::Parse(text);
  if (root == nullptr) return kNoParse;
  return expected == kTaken ? kTaken : testing::Dump(*root);
}

// A stanza that needs everything the stream must have kept straight: namespaces of its own only,
// names the stream has seen in other places, a duplicate check that still works.
void ExpectStreamReadsOn() {
  EXPECT_EQ(ParseDump("<q:a xmlns:q='v' xmlns='w' q:x='1' x='2'>t<b/><a/></q:a>"),
            "{v}a[{v}x=1 x=2]('t' {w}b {w}a)");
  EXPECT_EQ(ParseDump("<p:a/>"), kNoParse);
  EXPECT_EQ(ParseDump("<a x='1' x='2'/>"), kNoParse);
  EXPECT_EQ(ParseDump("<b/>"), "b");
}

class StreamedStanza : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedStanza, IsReadAsAloneAndTheNextStanzaReadsOn) {
  const StreamCase& c = GetParam();
  // In a stream that has already read stanzas, and as the first one after a refused text.
  for (const char* before : {"<x:a xmlns:x='u'><b x='1'/></x:a>", "<"}) {
    SCOPED_TRACE(before);
    ParseDump(before);
    EXPECT_EQ(Outcome(c.text, c.tree), c.tree);
    ExpectStreamReadsOn();
    StanzaHead::Borrowed head;
    EXPECT_EQ(head->Read(c.text, {}), c.tree != kNoParse);
    ExpectStreamReadsOn();
  }
}

INSTANTIATE_TEST_SUITE_P(StanzaStreamTest, StreamedStanza, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every case after every other, forwards and backwards, in one stream: each gets what it gets
// alone.
TEST(StanzaStreamTest, EveryOrderGivesEveryStanzaItsOwnResult) {
  std::vector<StreamCase> cases;
  for (StreamCase& c : Cases()) {
    if (c.text.size() < 4096) cases.push_back(std::move(c));
  }
  for (int round = 0; round < 2; ++round) {
    for (const StreamCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Outcome(c.text, c.tree), c.tree);
      StanzaHead::Borrowed head;
      EXPECT_EQ(head->Read(c.text, {}), c.tree != kNoParse);
    }
    std::reverse(cases.begin(), cases.end());
  }
}

// What a head reads of a stanza after stanzas that set other values, or none.
TEST(StanzaStreamTest, HeadsReadEachStanzaAfresh) {
  const QName kb("yx:kbs", "yx");
  StanzaHead::Borrowed head;
  ASSERT_TRUE(head->Read(
      "<iq xmlns='jabber:client' type='result' id='1' from='a@b'><yx xmlns='yx:kbs'/></iq>",
      {&kb}));
  ASSERT_TRUE(head->HasChild(0));
  // Read alone (a declaration first), then in the stream again.
  for (const std::string prefix : {"<?xml version='1.0'?>", ""}) {
    SCOPED_TRACE(prefix);
    ASSERT_TRUE(head->Read(prefix + "<iq xmlns='jabber:client' type='set'><q/></iq>", {&kb}));
    EXPECT_TRUE(head->RootIs(QN_IQ));
    EXPECT_EQ(head->Type(), "set");
    EXPECT_EQ(head->Id(), "");
    EXPECT_EQ(head->From(), "");
    EXPECT_FALSE(head->HasChild(0));
  }
  // A stanza the stream takes and then finds followed by a comment is read alone: what the
  // stream's reading kept of it is not counted twice.
  ASSERT_TRUE(head->Read(
      "<iq xmlns='jabber:client' type='get' id='2'><yx xmlns='yx:kbs'/></iq><!--c-->", {&kb}));
  EXPECT_EQ(head->Type(), "get");
  EXPECT_EQ(head->Id(), "2");
  EXPECT_TRUE(head->HasChild(0));
}

// A long stream of stanzas with ever new names: the stream starts anew as it grows, and every
// stanza reads whole and right.
TEST(StanzaStreamTest, ALongStreamOfNewNamesReadsEveryStanza) {
  size_t bytes = 0;
  for (int i = 0; bytes < 3u * 256u * 1024u; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string text = "<" + name + " xmlns:p" + std::to_string(i) + "='u" +
                             std::to_string(i) + "' a" + std::to_string(i) + "='v'><p" +
                             std::to_string(i) + ":c/></" + name + ">";
    bytes += text.size();
    ASSERT_EQ(ParseDump(text), name + "[a" + std::to_string(i) + "=v]({u" + std::to_string(i) +
                                   "}c)")
        << i;
  }
  ExpectStreamReadsOn();
}

}  // namespace
}  // namespace yxxml
