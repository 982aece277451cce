// The harness's reading of XMPP addresses: node and domain compared after their preparation
// (letter case of any script, a final dot), the resource exactly; texts that name nobody read as
// none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/xmpp_address.h"

namespace {

using yxharness::SameAddress;
using yxharness::XmppAddress;

TEST(XmppAddressTest, AddressesCompareAsTheServerComparesThem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Bob@YX.TEST/p1", "bob@yx.test/p1", true},
      {"bob@yx.test/P1", "bob@yx.test/p1", false},
      {"bob@yx.test", "bob@yx.test/p1", false},
      {"bob@yx.test", "BOB@yx.test", true},
      {"\xc3\x96L@yx.test", "\xc3\xb6l@yx.test", true},  // ÖL and öl
      {"bob@yx.test.", "bob@yx.test", true},
      {"yx.test", "YX.Test", true},
      {"yx.test", "bob@yx.test", false},
      {"bob@yx.test/a@b/c", "BOB@yx.test/a@b/c", true},
      {"bob@yx.test/", "bob@yx.test", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Checked in both orders, because the comparison must be symmetric.
    EXPECT_EQ(SameAddress(c.a, c.b), c.same);
    EXPECT_EQ(SameAddress(c.b, c.a), c.same);
  }
}

TEST(XmppAddressTest, PartsArePreparedAndTextsThatNameNobodyReadAsNone) {
  const std::optional<XmppAddress> bob = XmppAddress::Parse("Bob@YX.TEST/Desk/2");
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->Node(), "bob");
  EXPECT_EQ(bob->Domain(), "yx.test");
  EXPECT_EQ(bob->Resource(), "Desk/2");
  EXPECT_EQ(bob->Bare(), "bob@yx.test");
  EXPECT_EQ(bob->Full(), "bob@yx.test/Desk/2");
  EXPECT_TRUE(bob->SameAccount(*XmppAddress::Parse("BOB@yx.test/other")));

  // In turn: no text, no domain, no node, no resource after the slash, a quote and a space in the
  // node, and a byte that is never valid UTF-8.
  for (const char* none : {"", "bob@", "@yx.test", "bob@yx.test/", "b\"ob@yx.test", "a b@yx.test",
                           "bob@yx.test/\xff"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(XmppAddress::Parse(none));
  }
  // A node of 1024 bytes is one over the 1023 that XMPP allows for each part.
  EXPECT_FALSE(XmppAddress::Parse(std::string(1024, 'a') + "@yx.test"));
}

}  // namespace
