// The harness's query channel: deliveries on its own thread, in order of due time, with payloads
// that live during the call; DestroyQueryInfo waiting for the delivery in flight and letting no
// callback through afterwards; ids handed out only for accepted sends; the server's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/gate.h"
#include "harness/harness.h"

namespace {

using namespace std::chrono_literals;
using yxharness::ChannelOp;
using yxharness::Harness;
using yxharness::QueryChannel;
using yxharness::ResourceItem;

// Runs a harness query channel against a recording callback and compares what arrived with what
// was asked for. Answers and test deliveries enter RecordingSink on the channel's thread, are
// copied into Seen records, and are read back by the test thread through SeenSoFar. Because the
// two threads run side by side, a test first waits for the delivery, for an idle channel or for
// the sink to be entered. The fixture opens the channel before each test, and a held sink has to
// be released before the channel can be destroyed.
struct Seen {
  std::thread::id thread;
  int32_t type = 0;
  // Stays empty for a null pointer, so a test can tell a null text from one that is merely short.
  std::optional<std::string> text;
  std::optional<std::string> payload;     // the payload read as text (types other than 3)
  int32_t count = 0;                      // type 3
  // The copied items still carry the next pointers of the originals, which live only during the
  // call, so read this vector by index and do not follow next.
  std::vector<ResourceAnswerItem> items;  // type 3, copied
};

// A module's callback that copies what it is given and can be held inside a call (at its gate).
class RecordingSink final : public IIQueryInfoEvent {
 public:
  int32_t OnQueryInfo(int32_t, const char* text, int32_t type, void* payload) override {
    Seen seen;
    seen.thread = std::this_thread::get_id();
    seen.type = type;
    if (text != nullptr) seen.text = text;
    if (type == kResultResourceList && payload != nullptr) {
      const auto* answer = static_cast<const ResourceAnswer*>(payload);
      seen.count = answer->count;
      for (const ResourceAnswerItem* item = answer->first; item != nullptr; item = item->next) {
        seen.items.push_back(*item);
      }
    } else if (payload != nullptr) {
      seen.payload = static_cast<const char*>(payload);
    }
    int32_t result = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(seen));
      result = result_;
    }
    gate.Pass();
    return result;
  }

  void SetResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
  }
  std::vector<Seen> SeenSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // Every call passes it, after it has been seen.
  yxdoubles::Gate gate;

 private:
  std::mutex mutex_;
  int32_t result_ = 0;
  std::vector<Seen> seen_;
};

class HarnessChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = CreateQueryInfo(&sink_);
    ASSERT_NE(raw_, nullptr);
    channel_ = h_.Channel();
    ASSERT_EQ(static_cast<IQueryInfo*>(channel_), raw_);
  }
  void TearDown() override {
    sink_.gate.Release();
    if (channel_->IsOpen()) DestroyQueryInfo(raw_);
  }

  // Members are destroyed in reverse order, so sink_ goes before h_. The channel therefore has to
  // be closed in TearDown, while its callback object still exists.
  Harness h_;
  RecordingSink sink_;
  IQueryInfo* raw_ = nullptr;
  QueryChannel* channel_ = nullptr;
};

TEST_F(HarnessChannelTest, DeliversOnItsOwnThreadInOrderWithTheTextsGiven) {
  // Wait returns what the callback returned; 1 differs from the sink's default of 0, so the checks
  // below show the value really came from the sink.
  sink_.SetResult(1);
  const auto first = channel_->DeliverText(8, "<yx/>");
  const auto second = channel_->DeliverText(24, "<iq/>", std::string("a text"));
  const auto third = channel_->DeliverBytes(22, {});
  EXPECT_EQ(channel_->Wait(first), 1);
  EXPECT_EQ(channel_->Wait(second), 1);
  EXPECT_EQ(channel_->Wait(third), 1);

  const std::vector<Seen> seen = sink_.SeenSoFar();
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.thread, seen[0].thread);
  }
  EXPECT_EQ(seen[0].type, 8);
  EXPECT_EQ(seen[0].payload, "<yx/>");
  EXPECT_FALSE(seen[0].text);
  EXPECT_EQ(seen[1].type, 24);
  EXPECT_EQ(seen[1].text, "a text");
  EXPECT_EQ(seen[2].type, 22);
  EXPECT_FALSE(seen[2].payload) << "an empty byte list is a null payload";
  EXPECT_EQ(h_.Records().CountKind("channel.OnQueryInfo"), 3u);
}

TEST_F(HarnessChannelTest, ADeliveryDueEarlierOvertakesADelayedOne) {
  const auto late = channel_->DeliverText(24, "late", std::nullopt, 300);
  const auto soon = channel_->DeliverText(24, "soon");
  // Wait gives an optional, so this asks whether the call took place; the sink's result of 0 still
  // passes. Once the delivery due after 300 ms is over, the undelayed one must already be done,
  // with no wait of its own.
  ASSERT_TRUE(channel_->Wait(late));
  ASSERT_TRUE(channel_->Done(soon));
  const std::vector<Seen> seen = sink_.SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, "soon");
  EXPECT_EQ(seen[1].payload, "late");
}

