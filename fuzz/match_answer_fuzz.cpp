// MatchAnswer of the task manager on any text, with requests and a reply task queued, followed by
// a pass of the worker that calls back the answered tasks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yxfuzz::FuzzService fuzz;
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const int32_t result = fuzz.Service().TaskManager().MatchAnswer(answer.c_str());
  if (result != 1 && result != -1) __builtin_trap();
  fuzz.RunWorkerPass();
  return 0;
}
