// The property tree: ownership of attached nodes, the replacement rules, order and lookup.
// Leaks and double frees of replaced or cleared nodes show up under ASan/LSan.
#include "host/yx_property.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests build trees of CYXProperty nodes and check what each node holds. A node keeps two
// separate ordered collections, named text values and named child nodes, and finds entries in both
// by name. Children are made with new and handed to AddSubProperty, after which the tree decides
// when they are freed; the roots live on the stack and take their subtrees with them. Add and find
// calls report success as nonzero. The small helpers make numbered names and read back the order
// of the children.
std::u16string Numbered(const char16_t* stem, int i) {
  std::u16string text(stem);
  for (char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// Lists the names the children were attached under, in order. These can differ from a child's own
// GetName: a node named "second" attached as "a" is listed as "a".
std::vector<std::u16string> ChildNames(const CYXProperty& node) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) names.push_back(node.SubPropertyNameAt(i));
  return names;
}

TEST(YXPropertyTest, AttachedNodeIsFoundAndOwned) {
  CYXProperty root(ePropertyNode, u"yx:acl");
  auto* corp = new CYXProperty(ePropertyNode, u"corp");
  ASSERT_NE(root.AddSubProperty(u"corp", corp, 1), 0);
  // The child is filled after it was attached. This works because the tree holds this very node
  // and not a copy, as the pointer comparison below confirms.
  ASSERT_NE(corp->AddSubStrProperty(u"sn", u"42", 1), 0);
  auto* deep = new CYXProperty(ePropertyNode, u"deep");
  ASSERT_NE(corp->AddSubProperty(u"deep", deep, 1), 0);

  CYXProperty* found = nullptr;
  ASSERT_NE(root.FindSubProperty(u"corp", &found), 0);
  EXPECT_EQ(found, corp);
  EXPECT_EQ(found->GetType(), ePropertyNode);
  EXPECT_EQ(found->GetName(), u"corp");
  std::u16string sn;
  ASSERT_NE(found->FindSubStrValue(u"sn", sn), 0);
  EXPECT_EQ(sn, u"42");
  // The whole subtree goes with `root`; LSan reports it otherwise.
}

TEST(YXPropertyTest, MissingNamesLeaveOutputsUntouched) {
  CYXProperty root(ePropertyNode, u"root");
  root.AddSubStrProperty(u"a", u"1", 1);
  root.AddSubProperty(u"node", new CYXProperty(ePropertyNode, u"node"), 1);

  // A known non-null start value, so a failed lookup that cleared its output would be noticed.
  CYXProperty* sentinel = &root;
  EXPECT_EQ(root.FindSubProperty(u"a", &sentinel), 0);  // a value, not a child
  // Names match as a whole: "nod" does not find "node".
  EXPECT_EQ(root.FindSubProperty(u"nod", &sentinel), 0);
  EXPECT_EQ(root.FindSubProperty(nullptr, &sentinel), 0);
  EXPECT_EQ(sentinel, &root);
  // The output pointer may be null when the caller only wants to know whether the child exists.
  EXPECT_NE(root.FindSubProperty(u"node", nullptr), 0);

  std::u16string value = u"untouched";
  EXPECT_EQ(root.FindSubStrValue(u"node", value), 0);  // a child, not a value
  // Lookup is case-sensitive: only "a" was added.
  EXPECT_EQ(root.FindSubStrValue(u"A", value), 0);
  EXPECT_EQ(value, u"untouched");
}

// The tree takes charge of the new node whatever the flag says. With 1 it frees the old child and
// holds the new one; with 0 it frees the new one and returns 0. A caller must therefore not use or
// delete its node after a refusal for a taken name.
TEST(YXPropertyTest, ChildReplacementFollowsTheFlag) {
  struct Case {
    const char* label;
    int32_t replace;
    int32_t result;
    bool newOneHeld;
  };
  const Case cases[] = {
      {"replace frees the old child", 1, 1, true},
      {"no replace frees the new node", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CYXProperty root(ePropertyNode, u"root");
    auto* first = new CYXProperty(ePropertyNode, u"first");
    // Gives the old child a subtree of its own, so replacing it has to free more than one node.
    first->AddSubProperty(u"inner", new CYXProperty(ePropertyNode, u"inner"), 1);
    root.AddSubProperty(u"a", first, 1);
    root.AddSubProperty(u"b", new CYXProperty(ePropertyNode, u"b"), 1);
    auto* second = new CYXProperty(ePropertyNode, u"second");
    const CYXProperty* secondSeen = second;  // only compared, never used: it may be freed

    EXPECT_EQ(root.AddSubProperty(u"a", second, c.replace), c.result);

    CYXProperty* held = nullptr;
    ASSERT_NE(root.FindSubProperty(u"a", &held), 0);
    EXPECT_EQ(held == secondSeen, c.newOneHeld);
    EXPECT_EQ(held->GetName(), c.newOneHeld ? u"second" : u"first");
    // The replaced child keeps its place in the order.
    EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"a", u"b"}));
  }
}