TEST_F(HarnessChannelTest, DestroyWaitsForTheDeliveryInFlightAndLetsNoOtherThrough) {
  sink_.gate.Hold();
  const auto inFlight = channel_->DeliverText(24, "one");
  ASSERT_TRUE(sink_.gate.WaitEntered(1));
  const auto queuedA = channel_->DeliverText(24, "two");
  const auto queuedB = channel_->DeliverText(24, "three", std::nullopt, 50);

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    DestroyQueryInfo(raw_);
    destroyed = true;
  });
  // However long we wait, destroy cannot return while the callback is still running.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(destroyed.load());
  sink_.gate.Release();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());

  EXPECT_EQ(channel_->Wait(inFlight), 0);
  EXPECT_EQ(channel_->Wait(queuedA, 0ms), std::nullopt);
  EXPECT_EQ(channel_->Wait(queuedB, 0ms), std::nullopt);
  EXPECT_TRUE(channel_->Done(queuedA));
  EXPECT_EQ(h_.Records().CountKind("channel.Dropped"), 2u);

  // A delivery after destroy is dropped at once and never reaches the module.
  const auto after = channel_->DeliverText(24, "four");
  EXPECT_TRUE(channel_->Done(after));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink_.SeenSoFar().size(), 1u);
  EXPECT_EQ(h_.Channel(), nullptr);
}

// Every send with an id buffer: an accepted one gets the next "yxqN" with its terminator, a
// refused one leaves the buffer exactly as it was.
TEST_F(HarnessChannelTest, IdsAreHandedOutOnlyForAcceptedSends) {
  struct Case {
    ChannelOp op;
    int32_t result;
    const char* expectedId;  // null: buffer untouched
  };
  // Seven sends give only four ids, yxq1 to yxq4: a refusal uses up no number, and the three
  // operations draw on one counter. Both positive and negative results refuse.
  const Case cases[] = {
      {ChannelOp::kSendQuery, 0, "yxq1"},        {ChannelOp::kSendQuery, -1, nullptr},
      {ChannelOp::kSendElementQuery, 0, "yxq2"}, {ChannelOp::kSendElementQuery, 3, nullptr},
      {ChannelOp::kSendKindQuery, 0, "yxq3"},    {ChannelOp::kSendKindQuery, -2, nullptr},
      {ChannelOp::kSendQuery, 0, "yxq4"},
  };
  const StringMap attributes{{"a", "1"}};
  for (const Case& c : cases) {
    h_.Server().SetSendResult(c.op, c.result);
    char id[kQueryIdSize];
    // Fills the buffer with a letter no id contains, so a single written byte shows. It also
    // leaves no zero byte, so the string comparison below passes only if the send wrote the
    // terminator.
    std::memset(id, 'Z', sizeof id);
    int32_t result = 0;
    switch (c.op) {
      case ChannelOp::kSendQuery:
        result = raw_->SendQuery(nullptr, "get", "x:y", &attributes, &attributes, id);
        break;
      case ChannelOp::kSendElementQuery:
        result = raw_->SendElementQuery(nullptr, "get", "ad", "yx:ad", &attributes, id);
        break;
      default:
        result = raw_->SendKindQuery(23, "get", nullptr, nullptr, nullptr, nullptr, id);
        break;
    }
    EXPECT_EQ(result, c.result);
    if (c.expectedId != nullptr) {
      EXPECT_STREQ(id, c.expectedId);
      EXPECT_EQ(channel_->Calls().back().assignedId, c.expectedId);
    } else {
      EXPECT_TRUE(std::all_of(id, id + sizeof id, [](char ch) { return ch == 'Z'; }));
      EXPECT_EQ(channel_->Calls().back().assignedId, "");
    }
    h_.Server().SetSendResult(c.op, 0);
  }
  // Everything the module passed was copied: maps, texts, null texts.
  const auto calls = channel_->Calls();
  // Refused sends are kept as well, so a call's index equals its row in the table: calls[2] is the
  // first SendElementQuery.
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls[0].attributes, attributes);
  EXPECT_FALSE(calls[0].to);
  EXPECT_EQ(calls[2].element, "ad");
}

