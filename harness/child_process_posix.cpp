/*
 * Runs a child with posix_spawn, giving it standard input from a temporary file and collecting its
 * standard output and error through one pipe. The parent reads that pipe to its end before it
 * waits for the child, since a child whose output fills the pipe would otherwise block and never
 * exit. If the pipe or the spawn fails, exitCode stays -1.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "harness/child_process.h"

extern char** environ;

namespace yxharness {

namespace {

// This process's environment with `overrides` in place of entries of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || nameOf(o) == nameOf(entry);
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  // The pointers lead into `texts`, which must outlive them unchanged; the closing null marks the
  // end of the array for posix_spawn.
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file of its own for the child's standard input: a child that never reads it then blocks
// nobody.
std::filesystem::path WriteInputFile(const std::string& input) {
  static std::atomic<unsigned> next{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("yxharness_child_in_" + std::to_string(getpid()) + "_" + std::to_string(next++));
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the child opens the file.
  std::ofstream(path, std::ios::binary) << input;
  return path;
}

}  // namespace

ChildRun RunChildProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& environment) {
  ChildRun run;
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes as
  // 1 and 2 do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  const std::filesystem::path inputFile = WriteInputFile(input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = ChildEnvironment(environment);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0].c_str(), &actions, nullptr,
                                  Pointers(argv).data(), Pointers(envp).data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the read loop would never see the end of the pipe. After
  // a failed spawn no writer is left, so the loop ends at once.
  close(out[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
  close(out[0]);
  std::error_code ignored;
  std::filesystem::remove(inputFile, ignored);
  if (spawned != 0) return run;
  int status = 0;
  // A child ended by a signal has no exit code and leaves -1.
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace yxharness