TEST(YXPropertyTest, NodesThatCannotBeTakenAreRefused) {
  CYXProperty root(ePropertyNode, u"root");
  EXPECT_EQ(root.AddSubProperty(u"null", nullptr, 1), 0);
  // A node that held itself as a child would be deleted again by its own destructor.
  EXPECT_EQ(root.AddSubProperty(u"self", &root, 1), 0);  // not freed: `root` is on the stack
  EXPECT_EQ(root.SubPropertyCount(), 0u);

  // The very node held under a name, attached again: kept, not freed by its own replacement.
  auto* child = new CYXProperty(ePropertyNode, u"child");
  ASSERT_NE(root.AddSubProperty(u"child", child, 1), 0);
  // With the flag set, the usual rule would free the held child and then store the dangling
  // pointer; without it, the rule would free the rejected node, which is the same one. Both calls
  // have to notice the identical pointer first, and both report success.
  EXPECT_NE(root.AddSubProperty(u"child", child, 1), 0);
  EXPECT_NE(root.AddSubProperty(u"child", child, 0), 0);
  // Writes into the child after both calls, so ASan would report it if either had freed the node.
  EXPECT_NE(child->AddSubStrProperty(u"still", u"alive", 1), 0);
  EXPECT_EQ(root.SubPropertyCount(), 1u);
}

TEST(YXPropertyTest, ValueReplacementFollowsTheFlag) {
  CYXProperty node(ePropertyNode, u"acl");
  ASSERT_NE(node.AddSubStrProperty(u"k1", u"one", 1), 0);
  ASSERT_NE(node.AddSubStrProperty(u"k2", u"two", 1), 0);
  // The name is taken and the flag is 0, so the call fails and "one" stays, as the first entry
  // below shows.
  EXPECT_EQ(node.AddSubStrProperty(u"k1", u"kept out", 0), 0);
  EXPECT_NE(node.AddSubStrProperty(u"k2", u"", 1), 0);
  EXPECT_NE(node.AddSubStrProperty(u"k3", nullptr, 1), 0);  // a null value is the empty text

  ASSERT_EQ(node.StrValueCount(), 3u);
  EXPECT_EQ(node.StrValueAt(0), (std::pair<std::u16string, std::u16string>{u"k1", u"one"}));
  // The replaced value keeps position 1; it is not moved behind k3.
  EXPECT_EQ(node.StrValueAt(1), (std::pair<std::u16string, std::u16string>{u"k2", u""}));
  EXPECT_EQ(node.StrValueAt(2), (std::pair<std::u16string, std::u16string>{u"k3", u""}));
  std::u16string value = u"x";
  // An empty value still counts as found, so callers must go by the return value and not by the
  // text.
  ASSERT_NE(node.FindSubStrValue(u"k2", value), 0);
  EXPECT_EQ(value, u"");
}

