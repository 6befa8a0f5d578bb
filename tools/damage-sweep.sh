#!/usr/bin/env bash
# The damaged-input sweep: the first mission's demo (data/demos/mission01.ksi,
# from the main menu) played with one file the run reads damaged, for every
# kind of file the run reads and five kinds of damage each. The campaign kind
# is not read by that run (a demo from the main menu plays a campaign
# without progress and sets the save aside unread): its runs are a player's
# start that reads the save and stays on the menus (an input script of
# "mission none" ending after 30 frames), judged against the same start on
# the undamaged save. The damages:
#   half     the first half of the file
#   flip     20 bytes flipped (all bits), at places a fixed generator picks
#   garbage  bytes of the same length from a fixed generator
#   empty    no bytes
#   removed  no file
# Each run is judged by what it ended with:
#   same     the run ended as on the clean data (the mission won; for the
#            campaign kind, the menus left with exit code 0) and nothing was
#            said about the file (the damage changed nothing the game reads)
#   said     a warning or error named the file (with its line, or the reason
#            for a file without lines)
#   UNSAID   the run differs from the clean one without a message that names
#            the file
#   STALL    the run did not end by itself within the time allowed
#   CRASH    the run died on a signal, or a sanitizer reported
#   LOST     something saved was lost: the configuration the run wrote at its
#            end lacks a setting (a variable with its value, or a bind) that
#            the clean run's holds, or the campaign's save differs from the
#            clean run's. For the config kind only the settings whose lines
#            the damage left whole must be kept, and every bind the shipped
#            configuration holds (the play keys get their defaults back);
#            for the campaign kind, a save that differs must be the damaged
#            file kept aside as campaign.sav.bad; a run that did not win has
#            no progress to keep
# The first two are passes; the others fail the sweep (exit code 1). A LOST
# line names the first setting, or the save, that was lost.
#
#   bash tools/damage-sweep.sh [file-kind...]     (default: every kind)
#
# Environment:
#   KS_BUILD_DIR      build folder whose bin/kestrane and bin/data are swept
#                     (default build/; build-sanitize/ sweeps the sanitized
#                     game). The runs take the sanitizer options of the test
#                     command's sanitizer pass (scripts/sanitizer-env.sh).
#   KS_JOBS           runs at once (default 3)
#   KS_SWEEP_OUT      folder of the runs and the report (default
#                     <build>/damage-sweep)
#   KS_SWEEP_SECONDS  wall-clock seconds a run may take before it counts as a
#                     stall (default 240)
# The report is <out>/report.txt, a line per run; each run's folder keeps its
# standard error (run.err). Not run by CI: 200 runs of the game take about
# ten minutes of three cores.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sanitizer-env.sh"
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-3}
out=${KS_SWEEP_OUT:-$build/damage-sweep}
limit=${KS_SWEEP_SECONDS:-240}
exe=$build/bin/kestrane
data=$build/bin/data
kspack=$root/build/bin/kspack
[ -x "$kspack" ] || kspack=$build/bin/kspack
for need in "$exe" "$data/ks.pak" "$kspack" "$root/build/pack_models"; do
  [ -e "$need" ] || { echo "damage-sweep: $need is missing (build the game, its data and kspack first)"; exit 1; }
done

