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
# "info": no target, shown for reference. A baseline "a+b" is the sum of two counters of the same
# run; "BM_Other:counter" is that benchmark's counter in the run of the same number.
FIGURES = [
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs salted bare parse)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswer/1000", "dispatch, 1,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswer/10000", "dispatch, 10,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswer/100000", "dispatch, 100,000 tasks (vs salted bare parse)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswerDistinct/1000", "dispatch, another task each time of 1,000 (vs salted)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswerDistinct/10000", "dispatch, another task each time of 10,000 (vs salted)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchAnswerDistinct/100000", "dispatch, another task each time of 100,000 (vs salted)", "ns", "salted_ns", 1.0, "ratio"),
    ("BM_DispatchUnmatched", "  an answer no task takes: no hand-over (vs salted)", "ns", "salted_ns", None, "info"),
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/100000", "dispatch, 100,000 tasks (vs bare parse, new salt)", "ns", "base_ns", None, "info"),
    ("BM_DispatchAnswer/0", "dispatch, 0 tasks (vs parse + waking a thread)", "ns", "wake_ns", None, "info"),
    ("BM_AclRefresh/5000", "refresh of 5,000 values (vs bare parse)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_GetAclValueFresh", "GetAclValue, fresh data", "ns", None, 100, "ns"),
    ("BM_GetCorpValueFresh", "GetCorpValue", "ns", None, 50, "ns"),
    ("BM_GetAclValueReloading", "GetAclValue, interval_time 0 (vs bare parse)", "ns", "base_ns", None, "info"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, median (vs paused)", "ns", "base_ns", None, "info"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, p99", "p99_ns", "base_p99_ns", 20000, "ns"),
    ("BM_GetAclValueDuringRefreshes", "GetAclValue during refreshes, slowest", "max_ns", "base_max_ns", None, "info"),
    ("BM_DispatchLoneAnswer/2000", "lone answer, worker asleep (vs salted parse + wake)", "ns", "base_ns", 1.1, "ratio"),
    ("BM_AnswerToListener/0", "answer to listener, back to back, p50 (vs polling hand-off + match)", "ns", "base_ns+match_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/0", "answer to listener, back to back, p99 (vs polling hand-off + match)", "p99_ns", "base_p99_ns+match_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/0", "answer to listener, back to back, p50 (vs polling hand-off)", "ns", "base_ns", None, "info"),
    ("BM_AnswerToListener/0", "worker CPU per answer, back to back (vs dispatch)", "worker_cpu_ns", "BM_DispatchAnswer/0:ns", 1.0, "ratio"),
    ("BM_AnswerToListenerDistinct/1000", "answer to listener, another task of 1,000, p50 (vs hand-off + match)", "ns", "base_ns+match_ns", 1.3, "ratio"),
    ("BM_AnswerToListenerDistinct/1000", "answer to listener, another task of 1,000, p99 (vs hand-off + match)", "p99_ns", "base_p99_ns+match_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListenerDistinct/10000", "answer to listener, another task of 10,000, p50 (vs hand-off + match)", "ns", "base_ns+match_ns", 1.3, "ratio"),
    ("BM_AnswerToListenerDistinct/10000", "answer to listener, another task of 10,000, p99 (vs hand-off + match)", "p99_ns", "base_p99_ns+match_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListenerDistinct/100000", "answer to listener, another task of 100,000, p50 (vs hand-off + match)", "ns", "base_ns+match_ns", 1.3, "ratio"),
    ("BM_AnswerToListenerDistinct/100000", "answer to listener, another task of 100,000, p99 (vs hand-off + match)", "p99_ns", "base_p99_ns+match_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/2000", "answer to listener, after a gap, p50 (vs sleeping hand-off)", "ns", "base_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/2000", "answer to listener, after a gap, p99 (vs sleeping hand-off)", "p99_ns", "base_p99_ns", 1.3, "ratio"),
    ("BM_AnswerToListener/2000", "worker CPU per answer, after a gap (vs lone dispatch)", "worker_cpu_ns", "BM_DispatchLoneAnswer/2000:ns", None, "info"),
    ("BM_LookupResource/0/0", "LookupResource, back to back, p50 (vs polling round trip)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_LookupResource/0/0", "LookupResource, back to back, p99 (vs polling round trip)", "p99_ns", "base_p99_ns", 1.5, "ratio"),
    ("BM_LookupResource/0/0", "LookupResource, back to back, p50 (vs polling hand-off)", "ns", "oneway_ns", None, "info"),
    ("BM_LookupResource/0/1", "  its sleeping-host twin, p50 (vs sleeping round trip)", "ns", "base_ns", None, "info"),
    ("BM_LookupResource/0/1", "  its sleeping-host twin, p99 (vs sleeping round trip)", "p99_ns", "base_p99_ns", None, "info"),
    ("BM_LookupResource/2000/0", "LookupResource, after a gap, p50 (vs sleeping round trip)", "ns", "base_ns", 1.5, "ratio"),
    ("BM_LookupResource/2000/0", "LookupResource, after a gap, p99 (vs sleeping round trip)", "p99_ns", "base_p99_ns", 1.5, "ratio"),
    ("BM_LookupResource/2000/1", "  its sleeping-host twin, p50 (vs sleeping round trip)", "ns", "base_ns", None, "info"),
    ("BM_LookupResource/2000/1", "  its sleeping-host twin, p99 (vs sleeping round trip)", "p99_ns", "base_p99_ns", None, "info"),
]

