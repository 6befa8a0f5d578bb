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
#    libraries' runtime checks, at -Og with line tables only, taking the
#    sample data the plain pass assembled and its programs that assemble
#    it (the level builder's tests run it) from the plain pass. It compiles
#    no test code: its test programs link the plain pass's compiled test
#    code (the test programs' own sources and the shared fixtures) with its
#    own instrumented libraries, read first so that library code keeps its
#    own instrumented copies of the inline code it shares with the tests
#    (cmake/KsTests.cmake, KS_TEST_OBJECTS_FROM, says why that is sound).
#    What that gives up is the instrumentation of the test code itself: a
#    test's own out-of-bounds access or undefined behaviour is no longer
#    reported in this pass. The libraries, the game and their inline code
#    are checked as before, and the whole heap is still the sanitizer's: a
#    library writing past a test's buffer is still caught, and a leak
#    anywhere still reported. The fuzz replay program compiles here as
#    before. CTest runs every test again, in the same groups (under the
#    sanitizers the leak check at a process's exit costs more too).
#    KS_SKIP_SANITIZE=1 skips this pass.
#
# KS_JOBS sets the parallel jobs of both builds and both test runs (default:
# the cores this process may use). Each step prints "test: <step> took <wall>
# s, CPU <user+sys> s".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/step-time.sh"
KS_STEP_PREFIX=test
# Warnings are errors in both passes (a user's build only warns).
export KS_WERROR=ON
bash "$root/scripts/install-deps.sh"
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
# Both build folders are made for Ninja where it is installed.
source "$root/scripts/generator.sh"
# Mesa's shader cache, in a folder of the plain build for both passes: the
# plain pass fills it, the sanitizer pass draws the same shaders and reads
# them from it (compiling them under the sanitizers was about a quarter of a
# sanitized run), and the command's time does not depend on what this
# machine cached before.
export MESA_SHADER_CACHE_DIR=$build/mesa-shader-cache

sanitize=1
[ "${KS_SKIP_SANITIZE:-0}" = "1" ] && sanitize=0
asan=${build}-sanitize
# The two passes overlap where one alone leaves a core idle. After a change
# to one source, each build compiles one batch on one core and links; the
# test runs keep every core busy until their last long test. So, where the
# sanitizer build is configured already (every run but the first), its
# libraries compile beside the plain build, and its build (the rest of it:
# data, programs, links) runs beside the plain tests. A first run builds it
# after the plain tests instead: its whole compile beside them took longer
# than the two one after the other (on two cores: 257 s against 232 s; the
# compiles' CPU grew by a quarter). Its tests come last either way, when the
# plain pass has filled Mesa's shader cache. Each step runs in its own shell
# so that the CPU it prints is its own.
ks_bg_pids=()
ks_bg_logs=()
ks_kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do ks_kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
ks_bg_stop() {
  local pid
  for pid in "${ks_bg_pids[@]}"; do ks_kill_tree "$pid"; done
}
# ks_fg <step> <command...>: the step in a shell of its own, whose CPU
# figure counts only what that shell ran.
ks_fg() {
  ( ks_step_times=$(mktemp); trap 'rm -f "$ks_step_times"' EXIT; ks_step "$@" )
}
# ks_bg <log> <step> <command...>: the same in the background, its output in
# <log> until it is waited for (ks_bg_wait).
ks_bg() {
  local log=$1
  shift
  ks_fg "$@" >"$log" 2>&1 &
  ks_bg_pids+=("$!")
  ks_bg_logs+=("$log")
}
# Waits for the background steps, prints their output and fails if one did.
ks_bg_wait() {
  local i status=0
  for i in "${!ks_bg_pids[@]}"; do
    wait "${ks_bg_pids[$i]}" || status=$?
    cat "${ks_bg_logs[$i]}"
    rm -f "${ks_bg_logs[$i]}"
  done
  ks_bg_pids=()
  ks_bg_logs=()
  return $status
}
trap 'ks_bg_stop; cmake -S "$root" -B "$build" -DKS_TEST_SHARDS=OFF >/dev/null 2>&1 || true; rm -f "$ks_step_times"' EXIT

overlap=0
if [ $sanitize = 1 ] && [ -f "$asan/CMakeCache.txt" ]; then
  overlap=1
  # Only a head start: whatever this cannot do (a configuration that needs
  # the plain build's new programs first) the sanitizer build does below.
  ks_bg "$(mktemp)" "sanitizer libraries beside the plain build" \
    bash -c 'cmake --build "$1" -j "$2" --target engine graphics platform rigidbody >/dev/null 2>&1 || true' - "$asan" "$jobs"
fi
ks_fg "plain build" bash "$root/scripts/build.sh" ks_tests
ks_bg_wait
# Only which tests CTest lists changes: nothing is compiled or linked again.
cmake -S "$root" -B "$build" -DKS_TEST_SHARDS=ON >/dev/null
if [ $overlap = 1 ]; then
  bash "$root/scripts/configure-sanitize.sh" "$build"
  ks_bg "$(mktemp)" "sanitizer build" cmake --build "$asan" -j "$jobs" --target ks_tests
fi
# glibc.malloc.hugetlb=1: glibc's allocator asks the kernel for huge pages
# for its heap (where the system leaves them to the program's advice, as
# Debian does), so a process touching fresh heap takes one fault per 2 MB
# instead of one per 4 KB page. The game and the GL driver allocate and free
# a lot while a level loads and draws, and every test that starts the game
# pays those faults again. The heap's contents and what the tests check do
# not change. Plain game run of the sample map, 300 frames: page faults
# 17.6k -> 4.5k, 0.66 s -> 0.47 s; the whole plain CTest on two cores: CPU
# (user+system) 303 s -> 243 s. The sanitizer pass has its own allocator,
# which this setting does not reach.
GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1 \
  ks_fg "plain tests" bash -c 'cd "$1" && ctest --output-on-failure -j "$2"' - "$build" "$jobs"
ks_bg_wait

if [ $sanitize = 1 ]; then
  if [ $overlap = 0 ]; then
    bash "$root/scripts/configure-sanitize.sh" "$build"
    ks_fg "sanitizer build" cmake --build "$asan" -j "$jobs" --target ks_tests
  fi
  # The sanitizers' run-time options (scripts/sanitizer-env.sh says why each).
  source "$root/scripts/sanitizer-env.sh"
  ks_fg "sanitizer tests" bash -c 'cd "$1" && ctest --output-on-failure -j "$2"' - "$asan" "$jobs"
fi