# Every kind of file the first mission's run reads (dev.cfg is read by a
# developer's start only, and the menus' TIFF pictures are read at their
# first draw, which the demo's path never reaches, so neither is here): a
# name for the report,
# where it lives ("disk": under the data folder, "pack": an entry of ks.pak)
# and one such file.
kinds=(
  "config disk default.cfg"
  "campaign disk campaign.sav"
  "demo disk demos/mission01.ksi"
  "pack disk ks.pak"
  "fontmetrics disk textures/fonts/fhelvtxt.met"
  "fontpicture disk textures/fonts/fhelvtxt.png"
  "uipng disk textures/ui/menu_back.png"
  "uibmp disk textures/ui/screen_mis_01.bmp"
  "worldtexture disk textures/reflect01.png"
  "music disk sounds/music/music_menu.ogg"
  "map disk maps/sample.map"
  "visualworld disk worlds/yard.level"
  "collisionworld disk worlds/yard_col.world"
  "regions disk worlds/yard_regions.level"
  "sky disk worlds/yard.sky"
  "nodes disk worlds/yard.nodes"
  "gamedefs pack gamedefs.c"
  "editorini pack cge_ini.c"
  "uiscript pack scripts/ui/ui.c"
  "difficulty pack difficulty.c"
  "animmatrix pack scripts/ani_matrix.c"
  "cameramodes pack scripts/cameramodes.c"
  "mission pack scripts/missions/mission01.cms"
  "missionents pack scripts/missions/mission01_ents.c"
  "patterns pack pattern.c"
  "materials pack scripts/materials.c"
  "figures pack scripts/figures.c"
  "brains pack scripts/ai/brains.c"
  "aiconfig pack scripts/ai/aiconfig.c"
  "npcscript pack scripts/ai/npc_guard.c"
  "charanims pack scripts/chars/human_anims.c"
  "character pack scripts/ci_human.c"
  "clump pack objects/human_player.gxs"
  "effect pack objects/fx_muzzleflash.gxs"
  "animation pack anims/human/run.anm"
  "animlist pack anims/human/idle.anl"
  "menusound pack sounds/menu_click.wav"
  "gamesound pack sounds/weapons/pistol_shot1.wav"
)
damages=(half flip garbage empty removed)
if [ $# -gt 0 ]; then
  wanted=" $* "
  keep=()
  for k in "${kinds[@]}"; do
    case "$wanted" in *" ${k%% *} "*) keep+=("$k") ;; esac
  done
  kinds=("${keep[@]}")
fi

rm -rf "$out"
mkdir -p "$out/runs"
# The pack's sources, for packs with one entry damaged.
pack_src=$out/pack-src
mkdir -p "$pack_src"
cp -a "$root/data/pack/." "$root/build/pack_models/." "$pack_src/"

# The campaign kind's run: a player's start on the menus, which reads the save.
menus_script=$out/menus.ksi
printf 'kestrane input script\nversion 1\nbuild 624\nmission none\n30 end\n' >"$menus_script"

# A fixed generator: the next value of $seed (a 31-bit LCG).
next() { seed=$(((seed * 1103515245 + 12345) & 0x7fffffff)); }

# damage <file> <kind>: damages the file in place (or removes it).
damage() {
  local file=$1 kind=$2 size
  size=$(stat -c %s "$file")
  seed=$(cksum <<<"$file" | cut -d' ' -f1)
  case $kind in
    half) truncate -s $((size / 2)) "$file" ;;
    empty) : >"$file" ;;
    removed) rm -f "$file" ;;
    flip)
      local i pos byte
      for ((i = 0; i < 20 && size > 0; i++)); do
        next
        pos=$((seed % size))
        byte=$(od -An -tu1 -j "$pos" -N1 "$file" | tr -d ' ')
        printf "$(printf '\\%03o' $((byte ^ 255)))" | dd of="$file" bs=1 seek="$pos" conv=notrunc status=none
      done
      ;;
    garbage)
      [ "$size" -lt 64 ] && size=64
      awk -v n="$size" -v s="$seed" 'BEGIN { for (i = 0; i < n; i++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", 1 + s % 255 } }' >"$file"
      ;;
  esac
}

# The binds the shipped configuration holds, which a run must not lose.
shipped_binds=$(grep -c '^bind ' "$root/data/default.cfg" 2>/dev/null || echo 0)

# settings <config>: its settings, a line each (comments and blank lines left out).
settings() { [ -f "$1" ] && grep -av '^//' "$1" | grep -av '^[[:space:]]*$'; }

# save_state <data folder>: the campaign's save as the run left it.
save_state() { if [ -f "$1/campaign.sav" ]; then cat "$1/campaign.sav"; else printf '(no save)'; fi; }

