#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one, starting
# from its seeds (fuzz/corpus/<target>/) and from the corpus that earlier runs
# evolved (build-fuzz/corpus/<target>/, kept between runs; new inputs go there).
#
#   tools/fuzz.sh [seconds] [target...]      (default: 60 s, every target)
#
# Environment:
#   KS_FUZZ_RUNS=N      also stop a target after N executions
#   KS_FUZZ_TIMEOUT=N   seconds one input may take before it counts as a
#                       finding (default 10; a loaded machine needs more:
#                       the limit is wall-clock time)
#   KS_FUZZ_PARALLEL=N  run N targets at once (default 1)
#   KS_FUZZ_BUILD=dir   build folder (default build-fuzz/)
#   KS_JOBS=N           parallel compile jobs (default: all cores)
#
# Any finding fails its target: a crash, an AddressSanitizer or
# UndefinedBehaviorSanitizer report (undefined behaviour is built not to
# recover), a leak, a timeout or running out of memory. The input that found
# it is copied into fuzz/corpus/<target>/ as a regression seed, which the
# corpus-replay tests then run in every build. A target that fuzzes nothing
# fails too, with no input kept: one whose setup failed (FAILED(setup): it
# ends at its first input) and one in which no input reached its reader
# (FAILED(nothing read)); fuzz/fuzz_target.h says how a target tells. One target's finding does not
# stop the others; the script ends nonzero when any target failed. Each
# target's full output is kept in build-fuzz/logs/<target>.log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
build=${KS_FUZZ_BUILD:-$root/build-fuzz}
parallel=${KS_FUZZ_PARALLEL:-1}

bash "$root/scripts/install-deps.sh" fuzz || exit 1
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd "$root/fuzz" && ls */*.cpp | xargs -n1 basename | sed 's/\.cpp$//' | sort))
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}" "${build_targets[@]}" >"$build/fuzz-build.log" 2>&1 || {
  tail -30 "$build/fuzz-build.log"
  echo "fuzz targets did not build (log: $build/fuzz-build.log)"
  exit 1
}
mkdir -p "$build/logs" "$build/results"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Leaks inside system libraries we call (scripts/lsan.supp; never our own code).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Runs one target; writes "name executions seconds corpus result" to
# results/<name>.
run_one() {
  local t=$1
  local corpus=$build/corpus/$t seeds=$root/fuzz/corpus/$t artifacts=$build/artifacts/$t
  local log=$build/logs/$t.log
  mkdir -p "$corpus" "$seeds"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  local limits=(-max_total_time="$secs")
  [ -n "${KS_FUZZ_RUNS:-}" ] && limits+=(-runs="$KS_FUZZ_RUNS")
  local start=$SECONDS status
  (cd "$build/bin" && "./fuzz_$t" "${limits[@]}" -timeout="${KS_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds") >"$log" 2>&1
  status=$?
  local took=$((SECONDS - start))
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  local size
  size=$(find "$corpus" -type f | wc -l)
  local result=ok
  # A sanitizer report fails the target even if the process got past it.
  if grep -q '^fuzz target setup failed: ' "$log"; then
    result="FAILED(setup)"
  elif grep -q '^fuzz target: no input reached the reader' "$log"; then
    result="FAILED(nothing read)"
  elif [ $status -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    result=FAILED
    local found=0
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      cp "$a" "$seeds/$(basename "$a")"
      echo "fuzz_$t: kept $(basename "$a") in fuzz/corpus/$t/" >>"$log"
      found=1
    done
    [ $found -eq 1 ] && result="FAILED(seed kept)"
  fi
  echo "$t ${execs:-0} $took $size $result" >"$build/results/$t"
  echo "== fuzz_$t: $result, ${execs:-0} runs in ${took}s, corpus $size (log: $log)"
  if [ "$result" != ok ]; then
    grep -E -A12 'ERROR: |runtime error:|^fuzz target' "$log" | head -40
  fi
}

for t in "${targets[@]}"; do
  rm -f "$build/results/$t"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  run_one "$t" &
done
wait

failed=0
echo
printf '%-22s %12s %8s %8s  %s\n' target executions seconds corpus result
for t in "${targets[@]}"; do
  if [ -f "$build/results/$t" ]; then
    read -r name execs took size result <"$build/results/$t"
    printf '%-22s %12s %8s %8s  %s\n' "$name" "$execs" "$took" "$size" "$result"
    [ "$result" = ok ] || failed=1
  else
    printf '%-22s %12s %8s %8s  %s\n' "$t" - - - "did not run"
    failed=1
  fi
done
exit $failed
