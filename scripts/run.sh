#!/usr/bin/env bash
# Installs what is missing, builds, and runs the game on the sample data.
# Without a display the platform layer runs headless and ends the run by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${KS_BUILD_DIR:-$root/build}
# Unattended headless runs end by themselves after this many frames (the
# platform posts the main window's close message); set it to change that.
export KS_HEADLESS_FRAMES=${KS_HEADLESS_FRAMES:-600}
exec "$build/bin/kestrane" "$@"
