#!/usr/bin/env bash
# Checks that every C++ source and header the tree tracks is formatted as
# .clang-format says: clang-format --dry-run with warnings as errors, so a
# file that drifted is named with its first changed lines. CI runs it first
# (.ci/run), since it takes seconds. To mend: clang-format -i <file>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=${KS_JOBS:-$(nproc)}
git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$jobs" -n 32 clang-format --dry-run -Werror
echo "check-format: every C++ file is formatted"
