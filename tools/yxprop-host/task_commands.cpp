// Commands that run IQ tasks through the service as another module would: CreateIQTask names a
// task, and the task's own operations (IYXIQTask) take that name first. SetListener attaches a
// listener that prints each of its calls.
#include <string>
#include <vector>

#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"

namespace yxhosttool {

namespace {

using yxharness::F;

const char kGroup[] = "IQ tasks (IYXIQTask)";

// The live task named by argument 0; null with the reason in `error`. `task` receives the task as
// it stands now: another thread may finish it any moment after.
TaskSlot* LiveTask(Session& s, const Args& args, std::string* error, IYXIQTask** task) {
  // Counted first, since the lookup and the messages below read argument 0. Callers check the rest
  // of their arguments after this returns, so a bad task name is reported before a wrong count.
  if (args.Count() < 1) {
    *error = Usage("name the task");
    return nullptr;
  }
  TaskSlot* slot = s.Tasks().Find(args.At(0));
  if (slot == nullptr) {
    *error = "no task is named '" + args.At(0) + "' (CreateIQTask " + args.At(0) + " first)";
    return nullptr;
  }
  *task = slot->task;
  // A slot outlives its task: Finish, and Send on a reply, null the pointer but leave the slot, so
  // a used name gets this message while an unknown one gets the message above.
  if (*task == nullptr) {
    *error = "task '" + args.At(0) + "' is gone (finished, or the module was shut down)";
    return nullptr;
  }
  // Marks a task that a spawned command or a reaction has used; none of the commands here takes
  // the mark back.
  if (!s.OnSessionThread()) slot->shared = true;
  return slot;
}

// CreateIQTask nullout passes no pointer: the module makes and queues a task nobody can reach.
std::string CreateIQTask(Session& s, const Args& args) {
  if (args.Count() != 1) return Usage("name the new task");
  std::string error;
  IYXProp* service = s.Service(&error);
  if (service == nullptr) return error;
  if (args.At(0) == "nullout") {
    const int32_t result = IntoModule([&] { return service->CreateIQTask(nullptr); });
    s.Op("CreateIQTask", {F("task", "nullout"), F("result", int64_t{result})});
    s.SetResult(result);
    return {};
  }
  // A name is free again once its slot has lost its task: after Finish T, CreateIQTask T passes
  // this check and goes on to Add under the same name.
  if (TaskSlot* old = s.Tasks().Find(args.At(0)); old != nullptr && old->task != nullptr) {
    return "task '" + args.At(0) + "' exists and is not finished";
  }
  IYXIQTask* task = nullptr;
  const int32_t result = IntoModule([&] { return service->CreateIQTask(&task); });
  s.Op("CreateIQTask", {F("task", args.At(0)), F("result", int64_t{result}),
                        F("pointer", task == nullptr ? "null" : "set")});
  s.SetResult(result);
  // Registration hangs on the pointer, not on the result: it starts as null, so a call that writes
  // nothing adds no task, and later commands on the name stop in LiveTask.
  if (task != nullptr) s.Tasks().Add(args.At(0), task);
  return {};
}

std::string SetListener(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  bool on = true;
  // Two arguments pass only when the second is off: SetListener T on falls to the next test, where
  // a count of 2 gives the usage message.
  if (args.Count() == 2 && args.At(1) == "off") {
    on = false;
  } else if (args.Count() != 1) {
    return Usage("name the task, and off to take the listener away");
  }
  // Made on the first attachment and kept in the slot. Taking the listener away hands the module
  // null but leaves this object, so attaching again reuses it together with its reactions.
  if (on && slot->listener == nullptr) {
    slot->listener = s.Tasks().ListenerFor(args.At(0), s.Timeline(), s.Reactions());
  }
  TaskListener* const listener = slot->listener;
  const int32_t result = IntoModule([&] { return task->SetListener(on ? listener : nullptr); });
  slot->listening = on;
  s.Op("SetListener",
       {F("task", args.At(0)), F("listener", on ? "set" : "null"), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

std::string SetTo(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 2) return Usage("name the task and the target JID");
  const int32_t result = IntoModule([&] { return task->SetTo(args.At(1).c_str()); });
  s.Op("SetTo", {F("task", args.At(0)), F("to", args.At(1)), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

std::string SetReplyTo(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 3) return Usage("name the task, the IQ id and the target JID");
  const int32_t result =
      IntoModule([&] { return task->SetReplyTo(args.At(1).c_str(), args.At(2).c_str()); });
  // Kept for Send, which reports the slot's id: a reply's id comes from the script, a request's
  // from the channel. The flag set next tells Send that the task ends with that call.
  slot->SetId(args.At(1));
  slot->reply = true;
  s.Op("SetReplyTo", {F("task", args.At(0)), F("id", args.At(1)), F("to", args.At(2)),
                      F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

// SetQuery TASK TYPE XMLNS [NAME=VALUE ...] [extra NAME=VALUE ...]
std::string SetQuery(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() < 3) return Usage("name the task, the IQ type and the namespace");
  // Filled before IntoModule is entered, so that the maps' allocations are not counted as the
  // module's when failures are injected.
  StringMap attributes;
  StringMap extra;
  StringMap* into = &attributes;
  for (size_t i = 3; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    // A bare extra switches the target map for the words after it. Quoted, it is taken as data
    // and, having no equals sign, is refused below.
    if (word == "extra" && !args.Quoted(i)) {
      into = &extra;
      continue;
    }
    // Splits at the first equals sign: a=b=c gives name a with value b=c, a= gives an empty value,
    // and =x is refused for position 0. A name given twice in one map keeps the later value.
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
      return Usage("'" + word + "' is not NAME=VALUE");
    }
    (*into)[word.substr(0, equals)] = word.substr(equals + 1);
  }
  const int32_t result = IntoModule(
      [&] { return task->SetQuery(args.At(1).c_str(), args.At(2).c_str(), &attributes, &extra); });
  s.Op("SetQuery", {F("task", args.At(0)), F("type", args.At(1)), F("xmlns", args.At(2)),
                    F("attributes", static_cast<int64_t>(attributes.size())),
                    F("extra", static_cast<int64_t>(extra.size())), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

std::string Send(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 1) return Usage("name the task");
  yxharness::QueryChannel* channel = s.Harness().Channel();
  // Send returns only a result, so the id is found by comparing the channel's call list: with 4
  // calls before and 6 after, entries 4 and 5 are looked at. Without a channel there is nothing to
  // compare and the slot's id stays as it was.
  const size_t before = channel != nullptr ? channel->Calls().size() : 0;
  const int32_t result = IntoModule([&] { return task->Send(); });
  if (channel != nullptr) {
    const std::vector<yxharness::ChannelCall> calls = channel->Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      // Other operations and sends that got no id are passed over; if several entries qualify, the
      // last one's id stays in the slot.
      if (calls[i].op == yxharness::ChannelOp::kSendQuery && !calls[i].assignedId.empty()) {
        slot->SetId(calls[i].assignedId);
      }
    }
  }
  std::vector<yxharness::Field> fields = {F("task", args.At(0)), F("result", int64_t{result})};
  const std::string id = slot->Id();
  if (!id.empty()) fields.push_back(F("id", id));
  s.Op("Send", std::move(fields));
  s.SetResult(result, id);
  // A reply ends itself in Send, sent or not: the task may be deleted by now.
  if (slot->reply) {
    slot->task = nullptr;
    slot->listening = false;
  }
  return {};
}

std::string HasResult(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 1) return Usage("name the task");
  const bool has = IntoModule([&] { return task->HasResult(); });
  s.Op("HasResult", {F("task", args.At(0)), F("result", has ? "true" : "false")});
  s.SetResult(has ? 1 : 0);
  return {};
}

std::string GetResult(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 1) return Usage("name the task");
  // A marker for the module to overwrite: if GetResult returned 0 without writing, the record and
  // the output would show (untouched) rather than pass for an empty answer.
  std::string answer = "(untouched)";
  const int32_t result = IntoModule([&] { return task->GetResult(&answer); });
  std::vector<yxharness::Field> fields = {F("task", args.At(0)), F("result", int64_t{result})};
  if (result == 0) fields.push_back(F("answer", answer));
  s.Op("GetResult", std::move(fields));
  // On a failure the output is absent rather than empty, and the marker does not reach the script.
  s.SetResult(result, result == 0 ? std::optional<std::string>(answer) : std::nullopt);
  return {};
}

std::string Finish(Session& s, const Args& args) {
  std::string error;
  IYXIQTask* task = nullptr;
  TaskSlot* slot = LiveTask(s, args, &error, &task);
  if (slot == nullptr) return error;
  if (args.Count() != 1) return Usage("name the task");
  // The last call through this pointer; a second Finish on the name is turned away by LiveTask.
  const int32_t result = IntoModule([&] { return task->Finish(); });
  slot->task = nullptr;  // the module may delete it at any moment from now on
  slot->listening = false;
  s.Op("Finish", {F("task", args.At(0)), F("result", int64_t{result})});
  s.SetResult(result);
  return {};
}

}  // namespace

void AddTaskCommands(CommandSet& set) {
  set.Add({"CreateIQTask", "TASK | nullout",
           "makes an IQ task and names it TASK (nullout: passes no pointer)", kGroup,
           CreateIQTask});
  set.Add({"SetListener", "TASK [off]", "attaches a listener that prints its calls", kGroup,
           SetListener});
  set.Add({"SetTo", "TASK JID", "the target of a request", kGroup, SetTo});
  set.Add({"SetReplyTo", "TASK ID JID", "makes the task a reply with the given id", kGroup,
           SetReplyTo});
  set.Add({"SetQuery", "TASK TYPE XMLNS [NAME=VALUE...] [extra NAME=VALUE...]",
           "the IQ type, namespace, attributes and extra map", kGroup, SetQuery});
  set.Add({"Send", "TASK", "sends the IQ (a reply finishes itself)", kGroup, Send});
  set.Add({"HasResult", "TASK", "whether an answer is stored (result 1 or 0)", kGroup, HasResult});
  set.Add({"GetResult", "TASK", "the stored answer", kGroup, GetResult});
  set.Add({"Finish", "TASK", "ends the task; the module deletes it", kGroup, Finish});
  // Lets spawned commands and listener reactions run this whole group, which is why LiveTask asks
  // which thread it is on.
  set.AllowElsewhere(kGroup);
}

}  // namespace yxhosttool
