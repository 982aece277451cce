// What the channel's thread allocates for an IQ answer that a task takes: only the task's copy
// of the answer's text. Everything else it writes per answer (the signed-in user's id, the keys
// of the targets the sender fits, the task's place among the answered ones) has its room made
// before, so a busy server costs the host's network thread no trips to the allocator. This
// program replaces operator new with the counting hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/allocation_probe.h"
#include "harness/harness.h"
#include "host/query_info_event.h"
#include "platform/fault_injection.h"
#include "module_test.h"

namespace {

// Long enough that no string built from them fits a small-string buffer.
constexpr char16_t kUser[] = u"alice.of.the.accounts.department@corporation.example.com/desktop";
constexpr char kPeer[] = "carol.of.the.sales.department@corporation.example.com/laptop-client";

struct AnswerCase {
  const char* name;
  const char* to;    // the task's target; null: the user's own server
  const char* from;  // the answer's sender; null: none given
};

class AnswerAllocationsTest : public yxtest::LoadedModuleTest {
 protected:
  void SetUp() override {
    LoadModule();
    if (HasFatalFailure()) return;
    yxhost::HostProfile profile = yxharness::Harness::DefaultProfile();
    profile.myUid = kUser;
    h_.SetProfile(profile);
    StartModule();
  }

  void TearDown() override {
    for (IYXIQTask* task : tasks_) task->Finish();
    yxtest::LoadedModuleTest::TearDown();
  }

  // Sends a task to `c.to` and delivers its answer from `c.from`; the counted allocations of the
  // delivery, or nothing when the answer was not taken. The task is finished only at the end:
  // the worker, whose allocations count too, then has nothing to do meanwhile.
  std::optional<uint64_t> AllocationsOfAnswer(const AnswerCase& c) {
    IYXIQTask* task = nullptr;
    if (service_->CreateIQTask(&task) != 0) return std::nullopt;
    tasks_.push_back(task);
    if (c.to != nullptr) task->SetTo(c.to);
    task->SetQuery("get", "urn:xmpp:ping", nullptr, nullptr);
    const size_t sent = h_.Channel()->Calls().size();
    if (task->Send() != 0) return std::nullopt;
    const std::string id = h_.Channel()->Calls().at(sent).assignedId;
    std::string answer = "<iq xmlns='jabber:client' type='result' id='" + id + "'";
    if (c.from != nullptr) answer += std::string(" from='") + c.from + "'";
    answer += "><ping xmlns='urn:xmpp:ping'/></iq>";
    const uint64_t before = yxplatform::CountedAllocationsSoFar();
    const std::optional<int32_t> taken = h_.Channel()->DeliverTextAndWait(kResultIqResult, answer);
    const uint64_t allocations = yxplatform::CountedAllocationsSoFar() - before;
    if (taken != 1) return std::nullopt;
    return allocations;
  }

  std::vector<IYXIQTask*> tasks_;
};

TEST_F(AnswerAllocationsTest, ATakenAnswerAllocatesOnlyTheTextItsTaskKeeps) {
  if (!yxharness::AllocationFaultsReachable()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  const AnswerCase cases[] = {
      {"a contact's full address", kPeer, kPeer},
      {"the server, without from", nullptr, nullptr},
      {"the server, from the user's own account", nullptr,
       "alice.of.the.accounts.department@corporation.example.com"},
      {"the user's bare account, without from",
       "alice.of.the.accounts.department@corporation.example.com", nullptr},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The first answer may still make the room that the later ones reuse.
    ASSERT_TRUE(AllocationsOfAnswer(c).has_value());
    for (int round = 0; round < 3; ++round) {
      const std::optional<uint64_t> allocations = AllocationsOfAnswer(c);
      ASSERT_TRUE(allocations.has_value());
      EXPECT_LE(*allocations, 1u) << "round " << round;
    }
  }
}

}  // namespace
