/*
 * Plays the host for the module: it takes the module's calls, hands out interfaces and query ids,
 * and calls back with events and answers. Calls into Core pass CheckAlive first, and the channel's
 * sends all go through Accept, which files a new id in the ledger when it knows the sending slot.
 * Events run on the thread that fires them, while answers wait in the channel's queue for its one
 * thread; Core::Request::Send posts its lookup answers there too. Lists are copied or popped under
 * a mutex that is released before the module is called, so the module may call straight back in.
 */
#include "fuzz/storm/storm_host.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "fuzz/storm/storm_checks.h"
#include "host/resource_answer.h"

namespace storm {
namespace {

// Reads every unit up to the terminator, so `text` must not be null.
size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

void BlockBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

thread_local int sendingSlot = -1;

// The slot a send is filed under: the Send the thread is in, or else the one the query names.
int SlotOfSend(const StringMap* attributes) {
  if (SendingSlot::Current() >= 0) return SendingSlot::Current() % kSlots;
  if (attributes == nullptr) return -1;
  const auto named = attributes->find("slot");
  if (named == attributes->end()) return -1;
  // Text that does not start with a number counts as slot 0.
  return std::atoi(named->second.c_str()) % kSlots;
}

// The contact number of "c<N>@example.com..." (-1 for anything else).
int ContactOf(std::u16string_view jid) {
  if (jid.size() < 2 || jid[0] != u'c' || jid[1] < u'0' || jid[1] > u'9') return -1;
  return jid[1] - u'0';
}

}  // namespace

// One request of "net_network": a resource lookup, answered through the channel once sent.
class Core::Request final : public INetRequest {
 public:
  explicit Request(Core& core) : core_(core) {}
  int32_t SetTarget(const char16_t* jid) override {
    core_.CheckAlive("INetRequest::SetTarget");
    // Copied, so the caller's text may go once this returns; null becomes an empty target, which
    // Send leaves unanswered.
    target_ = jid ? std::u16string(jid) : std::u16string();
    return 0;
  }
  int32_t Prepare() override {
    core_.CheckAlive("INetRequest::Prepare");
    return 0;
  }
  int32_t SetSequence(const char16_t*) override {
    core_.CheckAlive("INetRequest::SetSequence");
    return 0;
  }
  int32_t Send() override;

 private:
  Core& core_;
  std::u16string target_;
};

// Chooses the answer now, on the calling thread, and delivers it later on the channel's. The work
// captures plain numbers and builds its strings itself, so it needs nothing of the request when it
// runs.
int32_t Core::Request::Send() {
  core_.CheckAlive("INetRequest::Send");
  const int contact = ContactOf(target_);
  Channel* channel = core_.world_.CurrentChannel();
  // The caller still sees success here, but no answer will come.
  if (contact < 0 || channel == nullptr) return 0;
  const int mode = core_.world_.LookupAnswer(contact);
  channel->Post([contact, mode](IIQueryInfoEvent& sink) {
    const std::string jid = "c" + std::to_string(contact) + "@example.com";
    auto item = std::make_unique<ResourceAnswerItem>();
    std::memset(item.get(), 0, sizeof(ResourceAnswerItem));
    const std::string full = jid + (mode == 1 ? "/yxweb1" : "/pc");
    std::strncpy(item->jid, full.c_str(), sizeof item->jid - 1);
    std::strncpy(item->label, "label", sizeof item->label - 1);
    ResourceAnswer answer{mode == 2 ? 0 : 1, mode == 2 ? nullptr : item.get()};
    // Declared last, so it is destroyed first and times the sink's call alone. The item is freed
    // right after, so the answer's pointers are valid only during the call.
    CallWatch watch("OnQueryInfo(3)", Wait::kNone);
    sink.OnQueryInfo(0, jid.c_str(), kResultResourceList, &answer);
  });
  return 0;
}

// The previous slot is kept so that nested marks unwind in order; a mark must end on the thread
// that made it.
SendingSlot::SendingSlot(int slot) : previous_(sendingSlot) { sendingSlot = slot; }

SendingSlot::~SendingSlot() { sendingSlot = previous_; }

int SendingSlot::Current() { return sendingSlot; }

Core::Core(int number, uint8_t faults, HostWorld& world)
    : number_(number), faults_(faults), world_(world), node_(u"any@example.com") {}

Core::~Core() = default;

void Core::CheckAlive(const char* call) const {
  if (!retired_.load()) return;
  Violation("no call into the host after Dll_Shutdown returned",
            std::string(call) + " on core " + std::to_string(number_) +
                ", whose module was shut down");
}

int32_t Core::RegisterService(const char16_t* name, void* object) {
  CheckAlive("IAppCore::RegisterService");
  std::lock_guard<std::mutex> guard(mutex_);
  // Every registration uses up a number, but only "prop_interface" is stored. Numbers are given
  // under the lock, so services_ stays in rising order, which ServiceSince relies on.
  const int32_t number = nextNumber_++;
  if (name != nullptr && std::u16string_view(name) == u"prop_interface") {
    services_.emplace_back(number, object);
  }
  return number;
}

int32_t Core::UnregisterService(int32_t registration) {
  CheckAlive("IAppCore::UnregisterService");
  // Thrown before the list is touched, so the service stays registered.
  if (faults_ & kThrowUnregister) throw std::runtime_error("the host's registry failed");
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto entry = services_.begin(); entry != services_.end(); ++entry) {
    if (entry->first == registration) {
      services_.erase(entry);
      return 0;
    }
  }
  // Also the result for registrations under other names, which were never stored.
  return -1;
}

