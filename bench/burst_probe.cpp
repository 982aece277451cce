// The bursts a hostile or overloaded server can send, one per run, with the peak threads and
// resident memory of the process they cost: not a benchmark of speed but a census. Linux only
// (it reads /proc/self); the module it drives is the linked module objects in the lean bench
// host.
//
//   yxprop_burst_probe slow-burst      5,000 small ACL documents to a host whose event delivery
//                                      takes 1 s
//   yxprop_burst_probe big-burst       200 ACL documents of 1 MB each, as fast as they come
//   yxprop_burst_probe big-slow-burst  the same to a host whose event delivery takes 1 s
//   yxprop_burst_probe names           1,000,000 resource names for one contact nobody asked for
//                                      (1,000 answers of 1,000 items)
//   yxprop_burst_probe contacts        200,000 answers for as many new contacts
//   yxprop_burst_probe empty-elements  one 16 MB answer of 4,194,000 empty elements
//   yxprop_burst_probe kbs             200 knowledge-base answers of 0.43 MB, 2,000 entries each,
//                                      each entry named anew
//   yxprop_burst_probe big-held        five ACL documents of 12 MB, a node handed out before each:
//                                      600,000 values of 20 bytes (refused whole: more elements
//                                      than a document may hold)
//   yxprop_burst_probe big-held-taken  the same with 260,000 values of 46 bytes, which are taken
//   yxprop_burst_probe new-names       1,000,000 answers nobody waits for, each naming its
//                                      element, attribute and prefix anew (the names a stream
//                                      of stanzas keeps)
//
// Prints one line: the scenario, peak threads (the census samples every millisecond), resident
// memory before, after and at its peak (VmHWM), and what the store holds at the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "host/resource_answer.h"
#include "host/yx_property.h"
#include "plugin/yx_prop.h"

