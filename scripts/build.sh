#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $KS_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
# KS_WERROR=ON (set by the test script) turns warnings into errors.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KS_BUILD_TYPE:-RelWithDebInfo} -DKS_WERROR=${KS_WERROR:-OFF} >/dev/null
cmake --build "$build" -j "$jobs"
