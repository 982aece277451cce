#!/usr/bin/env bash
# Builds everything with the default preset and runs every test. With a preset name (asan, tsan)
# builds and tests that configuration instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" "${@:2}"
