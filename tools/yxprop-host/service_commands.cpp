// Commands that call the operations of the service "prop_interface" (IYXProp) as another module
// of the client would; each records its arguments and results as an op.<Operation> line.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "host/yx_property.h"
#include "platform/code_page.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"

namespace yxhosttool {

namespace {

using yxharness::F;
using yxharness::Field;

// The commands below are registered under this group, and AllowElsewhere takes the same text at
// the end of AddServiceCommands, so both have to use this constant.
const char kGroup[] = "The service (IYXProp)";
// The node asked for has depth 0, so a dump shows up to nine levels, depths 0 to 8.
constexpr int kNodeDumpDepth = 8;
constexpr std::chrono::milliseconds kAnswerReturnWait{100};

std::u16string Wide(const std::string& text) { return yxplatform::Utf8ToWide(text); }
std::string Utf8(std::u16string_view text) { return yxplatform::WideToUtf8(text); }

// The user's last issued token, by the user text as written, for CheckAccessToken without one.
std::map<std::string, std::string>& IssuedTokens() {
  // Created on first use and kept until the process ends, so a token issued by one command can be
  // checked by a later one.
  static std::map<std::string, std::string> tokens;
  return tokens;
}

// Both resource commands run through here, and `lookup` picks the service call. Wrong arguments or
// a missing service come back as an error before anything is recorded; a call that returns a
// failure code is no error of the command, but a result that the script can check.
std::string ResourceOp(Session& s, const Args& args, bool lookup) {
  if (args.Count() != 1) return Usage("give one JID");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  const std::u16string jid = Wide(args.At(0));
  // The service writes through a bare pointer and gets no size, so the buffer has its full length
  // before the call. The zero fill makes a buffer left untouched read as empty text.
  std::u16string buffer(kResourceBufferUnits, u'\0');
  const int32_t result = IntoModule([&] {
    return lookup ? service->LookupResource(jid.c_str(), buffer.data())
                  : service->GetContactResource(jid.c_str(), buffer.data());
  });
  // The view measures up to the first zero unit, so after "desk" has been written the buffer
  // shrinks to 4 units and the padding does not reach the output.
  buffer.resize(std::u16string_view(buffer.data()).size());
  // The answer that woke the lookup is still returning on the channel's thread; its lines come
  // first, so that the output reads the same every time.
  if (yxharness::QueryChannel* channel = s.Harness().Channel()) {
    // The wait is bounded and its outcome is not looked at: if the channel is still busy after 100
    // ms, the operation is recorded all the same.
    channel->WaitIdle(kAnswerReturnWait);
  }
  std::vector<Field> fields = {F("jid", args.At(0)), F("result", int64_t{result})};
  // The text is put into the record for results 0 and -10 alone. SetResult below gets it whatever
  // the result.
  if (result == 0 || result == -10) fields.push_back(F("resource", buffer));
  s.Op(lookup ? "LookupResource" : "GetContactResource", std::move(fields));
  s.SetResult(result, Utf8(buffer));
  return {};
}

std::string GetContactResource(Session& s, const Args& args) { return ResourceOp(s, args, false); }
std::string LookupResource(Session& s, const Args& args) { return ResourceOp(s, args, true); }

std::string SendCommand(Session& s, const Args& args) {
  if (args.Count() != 3) return Usage("give three texts");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  const int32_t result = IntoModule([&] {
    // The converted texts are temporaries that live until the call returns, so these pointers are
    // good during the call and no longer.
    return service->SendCommand(Wide(args.At(0)).c_str(), Wide(args.At(1)).c_str(),
                                Wide(args.At(2)).c_str());
  });
  s.Op("SendCommand",
       {F("a", args.At(0)), F("b", args.At(1)), F("c", args.At(2)), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

// Without a number the operation gets 0. The number is read as 64 bits and then cast to pointer
// width; the record shows it as it was given.
std::string Reserved(Session& s, const Args& args) {
  if (args.Count() > 1) return Usage("give at most one number");
  int64_t argument = 0;
  if (args.Count() == 1) {
    const std::optional<int64_t> value = args.Int(0);
    if (!value) return Usage("'" + args.At(0) + "' is not a number");
    argument = *value;
  }
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  const int32_t result =
      IntoModule([&] { return service->Reserved(static_cast<intptr_t>(argument)); });
  s.Op("Reserved", {F("argument", argument), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

// GetAclValue / GetCorpValue KEY [SIZE]: the buffer is filled with '#' first, so that a result
// that leaves it untouched shows as such.
std::string ValueOp(Session& s, const Args& args, bool corp) {
  if (args.Count() < 1 || args.Count() > 2) return Usage("give a key and perhaps a buffer size");
  int32_t size = 1024;
  if (args.Count() == 2) {
    const std::optional<int32_t> given = args.Int32(1);
    // The upper end, 1 << 20 or 1048576 units, bounds the allocation below. Zero and negative
    // sizes pass this check and reach the service as given, so a script can try them.
    if (!given || *given > (1 << 20)) return Usage("'" + args.At(1) + "' is not a buffer size");
    size = *given;
  }
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  const std::u16string key = Wide(args.At(0));
  // With a size of 4 the buffer gets 5 units and index 4 is the guard. A negative size counts as
  // no units here, which leaves the guard alone, while the service still receives the negative
  // number.
  const size_t units = size > 0 ? static_cast<size_t>(size) : 0;
  std::u16string buffer(units + 1, u'#');  // one unit past the end, to see an overrun
  const int32_t result = IntoModule([&] {
    return corp ? service->GetCorpValue(0, key.c_str(), buffer.data(), size)
                : service->GetAclValue(0, key.c_str(), buffer.data(), size);
  });
  std::vector<Field> fields = {F("key", args.At(0)), F("size", int64_t{size}),
                               F("result", int64_t{result})};
  std::optional<std::string> output;
  if (result >= 0) {
    // The text is read up to its first zero unit. If the service wrote none, the string's own
    // terminator behind the guard ends the read.
    output = Utf8(std::u16string_view(buffer.data()));
    fields.push_back(F("value", *output));
  } else {
    // After a failure the content is not taken for text. The record tells whether some unit, the
    // guard included, differs from the fill; a written '#' cannot be told from the fill.
    const bool untouched = buffer.find_first_not_of(u'#') == std::u16string::npos;
    fields.push_back(F("buffer", untouched ? "untouched" : "changed"));
  }
  // Checked after success and failure alike, since a call can write past the size it was given in
  // both cases.
  if (buffer[units] != u'#') fields.push_back(F("overrun", "yes"));
  s.Op(corp ? "GetCorpValue" : "GetAclValue", std::move(fields));
  // After a failure `output` holds no value at all, which keeps a failed call apart from one that
  // succeeded with an empty text.
  s.SetResult(result, output);
  return {};
}

std::string GetAclValue(Session& s, const Args& args) { return ValueOp(s, args, false); }
std::string GetCorpValue(Session& s, const Args& args) { return ValueOp(s, args, true); }

// Walks the tree depth first: the node, then its values, then the subtree of each child. Paths
// start with the one the script gave, so a child x of addons/kbs is shown as addons/kbs/x; when no
// path was given, it is shown as x.
void DumpNode(Session& s, const CYXProperty& node, const std::string& path, int depth) {
  s.Op("node", {F("path", path), F("name", node.GetName()), F("type", int64_t{node.GetType()}),
                F("values", static_cast<int64_t>(node.StrValueCount())),
                F("children", static_cast<int64_t>(node.SubPropertyCount()))});
  for (size_t i = 0; i < node.StrValueCount(); ++i) {
    const auto& [name, value] = node.StrValueAt(i);
    s.Op("node.value", {F("path", path), F("name", name), F("value", value)});
  }
  // At the depth limit the node itself has already been recorded with its number of children, so a
  // reader can tell that the dump was cut here.
  if (depth >= kNodeDumpDepth) return;
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) {
    const CYXProperty* child = node.SubPropertyAt(i);
    // A child that is null gets no record of its own, although it is included in the children
    // number recorded above.
    if (child == nullptr) continue;
    const std::string name = Utf8(node.SubPropertyNameAt(i));
    DumpNode(s, *child, path.empty() ? name : path + "/" + name, depth + 1);
  }
}

// GetPropNode / GetPropList PATH: the node found is shown with everything below it. The node
// stays the service's; it is read here before anything else can change the tree.
// With the word nullout after the path, the operation gets no pointer to store the node through.
std::string NodeOp(Session& s, const Args& args, bool list) {
  // The word has this meaning in second place alone; a lone nullout is taken as a path. The count
  // check below then allows two words with it and one without, so two ordinary words are refused.
  const bool nullOut = args.Count() == 2 && args.At(1) == "nullout";
  if (args.Count() > (nullOut ? 2u : 1u)) return Usage("give one path, and perhaps nullout");
  const std::string path = args.Count() >= 1 ? args.At(0) : std::string();
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  const std::u16string widePath = Wide(path);
  CYXProperty* node = nullptr;
  CYXProperty** const out = nullOut ? nullptr : &node;
  const int32_t result = IntoModule([&] {
    return list ? service->GetPropList(widePath.c_str(), out)
                : service->GetPropNode(widePath.c_str(), out);
  });
  std::vector<Field> fields = {F("path", path), F("result", int64_t{result})};
  // Success with a null node is shown as "null", apart from "found". With nullout there is no
  // receiver to report on, so the field is left out.
  if (result == 0 && !nullOut) fields.push_back(F("node", node == nullptr ? "null" : "found"));
  s.Op(list ? "GetPropList" : "GetPropNode", std::move(fields));
  // The call is recorded before the dump, so the nodes stand below the operation that found them.
  // On failure nothing is dumped, whatever the pointer holds.
  if (result == 0 && node != nullptr) DumpNode(s, *node, path, 0);
  s.SetResult(result);
  return {};
}

std::string GetPropNode(Session& s, const Args& args) { return NodeOp(s, args, false); }
std::string GetPropList(Session& s, const Args& args) { return NodeOp(s, args, true); }

// The operations without arguments.
template <int32_t (IYXProp::*kOperation)()>
std::string Plain(Session& s, const Args& args, const char* name) {
  if (args.Count() != 0) return Usage(std::string(name) + " takes no argument");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  // The operation is a template argument, so each instance calls one fixed member of the service.
  // A member pointer carries no text, which is why the name is passed separately.
  const int32_t result = IntoModule([&] { return (service->*kOperation)(); });
  s.Op(name, {F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

std::string IssueAccessToken(Session& s, const Args& args) {
  if (args.Count() != 2) return Usage("give a user and a holder");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  std::string token;
  const int32_t result = IntoModule(
      [&] { return service->IssueAccessToken(args.At(0).c_str(), args.At(1).c_str(), &token); });
  // Stored under the user text exactly as typed, so another spelling of the same user is another
  // entry. The second entry is overwritten by every issue, whoever the user is, and serves
  // CheckAccessToken as its fallback. Neither store depends on the result.
  IssuedTokens()[args.At(0)] = token;
  IssuedTokens()[""] = token;
  s.Op("IssueAccessToken", {F("user", args.At(0)), F("holder", args.At(1)),
                            F("result", int64_t{result}), F("token", token)});
  s.SetResult(result, token);
  return {};
}

// CheckAccessToken USER HOLDER [TOKEN]: without a token, the one last issued for that user text
// (or, when none was, the one issued last).
std::string CheckAccessToken(Session& s, const Args& args) {
  if (args.Count() < 2 || args.Count() > 3)
    return Usage("give a user, a holder and perhaps a token");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  std::string token;
  if (args.Count() == 3) {
    token = args.At(2);
  } else {
    // If tokens were issued for u1 and then for u2, a check for u1 presents the token of u1, and a
    // check for u3 presents that of u2, the one issued last.
    auto found = IssuedTokens().find(args.At(0));
    if (found == IssuedTokens().end()) found = IssuedTokens().find("");
    // This ends the command before the service is called, so no operation is recorded and the last
    // result stays as it was.
    if (found == IssuedTokens().end()) return "no token was issued yet; give one";
    token = found->second;
  }
  const int32_t result = IntoModule(
      [&] { return service->CheckAccessToken(args.At(0).c_str(), args.At(1).c_str(), &token); });
  s.Op("CheckAccessToken", {F("user", args.At(0)), F("holder", args.At(1)), F("token", token),
                            F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

std::string RevokeAccessToken(Session& s, const Args& args) {
  if (args.Count() != 2) return Usage("give a user and a holder");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  // The remembered token is left in IssuedTokens. A later CheckAccessToken without a token
  // therefore still presents it, which lets a script see how the service answers once the holder
  // is off the list.
  const int32_t result = IntoModule(
      [&] { return service->RevokeAccessToken(args.At(0).c_str(), args.At(1).c_str()); });
  s.Op("RevokeAccessToken",
       {F("user", args.At(0)), F("holder", args.At(1)), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

}  // namespace

// Each entry gives the name a script uses, the usage words, the help text, the group and the
// function to run. Session::Run looks commands up by that name and prints the usage words when a
// function returns a Usage error.
void AddServiceCommands(CommandSet& set) {
  set.Add({"GetContactResource", "JID", "the resource at which to reach a contact", kGroup,
           GetContactResource});
  set.Add({"SendCommand", "A B C", "passes three texts to the server as a command", kGroup,
           SendCommand});
  set.Add({"LookupResource", "JID", "asks the server for a contact's resource (waits up to 3 s)",
           kGroup, LookupResource});
  set.Add({"Reserved", "[N]", "the reserved operation", kGroup, Reserved});
  set.Add({"GetAclValue", "KEY [SIZE]", "an \"acl\" value into a buffer of SIZE (1024) units",
           kGroup, GetAclValue});
  set.Add({"GetCorpValue", "KEY [SIZE]", "a \"corp\" value into a buffer of SIZE (1024) units",
           kGroup, GetCorpValue});
  set.Add({"GetPropNode", "[PATH [nullout]]",
           "the node at PATH (addons/kbs), shown with what it holds (nullout: no receiver)", kGroup,
           GetPropNode});
  set.Add({"GetPropList", "[PATH [nullout]]", "the same as GetPropNode", kGroup, GetPropList});
  // Plain needs the operation's name as a third argument, which a command function does not
  // receive, so a lambda supplies it. The template argument and the text have to be kept in step
  // by hand.
  set.Add(
      {"SendKind23Query", "", "the predefined request 23", kGroup, [](Session& s, const Args& a) {
         return Plain<&IYXProp::SendKind23Query>(s, a, "SendKind23Query");
       }});
  set.Add({"IssueAccessToken", "USER HOLDER", "hands the user's token to a holder", kGroup,
           IssueAccessToken});
  set.Add({"CheckAccessToken", "USER HOLDER [TOKEN]",
           "checks a token (by default the one last issued for USER)", kGroup, CheckAccessToken});
  set.Add({"RevokeAccessToken", "USER HOLDER", "takes a holder off the user's list", kGroup,
           RevokeAccessToken});
  set.Add({"QueryKnowledgeBase", "", "asks the server for the knowledge-base list", kGroup,
           [](Session& s, const Args& a) {
             return Plain<&IYXProp::QueryKnowledgeBase>(s, a, "QueryKnowledgeBase");
           }});
  set.Add({"QueryAdvertisement", "", "asks the server for the advertisement", kGroup,
           [](Session& s, const Args& a) {
             return Plain<&IYXProp::QueryAdvertisement>(s, a, "QueryAdvertisement");
           }});
  // Opens the group to threads other than the session's. The functions above suit that because
  // they hand over results through SetResult, which keeps those of other threads apart, and record
  // their operations on the timeline instead of printing.
  set.AllowElsewhere(kGroup);
}

}  // namespace yxhosttool
