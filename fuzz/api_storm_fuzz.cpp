// The API storm: one input is a short program for three host threads, the channel's thread and
// the host's lifecycle (fuzz/storm/storm_program.h), run against the module through its
// boundary with listeners that act and a host that may throw or dawdle (fuzz/storm/). Nothing
// is compared with an expected output; the run breaks when an invariant does: a sanitizer
// report, a call into the host after Dll_Shutdown returned, a listener called after its task's
// Finish returned, an answer at a task it does not fit, an operation past its documented wait,
// a store past its bound.
//
// With YX_PERTURB_SEED set the platform layer perturbs the schedule; each input reseeds it with
// a hash of its bytes, so that a seed and an input make one sequence of choices.
#include <cstddef>
#include <cstdint>

#include "fuzz/storm/storm_program.h"
#include "fuzz/storm/storm_run.h"
#include "platform/schedule_perturbation.h"

namespace {

uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yxplatform::ReseedSchedulePerturbation(Hash(data, size));
  storm::RunProgram(storm::Decode(data, size));
  return 0;
}
