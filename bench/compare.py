#!/usr/bin/env python3
"""Ours against a peer, from one run of a benchmark program.

    python3 bench/compare.py build/bin/bench_engine --pair OURS:PEER [--pair ...]
                             [--reps 7] [--cpus 4-6] [--filter REGEX] [--time auto|real|cpu]
    python3 bench/compare.py NEW_PROGRAM --against OLD_PROGRAM --filter REGEX [...]

Runs the program once, from its own folder (the engine benchmarks read
bin/data/), with every repetition interleaved in random order
(--benchmark_enable_random_interleaving), so that a drift of the machine's
speed falls on both sides alike. Each --pair names two benchmark families;
their rows are matched by the arguments after the family's name
("BM_RouteSearch/shape:0/nodes:500" with "BM_RouteSearch_Boost/shape:0/nodes:500");
a pair may also name two whole rows ("BM_A/0:BM_B", or "A B" when the
names hold colons: "Sound/x/standin/iterations:1 Sound/x/openal/iterations:1").
For each pair it prints both sides' minimum and median time with the
number of repetitions each side ran, and the ratio ours / peer as the
ratio of the minima and the ratio of the medians; the heading gives the
repetitions run (and those asked for) and the load average before and
after the run. Each row is read in the time
the benchmark registers it in (--time auto, the default): real time for a
row registered with UseRealTime() (its name ends in "/real_time": the rows
that wait for the rasterizer's threads), CPU time for the others; --time
real or cpu reads one column for every row (the CPU column of a row
registered with MeasureProcessCPUTime(), "/process_time" in its name, is
every thread's). A row that skipped with an error (a failed check of
either side's answers) gets no ratio: every such row the run holds,
paired or not, is printed with its message, on the standard output among
the rows and again on the standard error after them, and the exit status
is 1; so is a program that ends with a failure or writes no results.
The filter defaults to every family named in the pairs.

With --against, the same rows of two builds of a program (a change's
after and before): the two programs run in turn, one repetition each, as
many times as --reps says, and each row is paired with the row of the same
name ("ours" the first program, "peer" the second).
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


def run_program(program, filt, reps, args):
    """Runs the program once; (None or why it failed, its benchmark rows)."""
    program = os.path.abspath(program)
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    cmd = [
        program,
        "--benchmark_filter=" + filt,
        "--benchmark_repetitions=%d" % reps,
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_out_format=json",
        "--benchmark_out=" + out_path,
    ]
    if args.min_time:
        cmd.append("--benchmark_min_time=" + args.min_time)
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    run = subprocess.run(cmd, cwd=os.path.dirname(program), stdout=subprocess.DEVNULL)
    try:
        with open(out_path) as f:
            rows = json.load(f)["benchmarks"]
    except (OSError, ValueError, KeyError) as e:
        rows, why = [], "%s wrote no results (%s)" % (os.path.basename(program), e)
    else:
        why = None
    finally:
        if os.path.exists(out_path):
            os.unlink(out_path)
    if why is None and run.returncode != 0:
        why = "%s ended with status %d" % (os.path.basename(program), run.returncode)
    return why, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("--pair", action="append", default=[], help="OURS:PEER benchmark family names")
    ap.add_argument("--against", help="a second program whose same rows are the peer's")
    ap.add_argument("--reps", type=int, default=7)
    ap.add_argument("--cpus", help="taskset cpu list for the run")
    ap.add_argument("--filter", help="--benchmark_filter (default: the paired families)")
    ap.add_argument("--time", choices=["auto", "real", "cpu"], default="auto")
    ap.add_argument("--min-time", help="--benchmark_min_time")
    args = ap.parse_args()

    if not args.pair and not (args.against and args.filter):
        ap.error("give --pair, or --against with --filter")
    # "OURS:PEER", or "OURS PEER" for row names that hold a colon themselves.
    pairs = [tuple(p.split(None, 1) if " " in p else p.split(":", 1)) for p in args.pair]
    names = sorted({n for p in pairs for n in p})
    filt = args.filter or "^(" + "|".join(re.escape(n) for n in names) + ")(/|$)"
    load_before = open("/proc/loadavg").read().split()[:3]
    failures = []  # what failed, in order: the programs' own failures, then the rows' checks
    if args.against:
        runs = []
        for _ in range(args.reps):
            for side, program in (("ours", args.program), ("peer", args.against)):
                why, rows = run_program(program, filt, 1, args)
                if why and why not in failures:
                    failures.append(why)
                runs.append((side, rows))
        benchmarks = [dict(b, run_name=side + ":" + b["run_name"]) for side, rows in runs for b in rows]
        seen = sorted({family(b["run_name"].split(":", 1)[1])[0] for b in benchmarks})
        pairs = [("ours:" + n, "peer:" + n) for n in seen]
        program = os.path.basename(args.program) + " against " + os.path.basename(args.against)
    else:
        why, benchmarks = run_program(args.program, filt, args.reps, args)
        if why:
            failures.append(why)
        program = os.path.basename(args.program)
    load_after = open("/proc/loadavg").read().split()[:3]

    def column(name):
        if args.time != "auto":
            return args.time
        return "real" if name.endswith("/real_time") or name.endswith("/manual_time") else "cpu"

    times = {}
    errors = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        if b.get("error_occurred"):
            # The first message a row gave; a row that failed in any repetition is not compared.
            errors.setdefault(name, b.get("error_message") or "error")
            continue
        # Every time in microseconds, whatever unit each row reports in.
        times.setdefault(name, []).append(b[column(name) + "_time"] * SCALE[b.get("time_unit", "ns")])

    # The repetitions each row ran, which a count fixed in the benchmark's own
    # code would make differ from --reps.
    ran = sorted({len(t) for t in times.values()})
    counts = "%d" % ran[0] if len(ran) == 1 else "%d-%d" % (ran[0], ran[-1]) if ran else "no"
    print("%s, %s interleaved repetitions run (%d asked), %s time, load %s before, %s after%s" %
          (program, counts, args.reps, args.time, " ".join(load_before), " ".join(load_after),
           ", cpus " + args.cpus if args.cpus else ""))
    shown = set()
    for ours_family, peer_family in pairs:
        # A pair of whole row names, or of families whose rows match by their arguments.
        if ours_family in times or ours_family in errors:
            matched = [(ours_family, peer_family)]
        else:
            rests = sorted({family(n)[1] for n in list(times) + list(errors) if family(n)[0] == ours_family})
            matched = [(ours_family + ("/" + r if r else ""), peer_family + ("/" + r if r else "")) for r in rests]
        if not matched:
            matched = [(ours_family, peer_family)]
        for a, b in matched:
            if a in errors or b in errors or a not in times or b not in times:
                why = "; ".join("%s FAILED its check: %s" % (n, errors[n]) for n in (a, b) if n in errors)
                why = why or "%s has no rows" % (a if a not in times else b)
                print("%s vs %s: NOT COMPARED, %s" % (a, b, why))
                shown.update((a, b))
                if not any(n in errors for n in (a, b)):
                    failures.append("%s vs %s: %s" % (a, b, why))
                continue
            ta, tb = times[a], times[b]
            print("%-60s %s ours min %10.3f med %10.3f us (%d) | peer min %10.3f med %10.3f (%d) | "
                  "ours/peer min %.2f med %.2f" %
                  (a, column(a), min(ta), statistics.median(ta), len(ta), min(tb), statistics.median(tb), len(tb),
                   min(ta) / min(tb), statistics.median(ta) / statistics.median(tb)))
    # Every row whose check failed, whether a pair named it or not.
    for n in sorted(errors):
        if n not in shown:
            print("%s: FAILED its check: %s" % (n, errors[n]))
    failures += ["%s FAILED its check: %s" % (n, errors[n]) for n in sorted(errors)]
    for why in failures:
        print("compare.py: %s" % why, file=sys.stderr)
    if failures:
        print("compare.py: %d failure(s); no ratio is given for a row that failed" % len(failures), file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
