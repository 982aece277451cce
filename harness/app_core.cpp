/*
 * Answers the module's calls to the host core from an in-memory registry and keeps a record of
 * each call. Registration and lookup run the call hook first, then touch the registry under the
 * mutex, and write to the timeline once the mutex is free. Events are stored before the hook or
 * the event manager sees them, so code reacting to an event finds it already recorded. The query
 * methods return copies of the lists taken under the same mutex.
 */
#include "harness/app_core.h"

#include <utility>

#include "platform/code_page.h"
#include "platform/fault_injection.h"

namespace yxharness {

namespace {

constexpr int32_t kEventSyncSettings = 713;
constexpr int32_t kEventAdvertisement = 130;
constexpr int32_t kEventSignedOff = 111;

// The values 0 to 2 index available_, so a new enumerator needs a larger array there as well.
int Index(HostInterface which) { return static_cast<int>(which); }

// The text a SendEvent carries, copied during the call.
void CopyEventText(SentEvent& event) {
  if (event.eventId == kEventSyncSettings || event.eventId == kEventAdvertisement) {
    // The text is read up to its terminator. A null pointer leaves the field at nullopt, which
    // keeps it distinct from an empty text.
    if (const char* text = reinterpret_cast<const char*>(event.param1)) event.text = text;
  } else if (event.eventId == kEventSignedOff) {
    if (const char16_t* text = reinterpret_cast<const char16_t*>(event.param2)) {
      event.wideText = std::u16string(text);
      event.text = yxplatform::WideToUtf8(*event.wideText);
    }
  }
}

}  // namespace

const char16_t* HostInterfaceName(HostInterface which) {
  switch (which) {
    case HostInterface::kEventManager:
      return u"core_eventmagr";
    case HostInterface::kNetNetwork:
      return u"net_network";
    case HostInterface::kDataCore:
      return u"data_core";
  }
  return u"";
}

AppCore::AppCore(Timeline& timeline, PointerLabels& labels, EventManager& events,
                 NetNetwork& network, DataCore& data)
    : timeline_(timeline), labels_(labels), events_(events), network_(network), data_(data) {}

void AppCore::RunCallHook(std::string_view call) {
  // The hook is copied under the mutex and run after its release, so it may call back into this
  // object, and replacing it from another thread cannot destroy it while it runs.
  CallHook hook;
  {
    MutexLock lock(mutex_);
    hook = callHook_;
  }
  if (hook) hook(call);
}

int32_t AppCore::RegisterService(const char16_t* name, void* object) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  RunCallHook("RegisterService");
  int32_t number = 0;
  {
    MutexLock lock(mutex_);
    number = nextNumber_++;
    // A null name is stored as an empty one, while the timeline below gets the name as it was
    // passed.
    services_.push_back(ServiceEntry{number, name != nullptr ? name : u"", object});
    numbers_.push_back(number);
  }
  // Written outside the mutex, so with two threads registering at once the records may stand in
  // another order than their numbers.
  timeline_.Add(
      "core.RegisterService",
      {WideField("name", name), F("object", labels_.Label(object)), F("result", int64_t{number})});
  return number;
}

int32_t AppCore::UnregisterService(int32_t registration) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  RunCallHook("UnregisterService");
  bool found = false;
  {
    MutexLock lock(mutex_);
    // Numbers are unique, so at most one entry goes. Unregistering 1 gives 0 the first time and -1
    // the second.
    found = std::erase_if(services_, [registration](const ServiceEntry& entry) {
              return entry.number == registration;
            }) != 0;
  }
  const int32_t result = found ? 0 : -1;
  timeline_.Add("core.UnregisterService",
                {F("registration", int64_t{registration}), F("result", int64_t{result})});
  return result;
}

// A host name is decided in its own branch: when switched off it gives null and does not fall
// through to a service registered under the same name.
void* AppCore::HostInterfaceFor(std::u16string_view name) const {
  if (name == HostInterfaceName(HostInterface::kEventManager)) {
    return available_[Index(HostInterface::kEventManager)]
               ? static_cast<IAPP_interface::IEventManager*>(&events_)
               : nullptr;
  }
  if (name == HostInterfaceName(HostInterface::kNetNetwork)) {
    return available_[Index(HostInterface::kNetNetwork)] ? static_cast<INetNetwork*>(&network_)
                                                         : nullptr;
  }
  if (name == HostInterfaceName(HostInterface::kDataCore)) {
    return available_[Index(HostInterface::kDataCore)] ? static_cast<IDataCore*>(&data_) : nullptr;
  }
  // Searching from the back lets the newest entry win; once that one is unregistered, an older one
  // of the same name is found again.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
    if (it->name == name) return it->object;
  }
  return nullptr;
}

