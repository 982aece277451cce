// The host's event manager ("core_eventmagr") as the harness plays it: handlers subscribe with
// AddHandler (a handler added twice is subscribed twice) and leave with RemoveHandler (every
// subscription of that handler); Deliver calls OnEvent of every subscription on the calling
// thread, in the order of subscription.
//
// Owned by the Harness; any thread. No lock is held while a handler runs, so handlers may deliver
// or fire again from inside OnEvent. RemoveHandler returns only after deliveries to that handler
// running on other threads have returned: no call to it after RemoveHandler returns.
#pragma once

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "harness/mutex.h"
#include "harness/pointer_labels.h"
#include "harness/timeline.h"
#include "host/event_manager.h"

namespace yxharness {

struct Subscription {
  int32_t kind = 0;
  IAPP_interface::IEventHandler* handler = nullptr;
};

class EventManager final : public IAPP_interface::IEventManager {
 public:
  EventManager(Timeline& timeline, PointerLabels& labels);
  ~EventManager() = default;
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // IEventManager; both return 0 (RemoveHandler: -1 when the handler was not subscribed).
  int32_t AddHandler(int32_t kind, IAPP_interface::IEventHandler* handler) override;
  int32_t RemoveHandler(IAPP_interface::IEventHandler* handler) override;

  // Calls OnEvent(eventId, param1, param2) of every subscription on this thread (each recorded as
  // events.OnEvent with its result); the results in subscription order.
  std::vector<int32_t> Deliver(int32_t eventId, int32_t param1 = 0, int32_t param2 = 0);

  std::vector<Subscription> Subscriptions() const;
  size_t SubscriptionCount() const;

 private:
  void Leave(IAPP_interface::IEventHandler* handler);

  Timeline& timeline_;
  PointerLabels& labels_;
  mutable Mutex mutex_;
  yxplatform::ConditionVariable left_{&mutex_};
  std::vector<Subscription> subscriptions_ YX_GUARDED_BY(mutex_);
  // Deliveries running now, per handler and thread.
  std::multimap<IAPP_interface::IEventHandler*, std::thread::id> running_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
