#include "fuzz/storm/storm_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/storm/storm_checks.h"
#include "fuzz/storm/storm_host.h"
#include "fuzz/storm/storm_ledger.h"
#include "fuzz/storm/storm_tasks.h"
#include "host/host_events.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "hostlib/host_hooks.h"
#include "platform/fault_injection.h"
#include "platform/thread_census.h"
#include "yxprop/iyxprop.h"

extern "C" int32_t Dll_Startup(IAPP_interface::IAppCore* core);
extern "C" int32_t Dll_Shutdown();

namespace storm {
namespace {

using std::chrono::milliseconds;

// The longest waits of the program's own steps. A wait ends sooner when what it waits for has
// come, cannot come any more (its actor has no such step left in the phase), or waits for the
// waiter, directly or through others (Run::WaitsOnMe): so a program's impossible waits cost
// nothing and its possible ones little.
constexpr milliseconds kSyncWait{500};
constexpr milliseconds kAwaitCallBackWait{300};
// A code 2 call awaited while the channel has run all its steps comes within this, or never.
constexpr milliseconds kCallBackAfterLastAnswer{20};
// A node handed out stays readable for 5 s; the storm reads it again only well within that.
constexpr auto kHeldNodeReadable = std::chrono::seconds(4);
// How many knowledge-base entries the store may hold: each answer replaces the list of the one
// before (a name given twice in it is one entry), so never more than the largest answer since
// the module started, however many came.
size_t KnowledgeBaseBound(size_t largestAnswer) { return largestAnswer; }

const char16_t* const kPaths[] = {u"acl", u"corp", u"addons", u"addons/kbs", u""};
const char16_t* const kKeys[] = {u"interval_time", u"sn", u"v0", u"missing"};

std::string IntervalElement(Interval interval) {
  switch (interval) {
    case Interval::kZero: return "<interval_time>0</interval_time>";
    case Interval::kLetters: return "<interval_time>abc</interval_time>";
    case Interval::kDay: return "<interval_time>86400</interval_time>";
    case Interval::kNegative: return "<interval_time>-1</interval_time>";
    case Interval::kOne: return "<interval_time>1</interval_time>";
    default: return "";
  }
}

std::string FromAttribute(Sender sender) {
  const char* from = SenderText(sender);
  return from ? std::string(" from='") + from + "'" : std::string();
}

// A job a listener hands to a host thread.
struct Job {
  void (*work)(TaskSlot&);
  TaskSlot* slot;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Mailbox {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::deque<Job> jobs;
};

// The node of the last kHold of one host thread, and how many replacements of the tree the
// host had asked for when it was handed out.
struct HeldNode {
  CYXProperty* node = nullptr;
  std::chrono::steady_clock::time_point at;
  uint64_t replacements = 0;
};

// Reads every name and value of `node` to its last unit, as a caller copying them out does, so
// that a text freed or changed under the reader shows (the storm's values are longer than a
// string keeps inside itself).
void ReadNode(const CYXProperty* node) {
  if (node == nullptr) return;
  uint32_t sum = 0;
  const auto add = [&sum](const std::u16string& text) {
    for (const char16_t unit : text) sum = sum * 31 + unit;
  };
  for (size_t i = 0; i < node->StrValueCount(); ++i) {
    const auto& [name, value] = node->StrValueAt(i);
    add(name);
    add(value);
  }
  for (size_t i = 0; i < node->SubPropertyCount(); ++i) add(node->SubPropertyNameAt(i));
  static std::atomic<uint32_t> sink{0};
  sink.fetch_xor(sum, std::memory_order_relaxed);
}

class Run;
std::atomic<Run*> current{nullptr};

class Run final : public HostWorld, public TaskWorld {
 public:
  explicit Run(const Program& program) : program_(program) {
    for (int i = 0; i < kSlots; ++i) slots_.push_back(std::make_unique<TaskSlot>(*this, i));
    for (auto& mode : lookupModes_) mode.store(0);
    for (auto& done : stepsDone_) done.store(0);
    for (auto& reachable : reachable_) reachable.store(0);
    for (auto& waits : waitsFor_) waits.store(-1);
    for (auto& until : waitsUntil_) until.store(-1);
  }

  void Execute();

