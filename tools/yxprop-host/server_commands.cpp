// Commands that play the server: results delivered into the module's OnQueryInfo (an ACL
// document, stanzas, settings, resource lists), and the server's rules for what the module sends
// (answers to queries, resource requests, refused sends).
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"
#include "tools/yxprop-host/xml_check.h"

namespace yxhosttool {

namespace {

using yxharness::ChannelOp;
using yxharness::F;
using yxharness::ResourceItem;

const char kGroup[] = "The server";
// The longest Deliver waits for one delivery to come back, before any delay= of the command is
// added.
constexpr std::chrono::milliseconds kDeliveryWait{15000};

// The result types whose payload is checked as XML when it is given as xml or file. With other
// types those two forms go unchecked, while inner is checked for any type and raw for none.
bool IsXmlType(int32_t type) { return type == 8 || type == 24 || type == 25; }

// Replaces "{id:TASK}" by the IQ id of that task and, when `fillId`, "{id}" by the id the
// channel handed out last. "" on success, else what could not be filled.
std::string FillIds(Session& s, std::string& text, bool fillId) {
  // Named ids first. In "{id:t}" the name is the one character between the colon and the brace,
  // and all six characters are replaced. An unclosed brace, an unknown task and a task that has no
  // id yet each end the pass with a message; the text may be half filled by then, so callers must
  // drop it on error.
  for (size_t at = text.find("{id:"); at != std::string::npos; at = text.find("{id:", at)) {
    const size_t end = text.find('}', at);
    if (end == std::string::npos) return "\"{id:\" is not closed";
    const std::string name = text.substr(at + 4, end - at - 4);
    const TaskSlot* slot = s.Tasks().Find(name);
    const std::string id = slot != nullptr ? slot->Id() : std::string();
    if (id.empty()) return "task '" + name + "' has no IQ id yet";
    text.replace(at, end - at + 1, id);
    // Goes on behind the inserted id, so what was put in is not searched again: a placeholder at 4
    // replaced by "q17" continues at 7.
    at += id.size();
  }
  // A plain "{id}" stays in the text here. ServerAnswer relies on this, because the id of a query
  // is not known when its rule is set.
  if (!fillId) return {};
  // Read once, so that all plain placeholders of one payload get the same id even if the channel
  // hands out another meanwhile. An empty id is an error only when the text really contains
  // "{id}".
  const std::string last = s.LastChannelId();
  for (size_t at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at)) {
    if (last.empty()) return "\"{id}\": the channel has handed out no id yet";
    text.replace(at, 4, last);
    at += last.size();
  }
  return {};
}

// Reads the payload that starts at argument `i`: "xml TEXT", "inner TEXT" (wrapped in an iq of
// `iqType` whose id is "{id}"), "file PATH", or "raw TEXT" (taken as it stands, never checked). XML is checked
// when `xml` is set.
std::string ReadPayload(Session& s, const Args& args, size_t i, bool xml, const char* iqType,
                        bool fillId, std::string* payload) {
  if (i >= args.Count()) return Usage("the payload is missing");
  const std::string& how = args.At(i);
  // Whether to check starts from the caller's wish, and the form may override it: inner forces the
  // check, since its text has to fit inside the wrapper, and raw switches it off, which lets a
  // script send broken XML on purpose.
  bool check = xml;
  if (how == "xml") {
    *payload = args.Rest(i + 1);
  } else if (how == "inner") {
    *payload = yxharness::ResultStanza(args.Rest(i + 1), iqType);
    check = true;
    // The wrapper's own id: the last one the channel handed out (empty before the first).
    if (fillId) payload->replace(payload->find("{id}"), 4, s.LastChannelId());
  } else if (how == "raw" || how == "text") {
    *payload = args.Rest(i + 1);
    check = false;
  } else if (how == "file") {
    // The path has to be the last argument, unlike the other forms, where the rest of the line is
    // the text.
    if (i + 2 != args.Count()) return Usage("file takes one path");
    const std::string error = s.ReadTextFile(args.At(i + 1), payload);
    if (!error.empty()) return error;
  } else {
    return Usage("'" + how + "' is not xml, inner, file or raw");
  }
  if (how != "file" && i + 1 >= args.Count()) return Usage(how + " needs a text");
  // Placeholders are filled before the check, so CheckXml sees the text as it will be delivered.
  // This holds for raw text and file contents as well; raw skips just the check.
  const std::string filled = FillIds(s, *payload, fillId);
  if (!filled.empty()) return filled;
  if (check) {
    const std::string malformed = CheckXml(*payload);
    if (!malformed.empty()) {
      const std::string where = how == "file" ? " in '" + args.At(i + 1) + "'" : "";
      return "malformed XML" + where + ": " + malformed;
    }
  }
  return {};
}

// One resource list item per JID word; label=, textA=, textB= words belong to the item before.
std::string ReadItems(const Args& args, size_t from, std::vector<ResourceItem>* items,
                      std::optional<int32_t>* count) {
  // Walks the words in order, and a word's place matters: "r1 label=Home r2" labels r1, not r2.
  // The first '=' splits a word, so "label=a=b" gives the value "a=b". A word without '=', or with
  // nothing before it, starts a new item.
  for (size_t i = from; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    const size_t equals = word.find('=');
    const std::string key = equals == std::string::npos ? "" : word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    // A caller that passes no count pointer does not accept count=; the word then falls through to
    // the unknown key error.
    if (key == "count" && count != nullptr) {
      const std::optional<int64_t> number = ParseInt(value);
      // The range is tested on the 64-bit number before the cast, so 3000000000 is refused and
      // does not wrap to a negative count.
      if (!number || *number < INT32_MIN || *number > INT32_MAX) {
        return Usage("count is a number, not '" + value + "'");
      }
      *count = static_cast<int32_t>(*number);
    } else if (key == "label" || key == "textA" || key == "textB") {
      if (items->empty()) return Usage("'" + word + "' comes before any resource JID");
      ResourceItem& item = items->back();
      // jid, textA and textB are in the ANSI code page, label in UTF-8.
      const std::string ansi = yxplatform::WideToAnsi(yxplatform::Utf8ToWide(value));
      (key == "label" ? item.label : key == "textA" ? item.textA : item.textB) =
          key == "label" ? value : ansi;
    } else if (!key.empty()) {
      return Usage("unknown item key '" + key + "'");
    } else {
      ResourceItem item;
      item.jid = yxplatform::WideToAnsi(yxplatform::Utf8ToWide(word));
      items->push_back(std::move(item));
    }
  }
  return {};
}

// Shared by acl and deliver: options from argument `from` on, then the payload, then one delivery
// that is waited for. The returned text is for lines that could not be run; a delivery that was
// made but did not come back counts as a failed check instead. An open channel is needed first, so
// without one the command ends before its arguments are read.
std::string Deliver(Session& s, const Args& args, int32_t type, size_t from) {
  std::string error;
  yxharness::QueryChannel* channel = s.Channel(&error);
  if (channel == nullptr) return error;
  uint32_t delay = 0;
  std::optional<std::string> text;
  size_t i = from;
  // Options must stand before the payload. The first word that is neither delay= nor from= ends
  // the loop and leaves `i` on it, so such words inside the payload text are not taken as options.
  // If one is repeated, the last counts.
  for (; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    if (word.rfind("delay=", 0) == 0) {
      const std::optional<int64_t> ms = ParseInt(word.substr(6));
      if (!ms || *ms < 0 || *ms > 60000) return Usage("delay is 0 to 60000 ms");
      delay = static_cast<uint32_t>(*ms);
    } else if (word.rfind("from=", 0) == 0) {
      text = word.substr(5);
    } else {
      break;
    }
  }
  yxharness::DeliveryId id = 0;
  // Type 3 takes a list of resources and not a text, so it bypasses ReadPayload, its placeholders
  // and its XML check. `count` stays empty unless count= is given, and it is not compared here
  // with the number of items.
  if (type == 3) {
    if (i >= args.Count()) return Usage("give the contact's JID and its resources");
    std::vector<ResourceItem> items;
    std::optional<int32_t> count;
    error = ReadItems(args, i + 1, &items, &count);
    if (!error.empty()) return error;
    // The contact's JID is converted from the script's UTF-8 to the ANSI code page, as ReadItems
    // does for the resource JIDs.
    id = channel->DeliverResourceAnswer(yxplatform::WideToAnsi(yxplatform::Utf8ToWide(args.At(i))),
                                        items, count, delay);
  } else if (i + 1 == args.Count() && args.At(i) == "null" && !args.Quoted(i)) {
    // No payload at all: OnQueryInfo gets a null pointer.
    id = channel->DeliverBytes(type, {}, text, delay);
  } else {
    std::string payload;
    error = ReadPayload(s, args, i, IsXmlType(type), type == 25 ? "set" : "result", true,
                        &payload);
    if (!error.empty()) return error;
    id = channel->DeliverText(type, payload, text, delay);
  }
  // Blocks until the delivery has returned, so the next script line can check its result. The
  // delay is added to the limit because it passes before the delivery starts: delay=2000 waits up
  // to 17 seconds.
  const std::optional<int32_t> result = channel->Wait(id, kDeliveryWait + std::chrono::milliseconds(delay));
  if (result) {
    s.SetResult(*result);
  } else {
    // Results are 32-bit, so this value cannot equal one. It also replaces the result of the
    // operation before, which a later `expect result` could otherwise match by mistake.
    s.SetResult(INT64_MIN);
    s.Fail("the delivery was dropped or did not return in time");
  }
  return {};
}

// Argument 0 is the type, so options and payload start at 1. The type picks the syntax of the
// rest: 3 reads a resource list, others a payload.
std::string DeliverCommand(Session& s, const Args& args) {
  if (args.Count() < 2) return Usage("give a result type and its payload");
  const std::optional<int32_t> type = args.Int32(0);
  if (!type) return Usage("'" + args.At(0) + "' is not a result type");
  return Deliver(s, args, *type, 1);
}

std::string Acl(Session& s, const Args& args) { return Deliver(s, args, 8, 0); }

// Finds the operation by comparing the name with that of each value from 0 to kChannelOpCount - 1,
// ignoring case. This needs the enum's values to run from 0 without gaps.
std::optional<ChannelOp> OpNamed(const std::string& name) {
  for (int op = 0; op < yxharness::kChannelOpCount; ++op) {
    if (LowerCase(name) == LowerCase(yxharness::ChannelOpName(static_cast<ChannelOp>(op)))) {
      return static_cast<ChannelOp>(op);
    }
  }
  return std::nullopt;
}

// Sets a rule for later queries and delivers nothing itself. "answer" is argument 0, the namespace
// 1, and options start at 2. Without type= the answer has type 24.
std::string ServerAnswer(Session& s, const Args& args) {
  if (args.Count() < 3) return Usage("server answer XMLNS [type=N] [delay=MS] xml|inner|file ...");
  const std::string xmlns = args.At(1);
  int32_t type = 24;
  uint32_t delay = 0;
  size_t i = 2;
  for (; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    const bool isType = word.rfind("type=", 0) == 0;
    if (!isType && word.rfind("delay=", 0) != 0) break;
    // One range serves both options, so a type above 60000 or below 0 is refused too, as is a
    // value that is no number.
    const std::optional<int64_t> value = ParseInt(word.substr(isType ? 5 : 6));
    if (!value || *value < 0 || *value > 60000) return Usage("'" + word + "' is out of range");
    if (isType) {
      type = static_cast<int32_t>(*value);
    } else {
      delay = static_cast<uint32_t>(*value);
    }
  }
  std::string stanza;
  const std::string error =
      ReadPayload(s, args, i, IsXmlType(type), type == 25 ? "set" : "result", false, &stanza);
  if (!error.empty()) return error;
  s.Harness().Server().AnswerQuery(xmlns, stanza, type, delay);
  s.HostNote("ServerAnswers", {F("xmlns", xmlns), F("type", int64_t{type}),
                               F("delay", int64_t{delay}), F("stanza", stanza)});
  return {};
}

std::string ServerResources(Session& s, const Args& args) {
  if (args.Count() < 2) return Usage("server resources answer [delay=MS] | never | JID ITEM...");
  const std::string& what = args.At(1);
  if (what == "answer") {
    uint32_t delay = 0;
    if (args.Count() == 3) {
      const std::optional<int64_t> ms =
          args.At(2).rfind("delay=", 0) == 0 ? ParseInt(args.At(2).substr(6)) : std::nullopt;
      if (!ms || *ms < 0 || *ms > 60000) return Usage("delay is 0 to 60000 ms");
      delay = static_cast<uint32_t>(*ms);
    } else if (args.Count() != 2) {
      return Usage("answer takes only delay=MS");
    }
    s.Harness().Server().AnswerResourceRequests(delay);
    s.HostNote("ServerResources", {F("answer", "yes"), F("delay", int64_t{delay})});
    return {};
  }
  if (what == "never") {
    if (args.Count() != 2) return Usage("never takes nothing more");
    s.Harness().Server().IgnoreResourceRequests();
    s.HostNote("ServerResources", {F("answer", "never")});
    return {};
  }
  // Any word other than answer and never is taken as a contact's JID. With no items after it, an
  // empty list is set for that contact. The null count makes ReadItems refuse count=.
  std::vector<ResourceItem> items;
  const std::string error = ReadItems(args, 2, &items, nullptr);
  if (!error.empty()) return error;
  std::string listed;
  for (const ResourceItem& item : items) listed += (listed.empty() ? "" : ",") + item.jid;
  s.Harness().Server().SetResources(yxplatform::Utf8ToWide(what), items);
  s.HostNote("ServerResources", {F("jid", what), F("items", listed)});
  return {};
}

std::string ServerSend(Session& s, const Args& args) {
  if (args.Count() != 3) return Usage("server send OPERATION accept|refuse|RESULT");
  const std::optional<ChannelOp> op = OpNamed(args.At(1));
  if (!op) return Usage("'" + args.At(1) + "' is not a channel operation");
  // accept keeps 0 and refuse gives -1; a number is passed on as it stands, so a script can choose
  // another result code.
  int32_t result = 0;
  if (args.At(2) == "refuse") {
    result = -1;
  } else if (args.At(2) != "accept") {
    const std::optional<int32_t> given = args.Int32(2);
    if (!given) return Usage("'" + args.At(2) + "' is not accept, refuse or a number");
    result = *given;
  }
  s.Harness().Server().SetSendResult(*op, result);
  s.HostNote("ServerSend", {F("operation", yxharness::ChannelOpName(*op)),
                            F("result", int64_t{result})});
  return {};
}

std::string Server(Session& s, const Args& args) {
  if (args.Count() < 1) return Usage("server answer|silent|resources|send ...");
  const std::string& what = args.At(0);
  // A real server answers for itself; its rules are not ours to set.
  if (s.Harness().Channels().XmppServer()) {
    s.Note("'server " + what + "' plays the scripted server only; left out against a real server");
    return {};
  }
  if (what == "answer") return ServerAnswer(s, args);
  if (what == "resources") return ServerResources(s, args);
  if (what == "send") return ServerSend(s, args);
  if (what == "silent") {
    if (args.Count() != 2) return Usage("server silent XMLNS");
    s.Harness().Server().StopAnswering(args.At(1));
    s.HostNote("ServerSilent", {F("xmlns", args.At(1))});
    return {};
  }
  return Usage("'" + what + "' is not answer, silent, resources or send");
}

// The user signs out of a real server, or in again: waits (15 s at most) until the channel has
// done it; a sign-in that does not come is a failed check.
std::string SignInOrOut(Session& s, const Args& args, bool signIn) {
  if (args.Count() != 0) return Usage(signIn ? "signin" : "signout");
  yxharness::QueryChannel* channel = s.Harness().Channel();
  yxharness::ChannelLink* link = channel != nullptr ? channel->Link() : nullptr;
  // No channel yet and a channel without a link are treated alike: a note and success, so a script
  // with signin and signout also runs without a real server.
  if (link == nullptr) {
    s.Note(std::string(signIn ? "'signin'" : "'signout'") +
           " signs in to a real server (--server); nothing to do here");
    return {};
  }
  yxharness::Timeline& records = s.Harness().Records();
  // Taken before the link is asked to act. Taken afterwards, a record added in between would lie
  // before the start of the search, and the wait would run to its limit.
  const uint64_t from = records.Size();
  if (signIn) {
    link->SignIn();
  } else {
    link->SignOut();
  }
  // Includes the unhappy endings so that the wait stops early. A failed sign-in ends it at once
  // and is reported below, while a lost session counts as signed out.
  const auto done = [signIn](const yxharness::Record& r) {
    return signIn ? r.kind == "xmpp.SignedIn" || r.kind == "xmpp.SignInFailed"
                  : r.kind == "xmpp.SignedOut" || r.kind == "xmpp.Lost";
  };
  const std::optional<yxharness::Record> found =
      records.WaitFor(done, std::chrono::seconds(15), from);
  if (!found || found->kind == "xmpp.SignInFailed") {
    s.Fail(signIn ? "the channel did not sign in again" : "the channel did not sign out");
  }
  return {};
}

}  // namespace

