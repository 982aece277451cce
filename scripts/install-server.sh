#!/usr/bin/env bash
# Installs the XMPP server of the end-to-end tests (Debian's prosody) when it is missing, without
# letting the package start the system's own server: the tests run a private one on loopback.
set -euo pipefail
dpkg-query -W -f='${Status}' prosody 2>/dev/null | grep -q "install ok installed" && exit 0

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
echo "Installing: prosody"
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 prosody
