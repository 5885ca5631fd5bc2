# Clips shaped as other muxers and cameras write them, for the real-files table.
# GStreamer's muxers make the FLV and MPEG-PS structure; a clip whose tool is
# missing is not made, and the rows that need it fail (scripts/install-deps.sh installs the tools).
# gst NAME PIPELINE...: runs gst-launch-1.0 with PIPELINE, whose word SINK stands for
# the file sink writing NAME; its source reads ffmpeg's moving test picture (6 s,
# 320x240, 25 fps) from standard input, so that every frame differs.
gst() {
  local name=$1 a args=(); shift
  [ -s "$OUT/$name" ] && return 0
  command -v gst-launch-1.0 >/dev/null || return 0
  for a in "$@"; do
    if [ "$a" = SINK ]; then args+=(filesink "location=$OUT/.tmp.$name"); else args+=("$a"); fi
  done
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 \
    -pix_fmt yuv420p -f yuv4mpegpipe - | gst-launch-1.0 -q "${args[@]}" >/dev/null &&
    mv "$OUT/.tmp.$name" "$OUT/$name"
  rm -f "$OUT/.tmp.$name"
}
GSRC=(fdsrc fd=0 ! y4mdec ! videoconvert)
GAUD=(audiotestsrc num-buffers=250 ! audioconvert ! audioresample ! audio/x-raw,rate=44100,channels=2)
# FLV: H.264 + MP3, and Sorenson video; one key frame a second.
gst rf_h264.flv "${GSRC[@]}" ! x264enc key-int-max=25 bitrate=300 ! h264parse ! flvmux name=m ! SINK \
  "${GAUD[@]}" ! lamemp3enc ! mpegaudioparse ! m.
gst rf_sorenson.flv "${GSRC[@]}" ! avenc_flv gop-size=25 ! flvmux ! SINK
# MPEG program streams: H.264 by GStreamer, MPEG-2 with MP2 audio by FFmpeg.
gst rf_h264_ps.mpg "${GSRC[@]}" ! x264enc key-int-max=25 bitrate=300 ! h264parse ! video/x-h264,stream-format=byte-stream \
  ! mpegpsmux ! SINK
mk rf_mpeg2.mpg -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i sine=duration=6 \
  -c:v mpeg2video -g 12 -b:v 400k -c:a mp2 -f vob
# MPEG-TS whose time stamps wrap 1.7 s in: the start time is negative.
mk rf_wrap.ts -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i sine=duration=6 \
  -c:v libx264 -preset veryfast -g 50 -c:a mp2 -output_ts_offset 95442 -muxdelay 0 -muxpreload 0 -f mpegts
# Video that starts 0.5 s after the audio (an edit list in the MP4).
mk rf_late_v.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=5 -c:v libx264 -preset veryfast -g 25
mk rf_late_a.m4a -f lavfi -i sine=duration=5.5 -c:a aac
mk rf_late.mp4 -itsoffset 0.5 -i "$OUT/rf_late_v.mp4" -i "$OUT/rf_late_a.m4a" -map 0:v -map 1:a -c copy
# A TS cut in the middle of a GOP: the first frame that decodes is about 1.9 s in.
mk rf_gop2.ts -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v libx264 -preset veryfast -g 50 \
  -keyint_min 50 -sc_threshold 0 -f mpegts
if [ ! -s "$OUT/rf_cut.ts" ]; then
  python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
cut = (len(d) // 188) * 2 // 100 * 188
open(sys.argv[2] + ".tmp", "wb").write(d[cut:])
' "$OUT/rf_gop2.ts" "$OUT/rf_cut.ts"
  mv "$OUT/rf_cut.ts.tmp" "$OUT/rf_cut.ts"
fi
# ASF / WMV with a key frame a second.
mk rf_wmv2.wmv -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v wmv2 -g 25 -b:v 400k
gst rf_gst.wmv "${GSRC[@]}" ! avenc_wmv2 gop-size=25 bitrate=400000 ! asfmux ! SINK
