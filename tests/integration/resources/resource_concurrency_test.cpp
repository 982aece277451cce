// Lookups on several threads while the channel's thread answers, and shutdown while lookups wait:
// every lookup ends with its own result, and a waiting one is woken and reports -1 at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "module_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The result starts at 99, which no test here expects, so a lookup that never stored its result
// cannot pass for a success or a failure.
struct Outcome {
  int32_t result = 99;
  std::u16string resource;
};

class ResourceConcurrencyTest : public yxtest::ModuleTest {
 protected:
  // Runs LookupResource for each JID on a thread of its own, all released at once.
  std::vector<Outcome> LookUpTogether(const std::vector<std::u16string>& jids) {
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock. The elements are read only after the joins.
    std::vector<Outcome> outcomes(jids.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jids.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest is captured
      // by reference and outlives the threads, which are joined before the function returns.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Zeroed so that a lookup which writes nothing reads back as an empty string.
        char16_t out[kResourceBufferUnits] = {};
        outcomes[i].result = service_->LookupResource(jids[i].c_str(), out);
        outcomes[i].resource = out;
      });
    }
    // Set only once all threads exist; otherwise the first lookup could be over before the last
    // one began.
    go = true;
    for (std::thread& thread : threads) thread.join();
    return outcomes;
  }
};

TEST_F(ResourceConcurrencyTest, TwoThreadsLookingUpOneContactBothGetTheAnswer) {
  h_.Server().AnswerResourceRequests(100);
  // The web resource is listed first, so "pc" shows that the choice goes by kind and not by
  // position.
  h_.Server().SetResources(u"bob@example.com", {{"bob@example.com/yxweb1", "", "", ""},
                                                {"bob@example.com/pc", "", "", ""}});
  for (int round = 0; round < 5; ++round) {
    for (const Outcome& outcome : LookUpTogether({u"bob@example.com", u"bob@example.com"})) {
      EXPECT_EQ(outcome.result, 0) << "round " << round;
      EXPECT_EQ(outcome.resource, u"pc") << "round " << round;
    }
  }
  // Five rounds of two lookups make ten requests: simultaneous lookups of one contact are not
  // merged, and later rounds do not reuse an earlier answer.
  EXPECT_EQ(h_.Network().Requests().size(), 10u);
}

TEST_F(ResourceConcurrencyTest, ManyContactsAtOnceEachGetTheirOwn) {
  h_.Server().AnswerResourceRequests(20);
  std::vector<std::u16string> jids;
  for (int i = 0; i < 12; ++i) {
    // Twelve lookups share four users, three threads to each. The user's name is part of the
    // resource, so a mix-up shows: lookup 5 asks for user1 and must get "user1pc".
    const std::string user = "user" + std::to_string(i % 4);
    const std::u16string wideUser(user.begin(), user.end());
    h_.Server().SetResources(wideUser + u"@example.com",
                             {{user + "@example.com/yxweb", "", "", ""},
                              {user + "@example.com/" + user + "pc", "", "", ""}});
    jids.push_back(wideUser + u"@example.com");
  }
  const std::vector<Outcome> outcomes = LookUpTogether(jids);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const std::string expected = "user" + std::to_string(i % 4) + "pc";
    EXPECT_EQ(outcomes[i].result, 0) << i;
    EXPECT_EQ(outcomes[i].resource, std::u16string(expected.begin(), expected.end())) << i;
  }
}

TEST_F(ResourceConcurrencyTest, ShutdownWakesWaitingLookupsWhichReturnMinusOne) {
  // With no answers coming, only the shutdown or the timeout can end the lookups.
  h_.Server().IgnoreResourceRequests();
  // Bob appears twice so that the shutdown has to wake two waiters on one contact as well as one
  // on another.
  const std::vector<std::u16string> jids = {u"bob@example.com", u"bob@example.com",
                                            u"carol@example.com"};
  std::vector<Outcome> outcomes(jids.size());
  std::vector<Clock::time_point> ended(jids.size());
  // LookUpTogether joins its threads before it returns, but here the shutdown must happen while
  // they still wait, so they are started by hand.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jids.size(); ++i) {
    threads.emplace_back([&, i] {
      char16_t out[kResourceBufferUnits] = {};
      outcomes[i].result = service_->LookupResource(jids[i].c_str(), out);
      outcomes[i].resource = out;
      // Taken inside the thread, because the joins run one after another and would hide when each
      // lookup really ended.
      ended[i] = Clock::now();
    });
  }
  // Every lookup has sent its request and is waiting (or about to).
  ASSERT_TRUE(h_.Records().WaitForCount(yxharness::KindIs("net.Send"), jids.size()));
  const auto shutdown = Clock::now();
  EXPECT_EQ(h_.Shutdown(), 0);
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < jids.size(); ++i) {
    EXPECT_EQ(outcomes[i].result, -1) << i;
    EXPECT_EQ(outcomes[i].resource, u"") << i;
    // Long before the 3000 ms wait would have ended on its own.
    EXPECT_LT(ended[i] - shutdown, 2500ms) << i;
  }
}

TEST_F(ResourceConcurrencyTest, AnswersArrivingAroundShutdownAreHarmless) {
  h_.Server().IgnoreResourceRequests();
  h_.Data().AddContact(u"bob@example.com/pc");
  Outcome outcome;
  std::thread caller([&] {
    char16_t out[kResourceBufferUnits] = {};
    outcome.result = service_->LookupResource(u"bob@example.com", out);
    outcome.resource = out;
  });
  ASSERT_TRUE(h_.Records().WaitForKind("net.Send").has_value());
  // Answers keep coming while the module shuts down; those after the records are gone find none.
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  // Odd rounds answer for bob, who is being looked up, and even rounds for dave, whom nobody asked
  // about.
  for (uint32_t i = 0; i < 40; ++i) {
    channel->DeliverResourceAnswer(i % 2 ? "bob@example.com" : "dave@example.com",
                                   {{"bob@example.com/pc", "", "", ""}}, std::nullopt, i);
  }
  EXPECT_EQ(h_.Shutdown(), 0);
  caller.join();
  // Either side may win the race, but result and text must agree: 0 with "pc" if an answer came
  // first, -1 with nothing if the shutdown did.
  EXPECT_TRUE((outcome.result == 0 && outcome.resource == u"pc") ||
              (outcome.result == -1 && outcome.resource.empty()))
      << outcome.result;
}

}  // namespace
