// The fixture of the end-to-end tests that run the module: the harness with its query channel
// signed in to the private server as alice, the module loaded and started (the channel then goes
// online and asks for the ACL document), and the helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_server.h"
#include "harness/harness.h"
#include "harness/xmpp_stanzas.h"
#include "host/yx_property.h"
#include "platform/code_page.h"

namespace e2e {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline Entries EntriesOf(const CYXProperty* node) {
  Entries entries;
  if (node == nullptr) return entries;
  for (size_t i = 0; i < node->StrValueCount(); ++i) {
    const auto& [name, value] = node->StrValueAt(i);
    entries.emplace_back(yxplatform::WideToUtf8(name), yxplatform::WideToUtf8(value));
  }
  return entries;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YX_E2E_SERVER_OR_SKIP(server_);
    h_.UseXmppServer(server_.Account("alice"));
    ASSERT_TRUE(h_.Load(YXPROP_MODULE_PATH)) << h_.LoadError();
    h_.Startup();
    service_ = h_.Service();
    ASSERT_NE(service_, nullptr);
    ASSERT_NE(h_.Channel(), nullptr) << h_.Records().Dump();
  }
  void TearDown() override { h_.Shutdown(); }

  yxharness::XmppLink& Link() { return *static_cast<yxharness::XmppLink*>(h_.Channel()->Link()); }

  // Waits for a record of `kind` with `event` from position `from` on.
  bool WaitForEvent(const std::string& kind, int32_t event, uint64_t from = 0) {
    return h_.Records()
        .WaitFor(yxharness::KindWith(kind, {{"event", std::to_string(event)}}),
                 yxharness::kDefaultWait, from)
        .has_value();
  }
  // The first day of the module: the ACL document of the sign-in has taken both roads.
  bool WaitForSignInRoads() {
    return WaitForEvent("core.SendEvent", 130) && WaitForEvent("core.FireEvent", 127);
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
  yxharness::Harness h_;
  IYXProp* service_ = nullptr;

 private:
  std::string Value(bool acl, const char16_t* key) {
    char16_t buffer[256] = {};
    const int32_t length = acl ? service_->GetAclValue(0, key, buffer, 256)
                               : service_->GetCorpValue(0, key, buffer, 256);
    if (length < 0) return "<" + std::to_string(length) + ">";
    return yxplatform::WideToUtf8(buffer);
  }
};

}  // namespace e2e
