// Which senders may answer a task, by the task's target and the signed-in user.
#include "tasks/sender_fits.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string_view>

using yxprop::FittingTargets;
using yxprop::TargetsFittingSender;
using yxprop::TargetKey;
using yxprop::SenderFits;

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

// What the task index finds: whether the target's key is among those the sender fits. The keys
// are written over those of the case before, as the task manager reuses their room.
bool FitsByIndex(std::string_view to, std::string_view from, std::string_view me) {
  static FittingTargets fitting;
  TargetsFittingSender(from, me, &fitting);
  for (size_t i = 0; i < fitting.count; ++i) {
    if (fitting.keys[i] == TargetKey(to)) return true;
  }
  return false;
}

class SenderFitsTest : public ::testing::TestWithParam<SenderCase> {};

// The rule and the index that the task manager looks answers up by decide alike.
TEST_P(SenderFitsTest, DecidesByTargetAndSender) {
  const SenderCase& c = GetParam();
  EXPECT_EQ(SenderFits(c.to, c.from, kMe), c.fits) << "to '" << c.to << "' from '" << c.from << "'";
  EXPECT_EQ(FitsByIndex(c.to, c.from, kMe), c.fits)
      << "index: to '" << c.to << "' from '" << c.from << "'";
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
  const SenderCase cases[] = {
      {"", "", true},
      {"", "example.com", false},
      {"", "alice@example.com", false},
      {"alice@example.com", "", false},
      {"bob@example.com", "bob@example.com", true},
      // No account, so no bare account for the server to answer for.
      {"example.com", "", false},
      {"@example.com", "", false},
      {"alice@", "", false},
  };
  for (const std::string_view me : {"", "@example.com", "alice@", "example.com"}) {
    for (const SenderCase& c : cases) {
      EXPECT_EQ(SenderFits(c.to, c.from, me), c.fits) << "to '" << c.to << "' from '" << c.from
                                                      << "' me '" << me << "'";
      EXPECT_EQ(FitsByIndex(c.to, c.from, me), c.fits) << "index: to '" << c.to << "' from '"
                                                       << c.from << "' me '" << me << "'";
    }
  }
}

TEST(SenderFitsWithFullUserId, UsesItsBareAccount) {
  constexpr std::string_view kFullMe = "alice@example.com/desk";
  const SenderCase cases[] = {
      {"", "alice@example.com/other", true},
      {"alice@example.com", "", true},
      {"", "example.com", true},
      {"alice@example.com/desk", "", false},
  };
  for (const SenderCase& c : cases) {
    EXPECT_EQ(SenderFits(c.to, c.from, kFullMe), c.fits) << "to '" << c.to << "' from '" << c.from << "'";
    EXPECT_EQ(FitsByIndex(c.to, c.from, kFullMe), c.fits)
        << "index: to '" << c.to << "' from '" << c.from << "'";
  }
}

}  // namespace
