#!/usr/bin/env bash
# The short fuzz run of the test suite: every checked-in input, then a
# bounded run from a fixed seed. New inputs go to WORK_DIR, never into the
# checked-in corpus; a crash leaves its input in WORK_DIR/artifacts.
#
#   fuzz_smoke.sh BINARY CORPUS_DIR WORK_DIR SECONDS [DICT]
set -euo pipefail
binary=$1 corpus=$2 work=$3 seconds=$4 dict=${5:-}
rm -rf "$work"
mkdir -p "$work/new" "$work/artifacts"
args=(-seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix="$work/artifacts/")
[[ -n "$dict" ]] && args+=(-dict="$dict")
exec "$binary" "${args[@]}" "$work/new" "$corpus"
