#!/bin/sh
# Rule launcher of a profiled build (KS_TIME_LOG set when configuring; see
# scripts/measure-test-time.sh): runs the compile, link or build command it
# is given and appends one line to the log:
#   <kind> <user+sys CPU s> <wall s> <what: the output, or the command>
# kind is compile, link or custom.
log=$1
kind=$2
shift 2
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
[ -n "$out" ] || out=$(basename "$1")
case "$out" in /*) ;; *) out=$(pwd)/$out ;; esac
tmp=$(mktemp)
/usr/bin/time -f '%U %S %e' -o "$tmp" "$@"
status=$?
awk -v kind="$kind" -v out="$out" 'NF == 3 { printf "%s %.2f %.2f %s\n", kind, $1 + $2, $3, out }' "$tmp" >>"$log"
rm -f "$tmp"
exit $status
