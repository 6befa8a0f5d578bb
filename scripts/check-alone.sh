#!/usr/bin/env bash
# Checks that every source and every header compiles on its own, without the
# unity batches the ordinary build compiles in: a syntax-only pass over the
# whole tree (libraries, tests, fuzz targets, benchmarks, tools) in
# build-check/ (or $KS_CHECK_DIR), warnings as errors. Nothing is linked or
# run. CI runs it after the test command (.ci/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
check=${KS_CHECK_DIR:-$root/build-check}
jobs=${KS_JOBS:-$(nproc)}
cmake -S "$root" -B "$check" -DKS_CHECK_ALONE=ON -DKS_WERROR=ON -DKS_BUILD_BENCH=ON >/dev/null
# -k: every file that fails is listed, not only the first.
cmake --build "$check" -j "$jobs" -- -k
echo "check-alone: every source and header compiles on its own"
