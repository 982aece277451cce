// The access token registry: user keys, holders, the order of the check's tests, the lifetime
// with the seconds clock moved, a failing random source, and many threads at once.
#include "tasks/token_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

using yxprop::TokenGenerator;

namespace {

// Pins down the registry's answers by their codes: a check gives 0 when it passes, -4 for an
// unknown user, -1 for a wrong token, -2 for an expired one and -3 for a holder not listed. The
// fixture's helpers issue, check and move the seconds clock, and tests that need an exact age run
// inside RunWithinOneSecond. Holders of one user key share a token and its time stamp, so a passed
// check by one shows in the answers to the others. The lifetime used throughout is 180,000
// seconds, or 50 hours.
constexpr int64_t kValidSeconds = 180 * 1000;

class TokenRegistryTest : public ::testing::Test {
 protected:
  // The clock's shift lives outside the fixture, so one left behind would age or rejuvenate tokens
  // in whatever test runs next. Hence the reset both before and after.
  void SetUp() override { yxplatform::ResetSecondsClock(); }
  void TearDown() override { yxplatform::ResetSecondsClock(); }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
  // failed issue the test goes on with whatever the string holds.
  std::string Issue(const char* user, const char* holder) {
    std::string token;
    EXPECT_EQ(registry_->IssueAccessToken(user, holder, &token), 0) << user << " " << holder;
    return token;
  }
  // Presents the address of a real string, so a null token cannot be tested through this helper;
  // the null tests call the registry directly.
  int32_t Check(const char* user, const char* holder, const std::string& token) {
    return registry_->CheckAccessToken(user, holder, &token);
  }
  // Scenarios of RunWithinOneSecond must move the clock through here. A shift missing from moved_
  // would look like real time passing, and every attempt would be thrown away.
  void Move(int64_t seconds) {
    yxplatform::MoveSecondsClock(seconds);
    moved_ += seconds;
  }

  // Runs `scenario` on a fresh registry until one run starts and ends within the same second
  // of the real clock, so that the seconds the test moves are exactly the seconds that pass.
  std::vector<int32_t> RunWithinOneSecond(const std::function<std::vector<int32_t>()>& scenario) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      yxplatform::ResetSecondsClock();
      moved_ = 0;
      // A registry kept from a dropped attempt would still hold entries with their old stamps, and
      // a new issue does not renew those.
      registry_ = std::make_unique<CYXTokenRegistry>();
      const int64_t start = yxplatform::Time64();
      std::vector<int32_t> results = scenario();
      // Takes the test's own shift out before comparing. With a start of 1000 and a shift of
      // 180,001, an end of 181,001 gives 1000 again and the run counts; 181,002 means a real
      // second passed, so the scenario runs again.
      if (yxplatform::Time64() - moved_ == start) return results;
    }
    ADD_FAILURE() << "never ran within one second";
    return {};
  }

  std::unique_ptr<CYXTokenRegistry> registry_ = std::make_unique<CYXTokenRegistry>();
  int64_t moved_ = 0;
};

// The cut is at the first at sign, not the last, so "alice@a@b" gives "alice". Without one the
// whole name is the key, a leading one gives an empty key, and letter case is kept.
TEST_F(TokenRegistryTest, UserKeyEndsBeforeTheFirstAtSign) {
  struct Case {
    const char* user;
    const char* key;
  } const cases[] = {
      {"alice@example.com", "alice"},
      {"alice", "alice"},
      {"alice@a@b", "alice"},
      {"@example.com", ""},
      {"", ""},
      {"Alice@example.com", "Alice"},
      {"alice@", "alice"},
  };
  for (const Case& c : cases) EXPECT_EQ(CYXTokenRegistry::UserKey(c.user), c.key) << c.user;
}

