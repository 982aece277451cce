// Reading a stanza's head without its tree: what routing reads, and the same acceptance as a
// full parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/stanza_head.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

const QName kKbs("yx:kbs", "yx");
const QName kAd("yx:ad", "ad");

struct HeadCase {
  const char* text;
  bool iq;
  const char* type;
  const char* id;
  const char* from;
  bool kbs;
  bool ad;
};

// Read one after another with one head: nothing of a stanza may stay for the next.
TEST(StanzaHeadTest, ReadsRootAttributesAndWatchedChildren) {
  const HeadCase cases[] = {
      {"<iq xmlns='jabber:client' type='result' id='a1' from='someone@example.com/a-long-place'>"
       "<yx xmlns='yx:kbs'><ad xmlns='yx:ad'/></yx></iq>",
       true, "result", "a1", "someone@example.com/a-long-place", true, false},
      // Grandchildren do not count; a prefixed attribute is not the plain one.
      {"<iq xmlns='jabber:client' xmlns:p='u' p:type='set' type='error'><x><ad xmlns='yx:ad'/>"
       "</x><p:ad/></iq>",
       true, "error", "", "", false, false},
      {"<k:iq xmlns:k='jabber:client' id='2'>text<ad xmlns='yx:ad'/>more<k:yx/></k:iq>", true, "",
       "2", "", false, true},
      {"<iq type='result' id='3'><yx xmlns='yx:kbs'/></iq>", false, "result", "3", "", true, false},
      {"<message xmlns='jabber:client' from='x'/>", false, "", "", "x", false, false},
      // A name that ends with a watched name, or one whose namespace begins with its namespace,
      // is another name.
      {"<xiq xmlns='jabber:client'><ayx xmlns='yx:kbs'/><xad xmlns='yx:ad'/><ax xmlns='yx:ad'/>"
       "</xiq>",
       false, "", "", "", false, false},
      {"<iq xmlns='jabber:clientx'><yx xmlns='yx:kbsx'/><ad xmlns='yx:a'/><ad xmlns='yx:ax'/>"
       "<yx xmlns='yx:kb'/></iq>",
       false, "", "", "", false, false},
  };
  StanzaHead::Borrowed head;
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(head->Read(c.text, {&kKbs, &kAd}));
    EXPECT_EQ(head->RootIs(QN_IQ), c.iq);
    EXPECT_EQ(head->Type(), c.type);
    EXPECT_EQ(head->Id(), c.id);
    EXPECT_EQ(head->From(), c.from);
    EXPECT_EQ(head->HasChild(0), c.kbs);
    EXPECT_EQ(head->HasChild(1), c.ad);
    EXPECT_FALSE(head->HasChild(2));
  }
}

std::string Repeated(const std::string& child, size_t count) {
  std::string text = "<r>";
  for (size_t i = 0; i < count; ++i) text += child;
  return text + "</r>";
}

std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<e>";
  for (size_t i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// A watched name without namespace is that local name alone.
TEST(StanzaHeadTest, WatchedNameWithoutNamespaceIsNotTheEndOfAnother) {
  const QName plain("", "yx");
  StanzaHead::Borrowed head;
  ASSERT_TRUE(head->Read("<r><ayx/></r>", {&plain}));
  EXPECT_FALSE(head->HasChild(0));
  ASSERT_TRUE(head->Read("<r><yx/></r>", {&plain}));
  EXPECT_TRUE(head->HasChild(0));
}

// A stanza of exactly the longest text is read and parsed; one byte more is refused by both.
TEST(StanzaHeadTest, TheLongestStanzaIsReadAndOneByteMoreIsNot) {
  const std::string open = "<iq xmlns='jabber:client' type='result' id='x'>";
  const std::string close = "</iq>";
  std::string text = open;
  text.append(XmlElement::kMaxTextBytes - open.size() - close.size(), 'a');
  text += close;
  ASSERT_EQ(text.size(), XmlElement::kMaxTextBytes);
  StanzaHead::Borrowed head;
  EXPECT_TRUE(head->Read(text, {}));
  EXPECT_EQ(head->Id(), "x");
  EXPECT_NE(XmlElement::Parse(text), nullptr);
  text.insert(open.size(), "a");
  EXPECT_FALSE(head->Read(text, {}));
  EXPECT_EQ(XmlElement::Parse(text), nullptr);
}

// Routing must not take what the full parse refuses (nor refuse what it takes): the limits and
// the memory budget are counted as if the tree were built.
TEST(StanzaHeadTest, AcceptsExactlyWhatParseAccepts) {
  const std::vector<std::string> texts = {
      "<iq xmlns='jabber:client' type='result' id='1'/>",
      "",
      "<a><b></b>",
      "<a/><b/>",
      "<p:a/>",
      "<a x='1' x='2'/>",
      "<!DOCTYPE a><a/>",
      "<a>&foo;</a>",
      "<a>\xFF\xFE</a>",
      Nested(XmlElement::kMaxDepth),
      Nested(XmlElement::kMaxDepth + 1),
      Repeated("<bbbbbbbbbbb/>", XmlElement::kMaxElements - 1),
      Repeated("<bbbbbbbbbbb/>", XmlElement::kMaxElements),
  };
  StanzaHead::Borrowed head;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 30) + " (" + std::to_string(text.size()) + " bytes)");
    const bool parsed = XmlElement::Parse(text) != nullptr;
    EXPECT_EQ(head->Read(text, {}), parsed);
  }
}

// The most copies of `child` in one root that Parse still takes (the memory budget's edge).
size_t BudgetEdge(const std::string& child) {
  size_t taken = 1;
  size_t refused = 400000;
  while (refused - taken > 1) {
    const size_t middle = (taken + refused) / 2;
    (XmlElement::Parse(Repeated(child, middle)) != nullptr ? taken : refused) = middle;
  }
  return taken;
}

// At the budget's edge, on both sides: elements, text nodes between them, and texts that a
// comment splits for Expat but that join into one node of the tree.
TEST(StanzaHeadTest, MeetsTheMemoryBudgetWhereParseDoes) {
  StanzaHead::Borrowed head;
  for (const std::string child : {"<b/>", "x<b/>", "x<!---->x<b/>"}) {
    SCOPED_TRACE(child);
    const size_t edge = BudgetEdge(child);
    ASSERT_LT(edge, 399999u);
    EXPECT_TRUE(head->Read(Repeated(child, edge), {}));
    EXPECT_FALSE(head->Read(Repeated(child, edge + 1), {}));
  }
}

}  // namespace
}  // namespace yxxml
