// Runs another program to its end, for tests of programs of this project (yxprop-host): its
// standard input from a text, its standard output and error together into one text. One .cpp per
// operating system, chosen by the build.
//
// Free of state; any thread (each run waits for its own child).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace yxharness {

struct ChildRun {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string output;  // line ends as "\n" (Windows' text mode writes "\r\n")
};

// Runs `program` with `arguments` (passed as they are, no shell between). `environment` holds
// "NAME=VALUE" entries set for the child on top of this process's environment ("NAME=" sets the
// empty value).
ChildRun RunChildProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& environment);

}  // namespace yxharness