TEST_F(TokenRegistryTest, UsersShareATokenExactlyWhenTheirKeysAgree) {
  struct Case {
    const char* first;
    const char* second;
    bool shared;
  } const cases[] = {
      {"alice@a.example", "alice@b.example", true},
      {"alice@a.example", "alice", true},
      {"bob@x@y", "bob@z", true},
      {"@a.example", "@b.example", true},
      {"@a.example", "", true},
      {"carol@a.example", "Carol@a.example", false},
      {"dave@a.example", "dave.x@a.example", false},
      {"erin", "erin2", false},
  };
  for (const Case& c : cases) {
    registry_ = std::make_unique<CYXTokenRegistry>();
    const std::string first = Issue(c.first, "A");
    const std::string second = Issue(c.second, "A");
    // When the keys differ, the second user has an entry and token from the issue just above. That
    // is why the check that follows expects -1, a wrong token, and not -4, an unknown user.
    EXPECT_EQ(first == second, c.shared) << c.first << " / " << c.second;
    // A check under the other spelling finds the entry exactly when the keys agree.
    EXPECT_EQ(Check(c.second, "A", first), c.shared ? 0 : -1) << c.first << " / " << c.second;
  }
}

TEST_F(TokenRegistryTest, OneTokenPerUserForEveryHolder) {
  const std::string forA = Issue("alice@a.example", "A");
  // The token is right, but B has not been issued it yet, so knowing the text is not enough. The
  // issue to B that follows returns the same text and puts B on the list.
  EXPECT_EQ(Check("alice@other.example", "B", forA), -3);
  const std::string forB = Issue("alice@b.example", "B");
  EXPECT_EQ(forB, forA);
  EXPECT_EQ(Issue("alice@a.example", "A"), forA);
  EXPECT_EQ(Check("alice@other.example", "A", forA), 0);
  EXPECT_EQ(Check("alice@other.example", "B", forA), 0);
  EXPECT_NE(Issue("bob@a.example", "A"), forA);
}

TEST_F(TokenRegistryTest, IssueReplacesWhateverTheOutputHeld) {
  std::string token = "some text the caller left in the string, longer than a token";
  ASSERT_EQ(registry_->IssueAccessToken("alice", "A", &token), 0);
  EXPECT_EQ(token.size(), 32u);
  std::string again = "x";
  ASSERT_EQ(registry_->IssueAccessToken("alice", "B", &again), 0);
  EXPECT_EQ(again, token);
}

// The check's tests in their order: unknown user, wrong token, expired, holder not listed.
TEST_F(TokenRegistryTest, CheckDecidesByTheFirstFailingTest) {
  enum Presented { kRight, kWrong, kLonger, kShorter, kEmpty, kOtherUsers };
  struct Case {
    const char* name;
    const char* user;
    const char* holder;
    Presented token;
    // Seconds the clock moves between the issue and the check.
    int64_t later;
    int32_t expected;
  } const cases[] = {
      {"valid", "alice@a", "A", kRight, 0, 0},
      {"unknown user", "nobody@a", "A", kRight, 0, -4},
      {"unknown user, wrong token", "nobody@a", "Z", kWrong, kValidSeconds + 1, -4},
      {"wrong token", "alice@a", "A", kWrong, 0, -1},
      {"token with a character more", "alice@a", "A", kLonger, 0, -1},
      {"token with a character less", "alice@a", "A", kShorter, 0, -1},
      {"empty token", "alice@a", "A", kEmpty, 0, -1},
      {"another user's token", "alice@a", "A", kOtherUsers, 0, -1},
      {"wrong token also expired", "alice@a", "A", kWrong, kValidSeconds + 1, -1},
      {"wrong token, holder not listed", "alice@a", "Z", kWrong, 0, -1},
      {"expired", "alice@a", "A", kRight, kValidSeconds + 1, -2},
      {"expired, holder not listed", "alice@a", "Z", kRight, kValidSeconds + 1, -2},
      {"holder not listed", "alice@a", "Z", kRight, 0, -3},
      {"holder differs in letter case", "alice@a", "a", kRight, 0, -3},
      {"holder with a space more", "alice@a", "A ", kRight, 0, -3},
  };
  // Cases that break several rules at once fix the order of the tests: an expired token from an
  // unlisted holder must give -2, not -3.
  for (const Case& c : cases) {
    yxplatform::ResetSecondsClock();
    registry_ = std::make_unique<CYXTokenRegistry>();
    const std::string right = Issue("alice@a", "A");
    const std::string others = Issue("bob@a", "A");
    std::string presented;
    switch (c.token) {
      case kRight:
        presented = right;
        break;
      case kWrong:
        // Differs from the right token in its first character, so the two cannot be equal by
        // chance: a token starting with 'A' is answered with 32 times 'B', any other with 32 times
        // 'A'.
        presented = std::string(32, right[0] == 'A' ? 'B' : 'A');
        break;
      case kLonger:
        presented = right + "A";
        // 33 characters that begin with the right token. Together with the 31 characters of the
        // next case, this catches a comparison that stops at the shorter length.
        break;
      case kShorter:
        presented = right.substr(0, 31);
        break;
      case kEmpty:
        break;
      case kOtherUsers:
        presented = others;
        break;
    }
    yxplatform::MoveSecondsClock(c.later);
    EXPECT_EQ(Check(c.user, c.holder, presented), c.expected) << c.name;
  }
}

