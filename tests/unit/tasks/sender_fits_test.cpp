// Which senders may answer a task, by the task's target and the signed-in user.
#include "tasks/sender_fits.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace {

constexpr std::string_view kMe = "alice@example.com";

struct SenderCase {
  std::string_view to;
  std::string_view from;
  bool fits;
};

void PrintTo(const SenderCase& c, std::ostream* os) {
  *os << "to '" << c.to << "' from '" << c.from << "'";
}

class SenderFitsTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SenderFitsTest, DecidesByTargetAndSender) {
  const SenderCase& c = GetParam();
  EXPECT_EQ(SenderFits(c.to, c.from, kMe), c.fits) << "to '" << c.to << "' from '" << c.from << "'";
}

INSTANTIATE_TEST_SUITE_P(
    ServerTarget, SenderFitsTest,
    ::testing::Values(
        // A task without target asks the user's own server: the server answers without from, or
        // with the domain, the bare account or one of its sessions.
        SenderCase{"", "", true}, SenderCase{"", "example.com", true},
        SenderCase{"", "EXAMPLE.com", true}, SenderCase{"", "alice@example.com", true},
        SenderCase{"", "Alice@Example.COM", true}, SenderCase{"", "alice@example.com/desk", true},
        SenderCase{"", "alice@example.com/any", true},
        // Anyone else does not.
        SenderCase{"", "mallory@example.com", false}, SenderCase{"", "other.org", false},
        SenderCase{"", "example.com/res", false}, SenderCase{"", "alice@other.org", false},
        SenderCase{"", "alice@example.co", false}, SenderCase{"", "example.com.evil", false},
        SenderCase{"", "conference.example.com", false},
        // "@domain" names no account and is not the domain either.
        SenderCase{"", "@example.com", false}, SenderCase{"", "@example.com/desk", false}));

INSTANTIATE_TEST_SUITE_P(
    PeerTarget, SenderFitsTest,
    ::testing::Values(SenderCase{"bob@example.com/phone", "bob@example.com/phone", true},
                      // User part and domain without regard to ASCII case, the resource exactly.
                      SenderCase{"bob@example.com/phone", "BOB@Example.COM/phone", true},
                      SenderCase{"bob@example.com/phone", "bob@example.com/Phone", false},
                      SenderCase{"bob@example.com/phone", "bob@example.com", false},
                      SenderCase{"bob@example.com/phone", "bob@example.com/phone2", false},
                      SenderCase{"bob@example.com/phone", "bob@example.com/", false},
                      SenderCase{"bob@example.com/phone", "", false},
                      SenderCase{"bob@example.com/phone", "mallory@example.com/phone", false},
                      SenderCase{"bob@example.com", "bob@example.com", true},
                      SenderCase{"bob@example.com", "Bob@EXAMPLE.com", true},
                      SenderCase{"bob@example.com", "bob@example.com/phone", false},
                      SenderCase{"bob@example.com", "", false},
                      SenderCase{"bob@example.com", "example.com", false},
                      SenderCase{"search.example.com", "search.example.com", true},
                      SenderCase{"search.example.com", "SEARCH.example.com", true},
                      SenderCase{"search.example.com", "", false},
                      SenderCase{"search.example.com", "example.com", false},
                      SenderCase{"search.example.com", "@search.example.com", false},
                      SenderCase{"@search.example.com", "search.example.com", false},
                      // A resource containing '@' or '/' belongs to the resource.
                      SenderCase{"bob@example.com/a@b/c", "bob@example.com/a@b/c", true},
                      SenderCase{"bob@example.com/a@b/c", "bob@example.com/a@B/c", false}));

INSTANTIATE_TEST_SUITE_P(OwnAccountTarget, SenderFitsTest,
                         ::testing::Values(
                             // The server answers for the user's own bare account without from.
                             SenderCase{"alice@example.com", "", true},
                             SenderCase{"ALICE@example.com", "", true},
                             SenderCase{"alice@example.com", "alice@example.com", true},
                             SenderCase{"alice@example.com", "alice@example.com/desk", false},
                             SenderCase{"alice@example.com", "example.com", false},
                             // A session of the user's own is a peer like any other.
                             SenderCase{"alice@example.com/desk", "", false},
                             SenderCase{"alice@example.com/", "", false},
                             SenderCase{"alice@example.com/desk", "alice@example.com/desk", true}));

TEST(SenderFitsWithoutKnownUser, OnlyAnswersWithoutSenderReachTheServerTarget) {
  EXPECT_TRUE(SenderFits("", "", ""));
  EXPECT_FALSE(SenderFits("", "example.com", ""));
  EXPECT_FALSE(SenderFits("", "alice@example.com", ""));
  EXPECT_FALSE(SenderFits("alice@example.com", "", ""));
  EXPECT_TRUE(SenderFits("bob@example.com", "bob@example.com", ""));
}

TEST(SenderFitsWithFullUserId, UsesItsBareAccount) {
  EXPECT_TRUE(SenderFits("", "alice@example.com/other", "alice@example.com/desk"));
  EXPECT_TRUE(SenderFits("alice@example.com", "", "alice@example.com/desk"));
  EXPECT_TRUE(SenderFits("", "example.com", "alice@example.com/desk"));
}

struct SameJidCase {
  std::string_view a;
  std::string_view b;
  bool same;
};

void PrintTo(const SameJidCase& c, std::ostream* os) { *os << "'" << c.a << "' '" << c.b << "'"; }

class SameJidTest : public ::testing::TestWithParam<SameJidCase> {};

// The index files a target under its key: one key for one address.
TEST_P(SameJidTest, ComparesUserAndDomainWithoutCaseAndResourceExactly) {
  const SameJidCase& c = GetParam();
  EXPECT_EQ(SameJid(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(SameJid(c.b, c.a), c.same) << c.b << " vs " << c.a;
  EXPECT_EQ(TargetKey(c.a) == TargetKey(c.b), c.same) << c.a << " vs " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SameJidTest,
    ::testing::Values(SameJidCase{"a@b", "A@B", true}, SameJidCase{"a@b/R", "A@B/R", true},
                      SameJidCase{"a@b/R", "a@b/r", false}, SameJidCase{"a@b", "a@b/", false},
                      SameJidCase{"a@b", "b", false}, SameJidCase{"", "", true},
                      SameJidCase{"a@b", "a@bc", false},
                      // The first slash starts the resource, the first at sign before it ends the
                      // user part.
                      SameJidCase{"a@b@c", "A@B@C", true}, SameJidCase{"x/y@z", "x/y@Z", false},
                      SameJidCase{"a@b/c", "a@b/c/", false},
                      // Only ASCII letters fold; other bytes compare exactly.
                      SameJidCase{"\xC3\xA4@b", "\xC3\x84@b", false},
                      SameJidCase{"[@b", "{@b", false}));

}  // namespace