TEST_F(HarnessChannelTest, TheServerAnswersRuledNamespacesWithTheIdItHandedOut) {
  h_.Server().AnswerQuery("yx:kbs", yxharness::ResultStanza("<yx xmlns=\"yx:kbs\"/>"));
  h_.Server().AnswerQuery("yx:ad", yxharness::ResultStanza("<ad xmlns=\"yx:ad\"/>"));
  const StringMap none;
  char id[kQueryIdSize] = {};
  ASSERT_EQ(raw_->SendQuery(nullptr, "get", "yx:kbs", &none, &none, id), 0);
  ASSERT_EQ(raw_->SendQuery(nullptr, "get", "other:ns", &none, &none, id), 0);  // no rule
  h_.Server().SetSendResult(ChannelOp::kSendQuery, -1);
  raw_->SendQuery(nullptr, "get", "yx:kbs", &none, &none, id);  // refused: never answered
  // The refusal set above applies to SendQuery alone, so this send is accepted. It gets yxq3: yxq2
  // went to the namespace without a rule, and the refused send took none.
  ASSERT_EQ(raw_->SendElementQuery(nullptr, "get", "ad", "yx:ad", &none, id), 0);
  ASSERT_TRUE(channel_->WaitIdle());

  const std::vector<Seen> seen = sink_.SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, 24);
  EXPECT_EQ(seen[0].payload,
            "<iq xmlns=\"jabber:client\" type=\"result\" id=\"yxq1\"><yx xmlns=\"yx:kbs\"/></iq>");
  EXPECT_EQ(seen[1].payload,
            "<iq xmlns=\"jabber:client\" type=\"result\" id=\"yxq3\"><ad xmlns=\"yx:ad\"/></iq>");
}

TEST_F(HarnessChannelTest, AResourceAnswerIsBuiltAsListed) {
  const std::string longJid(800, 'j');
  const std::vector<ResourceItem> items{{"bob@example.com/desk", "Desk", "a", "b"},
                                        {longJid, "L", "", ""}};
  ASSERT_TRUE(channel_->Wait(channel_->DeliverResourceAnswer("bob@example.com", items)));
  ASSERT_TRUE(channel_->Wait(channel_->DeliverResourceAnswer("nobody@example.com", {}, -1)));

  const std::vector<Seen> seen = sink_.SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, 3);
  EXPECT_EQ(seen[0].text, "bob@example.com");
  EXPECT_EQ(seen[0].count, 2);
  ASSERT_EQ(seen[0].items.size(), 2u);
  EXPECT_STREQ(seen[0].items[0].jid, "bob@example.com/desk");
  EXPECT_STREQ(seen[0].items[0].label, "Desk");
  EXPECT_STREQ(seen[0].items[0].textA, "a");
  EXPECT_STREQ(seen[0].items[0].textB, "b");
  // Too long for its field: cut to the full width, with no terminator.
  const ResourceAnswerItem& cut = seen[0].items[1];
  // Built from pointer and length because the field has no terminator; a string comparison would
  // read past its end.
  EXPECT_EQ(std::string(cut.jid, sizeof cut.jid), longJid.substr(0, sizeof cut.jid));
  // The count is passed on as given, apart from the list: -1 arrives with no items, so it cannot
  // be taken for a length.
  EXPECT_EQ(seen[1].count, -1);
  EXPECT_TRUE(seen[1].items.empty());
}

// A resource request sent through "net_network" is answered on the channel for its target, or
// not at all.
TEST_F(HarnessChannelTest, ResourceRequestsAreAnsweredForTheirTarget) {
  h_.Server().SetResources(u"bob@example.com", {{"bob@example.com/desk", "Desk", "", ""}});
  auto send = [&](const char16_t* target) {
    INetRequest* request = nullptr;
    EXPECT_EQ(h_.Network().CreateRequest(20, &request), 0);
    // A failed EXPECT does not leave the function, so the null case has to be stopped here before
    // the pointer is used.
    if (request == nullptr) return;
    request->SetTarget(target);
    request->SetSequence(u"123");
    request->Prepare();
    request->Send();
  };
  send(u"bob@example.com");
  send(u"carol@example.com");  // listed nowhere: an empty list
  // First makes sure that an answer has reached the callback, then lets the channel finish
  // whatever else is queued.
  ASSERT_TRUE(h_.Records().WaitFor(
      [](const yxharness::Record& r) { return r.kind == "channel.OnQueryInfo"; }));
  ASSERT_TRUE(channel_->WaitIdle());
  h_.Server().IgnoreResourceRequests();
  send(u"bob@example.com");
  ASSERT_TRUE(channel_->WaitIdle());

  const std::vector<Seen> seen = sink_.SeenSoFar();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "bob@example.com");
  ASSERT_EQ(seen[0].items.size(), 1u);
  EXPECT_STREQ(seen[0].items[0].jid, "bob@example.com/desk");
  EXPECT_EQ(seen[1].text, "carol@example.com");
  EXPECT_EQ(seen[1].count, 0);
  EXPECT_EQ(h_.Records().CountKind("net.Unanswered"), 1u);

  const auto requests = h_.Network().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].calls,
            (std::vector<std::string>{"SetTarget", "SetSequence", "Prepare", "Send"}));
  EXPECT_EQ(requests[0].sequence, u"123");

  h_.Network().SetYieldNull(true);
  // A pointer that is not null and is never followed: the null found afterwards shows that
  // CreateRequest wrote it, unlike GetInterface, which leaves the caller's pointer alone on
  // failure.
  INetRequest* request = reinterpret_cast<INetRequest*>(&sink_);
  EXPECT_EQ(h_.Network().CreateRequest(20, &request), -1);
  EXPECT_EQ(request, nullptr);
}

}  // namespace
