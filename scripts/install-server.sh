#!/usr/bin/env bash
# Installs the XMPP servers of the end-to-end tests from Debian's packages when they are missing:
# prosody (with lua-unbound, without which every prosodyctl call prints a banner) and ejabberd.
# No package may start the system's own server (a policy-rc.d says so while they install), and
# their system services are disabled afterwards: the tests run private servers on loopback.
#   bash scripts/install-server.sh [prosody] [ejabberd]     (both by default)
set -euo pipefail
servers=("$@")
[ ${#servers[@]} -eq 0 ] && servers=(prosody ejabberd)
packages=()
for server in "${servers[@]}"; do
  case "$server" in
    prosody) packages+=(prosody lua-unbound) ;;
    ejabberd) packages+=(ejabberd) ;;
    *) echo "install-server.sh: unknown server '$server' (prosody, ejabberd)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
policy=/usr/sbin/policy-rc.d
made_policy=""
if [ ! -e "$policy" ]; then
  # 101: services may not be started by the package's scripts.
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod +x "$policy"
  made_policy=yes
fi
remove_policy() { [ -n "$made_policy" ] && "${sudo_cmd[@]}" rm -f "$policy"; return 0; }
trap remove_policy EXIT
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
# ejabberd brings Erlang's port mapper, whose socket unit the system would start too; our
# instance needs none (a fixed distribution port).
units=()
for server in "${servers[@]}"; do
  units+=("$server")
  [ "$server" = ejabberd ] && units+=(epmd.socket epmd.service)
  "${sudo_cmd[@]}" update-rc.d "$server" disable >/dev/null 2>&1 || true
done
if command -v systemctl >/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --quiet "${units[@]}" >/dev/null 2>&1 || true
fi
