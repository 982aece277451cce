// Commands that play the host: starting and stopping the module, the host's interfaces and
// channel, the signed-in user's profile, the code page, the seconds clock, host events and the
// contact tree.
#include <string>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"

namespace yxhosttool {

namespace {

using yxharness::F;
using yxharness::HostInterface;

const char kGroup[] = "The host";

std::string Startup(Session& s, const Args& args) {
  bool nullCore = false;
  if (args.Count() == 1 && args.At(0) == "nullcore") {
    nullCore = true;
  } else if (args.Count() != 0) {
    return Usage("startup takes no argument but nullcore");
  }
  // A second startup is not refused: the note tells the reader, and StartModule runs all the same.
  if (s.Harness().Running()) {
    s.Note("the module runs already: it registers and subscribes the same service once more");
  }
  s.StartModule(nullCore);
  return {};
}

// The order matters: running host threads are reported while the module is still up, then
// Harness().Shutdown() supplies the result that a following `expect result` reads, and
// ModuleStopped comes last. A module that is not running only adds a note; the call is still made.
std::string Shutdown(Session& s, const Args& args) {
  if (args.Count() != 0) return Usage("shutdown takes no argument");
  if (!s.Harness().Running()) s.Note("the module is not running: Dll_Shutdown all the same");
  // A host thread still inside the module is said before the module goes; shutdown wakes it.
  s.ReportRunningHostThreads();
  s.SetResult(s.Harness().Shutdown());
  s.ModuleStopped();
  return {};
}

// "core_eventmagr", "net_network", "data_core", or "channel" (CreateQueryInfo yields null).
std::string SetAvailability(Session& s, const Args& args, bool available) {
  if (args.Count() != 1) return Usage("name one interface");
  const std::string& name = args.At(0);
  // Two of the switches are phrased in the negative, so SetChannelUnavailable and SetYieldNull get
  // !available: `unavailable channel` passes true, `available channel` false. An unknown name
  // returns before anything is changed or noted.
  if (name == "channel") {
    s.Harness().Server().SetChannelUnavailable(!available);
  } else if (name == "core_eventmagr") {
    s.Harness().Core().SetAvailable(HostInterface::kEventManager, available);
  } else if (name == "net_network") {
    s.Harness().Core().SetAvailable(HostInterface::kNetNetwork, available);
  } else if (name == "data_core") {
    s.Harness().Core().SetAvailable(HostInterface::kDataCore, available);
  } else if (name == "requests") {
    // net_network is there but CreateRequest hands out no request object.
    s.Harness().Network().SetYieldNull(!available);
  } else {
    return Usage("unknown interface '" + name + "'");
  }
  s.HostNote("Available", {F("interface", name), F("available", available ? "yes" : "no")});
  return {};
}

std::string Unavailable(Session& s, const Args& args) { return SetAvailability(s, args, false); }
std::string Available(Session& s, const Args& args) { return SetAvailability(s, args, true); }

// Takes these exact lower-case spellings only. `Yes` gives nullopt, which Profile turns into a
// usage error instead of reading it as no.
std::optional<bool> YesNo(const std::string& text) {
  if (text == "yes" || text == "true" || text == "1") return true;
  if (text == "no" || text == "false" || text == "0") return false;
  return std::nullopt;
}

std::string Profile(Session& s, const Args& args) {
  // Works on a copy of the current profile, so keys that are not named keep their values.
  // SetProfile comes after the loop, so `profile uid=a vip=maybe` changes nothing, not even the
  // uid. A key given twice takes its last value.
  yxhost::HostProfile profile = s.Harness().Profile();
  for (size_t i = 0; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    // Splits at the first equals sign, so a value may hold more of them: `version=a=b` gives the
    // key `version` and the value `a=b`.
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return Usage("'" + word + "' is not key=value");
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (key == "uid") {
      profile.myUid = yxplatform::Utf8ToWide(value);
    } else if (key == "corp") {
      profile.corpId = yxplatform::Utf8ToWide(value);
    } else if (key == "version") {
      profile.appVersion = yxplatform::Utf8ToWide(value);
    } else if (key == "vip") {
      const std::optional<bool> vip = YesNo(value);
      if (!vip) return Usage("vip is yes or no, not '" + value + "'");
      profile.vip = *vip;
    } else if (key == "mode" || key == "admode") {
      const std::optional<int64_t> mode = ParseInt(value);
      // The range is tested on the 64-bit value before the cast; 3000000000 would otherwise turn
      // into a different number without an error.
      if (!mode || *mode < INT32_MIN || *mode > INT32_MAX) {
        return Usage(key + " is a number, not '" + value + "'");
      }
      (key == "mode" ? profile.rvnMode : profile.queryRvnMode) = static_cast<int32_t>(*mode);
    } else {
      return Usage("unknown profile key '" + key + "'");
    }
  }
  s.Harness().SetProfile(profile);
  // Notes the whole profile, not only the keys given, so a bare `profile` shows the current
  // values.
  s.HostNote("Profile", {F("uid", profile.myUid), F("corp", profile.corpId),
                         F("vip", profile.vip ? "yes" : "no"), F("version", profile.appVersion),
                         F("mode", int64_t{profile.rvnMode}),
                         F("admode", int64_t{profile.queryRvnMode})});
  return {};
}

std::string CodePage(Session& s, const Args& args) {
  if (args.Count() != 1) return Usage("name one code page");
  // Returned without Usage, since the command is well formed and only the name is unknown; the
  // session then adds no usage.
  if (!yxplatform::SetAnsiCodePage(args.At(0).c_str())) {
    return "unknown code page '" + args.At(0) + "'";
  }
  // The name comes back from AnsiCodePage, not from the word typed, so the note shows the page in
  // force.
  s.HostNote("CodePage", {F("name", yxplatform::AnsiCodePage())});
  return {};
}

std::string MoveClock(Session& s, const Args& args) {
  if (args.Count() != 1) return Usage("give +SECONDS, -SECONDS, reset, freeze or thaw");
  if (args.At(0) == "reset") {
    yxplatform::ResetSecondsClock();
    s.HostNote("Clock", {F("moved", "reset")});
    return {};
  }
  if (args.At(0) == "freeze" || args.At(0) == "thaw") {
    const bool freeze = args.At(0) == "freeze";
    freeze ? yxplatform::FreezeSecondsClock() : yxplatform::ThawSecondsClock();
    s.HostNote("Clock", {F(freeze ? "frozen" : "thawed", yxplatform::Time64())});
    return {};
  }
  const std::optional<int64_t> seconds = args.Int(0);
  if (!seconds) return Usage("'" + args.At(0) + "' is not a number of seconds");
  // Moves are relative: `clock +7200` goes two hours ahead, `clock -60` a minute back, and an
  // unsigned 60 means the same as +60.
  yxplatform::MoveSecondsClock(*seconds);
  s.HostNote("Clock", {F("moved", *seconds)});
  return {};
}

std::string Event(Session& s, const Args& args) {
  if (args.Count() < 1 || args.Count() > 3) return Usage("give an event id and up to two numbers");
  // Parameters left out stay 0, so `event 127` delivers (127, 0, 0).
  int32_t values[3] = {0, 0, 0};
  for (size_t i = 0; i < args.Count(); ++i) {
    const std::optional<int32_t> value = args.Int32(i);
    if (!value) return Usage("'" + args.At(i) + "' is not a 32-bit number");
    values[i] = *value;
  }
  const std::vector<int32_t> results = s.Harness().DeliverEvent(values[0], values[1], values[2]);
  // Several handlers may answer, but a command has one result, so the first handler's is kept.
  // With no answers the result is 0, so a 0 alone does not prove that a handler ran.
  s.SetResult(results.empty() ? 0 : results.front());
  return {};
}

std::string Contact(Session& s, const Args& args) {
  if (args.Count() < 1 || args.Count() > 2) return Usage("give a JID");
  bool withAttribute = true;
  if (args.Count() == 2) {
    if (args.At(1) != "noattribute") return Usage("'" + args.At(1) + "' is not noattribute");
    withAttribute = false;
  }
  s.Harness().Data().AddContact(yxplatform::Utf8ToWide(args.At(0)), withAttribute);
  s.HostNote("Contact", {F("jid", args.At(0)), F("attribute", withAttribute ? "yes" : "no")});
  return {};
}

}  // namespace

void AddHostCommands(CommandSet& set) {
  // Entries that stop at the handler keep Command's defaults: they open a window, are echoed and
  // are not marked to run off the session's thread.
  set.Add({"startup", "[nullcore]", "Dll_Startup with the host core (or a null core)", kGroup,
           Startup});
  set.Add({"shutdown", "", "Dll_Shutdown", kGroup, Shutdown});
  set.Add({"unavailable", "core_eventmagr|net_network|data_core|requests|channel",
           "the host has no such interface from now on (channel: CreateQueryInfo yields null)",
           kGroup, Unavailable});
  set.Add({"available", "core_eventmagr|net_network|data_core|requests|channel",
           "the interface is there again", kGroup, Available});
  set.Add({"profile", "[uid=ID] [corp=ID] [vip=yes|no] [version=TEXT] [mode=N] [admode=N]",
           "the signed-in user's profile (mode: GetRVNMode, admode: QueryRVNMode)", kGroup,
           Profile});
  set.Add({"codepage", "NAME", "the ANSI code page (CP936, CP1252, UTF-8, ...)", kGroup,
           CodePage});
  set.Add({"clock", "+SECONDS|-SECONDS|reset|freeze|thaw",
           "moves the seconds clock, or stops it where it stands and lets it run again", kGroup,
           MoveClock});
  // The first two flags repeat the defaults to reach the third, runsElsewhere, which lets a
  // spawned thread or a listener's reaction deliver an event.
  set.Add({"event", "ID [P1 [P2]]", "delivers a host event to every handler (OnEvent)", kGroup,
           Event, true, true, true});
  set.Add({"contact", "JID [noattribute]", "adds a node to the contact tree (data_core)", kGroup,
           Contact});
}

}  // namespace yxhosttool
