#!/usr/bin/env bash
# Runs every benchmark program that the build produced.
set -euo pipefail
BUILD_DIR=${1:-build}
status=0
for b in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
exit $status