# lost <run folder> <kind> <damage> <outcome>: what the run lost, or nothing.
# The clean runs' configuration and save are in $out/reference-<run>.
lost() {
  local dir=$1 kind=$2 dmg=$3 outcome=$4 ref=$out/reference-demo required missing binds
  [ "$kind" = campaign ] && ref=$out/reference-menus
  required=$(settings "$ref.cfg")
  # A damaged configuration keeps the settings of its whole lines.
  if [ "$kind" = config ]; then
    required=$(grep -axFf <(settings "$dir/input" || true) <<<"$required" || true)
  fi
  if [ -n "$required" ]; then
    missing=$(grep -axvFf <(settings "$dir/data/default.cfg" || true) <<<"$required" | head -n1)
    # grep takes an empty pattern file as matching nothing: every setting is missing.
    [ -f "$dir/data/default.cfg" ] || missing=$(head -n1 <<<"$required")
    if [ -n "$missing" ]; then
      echo "the setting '$missing' of default.cfg"
      return
    fi
  fi
  binds=$(grep -c '^bind ' "$dir/data/default.cfg" 2>/dev/null || echo 0)
  if [ -f "$dir/data/default.cfg" ] && [ "$binds" -lt "$shipped_binds" ]; then
    echo "binds of default.cfg ($binds of $shipped_binds)"
    return
  fi
  local save want
  save=$(save_state "$dir/data")
  want=$(cat "$ref.save")
  if [ "$kind" = campaign ]; then
    # A save refused is kept aside whole; a removed one held nothing.
    [ "$dmg" = removed ] || [ "$save" = "$want" ] && return
    [ -f "$dir/input" ] && [ -f "$dir/data/campaign.sav.bad" ] && cmp -s "$dir/input" "$dir/data/campaign.sav.bad" &&
      return
    echo "the campaign (campaign.sav: $save, kept aside: $([ -f "$dir/data/campaign.sav.bad" ] && echo yes || echo no))"
  elif [ "$outcome" = won ] && [ "$save" != "$want" ]; then
    echo "the campaign (campaign.sav: $save where the clean run saved $want)"
  fi
}

