// Commands that make the platform's resources fail, so that the module meets an event that
// cannot be made, a thread that cannot be started or an allocation that fails at a chosen point.
// Each holds until it is undone (`fail ... off`, `fail off`) or a startup has run: faults armed
// before a startup strike during it and are disarmed when it returns.
#include <string>

#include "harness/allocation_probe.h"
#include "host/yx_property.h"
#include "platform/fault_injection.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"

namespace yxhosttool {

namespace {

using yxharness::F;

const char kGroup[] = "Injected failures";

std::string FailThread(Session& s, const Args& args, bool off) {
  if (args.Count() < 2) return Usage("fail thread worker|refresh [off]");
  yxplatform::ThreadRole role = yxplatform::ThreadRole::kOther;
  if (args.At(1) == "worker") {
    role = yxplatform::ThreadRole::kWorker;
  } else if (args.At(1) == "refresh") {
    role = yxplatform::ThreadRole::kRefresh;
  } else {
    return Usage("'" + args.At(1) + "' is not worker or refresh");
  }
  yxplatform::FailThreads(role, off ? 0 : yxplatform::kEvery);
  s.HostNote("Fail", {F("fault", "thread"), F("role", args.At(1)), F("armed", off ? "no" : "yes")});
  return {};
}

// fail alloc N [main] | fail alloc node [N] [main] | fail alloc off
std::string FailAllocation(Session& s, const Args& args) {
  if (!yxharness::AllocationFaultsReachable()) {
    return "allocation failures cannot be injected in this build: the program's operator new "
           "is not the counting one (ThreadSanitizer links its own)";
  }
  // "main": only the allocations of operations on the session's thread count.
  const bool mainOnly = args.Count() >= 3 && args.At(args.Count() - 1) == "main";
  const size_t count = mainOnly ? args.Count() - 1 : args.Count();
  if (count < 2 || count > 3) return Usage("fail alloc N | node [N] | off, then main");
  if (args.At(1) == "off" && args.Count() == 2) {
    yxplatform::FailAllocation(0);
    s.HostNote("Fail", {F("fault", "allocation"), F("armed", "no")});
    return {};
  }
  // A property node is told by its size: of the allocations, only those of a CYXProperty count.
  const bool node = args.At(1) == "node";
  if (!node && count == 3) return Usage("fail alloc N | node [N] | off, then main");
  // In a 32-bit process other objects of the module share a node's size, and one of them fails.
  if (node && sizeof(void*) < 8) {
    return "allocation failures cannot be injected by a node's size in a 32-bit process: other "
           "objects of the module have the same size";
  }
  const size_t at = node ? 2 : 1;
  const std::optional<int64_t> nth = at < count ? args.Int(at) : std::optional<int64_t>(1);
  if (!nth || *nth < 1) return Usage("'" + args.At(at) + "' is not a count from 1 on");
  yxplatform::FailAllocation(static_cast<uint64_t>(*nth), node ? sizeof(CYXProperty) : 0,
                             mainOnly);
  s.HostNote("Fail", {F("fault", "allocation"), F("of", node ? "node" : "any"), F("nth", *nth),
                      F("thread", mainOnly ? "main" : "any"), F("armed", "yes")});
  return {};
}

// fail wake-event [off] | fail thread worker|refresh [off] | fail alloc N|off | fail off
std::string Fail(Session& s, const Args& args) {
  if (args.Count() < 1) return Usage("say what is to fail");
  const std::string& what = args.At(0);
  const bool off = args.Count() >= 2 && args.At(args.Count() - 1) == "off";
  if (what == "off" && args.Count() == 1) {
    yxplatform::ClearFaults();
    s.HostNote("Fail", {F("fault", "all"), F("armed", "no")});
    return {};
  }
  if (what == "wake-event") {
    if (args.Count() > 2 || (args.Count() == 2 && !off)) return Usage("fail wake-event [off]");
    // The module makes one event, the task manager's wake-up event, at startup.
    yxplatform::FailEvents(off ? 0 : yxplatform::kEvery);
    s.HostNote("Fail", {F("fault", "wake-event"), F("armed", off ? "no" : "yes")});
    return {};
  }
  if (what == "thread") return FailThread(s, args, off);
  if (what == "alloc") return FailAllocation(s, args);
  return Usage("'" + what + "' cannot be made to fail");
}

}  // namespace

void AddFaultCommands(CommandSet& set) {
  set.Add({"fail",
           "wake-event [off] | thread worker|refresh [off] | alloc N|node [N]|off [main] | off",
           "makes the platform fail: the wake-up event, a thread, the Nth counted allocation",
           kGroup, Fail});
}

}  // namespace yxhosttool
