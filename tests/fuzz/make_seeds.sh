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

# Tiny clips for the frame target (8 KiB at most each), a few frames of 32x32 in many
# containers and codecs, with the stream features the library reads (tags, cover art,
# rotation, aspect, colour, bit depth, several GOPs, audio and subtitle tracks): small
# inputs keep each execution short, and mutations of them reach the same parsers as the
# large test clips.
V=(-f lavfi -i testsrc2=size=32x32:rate=5)
A=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5)
X264=(-c:v libx264 -preset ultrafast -g 2)
tiny() {
  local name=$1
  shift
  [ -s "$OUT/media/$name" ] && return 0
  "${FF[@]}" "$@" -frames:v "${FRAMES:-4}" "$OUT/media/.tiny.${name##*.}"
  mv "$OUT/media/.tiny.${name##*.}" "$OUT/media/$name"
}
tiny tiny_h264.mp4 "${V[@]}" "${X264[@]}"
tiny tiny_h264_b.mkv "${V[@]}" "${A[@]}" -c:v libx264 -g 3 -bf 2 -c:a aac -shortest
tiny tiny_h264_10bit.mp4 "${V[@]}" "${X264[@]}" -pix_fmt yuv420p10le
tiny tiny_h264_422.mkv "${V[@]}" "${X264[@]}" -pix_fmt yuv422p
tiny tiny_h264_rot90.mp4 "${V[@]}" "${X264[@]}" -metadata:s:v rotate=90
tiny tiny_h264_sar.mp4 "${V[@]}" "${X264[@]}" -aspect 16:9
tiny tiny_h264_interlaced.mkv "${V[@]}" -c:v libx264 -g 2 -x264-params interlaced=1
tiny tiny_h264_hlg.mkv "${V[@]}" "${X264[@]}" -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc
tiny tiny_h264.ts "${V[@]}" "${A[@]}" "${X264[@]}" -c:a mp2 -b:a 32k -shortest
tiny tiny_h264.h264 "${V[@]}" "${X264[@]}"
tiny tiny_h264_tags.mp4 "${V[@]}" "${A[@]}" "${X264[@]}" -c:a aac -shortest -metadata title=T \
  -metadata artist=A -metadata album=B -metadata date=2020 -metadata genre=G -metadata composer=C \
  -metadata location=+12.3456-045.6789/
printf '1\n00:00:00,000 --> 00:00:00,500\nA\n' >"$OUT/media/.sub.srt"
tiny tiny_h264_subtitle.mkv "${V[@]}" -f lavfi -i "aevalsrc=0:d=0.5" -i "$OUT/media/.sub.srt" \
  -map 0:v -map 1:a -map 2:s "${X264[@]}" -c:a flac -c:s srt -metadata title=T -shortest
tiny tiny_two_videos.mkv "${V[@]}" -f lavfi -i testsrc=size=48x16:rate=5 -map 0:v -map 1:v "${X264[@]}"
tiny tiny_odd_size.mp4 -f lavfi -i testsrc2=size=33x17:rate=5 "${X264[@]}" -pix_fmt yuv444p
tiny tiny_hevc.mp4 "${V[@]}" -c:v libx265 -x265-params log-level=none:keyint=2 -tag:v hvc1
tiny tiny_hevc_pq.mkv "${V[@]}" -c:v libx265 -x265-params log-level=none:keyint=2 -pix_fmt yuv420p10le \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc
tiny tiny_av1.mkv "${V[@]}" -c:v libaom-av1 -cpu-used 8 -g 2
tiny tiny_vp9.webm "${V[@]}" "${A[@]}" -c:v libvpx-vp9 -g 2 -c:a libopus -shortest
tiny tiny_vp8.webm "${V[@]}" -c:v libvpx -g 2
tiny tiny_theora.ogv "${V[@]}" "${A[@]}" -c:v libtheora -g 2 -c:a libvorbis -shortest -metadata artist=A
tiny tiny_mpeg4.avi "${V[@]}" -c:v mpeg4 -g 2
tiny tiny_mpeg2.mpg "${V[@]}" "${A[@]}" -c:v mpeg2video -r 25 -g 2 -c:a mp2 -shortest
tiny tiny_mpeg1.m1v "${V[@]}" -c:v mpeg1video -r 25 -g 2
tiny tiny_mjpeg.avi "${V[@]}" -c:v mjpeg -pix_fmt yuvj420p -q:v 10
tiny tiny_h263.3gp -f lavfi -i testsrc2=size=128x96:rate=5 -c:v h263 -g 2 -q:v 31
tiny tiny_flv.flv "${V[@]}" "${A[@]}" -c:v flv -g 2 -c:a libmp3lame -ar 11025 -shortest
tiny tiny_wmv2.wmv "${V[@]}" "${A[@]}" -c:v wmv2 -g 2 -c:a wmav2 -b:a 24k -packet_size 800 -shortest
tiny tiny_prores.mov "${V[@]}" -c:v prores_ks
tiny tiny_ffv1.mkv "${V[@]}" -c:v ffv1
tiny tiny_nv12.nut "${V[@]}" -c:v rawvideo -pix_fmt nv12
tiny tiny_yuv.y4m "${V[@]}" -pix_fmt yuv420p
tiny tiny_png.mov "${V[@]}" -c:v png
tiny tiny_anim.gif "${V[@]}"
FRAMES=1 tiny tiny_cover.mp3 "${A[@]}" -t 0.2 "${V[@]}" -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic \
  -metadata title=T -metadata artist=A -metadata album=B -metadata track=3 -shortest
FRAMES=1 tiny tiny_cover.m4a "${A[@]}" -t 0.2 "${V[@]}" -map 0:a -map 1:v -c:a aac -c:v mjpeg -disposition:v attached_pic \
  -metadata title=T -metadata album_artist=A -shortest
rm -f "$OUT/media/.sub.srt"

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