TEST_F(TokenRegistryTest, ValidUpToExactlyTheLifetimeThenExpiredForGood) {
  const std::vector<int32_t> results = RunWithinOneSecond([&] {
    const std::string atLimit = Issue("alice", "A");
    // A second user is needed because the passed check at the limit renews alice's stamp. Only a
    // token not checked until then can reach an age of 180,001 seconds.
    const std::string pastLimit = Issue("bob", "A");
    Move(kValidSeconds);
    std::vector<int32_t> r;
    r.push_back(Check("alice", "A", atLimit));
    Move(1);
    r.push_back(Check("bob", "A", pastLimit));
    // A new issue hands out the same token and does not renew it.
    r.push_back(Issue("bob", "A") == pastLimit ? 0 : 1);
    r.push_back(Issue("bob", "B") == pastLimit ? 0 : 1);
    r.push_back(Check("bob", "A", pastLimit));
    // B was issued this token a moment ago, after it had expired. The answer is still -2, because
    // the age belongs to the token and not to the holder's place on the list.
    r.push_back(Check("bob", "B", pastLimit));
    Move(1000);
    r.push_back(Check("bob", "A", pastLimit));
    return r;
  });
  EXPECT_EQ(results, (std::vector<int32_t>{0, -2, 0, 0, -2, -2, -2}));
}

TEST_F(TokenRegistryTest, PassedCheckRenewsTheTokenForEveryHolderAndFailedOneDoesNot) {
  const std::vector<int32_t> results = RunWithinOneSecond([&] {
    const std::string alices = Issue("alice", "A");
    Issue("alice", "B");
    const std::string bobs = Issue("bob", "A");
    std::vector<int32_t> r;
    Move(kValidSeconds - 10);
    r.push_back(Check("alice", "A", alices));  // renews alice's stamp
    r.push_back(Check("bob", "Z", bobs));      // -3: bob's stamp stays
    r.push_back(Check("bob", "A", alices));    // -1: bob's stamp stays
    // 179,990 + 11 makes 180,001 seconds since the issue. Alice's stamp was renewed in between and
    // is 11 seconds old, while bob's is one second past the limit.
    Move(11);
    r.push_back(Check("alice", "B", alices));  // B benefits from A's check
    r.push_back(Check("bob", "A", bobs));
    return r;
  });
  EXPECT_EQ(results, (std::vector<int32_t>{0, -3, -1, 0, -2}));
}

