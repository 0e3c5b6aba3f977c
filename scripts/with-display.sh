#!/usr/bin/env bash
# Runs a command inside a private X display (Xvfb) and D-Bus session bus with
# the accessibility bus reachable, as the window tests need. When DISPLAY is
# already set (a developer's desktop) and ZON_FORCE_XVFB is unset, the command
# runs on that display and only the bus is provided if missing.
#   scripts/with-display.sh ctest --test-dir build
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

# A new session bus comes with a private runtime directory, which keeps this
# session's accessibility bus socket apart from any other session's (at-spi
# puts it under XDG_RUNTIME_DIR, otherwise shared by all sessions of a user).
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  runtime=$(mktemp -d /tmp/zon-runtime.XXXXXX)
  chmod 700 "$runtime"
  status=0
  XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$runtime"
  exit "$status"
fi

xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" || -n "${ZON_FORCE_XVFB:-}" ]]; then
  # Pick a free display number and wait until the server accepts clients.
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do
      [[ -e /tmp/.X11-unix/X$n ]] && break
      sleep 0.05
    done
    if kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    xvfb_pid=""
  done
  [[ -n "$xvfb_pid" ]] || { echo "could not start Xvfb" >&2; exit 1; }
fi

# GTK 3 talks to the accessibility bus when it is there; the session bus
# starts it on demand through at-spi2-core's service file.
export NO_AT_BRIDGE=0
export GTK_A11Y=atspi
"$@"
