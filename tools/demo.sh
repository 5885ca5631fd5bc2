#!/usr/bin/env bash
# `make demo`: runs the retriever tool on a sample clip made here with the ffmpeg
# CLI (6 s, 640x360, 25 fps, H.264 video, AAC audio, a title tag, no cover).
# Usage: bash tools/demo.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
TOOL="$BUILD/tools/retriever"
if [ ! -x "$TOOL" ]; then
  echo "demo: $TOOL is not built (run 'make build' first)" >&2
  exit 1
fi
DEMO="$(cd "$BUILD" && pwd)/demo"
mkdir -p "$DEMO"
SAMPLE="$DEMO/sample.mp4"
if [ ! -s "$SAMPLE" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i testsrc2=size=640x360:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 \
    -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -g 50 \
    -c:a aac -b:a 64k -metadata title="Retriever Demo" -shortest "$DEMO/.sample.mp4"
  mv "$DEMO/.sample.mp4" "$SAMPLE"
fi

run() {
  echo
  echo "\$ retriever $*"
  "$TOOL" "$@"
}
run info "$SAMPLE"
run frame "$SAMPLE" -t 2 -o "$DEMO/frame.png"
run strip "$SAMPLE" -n 10 -s 160x90 -o "$DEMO/strip.png"
echo
echo "The pictures went to:"
echo "  frame: $DEMO/frame.png"
echo "  strip: $DEMO/strip.png"
