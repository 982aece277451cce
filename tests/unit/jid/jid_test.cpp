// Reading an address into its parts, and comparing addresses with and without their resources.
#include "jid/jid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string_view>

using yxprop::Jid;

namespace {

struct ReadCase {
  std::string_view text;
  bool hasNode;
  std::string_view node;
  std::string_view domain;
  bool hasResource;
  std::string_view resource;
  std::string_view key;
};

TEST(JidTest, ReadsNodeDomainAndResource) {
  const ReadCase cases[] = {
      {"alice@example.com/desk", true, "alice", "example.com", true, "desk", "alice@example.com/desk"},
      {"alice@example.com", true, "alice", "example.com", false, "", "alice@example.com"},
      {"example.com", false, "", "example.com", false, "", "example.com"},
      {"example.com/admin", false, "", "example.com", true, "admin", "example.com/admin"},
      {"", false, "", "", false, "", ""},
      // Empty parts still count: "@domain" has a node, "user@domain/" a resource.
      {"@example.com", true, "", "example.com", false, "", "@example.com"},
      {"alice@", true, "alice", "", false, "", "alice@"},
      {"alice@example.com/", true, "alice", "example.com", true, "", "alice@example.com/"},
      {"@", true, "", "", false, "", "@"},
      {"/", false, "", "", true, "", "/"},
      // The first slash starts the resource, which keeps every later '@' and '/'.
      {"bob@example.com/a@b/c", true, "bob", "example.com", true, "a@b/c", "bob@example.com/a@b/c"},
      {"x/y@z", false, "", "x", true, "y@z", "x/y@z"},
      // The first at sign ends the node; the domain keeps the others.
      {"a@b@c", true, "a", "b@c", false, "", "a@b@c"},
      // The key folds ASCII letters of node and domain only.
      {"Alice@Example.COM/Desk", true, "Alice", "Example.COM", true, "Desk", "alice@example.com/Desk"},
      {"\xC3\x84@b", true, "\xC3\x84", "b", false, "", "\xC3\x84@b"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ReadCase& c = cases[i];
    const Jid jid(c.text);
    EXPECT_EQ(jid.HasNode(), c.hasNode) << c.text;
    EXPECT_EQ(jid.Node(), c.node) << c.text;
    EXPECT_EQ(jid.Domain(), c.domain) << c.text;
    EXPECT_EQ(jid.HasResource(), c.hasResource) << c.text;
    EXPECT_EQ(jid.Resource(), c.resource) << c.text;
    EXPECT_EQ(jid.Key(), c.key) << c.text;
    EXPECT_EQ(jid.IsEmpty(), c.text.empty()) << c.text;
  }
}

TEST(JidTest, BareAndDomainFormsDropTheirParts) {
  const Jid full("Alice@Example.com/desk");
  EXPECT_TRUE(full.ToBare().IsBare());
  EXPECT_EQ(full.ToBare().Key(), "alice@example.com");
  EXPECT_EQ(full.ToDomain().Key(), "example.com");
  EXPECT_FALSE(full.ToDomain().HasNode());
  // An at sign inside the domain stays in the domain form; it is not read again.
  EXPECT_EQ(Jid("a@b@c/r").ToDomain().Key(), "b@c");
  EXPECT_FALSE(Jid("a@b@c/r").ToDomain().Equals(Jid("b@c"), Jid::Compare::kWithResource));
  EXPECT_TRUE(Jid("alice@example.com").NamesUser());
  EXPECT_TRUE(Jid("alice@example.com/desk").NamesUser());
  EXPECT_FALSE(Jid("@example.com").NamesUser());
  EXPECT_FALSE(Jid("alice@").NamesUser());
  EXPECT_FALSE(Jid("example.com").NamesUser());
}

struct PairCase {
  std::string_view a;
  std::string_view b;
  bool same;      // with the resources
  bool sameBare;  // without them
};

// The task index files a target under its key: one key for one address.
TEST(JidTest, ComparesNodeAndDomainWithoutCaseAndResourceExactly) {
  const PairCase cases[] = {
      {"a@b", "A@B", true, true},
      {"a@b/R", "A@B/R", true, true},
      {"a@b/R", "a@b/r", false, true},
      {"a@b", "a@b/", false, true},
      {"a@b", "a@b/r", false, true},
      {"a@b", "b", false, false},
      {"", "", true, true},
      {"a@b", "a@bc", false, false},
      {"a@b@c", "A@B@C", true, true},
      {"x/y@z", "x/y@Z", false, true},
      {"a@b/c", "a@b/c/", false, true},
      // "@domain" names no account and is not the domain.
      {"@b", "b", false, false},
      {"@b/r", "b/r", false, false},
      // Only ASCII letters fold; other bytes compare exactly.
      {"\xC3\xA4@b", "\xC3\x84@b", false, false},
      {"[@b", "{@b", false, false},
  };
  for (const PairCase& c : cases) {
    const Jid a(c.a);
    const Jid b(c.b);
    EXPECT_EQ(a.Equals(b, Jid::Compare::kWithResource), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(b.Equals(a, Jid::Compare::kWithResource), c.same) << c.b << " vs " << c.a;
    EXPECT_EQ(a.Key() == b.Key(), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(a.Equals(b, Jid::Compare::kWithoutResource), c.sameBare) << c.a << " vs " << c.b;
    EXPECT_EQ(a.ToBare().Key() == b.ToBare().Key(), c.sameBare) << c.a << " vs " << c.b;
  }
}

}  // namespace
