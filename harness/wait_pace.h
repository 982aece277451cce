// How long the harness's waits last in this run. Every wait the harness offers (the timeline's,
// the query channel's) lasts its given time multiplied by the whole number in the environment
// variable YXPROP_WAIT_SCALE (1 to 100; 1 when unset or not a number in range), so that a run
// under valgrind or on a crowded machine waits longer for what will come, while what a test
// asserts stays the same.
//
// Any thread; the variable is read once per process.
#pragma once

#include <chrono>

namespace yxharness {

std::chrono::milliseconds Paced(std::chrono::milliseconds timeout);

}  // namespace yxharness
