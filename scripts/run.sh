#!/usr/bin/env bash
# Builds the module and yxprop-host (only what the main job needs, not the tests and benchmarks)
# and runs yxprop-host with its built-in session: the module's day, every effect printed. Extra
# arguments go to yxprop-host (a script file, --interactive, --help, --server ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target yxprop-host
exec build/default/bin/yxprop-host "$@"
