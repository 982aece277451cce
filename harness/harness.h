// A host application for the module: loads libyxprop.so, plays the host core, its event manager,
// the query channel, "net_network" and "data_core", plays the server's side, and records every
// observable effect on one timeline. Used by the integration tests and by yxprop-host.
//
// One Harness at a time per process: it installs itself into the host libraries (query channel
// factory, log sink, host-call observer, host profile) when made and takes itself out when
// destroyed. Startup, Shutdown, Load and Unload come from one thread at a time (as the host's do);
// everything else may be called from any thread.
//
//   yxharness::Harness h;
//   ASSERT_TRUE(h.Load(YXPROP_MODULE_PATH)) << h.LoadError();
//   h.Startup();
//   h.Server().AnswerQuery("yx:kbs", yxharness::ResultStanza("<yx xmlns='yx:kbs'/>"));
//   h.Service()->QueryKnowledgeBase();
//   h.Records().WaitForKind("core.FireEvent");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/app_core.h"
#include "harness/channel_set.h"
#include "harness/data_core.h"
#include "harness/event_manager.h"
#include "harness/module_library.h"
#include "harness/net_network.h"
#include "harness/pointer_labels.h"
#include "harness/query_channel.h"
#include "harness/record.h"
#include "harness/server_rules.h"
#include "harness/timeline.h"
#include "hostlib/host_hooks.h"
#include "yxprop/iyxprop.h"

namespace yxharness {

class Harness {
 public:
  // Installs the hooks and the default profile (or `profile`).
  Harness();
  explicit Harness(const yxhost::HostProfile& profile);
  // Shuts a running module down, unloads it and takes the hooks out.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The profile every new harness starts with: user "alice@example.com", organisation "corp1",
  // not VIP, version "1.0.0", both product modes 0.
  static yxhost::HostProfile DefaultProfile();
  void SetProfile(const yxhost::HostProfile& profile);
  yxhost::HostProfile Profile() const;

  // Loads the module; false with LoadError() set when it cannot be had.
  bool Load(const std::string& modulePath);
  const std::string& LoadError() const { return loadError_; }
  bool Loaded() const { return module_.IsOpen(); }
  // Shuts a running module down first.
  void Unload();

  // Dll_Startup with this harness's core (or null); recorded as harness.Startup before the call and
  // harness.Started (with the result) after it. A channel linked to a real server then goes
  // online (as a host does once its modules are started), so the server's first pushes find the
  // module subscribed. -1 when no module is loaded. Faults armed in the
  // platform layer (platform/fault_injection.h) strike during this startup and are disarmed when
  // it returns. Allocations of the module are counted inside Startup, Shutdown, every delivery of
  // the channel and every event; a caller of the service opens CountedAllocations itself.
  int32_t Startup(bool nullCore = false);
  // Dll_Shutdown; recorded as harness.Shutdown before and harness.Stopped after. -1 when no module
  // is loaded.
  int32_t Shutdown();
  // Query channels made from now on sign in to this XMPP server as `account` (the profile's own
  // id becomes the account's); nullopt: the scripted server again.
  void UseXmppServer(std::optional<XmppAccount> account);

  // Between a Startup and its Shutdown.
  bool Running() const { return running_; }

  // The service as registered under "prop_interface"; null when it is not registered.
  IYXProp* Service() const;

  // Delivers a host event to every subscribed handler on this thread; their results.
  std::vector<int32_t> DeliverEvent(int32_t eventId, int32_t param1 = 0, int32_t param2 = 0);

  AppCore& Core() { return core_; }
  EventManager& Events() { return events_; }
  ChannelSet& Channels() { return channels_; }
  // The current (open) query channel; null when the module has none.
  QueryChannel* Channel() const { return channels_.Current(); }
  NetNetwork& Network() { return network_; }
  DataCore& Data() { return data_; }
  ServerRules& Server() { return server_; }
  Timeline& Records() { return timeline_; }
  const Timeline& Records() const { return timeline_; }
  // The stable label of a pointer in records ("p1", ...; "null").
  std::string Label(const void* pointer) { return labels_.Label(pointer); }

 private:
  void InstallHooks();
  static void RemoveHooks();

  Timeline timeline_;
  PointerLabels labels_;
  ServerRules server_;
  DataCore data_;
  ChannelSet channels_;
  NetNetwork network_;
  EventManager events_;
  AppCore core_;
  ModuleLibrary module_;
  std::string loadError_;
  bool running_ = false;
};

}  // namespace yxharness
