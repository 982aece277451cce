#!/usr/bin/env bash
# The private XMPP servers of the end-to-end tests, each in a temporary folder, on a free port of
# the loopback interface, with the test accounts alice, bob, carol and dave (password below) on
# the domain yx.test, all of them each other's contacts:
#   prosody   Debian's Prosody with our organisation module (e2e/prosody/)
#   ejabberd  Debian's ejabberd, as it comes (e2e/ejabberd/): no organisation service
#
# Run it to keep a server up until Ctrl-C (it blocks: use a second terminal, or put it in the
# background with '&' and stop it with 'kill %1'); it prints how to point yxprop-host at it:
#   bash scripts/e2e-server.sh [PORT]               the bundled Prosody
#   bash scripts/e2e-server.sh --ejabberd [PORT]    ejabberd
# scripts/e2e.sh sources it for start_server and stop_server.
set -euo pipefail

E2E_DOMAIN="yx.test"
E2E_PASSWORD="yx-e2e-secret"
E2E_ACCOUNTS=(alice bob carol dave)
E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The server start_server started last: its kind, folder, port, and our child that runs it (a
# shell that starts the server again whenever it ends, for a server started with "restart").
e2e_kind=""
e2e_dir=""
e2e_pid=""
e2e_port=""

e2e_as_root=()
[ "$(id -u)" -ne 0 ] && e2e_as_root=(sudo)

e2e_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

e2e_server_alive() { [ -n "$e2e_pid" ] && jobs -rp | grep -qx "$e2e_pid"; }

# The file in which the server writes its own process id.
e2e_pidfile() {  # KIND DIR
  case "$1" in
    prosody) echo "$2/prosody.pid" ;;
    ejabberd) echo "$2/ejabberd.pid" ;;
  esac
}

# The server's process id from its file, only while that process is the one running from DIR
# (a process id is used again once its process is gone).
e2e_server_pid() {  # KIND DIR
  local file pid
  file=$(e2e_pidfile "$1" "$2")
  pid=$(cat "$file" 2>/dev/null || true)
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$2" && echo "$pid"
  return 0
}

# True when the socket listening on 127.0.0.1:PORT belongs to process PID: a port that another
# program holds connects too, and would look like a running server.
e2e_listener_is() {  # PORT PID
  python3 - "$1" "$2" <<'PY'
import os, sys
port, pid = int(sys.argv[1]), sys.argv[2]
inodes = set()
for line in open("/proc/net/tcp").read().splitlines()[1:]:
    fields = line.split()
    address, state, inode = fields[1], fields[3], fields[9]
    if state == "0A" and address.endswith(":%04X" % port):
        inodes.add("socket:[%s]" % inode)
links = set()
try:
    fds = os.listdir("/proc/%s/fd" % pid)
except OSError:
    sys.exit(1)
for fd in fds:
    try:
        links.add(os.readlink("/proc/%s/fd/%s" % (pid, fd)))
    except OSError:
        pass  # closed meanwhile
sys.exit(0 if inodes & links else 1)
PY
}

e2e_show_log() {
  echo "--- $e2e_kind log"
  "${e2e_as_root[@]}" sh -c 'cat "$1"/*.out "$1"/prosody.log "$1"/logs/*.log' sh "$e2e_dir" \
    2>/dev/null || true
  echo "---"
}

e2e_ejabberdctl() {  # DIR COMMAND...
  local dir="$1"
  shift
  "${e2e_as_root[@]}" ejabberdctl --config-dir "$dir" --config "$dir/ejabberd.yml" \
    --ctl-config "$dir/ejabberdctl.cfg" --spool "$dir/spool" --logs "$dir/logs" "$@"
}

e2e_prepare_prosody() {  # DIR PORT
  local dir="$1" port="$2" run_as_root="" account
  mkdir -p "$dir/data" "$dir/certs"
  [ "$(id -u)" -eq 0 ] && run_as_root="run_as_root = true"
  { echo "[Everyone]"; printf '%s@'"$E2E_DOMAIN"'\n' "${E2E_ACCOUNTS[@]}"; } >"$dir/groups.txt"
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@HOST@|$E2E_DOMAIN|g" \
      -e "s|@MODULES@|$E2E_ROOT/e2e/prosody|g" -e "s|@FIXTURES@|$E2E_ROOT/e2e/prosody|g" \
      -e "s|@RUN_AS_ROOT@|$run_as_root|g" "$E2E_ROOT/e2e/prosody/prosody.cfg.lua.in" \
      >"$dir/prosody.cfg.lua"
  # 'check config' only: the plain 'check' looks names up in the DNS.
  prosodyctl --config "$dir/prosody.cfg.lua" check config >/dev/null
  for account in "${E2E_ACCOUNTS[@]}"; do
    prosodyctl --config "$dir/prosody.cfg.lua" register "$account" "$E2E_DOMAIN" "$E2E_PASSWORD"
  done
}

# A private spool owned by ejabberd's user; the node's distribution port is fixed on loopback
# (no epmd) and its cookie made for this instance.
e2e_prepare_ejabberd() {  # DIR PORT
  local dir="$1" port="$2" cookie
  cookie=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  mkdir -p "$dir/spool" "$dir/logs"
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@HOST@|$E2E_DOMAIN|g" \
      "$E2E_ROOT/e2e/ejabberd/ejabberd.yml.in" >"$dir/ejabberd.yml"
  sed -e "s|@DIR@|$dir|g" -e "s|@DIST_PORT@|$(e2e_free_port)|g" -e "s|@COOKIE@|$cookie|g" \
      "$E2E_ROOT/e2e/ejabberd/ejabberdctl.cfg.in" >"$dir/ejabberdctl.cfg"
  echo '{lookup, [file, native]}.' >"$dir/inetrc"
  chmod 700 "$dir"
  "${e2e_as_root[@]}" chown -R ejabberd:ejabberd "$dir"
}

