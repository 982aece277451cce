// An answer forged by another account with a task's id is not taken, and neither is a forged
// sign-off push, which the channel refuses so the sender is not left waiting. The server's late
// answer (test control of the bundled server) is what the task gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/e2e_module.h"
#include "e2e/e2e_tasks.h"
#include "harness/doubles/recording_listener.h"

namespace {

class ForgedAnswerTest : public e2e::OrganisationTest {};

TEST_F(ForgedAnswerTest, ForgedAnswerAndForgedPushFromAnotherAccountAreNotTaken) {
  ASSERT_TRUE(WaitForSignInRoads());
  e2e::Peer bob(server_.Account("bob", "yxprop"));
  ASSERT_TRUE(bob.Up());
  const std::string alice = Link().BoundJid();

  // A task to the server, which answers it late; bob answers first with the task's id (the
  // server stamps his address on it). The channel delivers it, the module does not take it.
  yxdoubles::RecordingListener listener;
  std::string id;
  const std::string control(yxharness::kNsControl);
  IYXIQTask* task = e2e::SendTask(h_, &listener, server_.domain, control, &id);
  ASSERT_NE(task, nullptr);
  const uint64_t from = h_.Records().Size();
  ASSERT_TRUE(bob.Link().SendRaw("<iq type='result' id='" + id + "' to='" + alice +
                                 "'><query xmlns='" + control + "'>forged</query></iq>"));
  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find(">late<"), std::string::npos) << *answer;
  EXPECT_EQ(listener.Count(2), 1u);
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.OnQueryInfo",
                                                   {{"type", "24"}, {"result", "-1"}}),
                               from),
            1u)
      << h_.Records().Dump();
  task->Finish();

  // A sign-off push forged by bob: not taken, no event 111, and bob gets the standard error.
  const uint64_t pushFrom = h_.Records().Size();
  ASSERT_TRUE(bob.Link().SendRaw("<iq type='set' id='forged-off' to='" + alice +
                                 "'><yx xmlns='yx:bind' act='off' msg='gotcha'/></iq>",
                                 "forged-off", alice));
  const std::optional<std::string> refused = bob.WaitForText("forged-off");
  ASSERT_TRUE(refused) << bob.Records().Dump();
  EXPECT_NE(refused->find("service-unavailable"), std::string::npos) << *refused;
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("core.SendEvent", {{"event", "111"}}), pushFrom),
            0u);
}

}  // namespace
