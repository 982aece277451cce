#!/usr/bin/env bash
# Builds without sanitizers (valgrind and their runtimes do not mix) and runs every integration
# program under valgrind's memcheck (label "memcheck", see tests/memcheck.cmake). An invalid read
# or write, a use of uninitialised memory or a definite or indirect leak fails the script.
#
#   MEMCHECK_BUILD_DIR=build/memcheck   build directory
#   MEMCHECK_JOBS=2                     programs run at once (each is about one core's work)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${MEMCHECK_BUILD_DIR:-build/memcheck}"
jobs="${MEMCHECK_JOBS:-2}"

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYXPROP_BUILD_BENCH=OFF \
  -DYXPROP_MEMCHECK=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -L memcheck -j"$jobs" --output-on-failure
