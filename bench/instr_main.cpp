// Fixed operation counts for instruction counting: `yxprop_bench_instr <operation> <count>`
// sets the operation up, then runs it `count` times inside yxbench_measured, the only function
// whose instructions the script collects (valgrind --tool=callgrind
// --toggle-collect=yxbench_measured). Instructions per operation are steadier than times on a
// busy machine; the script divides and prints the ratios.
//
// Operations: bare_iq, dispatch_0, dispatch_1000, dispatch_10000, dispatch_100000 (a 250-byte
// answer), bare_acl, refresh (a document of 5,000 values), acl_arrival (that document from
// OnQueryInfo type 8 to event 125), acl_host_share (the host library's part of it: one parse,
// the tree, freeing both), acl_fresh, corp_fresh, acl_reload ("interval_time" 0), issue_known,
// check_token.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "bench/acl_documents.h"
#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "host/markup.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "platform/code_page.h"
#include "platform/fault_injection.h"
#include "platform/thread_role.h"
#include "plugin/yx_prop.h"

extern "C" __attribute__((noinline)) void yxbench_measured(const std::function<void()>& step,
                                                          long count) {
  for (long i = 0; i < count; ++i) step();
}

namespace yxbench {
namespace {

constexpr size_t kValues = 5000;
constexpr int32_t kBufferUnits = 64;

void LoadDocument(BenchHost& host, const std::string& document) {
  host.Service().AclStore().SetXmlText(yxplatform::Utf8ToWide(document));
  host.Service().RunAclUpdate();
}

// Runs the operation: a warm-up step outside the measurement, then `count` measured ones.
void Measure(const std::function<void()>& step, long count) {
  step();
  yxbench_measured(step, count);
}

int RunDispatch(long queued, long count) {
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  QueueWaitingTasks(host, queued);
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  int taken = 0;
  Measure([&] { taken += service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()) == 1; },
          count);
  return taken == count + 1 ? 0 : 1;
}

int Run(std::string_view operation, long count) {
  if (operation == "bare_iq") {
    const std::string answer = AnswerStanza("b1");
    BareParser bare;
    Measure([&] { bare.Parse(answer); }, count);
    return 0;
  }
  if (operation == "bare_iq_salted") {
    const std::string answer = AnswerStanza("b1");
    BareParser bare(true);
    Measure([&] { bare.Parse(answer); }, count);
    return 0;
  }
  if (operation == "dispatch_0") return RunDispatch(0, count);
  if (operation == "dispatch_1000") return RunDispatch(1000, count);
  if (operation == "dispatch_10000") return RunDispatch(10000, count);
  if (operation == "dispatch_100000") return RunDispatch(100000, count);
  if (operation == "bare_acl") {
    const std::string document = AclDocument(kValues);
    BareParser bare;
    Measure([&] { bare.Parse(document); }, count);
    return 0;
  }
  BenchHost host;
  CYXProp& service = host.Service();
  char16_t buffer[kBufferUnits];
  if (operation == "refresh") {
    LoadDocument(host, AclDocument(kValues));
    Measure([&] { service.RunAclUpdate(); }, count);
    return 0;
  }
  if (operation == "acl_fresh" || operation == "corp_fresh") {
    LoadDocument(host, AclDocument(kValues));
    const bool corp = operation == "corp_fresh";
    const std::u16string key = corp ? MiddleCorpKey(kValues) : MiddleAclKey(kValues);
    int32_t result = 0;
    Measure(
        [&] {
          result = corp ? service.GetCorpValue(0, key.c_str(), buffer, kBufferUnits)
                        : service.GetAclValue(0, key.c_str(), buffer, kBufferUnits);
        },
        count);
    return result > 0 ? 0 : 1;
  }
  if (operation == "acl_arrival") {
    // A document's whole way, arrival to event 125, on this thread: with refresh threads refused
    // the request runs the refresh itself.
    const std::string document = AclDocument(kValues);
    yxplatform::FailThreads(yxplatform::ThreadRole::kRefresh, yxplatform::kEvery);
    std::string payload = document;
    Measure([&] { service.OnQueryInfo(0, nullptr, kResultAclDocument, payload.data()); }, count);
    yxplatform::ClearFaults();
    return 0;
  }
  if (operation == "acl_host_share") {
    // What the host library does for one refresh, which on the client the host's own build runs:
    // one parse, the tree read from it, and freeing both.
    const std::u16string text = yxplatform::Utf8ToWide(AclDocument(kValues));
    Measure(
        [&] {
          CMarkup markup;
          CYXProperty tree(ePropertyNode, u"yx:acl");
          if (markup.SetDoc(text.c_str()) && markup.FindElem() && markup.IntoElem()) {
            tree.InputFromXML(&markup);
          }
        },
        count);
    return 0;
  }
  if (operation == "acl_reload") {
    LoadDocument(host, AclDocument(kValues, "0"));
    const std::u16string key = MiddleAclKey(kValues);
    Measure([&] { service.GetAclValue(0, key.c_str(), buffer, kBufferUnits); }, count);
    return 0;
  }
  if (operation == "issue_known" || operation == "check_token") {
    std::string token;
    service.IssueAccessToken("bob@example.com", "module.chat", &token);
    if (operation == "issue_known") {
      Measure([&] { service.IssueAccessToken("bob@example.com", "module.chat", &token); }, count);
    } else {
      Measure([&] { service.CheckAccessToken("bob@example.com", "module.chat", &token); }, count);
    }
    return 0;
  }
  std::fprintf(stderr, "unknown operation: %.*s\n", static_cast<int>(operation.size()),
               operation.data());
  return 2;
}

}  // namespace
}  // namespace yxbench

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <operation> <count>\n", argv[0]);
    return 2;
  }
  return yxbench::Run(argv[1], std::strtol(argv[2], nullptr, 10));
}
