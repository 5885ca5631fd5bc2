#!/usr/bin/env bash
# page_size_test.sh LIBRARY [READELF]: every LOAD segment of the library is aligned to
# at least 16 KB, so it loads on devices with 16 KB pages (linked with
# -z max-page-size=16384). READELF is the target's readelf.
set -euo pipefail
lib=$1 readelf=${2:-readelf}
aligns=$("$readelf" -lW "$lib" | awk '$1 == "LOAD" {print $NF}')
if [ -z "$aligns" ]; then echo "no LOAD segments in $lib"; exit 1; fi
bad=0
for a in $aligns; do
  if [ $((a)) -lt 16384 ]; then
    echo "LOAD segment aligned to $a (< 0x4000)"
    bad=1
  fi
done
echo "$(echo "$aligns" | wc -l) LOAD segments, alignments: $(echo $aligns)"
exit $bad
