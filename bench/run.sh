#!/usr/bin/env bash
# Runs every benchmark program of the build given as $1 (default build) and prints their tables.
set -euo pipefail
B=${1:-build}
bash tests/media/make_media.sh "$B/media" >/dev/null
export RP_MEDIA_DIR=$PWD/$B/media RP_BUILD_DIR=$PWD/$B
found=0
for exe in "$B"/bench/*_bench; do
  [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe"
done
[ $found -eq 1 ] || echo "no benchmarks built"
