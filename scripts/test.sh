#!/usr/bin/env bash
# Builds everything with the default preset (or PRESET: asan, tsan) and runs every test the
# machine can: the unit, integration, stress, example and install tests, then the end-to-end
# tests against the private XMPP servers it starts (scripts/e2e.sh: Prosody and ejabberd,
# installed from Debian when missing). Every test that did not run is listed with its reason.
# Further arguments go to CTest and run those tests alone, without the end-to-end ones.
#   bash scripts/test.sh [PRESET [CTEST ARGUMENTS...]]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
junit="$PWD/build/$preset/ctest-junit.xml"
status=0
ctest --preset "$preset" -LE e2e --output-junit "$junit" "${@:2}" || status=$?
python3 scripts/ctest_skips.py "$junit"
if [ $# -le 1 ]; then
  bash scripts/e2e.sh "$preset" || status=1
fi
exit "$status"
