#!/usr/bin/env bash
# Builds the module and runs yxprop-host with its built-in session: the module's day, every
# effect printed. Extra arguments go to yxprop-host (a script file, --interactive, --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/bin/yxprop-host ]; then
  exec build/default/bin/yxprop-host "$@"
fi
echo "Built build/default/lib/libyxprop.so; the yxprop-host program is not built yet."
