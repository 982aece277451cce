// api_storm_replay: runs API-storm inputs without libFuzzer (in the builds without it, the
// ThreadSanitizer one among them), and turns programs between their two forms.
//
//   api_storm_replay [--repeat N] PATH...   runs every input (a file, or each file of a folder;
//                                           a .storm file is read as text), N times each, with
//                                           the schedule perturbation's seed (YX_PERTURB_SEED)
//                                           one higher each round
//   api_storm_replay --print FILE           the input as text
//   api_storm_replay --encode IN.storm OUT  the text program IN as an input
//
// A broken invariant ends the process with its report (storm_checks.h); otherwise it prints one
// line per input and exits 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/storm/storm_program.h"
#include "platform/schedule_perturbation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes of an input: a .storm file is parsed as text first.
bool InputOf(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  *bytes = ReadFile(path);
  if (path.extension() != ".storm") return true;
  std::string error;
  const auto program = storm::Parse(std::string(bytes->begin(), bytes->end()), &error);
  if (!program) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  *bytes = storm::Encode(*program);
  return true;
}

int Encode(const char* in, const char* out) {
  std::vector<uint8_t> bytes;
  if (!InputOf(in, &bytes)) return 1;
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--print") == 0) {
    std::vector<uint8_t> bytes;
    if (!InputOf(argv[2], &bytes)) return 1;
    std::fputs(storm::Print(storm::Decode(bytes.data(), bytes.size())).c_str(), stdout);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--encode") == 0) return Encode(argv[2], argv[3]);
  int repeat = 1;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(path);
    }
  }
  // Each round of an input under its own seed (the variable's, then the ones after it), so that
  // the rounds make different choices; a report names the seed of its round.
  const std::optional<uint64_t> seed = yxplatform::SchedulePerturbationSeed();
  for (const auto& path : inputs) {
    std::vector<uint8_t> bytes;
    if (!InputOf(path, &bytes)) return 1;
    for (int round = 0; round < repeat; ++round) {
      if (seed) yxplatform::SetSchedulePerturbation(*seed + static_cast<uint64_t>(round));
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("ran %s (%d times)\n", path.filename().c_str(), repeat);
  }
  std::printf("%zu inputs, 0 broken invariants\n", inputs.size());
  return 0;
}
