#!/usr/bin/env bash
# Installs what is missing, builds the game and its data (nothing else), and
# runs it on the sample data. Without a display the platform layer runs
# headless and ends the run by itself; Ctrl-C ends it too, as closing the
# window would (the configuration is written).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KS_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$jobs" --target kestrane ks_data
# Unattended headless runs end by themselves after this many frames (the
# platform posts the main window's close message); set it to change that.
export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-600}
# The sample level loads at start unless the arguments name another map
# (developer mode, set in data/dev.cfg, loads the -map level).
args=("$@")
case " ${args[*]-} " in
  *" -map "*) ;;
  *) args+=(-map maps/sample.map) ;;
esac
# The physics drops a dozen crates over the level; each reports when it rests.
case " ${args[*]-} " in
  *" -physcrates "*) ;;
  *) args+=(-physcrates 12) ;;
esac
# The camera flies the sample path (track keys in data/pack/scripts/campath.c).
case " ${args[*]-} " in
  *" -campath "*) ;;
  *) args+=(-campath scripts/campath.c) ;;
esac
# Headless (the program's own choice: no DISPLAY or WAYLAND_DISPLAY, or
# KS_BACKEND=headless), every frame counts 0.02 s of game time, so each run
# replays the same way (600 frames are 12 s of the path; -frametime on the
# command line wins), and the key bound to "screenshot" in data/dev.cfg (f12)
# is pressed for frame 60, while the camera flies over the yard and the
# crates fall: the game writes build/bin/data/ks<NNNN>.bmp (the first free
# number) and names it. A desktop run keeps the clock's time.
backend=${KS_BACKEND:-}
if [ "$backend" != sdl ] && { [ "$backend" = headless ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; then
  case " ${args[*]-} " in
    *" -frametime "*) ;;
    *) args+=(-frametime 0.02) ;;
  esac
  export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-60=f12}
fi
# Sixteen walkers of the crowd stand in the yard (a developer option).
case " ${args[*]-} " in
  *" -crowd "*) ;;
  *) args+=(-crowd 16) ;;
esac
exec "$build/bin/kestrane" "${args[@]}"
