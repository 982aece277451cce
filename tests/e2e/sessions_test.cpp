// The user signs out and in again (the channel's SignOut and SignIn, yxprop-host's signout and
// signin): the session ends with the host's word to the module (event 101 with code 6: the store
// is emptied), sends are refused while out, and the new session begins as a sign-in does (event
// 101 with code 4, the ACL query again). What the server answers to the ACL query is recorded:
// the bundled server's document takes the day's roads again; a server without an organisation
// service refuses it, which the record says (nothing reaches the module: an error is no
// document).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_module.h"
#include "host/host_events.h"

namespace {

class SessionsTest : public e2e::ModuleTest {
 protected:
  bool WaitForHostCode(int32_t code, uint64_t from) {
    return WaitForRecord("events.OnEvent", {{"event", std::to_string(kEventWithCode)},
                                            {"param1", std::to_string(code)}},
                         from);
  }
};

TEST_F(SessionsTest, SigningOutAndInAgainIsASignInForTheModule) {
  ASSERT_TRUE(WaitForRecord("xmpp.Acl", {}));
  // The first document's refresh is over before the store is emptied.
  if (server_.HasOrganisation()) {
    ASSERT_TRUE(WaitForSignInRoads());
  }
  uint64_t from = h_.Records().Size();
  Link().SignOut();
  ASSERT_TRUE(WaitForRecord("xmpp.SignedOut", {}, from)) << h_.Records().Dump();
  ASSERT_TRUE(WaitForHostCode(kCodeClearStore, from)) << h_.Records().Dump();
  EXPECT_EQ(CorpValue(u"sn"), "<-10>");
  EXPECT_EQ(service_->QueryKnowledgeBase(), -1);
  // Signed out on purpose: no attempt to sign in again.
  EXPECT_EQ(h_.Records().CountKind("xmpp.Retry", from), 0u);
  EXPECT_FALSE(Link().Lost());

  from = h_.Records().Size();
  Link().SignIn();
  ASSERT_TRUE(WaitForRecord("xmpp.SignedIn", {{"session", "2"}}, from)) << h_.Records().Dump();
  ASSERT_TRUE(WaitForHostCode(kCodeQueryMyUid, from)) << h_.Records().Dump();
  ASSERT_TRUE(WaitForRecord("xmpp.Acl", {}, from)) << h_.Records().Dump();
  if (server_.HasOrganisation()) {
    EXPECT_TRUE(WaitForSignInRoads(from));
    EXPECT_EQ(CorpValue(u"sn"), "S-1");
  } else {
    EXPECT_TRUE(WaitForRecord("xmpp.Acl", {{"type", "error"}, {"condition", "service-unavailable"}},
                              from))
        << h_.Records().Dump();
    EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "8"}}), from),
              0u);
  }
  EXPECT_EQ(service_->QueryKnowledgeBase(), 0);
}

// Signing in again while signed in ends the session first; the pause before a new attempt is
// only for sessions that were lost.
TEST_F(SessionsTest, SigningInWhileSignedInBeginsANewSessionAtOnce) {
  const uint64_t from = h_.Records().Size();
  Link().SignIn();
  ASSERT_TRUE(WaitForRecord("xmpp.SignedIn", {{"session", "2"}}, from)) << h_.Records().Dump();
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("xmpp.Retry", {{"in", "0"}}), from), 1u);
  EXPECT_EQ(Link().Sessions(), 2);
}

// The client signs in with the strongest mechanism the server offers: SCRAM where it is offered
// (ejabberd), PLAIN where it is all there is (the bundled Prosody).
TEST_F(SessionsTest, SignInUsesTheStrongestMechanismOffered) {
  const std::vector<yxharness::Record> signedIn = h_.Records().OfKind("xmpp.SignedIn");
  ASSERT_EQ(signedIn.size(), 1u) << h_.Records().Dump();
  const std::string offered = signedIn[0].Text("mechanisms");
  const std::string used = signedIn[0].Text("mechanism");
  for (const char* strongest : {"SCRAM-SHA-512", "SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN"}) {
    if (("," + offered + ",").find("," + std::string(strongest) + ",") != std::string::npos) {
      EXPECT_EQ(used, strongest) << offered;
      return;
    }
  }
  ADD_FAILURE() << "no known mechanism offered: " << offered;
}

}  // namespace
