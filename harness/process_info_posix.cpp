#include <fstream>
#include <sstream>
#include <string>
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

ProcessResources CurrentProcessResources() {
  ProcessResources resources;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++resources.handles;
  }
  // "start-end perms offset dev inode path": a mapping with an inode is a file's or shared.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) continue;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
    const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
    ++resources.mappedViews;
    resources.mappedBytes += static_cast<size_t>(end - start);
  }
  return resources;
}

}  // namespace yxharness
