#!/usr/bin/env bash
# Plays the game headless for a while in ONE process and watches it:
#
#   bash scripts/soak.sh [minutes]            # plain build (build/), 30 min
#   bash scripts/soak.sh --sanitize [minutes] # AddressSanitizer, LeakSanitizer
#                                             # and UBSan build (build-sanitize/)
#
# The game starts at a developer start without a map, and the console (its
# standard input) loads the ten sample missions in turn, 1 to 10 and again,
# each staying KS_SOAK_DWELL seconds after its level has loaded (default 15,
# 30 under the sanitizers): the AI, the mission's triggers, its NPCs'
# fights, sound and drawing all run (frames of KS_SOAK_WINDOW, default
# 400x300), and every switch unloads a whole level.
# The player stands where the mission puts it. The input is the same on
# every run; how many frames each mission gets follows the machine's speed.
#
# Every 2 s the resident memory (VmRSS) is written to memory.csv beside the
# game's output (KS_SOAK_OUT, default <build>/soak-plain or soak-sanitize),
# and every unload's entity counters ("--> (unload) Entities: C created D
# destroyed") to entities.csv. At the end the run gets SIGTERM (it closes as
# a closed window would) and the script prints the figures and fails
# (exit 1) on:
#   - a crash or an exit code other than 0, a mission that does not load;
#   - a sanitizer report (AddressSanitizer, LeakSanitizer at exit, UBSan);
#   - memory that keeps growing: the peak of the last full round of ten
#     missions above the peak of the second round by more than
#     KS_SOAK_GROWTH_MB (default 32; the first round fills the caches), or
#     entities left behind by an unload that grow from round to round.
# A run too short for three full rounds reports memory but cannot judge its
# growth (it says so). The game runs on a copy of the program and the
# sample data in that folder, so it never touches build/bin/data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
if [ "${1:-}" = --sanitize ]; then
  sanitize=1
  shift
