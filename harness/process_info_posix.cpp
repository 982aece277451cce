/*
 * Reads both answers from the proc file system: each entry of the task directory is one thread,
 * and the exe link names the program.
 */
#include <system_error>

#include "harness/process_info.h"

namespace yxharness {

size_t ProcessThreadCount() {
  std::error_code error;
  size_t count = 0;
  // The error_code overloads report failure without throwing; a directory that cannot be opened
  // gives 0.
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

std::filesystem::path ExecutablePath() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
}

}  // namespace yxharness
