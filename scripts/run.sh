#!/usr/bin/env bash
# The main job: installs what is missing, builds, and opens zon_gui from the
# build tree's ready-to-run directory (build/run/app), whose `zon` is the
# simulator. When no EVK is plugged in, the window gets one simulated EVK, and
# a second one can be plugged and unplugged from this terminal.
#
#   scripts/run.sh [FIRMWARE_IMAGE]
#
# ZON_HEADLESS=1 runs the window on a private virtual display instead of
# yours (for trying the job on a machine without a desktop).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/run"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZON_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
app="$build/app"

display=()
if [[ -n "${ZON_HEADLESS:-}" ]]; then
  display=("$root/scripts/with-display.sh")
  export ZON_FORCE_XVFB=1
elif [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No graphical display found (DISPLAY is not set)." >&2
  echo "Run this from a desktop session, or set ZON_HEADLESS=1 to use a virtual display." >&2
  exit 1
fi

has_real_evk() {
  grep -qsix '2e51' /sys/bus/usb/devices/*/idVendor
}

if has_real_evk; then
  echo ">> EVK found on USB: starting zon_gui on the real devices"
  exec "${display[@]}" "$app/zon_gui" "$@"
fi

echo ">> no EVK on USB: starting zon_gui with a simulated EVK"
exec "${display[@]}" "$app/zon_demo_usb" "$@"
