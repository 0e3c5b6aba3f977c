#!/usr/bin/env bash
# Makes the user guide's screenshots (doc/images/) from the real window: builds
# the ready-to-run directory like scripts/run.sh, then shoots the window on a
# private virtual display with a simulated EVK. Run it again whenever the
# window changes, and commit the pictures with the change.
#
#   scripts/make-screenshots.sh [SHOT...]     all shots when none is named
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/run"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZON_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

ZON_FORCE_XVFB=1 "$root/scripts/with-display.sh" \
  /usr/bin/python3 "$root/scripts/screenshots.py" "$build/app" "$root/doc/images" "$@"
