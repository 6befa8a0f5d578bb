#!/usr/bin/env python3
"""Ours against a peer, from one run of a benchmark program.

    python3 bench/compare.py build/bin/bench_engine --pair OURS:PEER [--pair ...]
                             [--reps 7] [--cpus 4-6] [--filter REGEX] [--time real|cpu]

Runs the program once, from its own folder (the engine benchmarks read
bin/data/), with every repetition interleaved in random order
(--benchmark_enable_random_interleaving), so that a drift of the machine's
speed falls on both sides alike. Each --pair names two benchmark families;
their rows are matched by the arguments after the family's name
("BM_RouteSearch/shape:0/nodes:500" with "BM_RouteSearch_Boost/shape:0/nodes:500").
For each pair it prints both sides' minimum and median time and the ratio
ours / peer as the ratio of the minima and the ratio of the medians, and
the load average before and after the run. A row that skipped with an error
(a failed check of either side's result) is printed as such and makes the
exit status 1. The filter defaults to every family named in the pairs.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile


SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def family(name):
    base, _, rest = name.partition("/")
    return base, rest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("--pair", action="append", required=True, help="OURS:PEER benchmark family names")
    ap.add_argument("--reps", type=int, default=7)
    ap.add_argument("--cpus", help="taskset cpu list for the run")
    ap.add_argument("--filter", help="--benchmark_filter (default: the paired families)")
    ap.add_argument("--time", choices=["real", "cpu"], default="real")
    ap.add_argument("--min-time", help="--benchmark_min_time")
    args = ap.parse_args()

    pairs = [tuple(p.split(":", 1)) for p in args.pair]
    names = sorted({n for p in pairs for n in p})
    filt = args.filter or "^(" + "|".join(re.escape(n) for n in names) + ")(/|$)"
    program = os.path.abspath(args.program)
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    cmd = [
        program,
        "--benchmark_filter=" + filt,
        "--benchmark_repetitions=%d" % args.reps,
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_out_format=json",
        "--benchmark_out=" + out_path,
    ]
    if args.min_time:
        cmd.append("--benchmark_min_time=" + args.min_time)
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    load_before = open("/proc/loadavg").read().split()[:3]
    run = subprocess.run(cmd, cwd=os.path.dirname(program), stdout=subprocess.DEVNULL)
    load_after = open("/proc/loadavg").read().split()[:3]
    with open(out_path) as f:
        data = json.load(f)
    os.unlink(out_path)

    key = args.time + "_time"
    times = {}
    errors = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        # Every time in microseconds, whatever unit each row reports in.
        times.setdefault(name, []).append(b[key] * SCALE[b.get("time_unit", "ns")])

    print("%s, %d interleaved repetitions, %s time, load %s before, %s after%s" %
          (os.path.basename(program), args.reps, args.time, " ".join(load_before), " ".join(load_after),
           ", cpus " + args.cpus if args.cpus else ""))
    failed = run.returncode != 0
    for ours_family, peer_family in pairs:
        rows = sorted({family(n)[1] for n in list(times) + list(errors) if family(n)[0] == ours_family})
        for rest in rows:
            a = ours_family + ("/" + rest if rest else "")
            b = peer_family + ("/" + rest if rest else "")
            if a in errors or b in errors or a not in times or b not in times:
                print("%s vs %s: not compared (%s)" % (a, b, errors.get(a) or errors.get(b) or "no peer row"))
                failed = True
                continue
            ta, tb = times[a], times[b]
            print("%-60s ours min %10.3f med %10.3f us | peer min %10.3f med %10.3f | ours/peer min %.2f med %.2f" %
                  (a, min(ta), statistics.median(ta), min(tb), statistics.median(tb), min(ta) / min(tb),
                   statistics.median(ta) / statistics.median(tb)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
