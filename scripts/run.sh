#!/usr/bin/env bash
# Installs what is missing, builds the game and its data (nothing else), and
# runs it on the sample data. Without a display the platform layer runs
# headless and ends the run by itself; Ctrl-C ends it too, as closing the
# window would (the configuration is written).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${KS_BUILD_DIR:-$root/build}
# The test command's folder and flags (scripts/build.sh), but for warnings:
# they stay warnings here unless KS_WERROR=ON is in the environment.
bash "$root/scripts/build.sh" kestrane ks_data
# Without a map in the arguments the game starts at its main menu (and,
# headless, an input script plays it: see below). Given a map (-map <name>)
# it is a developer start: the configuration data/developer.cfg turns
# developer mode on and the map loads at once, without the menus.
args=("$@")
developer=0
case " ${args[*]-} " in
  *" -map "*|*" -mission "*) developer=1 ;;
esac
# An input script (-demo <file> or KS_INPUT_SCRIPT) plays the run by itself:
# a developer start with one gets none of the developer options and keys
# below (a mission's demo, e.g. -mission 3 -demo data/demos/mission03.ksi).
demo=0
case " ${args[*]-} " in
  *" -demo "*) demo=1 ;;
esac
[ -n "${KS_INPUT_SCRIPT:-}" ] && demo=1
if [ "$developer" = 1 ]; then
  case " ${args[*]-} " in
    *" -config "*) ;;
    *) args+=(-config developer.cfg) ;;
  esac
  # The developer options: a dozen crates fall over the level (each reports
  # when it rests) and sixteen walkers of the crowd stand in the yard.
  if [ "$demo" = 0 ]; then
    case " ${args[*]-} " in
      *" -physcrates "*) ;;
      *) args+=(-physcrates 12) ;;
    esac
    case " ${args[*]-} " in
      *" -crowd "*) ;;
      *) args+=(-crowd 16) ;;
    esac
  fi
fi
# Headless (the program's own choice: no DISPLAY or WAYLAND_DISPLAY, or
# KS_BACKEND=headless), every frame counts 0.02 s of game time, so each run
# replays the same way (-frametime on the command line wins), and the run
# ends by itself.
backend=${KS_BACKEND:-}
if [ "$backend" != sdl ] && { [ "$backend" = headless ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; then
  step=0.02
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [ "${args[i]}" = -frametime ] && step=${args[i + 1]}
  done
  case " ${args[*]-} " in
    *" -frametime "*) ;;
    *) args+=(-frametime "$step") ;;
  esac
  # The headless frame clock (sound, time limits) takes the same step.
  export KS_HEADLESS_STEP=${KS_HEADLESS_STEP:-$step}
  if [ "$developer" = 1 ] && [ "$demo" = 1 ]; then
    # A developer start played by an input script: the script ends the run.
    export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-100000}
  elif [ "$developer" = 1 ]; then
    # A developer start: keys walk the player from the first frames. w and
    # shift (16) are held for frames 30-150 (a run north from the road
    # through the gate into the yard), the left arrow (37) for 160-175 (a
    # turn), w for 185-555 (a walk on across the yard while the yard's
    # guards shoot at the player: he ends it hurt, still standing); f9
    # (dev_dumpplayer in data/dev.cfg) reports where the player stands and
    # his health, f11 where the camera is, and f12 ("screenshot") writes
    # frame 570 as build/bin/data/ks<NNNN>.bmp (the first free number). Left
    # clicks at the screen's middle for frames 200, 230 and 260 pull the
    # pistol's trigger (the pointer's moves of a scripted click turn the view
    # on the way).
    # The run ends after 600 frames.
    export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-600}
    export KS_HEADLESS_KEYS=${KS_HEADLESS_KEYS:-20=f9,30-150=w,30-150=16,155=f9,160-175=37,180=f9,185-555=w,400=f9,565=f9,566=f11,570=f12}
    export KS_HEADLESS_CLICKS=${KS_HEADLESS_CLICKS:-200=400:300,230=400:300,260=400:300}
  else
    # From the main menu the input script data/demos/mission01.ksi plays the
    # first mission to victory: new game, the first mission's card, then a
    # run through the yard onto the loading dock. The game says
    # "mission 1 won; play time 0:00:05", saves the mission in campaign.sav,
    # and the script ends the run. A demo plays the campaign it was made on:
    # progress saved before waits aside as campaign.sav.kept and is put back
    # when the run ends (the game does that). Another script: -demo <file>
    # or KS_INPUT_SCRIPT=<file>. KS_HEADLESS_FRAMES stops a run that would
    # not end.
    case " ${args[*]-} " in
      *" -demo "*) ;;
      *) if [ -z "${KS_INPUT_SCRIPT:-}" ]; then export KS_INPUT_SCRIPT=$build/bin/data/demos/mission01.ksi; fi ;;
    esac
    export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-100000}
  fi
fi
# A desktop run is played with the keys and the mouse (-record <file>
# writes what you play as an input script).
exec "$build/bin/kestrane" "${args[@]}"
