#!/usr/bin/env bash
# Makes the fuzz targets' own seeds into $1 (the generated test clips, made by
# tests/media/make_media.sh, are the media seeds beside these):
#   media/  reproducers of past findings not among the test clips
#   text/   source names for fuzz_source_text: hostile URLs, descriptor texts, headers
#   files/  the few files fuzz_source_text copies into its sandbox folder
# A file that exists is not made again.
set -euo pipefail
OUT=${1:?usage: make_seeds.sh OUTDIR}
mkdir -p "$OUT/media" "$OUT/text" "$OUT/files"
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# A Matroska clip whose colour fields hold values outside FFmpeg's enums (found by the
# fuzzer: the probe loaded them through the enum types). Made with bt709 tags, then the
# one-byte values of the primaries, transfer and matrix elements set to 200.
if [ ! -s "$OUT/media/colour_out_of_range.mkv" ]; then
  "${FF[@]}" -f lavfi -i testsrc2=size=32x32:rate=5 -frames:v 2 -c:v mpeg4 \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 "$OUT/media/.colour.mkv"
  python3 - "$OUT/media/.colour.mkv" "$OUT/media/colour_out_of_range.mkv" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for tag in (b"\x55\xbb\x81", b"\x55\xba\x81", b"\x55\xb1\x81"):  # Primaries, Transfer, Matrix
    at = d.find(tag)
    assert at > 0, tag
    d[at + 3] = 200
open(sys.argv[2], "wb").write(bytes(d))
PY
  rm -f "$OUT/media/.colour.mkv"
fi

# The sandbox's files: a tiny transport stream, a playlist and a concat list naming it.
[ -s "$OUT/files/clip.ts" ] ||
  "${FF[@]}" -f lavfi -i testsrc2=size=32x32:rate=5 -frames:v 2 -c:v mpeg4 "$OUT/files/clip.ts"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.ts\n#EXT-X-ENDLIST\n' >"$OUT/files/list.m3u8"
printf 'ffconcat version 1.0\nfile clip.ts\n' >"$OUT/files/list.ffconcat"

# Source names, one seed each: NAME [KEY VALUE] joined by NUL bytes.
python3 - "$OUT/text" <<'PY'
import os, sys
out = sys.argv[1]
def fd(n, off=0, length=-1):
    return "fd:[%d:%d]:[%d:%d]:[%d:%d]" % (n, ~n, off, ~off, length, ~length)
names = [
    "clip.ts", "file:clip.ts", "list.m3u8", "file:list.m3u8", "list.ffconcat", "missing.mp4",
    "../clip.ts", "./clip.ts", "-", "DVBCaptureSource", "/absent/clip.mp4", "file:///absent/clip.mp4",
    "pipe:3", "subfile,,start,0,end,0,,:clip.ts", "concat:clip.ts|clip.ts", "cache:clip.ts",
    "async:clip.ts", "crypto:clip.ts", "data:,abc", "tcp://127.0.0.1:9", "udp://127.0.0.1:9",
    "HTTP://127.0.0.1:9/a.mp4", "http:127.0.0.1/a.mp4",
    fd(0, 0, 0), fd(-1, 0, -1), fd(3, 0, -1), "fd:[3:-4]:[0:-1]:[-1:0]",
    "fd:[3:-4]:[0:-1]:[-1:0]x", "fd:[3:3]:[0:-1]:[-1:0]",
]
names += [fd(n, off, length) for n in range(3, 9) for off, length in ((0, -1), (10, 100), (4000, 1000), (5000, -1))]
seeds = [(n,) for n in names]
seeds += [
    ("http://127.0.0.1:9/a.mp4", "X-Token", "secret"),
    ("https://127.0.0.1:9/a.mp4", "X-Bad\r\nHost", "x"),
    ("http://127.0.0.1:9/a.mp4", "Cookie", "a=1\r"),
    ("https://127.0.0.1:9/a.mp4", "Cookie", "a=1; b=2"),
    ("clip.ts", "X-Token", "a\nB: c"),
]
for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed%02d" % i), "wb") as f:
        f.write("\0".join(s).encode("latin-1"))
PY
echo "fuzz seeds ready in $OUT"
