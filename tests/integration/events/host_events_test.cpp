// The service's reactions to host events, delivered through the host's event manager: which
// events empty the property store, which run the refresh, which send follow-up queries, and
// that every event is answered with 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "module_test.h"

namespace {

using yxharness::ChannelCall;
using yxharness::ChannelOp;
using yxharness::Harness;

// The serial 42 is what LoadAcl and the event table compare against, so changing it here means
// changing those expectations too.
constexpr const char* kAclDocument =
    "<yx xmlns='yx:acl'>"
    "<acl><interval_time>86400</interval_time><chat>1</chat></acl>"
    "<corp><sn>42</sn><name>Example</name></corp>"
    "</yx>";

// The tests share one pattern: note how many calls, fired events or records exist, deliver an
// event, then compare only what was added after that point. The helpers taking `from` cut off the
// earlier part, so loading a document beforehand does not disturb the comparison.
class HostEventsTest : public yxtest::LoadedModuleTest {
 protected:
  // The check here is EXPECT because ASSERT cannot be used in a function that returns a value. It
  // does not stop the test, so callers assert on the returned pointer themselves.
  IYXProp* Start() {
    h_.Startup();
    IYXProp* service = h_.Service();
    EXPECT_NE(service, nullptr);
    return service;
  }

  // Delivers the ACL document and waits until its refresh (and what it fired) has ended.
  void LoadAcl() {
    // A failed ASSERT leaves only LoadAcl, not the test that called it.
    ASSERT_NE(h_.Channel(), nullptr);
    // Taken before the delivery, so that the notification of an earlier load cannot satisfy the
    // wait below.
    const uint64_t from = h_.Records().Size();
    h_.Channel()->DeliverTextAndWait(8, kAclDocument);
    ASSERT_TRUE(
        h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait, from));
    ASSERT_EQ(Serial(), "42");
  }

  // The corporation serial as GetCorpValue reads it; "<missing>" for -10.
  std::string Serial() {
    // A result of zero or more is used as the number of characters: for the document above it is
    // 2, giving "42". Each char16_t is narrowed to char, which keeps the text intact only for
    // ASCII serials.
    char16_t buffer[64] = {};
    const int32_t length = h_.Service()->GetCorpValue(0, u"sn", buffer, 64);
    if (length == -10) return "<missing>";
    if (length < 0) return "<error " + std::to_string(length) + ">";
    return std::string(buffer, buffer + length);
  }

  std::vector<ChannelCall> Calls() {
    // Without a channel the list is empty, so the call is also valid in a test that runs with
    // none.
    return h_.Channel() ? h_.Channel()->Calls() : std::vector<ChannelCall>{};
  }
  // Order is kept, so comparing the result checks the sequence of sends as well as their number.
  // If nothing was added after `from`, it is empty.
  static std::vector<ChannelOp> OpsFrom(const std::vector<ChannelCall>& calls, size_t from) {
    std::vector<ChannelOp> ops;
    for (size_t i = from; i < calls.size(); ++i) ops.push_back(calls[i].op);
    return ops;
  }
  std::vector<int32_t> FiredFrom(size_t from) {
    std::vector<int32_t> ids;
    const auto fired = h_.Core().FiredEvents();
    for (size_t i = from; i < fired.size(); ++i) ids.push_back(fired[i].eventId);
    return ids;
  }
};

TEST_F(HostEventsTest, EachEventHasItsReactionAndEveryOneAnswersZero) {
  // `sends` and `fired` are complete ordered lists: an extra, missing or swapped entry fails the
  // case.
  struct Case {
    int32_t eventId;
    int32_t param1;
    int32_t param2;
    std::vector<ChannelOp> sends;
    bool emptiesStore;
    std::vector<int32_t> fired;
  } const cases[] = {
      {100, 0, 0, {}, true, {}},
      {100, -5, 9, {}, true, {}},
      {101, 6, 0, {}, true, {}},
      {101, 4, 0, {}, false, {}},
      {101, 5, 0, {}, false, {}},
      {101, 5, 6, {}, false, {}},
      {101, 0, 0, {}, false, {}},
      {101, 7, 4, {}, false, {}},
      // The refresh reloads the same document: 125 follows, the serial did not change.
      {124, 0, 0, {ChannelOp::kSendElementQuery}, false, {125}},
      {125, 0, 0, {ChannelOp::kSendElementQuery}, false, {}},
      {125, 3, 3, {ChannelOp::kSendElementQuery}, false, {}},
      {126, 0, 0, {ChannelOp::kSendKindQuery, ChannelOp::kSendQuery}, false, {}},
      {0, 0, 0, {}, false, {}},
      {-100, 6, 0, {}, false, {}},
      {99, 6, 0, {}, false, {}},
      {102, 6, 0, {}, false, {}},
      {123, 0, 0, {}, false, {}},
      {127, 0, 0, {}, false, {}},
      {130, 0, 0, {}, false, {}},
      {713, 0, 0, {}, false, {}},
  };
  ASSERT_NE(Start(), nullptr);
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.eventId) + "(" + std::to_string(c.param1) + "," +
                              std::to_string(c.param2) + ")";
    // Loaded anew for each case, since the previous one may have emptied the store. The load sends
    // and fires on its own account, so the positions below are taken only after it has ended.
    LoadAcl();
    const size_t callsBefore = Calls().size();
    const size_t firedBefore = h_.Core().FiredEvents().size();
    const uint64_t from = h_.Records().Size();
    // Comparing with a one-element list also checks that exactly one answer came back.
    EXPECT_EQ(h_.DeliverEvent(c.eventId, c.param1, c.param2), std::vector<int32_t>{0}) << label;
    // Only 101 with code 4 asks the host for the user's own id.
    const bool asksUid = c.eventId == 101 && c.param1 == 4;
    EXPECT_EQ(h_.Records().CountKind("hostlib.QueryMyUID", from), asksUid ? 1u : 0u) << label;
    EXPECT_EQ(OpsFrom(Calls(), callsBefore), c.sends) << label;
    EXPECT_EQ(FiredFrom(firedBefore), c.fired) << label;
    EXPECT_EQ(Serial(), c.emptiesStore ? "<missing>" : "42") << label;
  }
}

