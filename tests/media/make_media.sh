#!/usr/bin/env bash
# Makes the test clips with the ffmpeg CLI into the folder given as $1.
# Each script in clips/ defines the clips of one test area; a clip that already
# exists is not made again, so a second run is fast.
set -euo pipefail
OUT=${1:?usage: make_media.sh OUTDIR}
mkdir -p "$OUT"
HERE=$(cd "$(dirname "$0")" && pwd)
export OUT
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# mk NAME ARGS...: runs ffmpeg with ARGS writing $OUT/NAME unless it exists.
mk() {
  local name=$1; shift
  [ -s "$OUT/$name" ] && return 0
  "${FF[@]}" "$@" "$OUT/.tmp.$name"
  mv "$OUT/.tmp.$name" "$OUT/$name"
}
export -f mk

# common.sh first: other scripts derive clips from its clips.
source "$HERE/clips/common.sh"
for f in "$HERE"/clips/*.sh; do
  [ "$(basename "$f")" = common.sh ] && continue
  # shellcheck source=/dev/null
  source "$f"
done
echo "media ready in $OUT"
