/*
 * Keeps the commands in the order they were added and finds them by lower-cased name. That order
 * also shapes the help, since a heading is written whenever the group changes.
 */
#include "tools/yxprop-host/command_set.h"

#include <cctype>

namespace yxhosttool {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for most negative values, so each byte goes through unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void CommandSet::Add(Command command) { commands_.push_back(std::move(command)); }

void CommandSet::AllowElsewhere(std::string_view group) {
  for (Command& command : commands_) {
    if (command.group == group) command.runsElsewhere = true;
  }
}

const Command* CommandSet::Find(std::string_view name) const {
  const std::string wanted = LowerCase(name);
  // The first match wins; `expect` is added three times, but with the same handler.
  for (const Command& command : commands_) {
    if (LowerCase(command.name) == wanted) return &command;
  }
  return nullptr;
}

CommandSet BuildCommandSet() {
  CommandSet set;
  AddHostCommands(set);
  AddServiceCommands(set);
  AddTaskCommands(set);
  AddServerCommands(set);
  AddThreadCommands(set);
  AddFaultCommands(set);
  AddControlCommands(set);
  return set;
}

std::string HelpText(const CommandSet& set) {
  std::string text;
  std::string group;
  for (const Command& command : set.All()) {
    if (command.group != group) {
      group = command.group;
      text += group + ":\n";
    }
    std::string head = "  " + command.name;
    if (!command.usage.empty()) head += " " + command.usage;
    // Summaries start at column 44: a 20-character head gets 24 spaces, one of 44 or more pushes
    // its summary to the next line.
    if (head.size() < 44) {
      head.resize(44, ' ');
    } else {
      head += "\n" + std::string(44, ' ');
    }
    text += head + command.summary + "\n";
  }
  return text;
}

}  // namespace yxhosttool
