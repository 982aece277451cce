// Building element trees by hand: names, attributes, text merging and the sibling links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "unit/xml/tree_dump.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

using testing::Dump;

// Builds small trees with SetAttr, AddText and AddElement, and in one test by parsing, then checks
// them in two ways. Dump reads Attributes() and Children(), so it shows order and merged text;
// WalkNames follows the FirstElement and NextElement links. A move can leave the child list right
// and the links wrong, so the move test uses both.
TEST(XmlElementTest, QualifiedNamesCompareBothParts) {
  struct Case {
    QName a, b;
    bool equal;
  };
  // The last row gives the same letters, "ua", when the two parts are joined, so an equality that
  // compared the joined text would fail on it.
  const Case cases[] = {
      {QName("u", "a"), QName("u", "a"), true},
      {QName("", "a"), QName("", "a"), true},
      {QName("u", "a"), QName("", "a"), false},
      {QName("u", "a"), QName("v", "a"), false},
      {QName("u", "a"), QName("u", "b"), false},
      {QName("ua", ""), QName("u", "a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.Merged() + " vs " + c.b.Merged());
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  EXPECT_EQ(QName("", "type").Merged(), "type");
  EXPECT_EQ(QName("yx:ad", "ad").Merged(), "{yx:ad}ad");
}

TEST(XmlElementTest, PredefinedNames) {
  EXPECT_EQ(QN_IQ, QName("jabber:client", "iq"));
  EXPECT_EQ(QN_TYPE, QName("", "type"));
  EXPECT_EQ(QN_ID, QName("", "id"));
  EXPECT_EQ(QN_FROM, QName("", "from"));
  EXPECT_EQ(QN_TO, QName("", "to"));
}

TEST(XmlElementTest, SetAttrReplacesInPlace) {
  XmlElement e(QName("", "e"));
  e.SetAttr(QName("", "a"), "1");
  e.SetAttr(QName("u", "a"), "2");
  e.SetAttr(QName("", "b"), "3");
  // The key is the whole name: this changes the plain a from 1 to 4 in its first slot and leaves
  // {u}a, added second, at 2.
  e.SetAttr(QName("", "a"), "4");
  EXPECT_EQ(Dump(e), "e[a=4 {u}a=2 b=3]");
  EXPECT_EQ(e.Attr(QName("u", "a")), "2");
}

TEST(XmlElementTest, AddTextMergesWithTheLastTextChild) {
  XmlElement e(QName("", "e"));
  // Empty text must leave no node behind, or an element without content would gain a text child.
  e.AddText("");
  EXPECT_TRUE(e.Children().empty());
  e.AddText("a");
  e.AddText("b");
  EXPECT_TRUE(e.HasOnlyTextChild());
  EXPECT_EQ(e.BodyText(), "ab");
  e.AddElement(std::make_unique<XmlElement>(QName("", "x")));
  e.AddText("c");
  e.AddText("d");
  EXPECT_EQ(Dump(e), "e('ab' x 'cd')");
  EXPECT_FALSE(e.HasOnlyTextChild());
  EXPECT_EQ(e.BodyText(), "");
  // Asking a node for the other kind is allowed: a text node gives null as an element, and an
  // element gives empty text.
  EXPECT_EQ(e.Children()[0]->AsElement(), nullptr);
  EXPECT_EQ(e.Children()[1]->Text(), "");
}

std::vector<std::string> WalkNames(const XmlElement& parent) {
  std::vector<std::string> names;
  for (const XmlElement* e = parent.FirstElement(); e != nullptr; e = e->NextElement()) {
    names.push_back(e->Name().LocalPart());
  }
  return names;
}

TEST(XmlElementTest, AddedElementsWalkInOrder) {
  XmlElement root(QName("", "r"));
  EXPECT_EQ(root.AddElement(nullptr), nullptr);
  root.AddText("t");
  XmlElement* b = root.AddElement(std::make_unique<XmlElement>(QName("", "b")));
  root.AddText("t");
  root.AddElement(std::make_unique<XmlElement>(QName("", "c")));
  // A grandchild, which must stay out of the walk over root although it is added between two of
  // root's children.
  b->AddElement(std::make_unique<XmlElement>(QName("", "inner")));
  root.AddElement(std::make_unique<XmlElement>(QName("", "d")));
  EXPECT_EQ(WalkNames(root), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(WalkNames(*b), (std::vector<std::string>{"inner"}));
  EXPECT_EQ(root.FirstNamed(QName("", "c"))->NextElement()->Name().LocalPart(), "d");
}

TEST(XmlElementTest, MovedElementKeepsItsChildrenLinked) {
  auto parsed = XmlElement::Parse("<r><a/>x<b/><c/></r>");
  ASSERT_NE(parsed, nullptr);
  XmlElement moved(std::move(*parsed));
  parsed.reset();  // the old element is gone; the children must point at `moved`
  EXPECT_EQ(WalkNames(moved), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(moved.NextElement(), nullptr);

  // An assigned element keeps its own place among its siblings and takes the new children.
  XmlElement holder(QName("", "h"));
  XmlElement* first = holder.AddElement(std::make_unique<XmlElement>(QName("", "first")));
  holder.AddElement(std::make_unique<XmlElement>(QName("", "second")));
  *first = std::move(moved);
  // The target takes the name r from its source, but its link to second survives even though the
  // source had no next sibling.
  EXPECT_EQ(WalkNames(holder), (std::vector<std::string>{"r", "second"}));
  EXPECT_EQ(WalkNames(*first), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Dump(holder), "h(r(a 'x' b c) second)");
}

}  // namespace
}  // namespace yxxml
