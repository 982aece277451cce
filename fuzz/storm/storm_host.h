// The storm's lean host: a core (IAppCore) with its event manager, "net_network" and
// "data_core", and the query channel that CreateQueryInfo hands the module, which delivers
// results on a thread of its own. Each may be given host faults (storm_program.h, Fault): calls
// that throw or take a while.
//
// Every object here breaks the invariant "no call into the host after Dll_Shutdown returned"
// when the module calls it once it has been retired (Retire, after Dll_Shutdown returned), and
// the channel breaks "no call on a destroyed channel" after DestroyQueryInfo. Retired objects
// stay allocated until the input ends, so a late call is reported, not a crash.
//
// Owned by the Run of one input (storm_run.h); any thread. Each object's mutex guards its
// lists; none is held while the module is called.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/storm/storm_ledger.h"
#include "fuzz/storm/storm_program.h"
#include "host/app_core.h"
#include "host/data_core.h"
#include "host/event_manager.h"
#include "host/mr_tree.h"
#include "host/net_network.h"
#include "host/query_info.h"

namespace storm {

class Channel;

// What the host objects need of the run: the channel of the moment and how a contact's
// lookup is answered.
class HostWorld {
 public:
  virtual Channel* CurrentChannel() = 0;
  virtual int LookupAnswer(int contact) = 0;
  virtual Ledger& Answers() = 0;
  // The channel has been handed a send of the task in `slot`.
  virtual void SendEntered(int slot) = 0;

 protected:
  ~HostWorld() = default;
};

class Core final : public IAPP_interface::IAppCore,
                   public IAPP_interface::IEventManager,
                   public INetNetwork,
                   public IDataCore {
 public:
  Core(int number, uint8_t faults, HostWorld& world);
  ~Core();

  // IAppCore.
  int32_t RegisterService(const char16_t* name, void* object) override;
  int32_t UnregisterService(int32_t registration) override;
  int32_t GetInterface(const char16_t* name, void** out) override;
  int32_t SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) override;
  int32_t FireEvent(int32_t eventId, int32_t param1, int32_t param2, int32_t param3) override;
  // IEventManager.
  int32_t AddHandler(int32_t kind, IAPP_interface::IEventHandler* handler) override;
  int32_t RemoveHandler(IAPP_interface::IEventHandler* handler) override;
  // INetNetwork.
  int32_t CreateRequest(int32_t kind, INetRequest** out) override;
  // IDataCore.
  const ContactContext* GetContext() override;
  MirelUNIT::CMRTree* FindNodeBySplitJid(const JidParts* jid, const ContactContext*) override;
  MirelUNIT::CMRTree* FindNodeByJid(const char16_t* fullJid, const ContactContext*) override;

  // The newest registration of "prop_interface"; null when none.
  void* Service() const;
  // The number the next registration gets.
  int32_t NextRegistration() const;
  // The newest registration of "prop_interface" numbered `first` or later; null when none.
  void* ServiceSince(int32_t first) const;
  // Delivers a host event to every subscribed handler on the calling thread.
  void Deliver(int32_t eventId, int32_t param1);
  void Retire() { retired_.store(true); }
  int Number() const { return number_; }
  uint8_t Faults() const { return faults_; }

 private:
  class Request;
  void CheckAlive(const char* call) const;

  const int number_;
  const uint8_t faults_;
  HostWorld& world_;
  std::atomic<bool> retired_{false};
  ContactContext context_{};
  MirelUNIT::CMRTree node_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int32_t nextNumber_ = 1;
  std::vector<std::pair<int32_t, void*>> services_;
  struct Handler {
    IAPP_interface::IEventHandler* handler;
    int inFlight = 0;
  };
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::vector<std::unique_ptr<Request>> requests_;
};

// Marks the calling thread as inside the Send of the task in `slot` until it ends: the channel
// files the id it hands out on this thread under that slot, whatever the query says (a task
// sent without SetQuery names no slot in it).
class SendingSlot {
 public:
  explicit SendingSlot(int slot);
  ~SendingSlot();
  SendingSlot(const SendingSlot&) = delete;
  SendingSlot& operator=(const SendingSlot&) = delete;
  // The slot of the Send the calling thread is in; -1 outside one.
  static int Current();

 private:
  const int previous_;
};

// The query channel: sends are answered with ids "q1", "q2", ... (each recorded for the slot
// whose Send makes it, or else the slot its query names); results are delivered on the
// channel's thread, the program's channel steps in order, lookup answers as they are asked for.
class Channel final : public IQueryInfo {
 public:
  Channel(IIQueryInfoEvent* sink, uint8_t faults, HostWorld& world);
  ~Channel();

  int32_t SendElementQuery(const char* to, const char* type, const char* element, const char* xmlns,
                           const StringMap* attributes, char* idOut) override;
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override;
  int32_t SendKindQuery(int32_t kind, const char* type, const char* text1, const char* text2,
                        const char* text3, const char* text4, char* idOut) override;
  int32_t SendKindCommand(int32_t kind, const char* text, const char* text1, const char* text2,
                          const char* text3, void* extra) override;
  int32_t SendQueryWithId(const char* id, const char* to, const char* type, const char* xmlns,
                          const StringMap* attributes, const StringMap* extra) override;

  // Runs `work` on the channel's thread after what is queued; false when closed.
  bool Post(std::function<void(IIQueryInfoEvent&)> work);
  // Posts and counts it as one of the program's channel steps.
  bool PostStep(std::function<void(IIQueryInfoEvent&)> work);
  // The program's channel steps done so far.
  int StepsDone() const { return stepsDone_.load(); }
  // Waits until nothing is queued or running (at most `limit`).
  bool WaitIdle(std::chrono::milliseconds limit);
  // DestroyQueryInfo: the delivery under way ends, the queue is dropped, the thread joined.
  void Close();
  bool Closed() const;
  // The latest id handed to `slot`; empty when none.
  std::string LatestId(int slot) const;

 private:
  void Run();
  bool Queue(bool step, std::function<void(IIQueryInfoEvent&)> work);
  int32_t Accept(const char* call, const StringMap* attributes, char* idOut);

  IIQueryInfoEvent* const sink_;
  const uint8_t faults_;
  HostWorld& world_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool busy_ = false;
  std::deque<std::pair<bool, std::function<void(IIQueryInfoEvent&)>>> queue_;
  std::atomic<int> stepsDone_{0};
  int sends_ = 0;
  int nextId_ = 1;
  std::vector<std::string> latest_ = std::vector<std::string>(kSlots);
  std::thread thread_;
};

}  // namespace storm
