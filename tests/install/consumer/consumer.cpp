// Runs the installed module in the installed harness as another module's test would: the
// service is registered, answers a token round trip, stores a knowledge-base list that is read
// back through the host library's property tree, runs an IQ task to a listener of its own on the
// module's worker, and shuts down.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "harness/harness.h"
#include "host/string_map.h"
#include "host/yx_property.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"
#include "yxprop/iyxprop.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

// Counts the answers the worker hands over (code 2).
class AnswerCounter final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t) override {
    if (code == 2 && text != nullptr && std::string(text).find("pong") != std::string::npos) {
      ++answers;
    }
    return 0;
  }
  std::atomic<int> answers{0};
};

bool WaitForAnswer(const AnswerCounter& counter) {
  for (int i = 0; i < 500 && counter.answers.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return counter.answers.load() > 0;
}

}  // namespace

int main() {
  yxharness::Harness harness;
  if (!harness.Load(YXPROP_MODULE)) return Fail(harness.LoadError().c_str());
  if (harness.Startup() != 0) return Fail("Dll_Startup did not return 0");
  IYXProp* service = harness.Service();
  if (service == nullptr) return Fail("no \"prop_interface\" service");

  std::string token;
  if (service->IssueAccessToken("alice@example.com", "consumer", &token) != 0 ||
      token.size() != 32) {
    return Fail("IssueAccessToken gave no 32-character token");
  }
  if (service->CheckAccessToken("alice@example.com", "consumer", &token) != 0) {
    return Fail("CheckAccessToken refused the token just issued");
  }

  harness.Server().AnswerQuery(
      "yx:kbs", yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>https://kb/faq</faq></yx>"));
  if (service->QueryKnowledgeBase() != 0) return Fail("QueryKnowledgeBase was not sent");
  if (!harness.Records().WaitForKind("core.FireEvent")) return Fail("no event 127");
  CYXProperty* kbs = nullptr;
  std::u16string faq;
  if (service->GetPropNode(u"addons/kbs", &kbs) != 0 || kbs == nullptr ||
      kbs->FindSubStrValue(u"faq", faq) == 0 || faq != u"https://kb/faq") {
    return Fail("the knowledge-base list did not read back");
  }

  harness.Server().AnswerQuery(
      "urn:xmpp:ping",
      "<iq xmlns='jabber:client' type='result' id='{id}' from='peer@example.com/x'>"
      "<pong xmlns='urn:xmpp:ping'/></iq>");
  IYXIQTask* task = nullptr;
  AnswerCounter listener;
  const StringMap none;
  if (service->CreateIQTask(&task) != 0 || task == nullptr) return Fail("no IQ task");
  task->SetListener(&listener);
  task->SetTo("peer@example.com/x");
  task->SetQuery("get", "urn:xmpp:ping", &none, &none);
  if (task->Send() != 0) return Fail("the IQ task was not sent");
  if (!WaitForAnswer(listener)) return Fail("the listener heard no answer");
  std::string answer;
  if (!task->HasResult() || task->GetResult(&answer) != 0) return Fail("the task holds no answer");
  task->Finish();

  if (harness.Shutdown() != 0) return Fail("Dll_Shutdown did not return 0");
  std::puts("consumer: ok");
  return 0;
}
