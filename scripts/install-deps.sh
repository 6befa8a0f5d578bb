#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need
# (install-deps.sh fuzz: and what the fuzz targets need). The benchmarks'
# peers are here too: a benchmark build without one of them stops at
# configure (bench/CMakeLists.txt), it never skips the comparison.
# Skips apt entirely when everything is already present.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache lld clang-format
  python3
  zlib1g-dev libminizip-dev libpng-dev libtiff-dev
  libogg-dev libvorbis-dev libopenal-dev sox
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libode-dev libbullet-dev
  netpbm
  libstb-dev
  libglm-dev libembree-dev libmeshoptimizer-dev libboost-graph-dev
  apitrace
  libsdl2-dev libimgui-dev xvfb xdotool x11-apps libxdamage1
  procps
  libegl-dev libegl-mesa0 libgl1-mesa-dri libepoxy-dev
)
# With "fuzz", also clang and its libFuzzer runtime (tools/fuzz.sh asks).
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
