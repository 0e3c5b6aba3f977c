#!/usr/bin/env bash
# Runs a window test on a display, session bus and accessibility bus of its
# own, even when the suite as a whole already runs on a shared display: a
# black-box test then cannot see or disturb another test's windows.
#   isolated_display.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
exec "$here/../../scripts/with-display.sh" "$@"