# The processor time of the threads of a lookup, per lookup: (benchmark, what it shows).
LOOKUP_CPU = [
    ("BM_LookupResource/0/0", "back to back, polling host"),
    ("BM_LookupResource/0/1", "back to back, sleeping host"),
    ("BM_LookupResource/2000/0", "after a gap, polling host"),
    ("BM_LookupResource/2000/1", "after a gap, sleeping host"),
]

# The answer-to-listener figures shown in their two parts, run by run.
LISTENER_PARTS = [
    ("BM_AnswerToListener/0", "back to back, the same task"),
    ("BM_AnswerToListenerDistinct/1000", "back to back, another task of 1,000"),
    ("BM_AnswerToListenerDistinct/10000", "back to back, another task of 10,000"),
    ("BM_AnswerToListenerDistinct/100000", "back to back, another task of 100,000"),
    ("BM_AnswerToListener/2000", "after a gap"),
]

# The task operations whose time must not grow with the queue: (counter prefix, what it is).
TASK_OPERATIONS = [("create", "CreateIQTask"), ("send", "Send"), ("finish", "Finish")]
# An operation counts as flat when its median at every queue length stays within this factor of
# the median at an empty queue: an operation that walks or copies the queue grows a
# thousandfold from 1,000 to 1,000,000 tasks, one that does not grows only by the cache misses
# of larger tables. (The tails are shown; they hold the worker's passes and the machine.)
FLAT_FACTOR = 4.0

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
    ("dispatch_0", "bare_iq_salted", 1.0, "dispatch, 0 tasks (vs salted bare parse)"),
    ("dispatch_1000", "bare_iq_salted", 1.0, "dispatch, 1,000 tasks (vs salted bare parse)"),
    ("dispatch_10000", "bare_iq_salted", 1.0, "dispatch, 10,000 tasks (vs salted bare parse)"),
    ("dispatch_100000", "bare_iq_salted", 1.0, "dispatch, 100,000 tasks (vs salted bare parse)"),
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


