#include "harness/net_network.h"

#include <new>
#include <utility>

#include "platform/code_page.h"
#include "platform/fault_injection.h"

namespace yxharness {

// One request object; every call is reported to the network, which keeps the log.
class NetNetwork::Request final : public INetRequest {
 public:
  Request(NetNetwork& network, int number) : network_(network), number_(number) {}

  int32_t SetTarget(const char16_t* jid) override {
    network_.Step(number_, "SetTarget", jid);
    return 0;
  }
  int32_t Prepare() override {
    network_.Step(number_, "Prepare", nullptr);
    return 0;
  }
  int32_t Send() override {
    network_.Step(number_, "Send", nullptr);
    return 0;
  }
  int32_t SetSequence(const char16_t* sequence) override {
    network_.Step(number_, "SetSequence", sequence);
    return 0;
  }

 private:
  NetNetwork& network_;
  const int number_;
};

NetNetwork::NetNetwork(Timeline& timeline, ServerRules& server, ChannelSet& channels)
    : timeline_(timeline), server_(server), channels_(channels) {}

NetNetwork::~NetNetwork() = default;

int32_t NetNetwork::CreateRequest(int32_t kind, INetRequest** out) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  int number = 0;
  INetRequest* made = nullptr;
  {
    MutexLock lock(mutex_);
    if (out != nullptr && !yieldNull_) {
      try {
        // Numbers start at 1: with two requests already made, the next is number 3 and its log
        // lands at index 2.
        number = static_cast<int>(requests_.size()) + 1;
        requests_.push_back(std::make_unique<Request>(*this, number));
        RequestLog log;
        log.number = number;
        log.kind = kind;
        logs_.push_back(std::move(log));
        made = requests_.back().get();
      } catch (const std::bad_alloc&) {
        // Running out of memory looks like a yielded null to the caller: null and -1.
        made = nullptr;
      }
    }
  }
  // Written on failure too, so the caller's pointer does not keep an old value.
  if (out != nullptr) *out = made;
  const int32_t result = made != nullptr ? 0 : -1;
  timeline_.Add("net.CreateRequest",
                {F("kind", int64_t{kind}),
                 made != nullptr ? F("request", int64_t{number}) : NullField("request"),
                 F("result", int64_t{result})});
  return result;
}

void NetNetwork::SetYieldNull(bool yieldNull) {
  MutexLock lock(mutex_);
  yieldNull_ = yieldNull;
}

std::vector<RequestLog> NetNetwork::Requests() const {
  MutexLock lock(mutex_);
  return logs_;
}

void NetNetwork::Step(int number, const char* call, const char16_t* text) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  const std::string name(call);
  std::optional<std::u16string> target;
  int32_t kind = 0;
  {
    MutexLock lock(mutex_);
    RequestLog& log = logs_[static_cast<size_t>(number - 1)];
    log.calls.push_back(name);
    std::optional<std::u16string> value;
    if (text != nullptr) value = std::u16string(text);
    if (name == "SetTarget") log.target = value;
    if (name == "SetSequence") log.sequence = value;
    target = log.target;
    kind = log.kind;
  }
  std::vector<Field> fields{F("request", int64_t{number})};
  if (name == "SetTarget") fields.push_back(WideField("jid", text));
  if (name == "SetSequence") fields.push_back(WideField("sequence", text));
  timeline_.Add("net." + name, std::move(fields));
  if (name != "Send" || kind != kNetRequestResourceLookup) return;

  // A linked channel answers (from its presences, or by asking the server) as a ResourceList
  // on its own thread.
  QueryChannel* current = channels_.Current();
  if (current != nullptr && current->Link() != nullptr) {
    const bool asked = current->RequestResources(target.value_or(u""));
    timeline_.Add(asked ? "net.Asked" : "net.Unanswered",
                  {F("request", int64_t{number}), F("reason", asked ? "channel" : "link down")});
    // Without a connection nobody can answer: an empty list at once, so the lookup ends now.
    if (!asked) {
      current->DeliverResourceAnswer(yxplatform::WideToAnsi(target.value_or(u"")), {});
    }
    return;
  }
  // The server answers a resource lookup on the channel's thread, or never.
  const ResourcePlan plan = server_.PlanFor(target.value_or(u""));
  QueryChannel* channel = channels_.Current();
  if (!plan.answer || channel == nullptr) {
    timeline_.Add("net.Unanswered", {F("request", int64_t{number}),
                                     F("reason", plan.answer ? "no channel" : "ignored")});
    return;
  }
  const DeliveryId answer = channel->DeliverResourceAnswer(
      yxplatform::WideToAnsi(target.value_or(u"")), plan.items, std::nullopt, plan.delayMs);
  MutexLock lock(mutex_);
  RequestLog& log = logs_[static_cast<size_t>(number - 1)];
  log.answer = answer;
  log.answerChannel = channel;
}

}  // namespace yxharness
