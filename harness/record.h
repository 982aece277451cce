// One observable effect on the harness's timeline: when it happened, what kind of effect it was
// and its details as named text fields, in a fixed order.
//
// A plain value; copied freely. Kinds are "<area>.<call>", for example:
//   harness.Load harness.Unload harness.Startup harness.Started harness.Shutdown harness.Stopped
//                                              what the harness itself did (result=...)
//   core.RegisterService core.UnregisterService core.GetInterface core.SendEvent core.FireEvent
//   events.AddHandler events.RemoveHandler
//   events.Deliver (an event about to reach every handler) events.OnEvent (one handler returned)
//   channel.Create channel.Destroy channel.SendElementQuery channel.SendQuery
//   channel.SendKindQuery channel.SendKindCommand channel.SendQueryWithId
//   channel.Deliver (queued) channel.OnQueryInfo (returned) channel.Dropped (never delivered)
//   net.CreateRequest net.SetTarget net.SetSequence net.Prepare net.Send
//   net.Unanswered (a resource request the server leaves without answer)
//   data.GetContext data.FindNodeByJid data.FindNodeBySplitJid data.SetInfo data.SetTextB
//   data.SetTextA
//   log (source=WriteLog|WriteLogCore|WriteLogFormat line=...)
//   hostlib.ACLUpdateEventNotify hostlib.ClearSyncSettings hostlib.QueryMyUID
// Texts are UTF-8; a null text is a null field (shown as null, never equal to any text).
// Pointers are shown as stable labels of the harness ("p1", "p2", ..., "null").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yxharness {

struct Field {
  std::string name;
  std::optional<std::string> value;  // nullopt: a null text
};

struct Record {
  int64_t ms = 0;      // milliseconds since the timeline started
  uint64_t seq = 0;    // position on the timeline, from 0
  std::string thread;  // the thread that made it (harness/thread_name.h)
  std::string kind;
  std::vector<Field> fields;

  // The field's value; nullopt when the field is missing or null.
  std::optional<std::string> Get(std::string_view name) const;
  // The field's value, "" when missing or null.
  std::string Text(std::string_view name) const;
  bool Has(std::string_view name) const;
  bool IsNull(std::string_view name) const;  // present and null
  // The field read as a decimal integer; nullopt when missing, null or not a number.
  std::optional<int64_t> Int(std::string_view name) const;

  // Stable one-line text form: "<ms> <kind> name=value ..." (with `withTime`), else
  // "<kind> name=value ...". A value is written bare when it is a non-empty run of letters,
  // digits and -_.:/@+, else in double quotes with \" \\ \n \r \t and \xNN escapes; a null value
  // is written null.
  std::string ToLine(bool withTime = true) const;
};

// Helpers to build fields.
Field F(std::string name, std::string value);
Field F(std::string name, const char* value);  // null pointer: a null field
Field F(std::string name, int64_t value);
Field F(std::string name, std::u16string_view value);  // converted to UTF-8
Field NullField(std::string name);
Field WideField(std::string name, const char16_t* value);  // null pointer: a null field

}  // namespace yxharness