# Benchmark name -> its error message, for the benchmarks that did not run.
errors = {}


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
                errors.setdefault(bench["run_name"].split("/iterations")[0].split("/min_time")[0], bench.get("error_message", ""))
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
    ("ns" its median time) in the run of the same number: another program of the same run; "a+b"
    is the sum of two counters of the run."""
    if "+" in base_counter:
        parts = base_counter.split("+")
        return [(run[counter], sum(run[part] for part in parts)) for run in found
                if counter in run and all(part in run for part in parts)]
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


def spacing_label(name):
    """"BM_WorkerCpuBySpacing/<us>/<host>" -> (microseconds, sleeping host)."""
    parts = name.split("/")
    return int(parts[1]), parts[2] == "1"


def print_spacing(runs):
    rows = sorted((spacing_label(name), found) for name, found in runs.items()
                  if name.startswith("BM_WorkerCpuBySpacing/"))
    if not rows:
        return
    print()
    print("worker CPU per answer as the host delivers, by spacing (vs the dispatch of the same "
          "answers; target <= 1x)")
    print(f"{'spacing (host)':30} {'spacing':>10} {'dispatch':>10} {'worker':>10} "
          f"{'ratio (lowest..highest)':>26}  {'bare wake-up: woken / waker':>28}  result")
    for (micros, sleeping), found in rows:
        pairs = [(run["worker_cpu_ns"], run["dispatch_ns"]) for run in found
                 if "worker_cpu_ns" in run and "dispatch_ns" in run]
        if not pairs:
            continue
        ratios = [worker / dispatch for worker, dispatch in pairs if dispatch > 0]
        middle, low, high = spread(ratios)
        worker = statistics.median(p[0] for p in pairs)
        dispatch = statistics.median(p[1] for p in pairs)
        spacing = statistics.median(run.get("spacing_ns", 0) for run in found)
        woken = [run["woken_cpu_ns"] for run in found if "woken_cpu_ns" in run]
        waking = [run["waking_ns"] for run in found if "waking_ns" in run]
        bare = (f"{show_ns(statistics.median(woken))} / {show_ns(statistics.median(waking))}"
                if woken and waking else "")
        label = ("back to back" if micros == 0 else f"every {micros} us") + \
            (", sleeping host" if sleeping else "")
        print(f"{label:30} {show_ns(spacing):>10} {show_ns(dispatch):>10} {show_ns(worker):>10} "
              f"{f'{middle:.2f}x ({low:.2f}..{high:.2f})':>26}  {bare:>28}  "
              f"{verdict(middle, 1.0, 'ratio')}")


def print_listener_parts(runs):
    rows = [(label, runs[bench]) for bench, label in LISTENER_PARTS if bench in runs]
    if not rows:
        return
    print()
    print("answer to listener in its two parts, each program run: the MatchAnswer call + from its "
          "return to the listener = the whole, p50 (p99)")
    for label, found in rows:
        for number, run in enumerate(found, 1):
            if "match_ns" not in run:
                continue
            print(f"{label:40} run {number}: {show_ns(run['match_ns']):>9} + "
                  f"{show_ns(run['listener_ns']):>9} = {show_ns(run['ns']):>9}   "
                  f"({show_ns(run['match_p99_ns'])} + {show_ns(run['listener_p99_ns'])}; "
                  f"{show_ns(run['p99_ns'])})")


def print_lookup_cpu(runs):
    rows = [(label, runs[bench]) for bench, label in LOOKUP_CPU if bench in runs]
    if not rows:
        return
    print()
    print("LookupResource, processor time per lookup (polling included): channel thread / caller")
    for label, found in rows:
        channel = [run["channel_cpu_ns"] for run in found if "channel_cpu_ns" in run]
        caller = [run["caller_cpu_ns"] for run in found if "caller_cpu_ns" in run]
        if channel and caller:
            print(f"{label:40} {show_ns(statistics.median(channel)):>10} / "
                  f"{show_ns(statistics.median(caller)):>10}")


def queued(name):
    return int(name.split("/")[1])


def print_task_operations(runs):
    rows = sorted((queued(name), found) for name, found in runs.items()
                  if name.startswith("BM_TaskOperations/"))
    if not rows:
        return
    print()
    print("task operations with N tasks queued, p50 / p99 / p99.9 / slowest (a thousand more "
          "tasks created and sent, then finished)")
    skipped = sorted(name for name in errors if name.startswith("BM_TaskOperations/"))
    empty = dict(rows).get(0)
    for counter, label in TASK_OPERATIONS:
        flat = True
        for count, found in rows:
            medians = [run.get(f"{counter}_ns") for run in found if f"{counter}_ns" in run]
            if not medians:
                continue
            values = [statistics.median(run[f"{counter}_{kind}"] for run in found)
                      for kind in ("ns", "p99_ns", "p999_ns", "max_ns")]
            queue_s = statistics.median(run.get("queue_s", 0) for run in found)
            print(f"{label + f', {count:,} queued':40} " +
                  " / ".join(f"{show_ns(v):>9}" for v in values) + f"   (queued in {queue_s:.2f} s)")
            if empty and count != 0:
                base = statistics.median(run[f"{counter}_ns"] for run in empty)
                if values[0] > FLAT_FACTOR * base:
                    flat = False
        print(f"{label + ': p50 within ' + str(FLAT_FACTOR) + 'x of an empty queue at every length':72}"
              f"{'met' if flat and empty else 'MISSED'}")
    for name in skipped:
        print(f"{name}: not run: {errors[name]}")


def print_churn(runs):
    rows = sorted((queued(name), found) for name, found in runs.items()
                  if name.startswith("BM_DispatchDuringChurn/"))
    if not rows:
        return
    print()
    print("dispatch while another thread creates and finishes tasks (vs the same with it paused), "
          "p50 / p99 / p99.9 / slowest")
    for count, found in rows:
        for phase in ("churn", "paused"):
            values = [statistics.median(run[f"{phase}_{kind}"] for run in found)
                      for kind in ("ns", "p99_ns", "p999_ns", "max_ns")]
            label = f"{count:,} queued, " + ("creating" if phase == "churn" else "paused")
            print(f"{label:40} " + " / ".join(f"{show_ns(v):>9}" for v in values))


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
    print_spacing(runs)
    print_listener_parts(runs)
    print_lookup_cpu(runs)
    print_task_operations(runs)
    print_churn(runs)
    print_tokens(runs)
    print_memory(runs)
    print_instructions(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
