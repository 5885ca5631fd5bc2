# Clips for "which frame is shown at a time": uneven frame timing, a time past
# the last frame, few frames a second, Theora 4:4:4 with an odd picture, an MPEG-1
# elementary stream, Matroska without cues, an MPEG program stream whose key
# pictures carry no time of their own.
SRC=(-f lavfi -i testsrc2=size=320x240:rate=30:duration=3)
# A phone's start: the first frame at 0, the second 200 ms later, then 30 a second.
mk ft_vfr.mp4 "${SRC[@]}" -vf "settb=1/90000,setpts='if(eq(N,0),0,(0.2+(N-1)/30)/TB)'" -fps_mode passthrough \
  -c:v libx264 -preset veryfast -g 30 -bf 2 -video_track_timescale 90000
# One second at 25 frames a second, one key frame: the last frame is at 0.96 s.
mk ft_short.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset veryfast -g 50
# Two frames a second, a key frame every 2 s.
mk ft_sparse.avi -f lavfi -i testsrc2=size=320x240:rate=2:duration=8 -c:v mpeg4 -g 4 -q:v 3
mk ft_sparse.mkv -f lavfi -i testsrc2=size=320x240:rate=2:duration=8 -c:v libx264 -preset veryfast -g 4
# Theora 4:4:4, 10 frames a second, key frames 6.4 s apart, a picture of odd width.
mk ft_theora.ogv -f lavfi -i testsrc2=size=274x268:rate=10:duration=14 -pix_fmt yuv444p -c:v libtheora -g 64 -q:v 7
# An MPEG-1 elementary stream (no system layer) with B pictures.
mk ft_es.m1v -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v mpeg1video -g 12 -bf 2 -b:v 1M -minrate 1M -maxrate 1M -bufsize 320k -f mpeg1video
# Matroska without cues, one key frame.
mk ft_cues.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -preset veryfast -g 1000 -bf 0
if [ ! -s "$OUT/ft_nocues.mkv" ] && command -v mkvmerge >/dev/null; then
  mkvmerge -q --no-cues -o "$OUT/.tmp.ft_nocues.mkv" "$OUT/ft_cues.mkv" && mv "$OUT/.tmp.ft_nocues.mkv" "$OUT/ft_nocues.mkv"
fi
# An MPEG program stream (DVD style) with B pictures, a key picture every 0.36 s.
mk ft_ps.vob -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -f lavfi -i sine=duration=8 \
  -c:v mpeg2video -g 9 -bf 2 -q:v 3 -c:a mp2 -f vob
# Noisy video with B pictures (x264's defaults with three B frames, as cameras and
# phones write), one key frame: the pictures no other refers to may be skipped.
mk ft_noisy_b.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v libx264 -preset veryfast -bf 3 -g 250 -keyint_min 250 -sc_threshold 0
# The same pictures as a transport stream: start-code delimited units.
mk ft_noisy_b.ts -i "$OUT/ft_noisy_b.mp4" -c copy
# The same kind of video with a key frame every second: strips that cross groups of pictures.
mk ft_noisy_b_g1.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v libx264 -preset veryfast -bf 3 -g 25 -keyint_min 25 -sc_threshold 0
# ...in Matroska, which times packets by their presentation alone.
mk ft_noisy_b_g1.mkv -i "$OUT/ft_noisy_b_g1.mp4" -c copy
# A key frame every 2 s with B pictures and a sound track, in Matroska.
mk ft_small_h264.mkv -i "$OUT/small_h264.mp4" -c copy
# ...with open groups: a key frame that is no IDR picture, whose leading B pictures refer to the
# group before.
mk ft_noisy_b_open.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v libx264 -preset veryfast -bf 3 -g 25 -keyint_min 25 -sc_threshold 0 -x264-params open-gop=1
# Noisy HEVC with B pictures (x265's defaults), one key frame: the pictures no other refers to
# may be skipped. The same with x265's temporal sub-layer for them (the stream's second one), and
# as a transport stream (start-code delimited units, the parameter sets in band).
mk ft_noisy_hevc.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v libx265 -preset veryfast -x265-params log-level=none:keyint=250:min-keyint=250:scenecut=0
mk ft_noisy_hevc_tl.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v libx265 -preset veryfast -x265-params log-level=none:keyint=250:min-keyint=250:scenecut=0:temporal-layers=1
mk ft_noisy_hevc.ts -i "$OUT/ft_noisy_hevc.mp4" -c copy
# MPEG-4 Part 2 with two B-VOPs between references, one key frame, as old encoders wrote it.
mk ft_mpeg4_b.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf noise=alls=20:allf=t+u \
  -c:v mpeg4 -bf 2 -g 250 -q:v 4
# HEVC with a key frame every 0.4 s: x265's open groups (CRA key frames), and closed ones (IDR).
mk ft_hevc_open.mp4 -f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v libx265 \
  -x265-params log-level=none:keyint=10:min-keyint=10:scenecut=0
mk ft_hevc_closed.mp4 -f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v libx265 \
  -x265-params log-level=none:keyint=10:min-keyint=10:scenecut=0:open-gop=0
