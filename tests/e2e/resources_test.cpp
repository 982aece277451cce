// Resource lookups answered from the server's own session table: a contact signed in at a web
// and an ordinary place gets the ordinary one, a contact only on the web gets -10 with that
// place, and an offline contact gets -1 from an empty answer (not from the 3000 ms wait).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_module.h"

namespace {

class ResourcesTest : public e2e::ModuleTest {
 protected:
  int32_t Lookup(const std::string& user, std::string* name) {
    char16_t out[1024] = {};
    const std::u16string jid = yxplatform::Utf8ToWide(server_.Jid(user));
    const int32_t result = service_->GetContactResource(jid.c_str(), out);
    *name = yxplatform::WideToUtf8(out);
    return result;
  }
  std::string Place(const std::string& prefix) { return prefix + "-" + std::to_string(getpid()); }
};

TEST_F(ResourcesTest, LookupsFindThePlacesTheServerKnows) {
  e2e::Peer bobWeb(server_.Account("bob", "yxweb", "in the browser"));
  e2e::Peer bobDesk(server_.Account("bob", "yxprop", "at the desk"));
  e2e::Peer carolWeb(server_.Account("carol", "yxweb"));
  ASSERT_TRUE(bobWeb.Up() && bobDesk.Up() && carolWeb.Up());

  struct Case {
    const char* user;
    int32_t result;
    std::string name;
  };
  const Case cases[] = {
      {"bob", 0, Place("yxprop")},
      {"carol", -10, Place("yxweb")},
      {"dave", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const uint64_t from = h_.Records().Size();
    std::string name;
    EXPECT_EQ(Lookup(c.user, &name), c.result) << h_.Records().Dump();
    EXPECT_EQ(name, c.name);
    // The server answered: the list came as a delivery, the lookup did not time out.
    EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "3"}}), from),
              1u);
  }
}

TEST_F(ResourcesTest, OrdinaryPlaceIsWrittenIntoTheContactTreeWithItsStatus) {
  e2e::Peer bobDesk(server_.Account("bob", "yxprop", "at the desk"));
  ASSERT_TRUE(bobDesk.Up());
  const std::string full = server_.Jid("bob") + "/" + Place("yxprop");
  h_.Data().AddContact(yxplatform::Utf8ToWide(full));
  const uint64_t from = h_.Records().Size();
  std::string name;
  ASSERT_EQ(Lookup("bob", &name), 0);
  std::vector<yxharness::Record> lists;
  for (const yxharness::Record& r : h_.Records().OfKind("channel.Deliver", from)) {
    if (r.Text("type") == "3") lists.push_back(r);
  }
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Text("items"), full);
  const auto info = h_.Records().OfKind("data.SetInfo", from);
  ASSERT_EQ(info.size(), 1u) << h_.Records().Dump();
  EXPECT_EQ(info[0].Text("fullJid"), full);
  EXPECT_EQ(info[0].Text("label"), "at the desk");
}

}  // namespace