// Several entries share a name because their arguments differ, yet they lead to the same handler,
// which tells the forms apart itself. A new form of server or deliver therefore needs a branch in
// that handler as well as an entry here.
void AddServerCommands(CommandSet& set) {
  set.Add({"signout", "", "the user signs out of the real server (--server): the session ends",
           kGroup, [](Session& s, const Args& a) { return SignInOrOut(s, a, false); }});
  set.Add({"signin", "",
           "the user signs in to the real server again now (a session that is up ends first)",
           kGroup, [](Session& s, const Args& a) { return SignInOrOut(s, a, true); }});
  set.Add({"acl", "[delay=MS] xml TEXT | file PATH | raw TEXT | null",
           "the server sends an ACL document (result type 8)", kGroup, Acl});
  set.Add({"deliver", "TYPE [delay=MS] [from=TEXT] xml TEXT|inner TEXT|file PATH|raw TEXT|null",
           "a result of TYPE into OnQueryInfo (null: no payload); {id} / {id:TASK} are filled in",
           kGroup,
           DeliverCommand});
  set.Add({"deliver", "3 [delay=MS] JID [count=N] [RESJID [label=..] [textA=..] [textB=..]]...",
           "a resource list for a contact (result type 3)", kGroup, DeliverCommand});
  set.Add({"server", "answer XMLNS [type=N] [delay=MS] xml TEXT|inner TEXT|file PATH",
           "answers every query of that namespace ({id}: the query's id)", kGroup, Server});
  set.Add({"server", "silent XMLNS", "stops answering that namespace", kGroup, Server});
  set.Add({"server", "resources answer [delay=MS] | never",
           "whether resource requests are answered", kGroup, Server});
  set.Add({"server", "resources JID [RESJID [label=..] [textA=..] [textB=..]]...",
           "the resources listed for a contact", kGroup, Server});
  set.Add({"server", "send OPERATION accept|refuse|RESULT",
           "what the channel returns for SendQuery, SendElementQuery, ...", kGroup, Server});
}

}  // namespace yxhosttool
