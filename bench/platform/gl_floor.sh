#!/usr/bin/env bash
# The floor the rasterizer sets for a headless run: the run's OpenGL calls
# recorded with apitrace and replayed alone with eglretrace --benchmark. The
# run's own frame time over the replay's is what the game, the graphics
# library and the Direct3D 9 stand-in add to the rasterizer's work.
#
# Loading (textures, programs, buffers) is left out on both sides: each side
# runs N and 2N frames of the same replayable run (fixed frame time), and a
# frame counts (time of 2N - time of N) / N. The four runs are repeated R
# times, in turn (game N, game 2N, replay N, replay 2N, then again), and the
# figures are the minimum and the median of the R samples: each side's time
# a frame, and the ratio of each round's two.
#
#   bash bench/platform/gl_floor.sh [--rounds R] [N]        (defaults 5, 150)
#   bash bench/platform/gl_floor.sh --mission M [--rounds R] [N]
#   bash bench/platform/gl_floor.sh --demo FILE [--rounds R] [N]
#
# Without an option: the sample level's developer start (scripts/run.sh's:
# crates, the camera path and the crowd). --mission M: a developer start of
# sample mission M (the mission's people, their fights, the HUD and the
# sound; e.g. mission 9, where two squads fight from the start). --demo FILE:
# the input script FILE (e.g. data/demos/mission01.ksi) from the main menu,
# as a player would go (2N must stay within the script's frames). The game
# is built through scripts/build.sh (its build folder and type, KS_BUILD_DIR
# and KS_BUILD_TYPE, and KS_JOBS jobs, 3 unless set: the machine is shared);
# apitrace comes from scripts/install-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KS_BUILD_DIR:-$root/build}
mission=""
demo=""
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --mission) mission=${2:?--mission needs a mission number}; shift 2 ;;
    --demo) demo=${2:?--demo needs an input script}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a count}; shift 2 ;;
    *) break ;;
  esac
done
frames=${1:-150}
if ! command -v apitrace >/dev/null || ! command -v eglretrace >/dev/null; then
  echo "gl_floor: apitrace is missing; run scripts/install-deps.sh" >&2
  exit 1
fi
KS_JOBS=${KS_JOBS:-3} KS_BUILD_DIR="$build" bash "$root/scripts/build.sh" kestrane ks_data >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The developer start of scripts/run.sh: the sample level at once, the
# crates, the camera path and the crowd, a fixed frame time.
args=(-map maps/sample.map -config developer.cfg -physcrates 12 -campath scripts/campath.c -frametime 0.02 -crowd 16)
[ -z "$mission" ] || args=(-mission "$mission" -config developer.cfg -frametime 0.02)
if [ -n "$demo" ]; then
  demo=$(cd "$(dirname "$demo")" && pwd)/$(basename "$demo")
  args=(-demo "$demo" -frametime 0.02)
fi
# run FRAMES [COMMAND...]: a headless run of FRAMES frames (under COMMAND),
# from the build's bin/ folder, the frame clock stepping as the frame time.
run() {
  local n=$1
  shift
  (cd "$build/bin" && env -u DISPLAY -u WAYLAND_DISPLAY KS_BACKEND=headless KS_HEADLESS_FRAMES="$n" \
    KS_HEADLESS_STEP=0.02 "$@" "$build/bin/kestrane" "${args[@]}")
}
# Under the tracer libepoxy finds the tracer's stand-in for libGL and asks it
# for GLX's current context, which it lacks; a small preloaded shim answers
# "none", so libepoxy takes the EGL context the device made.
cat >"$work/noglx.c" <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
static void* no_current_context(void) { return 0; }
void* dlsym(void* handle, const char* name) {
    static void* (*real)(void*, const char*);
    if (!real) real = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!real) real = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    if (name && strcmp(name, "glXGetCurrentContext") == 0) return (void*)no_current_context;
    return real(handle, name);
}
SHIM
cc -shared -fPIC -O2 -o "$work/noglx.so" "$work/noglx.c" -ldl
# game N: the seconds a run of N frames took, start to end. (The frame
# profile a run prints follows the game's clock, which -frametime fixes, so
# it cannot time the frames; the difference of two runs leaves loading out.)
game() {
  local start end
  start=$(date +%s.%N)
  run "$1" >"$work/run$1.log" 2>&1 || {
    tail -20 "$work/run$1.log" >&2
    exit 1
  }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
# The traces are made once: a replay replays the same calls every round.
trace() {
  (LD_PRELOAD="$work/noglx.so" run "$1" apitrace trace --api egl --output "$work/run$1.trace" \
    >"$work/trace$1.log" 2>&1) || {
    tail -20 "$work/trace$1.log" >&2
    exit 1
  }
}
# replay N: the seconds the replay of the traced run of N frames took.
replay() {
  WAFFLE_PLATFORM=surfaceless_egl eglretrace --headless --benchmark "$work/run$1.trace" >"$work/replay$1.log" 2>&1 || {
    cat "$work/replay$1.log" >&2
    exit 1
  }
  awk '/^Rendered/ { print $5; exit }' "$work/replay$1.log"
}
trace "$frames"
trace $((2 * frames))
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/samples"
for ((r = 1; r <= rounds; ++r)); do
  g1=$(game "$frames")
  g2=$(game $((2 * frames)))
  r1=$(replay "$frames")
  r2=$(replay $((2 * frames)))
  awk -v g1="$g1" -v g2="$g2" -v r1="$r1" -v r2="$r2" -v n="$frames" \
    'BEGIN { printf "%.4f %.4f\n", (g2 - g1) * 1000 / n, (r2 - r1) * 1000 / n }' >>"$work/samples"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# min and median of a column of numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "min %.2f, median %.2f", v[1], m }'; }
echo "frames $((frames + 1)) to $((2 * frames)) of the run, $rounds rounds"
echo "run: $(awk '{ print $1 }' "$work/samples" | stats) ms a frame"
echo "replay of its OpenGL calls: $(awk '{ print $2 }' "$work/samples" | stats) ms a frame"
echo "run / replay: $(awk '$2 > 0 { print $1 / $2 }' "$work/samples" | stats)"
