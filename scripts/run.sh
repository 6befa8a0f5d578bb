#!/usr/bin/env bash
# Installs what is missing, builds the game and its data (nothing else), and
# runs it on the sample data. Without a display the platform layer runs
# headless and ends the run by itself; Ctrl-C ends it too, as closing the
# window would (the configuration is written).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${KS_BUILD_DIR:-$root/build}
# The same flags and folder as the test command (scripts/build.sh).
bash "$root/scripts/build.sh" kestrane ks_data
# Unattended headless runs end by themselves after this many frames (the
# platform posts the main window's close message); set it to change that.
export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-600}
# Without a map in the arguments the game starts at its main menu (and,
# headless, its input chooses new game and the first mission, which loads
# the sample level). Given a map (-map <name>) it is a developer start: the
# configuration data/developer.cfg turns developer mode on and the map loads
# at once, without the menus.
args=("$@")
developer=0
case " ${args[*]-} " in
  *" -map "*) developer=1 ;;
esac
if [ "$developer" = 1 ]; then
  case " ${args[*]-} " in
    *" -config "*) ;;
    *) args+=(-config developer.cfg) ;;
  esac
fi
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
# replays the same way (600 frames are 12 s; -frametime on the command line
# wins). From the main menu the run clicks "new game" for frame 10 and the
# first mission's card for frame 20 (points of the game's 800 x 600 screen),
# the level loads behind the mission's loading picture and the camera flies
# the sample path over it. The key bound to "screenshot" in data/dev.cfg (f12)
# is pressed for frame 80 (frame 60 of a developer start), while the camera
# flies over the yard and the crates fall: the game writes
# build/bin/data/ks<NNNN>.bmp (the first free number) and names it. A
# desktop run keeps the clock's time and is played with the mouse.
backend=${KS_BACKEND:-}
if [ "$backend" != sdl ] && { [ "$backend" = headless ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; then
  case " ${args[*]-} " in
    *" -frametime "*) ;;
    *) args+=(-frametime 0.02) ;;
  esac
  if [ "$developer" = 1 ]; then
    export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-60=f12}
  else
    export KS_HEADLESS_CLICKS=${KS_HEADLESS_CLICKS:-10=224:216,20=220:154}
    export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-80=f12}
  fi
fi
# Sixteen walkers of the crowd stand in the yard (a developer option).
case " ${args[*]-} " in
  *" -crowd "*) ;;
  *) args+=(-crowd 16) ;;
esac
exec "$build/bin/kestrane" "${args[@]}"
