#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time (default 60 s) starting from its seed corpus.
#   tools/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}; shift || true
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd "$root/fuzz" && ls */*.cpp 2>/dev/null | xargs -n1 basename | sed 's/\.cpp$//'))
fi
for t in "${targets[@]}"; do
  cmake --build "$build" -j "$(nproc)" --target "fuzz_$t" >/dev/null
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$t" ] && cp -r "$root/fuzz/corpus/$t/." "$work/"
  echo "== fuzz_$t for ${secs}s"
  (cd "$build/bin" && "./fuzz_$t" -max_total_time="$secs" -timeout=10 "$work" 2>&1 | grep -E '^(#[0-9]+.*(DONE|pulse)|Done|==[0-9]+==ERROR)' | tail -2)
  rm -rf "$work"
done
