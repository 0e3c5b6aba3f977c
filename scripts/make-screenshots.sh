#!/usr/bin/env bash
# Makes the user guide's screenshots (doc/images/) from the real window: builds
# the ready-to-run directory like scripts/run.sh, then shoots the window on a
# private virtual display with a simulated EVK. Run it again whenever the
# window changes, and commit the pictures with the change.
#
#   scripts/make-screenshots.sh [SHOT...]     all shots when none is named
#                                             (main-window, main-failed, main-cancelled,
#                                             variable-viewer, multi-download,
#                                             multi-download-auto, evk-upgrade, history)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/run"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZON_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The history window's picture comes from its benchmark, which fills a
# made-up lab history of many EVKs and days, which one demo run would not have.
shots=()
history_shot=1
if (($#)); then
  history_shot=0
  for name in "$@"; do
    if [[ $name == history ]]; then history_shot=1; else shots+=("$name"); fi
  done
fi
if ((!$# || ${#shots[@]})); then
  ZON_FORCE_XVFB=1 "$root/scripts/with-display.sh" \
    /usr/bin/python3 "$root/scripts/screenshots.py" "$build/app" "$root/doc/images" "${shots[@]}"
fi
if ((history_shot)); then
  ZON_FORCE_XVFB=1 "$root/scripts/with-display.sh" \
    "$build/zon_gui/bench_history_window" --screenshot "$root/doc/images/history.png"
fi
