// Who may raise the knowledge-base list, the advertisement and the sign-off notice: a stanza
// without sender, or from the signed-in user's bare id or domain. From anybody else the stanza is
// an ordinary answer: it changes nothing of its own and goes to the task that waits for it,
// as a task addressed to that very sender shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "module_test.h"

namespace {

using yxharness::Harness;

// One kind of stanza that only the user's own side may send, and how to see that it was taken.
struct Branch {
  const char* what;
  int32_t type;
  const char* iqType;
  const char* inner;
};

const Branch kBranches[] = {
    {"knowledge-base answer", kResultIqResult, "result", "<yx xmlns='yx:kbs'><faq>f</faq></yx>"},
    {"advertisement answer", kResultIqResult, "result", "<ad xmlns='yx:ad'/>"},
    {"advertisement push", kResultIqSet, "set", "<ad xmlns='yx:ad'/>"},
    {"sign-off push", kResultIqSet, "set", "<yx xmlns='yx:bind' act='off' msg='bye'/>"},
};

struct SenderCase {
  const char* from;  // "" : the stanza has no from
  bool taken;
};

class DispatcherSendersTest : public yxtest::LoadedModuleTest {
 protected:
  void Start(const std::u16string& myUid) {
    yxhost::HostProfile profile = Harness::DefaultProfile();
    profile.myUid = myUid;
    h_.SetProfile(profile);
    StartModule();
  }

  // Whether the branch's own effect happened since the counts given.
  bool BranchActed(const Branch& branch, size_t sentBefore, size_t firedBefore) {
    if (branch.type == kResultIqResult &&
        std::string(branch.inner).find("yx:kbs") != std::string::npos) {
      return h_.Core().FiredEvents().size() > firedBefore &&
             service_->GetPropNode(u"addons/kbs", nullptr) == 0;
    }
    return h_.Core().SentEvents().size() > sentBefore;
  }

  void CheckSenders(const std::vector<SenderCase>& cases) {
    for (const Branch& branch : kBranches) {
      for (const SenderCase& c : cases) {
        SCOPED_TRACE(std::string(branch.what) + " from '" + c.from + "'");
        h_.DeliverEvent(100);
        // A task addressed to the sender, waiting for an answer with the stanza's id.
        IYXIQTask* task = nullptr;
        ASSERT_EQ(service_->CreateIQTask(&task), 0);
        task->SetTo(c.from);
        const StringMap none;
        task->SetQuery("get", "yx:test", &none, &none);
        ASSERT_EQ(task->Send(), 0);
        const std::string id = h_.Channel()->Calls().back().assignedId;

        std::string stanza = std::string("<iq xmlns='jabber:client' type='") + branch.iqType +
                             "' id='" + id + "'";
        if (*c.from) stanza += std::string(" from='") + c.from + "'";
        stanza += std::string(" to='alice@example.com/desk'>") + branch.inner + "</iq>";
        const size_t sent = h_.Core().SentEvents().size();
        const size_t fired = h_.Core().FiredEvents().size();

        const bool answer = branch.type == kResultIqResult;
        // An answer taken by its branch goes nowhere else; a set is offered to the tasks anyway.
        const bool offered = !answer || !c.taken;
        EXPECT_EQ(h_.Channel()->DeliverTextAndWait(branch.type, stanza), 1);
        EXPECT_EQ(BranchActed(branch, sent, fired), c.taken);
        EXPECT_EQ(task->HasResult(), offered);
        task->Finish();
      }
    }
  }
};

TEST_F(DispatcherSendersTest, OnlyTheUsersOwnSideIsTaken) {
  Start(u"alice@example.com");
  CheckSenders({
      {"", true},
      {"example.com", true},
      {"EXAMPLE.com", true},
      {"alice@example.com", true},
      {"Alice@Example.COM", true},
      {"alice@example.com/phone", false},
      {"example.com/admin", false},
      {"bob@example.com", false},
      {"bob@example.com/desk", false},
      {"alice@example.org", false},
      {"example.org", false},
      {"mail.example.com", false},
      {"example.com.evil.org", false},
      {"@example.com", false},
  });
}

TEST_F(DispatcherSendersTest, UserGivenWithResourceStillHasBareIdAndDomain) {
  Start(u"alice@example.com/desk");
  CheckSenders({
      {"", true},
      {"example.com", true},
      {"alice@example.com", true},
      {"alice@example.com/desk", false},
      {"bob@example.com", false},
  });
}

TEST_F(DispatcherSendersTest, WhileTheUserIsUnknownOnlyStanzasWithoutSenderAreTaken) {
  Start(u"");
  CheckSenders({
      {"", true},
      {"example.com", false},
      {"alice@example.com", false},
  });
}

}  // namespace
