#!/usr/bin/env bash
# Runs one fuzz target for longer than the test suite does.
#
#   scripts/fuzz.sh TARGET MINUTES   fuzz TARGET for MINUTES (fractions allowed)
#   scripts/fuzz.sh --list           the targets
#
# Builds the target with clang and ZON_FUZZ=ON in build/test-fuzz (the tree
# the test kind "fuzz" uses), then fuzzes at low priority from a working
# corpus in build/fuzz-work/TARGET/corpus, seeded from the checked-in corpus
# and kept from one run to the next. A crash leaves its input in
# build/fuzz-work/TARGET/artifacts; copy it into the checked-in corpus once
# fixed, so that every test run replays it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test-fuzz"
targets_dir="$build/fuzz_targets"

configure() {
  [[ -f "$build/CMakeCache.txt" ]] && return
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DZON_FUZZ=ON -DZON_WERROR=ON >/dev/null
}

if [[ ${1:-} == --list ]]; then
  configure
  for env in "$targets_dir"/*.env; do basename "$env" .env; done
  exit 0
fi
if (($# != 2)); then
  echo "usage: scripts/fuzz.sh TARGET MINUTES | scripts/fuzz.sh --list" >&2
  exit 2
fi
target=$1 minutes=$2
configure
if [[ ! -f "$targets_dir/$target.env" ]]; then
  echo "no fuzz target '$target'; scripts/fuzz.sh --list names them" >&2
  exit 2
fi
cmake --build "$build" -j 2 --target "fuzz_$target"

fuzz_binary= fuzz_corpus= fuzz_dict=
# shellcheck source=/dev/null
source "$targets_dir/$target.env"
work="$root/build/fuzz-work/$target"
mkdir -p "$work/corpus" "$work/artifacts"
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$work/artifacts/")
[[ -n "$fuzz_dict" ]] && args+=(-dict="$fuzz_dict")
echo ">> fuzzing $target for $minutes min; working corpus $work/corpus"
exec nice -n 10 "$fuzz_binary" "${args[@]}" "$work/corpus" "$fuzz_corpus"
