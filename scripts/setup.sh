#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libebur128-dev libfftw3-dev libflac-dev
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  libtag1-dev
  lame time
  xvfb xauth libx11-dev libxtst-dev
  lv2-dev liblilv-dev lilv-utils
  clang libclang-rt-14-dev zlib1g-dev patch
  python3 python3-dev pybind11-dev python3-numpy python3-pytest
  python3-dask python3-distributed python3-tqdm python3-psutil
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
