#!/usr/bin/env bash
# The test command: installs what is missing, then runs every test twice.
#
# 1. The plain pass builds, in build/ (scripts/build.sh: the flags and folder
#    scripts/run.sh uses, warnings as errors), what the tests need and no
#    more: the test programs, the fuzz replay program, the game and its data
#    (target ks_tests; the benchmarks are built by scripts/build.sh and by
#    CI). Then CTest runs every test in parallel, each test program's tests
#    in a few groups, one process per group (KS_TEST_SHARDS, see
#    cmake/KsTests.cmake: starting a process that draws costs more than
#    most tests); the tests that run the built game, and those that choose
#    the sound output, run one process each. Afterwards build/ lists one
#    CTest test per GoogleTest test again (`ctest -R Suite.Test`).
# 2. The sanitizer pass builds the same in build-sanitize/ with
#    AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer and the
#    libraries' runtime checks, at -O1 with line tables only, taking the
#    programs that assemble the sample data from the plain pass. CTest runs
#    every test again, in the same groups (under the sanitizers the leak
#    check at a process's exit costs more too).
#    KS_SKIP_SANITIZE=1 skips this pass.
#
# KS_JOBS sets the parallel jobs of both builds and both test runs (default:
# the cores this process may use). Each step prints "test: <step> took <wall>
# s, CPU <user+sys> s".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/step-time.sh"
KS_STEP_PREFIX=test
bash "$root/scripts/install-deps.sh"
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}

ks_step "plain build" bash "$root/scripts/build.sh" ks_tests
# Only which tests CTest lists changes: nothing is compiled or linked again.
trap 'cmake -S "$root" -B "$build" -DKS_TEST_SHARDS=OFF >/dev/null' EXIT
cmake -S "$root" -B "$build" -DKS_TEST_SHARDS=ON >/dev/null
ks_step "plain tests" bash -c 'cd "$1" && ctest --output-on-failure -j "$2"' - "$build" "$jobs"

if [ "${KS_SKIP_SANITIZE:-0}" != "1" ]; then
  asan=${build}-sanitize
  cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=ON -DKS_WERROR=ON -DKS_BUILD_BENCH=OFF \
    -DKS_TEST_SHARDS=ON -DKS_DATA_TOOLS="$build/bin" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  ks_step "sanitizer build" cmake --build "$asan" -j "$jobs" --target ks_tests
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
  # The leak checker stops every thread of a process to scan it; the software
  # rasterizer's worker threads can make that scan fail, so it draws on the
  # calling thread here.
  export LP_NUM_THREADS=0
  # Mesa's shader cache writes from a thread of its own, which crashes the
  # leak checker's scan the same way.
  export MESA_SHADER_CACHE_DISABLE=true
  ks_step "sanitizer tests" bash -c 'cd "$1" && ctest --output-on-failure -j "$2"' - "$asan" "$jobs"
fi
