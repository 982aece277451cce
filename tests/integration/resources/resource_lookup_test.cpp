// Looking up a contact's resource through the loaded module: answers from the JID itself, the
// request to the server, the preference of ordinary over web resources, empty and missing
// answers, and the failures that return at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "module_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using yxharness::ResourceItem;

constexpr char16_t kSentinel = 0x7777;

// A caller's buffer with room behind it, so a write past the 1024 units shows.
struct Buffer {
  Buffer() { std::fill(std::begin(units), std::end(units), kSentinel); }
  std::u16string Text() const {
    const auto end = std::find(units, units + kResourceBufferUnits, u'\0');
    return std::u16string(units, end);
  }
  bool Untouched() const {
    return std::all_of(std::begin(units), std::end(units),
                       [](char16_t u) { return u == kSentinel; });
  }
  bool TailIntact() const {
    return std::all_of(units + kResourceBufferUnits, std::end(units),
                       [](char16_t u) { return u == kSentinel; });
  }
  char16_t units[kResourceBufferUnits + 64];
};

ResourceItem Item(std::string jid) { return ResourceItem{std::move(jid), "", "", ""}; }

class ResourceLookupTest : public yxtest::ModuleTest {
 protected:
  std::vector<yxharness::RequestLog> Requests() { return h_.Network().Requests(); }
};

TEST_F(ResourceLookupTest, JidWithAUsableResourceAsksNobody) {
  struct Case {
    std::u16string jid;
    std::u16string resource;
  };
  const Case cases[] = {
      {u"bob@example.com/pc", u"pc"},
      {u"bob/pc", u"pc"},  // completed with the user's domain, resource kept
      {u"bob@example.com/YXweb1", u"YXweb1"},
      {u"bob@example.com/a/b", u"a/b"},
  };
  for (const Case& c : cases) {
    Buffer out;
    EXPECT_EQ(service_->GetContactResource(c.jid.c_str(), out.units), 0);
    EXPECT_EQ(out.Text(), c.resource);
    EXPECT_TRUE(out.TailIntact());
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ResourceLookupTest, JidWithAnEmptyResourceFailsWithoutAsking) {
  Buffer out;
  EXPECT_EQ(service_->GetContactResource(u"bob@example.com/", out.units), -1);
  EXPECT_TRUE(out.Untouched());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ResourceLookupTest, AnswerIsPickedOrdinaryFirstThenWeb) {
  struct Case {
    std::vector<std::string> items;
    int32_t result;
    std::u16string resource;  // empty: `out` untouched
  };
  const Case cases[] = {
      {{"bob@example.com/pc"}, 0, u"pc"},
      {{"bob@example.com/yxweb1", "bob@example.com/pc"}, 0, u"pc"},
      {{"bob@example.com/yxweb1", "bob@example.com/yxweb2"}, -10, u"yxweb1"},
      {{"bob@example.com/yxweb1", "bob@example.com/YXweb"}, 0, u"YXweb"},
      {{"bob@example.com/pc", "bob@example.com/phone"}, 0, u"pc"},
      {{"bob@example.com"}, 0, u"bob@example.com"},  // no slash: the whole JID is the name
      {{"/pc"}, 0, u"pc"},                           // the only slash first: dropped
      {{"bob@example.com/pc/2"}, 0, u"2"},           // the text after the last slash
      {{}, -1, u""},
      // An item JID ending in "/" names nothing and is never handed out.
      {{"bob@example.com/"}, -1, u""},
      {{"bob@example.com/", "bob@example.com/pc"}, 0, u"pc"},
      {{"bob@example.com/", "bob@example.com/yxweb1"}, -10, u"yxweb1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::u16string contact = u"bob" + std::u16string(1, u'a' + i) + u"@example.com";
    std::vector<ResourceItem> items;
    for (const std::string& jid : c.items) items.push_back(Item(jid));
    h_.Server().SetResources(contact, items);

    for (const bool direct : {false, true}) {
      Buffer out;
      const auto start = Clock::now();
      const int32_t result = direct ? service_->LookupResource(contact.c_str(), out.units)
                                    : service_->GetContactResource(contact.c_str(), out.units);
      EXPECT_EQ(result, c.result) << "case " << i << (direct ? " lookup" : " get");
      if (c.resource.empty()) {
        EXPECT_TRUE(out.Untouched()) << "case " << i;
      } else {
        EXPECT_EQ(out.Text(), c.resource) << "case " << i;
        EXPECT_TRUE(out.TailIntact()) << "case " << i;
      }
      // Every answer, the empty one too, wakes the caller long before the wait would end.
      EXPECT_LT(Clock::now() - start, 2500ms) << "case " << i;
    }
  }
}

TEST_F(ResourceLookupTest, WebResourceInTheJidAsksTheServer) {
  h_.Server().SetResources(u"bob@example.com", {Item("bob@example.com/pc")});
  Buffer out;
  EXPECT_EQ(service_->GetContactResource(u"bob@example.com/yxweb1", out.units), 0);
  EXPECT_EQ(out.Text(), u"pc");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].target, u"bob@example.com/yxweb1");
}

