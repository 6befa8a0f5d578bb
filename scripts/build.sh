#!/usr/bin/env bash
# Configures build/ (or $KS_BUILD_DIR) and builds the given targets, or the
# whole tree (game, data, tools, tests, fuzz replay program, benchmarks):
#
#   bash scripts/build.sh [target...]
#
# scripts/run.sh and scripts/test.sh build through this script, so the game,
# the tests and a build of everything share one set of flags and one build
# folder: what one of them compiled, the others reuse. Warnings stay
# warnings in a user's build; the test command and CI set KS_WERROR=ON to
# make them errors (changing it recompiles what the compiler cache does not
# hold yet, the first time for each setting).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
source "$root/scripts/generator.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KS_BUILD_TYPE:-RelWithDebInfo} -DKS_WERROR=${KS_WERROR:-OFF} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
