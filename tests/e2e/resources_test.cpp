// Resource lookups answered from the presences the account receives, as a client knows its
// contacts' places: a contact signed in at a web and an ordinary place gets the ordinary one
// (named in any letter case), a contact only on the web gets -10 with that place, and an
// offline contact gets -1 from an empty answer (not from the 3000 ms wait).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e/e2e_module.h"

namespace {

class ResourcesTest : public e2e::ModuleTest {
 protected:
  int32_t Lookup(const std::string& user, std::string* name) {
    char16_t out[1024] = {};
    std::string text = server_.Jid(user);
    // The domain in capitals too, where the user is written so.
    if (user == "BOB") {
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::u16string jid = yxplatform::Utf8ToWide(text);
    const int32_t result = service_->GetContactResource(jid.c_str(), out);
    *name = yxplatform::WideToUtf8(out);
    return result;
  }
  std::string Place(const std::string& prefix) { return prefix + "-" + std::to_string(getpid()); }
  // The account knows a place once the contact's presence has reached it.
  bool Knows(const std::string& user, const std::string& prefix) {
    return WaitForRecord("xmpp.Presence", {{"from", server_.Jid(user) + "/" + Place(prefix)},
                                           {"type", "available"}});
  }
};

TEST_F(ResourcesTest, LookupsFindThePlacesTheServerKnows) {
  e2e::Peer bobWeb(server_.Account("bob", "yxweb", "in the browser"));
  e2e::Peer bobDesk(server_.Account("bob", "yxprop", "at the desk"));
  e2e::Peer carolWeb(server_.Account("carol", "yxweb"));
  ASSERT_TRUE(bobWeb.Up() && bobDesk.Up() && carolWeb.Up());
  ASSERT_TRUE(Knows("bob", "yxweb") && Knows("bob", "yxprop") && Knows("carol", "yxweb"))
      << h_.Records().Dump();

  struct Case {
    const char* user;
    int32_t result;
    std::string name;
  };
  const Case cases[] = {
      {"bob", 0, Place("yxprop")},
      {"BOB", 0, Place("yxprop")},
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
  ASSERT_TRUE(Knows("bob", "yxprop")) << h_.Records().Dump();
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