  // HostWorld.
  Channel* CurrentChannel() override { return channel_.load(); }
  int LookupAnswer(int contact) override { return lookupModes_[contact % 10].load(); }
  Ledger& Answers() override { return ledger_; }
  void SendEntered(int slot) override {
    TaskSlot& entered = *slots_[slot % kSlots];
    entered.reachedChannel.store(true);
    entered.sendPhase.store(2);
  }

  // TaskWorld.
  TaskSlot& Slot(int slot) override { return *slots_[slot % kSlots]; }
  bool RunOnHost(int host, void (*work)(TaskSlot&), TaskSlot& slot, milliseconds timeout) override;
  void AwaitChannelStep(milliseconds timeout) override;

  IQueryInfo* MakeChannel(IIQueryInfoEvent* sink);
  void DestroyChannel(IQueryInfo* channel);

 private:
  void RunPhase(const std::vector<Step>& steps);
  void HostThread(int host, std::vector<Step> steps);
  void ServeJobs(int host);
  // Waits until `ready` (at most `limit`), serving the host's mailbox meanwhile.
  template <typename Ready>
  void WaitServing(int host, milliseconds limit, Ready ready);
  void HostStep(int host, const Step& step);
  void AwaitCallBack(int host, const TaskSlot& slot);
  void TaskStep(int host, const Step& step, IYXProp& service);
  void ChannelStep(const Step& step);
  void Deliver(IIQueryInfoEvent& sink, int32_t type, const std::string& payload);
  void Lifecycle(const Step& step);
  void Startup(uint8_t faults, bool nullCore);
  void Shutdown();
  void CheckBounds();
  IYXProp* ServiceNow();
  void CountStep(Actor actor);
  // `actor` waits for `target` until the Waiting ends.
  class Waiting;
  // True when the actor `me` waits for waits, directly or through others, for `me`.
  bool WaitsOnMe(int me) const;
  bool ChannelDone() const;

