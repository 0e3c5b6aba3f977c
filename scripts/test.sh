#!/usr/bin/env bash
# Installs what is missing, builds everything with its tests and runs every
# test, the window tests included, on a private X display and D-Bus session.
# The suite runs three times: a plain build (warnings are errors), then under
# AddressSanitizer + UndefinedBehaviorSanitizer, then under ThreadSanitizer.
# Then the fuzz kind builds the fuzz targets with clang and runs each over
# its checked-in corpus plus a short fuzzing run from a fixed seed
# (scripts/fuzz.sh runs one target for longer). Last, the kind "package"
# builds the Debian package in a temporary directory and checks it as
# installed (packaging/tests/check_package.sh).
#
#   scripts/test.sh            all five kinds
#   scripts/test.sh plain      only the plain build (quicker while working)
#   scripts/test.sh asan tsan  any selection of plain, asan, tsan, fuzz, package
#
# Build trees go to build/test-<kind> under the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

kinds=("$@")
((${#kinds[@]})) || kinds=(plain asan tsan fuzz package)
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
    package)
      echo
      echo ">> [package] build, unpack and check the Debian package"
      "$root/packaging/tests/check_package.sh"
      return ;;
    plain) flags=(-DZON_WERROR=ON) ;;
    asan)  flags=(-DZON_WERROR=ON -DZON_ASAN=ON) ;;
    tsan)  flags=(-DZON_WERROR=ON -DZON_TSAN=ON) ;;
    # The test programs are left out here: the kinds above build and run
    # them, and the clang build of the programs and fuzz targets is what
    # this kind adds (with ZON_BUILD_TESTS on, clang builds them too).
    fuzz)  flags=(-DZON_WERROR=ON -DZON_FUZZ=ON -DZON_BUILD_TESTS=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
           select=(-L fuzz) ;;
    *) echo "unknown build kind: $kind (plain, asan, tsan, fuzz or package)" >&2; return 2 ;;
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
