#!/usr/bin/env bash
# The Windows leg: yxprop.dll for 32-bit Windows and its suites under Wine.
#   1. installs the mingw-w64 cross compilers and Wine (i386 added as an architecture),
#   2. builds Expat and GoogleTest for the target from Debian's sources (scripts/windows-deps.sh),
#   3. cross-builds the `windows` preset (the DLL we ship and its test variant, host libraries,
#      harness, yxprop-host, tests) and has clang compile the sources in Microsoft mode (the
#      tests of label msvc, once),
#   4. starts one wineserver for the whole leg (stopped on exit) and runs every other test under
#      Wine twice: with the ANSI code page 1252 (Wine's default) and with 936
#      (LC_ALL=zh_CN.GBK); the suites load the test variant, the tests of label shipped load
#      the DLL we ship; yxprop_dll_exports and yxprop_shipped_has_no_seams check the DLL.
# Exits non-zero on any failure. YXPROP_WINDOWS_ROUNDS=N repeats the two runs N times (to show
# that no program hangs at exit); YXPROP_JOBS caps the parallel jobs (default: cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
rounds="${YXPROP_WINDOWS_ROUNDS:-1}"
cores="$(nproc)"
jobs="${YXPROP_JOBS:-$(( cores < 8 ? cores : 8 ))}"
export YXPROP_JOBS="$jobs"
start=$(date +%s)
say() { echo "--- windows: $* ($(( $(date +%s) - start )) s)"; }
trap 'echo "windows: failed at line $LINENO" >&2' ERR

# ---- 1. packages
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
packages=(cmake ninja-build dpkg-dev binutils-mingw-w64-i686 g++-mingw-w64-i686-posix googletest
          clang gdb wine wine32:i386 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
mkdir -p build
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    "${missing[@]}" >"$root/build/windows-apt.log" 2>&1 || { tail -30 "$root/build/windows-apt.log"; exit 1; }
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || { echo "windows: package $p is missing"; exit 1; }
done

# ---- 2. and 3. dependencies and the cross build
say "Expat and GoogleTest for i686 Windows"
bash scripts/windows-deps.sh
say "cross build"
cmake --preset windows >build/windows-configure.log 2>&1 || { cat build/windows-configure.log; exit 1; }
cmake --build --preset windows -j"$jobs" >build/windows-build.log 2>&1 \
  || { grep -E "error|Error" build/windows-build.log | head -40; exit 1; }

# ---- 4. one wineserver for the leg; Wine's own output goes to files (a pipe can hang on its
# background services)
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEARCH=win64
mkdir -p "$WINEPREFIX" build/windows-logs
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# Persistent until stopped: test programs then share it instead of each starting its own. It
# fails when one already serves this prefix (an earlier run that was interrupted); that one is
# used, and stopped at the end.
wineserver -p >/dev/null 2>&1 || true
say "wine prefix"
wineboot -i >build/windows-logs/wineboot.log 2>&1

# The sources as the client's compiler sees them: no Wine needed, and no code page.
say "clang in Microsoft mode"
if ! ctest --preset windows -L msvc -j"$jobs" >build/windows-logs/ctest-msvc.log 2>&1 </dev/null; then
  grep -E "error|tests passed|tests failed" build/windows-logs/ctest-msvc.log | head -40
  exit 1
fi
grep -E "tests passed" build/windows-logs/ctest-msvc.log


failed=0
# Names of the tests a CTest log lists as failed with the given status ("SEGFAULT", "Failed"...).
failed_with() { sed -nE "s/^[[:space:]]+[0-9]+ - (.*) \($1\)\$/\1/p" "$2"; }
# Whether the output CTest logged for the test named $1 says that its program's tests passed.
passed_before_ending() {
  awk -v name="$1" '
    index($0, "Test ") && index($0, ": " name " ") && /Exception: SegFault/ { inside = 1; next }
    inside && (/^ +Start +[0-9]+:/ || /^[0-9]+\/[0-9]+ Test/) { inside = 0 }
    inside && index($0, "[  PASSED  ]") { found = 1 }
    END { exit found ? 0 : 1 }' "$2"
}
# A test program's own fault under Wine is a Windows exception: the program ends with its code
# (0xC0000005 shows as exit status 5) and CTest says "Failed". A "SEGFAULT" is a signal that
# killed the wine process itself; under heavy load Wine 8 does that now and then while a program
# that has printed its passed tests is exiting. Only such tests are run once more, alone, and
# named in the output; a second crash, a crash before the tests passed, or any other failure
# fails the leg.
rerun_wine_crashes() {  # log, extra environment...
  local log="$1"; shift
  local crashed others
  crashed="$(failed_with SEGFAULT "$log")"
  others="$(grep -E '^[[:space:]]+[0-9]+ - ' "$log" | grep -v -e '(SEGFAULT)' -e '(Skipped)' || true)"
  [ -n "$crashed" ] && [ -z "$others" ] || return 1
  # One name a line: a test's name may hold blanks (a parameter's readable name).
  local name
  while IFS= read -r name; do
    passed_before_ending "$name" "$log" || return 1
  done <<<"$crashed"
  local pattern
  pattern="^($(printf '%s\n' "$crashed" | sed -E 's/[][().*+?^$|\\]/\\&/g' | paste -sd'|'))\$"
  echo "wine crashed (a signal, not a Windows exception) running: $(paste -sd';' <<<"$crashed"); once more:"
  env "$@" ctest --preset windows -LE msvc --timeout 300 -R "$pattern" >"$log.rerun" 2>&1 </dev/null
  local status=$?
  grep -E "tests passed|tests failed" "$log.rerun"
  return $status
}
run_suites() {  # label, code page, extra environment...
  local label="$1" page="$2"; shift 2
  local log="build/windows-logs/ctest-$label.log"
  local environment=("$@" YXPROP_EXPECT_ANSI_CODE_PAGE="CP$page")
  say "tests under Wine, ANSI code page $page ($label)"
  if env "${environment[@]}" ctest --preset windows -LE msvc -j"$jobs" --timeout 300 >"$log" 2>&1 </dev/null; then
    grep -E "tests passed" "$log"
  else
    grep -E '\*\*\*|tests passed|tests failed|^[[:space:]]+[0-9]+ - ' "$log" | tail -40
    rerun_wine_crashes "$log" "${environment[@]}" || failed=1
  fi
}
for round in $(seq 1 "$rounds"); do
  run_suites "1252-round$round" 1252 LC_ALL=C.UTF-8
  run_suites "936-round$round" 936 LC_ALL=zh_CN.GBK
done
say "done"
exit "$failed"