TEST_F(ResourceLookupTest, RequestNamesTheCompletedJidAndASequenceInOrder) {
  h_.Server().SetResources(u"bob@example.com", {Item("bob@example.com/pc")});
  Buffer out;
  EXPECT_EQ(service_->GetContactResource(u"bob", out.units), 0);
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), 0);
  const std::vector<yxharness::RequestLog> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const yxharness::RequestLog& request : requests) {
    EXPECT_EQ(request.kind, 20);
    EXPECT_EQ(request.target, u"bob@example.com");
    EXPECT_EQ(request.calls,
              (std::vector<std::string>{"SetTarget", "SetSequence", "Prepare", "Send"}));
    ASSERT_TRUE(request.sequence.has_value());
    // A signed 32-bit decimal, nothing else.
    const std::string digits(request.sequence->begin(), request.sequence->end());
    ASSERT_FALSE(digits.empty());
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    EXPECT_EQ(*end, '\0') << digits;
    EXPECT_GE(value, INT32_MIN);
    EXPECT_LE(value, INT32_MAX);
    EXPECT_EQ(std::to_string(value), digits);
  }
}

TEST_F(ResourceLookupTest, NoAnswerTimesOutAndALateAnswerIsDroppedByTheNextLookup) {
  h_.Server().IgnoreResourceRequests();
  Buffer out;
  const auto start = Clock::now();
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), -1);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 2500ms);
  EXPECT_LT(waited, 30s);
  EXPECT_TRUE(out.Untouched());

  // The answer arrives after the caller gave up: its names only sit in the record.
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  const auto late = channel->DeliverResourceAnswer("bob@example.com", {Item("bob@example.com/pc")});
  EXPECT_EQ(channel->Wait(late), 0);

  // The next lookup starts from an empty list: an empty answer leaves it with nothing.
  h_.Server().AnswerResourceRequests();
  h_.Server().SetResources(u"bob@example.com", {});
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), -1);
  EXPECT_TRUE(out.Untouched());
}

TEST_F(ResourceLookupTest, AnswersAreMatchedByTheContactsBareJid) {
  // The answer's text names the contact with a resource and in the other order of calls; it
  // still reaches the lookup of the bare JID, and letter case keeps contacts apart.
  h_.Server().IgnoreResourceRequests();
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  const auto other = channel->DeliverResourceAnswer("BOB@example.com", {Item("BOB@example.com/x")},
                                                    std::nullopt, 300);
  const auto mine = channel->DeliverResourceAnswer("bob@example.com/any",
                                                   {Item("bob@example.com/pc")}, std::nullopt, 600);
  Buffer out;
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), 0);
  EXPECT_EQ(out.Text(), u"pc");
  channel->Wait(other);
  channel->Wait(mine);
}

TEST_F(ResourceLookupTest, AnswerWithoutPayloadWakesTheWaiterWithNothing) {
  h_.Server().IgnoreResourceRequests();
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  const auto id = channel->DeliverPointer(3, std::string("bob@example.com"), nullptr, 300);
  Buffer out;
  const auto start = Clock::now();
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), -1);
  EXPECT_LT(Clock::now() - start, 2500ms);
  EXPECT_TRUE(out.Untouched());
  EXPECT_EQ(channel->Wait(id), 0);
}

TEST_F(ResourceLookupTest, BadArgumentsAndMissingHostPartsFailAtOnce) {
  Buffer out;
  EXPECT_EQ(service_->LookupResource(nullptr, out.units), -1);
  EXPECT_EQ(service_->GetContactResource(nullptr, out.units), -1);
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", nullptr), -1);
  EXPECT_EQ(service_->GetContactResource(u"bob@example.com", nullptr), -1);
  EXPECT_EQ(service_->GetContactResource(u"bob@example.com/pc", nullptr), -1);

  const auto start = Clock::now();
  h_.Core().SetAvailable(yxharness::HostInterface::kNetNetwork, false);
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), -1);
  EXPECT_EQ(service_->GetContactResource(u"bob@example.com", out.units), -1);
  h_.Core().SetAvailable(yxharness::HostInterface::kNetNetwork, true);
  h_.Network().SetYieldNull(true);
  EXPECT_EQ(service_->LookupResource(u"bob@example.com", out.units), -1);
  EXPECT_LT(Clock::now() - start, 2500ms);
  EXPECT_TRUE(out.Untouched());
  for (const yxharness::RequestLog& request : Requests()) EXPECT_TRUE(request.calls.empty());
}

TEST_F(ResourceLookupTest, OverlongResourceInTheJidIsCutToTheCallersBuffer) {
  const std::u16string resource(2000, u'r');
  Buffer out;
  EXPECT_EQ(service_->GetContactResource((u"bob@example.com/" + resource).c_str(), out.units), 0);
  EXPECT_EQ(out.Text(), resource.substr(0, kResourceBufferUnits - 1));
  EXPECT_EQ(out.units[kResourceBufferUnits - 1], u'\0');
  EXPECT_TRUE(out.TailIntact());
}

}  // namespace
