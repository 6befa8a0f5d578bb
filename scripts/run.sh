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
# The camera follows the player the map spawns (-campath <file> flies a
# developer path instead, e.g. -campath scripts/campath.c).
# Headless (the program's own choice: no DISPLAY or WAYLAND_DISPLAY, or
# KS_BACKEND=headless), every frame counts 0.02 s of game time, so each run
# replays the same way (600 frames are 12 s; -frametime on the command line
# wins). From the main menu the run clicks "new game" for frame 10 and the
# first mission's card for frame 20 (points of the game's 800 x 600 screen);
# the level loads behind the mission's loading picture and the map's
# entities spawn. Then keys walk the player: w and shift (16) are held for
# frames 50-170 (a run north from the road through the gate into the yard),
# the left arrow (37) for 180-195 (a quarter turn to the east), w for
# 205-575, until the yard's east wall stops the player; f9 (dev_dumpplayer
# in data/dev.cfg) reports where it stands for frames 40, 175, 200, 420 and
# 585, f11 where the camera is for frame 586, and f12 ("screenshot") writes
# the frame 590 as build/bin/data/ks<NNNN>.bmp (the first free number) and
# names it. On the way the player pulls its pistol's trigger where the
# camera looks (left clicks in the middle of the screen for frames 220, 250
# and 280; f9 also reports its health, weapon, clip and the shots fired). A developer
# start (-map) has its level from the first frame: the same keys and shots
# come 20 frames earlier. A desktop run keeps the clock's time and
# is played with the keys and the mouse.
backend=${KS_BACKEND:-}
if [ "$backend" != sdl ] && { [ "$backend" = headless ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; then
  case " ${args[*]-} " in
    *" -frametime "*) ;;
    *) args+=(-frametime 0.02) ;;
  esac
  # The headless frame clock (sound, time limits) takes the same step.
  export KS_HEADLESS_STEP=${KS_HEADLESS_STEP:-0.02}
  if [ "$developer" = 1 ]; then
    export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-20=f9,30-150=w,30-150=16,155=f9,160-175=37,180=f9,185-555=w,400=f9,565=f9,566=f11,570=f12}
    export KS_HEADLESS_CLICKS=${KS_HEADLESS_CLICKS:-200=400:300,230=400:300,260=400:300}
  else
    export KS_HEADLESS_CLICKS=${KS_HEADLESS_CLICKS:-10=224:216,20=220:154,220=400:300,250=400:300,280=400:300}
    export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-40=f9,50-170=w,50-170=16,175=f9,180-195=37,200=f9,205-575=w,420=f9,585=f9,586=f11,590=f12}
  fi
fi
# Sixteen walkers of the crowd stand in the yard (a developer option).
case " ${args[*]-} " in
  *" -crowd "*) ;;
  *) args+=(-crowd 16) ;;
esac
exec "$build/bin/kestrane" "${args[@]}"
