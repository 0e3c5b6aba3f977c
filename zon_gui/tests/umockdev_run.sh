#!/bin/sh
# Runs a test program under the umockdev preload, which diverts /sys, /dev
# and the uevent socket to a simulated USB bus. AddressSanitizer must then
# accept that the preload comes before its own runtime.
# GLib's slice allocator recycles memory between threads in a way the
# sanitizers cannot follow; plain malloc keeps their reports true.
G_SLICE=always-malloc
export G_SLICE
ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
