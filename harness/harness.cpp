/*
 * Ties the played host together and drives the module through its life: load, startup, shutdown,
 * unload. The constructor points the process-wide host hooks at this object's members, so calls
 * the module makes into the host libraries end up in the timeline and the channel set. Startup and
 * Shutdown write a timeline entry before and after the module call, so whatever the module causes
 * meanwhile is recorded between the two. The running flag makes Unload shut the module down before
 * closing it.
 */
#include "harness/harness.h"

#include <string_view>

#include "platform/code_page.h"
#include "platform/fault_injection.h"

namespace yxharness {

Harness::Harness() : Harness(DefaultProfile()) {}

// Members are built in the order the header declares them, so the channels exist before the event
// manager. That is why the host event sink is set in the body, once both are there.
Harness::Harness(const yxhost::HostProfile& profile)
    : data_(timeline_, labels_),
      channels_(server_, timeline_, labels_),
      network_(timeline_, server_, channels_),
      events_(timeline_, labels_),
      core_(timeline_, labels_, events_, network_, data_) {
  yxhost::SetHostProfile(profile);
  // The user signed out or in again on a linked channel: the host tells its modules.
  channels_.SetHostEvents(
      [this](int32_t eventId, int32_t param1) { events_.Deliver(eventId, param1, 0); });
  // Comes last, so that a hook can only reach finished members.
  InstallHooks();
}

Harness::~Harness() {
  // Runs while the hooks are still in place, because a module shutting down may log or destroy its
  // channel through them.
  Unload();
  // A linked channel the module left open tells the event manager of a lost session: it is
  // closed while the event manager is still there.
  channels_.CloseAll();
  RemoveHooks();
}

yxhost::HostProfile Harness::DefaultProfile() {
  yxhost::HostProfile profile;
  profile.myUid = u"alice@example.com";
  profile.corpId = u"corp1";
  profile.vip = false;
  profile.appVersion = u"1.0.0";
  profile.rvnMode = 0;
  profile.queryRvnMode = 0;
  return profile;
}

// The profile changes before the channels do, so a channel made for the account finds its id in
// place. Passing nullopt leaves the profile alone: the last account's id stays until SetProfile is
// called.
void Harness::UseXmppServer(std::optional<XmppAccount> account) {
  if (account) {
    yxhost::HostProfile profile = Profile();
    profile.myUid = yxplatform::Utf8ToWide(account->jid);
    SetProfile(profile);
  }
  channels_.UseXmppServer(std::move(account));
}

void Harness::SetProfile(const yxhost::HostProfile& profile) { yxhost::SetHostProfile(profile); }

yxhost::HostProfile Harness::Profile() const { return yxhost::GetHostProfile(); }

// The hooks keep plain pointers to members, so they must be removed before those members are
// destroyed. Each one excludes its own allocations, since it can run inside a counted module call.
void Harness::InstallHooks() {
  Timeline* timeline = &timeline_;
  yxhost::SetLogSink([timeline](std::string_view source, std::u16string_view line) {
    yxplatform::UncountedAllocations hostWork;
    timeline->Add("log", {F("source", std::string(source)), F("line", line)});
  });
  yxhost::SetHostCallObserver([timeline](std::string_view call) {
    yxplatform::UncountedAllocations hostWork;
    timeline->Add("hostlib." + std::string(call), {});
  });
  ChannelSet* channels = &channels_;
  yxhost::SetQueryChannelFactory(
      [channels](IIQueryInfoEvent* sink) {
        yxplatform::UncountedAllocations hostWork;
        return channels->Create(sink);
      },
      [channels](IQueryInfo* channel) {
        yxplatform::UncountedAllocations hostWork;
        channels->Destroy(channel);
      });
}

void Harness::RemoveHooks() {
  yxhost::SetLogSink(nullptr);
  yxhost::SetHostCallObserver(nullptr);
  yxhost::SetQueryChannelFactory(nullptr, nullptr);
}

bool Harness::Load(const std::string& modulePath) {
  // A module loaded earlier is gone even if the new one then fails to open.
  Unload();
  loadError_.clear();
  const bool loaded = module_.Open(modulePath, &loadError_);
  timeline_.Add("harness.Load", {F("result", loaded ? "ok" : "failed")});
  return loaded;
}

void Harness::Unload() {
  if (running_) Shutdown();
  if (!module_.IsOpen()) return;
  module_.Close();
  timeline_.Add("harness.Unload", {});
}

int32_t Harness::Startup(bool nullCore) {
  timeline_.Add("harness.Startup", {F("core", nullCore ? "null" : "harness")});
  int32_t result = 0;
  {
    yxplatform::CountedAllocations moduleWork;
    result = module_.Startup(nullCore ? nullptr : &core_);
  }
  // Faults armed for this startup have done their work; the module runs on sound resources.
  yxplatform::ClearFaults();
  // Set whatever the result was, so a module whose startup reported an error is still shut down
  // before it is unloaded.
  if (module_.IsOpen()) running_ = true;
  timeline_.Add("harness.Started", {F("result", int64_t{result})});
  if (QueryChannel* channel = channels_.Current()) channel->HostReady();
  return result;
}

int32_t Harness::Shutdown() {
  timeline_.Add("harness.Shutdown", {});
  int32_t result = 0;
  {
    yxplatform::CountedAllocations moduleWork;
    result = module_.Shutdown();
  }
  // Cleared whatever the result, so a later Unload does not shut the module down a second time.
  running_ = false;
  timeline_.Add("harness.Stopped", {F("result", int64_t{result})});
  return result;
}

IYXProp* Harness::Service() const {
  // Looked up afresh on each call, so the answer follows the module's registration; a null stays
  // null through the cast.
  return static_cast<IYXProp*>(core_.FindService(u"prop_interface"));
}

std::vector<int32_t> Harness::DeliverEvent(int32_t eventId, int32_t param1, int32_t param2) {
  return events_.Deliver(eventId, param1, param2);
}

}  // namespace yxharness
