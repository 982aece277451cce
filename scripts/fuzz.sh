#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset and runs each on its seed corpus for a
# bounded time. A crash, a leak, a sanitizer report or a hang (one input running longer than
# FUZZ_TIMEOUT seconds) fails the script; the input that caused it is left as crash-*, leak-* or
# timeout-* in the build's fuzz-artifacts/<target>/ folder.
#
#   FUZZ_SECONDS=50   time per target (seconds)
#   STORM_SECONDS=180 time of the API storm (api_storm_fuzz), whose inputs run threads for
#                     milliseconds each and meet documented waits of seconds
#   FUZZ_TIMEOUT=10   longest run of one input (seconds; the storm's is 30: a stuck run is
#                     reported by its own watchdog, with every thread's stack, first)
#   YX_PERTURB_SEED   the schedule perturbation's seed for the storm (default: one taken from
#                     the clock, printed, so that a failing run can be repeated with it)
#   FUZZ_TARGETS="…"  only these targets (default: every fuzz/*_fuzz.cpp)
#   FUZZ_BUILD_DIR=…  build directory (default: the preset's build/fuzz)
#
# The targets that parse whole documents take inputs up to 128 kB (libFuzzer's own limit follows
# the largest seed, a few kB), so that the size guards and long documents are reached.
#
# The seed corpus under fuzz/corpus/ is never written; each run grows a working copy in the build
# directory, which later runs start from. One line per target reports its runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-50}"
timeout="${FUZZ_TIMEOUT:-10}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"

bash scripts/install-deps.sh
if [ "$build" = build/fuzz ]; then
  cmake --preset fuzz >/dev/null
else
  cmake --preset fuzz -B "$build" >/dev/null
fi
targets="${FUZZ_TARGETS:-$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)}"
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
summary=()
for target in $targets; do
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz-artifacts/$target.log"
  echo "=== $target"
  target_seconds="$seconds"
  target_timeout="$timeout"
  perturb=()
  case "$target" in
    query_info_fuzz | match_answer_fuzz | markup_fuzz | xml_roundtrip_fuzz | stanza_stream_fuzz) max_len=131072 ;;
    api_storm_fuzz)
      # One byte of faults and 64 steps of five bytes; the schedule perturbed.
      max_len=321
      target_seconds="${STORM_SECONDS:-180}"
      target_timeout=30
      perturb=(env "YX_PERTURB_SEED=${YX_PERTURB_SEED:-$(date +%s)}")
      echo "    ${perturb[1]}"
      ;;
    *) max_len=0 ;;  # libFuzzer's choice
  esac
  status=0
  "${perturb[@]}" "$build/fuzz/$target" -max_total_time="$target_seconds" \
    -timeout="$target_timeout" -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 || true)
  line="$target: status=$status runs=${runs:-?} ${cov:-} corpus=$(ls "$work" | wc -l)"
  summary+=("$line")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    tail -60 "$log"
  fi
done
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/fuzz-artifacts/)"
  exit 1
fi