# run_one <kind> <where> <file> <damage>: one run, one report line.
run_one() {
  local kind=$1 where=$2 file=$3 dmg=$4
  local dir=$out/runs/$kind-$dmg
  mkdir -p "$dir/run"
  ln "$exe" "$dir/kestrane" 2>/dev/null || cp "$exe" "$dir/kestrane"
  # The data folder as hard links (cheap); the files the game writes or
  # that are damaged are copies of their own.
  cp -al "$data" "$dir/data"
  rm -f "$dir/data/campaign.sav"* "$dir/data/kestrane.lock" "$dir/data"/ks0*.bmp
  cp --remove-destination "$root/data/default.cfg" "$dir/data/default.cfg"
  # A save with the first mission won (long enough for flipped bytes to show).
  if [ "$kind" = campaign ]; then printf '16777217' >"$dir/data/campaign.sav"; fi
  local demo=$dir/data/demos/mission01.ksi
  cp --remove-destination "$data/demos/mission01.ksi" "$demo"
  if [ "$dmg" = none ]; then
    :
  elif [ "$where" = disk ]; then
    if [ -e "$dir/data/$file" ]; then
      cp --remove-destination "$dir/data/$file" "$dir/data/$file.copy" && mv -f "$dir/data/$file.copy" "$dir/data/$file"
      damage "$dir/data/$file" "$dmg"
      # What the run was given, for judging what it kept.
      [ -e "$dir/data/$file" ] && cp "$dir/data/$file" "$dir/input"
    fi
  else
    local src=$dir/pack-src
    cp -al "$pack_src" "$src"
    cp --remove-destination "$src/$file" "$src/$file.copy" && mv -f "$src/$file.copy" "$src/$file"
    damage "$src/$file" "$dmg"
    rm -f "$dir/data/ks.pak"
    "$kspack" "$dir/data/ks.pak" "$src" >/dev/null || echo "kspack failed" >"$dir/run.err"
    rm -rf "$src"
  fi
  local script=$demo
  [ "$kind" = campaign ] && script=$menus_script
  local start=$SECONDS code
  (cd "$dir" && KS_BACKEND=headless KS_HEADLESS_STEP=0.02 KS_HEADLESS_WINDOW=64x48 XDG_RUNTIME_DIR="$dir/run" \
    timeout -s KILL "$limit" ./kestrane -frametime 0.02 -demo "$script" </dev/null >"$dir/run.out" 2>"$dir/run.err")
  code=$?
  local took=$((SECONDS - start))
  local err=$dir/run.err base verdict outcome named
  base=$(basename "$file")
  # A picture read by its texture name is said under that name.
  case $kind in fontpicture | worldtexture) base=${base%.*} ;; esac
  # What the run ended with.
  if grep -aq "mission 1 won" "$err"; then
    outcome=won
  elif grep -aq "mission 1 lost" "$err"; then
    outcome=lost
  elif grep -aq "could not be started" "$err"; then
    outcome=failed-to-start
  elif grep -aq "run not started\|the run ends" "$err"; then
    outcome=refused
  else
    outcome=menu
  fi
  named=$(grep -a -m1 -E "(ERROR|WARNING|Error|refused|couldn't|cannot|damaged).*${base//./\\.}|${base//./\\.}.*(ERROR|WARNING|refused|damaged)" "$err" | cut -c1-200 | LC_ALL=C tr -c "[:print:]\n" "?")
  if [ $code -eq 137 ]; then
    verdict=STALL
  elif [ $code -gt 128 ] || grep -aq "ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:" "$err"; then
    verdict=CRASH
  elif [ -n "$named" ]; then
    verdict=said
  elif [ "$outcome" = won ] && [ $code -eq 0 ]; then
    verdict=same
  elif [ "$kind" = campaign ] && [ "$outcome" = menu ] && [ $code -eq 0 ]; then
    verdict=same
  else
    verdict=UNSAID
  fi
  # Something saved lost: a setting of the configuration written at the
  # end, or the campaign (a clean run keeps its own as the reference).
  if [ "$dmg" = none ]; then
    local ref=$out/reference-demo
    [ "$kind" = campaign ] && ref=$out/reference-menus
    cp "$dir/data/default.cfg" "$ref.cfg" 2>/dev/null || : >"$ref.cfg"
    save_state "$dir/data" >"$ref.save"
  elif [ "$verdict" = said ] || [ "$verdict" = same ]; then
    local gone
    gone=$(lost "$dir" "$kind" "$dmg" "$outcome")
    if [ -n "$gone" ]; then
      verdict=LOST
      named="lost $gone"
    fi
  fi
  printf '%-15s %-8s %-7s exit %-3s %4ss %-16s %s\n' "$kind" "$dmg" "$verdict" "$code" "$took" "$outcome" \
    "${named:-(nothing names $base)}" >"$dir/report"
  # Keep what a person needs to look at, not the data copy.
  rm -rf "$dir/data" "$dir/kestrane"
  cat "$dir/report"
}

# The clean runs first: the demo must win on undamaged data, and the
# campaign kind's start end on the menus with nothing said about the save,
# or no verdict below means anything.
run_one clean disk none none >/dev/null
if ! grep -q " won " "$out/runs/clean-none/report"; then
  echo "damage-sweep: the demo does not win on the clean data:"
  cat "$out/runs/clean-none/report"
  exit 1
fi
rm -rf "$out/runs/clean-none"
if [[ " ${kinds[*]} " == *" campaign disk "* ]]; then
  run_one campaign disk campaign.sav none >/dev/null
  if ! grep -q " same " "$out/runs/campaign-none/report"; then
    echo "damage-sweep: the campaign kind's start does not end cleanly on the menus with the undamaged save:"
    cat "$out/runs/campaign-none/report"
    exit 1
  fi
  rm -rf "$out/runs/campaign-none"
fi
echo "damage-sweep: $((${#kinds[@]} * ${#damages[@]})) runs of $exe, $jobs at once, into $out"
for k in "${kinds[@]}"; do
  read -r kind where file <<<"$k"
  for d in "${damages[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    run_one "$kind" "$where" "$file" "$d" &
  done
done
wait
cat "$out"/runs/*/report | sort >"$out/report.txt"
rm -rf "$pack_src"
fails=$(grep -cE ' (UNSAID|STALL|CRASH|LOST) ' "$out/report.txt")
echo
awk '{ n[$3]++ } END { for (v in n) printf "%s %d  ", v, n[v]; print "" }' "$out/report.txt"
echo "damage-sweep: $(wc -l <"$out/report.txt") runs, $fails failed (report: $out/report.txt)"
[ "$fails" -eq 0 ]
