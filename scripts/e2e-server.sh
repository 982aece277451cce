#!/usr/bin/env bash
# The bundled XMPP server of the end-to-end tests: Prosody with our organisation module
# (e2e/prosody/) in a temporary folder, on a free port of the loopback interface, with the test
# accounts alice, bob, carol and dave (password below) on the domain yx.test.
#
# Run it to keep a server up until Ctrl-C (it prints how to point yxprop-host at it):
#   bash scripts/e2e-server.sh [PORT]
# scripts/e2e.sh sources it for start_server and stop_server.
set -euo pipefail

E2E_DOMAIN="yx.test"
E2E_PASSWORD="yx-e2e-secret"
E2E_ACCOUNTS=(alice bob carol dave)
E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
e2e_dir=""
e2e_pid=""
e2e_port=""

e2e_server_alive() { [ -n "$e2e_pid" ] && jobs -rp | grep -qx "$e2e_pid"; }

e2e_show_log() {
  echo "--- prosody log"
  cat "$e2e_dir/prosody.out" "$e2e_dir/prosody.log" 2>/dev/null || true
  echo "---"
}

# start_server [PORT]: the server runs as a child of this shell; false (log printed) when it
# does not come up.
start_server() {
  bash "$E2E_ROOT/scripts/install-server.sh"
  e2e_dir=$(mktemp -d "${TMPDIR:-/tmp}/yxprop-e2e.XXXXXX")
  e2e_port="${1:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')}"
  mkdir -p "$e2e_dir/data" "$e2e_dir/certs"
  { echo "[Everyone]"; printf '%s@'"$E2E_DOMAIN"'\n' "${E2E_ACCOUNTS[@]}"; } > "$e2e_dir/groups.txt"
  local run_as_root=""
  [ "$(id -u)" -eq 0 ] && run_as_root="run_as_root = true"
  local cfg="$e2e_dir/prosody.cfg.lua"
  sed -e "s|@DIR@|$e2e_dir|g" -e "s|@PORT@|$e2e_port|g" -e "s|@HOST@|$E2E_DOMAIN|g" \
      -e "s|@MODULES@|$E2E_ROOT/e2e/prosody|g" -e "s|@FIXTURES@|$E2E_ROOT/e2e/prosody|g" \
      -e "s|@RUN_AS_ROOT@|$run_as_root|g" "$E2E_ROOT/e2e/prosody/prosody.cfg.lua.in" > "$cfg"
  # 'check config' only: the plain 'check' looks names up in the DNS.
  prosodyctl --config "$cfg" check config >/dev/null
  local account
  for account in "${E2E_ACCOUNTS[@]}"; do
    prosodyctl --config "$cfg" register "$account" "$E2E_DOMAIN" "$E2E_PASSWORD"
  done
  # In the foreground, as our child: `wait` reaps it, so a stopped server is really gone.
  prosody -F --config "$cfg" >"$e2e_dir/prosody.out" 2>&1 &
  e2e_pid=$!
  local _
  for _ in $(seq 1 200); do
    e2e_server_alive || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$e2e_port") 2>/dev/null; then
      echo "e2e: prosody (pid $e2e_pid) on 127.0.0.1:$e2e_port, domain $E2E_DOMAIN"
      return 0
    fi
    sleep 0.05
  done
  echo "e2e: the server did not come up on 127.0.0.1:$e2e_port"
  e2e_show_log
  return 1
}

# stop_server_at PID DIR: TERM, then KILL if it still runs after three seconds; reaped (it is our
# child, so its id cannot go to another process before the wait); its folder removed.
stop_server_at() {
  local pid="$1" dir="$2"
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    local _
    for _ in $(seq 1 60); do
      jobs -rp | grep -qx "$pid" || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$dir" ]; then rm -rf "$dir"; fi
}

# Stops the server start_server started last.
stop_server() {
  stop_server_at "$e2e_pid" "$e2e_dir"
  e2e_pid=""
  e2e_dir=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  trap stop_server EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_server "${1:-}"
  echo "Run the built-in session against it:"
  echo "  build/default/bin/yxprop-host --server 127.0.0.1:$e2e_port --jid alice@$E2E_DOMAIN --password $E2E_PASSWORD"
  echo "Ctrl-C stops the server."
  wait "$e2e_pid" || true
  e2e_pid=""
fi
