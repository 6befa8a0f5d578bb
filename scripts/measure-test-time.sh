#!/usr/bin/env bash
# Measures how long CI's run (.ci/run: the format check, the test command
# with both its passes, then the benchmarks' build and the compile-alone
# check) takes on a clean clone, cold and warm, on a fixed set of cores:
#
#   bash scripts/measure-test-time.sh [options]
#     --source <repo>   repository to clone (default: the one holding this script)
#     --rev <commit>    commit to check out (default: the source's HEAD)
#     --cores <list>    cores given to taskset (default: 0,1)
#     --touch <file>    the source changed for the warm pass (default:
#                       graphics/core/gxmemory.cpp, which every program links)
#     --cold-only       skip the warm pass
#     --keep            keep the clone, its build folders and the cache
#
# The report gives, per run, the wall time and the CPU time (user + system of
# everything the run ran, which shows the work whatever else ran), in all and
# per step: .ci/run's steps ("ci: ...") and the test command's own ("test:
# plain build", "plain tests", "sanitizer build", "sanitizer tests"). The
# builds are profiled (KS_TIME_LOG, cmake/time-step.sh): the report adds the
# CPU time per build folder of compiles, links and custom steps (the data
# assembly), the targets that compiled longest, the links, and the CTest
# tests that took longest in each pass. Wall estimate on two quiet cores:
# the CPU time over two, which holds while both cores have work (a single
# link or a slow test alone at the end of a pass makes it longer).
#
# Cold: the clone is built with an empty compiler cache (CCACHE_DIR is a new
# empty folder). Warm: one line of code is added to one source of that clone
# and the test command runs again, on the same build folders and cache. Both
# runs are `CI=true taskset -c <cores> bash .ci/run`; either failing fails the
# script. The report also gives the machine's load average
# (1 minute) at start and end and its mean and highest figure sampled every
# 10 s during the run, the number of tests each CTest pass ran and the disk
# the build folders took. Logs: <work>/cold.log and <work>/warm.log (the work
# folder is printed and removed at the end unless --keep is given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_repo=$root
rev=
cores=0,1
touch_file=graphics/core/gxmemory.cpp
warm=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_repo=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --touch) touch_file=$2; shift 2 ;;
    --cold-only) warm=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "measure-test-time: unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in taskset /usr/bin/time; do
  command -v $tool >/dev/null || { echo "measure-test-time: $tool is needed (util-linux, time)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/ks-measure-XXXXXX)
clone=$work/clone
cleanup() {
  [ -n "${sampler:-}" ] && kill "$sampler" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
git clone -q "$source_repo" "$clone"
[ -z "$rev" ] || git -C "$clone" checkout -q "$rev"
export CCACHE_DIR=$work/ccache
mkdir -p "$CCACHE_DIR"

load1() { cut -d' ' -f1 /proc/loadavg; }

# run_pass <name>: runs the test command, samples the load, prints a line.
run_pass() {
  local name=$1 log=$work/$1.log samples=$work/$1.load
  : >"$samples"
  (while true; do load1 >>"$samples"; sleep 10; done) &
  sampler=$!
  local load_start start status=0
  load_start=$(load1)
  start=$SECONDS
  # CPU time (user + system, of the command and everything it waited for)
  # goes to a file of its own: it shows the work done whatever else the
  # machine was doing, which the wall time does not.
  # The build folders keep the log's path in every compile's command line:
  # both passes log to one file (a path of each pass's own would change every
  # command line, and the warm pass would compile everything again), copied
  # to <name>.steps afterwards.
  : >"$work/steps"
  (cd "$clone" && CI=true KS_TIME_LOG="$work/steps" /usr/bin/time -f '%U %S' -o "$work/$name.cpu" \
    taskset -c "$cores" bash .ci/run) >"$log" 2>&1 || status=$?
  cp "$work/steps" "$work/$name.steps"
  local took=$((SECONDS - start))
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  sampler=
  local load_end stats tests cpu steps
  load_end=$(load1)
  cpu=$(awk 'NF == 2 { printf "%.0f", $1 + $2 }' "$work/$name.cpu" 2>/dev/null)
  stats=$(awk '{ s += $1; if ($1 > m) m = $1; n++ } END { if (n) printf "mean %.2f, highest %.2f", s / n, m }' "$samples")
  tests=$(grep -E 'tests passed|tests failed' "$log" | sed -E 's/^[0-9]+% tests passed, //' | paste -sd ';' -)
  # .ci/run's steps: the format check, the test command, then CI's own checks.
  steps=$(grep -E '^ci: .* took [0-9]+ s' "$log" | sed -E 's/^ci: //' | paste -sd ';' -)
  printf '%s: %s, wall %dm%02ds (%d s: %s), CPU %s s; load average %s at start, %s at end, %s; tests: %s\n' \
    "$name" "$([ $status = 0 ] && echo green || echo "FAILED ($status)")" \
    $((took / 60)) $((took % 60)) "$took" "${steps:-no steps printed}" "${cpu:-?}" \
    "$load_start" "$load_end" "$stats" "${tests:-none found}" | tee -a "$work/report"
  profile "$name" | tee -a "$work/report"
  if [ $status != 0 ]; then
    tail -40 "$log"
    return 1
  fi
}

# profile <name>: where the run's time went, from its log and build profile.
profile() {
  local name=$1 sums
  grep -E '^test: .* took' "$work/$name.log" | sed "s/^/  $name /" || true
  sums=$(awk -v clone="$clone/" '
    { sub(clone, "", $4); split($4, p, "/"); dir = p[1]
      if ($1 == "compile") {
        t = $4
        if (match(t, /CMakeFiles\/[^\/]+\.dir/)) t = substr(t, RSTART + 11, RLENGTH - 15)
        tgt[dir " " t] += $2
      }
      if ($1 == "link") { n = $4; sub(/.*\//, "", n); lk[dir " " n] += $2 }
      cpu[dir " " $1] += $2; cnt[dir " " $1]++ }
    END {
      for (k in cpu) printf "S %s: %d steps, CPU %.0f s\n", k, cnt[k], cpu[k]
      for (k in tgt) printf "C %.0f %s\n", tgt[k], k
      for (k in lk) printf "L %.1f %s\n", lk[k], k
    }' "$work/$name.steps")
  grep '^S' <<<"$sums" | sort | sed "s/^S/  $name/" || true
  grep '^C' <<<"$sums" | sort -k2 -rn | head -20 | awk -v r="$name" '{ printf "  %s compile CPU %s s: %s %s\n", r, $2, $3, $4 }'
  grep '^L' <<<"$sums" | sort -k2 -rn | head -20 | awk -v r="$name" '{ printf "  %s link CPU %s s: %s %s\n", r, $2, $3, $4 }'
  for d in build build-sanitize; do
    [ -f "$clone/$d/Testing/Temporary/CTestCostData.txt" ] || continue
    awk 'NF == 3 { print $3, $1 }' "$clone/$d/Testing/Temporary/CTestCostData.txt" | sort -rn | head -12 |
      awk -v r="$name" -v d="$d" '{ printf "  %s %s slowest test: %.1f s %s\n", r, d, $1, $2 }'
  done
}

echo "measuring $(git -C "$clone" log -1 --format='%h %s') on cores $cores ($(nproc --all) on the machine); work folder $work"
uptime
status=0
run_pass cold || status=1
if [ $status = 0 ] && [ "$warm" = 1 ]; then
  [ -f "$clone/$touch_file" ] || { echo "measure-test-time: $touch_file not found" >&2; exit 2; }
  # A line of code (not a comment) so the compiler cache cannot answer it.
  echo "[[maybe_unused]] static const int ks_measure_touch_$$ = $RANDOM;" >>"$clone/$touch_file"
  run_pass warm || status=1
fi
for d in build build-sanitize build-check; do
  [ -d "$clone/$d" ] && echo "disk: $d $(du -sh "$clone/$d" | cut -f1)" | tee -a "$work/report"
done
echo "disk: compiler cache $(du -sh "$CCACHE_DIR" | cut -f1)" | tee -a "$work/report"
exit $status