TEST_F(HostEventsTest, SerialChangeSendsRequest23ThenTheKnowledgeBaseQuery) {
  ASSERT_NE(Start(), nullptr);
  // The knowledge-base query follows even when request 23 is refused.
  for (int32_t kind23Result : {0, -1}) {
    h_.Server().SetSendResult(ChannelOp::kSendKindQuery, kind23Result);
    // Taken in each pass, so that calls[before] is the first call of this pass and not one from
    // the pass before.
    const size_t before = Calls().size();
    EXPECT_EQ(h_.DeliverEvent(126), std::vector<int32_t>{0});
    const std::vector<ChannelCall> calls = Calls();
    // Must stop the test on failure, because both entries are indexed below.
    ASSERT_EQ(calls.size(), before + 2) << kind23Result;
    const ChannelCall& request = calls[before];
    EXPECT_EQ(request.op, ChannelOp::kSendKindQuery);
    EXPECT_EQ(request.kind, 23);
    EXPECT_EQ(request.type, "get");
    EXPECT_EQ(request.text1, std::nullopt);
    EXPECT_EQ(request.text2, std::nullopt);
    EXPECT_EQ(request.text3, std::nullopt);
    EXPECT_EQ(request.text4, std::nullopt);
    EXPECT_TRUE(request.idBuffer);
    const ChannelCall& kb = calls[before + 1];
    EXPECT_EQ(kb.op, ChannelOp::kSendQuery);
    EXPECT_EQ(kb.xmlns, "yx:kbs");
  }
}

TEST_F(HostEventsTest, FollowUpsWithoutChannelSendNothing) {
  // Set before Start, so the module already comes up without a channel.
  h_.Server().SetChannelUnavailable(true);
  ASSERT_NE(Start(), nullptr);
  for (int32_t eventId : {125, 126}) {
    EXPECT_EQ(h_.DeliverEvent(eventId), std::vector<int32_t>{0}) << eventId;
  }
  // Counted in the harness records, as there is no channel whose call list could be read.
  EXPECT_EQ(h_.Records().WithPrefix("channel.Send").size(), 0u);
  EXPECT_EQ(h_.Records().CountKind("log"), 0u);
}

TEST_F(HostEventsTest, VipUserAdvertisementEventOnlyLogs) {
  yxhost::HostProfile profile = Harness::DefaultProfile();
  profile.vip = true;
  // The profile has to be in place before the module starts.
  h_.SetProfile(profile);
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(h_.DeliverEvent(125), std::vector<int32_t>{0});
  EXPECT_TRUE(Calls().empty());
  const auto logs = h_.Records().OfKind("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Text("line"), "VIP User no ad");
}

TEST_F(HostEventsTest, EmptiedStoreStaysEmptyThroughALaterRefresh) {
  // The two events that empty the store in the table above.
  struct Case {
    int32_t eventId;
    int32_t param1;
  } const cases[] = {{100, 0}, {101, 6}};
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    LoadAcl();
    CYXProperty* node = nullptr;
    ASSERT_EQ(service->GetPropNode(u"acl", &node), 0);
    EXPECT_EQ(h_.DeliverEvent(c.eventId, c.param1), std::vector<int32_t>{0});
    // Cleared so that the null check below shows that neither failed lookup wrote a node; the
    // pointer from the successful lookup would hide that.
    node = nullptr;
    EXPECT_EQ(service->GetPropNode(u"acl", &node), -1) << c.eventId;
    EXPECT_EQ(service->GetPropNode(u"corp", &node), -1) << c.eventId;
    EXPECT_EQ(node, nullptr);
    // Nothing saved is left to load: the refresh fires 125 only, the serial having gone
    // already, and the tree stays empty.
    const size_t firedBefore = h_.Core().FiredEvents().size();
    EXPECT_EQ(h_.DeliverEvent(124), std::vector<int32_t>{0});
    EXPECT_EQ(FiredFrom(firedBefore), std::vector<int32_t>{125}) << c.eventId;
    EXPECT_EQ(service->GetPropNode(u"acl", &node), -1) << c.eventId;
    EXPECT_EQ(Serial(), "<missing>") << c.eventId;
  }
}

TEST_F(HostEventsTest, RefreshWithoutSavedDocumentEndsInAnAdvertisementQuery) {
  ASSERT_NE(Start(), nullptr);
  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(h_.DeliverEvent(124), std::vector<int32_t>{0});
  // Counting from 0 takes in the startup as well, so this also shows that starting fires no event
  // and, below, sends no query.
  EXPECT_EQ(FiredFrom(0), std::vector<int32_t>{125});
  EXPECT_EQ(OpsFrom(Calls(), 0), std::vector<ChannelOp>{ChannelOp::kSendElementQuery});
  // All of it happened on this thread before the event returned.
  EXPECT_EQ(h_.Records().CountKind("hostlib.ACLUpdateEventNotify", from), 1u);
}

}  // namespace
