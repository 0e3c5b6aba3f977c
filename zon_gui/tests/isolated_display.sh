#!/usr/bin/env bash
# Runs a window test on a display, session bus and accessibility bus of its
# own. The accessibility bus socket lives in the runtime directory, which is
# otherwise shared by every session of the user: another session ending would
# remove our socket under us, so each run gets a private directory.
#   isolated_display.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d /tmp/zon-xdg-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
export XDG_RUNTIME_DIR="$runtime"
"$here/../../scripts/with-display.sh" "$@"