TEST_F(TokenRegistryTest, ClockBeforeTheStampStillValid) {
  const std::string token = Issue("alice", "A");
  // Puts the clock 1,800,000 seconds before the stamp, so the age is negative and must count as
  // not expired. Worked out without a sign, it would wrap to a huge age and give -2.
  yxplatform::MoveSecondsClock(-kValidSeconds * 10);
  EXPECT_EQ(Check("alice", "A", token), 0);
}

TEST_F(TokenRegistryTest, RevokeTakesOffOneHolderAndKeepsTheToken) {
  const std::string token = Issue("alice@a", "A");
  Issue("alice@a", "B");
  // Revoking goes by the user key as well: "alice@b" takes A off the entry issued under "alice@a".
  registry_->RevokeAccessToken("alice@b", "A");
  EXPECT_EQ(Check("alice@a", "A", token), -3);
  EXPECT_EQ(Check("alice@a", "B", token), 0);
  registry_->RevokeAccessToken("alice@a", "B");
  EXPECT_EQ(Check("alice@a", "B", token), -3);
  // The list is empty now; the entry and its token stay.
  EXPECT_EQ(Check("alice@a", "A", "wrong"), -1);
  EXPECT_EQ(Issue("alice@a", "A"), token);
  EXPECT_EQ(Check("alice@a", "A", token), 0);
  // Issuing to A again brings back A alone; B stays off the list until it is issued the token
  // itself.
  EXPECT_EQ(Check("alice@a", "B", token), -3);
}

TEST_F(TokenRegistryTest, HolderIssuedTwiceIsListedOnce) {
  const std::string token = Issue("alice", "A");
  Issue("alice", "A");
  Issue("alice", "B");
  Issue("alice", "A");
  // One revoke must be enough after three issues to A. Had the list taken duplicates, another A
  // would remain and the next check would pass.
  registry_->RevokeAccessToken("alice", "A");
  EXPECT_EQ(Check("alice", "A", token), -3);
  EXPECT_EQ(Check("alice", "B", token), 0);
}

TEST_F(TokenRegistryTest, RevokeIgnoresUnknownUsersAndHolders) {
  registry_->RevokeAccessToken("nobody@a", "A");
  std::string nothing;
  EXPECT_EQ(Check("nobody@a", "A", nothing), -4);
  const std::string token = Issue("alice", "A");
  // Holders are matched exactly, so neither another name, nor the same letter in lower case, nor
  // an empty name may take A off.
  registry_->RevokeAccessToken("alice", "Z");
  registry_->RevokeAccessToken("alice", "a");
  registry_->RevokeAccessToken("alice", "");
  EXPECT_EQ(Check("alice", "A", token), 0);
}

TEST_F(TokenRegistryTest, NullArgumentsFailAndTouchNothing) {
  std::string token = "kept";
  EXPECT_EQ(registry_->IssueAccessToken(nullptr, "A", &token), -1);
  EXPECT_EQ(registry_->IssueAccessToken("alice", nullptr, &token), -1);
  EXPECT_EQ(token, "kept");
  EXPECT_EQ(registry_->IssueAccessToken("alice", "A", nullptr), -1);
  // None of these made an entry.
  EXPECT_EQ(Check("alice", "A", token), -4);
  // Looks under the empty key too, where an entry would be if the null user had been taken as an
  // empty name.
  EXPECT_EQ(Check("", "A", token), -4);

  const std::string real = Issue("alice", "A");
  // Each null argument gets the code of the test it fails: a null user is unknown, a null token is
  // wrong, a null holder is not listed.
  EXPECT_EQ(registry_->CheckAccessToken(nullptr, "A", &real), -4);
  EXPECT_EQ(registry_->CheckAccessToken("alice", "A", nullptr), -1);
  EXPECT_EQ(registry_->CheckAccessToken("alice", nullptr, &real), -3);
  registry_->RevokeAccessToken(nullptr, "A");
  registry_->RevokeAccessToken("alice", nullptr);
  EXPECT_EQ(Check("alice", "A", real), 0);
}

