// Reading an ACL document into a property tree: which elements become nodes and which values,
// reading into nodes that already exist, and where the markup stands afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/markup.h"
#include "host/yx_property.h"

namespace {

using Values = std::vector<std::pair<std::u16string, std::u16string>>;

// The tests parse XML with CMarkup, let CYXProperty::InputFromXML turn the level the markup stands
// on into a tree, and compare that tree with expected lists. An element that has child elements
// becomes a sub-property, and one without becomes a string value of its parent. Names already in
// the tree are updated in place, so pointers to nodes survive a second load. Load does the calls
// in the order they need: set the document, find the top element, step into it, read, step out.
constexpr const char16_t* kAclDoc =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    u"<yx xmlns=\"yx:acl\">\n"
    u"  <acl>\n"
    u"    <interval_time>3600</interval_time>\n"
    u"    <send_file>1</send_file>\n"
    u"    <note> spaced &amp; kept </note>\n"
    u"    <empty/>\n"
    u"  </acl>\n"
    u"  <corp id=\"c-7\" name=\"Corp &quot;A&quot;\">\n"
    u"    <sn>2024-5</sn>\n"
    u"    <depts>\n"
    u"      <dept code=\"d1\"><head>ann</head></dept>\n"
    u"    </depts>\n"
    u"  </corp>\n"
    u"  <flag on=\"1\">text only</flag>\n"
    u"</yx>\n";

// Keeps the index order, so comparing with a list also checks the order in which the values were
// added.
Values ValuesOf(const CYXProperty& node) {
  Values values;
  for (size_t i = 0; i < node.StrValueCount(); ++i) values.push_back(node.StrValueAt(i));
  return values;
}

std::vector<std::u16string> ChildNames(const CYXProperty& node) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) {
    names.push_back(node.SubPropertyAt(i)->GetName());
  }
  return names;
}

// Gives the tree's own node, not a copy, so tests can compare addresses across loads. A missing
// name gives null.
CYXProperty* Child(const CYXProperty& node, const char16_t* name) {
  CYXProperty* child = nullptr;
  return node.FindSubProperty(name, &child) != 0 ? child : nullptr;
}

// Loads `text` into `root` the way the ACL store does: into the first top-level element.
void Load(CYXProperty& root, const char16_t* text) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(text));
  ASSERT_TRUE(markup.FindElem());
  // The top element itself makes no node: reading starts one level below it, and its xmlns does
  // not show up among the root's values.
  ASSERT_TRUE(markup.IntoElem());
  root.InputFromXML(&markup);
  // Succeeds only if the read came back up from every nested element it entered.
  EXPECT_TRUE(markup.OutOfElem());
}

TEST(InputFromXMLTest, AclDocumentBecomesTheTree) {
  CYXProperty root(ePropertyNode, u"yx:acl");
  Load(root, kAclDoc);

  EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"acl", u"corp"}));
  // An element without children is a value, its attributes dropped.
  EXPECT_EQ(ValuesOf(root), (Values{{u"flag", u"text only"}}));

  const CYXProperty* acl = Child(root, u"acl");
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->GetType(), ePropertyNode);
  // Entities are decoded, spaces around the text are kept, and an empty element still gives a
  // value, with empty text.
  EXPECT_EQ(ValuesOf(*acl), (Values{{u"interval_time", u"3600"},
                                    {u"send_file", u"1"},
                                    {u"note", u" spaced & kept "},
                                    {u"empty", u""}}));
  EXPECT_EQ(acl->SubPropertyCount(), 0u);

  const CYXProperty* corp = Child(root, u"corp");
  ASSERT_NE(corp, nullptr);
  // Attributes of a node element come first, then its leaf children, in document order.
  EXPECT_EQ(ValuesOf(*corp),
            (Values{{u"id", u"c-7"}, {u"name", u"Corp \"A\""}, {u"sn", u"2024-5"}}));
  const CYXProperty* depts = Child(*corp, u"depts");
  ASSERT_NE(depts, nullptr);
  const CYXProperty* dept = Child(*depts, u"dept");
  ASSERT_NE(dept, nullptr);
  EXPECT_EQ(dept->GetType(), ePropertyNode);
  // The head child makes dept a node, so its code attribute is kept, unlike the attribute of the
  // leaf element flag.
  EXPECT_EQ(ValuesOf(*dept), (Values{{u"code", u"d1"}, {u"head", u"ann"}}));
}

