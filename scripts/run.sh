#!/usr/bin/env bash
# Installs what is missing, builds, and runs the game on the sample data.
# Without a display the platform layer runs headless and ends the run by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${KS_BUILD_DIR:-$root/build}
exec "$build/bin/kestrane" "$@"
