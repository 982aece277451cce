// The host core (IAppCore) as the harness plays it: a service registry, GetInterface for the
// host's three named interfaces and for registered services, SendEvent recorded with copies of
// its texts, and FireEvent delivered synchronously through the event manager.
//
// Owned by the Harness; any thread. One mutex guards the registry, the availability switches and
// the sent events; none is held while FireEvent's handlers or the SendEvent hook run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/data_core.h"
#include "harness/event_manager.h"
#include "harness/mutex.h"
#include "harness/net_network.h"
#include "harness/pointer_labels.h"
#include "harness/timeline.h"
#include "host/app_core.h"

namespace yxharness {

// The host's named interfaces that can be made unavailable.
enum class HostInterface { kEventManager, kNetNetwork, kDataCore };
// "core_eventmagr", "net_network", "data_core".
const char16_t* HostInterfaceName(HostInterface which);

struct ServiceEntry {
  int32_t number = 0;
  std::u16string name;
  void* object = nullptr;
};

// One SendEvent with a copy of its text: 713 and 130 carry narrow text in param1 (copied as is),
// 111 wide text in param2 (copied, and converted to UTF-8 in `text`). Other ids carry no text.
struct SentEvent {
  int32_t eventId = 0;
  intptr_t param1 = 0;
  intptr_t param2 = 0;
  int32_t flag = 0;
  std::optional<std::string> text;         // nullopt: no text, or a null pointer
  std::optional<std::u16string> wideText;  // 111 only
};

struct FiredEvent {
  int32_t eventId = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
};

class AppCore final : public IAPP_interface::IAppCore {
 public:
  // What GetInterface returns when the interface is missing or unavailable.
  static constexpr int32_t kNotFound = -1;

  AppCore(Timeline& timeline, PointerLabels& labels, EventManager& events, NetNetwork& network,
          DataCore& data);
  ~AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // IAppCore.
  // Numbers increase from 1 and are never reused.
  int32_t RegisterService(const char16_t* name, void* object) override;
  // 0 when the number was registered (the entry is removed), -1 otherwise.
  int32_t UnregisterService(int32_t registration) override;
  // Finds the three host interfaces (unless made unavailable) and registered services (the
  // newest entry of that name). When nothing is found returns kNotFound and leaves *out as it was.
  int32_t GetInterface(const char16_t* name, void** out) override;
  // Records; returns the hook's result, 0 without a hook.
  int32_t SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) override;
  // Records, then delivers to every subscribed handler on the calling thread; returns 0.
  int32_t FireEvent(int32_t eventId, int32_t param1, int32_t param2, int32_t param3) override;

  void SetAvailable(HostInterface which, bool available);
  bool Available(HostInterface which) const;

  using SendEventHook = std::function<int32_t(const SentEvent&)>;
  void SetSendEventHook(SendEventHook hook);
  // Runs at the start of RegisterService, UnregisterService and GetInterface with the call's name
  // ("RegisterService", ...), before the call does anything: a hook that throws makes the host's
  // call throw (the call is then not recorded).
  using CallHook = std::function<void(std::string_view call)>;
  void SetCallHook(CallHook hook);

  // The registrations in force, oldest first.
  std::vector<ServiceEntry> Services() const;
  // The newest registration of `name`; null when none.
  void* FindService(std::u16string_view name) const;
  // Every RegisterService result so far, in order.
  std::vector<int32_t> RegistrationNumbers() const;
  std::vector<SentEvent> SentEvents() const;
  std::vector<FiredEvent> FiredEvents() const;

 private:
  void* HostInterfaceFor(std::u16string_view name) const YX_REQUIRES(mutex_);
  void RunCallHook(std::string_view call) YX_EXCLUDES(mutex_);

  Timeline& timeline_;
  PointerLabels& labels_;
  EventManager& events_;
  NetNetwork& network_;
  DataCore& data_;
  mutable Mutex mutex_;
  bool available_[3] YX_GUARDED_BY(mutex_) = {true, true, true};
  int32_t nextNumber_ YX_GUARDED_BY(mutex_) = 1;
  std::vector<ServiceEntry> services_ YX_GUARDED_BY(mutex_);
  std::vector<int32_t> numbers_ YX_GUARDED_BY(mutex_);
  std::vector<SentEvent> sent_ YX_GUARDED_BY(mutex_);
  std::vector<FiredEvent> fired_ YX_GUARDED_BY(mutex_);
  SendEventHook hook_ YX_GUARDED_BY(mutex_);
  CallHook callHook_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
