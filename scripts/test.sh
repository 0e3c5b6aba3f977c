#!/usr/bin/env bash
# Installs what is missing, builds everything with its tests and runs every
# test, the window tests included, on a private X display and D-Bus session.
# The suite runs three times: a plain build (warnings are errors), then under
# AddressSanitizer + UndefinedBehaviorSanitizer, then under ThreadSanitizer.
# Then the fuzz kind builds everything with clang and the fuzz targets, and
# runs each target over its checked-in corpus plus a short fuzzing run from
# a fixed seed (scripts/fuzz.sh runs one target for longer).
#
#   scripts/test.sh            all four kinds
#   scripts/test.sh plain      only the plain build (quicker while working)
#   scripts/test.sh asan tsan  any selection of plain, asan, tsan, fuzz
#
# Build trees go to build/test-<kind> under the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

kinds=("$@")
((${#kinds[@]})) || kinds=(plain asan tsan fuzz)
jobs=$(nproc 2>/dev/null || echo 2)

# Sanitizer reports must fail the run, not scroll past.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
tsan_supp="$root/zon_gui/tests/tsan.supp"
# GTK, GLib and fontconfig are not built with the sanitizer: races inside
# them (their own worker threads) are theirs to report, ours stay visible.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:${TSAN_OPTIONS:-}"
[[ -f "$tsan_supp" ]] && TSAN_OPTIONS="suppressions=$tsan_supp:$TSAN_OPTIONS"

run_kind() {
  local kind=$1 flags=() select=()
  case "$kind" in
    plain) flags=(-DZON_WERROR=ON) ;;
    asan)  flags=(-DZON_WERROR=ON -DZON_ASAN=ON) ;;
    tsan)  flags=(-DZON_WERROR=ON -DZON_TSAN=ON) ;;
    fuzz)  flags=(-DZON_WERROR=ON -DZON_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
           select=(-L fuzz) ;;
    *) echo "unknown build kind: $kind (plain, asan, tsan or fuzz)" >&2; return 2 ;;
  esac
  local dir="$root/build/test-$kind"
  echo
  echo ">> [$kind] configure and build"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo
  echo ">> [$kind] tests"
  ZON_FORCE_XVFB=1 "$root/scripts/with-display.sh" ctest --test-dir "$dir" --output-on-failure --timeout 300 \
    "${select[@]}"
}

for kind in "${kinds[@]}"; do
  run_kind "$kind"
done
echo
echo ">> all test runs passed: ${kinds[*]}"
