# Clips of the media probe tests: stream facts, tags, track values.
PX264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)

# Turned a quarter clockwise: a display matrix whose rotation reads -90 (FFmpeg 5.1's muxer
# stores the rotate option as a counter-clockwise angle, hence -90).
mk probe_rot90.mp4 -i "$OUT/small_h264.mp4" -c copy -metadata:s:v:0 rotate=-90
# NTSC rate 30000/1001.
mk probe_ntsc.mp4 -f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=1 "${PX264[@]}"
# One frame only in Matroska: no average frame rate can be measured (0/0), no stream duration.
mk probe_oneframe.mkv -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 1 "${PX264[@]}"
# Matroska keeps no per-stream duration; the container has one.
mk probe_nodur.mkv -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "${PX264[@]}" -metadata:s:v:0 title=Picture
# Audio first, then 720x576 video with sample aspect ratio 16:15.
mk probe_sar.mkv -f lavfi -i testsrc2=size=720x576:rate=25:duration=1 \
  -f lavfi -i sine=frequency=500:sample_rate=48000:duration=1 \
  -map 1:a -map 0:v -vf setsar=16/15 "${PX264[@]}" -c:a aac -b:a 64k
# Transfer characteristics: PQ, HLG, BT.709.
for trc in smpte2084 arib-std-b67 bt709; do
  mk "probe_trc_$trc.mp4" -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 \
    "${PX264[@]}" -color_primaries bt709 -colorspace bt709 -color_trc "$trc"
done
# The platform's keys: BT.2020 PQ full range in Matroska, VP9 with Opus in WebM,
# 24-bit PCM in WAV.
mk probe_bt2020_full.mkv -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 \
  "${PX264[@]}" -color_primaries bt2020 -colorspace bt2020nc -color_trc smpte2084 -color_range pc
mk probe_vp9.webm -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 \
  -f lavfi -i sine=frequency=500:sample_rate=48000:duration=0.4 -c:v libvpx-vp9 -deadline realtime \
  -cpu-used 8 -threads 1 -c:a libopus -b:a 32k
mk probe_pcm24.wav -f lavfi -i sine=frequency=500:sample_rate=32000:duration=0.4 -c:a pcm_s24le
# Location tag.
mk probe_location.mp4 -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 "${PX264[@]}" \
  -metadata location=+48.8577+002.2950/
# MP3 (128 kb/s) with an attached cover picture.
mk probe_cover.png -f lavfi -i testsrc=size=64x64:rate=1 -frames:v 1
mk probe_tone.mp3 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:a libmp3lame -b:a 128k
mk probe_cover.mp3 -i "$OUT/probe_tone.mp3" -i "$OUT/probe_cover.png" -map 0 -map 1 -c copy \
  -id3v2_version 3 -disposition:v attached_pic
# MP4 video that also carries a cover stream.
mk probe_video_cover.mp4 -i "$OUT/small_h264.mp4" -i "$OUT/probe_cover.png" -map 0:v -map 1 -c copy \
  -disposition:v:1 attached_pic
# Constrained baseline H.264.
mk probe_baseline.mp4 -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 "${PX264[@]}" -profile:v baseline
# MPEG-2 video.
mk probe_mpeg2.mpg -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 -c:v mpeg2video -threads 1 -bitexact
# Neither video nor audio: subtitles only.
[ -s "$OUT/probe_subs.srt" ] || printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n\n' >"$OUT/probe_subs.srt"
mk probe_subs.mkv -i "$OUT/probe_subs.srt" -c:s srt
# Half a turn, for the rotation table.
mk probe_rot180.mp4 -i "$OUT/small_h264.mp4" -c copy -metadata:s:v:0 rotate=180
# 1920x1080, a few frames, for the snapshot box.
mk probe_1080.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 "${PX264[@]}"
