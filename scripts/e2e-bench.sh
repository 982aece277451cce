#!/usr/bin/env bash
# The round trips against the bundled XMPP server (bench/e2e_roundtrip.cpp): sign-in, and an IQ
# task's whole path through the module and the server, as p50/p90/p99. A benchmark: it prints
# figures and asserts nothing. E2E_BENCH_TASKS sets the number of tasks (5000).
#   bash scripts/e2e-bench.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${YXPROP_JOBS:-8}" --target yxprop_e2e_roundtrip
source scripts/e2e-server.sh
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_server prosody
YXPROP_E2E_SERVER="127.0.0.1:$e2e_port" YXPROP_E2E_DOMAIN="$E2E_DOMAIN" \
  YXPROP_E2E_PASSWORD="$E2E_PASSWORD" "build/$preset/bin/yxprop_e2e_roundtrip"
