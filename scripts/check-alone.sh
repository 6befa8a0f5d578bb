#!/usr/bin/env bash
# Checks that every source and every header compiles on its own, without the
# unity batches the ordinary build compiles in: a syntax-only pass in
# build-check/ (or $KS_CHECK_DIR), warnings as errors, over every header of
# the tree and every source an ordinary build compiles in a batch (those of
# the libraries, the test programs and the fuzz replay program's targets).
# The sources the ordinary builds compile alone already (tools, benchmarks,
# and those kept out of the batches) are left to them. Nothing is linked or run. CI runs it
# beside the test command, at the lowest priority (.ci/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
check=${KS_CHECK_DIR:-$root/build-check}
jobs=${KS_JOBS:-$(nproc)}
source "$root/scripts/generator.sh"
cmake -S "$root" -B "$check" -DKS_CHECK_ALONE=ON -DKS_WERROR=ON -DKS_BUILD_BENCH=ON >/dev/null
# Keep going: every file that fails is listed, not only the first (-k for
# make, -k 0 for Ninja; the folder keeps the generator it was made with).
keep_going=(-k)
grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$check/CMakeCache.txt" && keep_going=(-k 0)
cmake --build "$check" -j "$jobs" -- "${keep_going[@]}"
echo "check-alone: every source and header compiles on its own"
