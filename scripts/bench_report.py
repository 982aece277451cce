#!/usr/bin/env python3
"""Prints the benchmark figures of scripts/bench.sh: each beside its baseline, with the ratio,
its target and whether the target is met.

Reads the Google Benchmark JSON files of one run (one per benchmark program) and, when present,
instructions.txt (operation, count, instructions collected). Every benchmark ran several times;
a figure is the median of those runs, and "lowest..highest" is their spread.

Usage: bench_report.py <results folder>
"""

import json
import os
import statistics
import sys

# (benchmark, what it shows, counter of the figure, counter of the baseline, target, kind)
# kind "ratio": figure / baseline at most target; "ns": figure below target nanoseconds;
# "info": no target, shown for reference.
FIGURES = [
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs salted bare parse)", "ns", "salted_ns", 1.25, "ratio"),
    ("BM_DispatchAnswer/1000", "dispatch, 1,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.25, "ratio"),
    ("BM_DispatchAnswer/10000", "dispatch, 10,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.25, "ratio"),
    ("BM_DispatchAnswer/100000", "dispatch, 100,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.25, "ratio"),
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/1000", "dispatch, 1,000 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/10000", "dispatch, 10,000 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/100000", "dispatch, 100,000 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs parse + waking a thread)", "ns", "wake_ns", None, "info"),
    ("BM_DispatchAnswer/10000", "dispatch, 10,000 tasks (vs parse + waking a thread)", "ns", "wake_ns", None, "info"),
    ("BM_AclRefresh/5000", "refresh of 5,000 values (vs bare parse)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_GetAclValueFresh", "GetAclValue, fresh data", "ns", None, 100, "ns"),
    ("BM_GetCorpValueFresh", "GetCorpValue", "ns", None, 50, "ns"),
    ("BM_GetAclValueReloading", "GetAclValue, interval_time 0 (vs bare parse)", "ns", "base_ns", None, "info"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, median (vs paused)", "ns", "base_ns", None, "info"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, p99", "p99_ns", "base_p99_ns", 20000, "ns"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, slowest", "max_ns", "base_max_ns", None, "info"),
    ("BM_DispatchLoneAnswer/2000", "lone answer, worker asleep (vs salted parse + wake)", "ns", "base_ns", 1.1, "ratio"),
    ("BM_AnswerToListener/0", "answer to listener, back to back, p50 (vs polling hand-off)", "ns", "base_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/0", "answer to listener, back to back, p99 (vs polling hand-off)", "p99_ns", "base_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/0", "worker CPU per answer, back to back (vs dispatch)", "worker_cpu_ns", "BM_DispatchAnswer/0:ns", 1.0, "ratio"),
    ("BM_AnswerToListener/0", "worker CPU per answer, back to back (vs MatchAnswer call)", "worker_cpu_ns", "match_ns", None, "info"),
    ("BM_AnswerToListener/2000", "answer to listener, after a gap, p50 (vs sleeping hand-off)", "ns", "base_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/2000", "answer to listener, after a gap, p99 (vs sleeping hand-off)", "p99_ns", "base_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/2000", "worker CPU per answer, after a gap (vs lone dispatch)", "worker_cpu_ns", "BM_DispatchLoneAnswer/2000:ns", None, "info"),
    ("BM_AnswerToListener/2000", "worker CPU per answer, after a gap (vs MatchAnswer call)", "worker_cpu_ns", "match_ns", None, "info"),
    ("BM_LookupResource/0", "LookupResource, back to back, p50 (vs polling round trip)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_LookupResource/0", "LookupResource, back to back, p99 (vs polling round trip)", "p99_ns", "base_p99_ns", 1.5, "ratio"),
    ("BM_LookupResource/0", "LookupResource, back to back, p50 (vs polling hand-off)", "ns", "oneway_ns", None, "info"),
    ("BM_LookupResource/2000", "LookupResource, after a gap, p50 (vs sleeping round trip)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_LookupResource/2000", "LookupResource, after a gap, p99 (vs sleeping round trip)", "p99_ns", "base_p99_ns", 1.5, "ratio"),
    ("BM_LookupResource/2000", "LookupResource, after a gap, p50 (vs sleeping hand-off)", "ns", "oneway_ns", None, "info"),
]

TOKENS = [
    ("BM_IssueAccessTokenKnown", "IssueAccessToken, token already issued"),
    ("BM_IssueAccessTokenNewUser", "IssueAccessToken, a new user"),
    ("BM_CheckAccessToken", "CheckAccessToken, valid token"),
]

# Resident memory counts as flat when it grew by less than this over the million dispatches.
FLAT_BYTES = 1024 * 1024

# (operation, baseline operation, target ratio or None, what it shows)
INSTRUCTIONS = [
    ("bare_iq", "bare_iq_salted", None, "bare parse, new salt (vs salted)"),
    ("dispatch_0", "bare_iq_salted", 1.25, "dispatch, 0 tasks (vs salted bare parse)"),
    ("dispatch_1000", "bare_iq_salted", 1.25, "dispatch, 1,000 tasks (vs salted bare parse)"),
    ("dispatch_10000", "bare_iq_salted", 1.25, "dispatch, 10,000 tasks (vs salted bare parse)"),
    ("refresh", "bare_acl", 1.5, "refresh of 5,000 values"),
    ("acl_arrival", "bare_acl", None, "ACL document arrival -> event 125"),
    ("acl_host_share", "bare_acl", None, "  of it the host library's (parse, tree, free)"),
    ("acl_module_share", "bare_acl", 0.3, "  of it the module's own"),
    ("acl_reload", "bare_acl", None, "GetAclValue, interval_time 0"),
    ("acl_fresh", None, None, "GetAclValue, fresh data"),
    ("corp_fresh", None, None, "GetCorpValue"),
    ("issue_known", None, None, "IssueAccessToken, already issued"),
    ("check_token", None, None, "CheckAccessToken"),
]


def load_runs(folder):
    """Benchmark name (without min_time / manual_time suffixes) -> list of runs (dicts)."""
    runs = {}
    for file_name in sorted(os.listdir(folder)):
        if not file_name.endswith(".json"):
            continue
        with open(os.path.join(folder, file_name), encoding="utf-8") as handle:
            text = handle.read()
        if not text.strip():
            continue  # a program none of whose benchmarks matched the filter
        data = json.loads(text)
        for bench in data.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration":
                continue
            if bench.get("error_occurred"):
                print(f"error in {bench['name']}: {bench.get('error_message', '')}")
                continue
            name = "/".join(part for part in bench["run_name"].split("/")
                            if not part.startswith(("min_time:", "manual_time", "iterations:")))
            runs.setdefault(name, []).append(bench)
    return runs


def spread(values):
    return statistics.median(values), min(values), max(values)


def show_ns(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.2f} us"
    return f"{value:.0f} ns"


def verdict(value, target, kind):
    if kind == "info" or target is None:
        return ""
    met = value <= target if kind == "ratio" else value < target
    return "met" if met else "MISSED"


def paired(runs, found, counter, base_counter):
    """(figure, baseline) per run. A baseline "BM_Other:counter" is that benchmark's counter
    ("ns" its median time) in the run of the same number: another program of the same run."""
    if ":" not in base_counter:
        return [(run[counter], run[base_counter]) for run in found
                if counter in run and base_counter in run]
    other_name, other_counter = base_counter.split(":", 1)
    other = runs.get(other_name, [])
    return [(run[counter], base[other_counter]) for run, base in zip(found, other)
            if counter in run and other_counter in base]


def print_figures(runs):
    print()
    print(f"{'figure':52} {'value':>10} {'baseline':>10} {'ratio (lowest..highest)':>26} "
          f"{'target':>9}  result")
    for bench, label, counter, base_counter, target, kind in FIGURES:
        found = runs.get(bench)
        if not found:
            continue
        values = [run[counter] for run in found if counter in run]
        if not values:
            continue
        value = statistics.median(values)
        baseline = ""
        ratio_text = ""
        if base_counter:
            pairs = paired(runs, found, counter, base_counter)
            if not pairs:
                continue
            bases = [base for _, base in pairs]
            ratios = [value / base for value, base in pairs if base > 0]
            baseline = show_ns(statistics.median(bases))
            if ratios:
                middle, low, high = spread(ratios)
                ratio_text = f"{middle:.2f}x ({low:.2f}..{high:.2f})"
        else:
            _, low, high = spread(values)
            ratio_text = f"({show_ns(low)}..{show_ns(high)})"
        if kind == "ratio":
            judged = statistics.median(ratios)
            target_text = f"<= {target}x"
        elif kind == "ns":
            judged = value
            target_text = f"< {show_ns(target)}"
        else:
            judged = value
            target_text = ""
        print(f"{label:52} {show_ns(value):>10} {baseline:>10} {ratio_text:>26} {target_text:>9}  "
              f"{verdict(judged, target, kind)}")


def print_tokens(runs):
    rows = [(label, runs[bench]) for bench, label in TOKENS if bench in runs]
    if not rows:
        return
    print()
    print(f"{'access tokens':52} {'per call (lowest..highest)':>30}")
    for label, found in rows:
        times = [run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[run["time_unit"]]
                 for run in found]
        middle, low, high = spread(times)
        print(f"{label:52} {show_ns(middle):>10} ({show_ns(low)}..{show_ns(high)})")


def print_memory(runs):
    print()
    print(f"{'memory':52} {'value (lowest..highest)':>30}  result")
    for bench, counter, label in [("BM_BytesPerQueuedTask", "bytes_per_task", "heap bytes per queued task"),
                                  ("BM_BytesPerContact", "bytes_per_contact", "heap bytes per contact record")]:
        found = runs.get(bench)
        if found:
            middle, low, high = spread([run[counter] for run in found])
            print(f"{label:52} {middle:>10.0f} ({low:.0f}..{high:.0f})")
    for name, found in sorted(runs.items()):
        if not name.startswith("BM_ResidentOverDispatches"):
            continue
        # The run that grew most: one that grew is the finding, however many stayed flat.
        run = max(found, key=lambda r: (r["rss_after_kib"] - r["rss_before_kib"], r["heap_growth_bytes"]))
        before = run["rss_before_kib"]
        after = run["rss_after_kib"]
        growth = (after - before) * 1024
        label = "resident memory over 1,000,000 dispatches"
        if len(found) > 1:
            label += f" (most of {len(found)})"
        print(f"{label:52} "
              f"{before / 1024:.1f} -> {after / 1024:.1f} MiB, heap {run['heap_growth_bytes']:+.0f} B, "
              f"taken {run['taken']:.0f}  {'flat' if growth < FLAT_BYTES else 'GREW'}")


def print_instructions(folder):
    path = os.path.join(folder, "instructions.txt")
    if not os.path.exists(path):
        return
    per_op = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            parts = line.split()
            if len(parts) == 3 and parts[2].isdigit():
                per_op[parts[0]] = int(parts[2]) / int(parts[1])
    # The module's own share of a document's way: all of it less what the host library runs.
    if "acl_arrival" in per_op and "acl_host_share" in per_op:
        per_op["acl_module_share"] = per_op["acl_arrival"] - per_op["acl_host_share"]
    print()
    print(f"{'instructions per operation (callgrind)':52} {'count':>12} {'baseline':>12} "
          f"{'ratio':>8} {'target':>9}  result")
    for operation, base, target, label in INSTRUCTIONS:
        if operation not in per_op:
            continue
        value = per_op[operation]
        if base and base in per_op:
            ratio = value / per_op[base]
            target_text = f"<= {target}x" if target else ""
            print(f"{label:52} {value:>12.0f} {per_op[base]:>12.0f} {ratio:>7.2f}x {target_text:>9}  "
                  f"{verdict(ratio, target, 'ratio') if target else ''}")
        else:
            print(f"{label:52} {value:>12.0f}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    folder = sys.argv[1]
    runs = load_runs(folder)
    print_figures(runs)
    print_tokens(runs)
    print_memory(runs)
    print_instructions(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
