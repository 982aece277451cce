#!/usr/bin/env bash
# Runs the end-to-end tests (CTest label e2e) against a private XMPP server: builds PRESET
# (default unless given), starts Prosody with our organisation module in a temporary folder on a
# free loopback port, registers the test accounts, waits for the port, runs the tests, and stops
# the server by its process id on every way out. A skipped e2e test is a failure here: the server
# is configured, so nothing has a reason to skip.
#   bash scripts/e2e.sh [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset="${1:-default}"
domain="yx.test"
password="yx-e2e-secret"
accounts=(alice bob carol dave)

bash scripts/install-deps.sh
bash scripts/install-server.sh

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${YXPROP_JOBS:-8}"

dir=$(mktemp -d "${TMPDIR:-/tmp}/yxprop-e2e.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    # TERM first; KILL if it has not gone within three seconds.
    ( sleep 3; kill -KILL "$server_pid" 2>/dev/null ) &
    local killer=$!
    wait "$server_pid" 2>/dev/null || true
    kill "$killer" 2>/dev/null || true
    wait "$killer" 2>/dev/null || true
    server_pid=""
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

show_log() {
  echo "--- prosody log ($dir/prosody.log)"
  cat "$dir/prosody.log" 2>/dev/null || true
  echo "---"
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$dir/data" "$dir/certs"
run_as_root=""
[ "$(id -u)" -eq 0 ] && run_as_root="run_as_root = true"
sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@HOST@|$domain|g" \
    -e "s|@MODULES@|$root/e2e/prosody|g" -e "s|@FIXTURES@|$root/e2e/prosody|g" \
    -e "s|@RUN_AS_ROOT@|$run_as_root|g" e2e/prosody/prosody.cfg.lua.in > "$dir/prosody.cfg.lua"
cfg="$dir/prosody.cfg.lua"

prosodyctl --config "$cfg" check config
for account in "${accounts[@]}"; do
  prosodyctl --config "$cfg" register "$account" "$domain" "$password"
done

prosody -F --config "$cfg" >"$dir/prosody.out" 2>&1 &
server_pid=$!
server_alive() { jobs -rp | grep -qx "$server_pid"; }
ready=""
for _ in $(seq 1 200); do
  server_alive || break
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    ready=yes
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "e2e: the server did not come up on 127.0.0.1:$port"
  cat "$dir/prosody.out" || true
  show_log
  exit 1
fi
echo "e2e: prosody (pid $server_pid) on 127.0.0.1:$port, domain $domain"

export YXPROP_E2E_SERVER="127.0.0.1:$port"
export YXPROP_E2E_DOMAIN="$domain"
export YXPROP_E2E_PASSWORD="$password"
status=0
ctest --preset "$preset" -L e2e --no-tests=error --output-on-failure -j"${YXPROP_JOBS:-8}" \
  | tee "$dir/ctest.out" || status=$?
if grep -q "\*\*\*Skipped\|tests skipped\|Not Run" "$dir/ctest.out"; then
  echo "e2e: a test skipped although the server was configured"
  status=1
fi
if ! server_alive; then
  echo "e2e: the server died during the tests"
  show_log
  status=1
elif [ "$status" -ne 0 ]; then
  show_log
fi
exit "$status"