fi
minutes=${1:-30}
if ! [[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "soak.sh: '$minutes' is no number of minutes" >&2
  exit 2
fi
build=${KS_BUILD_DIR:-$root/build}
jobs=${KS_JOBS:-$(nproc)}

# Build what the run needs (the sanitizer build as scripts/test.sh makes it;
# its data tools come from the plain build).
bash "$root/scripts/build.sh" kestrane ks_data
game_build=$build
mode=plain
dwell=${KS_SOAK_DWELL:-15}
load_limit=120
if [ "$sanitize" = 1 ]; then
  game_build=${build}-sanitize
  mode=sanitize
  dwell=${KS_SOAK_DWELL:-30}
  load_limit=600
  bash "$root/scripts/configure-sanitize.sh" "$build" --game-only
  cmake --build "$game_build" -j "$jobs" --target kestrane ks_data
  # As in the test command's sanitizer pass.
  source "$root/scripts/sanitizer-env.sh"
fi

out=${KS_SOAK_OUT:-$build/soak-$mode}
rm -rf "$out"
mkdir -p "$out/game/run"
cp "$game_build/bin/kestrane" "$out/game/kestrane"
# The sample data as a new player finds it: no progress, configuration or
# screenshots of earlier runs.
mkdir -p "$out/game/data"
for entry in "$game_build/bin/data"/*; do
  case $(basename "$entry") in
    campaign.sav* | default.cfg | ks[0-9]*.bmp) ;;
    *) cp -r "$entry" "$out/game/data/" ;;
  esac
done
echo "com_developer 1" >"$out/game/data/default.cfg"

mkfifo "$out/console"
err=$out/game.err
(
  cd "$out/game"
  exec env XDG_RUNTIME_DIR="$out/game/run" KS_BACKEND=headless KS_HEADLESS_WINDOW="${KS_SOAK_WINDOW:-400x300}" \
    KS_HEADLESS_STEP=0.02 ./kestrane -config developer.cfg -frametime 0.02 <"$out/console" >"$out/game.out" 2>"$err"
) &
pid=$!
exec 3>"$out/console"

echo "seconds,rss_kb,mission,round" >"$out/memory.csv"
start=$(date +%s)
deadline=$((start + ${minutes%.*} * 60))
[ "${minutes#*.}" != "$minutes" ] && deadline=$((start + $(awk "BEGIN{printf \"%d\", $minutes*60}")))
failed=""
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0; }
alive() { kill -0 "$pid" 2>/dev/null; }
sample() { echo "$(($(date +%s) - start)),$(rss),$1,$2" >>"$out/memory.csv"; }
loads() {
  local n
  n=$(grep -c "^CMS: '.*' loaded" "$err" 2>/dev/null || true)
  echo "${n:-0}"
}

round=0
while [ -z "$failed" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  round=$((round + 1))
  for mission in 1 2 3 4 5 6 7 8 9 10; do
    [ "$(date +%s)" -lt "$deadline" ] || break
    before=$(loads)
    echo "mission $mission" >&3
    # Wait for the level to load.
    waited=0
    while alive && [ "$(loads)" -le "$before" ]; do
      sleep 1
      waited=$((waited + 1))
      if [ "$waited" -ge "$load_limit" ]; then
        failed="mission $mission did not load within $load_limit s"
        break
      fi
    done
    alive || failed="the game ended during round $round, mission $mission"
    [ -z "$failed" ] || break
    # Let it play, sampling memory.
    until_t=$(($(date +%s) + dwell))
    while alive && [ "$(date +%s)" -lt "$until_t" ]; do
      sample "$mission" "$round"
      sleep 2
    done
    alive || failed="the game ended during round $round, mission $mission"
    [ -z "$failed" ] || break
  done
done

rc=0
if alive; then
  kill -TERM "$pid"
  wait "$pid" || rc=$?
else
  wait "$pid" || rc=$?
fi
exec 3>&-
elapsed=$(($(date +%s) - start))

grep -o "Entities: [0-9]* created [0-9]* destroyed" "$err" |
  awk 'BEGIN {print "unload,created,destroyed,left"} {print NR "," $2 "," $4 "," $2 - $4}' >"$out/entities.csv"
frames=$(sed -n 's/^headless: \([0-9]*\) engine frames run$/\1/p' "$err" | tail -1)

[ -z "$failed" ] && [ "$rc" != 0 ] && failed="the game exited with $rc"
# A run that closed says how many frames it ran: without the line it did not close as it should.
[ -z "$failed" ] && [ -z "$frames" ] && failed="the game did not say how many frames it ran (no 'headless: N engine frames run' in $err)"
if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer" "$err"; then
  failed="${failed:+$failed; }a sanitizer report in $err"
fi

# Memory: per round, the peak; growth from round 2 to the last full round.
read -r first last peak rounds growth <<<"$(awk -F, -v cur="$round" '
  NR == 1 {next}
  {if (first == "") first = $2; last = $2; if ($2 > peak) peak = $2
   if ($2 > rp[$4]) rp[$4] = $2; if ($4 > maxr) maxr = $4}
  END {
    full = maxr; if (full == cur) full = cur - 1   # the round running at the end is not full
    growth = (full >= 3) ? rp[full] - rp[2] : "-"
    print first + 0, last + 0, peak + 0, full + 0, growth
  }' "$out/memory.csv")"
limit_mb=${KS_SOAK_GROWTH_MB:-32}
if [ "$growth" = - ]; then
  verdict="not judged (fewer than 3 full rounds)"
elif [ "$growth" -gt $((limit_mb * 1024)) ]; then
  verdict="GROWS by $((growth / 1024)) MB from round 2 to round $rounds (limit $limit_mb MB)"
  failed="${failed:+$failed; }memory keeps growing"
else
  verdict="flat: $((growth / 1024)) MB from round 2 to round $rounds (limit $limit_mb MB)"
fi
# Entities left behind by the unloads: the last round's against the second.
left=$(awk -F, 'NR > 1 {print $4}' "$out/entities.csv" | sort -n | uniq -c | awk '{printf "%s%s x %s", sep, $1, $2; sep = ", "}')
left_growth=$(awk -F, -v n=10 'NR > 1 {l[NR - 1] = $4; c = NR - 1}
  END {if (c < 3 * n) {print "-"; exit} a = 0; b = 0
       for (i = n + 1; i <= 2 * n; i++) a += l[i]; for (i = c - n + 1; i <= c; i++) b += l[i]
       print b - a}' "$out/entities.csv")
if [ "$left_growth" != - ] && [ "$left_growth" -gt 0 ]; then
  failed="${failed:+$failed; }the entities left by an unload grow ($left_growth more in the last round)"
fi

echo "soak ($mode): $elapsed s, ${frames:-no count of} frames, $((round)) rounds started ($rounds full), $(($(loads))) levels loaded"
echo "soak ($mode): resident memory first $((first / 1024)) MB, last $((last / 1024)) MB, peak $((peak / 1024)) MB; $verdict"
echo "soak ($mode): entities left at unload: ${left:-none}"
echo "soak ($mode): figures in $out (memory.csv, entities.csv, game.err)"
if [ -n "$failed" ]; then
  echo "soak ($mode): FAILED: $failed" >&2
  exit 1
fi
echo "soak ($mode): passed"