namespace {

using namespace std::chrono_literals;

size_t ThreadCount() {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
        line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Samples the thread count until stopped; the peak.
class Census {
 public:
  Census() : thread_([this] { Run(); }) {}
  ~Census() { Stop(); }
  size_t Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  void Run() {
    while (!stop_.load()) {
      const size_t now = ThreadCount();
      if (now > peak_.load()) peak_.store(now);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

std::string AclDocument(size_t serial, size_t fillerBytes) {
  std::string doc = "<yx><acl><interval_time>86400</interval_time><chat>1</chat>";
  if (fillerBytes > 0) doc += "<filler>" + std::string(fillerBytes, 'f') + "</filler>";
  return doc + "</acl><corp><sn>" + std::to_string(serial) + "</sn></corp></yx>";
}

std::string Serial(CYXProp& service) {
  char16_t buffer[32] = {};
  const int32_t length = service.GetCorpValue(0, u"sn", buffer, 32);
  return length < 0 ? "-" : std::string(buffer, buffer + length);
}

// Waits until the store holds serial `expected` or `limit` passed.
void WaitForSerial(CYXProp& service, size_t expected, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Serial(service) != std::to_string(expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
}

void Documents(yxbench::BenchHost& host, size_t count, size_t fillerBytes) {
  for (size_t serial = 1; serial <= count; ++serial) {
    std::string doc = AclDocument(serial, fillerBytes);
    host.Service().OnQueryInfo(0, nullptr, kResultAclDocument, doc.data());
  }
  WaitForSerial(host.Service(), count, 120s);
}

void Names(yxbench::BenchHost& host, size_t answers, size_t items, bool newContacts) {
  std::vector<ResourceAnswerItem> chain(items);
  for (size_t i = 0; i < items; ++i) {
    chain[i] = ResourceAnswerItem{};
    chain[i].next = i + 1 < items ? &chain[i + 1] : nullptr;
  }
  for (size_t a = 0; a < answers; ++a) {
    const std::string contact =
        newContacts ? "contact" + std::to_string(a) + "@example.com" : "bob@example.com";
    for (size_t i = 0; i < items; ++i) {
      const std::string jid = contact + "/r" + std::to_string(a * items + i);
      std::memset(chain[i].jid, 0, sizeof chain[i].jid);
      jid.copy(chain[i].jid, sizeof chain[i].jid - 1);
    }
    ResourceAnswer answer{static_cast<int32_t>(items), chain.data()};
    host.Service().OnQueryInfo(0, contact.c_str(), kResultResourceList, &answer);
  }
}

void NewNames(yxbench::BenchHost& host) {
  constexpr int kAnswers = 1000000;
  int taken = 0;
  for (int i = 0; i < kAnswers; ++i) {
    const std::string n = std::to_string(i);
    std::string stanza = "<iq xmlns='jabber:client' xmlns:p" + n + "='urn:" + n +
                         "' type='result' id='none' a" + n + "='v'><p" + n + ":e" + n + " b" + n +
                         "='w'/></iq>";
    taken += host.Service().OnQueryInfo(0, nullptr, kResultIqResult, stanza.data()) == 1;
  }
  std::printf("%d answers, %d taken\n", kAnswers, taken);
}

void EmptyElements(yxbench::BenchHost& host) {
  // Just under the 16 MB that the element layer reads at most.
  constexpr size_t kElements = 4194000;
  std::string stanza = "<iq xmlns='jabber:client' type='result' id='none'>";
  stanza.reserve(kElements * 4 + 64);
  for (size_t i = 0; i < kElements; ++i) stanza += "<e/>";
  stanza += "</iq>";
  const int32_t result = host.Service().OnQueryInfo(0, nullptr, kResultIqResult, stanza.data());
  std::printf("answer of %zu bytes: %d\n", stanza.size(), result);
}

// Answers of `entries` knowledge-base entries each, named anew in every answer; the entries kept
// at the end are printed.
void KnowledgeBase(yxbench::BenchHost& host, size_t answers, size_t entries) {
  for (size_t a = 0; a < answers; ++a) {
    std::string stanza = "<iq xmlns='jabber:client' type='result' id='kb'><yx xmlns='yx:kbs'>";
    for (size_t i = 0; i < entries; ++i) {
      const std::string name = "kb" + std::to_string(a) + "_" + std::to_string(i);
      stanza += "<" + name + ">" + std::string(190, 'k') + "</" + name + ">";
    }
    stanza += "</yx></iq>";
    host.Service().OnQueryInfo(0, nullptr, kResultIqResult, stanza.data());
  }
  CYXProperty* kbs = nullptr;
  const size_t kept = host.Service().GetPropList(u"addons/kbs", &kbs) == 0 && kbs != nullptr
                          ? kbs->StrValueCount()
                          : 0;
  std::printf("entries kept: %zu\n", kept);
}

// Documents of `values` values each (`valueBytes` of text apiece besides their names), a node
// handed out before each arrives, so that every replaced tree is kept. A document that is
// refused is not waited for.
void HeldDocuments(yxbench::BenchHost& host, size_t documents, size_t values, size_t valueBytes) {
  for (size_t serial = 1; serial <= documents; ++serial) {
    CYXProperty* acl = nullptr;
    host.Service().GetPropNode(u"acl", &acl);
    std::string doc = "<yx><acl>";
    const std::string text(valueBytes, 'x');
    for (size_t i = 0; i < values; ++i) {
      const std::string name = "v" + std::to_string(i);
      doc += "<" + name + ">" + text + "</" + name + ">";
    }
    doc += "</acl><corp><sn>" + std::to_string(serial) + "</sn></corp></yx>";
    std::printf("document %zu: %zu bytes\n", serial, doc.size());
    host.Service().OnQueryInfo(0, nullptr, kResultAclDocument, doc.data());
    WaitForSerial(host.Service(), serial, 10s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  yxbench::BenchHost host;
  const long rssBefore = StatusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  Census census;
  if (scenario == "slow-burst") {
    host.SlowDownEvent(125, 1000);
    Documents(host, 5000, 0);
  } else if (scenario == "big-burst") {
    Documents(host, 200, 1u << 20);
  } else if (scenario == "big-slow-burst") {
    host.SlowDownEvent(125, 1000);
    Documents(host, 200, 1u << 20);
  } else if (scenario == "names") {
    Names(host, 1000, 1000, false);
  } else if (scenario == "contacts") {
    Names(host, 200000, 1, true);
  } else if (scenario == "empty-elements") {
    EmptyElements(host);
  } else if (scenario == "kbs") {
    KnowledgeBase(host, 200, 2000);
  } else if (scenario == "big-held") {
    HeldDocuments(host, 5, 600000, 1);
  } else if (scenario == "big-held-taken") {
    HeldDocuments(host, 5, 260000, 30);
  } else if (scenario == "new-names") {
    NewNames(host);
  } else {
    std::fprintf(stderr,
                 "usage: %s slow-burst|big-burst|big-slow-burst|names|contacts|empty-elements|kbs|"
                 "big-held|big-held-taken|new-names\n", argv[0]);
    return 2;
  }
  const size_t peakThreads = census.Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: peak threads %zu, RSS before %ld MB, after %ld MB, peak %ld MB, serial %s, "
              "%.1f s\n",
              scenario.c_str(), peakThreads, rssBefore / 1024, StatusKb("VmRSS") / 1024,
              StatusKb("VmHWM") / 1024, Serial(host.Service()).c_str(), seconds);
  return 0;
}