// A source that fails while `g_sourceFails` is set.
std::atomic<bool> g_sourceFails{true};
bool SwitchableSource(void* buffer, size_t size) {
  if (g_sourceFails.load()) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return true;
}

TEST_F(TokenRegistryTest, FailingSourceHandsOutNothingAndRecordsNothing) {
  // Set here and not left to the initial value, because the test ends with the switch off and may
  // be run again in the same process.
  g_sourceFails = true;
  CYXTokenRegistry registry{TokenGenerator(SwitchableSource)};
  std::string token = "kept";
  EXPECT_EQ(registry.IssueAccessToken("alice@a", "A", &token), -1);
  EXPECT_EQ(token, "kept");
  // -4 and not -1 or -3: the failed issue left no entry at all, not even one without a token.
  EXPECT_EQ(registry.CheckAccessToken("alice@a", "A", &token), -4);
  const std::string empty;
  EXPECT_EQ(registry.CheckAccessToken("alice@a", "A", &empty), -4);

  g_sourceFails = false;
  // Another domain but the same key, "alice", so a holder left over from the failed issue would
  // show up in this entry.
  ASSERT_EQ(registry.IssueAccessToken("alice@b", "B", &token), 0);
  EXPECT_EQ(token.size(), 32u);
  // A was never recorded as a holder.
  EXPECT_EQ(registry.CheckAccessToken("alice", "A", &token), -3);
  EXPECT_EQ(registry.CheckAccessToken("alice", "B", &token), 0);

  // Once made, the token needs the source no more.
  g_sourceFails = true;
  std::string again;
  EXPECT_EQ(registry.IssueAccessToken("alice", "A", &again), 0);
  EXPECT_EQ(again, token);
  g_sourceFails = false;
}

// Every thread works its own holder on users shared by all: its own results are certain
// whatever the others do, and every thread must see one token per user.
TEST_F(TokenRegistryTest, ManyThreadsIssueCheckAndRevokeAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  // Five spellings but four keys, since "u0@a" and "u0@z" share "u0". Some threads therefore meet
  // on one entry under different names.
  const std::vector<std::string> users = {"u0@a", "u1@b", "u2@c", "u3@d", "u0@z"};
  // Sized before the threads start, and each thread writes only its own element, so the maps need
  // no lock.
  std::vector<std::map<std::string, std::string>> seen(kThreads);
  std::atomic<int> failures{0};
  // Holds the threads back until all are created, so that their rounds overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string holder = "holder" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Starts each thread at a different user: in round 0, thread 0 takes "u0@a", thread 4
        // "u0@z" and thread 5 "u0@a" again.
        const std::string& user = users[(i + t) % users.size()];
        const std::string key(CYXTokenRegistry::UserKey(user));
        std::string token;
        if (registry_->IssueAccessToken(user.c_str(), holder.c_str(), &token) != 0) failures++;
        // Keeps the first token seen for a key. A later round that gets another text for that key,
        // under either spelling, counts as a failure.
        auto [it, fresh] = seen[t].emplace(key, token);
        if (!fresh && it->second != token) failures++;
        if (registry_->CheckAccessToken(user.c_str(), holder.c_str(), &token) != 0) failures++;
        const std::string wrong(32, token[0] == 'A' ? 'B' : 'A');
        if (registry_->CheckAccessToken(user.c_str(), holder.c_str(), &wrong) != -1) failures++;
        // Takes off only this thread's holder, so the -3 expected next is certain even while
        // others issue the same user's token.
        registry_->RevokeAccessToken(user.c_str(), holder.c_str());
        if (registry_->CheckAccessToken(user.c_str(), holder.c_str(), &token) != -3) failures++;
      }
    });
  }
  go = true;
  // The joins come before the maps are read: they make the threads' writes visible here and end
  // all access to them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  EXPECT_EQ(seen[0].size(), 4u);
}

}  // namespace
