// The commands of the session language: each with its name, how it is written, what it does and
// the function that runs it. The names are looked up without regard to letter case.
//
// Built once by the program; read-only afterwards, on the session's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/yxprop-host/args.h"

namespace yxhosttool {

class Session;

// Runs one command; returns "" when it ran, else what was wrong with it (a script error).
using CommandHandler = std::function<std::string(Session&, const Args&)>;

struct Command {
  std::string name;
  std::string usage;    // the arguments, as `help` shows them
  std::string summary;  // one line
  std::string group;    // the heading `help` lists it under
  CommandHandler run;
  // A command that looks at what came before (expect, wait, note) keeps the previous command's
  // window of effects open; every other command opens a new one.
  bool opensWindow = true;
  // The command line is printed before its effects (not for note, which prints its own text).
  bool echo = true;
  // May run on another thread than the session's: spawned, or as a listener's reaction.
  bool runsElsewhere = false;
};

class CommandSet {
 public:
  void Add(Command command);
  // Every command of `group` may run off the session's thread (Command::runsElsewhere).
  void AllowElsewhere(std::string_view group);
  // Null when there is no such command.
  const Command* Find(std::string_view name) const;
  const std::vector<Command>& All() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// Every command of the language.
CommandSet BuildCommandSet();

// The parts, each in a file of its own.
void AddHostCommands(CommandSet& set);
void AddServiceCommands(CommandSet& set);
void AddTaskCommands(CommandSet& set);
void AddServerCommands(CommandSet& set);
void AddThreadCommands(CommandSet& set);
void AddFaultCommands(CommandSet& set);
void AddControlCommands(CommandSet& set);

// "  startup [nullcore]   Dll_Startup ..." lines under group headings.
std::string HelpText(const CommandSet& set);
std::string LowerCase(std::string_view text);

}  // namespace yxhosttool

namespace yxhosttool {

// A handler's error that is about how the command was written: the session adds the usage.
inline constexpr std::string_view kUsagePrefix = "usage:";
inline std::string Usage(const std::string& detail) { return std::string(kUsagePrefix) + detail; }

}  // namespace yxhosttool
