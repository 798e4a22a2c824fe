#!/usr/bin/env bash
# Everything the Windows cross-build needs, on top of setup.sh: Debian's MinGW-w64 toolchain and
# zlib, Wine 8, and static libjpeg and libpng cross-built from Debian's own source packages
# (Debian ships those two only for Linux; JUCE's graphics module needs them).
# Idempotent: with the packages present and the libraries cached it only checks and exits.
#
# VMCWM_MINGW_DEPS_DIR: where the libraries are built and kept (default build/deps-mingw).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="${VMCWM_MINGW_DEPS_DIR:-$root/build/deps-mingw}"

"$root/scripts/setup.sh"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  googletest
  wine64
  dpkg-dev debian-archive-keyring
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup-windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q </dev/null
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# The cache is keyed on this recipe and the toolchain file: change either and it is rebuilt.
key=$(cat "$0" "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)
prefix="$deps/prefix"
if [ -f "$prefix/.recipe" ] && [ "$(cat "$prefix/.recipe")" = "$key" ]; then
  exit 0
fi

echo "setup-windows: cross-building static libjpeg-turbo and libpng into $prefix" >&2
rm -rf "$deps"
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/src" "$prefix/include" "$prefix/lib"

# A private source list, package lists and cache: the machine's apt configuration and state
# stay as they are.
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  > "$deps/apt/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$deps/apt/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$deps/apt/lists"
  -o "Dir::Cache=$deps/apt/cache"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" update -q </dev/null >/dev/null
(cd "$deps/src" && apt-get "${apt_opts[@]}" source -q --download-only libjpeg-turbo libpng1.6 </dev/null >/dev/null)
# apt checked the files against the signed index; dpkg-source would only add that the uploaders'
# keys (package debian-keyring) are not here, so its messages go to a log.
(cd "$deps/src" && dpkg-source -x libjpeg-turbo_*.dsc libjpeg-turbo && dpkg-source -x libpng1.6_*.dsc libpng) \
  >"$deps/dpkg-source.log" 2>&1

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs=$(nproc)

# libjpeg-turbo: the v6b API that JUCE's loader is written against, without the SIMD code
# (it would need nasm, and the plug-in decodes no JPEG on the audio path). Only the static
# library is built; its headers are copied by hand because JUCE also needs the internal
# jpegint.h, which the install step leaves out.
jt="$deps/src/libjpeg-turbo"
nice cmake -S "$jt" -B "$deps/build-jpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=OFF -Wno-dev >/dev/null
nice cmake --build "$deps/build-jpeg" --target jpeg-static -j "$jobs" >/dev/null
cp "$deps/build-jpeg/libjpeg.a" "$prefix/lib/"
cp "$deps/build-jpeg/jconfig.h" "$jt/jpeglib.h" "$jt/jmorecfg.h" "$jt/jerror.h" "$jt/jpegint.h" "$prefix/include/"

# libpng against Debian's MinGW zlib (static).
nice cmake -S "$deps/src/libpng" -B "$deps/build-png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
nice cmake --build "$deps/build-png" -j "$jobs" >/dev/null
cmake --install "$deps/build-png" >/dev/null

(cd "$deps/src" && ls ./*.dsc) > "$prefix/SOURCES"
rm -rf "$deps/build-jpeg" "$deps/build-png" "$deps/src" "$deps/apt" "$deps/dpkg-source.log"
echo "$key" > "$prefix/.recipe"
