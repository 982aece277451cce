#!/usr/bin/env bash
# Runs the end-to-end tests (CTest label e2e) against the bundled XMPP server: builds PRESET
# (default unless given), starts two private Prosody servers (scripts/e2e-server.sh): one for the
# tests and one that a test kills mid-run; runs the tests and stops both by their process ids on
# every way out. A skipped e2e test is a failure here: the
# server is configured, so nothing has a reason to skip.
#   bash scripts/e2e.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${YXPROP_JOBS:-8}"

source scripts/e2e-server.sh
# Two servers: one the tests share, and one that a test kills mid-run.
doomed_pid=""
doomed_dir=""
stop_both() {
  stop_server
  stop_server_at "$doomed_pid" "$doomed_dir"
}
trap stop_both EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_server
doomed_pid=$e2e_pid doomed_dir=$e2e_dir doomed_port=$e2e_port
e2e_pid="" e2e_dir=""
start_server

export YXPROP_E2E_SERVER="127.0.0.1:$e2e_port"
export YXPROP_E2E_DOMAIN="$E2E_DOMAIN"
export YXPROP_E2E_PASSWORD="$E2E_PASSWORD"
export YXPROP_E2E_DOOMED_SERVER="127.0.0.1:$doomed_port"
export YXPROP_E2E_DOOMED_PID="$doomed_pid"
out="$e2e_dir/ctest.out"
status=0
ctest --preset "$preset" -L e2e --no-tests=error --output-on-failure | tee "$out" || status=$?
if grep -qE '\*\*\*Skipped|tests skipped|Not Run' "$out"; then
  echo "e2e: a test skipped although the server was configured"
  status=1
fi
if ! e2e_server_alive; then
  echo "e2e: the server died during the tests"
  status=1
fi
[ "$status" -eq 0 ] || e2e_show_log
exit "$status"
