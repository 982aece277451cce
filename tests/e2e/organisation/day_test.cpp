// The module's day against the real server: the ACL document asked for at sign-in takes both
// roads (125 → advertisement → 130; 126 → request 23 and the knowledge-base query → 127), the
// values read back, a refresh, a pushed document with a new serial, and the server's pushes (an
// advertisement, the sign-off bind, the sync settings).
#include <gtest/gtest.h>

#include "e2e/e2e_module.h"

namespace {

using e2e::Entries;

class DayTest : public e2e::OrganisationTest {};

TEST_F(DayTest, SignInDocumentTakesBothRoadsAndValuesReadBack) {
  ASSERT_TRUE(WaitForSignInRoads()) << h_.Records().Dump();

  const auto ads = SentOf(130);
  ASSERT_EQ(ads.size(), 1u);
  ASSERT_TRUE(ads[0].text);
  // The server's serialiser wrote it: its attribute order and its namespace declaration.
  EXPECT_NE(ads[0].text->find("xmlns=\"yx:ad\""), std::string::npos) << *ads[0].text;
  EXPECT_NE(ads[0].text->find("Spring sale"), std::string::npos) << *ads[0].text;
  EXPECT_NE(ads[0].text->find("v=\"1.0.0\""), std::string::npos) << *ads[0].text;
  EXPECT_EQ(h_.Records().CountKind("channel.SendKindQuery"), 1u);
  EXPECT_TRUE(WaitForEvent("core.FireEvent", 126));

  EXPECT_EQ(AclValue(u"interval_time"), "600");
  EXPECT_EQ(AclValue(u"greeting"), "Grüß Gott");
  EXPECT_EQ(CorpValue(u"sn"), "S-1");
  CYXProperty* kbs = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &kbs), 0);
  EXPECT_EQ(e2e::EntriesOf(kbs),
            (Entries{{"wiki", "https://wiki." + server_.domain + "/"}, {"faq", "Häufige Fragen"}}));
}

TEST_F(DayTest, RefreshAsksForTheAdvertisementAgainAndANewSerialForTheListAgain) {
  ASSERT_TRUE(WaitForSignInRoads());

  // A refresh of the same document: 125 and a second advertisement, the serial unchanged.
  uint64_t from = h_.Records().Size();
  h_.DeliverEvent(124);
  ASSERT_TRUE(WaitForEvent("core.SendEvent", 130, from)) << h_.Records().Dump();
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                       from));
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", "126"}}), from),
            0u);

  // The server pushes a document with a new serial: both roads again, new values.
  from = h_.Records().Size();
  AskForPush("acl");
  ASSERT_TRUE(WaitForEvent("core.FireEvent", 127, from)) << h_.Records().Dump();
  EXPECT_EQ(CorpValue(u"sn"), "S-2");
  EXPECT_EQ(AclValue(u"file_transfer"), "0");
}

TEST_F(DayTest, ServerPushesReachTheHost) {
  ASSERT_TRUE(WaitForSignInRoads());
  const uint64_t from = h_.Records().Size();

  AskForPush("ad");
  ASSERT_TRUE(WaitForEvent("core.SendEvent", 130, from)) << h_.Records().Dump();
  EXPECT_EQ(SentOf(130).size(), 2u);

  AskForPush("bind-off", "msg='Signed in elsewhere'");
  ASSERT_TRUE(WaitForEvent("core.SendEvent", 111, from)) << h_.Records().Dump();
  const auto offs = SentOf(111);
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0].wideText, std::u16string(u"Signed in elsewhere"));

  AskForPush("sync");
  ASSERT_TRUE(WaitForEvent("core.SendEvent", 713, from)) << h_.Records().Dump();
  EXPECT_EQ(SentOf(713).at(0).text, std::string("theme=dark"));

  // Each push was taken, so the server got an empty result and none was refused.
  EXPECT_EQ(h_.Records().CountKind("xmpp.Refused", from), 0u);
}

}  // namespace