TEST(YXPropertyTest, ManyEntriesStayInOrderAndFindable) {
  // Enough entries to grow the index several times, and names that share prefixes.
  constexpr int kCount = 3000;
  CYXProperty node(ePropertyNode, u"kbs");
  for (int i = 0; i < kCount; ++i) {
    // Both arguments point into temporaries that die at the end of the statement, so the node has
    // to copy the name and the value.
    ASSERT_NE(node.AddSubStrProperty(Numbered(u"key", i).c_str(), Numbered(u"v", i).c_str(), 1), 0);
    ASSERT_NE(node.AddSubProperty(Numbered(u"n", i).c_str(),
                                  new CYXProperty(ePropertyNode, Numbered(u"n", i).c_str()), 1),
              0);
  }
  ASSERT_EQ(node.StrValueCount(), static_cast<size_t>(kCount));
  ASSERT_EQ(node.SubPropertyCount(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    std::u16string value;
    ASSERT_NE(node.FindSubStrValue(Numbered(u"key", i).c_str(), value), 0) << i;
    EXPECT_EQ(value, Numbered(u"v", i));
    EXPECT_EQ(node.StrValueAt(static_cast<size_t>(i)).first, Numbered(u"key", i));
    CYXProperty* child = nullptr;
    ASSERT_NE(node.FindSubProperty(Numbered(u"n", i).c_str(), &child), 0) << i;
    // Lookup by name and access by position must lead to the same node, which ties the index to
    // the list for each of the 3000 entries.
    EXPECT_EQ(child, node.SubPropertyAt(static_cast<size_t>(i)));
  }
  std::u16string value;
  // The keys run from "key0" to "key2999", so "key3000" is the first one that was never added.
  EXPECT_EQ(node.FindSubStrValue(Numbered(u"key", kCount).c_str(), value), 0);
}

TEST(YXPropertyTest, ClearEmptiesAndTheNodeIsUsableAgain) {
  CYXProperty root(ePropertyNode, u"yx:acl");
  auto* acl = new CYXProperty(ePropertyNode, u"acl");
  acl->AddSubStrProperty(u"interval_time", u"60", 1);
  acl->AddSubProperty(u"nested", new CYXProperty(ePropertyNode, u"nested"), 1);
  root.AddSubProperty(u"acl", acl, 1);
  root.AddSubStrProperty(u"top", u"1", 1);

  // Frees the "acl" child along with "nested", so the acl pointer is dangling from here on and is
  // not used again.
  root.Clear();
  EXPECT_EQ(root.StrValueCount(), 0u);
  EXPECT_EQ(root.SubPropertyCount(), 0u);
  EXPECT_EQ(root.FindSubProperty(u"acl", nullptr), 0);
  std::u16string value;
  EXPECT_EQ(root.FindSubStrValue(u"top", value), 0);
  // The name belongs to the node itself and survives Clear.
  EXPECT_EQ(root.GetName(), u"yx:acl");

  // The names are free again; a stale index entry would point past the emptied lists.
  ASSERT_NE(root.AddSubStrProperty(u"top", u"2", 0), 0);
  ASSERT_NE(root.AddSubProperty(u"acl", new CYXProperty(ePropertyNode, u"acl"), 0), 0);
  ASSERT_NE(root.FindSubStrValue(u"top", value), 0);
  EXPECT_EQ(value, u"2");
  root.Clear();
  // The second call meets an already empty node; a child pointer left behind by the first would be
  // freed twice here.
  root.Clear();
}

TEST(YXPropertyTest, SwapContentsExchangesValuesAndChildrenOnly) {
  CYXProperty left(ePropertyNode, u"left");
  CYXProperty right(ePropertyNode, u"right");
  left.AddSubStrProperty(u"l", u"1", 1);
  auto* leftChild = new CYXProperty(ePropertyNode, u"lc");
  left.AddSubProperty(u"lc", leftChild, 1);
  right.AddSubStrProperty(u"r", u"2", 1);

  // Afterwards left holds only "r", and right holds "l" and the child "lc", while each node keeps
  // its own name.
  left.SwapContents(right);
  EXPECT_EQ(left.GetName(), u"left");
  EXPECT_EQ(right.GetName(), u"right");
  std::u16string value;
  EXPECT_NE(left.FindSubStrValue(u"r", value), 0);
  EXPECT_EQ(left.FindSubStrValue(u"l", value), 0);
  EXPECT_EQ(left.SubPropertyCount(), 0u);
  CYXProperty* child = nullptr;
  ASSERT_NE(right.FindSubProperty(u"lc", &child), 0);
  // The same address shows that the child changed owner without being copied or freed. It is now
  // released with right.
  EXPECT_EQ(child, leftChild);
  EXPECT_NE(right.FindSubStrValue(u"l", value), 0);

  // Each index went with its list: adding to both keeps lookups right.
  left.AddSubStrProperty(u"l2", u"3", 1);
  right.AddSubStrProperty(u"r2", u"4", 1);
  EXPECT_NE(left.FindSubStrValue(u"l2", value), 0);
  EXPECT_EQ(right.FindSubStrValue(u"l2", value), 0);
  EXPECT_NE(right.FindSubStrValue(u"r2", value), 0);
  // Swapping a node with itself must not lose anything; "r" is still found afterwards.
  left.SwapContents(left);
  EXPECT_NE(left.FindSubStrValue(u"r", value), 0);
}

}  // namespace
