#!/usr/bin/env bash
# A long run of the API storm outside CI, and the triage of what it found.
#
#   bash fuzz/storm/long_run.sh run [SECONDS]   fuzzes in libFuzzer's fork mode (FORKS processes,
#                                               default 4, so that cores stay free for others),
#                                               ASan + UBSan, the schedule perturbed
#                                               (YX_PERTURB_SEED, default 2424)
#   bash fuzz/storm/long_run.sh triage          groups the reports by kind, with an example each
#
# Everything it writes stays in the fuzz preset's build directory (FUZZ_BUILD_DIR, default
# build/fuzz; in it storm-long/: the working corpus, started from the checked-in seeds and kept
# from run to run; crashing inputs in artifacts/; every report, sanitizer or storm, in
# reports/), never in fuzz/corpus/. Replay an input with `<build>/fuzz/api_storm_fuzz -runs=20
# <input>` under the seed its report names.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
dir="$build/storm-long"

run() {
  local seconds="${1:-3600}"
  if [ "$build" = build/fuzz ]; then
    cmake --preset fuzz >/dev/null
  else
    cmake --preset fuzz -B "$build" >/dev/null
  fi
  cmake --build "$build" --target api_storm_fuzz
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/reports"
  cp -n "$root"/fuzz/corpus/api_storm_fuzz/* "$dir/corpus/"
  cd "$dir"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1:log_path=$PWD/reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$PWD/reports/ubsan" \
  YX_STORM_REPORTS="$PWD/reports" YX_PERTURB_SEED="${YX_PERTURB_SEED:-2424}" \
    ../fuzz/api_storm_fuzz -fork="${FORKS:-4}" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=321 \
      -print_final_stats=1 -artifact_prefix="$PWD/artifacts/" corpus
}

# One line per report: its kind (the broken invariant, or the sanitizer's summary and the first
# frames of ours where it happened and, for memory freed too early, where it was freed).
kind_of() {
  local file="$1"
  if grep -q "invariant broken" "$file"; then
    local invariant detail
    invariant=$(sed -n 's/^==== api storm: invariant broken: //p' "$file" | head -1)
    detail=$(grep -A1 "invariant broken" "$file" | tail -1 | sed 's/[0-9][0-9]*/N/g; s/^ *//')
    echo "storm: $invariant: $detail"
    return
  fi
  local summary ours freed
  summary=$(grep -m1 "^SUMMARY:" "$file" | sed 's/ \/[^ ]*//; s/ in .*//')
  [ -n "$summary" ] || return 0
  ours=$(grep -E "^    #[0-9]+ .* in .*/(tasks|store|requests|plugin|jid|hostlib|xml|fuzz/storm)/" \
         "$file" | head -1 | sed 's/(anonymous namespace):://g; s/.* in \([^(]*\).*/\1/')
  freed=$(sed -n '/^freed by thread/,/^previously allocated/p' "$file" |
          grep -E " in .*/(tasks|store|requests|plugin)/" | head -1 | sed 's/.* in \([^(]*\).*/\1/')
  echo "${summary} at ${ours:-?}${freed:+, freed in $freed}"
}

triage() {
  local reports="$dir/reports"
  [ -d "$reports" ] || { echo "no reports in $reports"; return; }
  for file in "$reports"/*; do
    [ -s "$file" ] || continue
    local kind
    kind=$(kind_of "$file")
    [ -n "$kind" ] && printf '%s\t%s\n' "$kind" "$file"
  done | sort | awk -F'\t' '{n[$1]++; if (!($1 in ex)) ex[$1]=$2}
                           END {for (k in n) printf "%5d  %s\n       e.g. %s\n", n[k], k, ex[k]}'
}

case "${1:-}" in
  run) run "${2:-3600}" ;;
  triage) triage ;;
  *) sed -n '2,14p' "$0"; exit 2 ;;
esac
