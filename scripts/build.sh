#!/usr/bin/env bash
# Configures build/ (or $KS_BUILD_DIR) and builds the given targets, or the
# whole tree (game, data, tools, tests, fuzz replay program, benchmarks):
#
#   bash scripts/build.sh [target...]
#
# scripts/run.sh and scripts/test.sh build through this script, so the game,
# the tests and a build of everything share one set of flags and one build
# folder: what one of them compiled, the others reuse. Warnings are errors
# (KS_WERROR=OFF turns that off; changing it recompiles everything).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
source "$root/scripts/generator.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KS_BUILD_TYPE:-RelWithDebInfo} -DKS_WERROR=${KS_WERROR:-ON} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