int32_t Core::GetInterface(const char16_t* name, void** out) {
  CheckAlive("IAppCore::GetInterface");
  if (name == nullptr || out == nullptr) return -1;
  const std::u16string_view wanted(name);
  // Each cast picks the base the caller will take the pointer for: the bases of Core lie at
  // different addresses, and void* no longer tells them apart.
  if (wanted == u"core_eventmagr") {
    *out = static_cast<IAPP_interface::IEventManager*>(this);
  } else if (wanted == u"net_network") {
    *out = static_cast<INetNetwork*>(this);
  } else if (wanted == u"data_core") {
    *out = static_cast<IDataCore*>(this);
  } else if (wanted == u"prop_interface" && Service() != nullptr) {
    *out = Service();
  } else {
    return -1;
  }
  return 0;
}

int32_t Core::SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t) {
  CheckAlive("IAppCore::SendEvent");
  // 713 and 130 carry narrow text in the first parameter, 111 wide text in the second: read to
  // the end, so that a text freed too early shows.
  if ((eventId == 713 || eventId == 130) && param1 != 0) {
    (void)std::strlen(reinterpret_cast<const char*>(param1));
  }
  if (eventId == 111 && param2 != 0) (void)WideLength(reinterpret_cast<const char16_t*>(param2));
  // Comes after the reads above, so the texts are checked even when the call fails.
  if (faults_ & kThrowSendEvent) throw std::runtime_error("the host's event queue failed");
  return 0;
}

int32_t Core::FireEvent(int32_t eventId, int32_t param1, int32_t, int32_t) {
  CheckAlive("IAppCore::FireEvent");
  if (faults_ & kSlowFire) BlockBriefly();
  // Handlers have run by the time FireEvent returns. The pause above comes before the list is
  // copied, so a subscription changed during it still counts.
  Deliver(eventId, param1);
  return 0;
}

void Core::Deliver(int32_t eventId, int32_t param1) {
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handlers = handlers_;
    // Counted under the same lock as the copy; otherwise RemoveHandler could see zero in between
    // and return while a call was still to come.
    for (auto& handler : handlers) ++handler->inFlight;
  }
  for (auto& handler : handlers) {
    handler->handler->OnEvent(eventId, param1, 0);
    // Held only to the end of this pass, so the next handler is called without it. The shared
    // entry outlives its removal from handlers_, which keeps the count valid here.
    std::lock_guard<std::mutex> guard(mutex_);
    --handler->inFlight;
    changed_.notify_all();
  }
}

int32_t Core::AddHandler(int32_t, IAPP_interface::IEventHandler* handler) {
  CheckAlive("IEventManager::AddHandler");
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_.push_back(std::make_shared<Handler>(Handler{handler}));
  return 0;
}

// After its return the handler is never called again: deliveries under way on other threads
// are waited for (a delivery on this very thread is the caller's own).
int32_t Core::RemoveHandler(IAPP_interface::IEventHandler* handler) {
  CheckAlive("IEventManager::RemoveHandler");
  // Thrown before anything is removed, so the handler stays subscribed and goes on getting events.
  if (faults_ & kThrowRemove) throw std::runtime_error("the host's event manager failed");
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Handler>> removed;
  // Takes out every entry of this handler, so one added twice goes completely and later deliveries
  // no longer copy it.
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    if ((*entry)->handler == handler) {
      removed.push_back(*entry);
      entry = handlers_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (auto& gone : removed) {
    // The wait gives up the mutex, which Deliver needs to count down; it lasts at most two seconds
    // for each entry.
    changed_.wait_for(lock, std::chrono::seconds(2), [&] { return gone->inFlight == 0; });
  }
  return 0;
}

int32_t Core::CreateRequest(int32_t kind, INetRequest** out) {
  CheckAlive("INetNetwork::CreateRequest");
  if (out == nullptr) return -1;
  *out = nullptr;
  if (kind != kNetRequestResourceLookup) return -1;
  std::lock_guard<std::mutex> guard(mutex_);
  // The core owns the request until it is destroyed itself, so the caller must not delete it, and
  // a late call on it still reaches CheckAlive.
  requests_.push_back(std::make_unique<Request>(*this));
  *out = requests_.back().get();
  return 0;
}

const ContactContext* Core::GetContext() {
  CheckAlive("IDataCore::GetContext");
  return &context_;
}

MirelUNIT::CMRTree* Core::FindNodeBySplitJid(const JidParts* jid, const ContactContext*) {
  CheckAlive("IDataCore::FindNodeBySplitJid");
  return jid != nullptr ? &node_ : nullptr;
}

MirelUNIT::CMRTree* Core::FindNodeByJid(const char16_t* fullJid, const ContactContext*) {
  CheckAlive("IDataCore::FindNodeByJid");
  if (fullJid == nullptr) return nullptr;
  return (WideLength(fullJid) & 1u) != 0 ? &node_ : nullptr;
}

void* Core::Service() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return services_.empty() ? nullptr : services_.back().second;
}

