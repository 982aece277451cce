#!/usr/bin/env bash
# Builds the benchmarks (default preset, RelWithDebInfo) and runs them, then prints every figure
# beside its baseline from the same run, the ratio, its target and whether the target is met.
# Each benchmark program runs BENCH_REPEAT times; a figure shows the median of those runs and
# their spread (lowest..highest), so a busy machine shows as a wide spread, not as a wrong figure.
#
#   BENCH_BUILD_DIR=build/bench  build directory, configured with the default preset
#   BENCH_REPEAT=3               runs of every benchmark
#   BENCH_CPUS=                  cores to pin the programs to (a taskset list such as "8-11";
#                                give at least four: the figures use up to four threads)
#   BENCH_FILTER=                only benchmarks whose name matches this regular expression
#   BENCH_INSTR=0                1: also count instructions per operation with callgrind
#                                (yxprop_bench_instr), steadier than times on a busy machine
#   BENCH_OUT=                   folder for the JSON results (default: <build>/bench-results)
#
# The exit status is 0 whether or not the targets are met: the table is the result.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD_DIR:-build/bench}"
repeat="${BENCH_REPEAT:-3}"
cpus="${BENCH_CPUS:-}"
filter="${BENCH_FILTER:-}"
instr="${BENCH_INSTR:-0}"
out="${BENCH_OUT:-$build/bench-results}"

bash scripts/install-deps.sh
cmake --preset default -B "$build" -DYXPROP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target yxprop_benchmarks

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
mkdir -p "$out"
rm -f "$out"/*.json "$out/instructions.txt"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "pinned: ${cpus:-no}; runs per benchmark: $repeat"
} | tee "$out/machine.txt"

for program in dispatch tasks store handoff token memory; do
  binary="$build/bin/yxprop_bench_$program"
  args=(--benchmark_format=json --benchmark_out="$out/$program.json" --benchmark_out_format=json
        --benchmark_repetitions="$repeat")
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  echo "running $program ..." >&2
  "${pin[@]}" "$binary" "${args[@]}" >/dev/null
done

if [ "$instr" = 1 ]; then
  instr_binary="$build/bin/yxprop_bench_instr"
  : >"$out/instructions.txt"
  # Operation and count; the counts keep each run to a few seconds under callgrind.
  for entry in bare_iq:2000 bare_iq_salted:2000 dispatch_0:2000 dispatch_1000:2000 dispatch_10000:2000 \
               dispatch_100000:2000 \
               bare_acl:20 refresh:20 acl_arrival:20 acl_host_share:20 acl_reload:20 acl_fresh:20000 corp_fresh:20000 \
               issue_known:20000 check_token:20000; do
    operation="${entry%%:*}"
    count="${entry##*:}"
    echo "counting $operation ..." >&2
    collected=$(valgrind --tool=callgrind --toggle-collect=yxbench_measured \
                  --callgrind-out-file=/dev/null "$instr_binary" "$operation" "$count" 2>&1 |
                sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    echo "$operation $count $collected" >>"$out/instructions.txt"
  done
fi

python3 scripts/bench_report.py "$out"
