// The access token operations of the loaded service as other modules call them through
// "prop_interface": one registry for every caller, the lifetime on the module's own clock, and
// a fresh registry after a restart.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "platform/clock.h"
#include "module_test.h"

namespace {

// Drives the token calls of the started module through service_ and pins their result codes.
// Across the tests a token belongs to the user name before the "@", while holders such as "viewer"
// are granted and revoked separately under it. The clock outlives a fixture, so it is reset before
// the module starts and again after it has shut down; otherwise time moved by one test would reach
// the next.
class TokenServiceTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    yxplatform::ResetSecondsClock();
    ModuleTest::SetUp();
  }
  void TearDown() override {
    ModuleTest::TearDown();
    yxplatform::ResetSecondsClock();
  }
};

TEST_F(TokenServiceTest, IssueCheckAndRevokeThroughTheService) {
  std::string token;
  ASSERT_EQ(service_->IssueAccessToken("alice@example.com", "viewer", &token), 0);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(service_->CheckAccessToken("alice@other.example", "viewer", &token), 0);
  EXPECT_EQ(service_->CheckAccessToken("alice@example.com", "editor", &token), -3);
  EXPECT_EQ(service_->CheckAccessToken("bob@example.com", "viewer", &token), -4);
  // Same length as the real token but sure to differ in its first character: a token starting with
  // 'A' is tried against 32 'B's, any other against 32 'A's.
  const std::string wrong(32, token[0] == 'A' ? 'B' : 'A');
  EXPECT_EQ(service_->CheckAccessToken("alice@example.com", "viewer", &wrong), -1);
  EXPECT_EQ(service_->RevokeAccessToken("alice@example.com", "viewer"), 0);
  EXPECT_EQ(service_->CheckAccessToken("alice@example.com", "viewer", &token), -3);
  EXPECT_EQ(service_->RevokeAccessToken("nobody", "viewer"), 0);
  // Revoking the last holder leaves the user's token in place, so a new issue hands out the same
  // string.
  std::string again;
  ASSERT_EQ(service_->IssueAccessToken("alice", "viewer", &again), 0);
  EXPECT_EQ(again, token);
}

// The module reads the same seconds clock the test moves.
TEST_F(TokenServiceTest, ExpiresAfterTheLifetimeOnTheModulesClock) {
  std::string token;
  ASSERT_EQ(service_->IssueAccessToken("alice", "viewer", &token), 0);
  yxplatform::MoveSecondsClock(180 * 1000 + 2);
  EXPECT_EQ(service_->CheckAccessToken("alice", "viewer", &token), -2);
  std::string again;
  ASSERT_EQ(service_->IssueAccessToken("alice", "viewer", &again), 0);
  EXPECT_EQ(again, token);
  // Issuing again neither replaces the expired token nor restarts its lifetime.
  EXPECT_EQ(service_->CheckAccessToken("alice", "viewer", &token), -2);
}

TEST_F(TokenServiceTest, RestartedServiceKnowsNoTokens) {
  std::string token;
  ASSERT_EQ(service_->IssueAccessToken("alice", "viewer", &token), 0);
  h_.Shutdown();
  h_.Startup();
  // The pointer from before the shutdown must not be used again.
  service_ = h_.Service();
  ASSERT_NE(service_, nullptr);
  EXPECT_EQ(service_->CheckAccessToken("alice", "viewer", &token), -4);
  std::string fresh;
  ASSERT_EQ(service_->IssueAccessToken("alice", "viewer", &fresh), 0);
  EXPECT_NE(fresh, token);
}

// Modules of the client call from threads of their own.
TEST_F(TokenServiceTest, CallersOnManyThreadsShareOneTokenPerUser) {
  constexpr int kThreads = 6;
  std::vector<std::string> tokens(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A holder of its own per thread keeps one thread's revoke from failing another's check.
      const std::string holder = "module" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        std::string token;
        if (service_->IssueAccessToken("alice@example.com", holder.c_str(), &token) != 0 ||
            service_->CheckAccessToken("alice@example.com", holder.c_str(), &token) != 0) {
          failures[t]++;
        }
        // Empty only in a thread's first round; later rounds compare with the token of the round
        // before, across the revoke between them.
        if (!tokens[t].empty() && tokens[t] != token) failures[t]++;
        tokens[t] = token;
        service_->RevokeAccessToken("alice@example.com", holder.c_str());
      }
    });
  }
  // Each thread writes only its own slots, so the results need no lock once all are joined.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(tokens[t], tokens[0]) << t;
  }
}

}  // namespace
