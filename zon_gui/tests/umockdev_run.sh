#!/bin/sh
# Runs a device test program under the umockdev preload, which diverts /sys,
# /dev and the uevent socket to a simulated USB bus.
here=$(cd "$(dirname "$0")" && pwd)
# GLib's slice allocator recycles memory between threads in a way the
# sanitizers cannot follow; plain malloc keeps their reports true.
G_SLICE=always-malloc
# AddressSanitizer must accept that the preload comes before its runtime.
ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The simulated bus brings threads of umockdev and libudev whose internal
# hand-overs the sanitizer cannot follow; the shared suppressions cover them.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/tsan.supp"
export G_SLICE ASAN_OPTIONS TSAN_OPTIONS
exec umockdev-wrapper "$@"