# Accounts and the shared group of every account, once the node answers.
e2e_populate_ejabberd() {  # DIR
  local dir="$1" account
  local pids=()
  for account in "${E2E_ACCOUNTS[@]}"; do
    e2e_ejabberdctl "$dir" register "$account" "$E2E_DOMAIN" "$E2E_PASSWORD" >/dev/null &
    pids+=($!)
  done
  e2e_ejabberdctl "$dir" srg_create everyone "$E2E_DOMAIN" everyone "" everyone >/dev/null &
  pids+=($!)
  local status=0 pid
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ "$status" -eq 0 ] || return 1
  e2e_ejabberdctl "$dir" srg_user_add @all@ "$E2E_DOMAIN" everyone "$E2E_DOMAIN" >/dev/null
}

# Runs the server in the foreground of a shell of ours; with "restart" that shell starts it
# again a second after it ended, until stop_server_at. The shell's own messages (a server
# killed by a test is reported "Killed") go nowhere.
e2e_run() {  # KIND DIR RESTART
  local kind="$1" dir="$2" restart="$3" child
  while :; do
    case "$kind" in
      prosody) prosody -F --config "$dir/prosody.cfg.lua" >>"$dir/prosody.out" 2>&1 & ;;
      ejabberd) e2e_ejabberdctl "$dir" foreground >>"$dir/ejabberd.out" 2>&1 & ;;
    esac
    child=$!
    wait "$child" || true
    if [ -z "$restart" ] || [ -e "$dir/stopping" ]; then exit 0; fi
    sleep 1
  done
}

# start_server KIND [PORT] [restart]: false (log printed) when the server does not come up, or
# when the port answers but the listener is not ours.
start_server() {
  local kind="$1" port="${2:-}" restart="${3:-}"
  bash "$E2E_ROOT/scripts/install-server.sh" "$kind"
  e2e_kind="$kind"
  e2e_dir=$(mktemp -d "${TMPDIR:-/tmp}/yxprop-e2e-$kind.XXXXXX")
  e2e_port="${port:-$(e2e_free_port)}"
  if (exec 3<>"/dev/tcp/127.0.0.1/$e2e_port") 2>/dev/null; then
    echo "e2e: port $e2e_port on 127.0.0.1 is taken by another program"
    return 1
  fi
  "e2e_prepare_$kind" "$e2e_dir" "$e2e_port"
  e2e_run "$kind" "$e2e_dir" "$restart" 2>/dev/null &
  e2e_pid=$!
  local _ server=""
  for _ in $(seq 1 300); do
    e2e_server_alive || break
    server=$(e2e_server_pid "$kind" "$e2e_dir")
    if [ -n "$server" ] && (exec 3<>"/dev/tcp/127.0.0.1/$e2e_port") 2>/dev/null; then
      if ! e2e_listener_is "$e2e_port" "$server"; then
        echo "e2e: 127.0.0.1:$e2e_port answers, but not from our $kind (pid $server)"
        e2e_show_log
        return 1
      fi
      if [ "$kind" = ejabberd ] && ! e2e_populate_ejabberd "$e2e_dir"; then
        echo "e2e: ejabberd came up, but its accounts could not be made"
        e2e_show_log
        return 1
      fi
      echo "e2e: $kind (pid $server) on 127.0.0.1:$e2e_port, domain $E2E_DOMAIN"
      return 0
    fi
    sleep 0.05
  done
  echo "e2e: $kind did not come up on 127.0.0.1:$e2e_port"
  e2e_show_log
  return 1
}

# stop_server_at KIND PID DIR: the server gets TERM, then KILL if it still runs after three
# seconds, and so does our shell that runs it (our child, so its id cannot go to another process
# before the wait reaps it); its folder is removed.
stop_server_at() {
  local kind="$1" pid="$2" dir="$3" server="" _
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    touch "$dir/stopping" 2>/dev/null || "${e2e_as_root[@]}" touch "$dir/stopping"
    server=$(e2e_server_pid "$kind" "$dir")
  fi
  if [ -n "$pid" ]; then
    [ -n "$server" ] && "${e2e_as_root[@]}" kill -TERM "$server" 2>/dev/null
    for _ in $(seq 1 60); do
      jobs -rp | grep -qx "$pid" || break
      sleep 0.05
    done
    [ -n "$dir" ] && server=$(e2e_server_pid "$kind" "$dir")
    [ -n "$server" ] && "${e2e_as_root[@]}" kill -KILL "$server" 2>/dev/null
    kill -KILL "$pid" 2>/dev/null || true
    { wait "$pid"; } 2>/dev/null || true
  fi
  if [ -n "$dir" ]; then "${e2e_as_root[@]}" rm -rf "$dir"; fi
}

# Stops the server start_server started last.
stop_server() {
  stop_server_at "$e2e_kind" "$e2e_pid" "$e2e_dir"
  e2e_pid=""
  e2e_dir=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kind=prosody
  if [ "${1:-}" = "--ejabberd" ]; then
    kind=ejabberd
    shift
  fi
  trap stop_server EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_server "$kind" "${1:-}"
  echo "Run the built-in session against it (from a second terminal):"
  echo "  build/default/bin/yxprop-host --server 127.0.0.1:$e2e_port --jid alice@$E2E_DOMAIN --password $E2E_PASSWORD"
  [ "$kind" = ejabberd ] && echo "(ejabberd has no organisation service: the day's ACL document does not come)"
  echo "Ctrl-C stops the server."
  wait "$e2e_pid" || true
  e2e_pid=""
fi
