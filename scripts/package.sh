#!/usr/bin/env bash
# Builds the Debian package of the tools: a Release build without tests,
# compiled with Debian's hardening flags, installed and packed by cpack. The
# build tree stays in OUTPUT_DIR/build for a quicker next run; the last line
# printed is the path of the .deb.
#
#   scripts/package.sh [OUTPUT_DIR]       default: build/package
#   sudo apt install ./build/package/vantor-zon-tools_*.deb
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

out=$(mkdir -p "${1:-$root/build/package}" && cd "${1:-$root/build/package}" && pwd)
build="$out/build"

# CMake takes the flags from the environment when it first configures a tree.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZON_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
rm -f "$build"/cpack/*.deb
(cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)

deb=$(find "$build/cpack" -maxdepth 1 -name '*.deb' -print -quit)
[[ -n "$deb" ]] || { echo "cpack made no package" >&2; exit 1; }
mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