  const Program& program_;
  Ledger ledger_;
  std::vector<std::unique_ptr<TaskSlot>> slots_;
  std::vector<std::unique_ptr<Core>> cores_;
  // The core of the module's present life and the service registered with it in this life's
  // Dll_Startup; null without a core, after Dll_Shutdown, or when the startup registered none (an
  // earlier life's service may still be on a core whose UnregisterService threw: it is gone).
  Core* core_ = nullptr;
  IYXProp* service_ = nullptr;
  bool running_ = false;
  std::mutex channelsMutex_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::atomic<Channel*> channel_{nullptr};
  uint8_t channelFaults_ = 0;
  std::atomic<int> lookupModes_[10];
  std::atomic<int> stepsDone_[kActors];
  // How many steps each actor will have run when the phase ends: a wait for more ends at once,
  // so that a program's impossible waits cost nothing.
  std::atomic<int> reachable_[kActors];
  std::mutex stepsMutex_;
  std::condition_variable stepsChanged_;
  // Whom each actor waits for in a step of its own (a sync; a lookup or an awaited call back,
  // which only the channel can bring): an actor, or -1; and, for a sync, until that actor has
  // run how many steps (-1: until something else happens). Changed under stepsMutex_.
  std::atomic<int> waitsFor_[kActors];
  std::atomic<int> waitsUntil_[kActors];
  Mailbox mailboxes_[kHostThreads];
  HeldNode held_[kHostThreads];
  // What the host asks for (events 100, 101 with code 6, 124) replaces the tree at once and may
  // free a replaced one early: the contract leaves the host's own nodes to the host. So the
  // storm's host never reads a node across such a request: the requests take this exclusively,
  // a node's hand-out and reads share it, and a read after a request since its hand-out is left
  // out. What the server sends is never held back this way.
  std::shared_mutex replacing_;
  std::atomic<uint64_t> replacements_{0};
  std::atomic<size_t> largestKnowledgeBase_{0};
};

class Run::Waiting {
 public:
  Waiting(Run& run, int actor, int target, int steps = -1) : run_(run), actor_(actor) {
    Set(target, steps);
  }
  ~Waiting() { Set(-1, -1); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  void Set(int target, int steps) {
    {
      std::lock_guard<std::mutex> guard(run_.stepsMutex_);
      run_.waitsUntil_[actor_].store(steps);
      run_.waitsFor_[actor_].store(target);
    }
    run_.stepsChanged_.notify_all();
  }
  Run& run_;
  const int actor_;
};

// An actor whose sync has what it waits for is about to go on, however long it takes to notice.
bool Run::WaitsOnMe(int me) const {
  int at = waitsFor_[me].load();
  for (int hop = 0; hop < kActors && at >= 0; ++hop) {
    if (at == me) return true;
    const int target = waitsFor_[at].load();
    const int until = waitsUntil_[at].load();
    if (target >= 0 && until >= 0 && stepsDone_[target].load() >= until) return false;
    at = target;
  }
  return false;
}

bool Run::ChannelDone() const {
  const int channel = static_cast<int>(Actor::kChannel);
  return stepsDone_[channel].load() >= reachable_[channel].load();
}

void Run::CountStep(Actor actor) {
  {
    std::lock_guard<std::mutex> guard(stepsMutex_);
    stepsDone_[static_cast<int>(actor)].fetch_add(1);
  }
  stepsChanged_.notify_all();
}

IYXProp* Run::ServiceNow() { return running_ ? service_ : nullptr; }

IQueryInfo* Run::MakeChannel(IIQueryInfoEvent* sink) {
  std::lock_guard<std::mutex> guard(channelsMutex_);
  channels_.push_back(std::make_unique<Channel>(sink, channelFaults_, *this));
  channel_.store(channels_.back().get());
  return channels_.back().get();
}

void Run::DestroyChannel(IQueryInfo* channel) {
  std::lock_guard<std::mutex> guard(channelsMutex_);
  for (auto& made : channels_) {
    if (made.get() != channel) continue;
    made->Close();
    if (channel_.load() == made.get()) channel_.store(nullptr);
  }
}

bool Run::RunOnHost(int host, void (*work)(TaskSlot&), TaskSlot& slot, milliseconds timeout) {
  Mailbox& box = mailboxes_[host % kHostThreads];
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> guard(box.mutex);
    if (!box.open) return false;
    box.jobs.push_back(Job{work, &slot, done});
  }
  box.changed.notify_all();
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done->load()) {
    {
      std::lock_guard<std::mutex> guard(box.mutex);
      if (!box.open) return false;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Run::AwaitChannelStep(milliseconds timeout) {
  std::unique_lock<std::mutex> lock(stepsMutex_);
  const int channel = static_cast<int>(Actor::kChannel);
  const int seen = stepsDone_[channel].load();
  stepsChanged_.wait_for(lock, timeout, [&] {
    return stepsDone_[channel].load() > seen || seen >= reachable_[channel].load();
  });
}

void Run::ServeJobs(int host) {
  Mailbox& box = mailboxes_[host];
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> guard(box.mutex);
      if (box.jobs.empty()) return;
      job = box.jobs.front();
      box.jobs.pop_front();
    }
    job.work(*job.slot);
    job.done->store(true);
  }
}

template <typename Ready>
void Run::WaitServing(int host, milliseconds limit, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready() && std::chrono::steady_clock::now() < end) {
    ServeJobs(host);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void Run::Execute() {
  Startup(program_.faults, false);
  std::vector<Step> phase;
  for (const Step& step : program_.steps) {
    if (step.actor != Actor::kLife) {
      phase.push_back(step);
      continue;
    }
    RunPhase(phase);
    phase.clear();
    Lifecycle(step);
  }
  RunPhase(phase);
  if (running_) Shutdown();
}

void Run::RunPhase(const std::vector<Step>& steps) {
  std::vector<Step> perHost[kHostThreads];
  for (const Step& step : steps) reachable_[static_cast<int>(step.actor)].fetch_add(1);
  for (const Step& step : steps) {
    if (step.actor == Actor::kChannel) {
      ChannelStep(step);
    } else {
      perHost[static_cast<int>(step.actor)].push_back(step);
    }
  }
  for (Mailbox& box : mailboxes_) {
    std::lock_guard<std::mutex> guard(box.mutex);
    box.open = true;
  }
  std::atomic<int> busy{kHostThreads};
  std::atomic<bool> closing{false};
  std::vector<std::thread> threads;
  for (int host = 0; host < kHostThreads; ++host) {
    threads.emplace_back([this, host, &perHost, &busy, &closing] {
      HostThread(host, perHost[host]);
      busy.fetch_sub(1);
      while (!closing.load()) {
        ServeJobs(host);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ClearHostThreadIndex(host);
    });
  }
  while (busy.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (Channel* channel = channel_.load()) channel->WaitIdle(std::chrono::seconds(60));
  for (Mailbox& box : mailboxes_) {
    std::lock_guard<std::mutex> guard(box.mutex);
    box.open = false;
    box.jobs.clear();
  }
  closing.store(true);
  for (std::thread& thread : threads) thread.join();
  CheckBounds();
}

void Run::HostThread(int host, std::vector<Step> steps) {
  static const char* const names[] = {"t0", "t1", "t2"};
  NameThisThread(names[host]);
  SetHostThreadIndex(host);
  for (const Step& step : steps) {
    ServeJobs(host);
    HostStep(host, step);
    CountStep(step.actor);
  }
}

// Serves no listener meanwhile: the thread goes on as soon as the call runs. Only the channel's
// answers bring a code 2 call: once the channel has run its last step, the call comes soon or
// never, and never for a task none of whose sends reached the channel (or is on its way there).
void Run::AwaitCallBack(int host, const TaskSlot& slot) {
  if (slot.task.load() == nullptr) return;
  Waiting waiting(*this, host, static_cast<int>(Actor::kChannel));
  const auto end = std::chrono::steady_clock::now() + kAwaitCallBackWait;
  std::optional<std::chrono::steady_clock::time_point> channelDoneAt;
  while (slot.inCallBack.load() == 0 && !WaitsOnMe(host)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    if (!ChannelDone()) {
      channelDoneAt.reset();
    } else if (!slot.reachedChannel.load() && slot.sendPhase.load() == 0) {
      return;
    } else if (!channelDoneAt) {
      channelDoneAt = now;
    } else if (now - *channelDoneAt >= kCallBackAfterLastAnswer) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void Run::HostStep(int host, const Step& step) {
  switch (step.op) {
    case Op::kSync: {
      const int actor = step.a % kActors;
      const int wanted = std::min<int>(step.b, reachable_[actor].load());
      Waiting waiting(*this, host, actor, wanted);
      WaitServing(host, kSyncWait,
                  [&] { return stepsDone_[actor].load() >= wanted || WaitsOnMe(host); });
      return;
    }
    case Op::kPause:
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (step.a % 40)));
      return;
    case Op::kAwaitCallBack:
      AwaitCallBack(host, Slot(step.a));
      return;
    default:
      break;
  }
  IYXProp* service = ServiceNow();
  if (service == nullptr) return;
  switch (step.op) {
    case Op::kHold: {
      std::shared_lock<std::shared_mutex> reading(replacing_);
      const uint64_t replacements = replacements_.load();
      CYXProperty* node = nullptr;
      int32_t found = 0;
      {
        CallWatch watch("GetPropNode", Wait::kNone);
        found = service->GetPropNode(kPaths[step.a % 5], &node);
      }
      if (found != 0) return;
      ReadNode(node);
      held_[host] = HeldNode{node, std::chrono::steady_clock::now(), replacements};
      return;
    }
    case Op::kRead: {
      std::shared_lock<std::shared_mutex> reading(replacing_);
      const HeldNode& held = held_[host];
      if (held.node == nullptr || held.replacements != replacements_.load() ||
          std::chrono::steady_clock::now() - held.at >= kHeldNodeReadable) {
        return;
      }
      for (int pass = 0; pass <= step.a % 16; ++pass) ReadNode(held.node);
      return;
    }
    case Op::kValue: {
      char16_t buffer[64] = {};
      const int32_t size = step.c % 65;
      CallWatch watch(step.b % 2 ? "GetCorpValue" : "GetAclValue", Wait::kNone);
      if (step.b % 2) {
        service->GetCorpValue(0, kKeys[step.a % 4], buffer, size);
      } else {
        service->GetAclValue(0, kKeys[step.a % 4], buffer, size);
      }
      return;
    }
    case Op::kLookup: {
      const int contact = step.a % 10;
      lookupModes_[contact].store(step.b % 3);
      const std::u16string jid = u"c" + std::u16string(1, u'0' + contact) + u"@example.com";
      char16_t out[kResourceBufferUnits] = {};
      // Its answer comes through the channel, after the channel's step under way.
      Waiting waiting(*this, host, static_cast<int>(Actor::kChannel));
      CallWatch watch("GetContactResource", Wait::kLookup);
      service->GetContactResource(jid.c_str(), out);
      return;
    }
    case Op::kEvent: {
      if (core_ == nullptr) return;
      static const int32_t events[][2] = {{kEventClearStore, 0},
                                          {kEventWithCode, kCodeClearStore},
                                          {kEventWithCode, kCodeQueryMyUid},
                                          {kEventAclUpdate, 0}};
      const auto& event = events[step.a % 4];
      std::unique_lock<std::shared_mutex> replacing(replacing_, std::defer_lock);
      if (step.a % 4 != 2) {
        replacing.lock();
        replacements_.fetch_add(1);
      }
      CallWatch watch("OnEvent", Wait::kNone);
      core_->Deliver(event[0], event[1]);
      return;
    }
    case Op::kRequest: {
      CallWatch watch("a request", Wait::kNone);
      switch (step.a % 5) {
        case 0: service->QueryKnowledgeBase(); break;
        case 1: service->QueryAdvertisement(); break;
        case 2: service->SendKind23Query(); break;
        case 3: service->SendCommand(u"a", u"b", u"c"); break;
        default: service->Reserved(0); break;
      }
      return;
    }
    case Op::kToken: {
      const std::string holder = "h" + std::to_string(step.b % 3);
      std::string token;
      CallWatch watch("a token operation", Wait::kNone);
      switch (step.a % 3) {
        case 0: service->IssueAccessToken("me@example.com", holder.c_str(), &token); break;
        case 1: service->CheckAccessToken("me@example.com", holder.c_str(), &token); break;
        default: service->RevokeAccessToken("me@example.com", holder.c_str()); break;
      }
      return;
    }
    default:
      TaskStep(host, step, *service);
      return;
  }
}

void Run::TaskStep(int host, const Step& step, IYXProp& service) {
  TaskSlot& slot = Slot(step.a);
  if (step.op == Op::kCreate) {
    std::lock_guard<std::mutex> guard(slot.use);
    if (slot.task.load() != nullptr || slot.gone) return;
    IYXIQTask* task = nullptr;
    {
      CallWatch watch("CreateIQTask", Wait::kNone);
      if (service.CreateIQTask(&task) != 0 || task == nullptr) return;
    }
    ledger_.AddId(slot.index, "");
    ledger_.AddTarget(slot.index, Target::kServer);
    slot.first.SetBehaviour(step.b);
    slot.owner.store(host);
    slot.task.store(task);
    CallWatch watch("SetListener", Wait::kNone);
    task->SetListener(&slot.first);
    return;
  }
  const bool owner = slot.owner.load() == host;
  if (step.op == Op::kFinish) {
    if (owner) {
      {
        std::lock_guard<std::mutex> guard(slot.use);
        if (slot.gone || slot.task.load() == nullptr) return;
        slot.gone = true;
        slot.ownerFinishing.store(true);
      }
      slot.FinishNow();
      return;
    }
    std::lock_guard<std::mutex> guard(slot.use);
    if (slot.gone || slot.task.load() == nullptr || slot.ownerFinishing.load() ||
        slot.sendPhase.load() == 1) {
      return;
    }
    slot.gone = true;
    slot.FinishNow();
    return;
  }
  if (step.op == Op::kSend) {
    IYXIQTask* task = nullptr;
    bool reply = false;
    {
      std::lock_guard<std::mutex> guard(slot.use);
      if (!owner || slot.gone || slot.task.load() == nullptr) return;
      task = slot.task.load();
      slot.sendPhase.store(1);
      reply = slot.reply;
      if (reply) slot.gone = true;
      slot.replySend.store(reply);
    }
    {
      SendingSlot sending(slot.index);
      CallWatch watch("Send", reply ? Wait::kCallBack : Wait::kNone);
      task->Send();
    }
    {
      std::lock_guard<std::mutex> guard(slot.use);
      slot.sendPhase.store(0);
      slot.replySend.store(false);
      // Made a reply during this Send (SetReplyTo on another thread): ended by it if the module
      // saw the reply before it was done with the send, and a reply still to be sent if after;
      // nobody can tell which, so nobody uses it again, and its listener is held to nothing.
      if (slot.reply) slot.gone = true;
    }
    if (reply) {
      // A reply ends with its Send, as with a Finish.
      slot.finisher.store(std::this_thread::get_id());
      slot.finishReturned.store(true);
    }
    return;
  }
  std::lock_guard<std::mutex> guard(slot.use);
  IYXIQTask* const task = slot.task.load();
  if (slot.gone || task == nullptr) return;
  switch (step.op) {
    case Op::kTarget: {
      const auto target = static_cast<Target>(step.b % static_cast<int>(Target::kCount));
      ledger_.AddTarget(slot.index, target);
      CallWatch watch("SetTo", Wait::kNone);
      task->SetTo(TargetText(target));
      return;
    }
    case Op::kReply: {
      const auto target = static_cast<Target>(step.c % static_cast<int>(Target::kCount));
      const std::string id = "r" + std::to_string(step.b % 4);
      ledger_.AddId(slot.index, id);
      ledger_.AddTarget(slot.index, target);
      slot.reply = true;
      {
        CallWatch watch("SetReplyTo", Wait::kNone);
        task->SetReplyTo(id.c_str(), TargetText(target));
      }
      // Made a reply while its owner's Send is under way: that Send ends it, and the task may be
      // gone as soon as the module is done with the send, before the owner is back to mark it.
      if (slot.sendPhase.load() != 0) {
        slot.gone = true;
        slot.replySend.store(true);
      }
      return;
    }
    case Op::kQuery: {
      StringMap attributes{{"slot", std::to_string(slot.index)}};
      const StringMap extra;
      CallWatch watch("SetQuery", Wait::kNone);
      task->SetQuery("get", "yx:storm", &attributes, &extra);
      return;
    }
    case Op::kResult: {
      std::string result;
      CallWatch watch("GetResult", Wait::kNone);
      if (task->HasResult() && task->GetResult(&result) == 0) {
        ledger_.CheckFits(slot.index, result.c_str(), "GetResult");
      }
      return;
    }
    case Op::kListen: {
      IIQTaskEvent* const listeners[] = {nullptr, &slot.first, &slot.second};
      CallWatch watch("SetListener", Wait::kNone);
      task->SetListener(listeners[step.b % 3]);
      return;
    }
    default:
      return;
  }
}

void Run::Deliver(IIQueryInfoEvent& sink, int32_t type, const std::string& payload) {
  std::string copy = payload;  // valid during the call only, as the channel's own texts
  CallWatch watch("OnQueryInfo", Wait::kNone);
  sink.OnQueryInfo(0, nullptr, type, copy.data());
}

void Run::ChannelStep(const Step& step) {
  Channel* channel = channel_.load();
  if (channel == nullptr) {
    CountStep(Actor::kChannel);
    return;
  }
  const bool posted = channel->PostStep([this, step, channel](IIQueryInfoEvent& sink) {
    switch (step.op) {
      case Op::kSync: {
        const int actor = step.a % kActors;
        const int me = static_cast<int>(Actor::kChannel);
        const int wanted = std::min<int>(step.b, reachable_[actor].load());
        Waiting waiting(*this, me, actor, wanted);
        std::unique_lock<std::mutex> lock(stepsMutex_);
        stepsChanged_.wait_for(lock, kSyncWait, [&] {
          return stepsDone_[actor].load() >= wanted || WaitsOnMe(me);
        });
        break;
      }
      case Op::kPause:
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (step.a % 40)));
        break;
      case Op::kAnswer:
      case Op::kForge: {
        std::string id;
        if (step.op == Op::kAnswer) {
          id = channel->LatestId(step.a);
        } else if (step.a % 21 < 16) {
          id = "q" + std::to_string(step.a % 21);
        } else if (step.a % 21 < 20) {
          id = "r" + std::to_string(step.a % 21 - 16);
        }
        const auto sender = static_cast<Sender>(step.b % static_cast<int>(Sender::kCount));
        const auto kind = static_cast<AnswerKind>(step.c % static_cast<int>(AnswerKind::kCount));
        const uint64_t serial = ledger_.RecordAnswer(id, sender, kind);
        static const char* const types[] = {"result", "error", "set", "get", "result"};
        std::string stanza = std::string("<iq xmlns='jabber:client' type='") +
                             types[static_cast<int>(kind)] + "' id='" + id + "'" +
                             FromAttribute(sender) + "><storm xmlns='yx:storm' n='" +
                             std::to_string(serial) + "'/>";
        if (kind != AnswerKind::kBroken) stanza += "</iq>";
        Deliver(sink, kind == AnswerKind::kSet ? kResultIqSet : kResultIqResult, stanza);
        break;
      }
      case Op::kAcl: {
        std::string document = "<yx><acl>" +
            IntervalElement(static_cast<Interval>(step.a % static_cast<int>(Interval::kCount)));
        for (int i = 0; i < (step.b % 64) * 4; ++i) {
          document += "<v" + std::to_string(i) + ">value " + std::to_string(i) + "</v" +
                      std::to_string(i) + ">";
        }
        document += "</acl><corp><sn>" + std::to_string(step.c) + "</sn></corp></yx>";
        Deliver(sink, kResultAclDocument, document);
        break;
      }
      case Op::kKbs: {
        const size_t entries = static_cast<size_t>(step.a) * 4;
        size_t seen = largestKnowledgeBase_.load();
        while (entries > seen && !largestKnowledgeBase_.compare_exchange_weak(seen, entries)) {
        }
        const auto sender = static_cast<Sender>(step.b % static_cast<int>(Sender::kCount));
        std::string stanza = "<iq xmlns='jabber:client' type='result' id='kb'" +
                             FromAttribute(sender) + "><yx xmlns='yx:kbs'>";
        const std::string prefix = "k" + std::to_string(step.c % 128) + "_";
        // Appended in place: answers of a thousand entries are built often, under ASan.
        stanza.reserve(stanza.size() + (entries + 1) * (2 * prefix.size() + 40) + 16);
        const auto entry = [&](size_t name, size_t value) {
          const std::string number = std::to_string(name);
          stanza.append("<").append(prefix).append(number).append(">knowledge base entry ");
          stanza.append(std::to_string(value)).append("</").append(prefix).append(number);
          stanza.append(">");
        };
        for (size_t i = 0; i < entries; ++i) entry(i, i);
        if (step.c >= 128 && entries > 0) entry(0, entries);
        stanza.append("</yx></iq>");
        Deliver(sink, kResultIqResult, stanza);
        break;
      }
      case Op::kPush: {
        switch (step.a % 5) {
          case 0:
            Deliver(sink, kResultIqResult,
                    "<iq xmlns='jabber:client' type='result' id='ad'><ad xmlns='yx:ad' v='1'/></iq>");
            break;
          case 1:
            Deliver(sink, kResultIqSet,
                    "<iq xmlns='jabber:client' type='set' id='p'><ad xmlns='yx:ad'/></iq>");
            break;
          case 2:
            Deliver(sink, kResultIqSet,
                    "<iq xmlns='jabber:client' type='set' id='b'><yx xmlns='yx:bind' act='off' "
                    "msg='bye'/></iq>");
            break;
          case 3:
            Deliver(sink, kResultIqSet,
                    "<iq xmlns='jabber:client' type='set' id='b'><yx xmlns='yx:bind' act='on'/></iq>");
            break;
          default:
            Deliver(sink, kResultSyncSettings, "settings");
            break;
        }
        break;
      }
      default:
        break;
    }
    CountStep(Actor::kChannel);
  });
  if (!posted) CountStep(Actor::kChannel);
}

void Run::Lifecycle(const Step& step) {
  switch (step.op) {
    case Op::kShutdown:
      Shutdown();
      return;
    case Op::kStartCore:
      Startup(static_cast<uint8_t>(step.a & ~kNoWakeEvent), false);
      return;
    default:
      Startup(0, true);
      return;
  }
}

void Run::Startup(uint8_t faults, bool nullCore) {
  Core* core = nullptr;
  if (!nullCore) {
    cores_.push_back(std::make_unique<Core>(static_cast<int>(cores_.size()) + 1, faults, *this));
    core = cores_.back().get();
  }
  yxplatform::FailThreads(yxplatform::ThreadRole::kRefresh,
                          (faults & kNoRefreshThread) ? yxplatform::kEvery : 0);
  if (faults & kNoWakeEvent) yxplatform::FailEvents(1);
  channelFaults_ = faults;
  const int32_t first = core != nullptr ? core->NextRegistration() : 0;
  {
    CallWatch watch("Dll_Startup", Wait::kNone);
    Dll_Startup(core);
  }
  yxplatform::FailEvents(0);
  if (core != nullptr) {
    core_ = core;
    service_ = static_cast<IYXProp*>(core->ServiceSince(first));
  } else if (!running_) {
    // Started without a core: nothing to reach the service through. (A null core while the
    // module runs leaves it with the core it has.)
    core_ = nullptr;
    service_ = nullptr;
  }
  running_ = true;
}

// After Dll_Shutdown returned: no thread of the module runs, its channel is destroyed, and no
// core may be called again.
void Run::Shutdown() {
  {
    CallWatch watch("Dll_Shutdown", Wait::kCallBack);
    Dll_Shutdown();
  }
  running_ = false;
  core_ = nullptr;
  service_ = nullptr;
  for (auto& core : cores_) core->Retire();
  const int32_t workers = yxplatform::LiveThreads(yxplatform::ThreadRole::kWorker);
  const int32_t refreshes = yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh);
  if (workers != 0 || refreshes != 0) {
    Violation("Dll_Shutdown stops every thread the module started",
              std::to_string(workers) + " worker and " + std::to_string(refreshes) +
                  " refresh threads still run after it returned");
  }
  {
    std::lock_guard<std::mutex> guard(channelsMutex_);
    for (auto& channel : channels_) {
      if (!channel->Closed()) {
        Violation("Dll_Shutdown destroys the channel it made",
                  "a channel is still open after Dll_Shutdown returned");
      }
    }
  }
  // Every task is gone with the service.
  for (auto& slot : slots_) {
    std::lock_guard<std::mutex> guard(slot->use);
    if (slot->task.load() != nullptr) slot->gone = true;
  }
  largestKnowledgeBase_.store(0);
  // The service's nodes went with it.
  for (HeldNode& held : held_) held = HeldNode{};
  yxplatform::FailThreads(yxplatform::ThreadRole::kRefresh, 0);
}

// At the end of a phase: the stores the server fills are within their bounds.
void Run::CheckBounds() {
  IYXProp* service = ServiceNow();
  if (service == nullptr) return;
  CYXProperty* list = nullptr;
  {
    CallWatch watch("GetPropNode", Wait::kNone);
    if (service->GetPropNode(u"addons/kbs", &list) != 0 || list == nullptr) return;
  }
  const size_t entries = list->StrValueCount();
  const size_t bound = KnowledgeBaseBound(largestKnowledgeBase_.load());
  if (entries > bound) {
    Violation("memory stays within the documented bounds",
              "the knowledge-base list holds " + std::to_string(entries) +
                  " entries; its bound is " + std::to_string(bound));
  }
}

}  // namespace

void PrepareProcess() {
  static const bool done = [] {
    yxhost::SetLogSink([](std::string_view, std::u16string_view) {});
    yxhost::SetHostCallObserver([](std::string_view) {});
    yxhost::HostProfile profile = yxhost::GetHostProfile();
    profile.myUid = u"me@example.com";
    profile.corpId = u"corp1";
    yxhost::SetHostProfile(profile);
    yxhost::SetQueryChannelFactory(
        [](IIQueryInfoEvent* sink) -> IQueryInfo* {
          Run* run = current.load();
          return run ? run->MakeChannel(sink) : nullptr;
        },
        [](IQueryInfo* channel) {
          if (Run* run = current.load()) run->DestroyChannel(channel);
        });
    NameThisThread("main");
    StartWatchdog();
    return true;
  }();
  (void)done;
}

void RunProgram(const Program& program) {
  PrepareProcess();
  SetProgramText(Print(program));
  auto run = std::make_unique<Run>(program);
  current.store(run.get());
  run->Execute();
  current.store(nullptr);
  yxplatform::ClearFaults();
}

}  // namespace storm
