# Sourced by .ci/run and scripts/test.sh: `ks_step <name> <command...>` runs
# the command and prints "<prefix>: <name> took <wall> s, CPU <user+sys> s"
# (CPU: the command and everything it waited for), so a run's log says where
# its time went even on a busy machine, where the wall time says little.
ks_step_times=$(mktemp)
trap 'rm -f "$ks_step_times"' EXIT
# The children's user + system seconds so far (bash's `times`, second line;
# read in this shell, not in a subshell, which would count its own children).
ks_cpu_read() {
  awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.1f", t }' "$ks_step_times"
}
ks_step() {
  local name=$1 start=$SECONDS cpu0 cpu1
  shift
  times >"$ks_step_times"
  cpu0=$(ks_cpu_read)
  "$@"
  times >"$ks_step_times"
  cpu1=$(ks_cpu_read)
  echo "${KS_STEP_PREFIX:-step}: $name took $((SECONDS - start)) s, CPU $(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.0f", b - a }') s"
}
