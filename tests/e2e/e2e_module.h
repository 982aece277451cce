// The fixture of the end-to-end tests that run the module: the integration fixture
// (tests/module_test.h) with its query channel signed in to the private server as alice, so that
// the started module's channel goes online and asks for the ACL document; the fixture of those
// that need the bundled server's organisation service; and the helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_server.h"
#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "harness/xmpp_stanzas.h"
#include "host/yx_property.h"
#include "platform/code_page.h"
#include "module_test.h"
#include "node_entries.h"

namespace e2e {

using yxtest::Entries;
using yxtest::EntriesOf;

// The text of the first code 2 call `listener` heard, waiting up to five seconds for one;
// nullopt when none came.
inline std::optional<std::string> FirstAnswer(const yxdoubles::RecordingListener& listener) {
  if (!listener.WaitFor(2, 1, std::chrono::seconds(5))) return std::nullopt;
  for (const yxdoubles::ListenerCall& call : listener.Calls()) {
    if (call.code == 2) return call.text.value_or("<null>");
  }
  return std::nullopt;
}

class ModuleTest : public yxtest::ModuleTest {
 protected:
  // Skips without a configured server; the account must be set before the module makes its
  // channel.
  void SetUp() override {
    YX_E2E_SERVER_OR_SKIP(server_);
    h_.UseXmppServer(server_.Account("alice"));
    yxtest::ModuleTest::SetUp();
  }

  yxharness::XmppLink& Link() { return *static_cast<yxharness::XmppLink*>(h_.Channel()->Link()); }

  // Waits for a record of `kind` with `event` from position `from` on.
  bool WaitForEvent(const std::string& kind, int32_t event, uint64_t from = 0) {
    return h_.Records()
        .WaitFor(yxharness::KindWith(kind, {{"event", std::to_string(event)}}),
                 yxharness::kDefaultWait, from)
        .has_value();
  }
  // Waits for a record of `kind` with these fields from position `from` on.
  bool WaitForRecord(const std::string& kind,
                     std::vector<std::pair<std::string, std::string>> fields, uint64_t from = 0) {
    return h_.Records()
        .WaitFor(yxharness::KindWith(kind, std::move(fields)), yxharness::kDefaultWait, from)
        .has_value();
  }
  // The first day of the module (from position `from` on): the ACL document of the sign-in has
  // taken both roads. A failure says what the server answered to the ACL query.
  ::testing::AssertionResult WaitForSignInRoads(uint64_t from = 0) {
    if (WaitForEvent("core.SendEvent", 130, from) && WaitForEvent("core.FireEvent", 127, from)) {
      return ::testing::AssertionSuccess();
    }
    std::string acl = "no answer to the ACL query";
    for (const yxharness::Record& r : h_.Records().OfKind("xmpp.Acl", from)) {
      acl = "the ACL query was answered type=" + r.Text("type") + " condition=" +
            r.Text("condition") + " " + r.Text("text");
    }
    return ::testing::AssertionFailure() << "the day's roads were not taken: " << acl << "\n"
                                         << h_.Records().Dump();
  }

  // Asks the server (test control) to push `what` to this client.
  void AskForPush(const std::string& what, const std::string& more = "") {
    ASSERT_TRUE(Link().SendRaw("<iq type='set' id='push-" + what + "'><push xmlns='" +
                               std::string(yxharness::kNsControl) + "' what='" + what + "' " +
                               more + "/></iq>"));
  }

  std::string CorpValue(const char16_t* key) { return Value(false, key); }
  std::string AclValue(const char16_t* key) { return Value(true, key); }

  std::vector<yxharness::SentEvent> SentOf(int32_t eventId) {
    std::vector<yxharness::SentEvent> found;
    for (const yxharness::SentEvent& e : h_.Core().SentEvents()) {
      if (e.eventId == eventId) found.push_back(e);
    }
    return found;
  }

  Server server_;

 private:
  std::string Value(bool acl, const char16_t* key) {
    char16_t buffer[256] = {};
    const int32_t length = acl ? service_->GetAclValue(0, key, buffer, 256)
                               : service_->GetCorpValue(0, key, buffer, 256);
    if (length < 0) return "<" + std::to_string(length) + ">";
    return yxplatform::WideToUtf8(buffer);
  }
};

// The tests that need the bundled server's organisation service (tests/e2e/organisation/).
class OrganisationTest : public ModuleTest {
 protected:
  void SetUp() override {
    std::optional<Server> configured = Server::FromEnvironment();
    if (configured) YX_E2E_ORGANISATION_OR_SKIP(*configured);
    ModuleTest::SetUp();
  }
};

}  // namespace e2e