TEST(InputFromXMLTest, ExistingNodesAreReadIntoAndStayValid) {
  CYXProperty root(ePropertyNode, u"yx:acl");
  Load(root, kAclDoc);
  CYXProperty* corp = Child(root, u"corp");
  CYXProperty* acl = Child(root, u"acl");
  ASSERT_NE(corp, nullptr);
  ASSERT_NE(acl, nullptr);
  // Empties the node but leaves it in the root, so the next load has to fill this same object.
  acl->Clear();
  // A node that the second document does not mention; the load must leave it alone.
  root.AddSubProperty(u"addons", new CYXProperty(ePropertyNode, u"addons"), 1);

  // A second load without emptying the root, as an expiry reload does.
  Load(root,
       u"<yx><acl><interval_time>60</interval_time></acl>"
       u"<corp id=\"c-8\"><sn>2024-6</sn></corp></yx>");
  // Code that holds a node pointer across a reload relies on this identity.
  EXPECT_EQ(Child(root, u"corp"), corp);
  EXPECT_EQ(Child(root, u"acl"), acl);
  EXPECT_NE(Child(root, u"addons"), nullptr);
  EXPECT_EQ(ValuesOf(*acl), (Values{{u"interval_time", u"60"}}));
  // The corp node was not cleared, so id and sn are overwritten in their old places while name,
  // absent from the second document, keeps its value.
  EXPECT_EQ(ValuesOf(*corp),
            (Values{{u"id", u"c-8"}, {u"name", u"Corp \"A\""}, {u"sn", u"2024-6"}}));
  EXPECT_NE(Child(*corp, u"depts"), nullptr);
}

TEST(InputFromXMLTest, RepeatedElementsMergeAndTheLastValueWins) {
  CYXProperty root(ePropertyNode, u"r");
  // The second k overwrites the first. The second n is read into the node made by the first, which
  // adds b and c after a.
  Load(root, u"<r><k>1</k><n><a>1</a></n><k>2</k><n b=\"x\"><c>3</c></n></r>");
  EXPECT_EQ(ValuesOf(root), (Values{{u"k", u"2"}}));
  ASSERT_EQ(root.SubPropertyCount(), 1u);
  EXPECT_EQ(ValuesOf(*Child(root, u"n")), (Values{{u"a", u"1"}, {u"b", u"x"}, {u"c", u"3"}}));
}

TEST(InputFromXMLTest, ReadsFromTheCurrentPositionAndLeavesTheLastElementCurrent) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(u"<r><a>1</a><b>2</b><c>3</c><d><e/></d></r><!-- end -->"));
  ASSERT_TRUE(markup.FindElem());
  ASSERT_TRUE(markup.IntoElem());
  // Reading goes on with the sibling after the current element, so a itself is not read.
  ASSERT_TRUE(markup.FindElem(u"a"));

  CYXProperty node(ePropertyNode, u"n");
  EXPECT_EQ(node.InputFromXML(&markup), 4);  // b, c, d and its value e
  // The count above includes nested entries, but e belongs to the new node d and is not a value
  // here.
  EXPECT_EQ(ValuesOf(node), (Values{{u"b", u"2"}, {u"c", u"3"}}));
  EXPECT_EQ(markup.GetTagName(), u"d");
  EXPECT_FALSE(markup.FindElem());
  ASSERT_TRUE(markup.OutOfElem());
  EXPECT_EQ(markup.GetTagName(), u"r");

  // Nothing left at the level: nothing read.
  ASSERT_TRUE(markup.IntoElem());
  ASSERT_TRUE(markup.FindElem(u"d"));
  // The element d is the last one at its level, so there is no next sibling to read.
  EXPECT_EQ(node.InputFromXML(&markup), 0);
  EXPECT_EQ(node.InputFromXML(nullptr), 0);
}

TEST(InputFromXMLTest, AFailedDocumentReadsNothing) {
  CMarkup markup;
  EXPECT_FALSE(markup.SetDoc(u"<yx><acl>"));
  CYXProperty root(ePropertyNode, u"yx:acl");
  // A refused document leaves the markup without elements, so not even the acl element that was
  // opened is read.
  EXPECT_EQ(root.InputFromXML(&markup), 0);
  EXPECT_EQ(root.StrValueCount(), 0u);
  EXPECT_EQ(root.SubPropertyCount(), 0u);
}

TEST(InputFromXMLTest, LargeDocumentIsReadCompletely) {
  constexpr int kCount = 5000;
  std::u16string text = u"<yx><acl>";
  for (int i = 0; i < kCount; ++i) {
    std::u16string index;
    // The standard library makes narrow digits only; they are ASCII, so widening each char gives
    // the right UTF-16 unit.
    for (char c : std::to_string(i)) index.push_back(static_cast<char16_t>(c));
    text += u"<key" + index + u">value " + index + u"</key" + index + u">";
  }
  text += u"</acl></yx>";
  CYXProperty root(ePropertyNode, u"yx:acl");
  Load(root, text.c_str());
  const CYXProperty* acl = Child(root, u"acl");
  ASSERT_NE(acl, nullptr);
  // All the names differ, so none merge and the count must match exactly.
  ASSERT_EQ(acl->StrValueCount(), static_cast<size_t>(kCount));
  std::u16string value;
  ASSERT_NE(acl->FindSubStrValue(u"key4999", value), 0);
  EXPECT_EQ(value, u"value 4999");
  // Values keep document order and key numbers start at 0, so index and key number agree.
  EXPECT_EQ(acl->StrValueAt(1234).first, u"key1234");
}

}  // namespace
