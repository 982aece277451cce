#!/usr/bin/env bash
# Runs the end-to-end tests (CTest label e2e) against private XMPP servers (scripts/e2e-server.sh):
# builds PRESET (default unless given), then for each server (YXPROP_E2E_SERVERS, by default
# "prosody ejabberd") starts two of that kind: one the tests share, and one that a test kills
# mid-run and that comes back a second later. Against Prosody, with our organisation module,
# every e2e test runs; against ejabberd those that need no organisation service (label e2e, not
# e2e-organisation). Both servers are stopped by their process ids on every way out. A
# skipped e2e test is a failure here: the server is configured, so nothing has a reason to skip.
#   bash scripts/e2e.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
servers="${YXPROP_E2E_SERVERS:-prosody ejabberd}"

bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${YXPROP_JOBS:-8}"

source scripts/e2e-server.sh
shared_kind="" shared_pid="" shared_dir=""
doomed_kind="" doomed_pid="" doomed_dir=""
stop_both() {
  stop_server_at "$shared_kind" "$shared_pid" "$shared_dir"
  stop_server_at "$doomed_kind" "$doomed_pid" "$doomed_dir"
  shared_pid="" shared_dir="" doomed_pid="" doomed_dir=""
}
# CTest's output, apart from the servers' folders (ejabberd's belongs to its user).
logs=$(mktemp -d "${TMPDIR:-/tmp}/yxprop-e2e-logs.XXXXXX")
trap 'stop_both; rm -rf "$logs"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_against KIND: false when a test failed or skipped, or the shared server died.
run_against() {
  local kind="$1" began status=0 out
  began=$(date +%s)
  start_server "$kind" "" restart
  doomed_kind=$kind doomed_pid=$e2e_pid doomed_dir=$e2e_dir
  local doomed_port=$e2e_port
  start_server "$kind"
  shared_kind=$kind shared_pid=$e2e_pid shared_dir=$e2e_dir
  # Labels are patterns: e2e takes e2e-organisation too.
  local labels=(-L e2e)
  [ "$kind" = prosody ] || labels=(-L '^e2e$')
  out="$logs/$kind.out"
  YXPROP_E2E_SERVER="127.0.0.1:$e2e_port" YXPROP_E2E_SERVER_KIND="$kind" \
    YXPROP_E2E_DOMAIN="$E2E_DOMAIN" YXPROP_E2E_PASSWORD="$E2E_PASSWORD" \
    YXPROP_E2E_DOOMED_SERVER="127.0.0.1:$doomed_port" \
    YXPROP_E2E_DOOMED_PIDFILE="$(e2e_pidfile "$kind" "$doomed_dir")" \
    ctest --preset "$preset" "${labels[@]}" --no-tests=error --output-on-failure \
    --output-junit "$logs/$kind.xml" | tee "$out" || status=$?
  if grep -qE '\*\*\*Skipped|tests skipped|Not Run' "$out"; then
    echo "e2e: a test skipped although $kind was configured"
    python3 scripts/ctest_skips.py "$logs/$kind.xml" || true
    status=1
  fi
  if ! e2e_server_alive; then
    echo "e2e: $kind died during the tests"
    status=1
  fi
  [ "$status" -eq 0 ] || e2e_show_log
  local summary
  summary=$(grep -E 'tests passed' "$out" | tail -1 || true)
  stop_both
  echo "e2e: against $kind: ${summary:-no summary}; $(( $(date +%s) - began )) s with start and stop"
  return "$status"
}

status=0
for kind in $servers; do
  run_against "$kind" || status=1
done
exit "$status"