int32_t AppCore::GetInterface(const char16_t* name, void** out) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  RunCallHook("GetInterface");
  void* found = nullptr;
  {
    MutexLock lock(mutex_);
    // A null name must not become a string_view, so it skips the lookup and counts as not found.
    if (name != nullptr) found = HostInterfaceFor(name);
  }
  // A service registered with a null object also ends here as kNotFound. A null `out` does not
  // change the result.
  const int32_t result = found != nullptr ? 0 : kNotFound;
  if (found != nullptr && out != nullptr) *out = found;
  timeline_.Add("core.GetInterface", {WideField("name", name), F("result", int64_t{result})});
  return result;
}

int32_t AppCore::SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  SentEvent event{eventId, param1, param2, flag, std::nullopt, std::nullopt};
  CopyEventText(event);
  SendEventHook hook;
  {
    MutexLock lock(mutex_);
    sent_.push_back(event);
    hook = hook_;
  }
  std::vector<Field> fields{F("event", int64_t{eventId})};
  const bool textIn1 = eventId == kEventSyncSettings || eventId == kEventAdvertisement;
  const bool textIn2 = eventId == kEventSignedOff;
  // For ids that carry text the timeline shows the text instead of the pointer's number, and a
  // null pointer shows as a field without a value. For 111 it is the UTF-8 form.
  fields.push_back(textIn1 ? Field{"param1", event.text} : F("param1", int64_t{param1}));
  fields.push_back(textIn2 ? Field{"param2", event.text} : F("param2", int64_t{param2}));
  fields.push_back(F("flag", int64_t{flag}));
  timeline_.Add("core.SendEvent", std::move(fields));
  // The hook gets the local copy, not the element of sent_, which another thread's send could
  // move.
  return hook ? hook(event) : 0;
}

int32_t AppCore::FireEvent(int32_t eventId, int32_t param1, int32_t param2, int32_t param3) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  {
    MutexLock lock(mutex_);
    fired_.push_back(FiredEvent{eventId, param1, param2, param3});
  }
  timeline_.Add("core.FireEvent", {F("event", int64_t{eventId}), F("param1", int64_t{param1}),
                                   F("param2", int64_t{param2}), F("param3", int64_t{param3})});
  // Delivery comes after the record, so whatever the handlers cause follows the event in the
  // timeline. The third parameter appears in the records only.
  events_.Deliver(eventId, param1, param2);
  return 0;
}

void AppCore::SetAvailable(HostInterface which, bool available) {
  MutexLock lock(mutex_);
  // Affects later lookups only; a pointer already handed out is not taken back.
  available_[Index(which)] = available;
}

bool AppCore::Available(HostInterface which) const {
  MutexLock lock(mutex_);
  return available_[Index(which)];
}

void AppCore::SetSendEventHook(SendEventHook hook) {
  MutexLock lock(mutex_);
  // A send that has already copied the previous hook still runs it.
  hook_ = std::move(hook);
}

void AppCore::SetCallHook(CallHook hook) {
  MutexLock lock(mutex_);
  callHook_ = std::move(hook);
}

std::vector<ServiceEntry> AppCore::Services() const {
  MutexLock lock(mutex_);
  return services_;
}

void* AppCore::FindService(std::u16string_view name) const {
  // Looks at registered services only: availability switches, the call hook and the timeline play
  // no part.
  MutexLock lock(mutex_);
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
    if (it->name == name) return it->object;
  }
  return nullptr;
}

std::vector<int32_t> AppCore::RegistrationNumbers() const {
  MutexLock lock(mutex_);
  return numbers_;
}

std::vector<SentEvent> AppCore::SentEvents() const {
  MutexLock lock(mutex_);
  return sent_;
}

std::vector<FiredEvent> AppCore::FiredEvents() const {
  MutexLock lock(mutex_);
  return fired_;
}

}  // namespace yxharness