int32_t Core::NextRegistration() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return nextNumber_;
}

void* Core::ServiceSince(int32_t first) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Checking the last entry is enough, as numbers rise: with `first` 5, a newest entry numbered 4
  // gives null.
  if (services_.empty() || services_.back().first < first) return nullptr;
  return services_.back().second;
}

// thread_ is the last member, so Run starts only once the mutex, the queue and the flags it uses
// exist.
Channel::Channel(IIQueryInfoEvent* sink, uint8_t faults, HostWorld& world)
    : sink_(sink), faults_(faults), world_(world), thread_([this] { Run(); }) {}

Channel::~Channel() { Close(); }

void Channel::Run() {
  NameThisThread("channel");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // Checked before the queue, so work still waiting at Close is never run.
    if (closed_) return;
    auto [step, work] = std::move(queue_.front());
    queue_.pop_front();
    // Set under the lock that covers the pop, so WaitIdle cannot take the gap before the work
    // starts for idleness.
    busy_ = true;
    lock.unlock();
    // Unlocked, because the sink may send again from here and Accept takes the mutex.
    work(*sink_);
    lock.lock();
    busy_ = false;
    // Counted after the work returns, so StepsDone covers finished steps only.
    if (step) stepsDone_.fetch_add(1);
    changed_.notify_all();
  }
}

bool Channel::Post(std::function<void(IIQueryInfoEvent&)> work) {
  return Queue(false, std::move(work));
}

bool Channel::PostStep(std::function<void(IIQueryInfoEvent&)> work) {
  return Queue(true, std::move(work));
}

bool Channel::Queue(bool step, std::function<void(IIQueryInfoEvent&)> work) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return false;
  queue_.emplace_back(step, std::move(work));
  changed_.notify_all();
  return true;
}

bool Channel::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True also once the channel is closed, false when the limit passes. On the channel's own thread
  // busy_ stays set, so the call would use up its limit.
  return changed_.wait_for(lock, limit, [&] { return closed_ || (queue_.empty() && !busy_); });
}

void Channel::Close() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  // Joined without the mutex, which Run needs to finish. A sink that closes the channel from its
  // own delivery cannot join itself; Run then ends after that delivery.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Channel::Closed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return closed_;
}

std::string Channel::LatestId(int slot) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return latest_[slot % kSlots];
}

int32_t Channel::Accept(const char* call, const StringMap* attributes, char* idOut) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
      Violation("no call on a channel after DestroyQueryInfo",
                std::string(call) + " on a destroyed channel");
    }
  }
  if (faults_ & kSlowChannel) BlockBriefly();
  const int slot = SlotOfSend(attributes);
  std::string id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Sends are counted only with this fault on, and a failed one uses up no id: the first two get
    // q1 and q2, the third throws, the fourth gets q3.
    if ((faults_ & kThrowChannel) && ++sends_ % 3 == 0) {
      throw std::runtime_error("the host's connection failed");
    }
    id = "q" + std::to_string(nextId_++);
    if (slot >= 0) latest_[slot] = id;
  }
  if (slot >= 0) {
    // Filed before the caller learns the id, so that an answer to it already finds it in the
    // ledger.
    world_.Answers().AddId(slot, id);
    world_.SendEntered(slot);
  }
  // Cuts the id to fit and always terminates it; the buffer must hold kQueryIdSize characters.
  if (idOut != nullptr) std::snprintf(idOut, kQueryIdSize, "%s", id.c_str());
  return 0;
}

int32_t Channel::SendElementQuery(const char*, const char*, const char*, const char*,
                                  const StringMap* attributes, char* idOut) {
  return Accept("SendElementQuery", attributes, idOut);
}

int32_t Channel::SendQuery(const char*, const char*, const char*, const StringMap* attributes,
                           const StringMap*, char* idOut) {
  return Accept("SendQuery", attributes, idOut);
}

int32_t Channel::SendKindQuery(int32_t, const char*, const char*, const char*, const char*,
                               const char*, char* idOut) {
  // No attributes to name a slot, so only a SendingSlot on this thread can file the id.
  return Accept("SendKindQuery", nullptr, idOut);
}

int32_t Channel::SendKindCommand(int32_t, const char*, const char*, const char*, const char*,
                                 void*) {
  return Accept("SendKindCommand", nullptr, nullptr);
}

int32_t Channel::SendQueryWithId(const char* id, const char*, const char*, const char*,
                                 const StringMap* attributes, const StringMap*) {
  const int32_t result = Accept("SendQueryWithId", attributes, nullptr);
  const int slot = SlotOfSend(attributes);
  // The slot then has two ids, the one Accept made and the caller's; LatestId returns Accept's. If
  // Accept throws, neither is filed.
  if (slot >= 0 && id != nullptr) world_.Answers().AddId(slot, id);
  return result;
}

}  // namespace storm
