// The places a client learns from presences: added and updated by available presences, removed
// by unavailable ones, listed best first (priority, then the order they came), found under any
// spelling of the contact's address; other presences change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/xmpp_presences.h"

namespace {

using yxharness::Place;
using yxharness::XmppPresences;

std::vector<std::string> Jids(const XmppPresences& presences, const std::string& contact) {
  std::vector<std::string> jids;
  for (const Place& place : presences.PlacesOf(contact)) jids.push_back(place.fullJid);
  return jids;
}

Place With(const std::string& status, const std::string& priority = "") {
  Place place;
  place.status = status;
  place.priority = priority;
  return place;
}

TEST(XmppPresencesTest, PlacesComeBestFirstAndGoWhenUnavailable) {
  XmppPresences presences;
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/web", "", With("browser")));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/desk", "", With("desk", "5")));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/phone", "", With("phone")));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/low", "", With("low", "-1")));
  EXPECT_EQ(Jids(presences, "bob@yx.test"),
            (std::vector<std::string>{"bob@yx.test/desk", "bob@yx.test/web", "bob@yx.test/phone",
                                      "bob@yx.test/low"}));
  // A new status keeps the place where it was; its text is the new one.
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/web", "", With("away now")));
  EXPECT_EQ(presences.PlacesOf("BOB@YX.TEST/any")[1].status, "away now");
  // Priority 300 is no priority (RFC 6121: -128 to 127) and counts as 0.
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/low", "", With("low", "300")));
  EXPECT_EQ(Jids(presences, "bob@yx.test").back(), "bob@yx.test/low");

  EXPECT_TRUE(presences.OnPresence("BOB@yx.test/desk", "unavailable", Place{}));
  EXPECT_FALSE(presences.OnPresence("bob@yx.test/desk", "unavailable", Place{}));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/phone", "error", Place{}));
  EXPECT_EQ(Jids(presences, "bob@yx.test"),
            (std::vector<std::string>{"bob@yx.test/web", "bob@yx.test/low"}));
  presences.Clear();
  EXPECT_EQ(presences.Count(), 0u);
  EXPECT_TRUE(presences.PlacesOf("bob@yx.test").empty());
}

TEST(XmppPresencesTest, PresencesThatNameNoPlaceChangeNothing) {
  XmppPresences presences;
  struct Case {
    const char* from;
    const char* type;
  };
  const Case cases[] = {
      {"bob@yx.test", ""},              // a bare address is no place
      {"bob@yx.test/desk", "subscribe"},
      {"bob@yx.test/desk", "probe"},
      {"", ""},
      {"bob@/desk", ""},
      {"carol@yx.test/desk", "unavailable"},  // never available
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.type);
    EXPECT_FALSE(presences.OnPresence(c.from, c.type, With("x")));
  }
  EXPECT_EQ(presences.Count(), 0u);
}

// A hostile server naming ever new places: the known ones stay, new ones beyond the bounds are
// not kept, and a place that goes makes room again.
TEST(XmppPresencesTest, NewPlacesBeyondTheBoundsAreNotKept) {
  XmppPresences presences;
  for (size_t i = 0; i < XmppPresences::kMaxPlaces; ++i) {
    ASSERT_TRUE(presences.OnPresence("bob@yx.test/p" + std::to_string(i), "", With("x")));
  }
  EXPECT_FALSE(presences.OnPresence("bob@yx.test/one-more", "", With("x")));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/p0", "", With("still here")));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/p1", "unavailable", Place{}));
  EXPECT_TRUE(presences.OnPresence("bob@yx.test/one-more", "", With("x")));
  EXPECT_EQ(presences.PlacesOf("bob@yx.test").size(), XmppPresences::kMaxPlaces);

  for (size_t i = 1; i < XmppPresences::kMaxAccounts; ++i) {
    ASSERT_TRUE(presences.OnPresence("u" + std::to_string(i) + "@yx.test/p", "", With("x")));
  }
  EXPECT_FALSE(presences.OnPresence("late@yx.test/p", "", With("x")));
  EXPECT_TRUE(presences.PlacesOf("late@yx.test").empty());
  EXPECT_TRUE(presences.OnPresence("u1@yx.test/second", "", With("x")));
}

}  // namespace
