// The bundled server's resource service (urn:yxprop:resources), which knows every place of every
// account whether or not it is a contact: a channel that asks it finds a contact named in any
// letter case, as the server compares addresses.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_module.h"
#include "e2e/e2e_tasks.h"

namespace {

class ResourceServiceTest : public e2e::OrganisationTest {
 protected:
  void SetUp() override {
    YX_E2E_SERVER_OR_SKIP(server_);
    YX_E2E_ORGANISATION_OR_SKIP(server_);
    yxharness::XmppAccount account = server_.Account("alice");
    account.resourcesFromService = true;
    h_.UseXmppServer(account);
    yxtest::ModuleTest::SetUp();
  }
};

TEST_F(ResourceServiceTest, ServiceFindsAContactInAnyLetterCase) {
  e2e::Peer dave(server_.Account("dave", "desk"));
  ASSERT_TRUE(dave.Up());
  const std::string place = "desk-" + std::to_string(getpid());
  for (const std::string& asked : {"dave@" + server_.domain, std::string("Dave@YX.Test")}) {
    SCOPED_TRACE(asked);
    const uint64_t from = h_.Records().Size();
    std::string name;
    EXPECT_EQ(e2e::ContactResource(h_, asked, &name), 0) << h_.Records().Dump();
    EXPECT_EQ(name, place);
    EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "3"}}), from),
              1u);
  }
}

}  // namespace
