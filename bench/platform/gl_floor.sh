#!/usr/bin/env bash
# The floor the rasterizer sets for a headless run of the sample level (the
# developer start of scripts/run.sh): the run's OpenGL calls recorded with apitrace and
# replayed alone with eglretrace --benchmark. The run's own frame time over
# the replay's is what the game, the graphics library and the Direct3D 9
# stand-in add to the rasterizer's work.
#
# Loading (textures, programs, buffers) is left out on both sides: each side
# runs N and 2N frames of the same replayable run (fixed frame time), and a
# frame counts (time of 2N - time of N) / N. Installs apitrace (a Debian
# package) when it is missing.
#
#   bash bench/platform/gl_floor.sh [N]   (default 150)
#   bash bench/platform/gl_floor.sh --mission M [N]
#
# --mission M measures a developer start of sample mission M instead (no
# crates, crowd or camera path; the mission's people, their fights, the HUD
# and the sound as the mission has them): frames N+1 to 2N of it, e.g.
# mission 9, where two squads fight each other from the start.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KS_BUILD_DIR:-$root/build}
mission=""
if [ "${1:-}" = --mission ]; then
  mission=${2:?--mission needs a mission number}
  shift 2
fi
frames=${1:-150}
if ! dpkg -s apitrace >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends apitrace
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KS_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "${KS_JOBS:-4}" --target kestrane ks_data >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The developer start of scripts/run.sh: the sample level at once, the
# crates, the camera path and the crowd, a fixed frame time.
args=(-map maps/sample.map -config developer.cfg -physcrates 12 -campath scripts/campath.c -frametime 0.02 -crowd 16)
[ -z "$mission" ] || args=(-mission "$mission" -config developer.cfg -frametime 0.02)
# run FRAMES [COMMAND...]: a headless run of FRAMES frames (under COMMAND).
run() {
  local n=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY KS_BACKEND=headless KS_HEADLESS_FRAMES="$n" "$@" \
    "$build/bin/kestrane" "${args[@]}"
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
  run "$1" >"$work/run$1.log" 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
# replay N: the seconds the replay of a traced run of N frames took.
replay() {
  (cd "$work" && LD_PRELOAD="$work/noglx.so" run "$1" apitrace trace --api egl --output "$work/run$1.trace" \
    >"$work/trace$1.log" 2>&1) || {
    tail -20 "$work/trace$1.log" >&2
    exit 1
  }
  WAFFLE_PLATFORM=surfaceless_egl eglretrace --headless --benchmark "$work/run$1.trace" >"$work/replay$1.log" 2>&1 || {
    cat "$work/replay$1.log" >&2
    exit 1
  }
  awk '/^Rendered/ { print $5; exit }' "$work/replay$1.log"
}
g1=$(game "$frames")
g2=$(game $((2 * frames)))
r1=$(replay "$frames")
r2=$(replay $((2 * frames)))
awk -v g1="$g1" -v g2="$g2" -v r1="$r1" -v r2="$r2" -v n="$frames" 'BEGIN {
  g = (g2 - g1) * 1000 / n; r = (r2 - r1) * 1000 / n
  printf "frames %d to %d of the run\n", n + 1, 2 * n
  printf "run: %.2f ms a frame\n", g
  printf "replay of its OpenGL calls: %.2f ms a frame\n", r
  if (r > 0) printf "run / replay: %.2f\n", g / r
}'
