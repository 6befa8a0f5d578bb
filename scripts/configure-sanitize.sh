#!/usr/bin/env bash
# Configures the sanitizer build folder beside a plain build folder, as the
# test command and the soak run both use it:
#   bash scripts/configure-sanitize.sh <plain build folder> [--game-only]
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer with the
# libraries' runtime checks, at -Og with line tables only. -Og, not -O1: the
# same checks, the instrumented libraries compiled in about 38 % less CPU (a
# graphics batch 31 s -> 19 s, a platform batch 42 s -> 26 s), for sanitized
# tests about 3 % slower (0-6 % by group). The data tools, the data they made
# and, where the plain folder is made with Ninja (whose dry run checks, before
# each link, that it is up to date), the plain pass's compiled test code come
# from the plain folder; else the test code compiles here too
# (cmake/KsTests.cmake, KS_TEST_OBJECTS_FROM, says why that is sound).
# --game-only (the soak run, which builds the game alone): the plain folder
# need not hold compiled test code, and none is taken from it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
test_objects=
if [ "${2:-}" != --game-only ] && grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
  test_objects=$build
fi
source "$root/scripts/generator.sh"
cmake -S "$root" -B "${build}-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=ON -DKS_WERROR=ON -DKS_BUILD_BENCH=OFF \
  -DKS_TEST_SHARDS=ON -DKS_DATA_TOOLS="$build/bin" -DKS_DATA_FROM="$build" -DKS_TEST_OBJECTS_FROM="$test_objects" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" >/dev/null
