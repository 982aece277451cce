#include "harness/event_manager.h"

#include <algorithm>

#include "platform/fault_injection.h"

namespace yxharness {

EventManager::EventManager(Timeline& timeline, PointerLabels& labels)
    : timeline_(timeline), labels_(labels) {}

int32_t EventManager::AddHandler(int32_t kind, IAPP_interface::IEventHandler* handler) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  {
    MutexLock lock(mutex_);
    subscriptions_.push_back(Subscription{kind, handler});
  }
  timeline_.Add("events.AddHandler",
                {F("kind", int64_t{kind}), F("handler", labels_.Label(handler))});
  return 0;
}

int32_t EventManager::RemoveHandler(IAPP_interface::IEventHandler* handler) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  bool removed = false;
  {
    MutexLock lock(mutex_);
    const auto before = subscriptions_.size();
    std::erase_if(subscriptions_,
                  [handler](const Subscription& s) { return s.handler == handler; });
    removed = subscriptions_.size() != before;
    // Deliveries to it on other threads end before this returns; one on this thread is the
    // caller's own (RemoveHandler from inside OnEvent) and cannot be waited for.
    const std::thread::id self = std::this_thread::get_id();
    while (true) {
      bool elsewhere = false;
      const auto [first, last] = running_.equal_range(handler);
      for (auto it = first; it != last; ++it) elsewhere = elsewhere || it->second != self;
      if (!elsewhere) break;
      left_.Wait();
    }
  }
  timeline_.Add("events.RemoveHandler",
                {F("handler", labels_.Label(handler)), F("result", int64_t{removed ? 0 : -1})});
  return removed ? 0 : -1;
}

void EventManager::Leave(IAPP_interface::IEventHandler* handler) {
  {
    MutexLock lock(mutex_);
    const auto [first, last] = running_.equal_range(handler);
    for (auto it = first; it != last; ++it) {
      if (it->second == std::this_thread::get_id()) {
        running_.erase(it);
        break;
      }
    }
  }
  left_.NotifyAll();
}

std::vector<int32_t> EventManager::Deliver(int32_t eventId, int32_t param1, int32_t param2) {
  std::vector<int32_t> results;
  const std::vector<Subscription> subscriptions = Subscriptions();
  timeline_.Add("events.Deliver", {F("event", int64_t{eventId}), F("param1", int64_t{param1}),
                                   F("param2", int64_t{param2}),
                                   F("handlers", static_cast<int64_t>(subscriptions.size()))});
  for (const Subscription& subscription : subscriptions) {
    IAPP_interface::IEventHandler* handler = subscription.handler;
    {
      // Skipped when it was removed since the list was taken; marked running while it is
      // called, so that RemoveHandler can wait for it.
      MutexLock lock(mutex_);
      const bool subscribed =
          std::any_of(subscriptions_.begin(), subscriptions_.end(),
                      [handler](const Subscription& s) { return s.handler == handler; });
      if (!subscribed) continue;
      running_.emplace(handler, std::this_thread::get_id());
    }
    int32_t result = 0;
    {
      // A handler that throws passes its exception on to whoever fired the event, as a host's
      // delivery would; it still leaves, so that RemoveHandler does not wait for it forever.
      struct Leaving {
        EventManager* events;
        IAPP_interface::IEventHandler* handler;
        ~Leaving() { events->Leave(handler); }
      } leaving{this, handler};
      if (handler != nullptr) {
        yxplatform::CountedAllocations moduleWork;
        result = handler->OnEvent(eventId, param1, param2);
      }
    }
    timeline_.Add(
        "events.OnEvent",
        {F("event", int64_t{eventId}), F("param1", int64_t{param1}), F("param2", int64_t{param2}),
         F("handler", labels_.Label(handler)), F("result", int64_t{result})});
    results.push_back(result);
  }
  return results;
}

std::vector<Subscription> EventManager::Subscriptions() const {
  MutexLock lock(mutex_);
  return subscriptions_;
}

size_t EventManager::SubscriptionCount() const {
  MutexLock lock(mutex_);
  return subscriptions_.size();
}

}  // namespace yxharness
