#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the tests
# again with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# and runs them once more (KS_SKIP_SANITIZE=1 skips that second pass); that
# pass builds only the programs CTest runs. Both builds treat warnings as
# errors; the sanitizer build also compiles in the libraries' runtime checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
KS_WERROR=ON bash "$root/scripts/build.sh"
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
(cd "$build" && ctest --output-on-failure -j "$jobs")

if [ "${KS_SKIP_SANITIZE:-0}" != "1" ]; then
  asan=${build}-sanitize
  # -O1 with line tables only keeps this second build cheap; the sanitizers'
  # reports still name the function and line of every frame.
  cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=ON -DKS_WERROR=ON -DKS_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  cmake --build "$asan" -j "$jobs" --target ks_tests
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
  # The leak checker stops every thread of a process to scan it; the software
  # rasterizer's worker threads can make that scan fail, so it draws on the
  # calling thread here.
  export LP_NUM_THREADS=0
  (cd "$asan" && ctest --output-on-failure -j "$jobs")
fi
