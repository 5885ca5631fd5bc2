# Clips of the stream decoder tests: key-frame patterns, stream layouts, start
# times and broken inputs. Deterministic: fixed sources, -bitexact, one thread.
DX264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -sc_threshold 0)
DSRC=testsrc2=size=160x120:rate=10

# Key frames every 2 s for 12 s (five intervals).
mk dec_gop2.mp4 -f lavfi -i $DSRC:duration=12 "${DX264[@]}" -g 20 -keyint_min 20
# Key-frame intervals 1, 2, 3, 4 and 10 s.
mk dec_gop_mixed.mp4 -f lavfi -i $DSRC:duration=21 "${DX264[@]}" -g 1000 -keyint_min 1000 \
  -force_key_frames 0,1,3,6,10,20
# Two intervals, 1 s and 3 s.
mk dec_gop_two.mp4 -f lavfi -i $DSRC:duration=5 "${DX264[@]}" -g 1000 -keyint_min 1000 -force_key_frames 0,1,4
# A single key frame.
mk dec_gop_single.mp4 -f lavfi -i $DSRC:duration=3 "${DX264[@]}" -g 1000 -keyint_min 1000
# 899 non-key packets after the first key frame (next key frame at packet 900).
mk dec_gop_long.mp4 -f lavfi -i testsrc2=size=64x64:rate=25:duration=37 "${DX264[@]}" -g 2000 \
  -keyint_min 2000 -force_key_frames 0,36
# One 10 s group of pictures, for requests that decode long.
mk dec_gop10.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "${DX264[@]}" -g 250 -keyint_min 250
# Streams: audio, video 320x240, video 160x120.
mk dec_multi.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i $DSRC:duration=2 \
  -f lavfi -i sine=frequency=500:sample_rate=44100:duration=2 -map 2:a -map 0:v -map 1:v \
  "${DX264[@]}" -g 25 -c:a aac -b:a 64k
# MPEG-TS: a positive container start time, and readable from standard input.
mk dec_start.ts -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "${DX264[@]}" -g 25

# Copies and broken inputs, made from the clips above.
mkcopy() {  # mkcopy NAME COMMAND...: runs COMMAND with $T as the output unless NAME exists
  local name=$1; shift
  [ -s "$OUT/$name" ] && return 0
  T="$OUT/.tmp.$name" "$@"
  mv "$OUT/.tmp.$name" "$OUT/$name"
}
mkcopy dec_DVBCaptureSource.mp4 bash -c 'cp "$OUT/small_h264.mp4" "$T"'
mkcopy dec_random.bin bash -c 'awk "BEGIN{srand(7); for(i=0;i<65536;i++) printf \"%c\", int(rand()*256)}" \
  LC_ALL=C </dev/null | head -c 65536 > "$T"'
mkcopy dec_truncated.mp4 bash -c 'head -c 20000 "$OUT/video8s.mp4" > "$T"'
# Corrupt packets from the middle on: 4 KiB of 0xff every 16 KiB after the first third.
mkcopy dec_corrupt.mp4 bash -c 'cp "$OUT/video8s.mp4" "$T"; s=$(stat -c %s "$T");
  for o in $(seq $((s / 3)) 16384 $((s * 2 / 3))); do
    head -c 4096 /dev/zero | tr "\0" "\377" | dd of="$T" bs=1 seek=$o conv=notrunc status=none; done'
: > "$OUT/dec_empty.bin"
mkdir -p "$OUT/dec_directory"
# Decoder choice: sizes, frame rates and bit depth around the software limits.
mk dec_720p30.mp4 -f lavfi -i testsrc2=size=1280x720:rate=30:duration=0.2 "${DX264[@]}"
mk dec_720p61.mp4 -f lavfi -i testsrc2=size=1280x720:rate=61:duration=0.1 "${DX264[@]}"
mk dec_1080p25.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 "${DX264[@]}"
mk dec_1080p10bit.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p10le
# H.264 in MP4 of the layouts and tags its sequence parameter set can carry: the
# stream information reads them from there instead of decoding a picture.
DH264=(-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v libx264 -preset veryfast -threads 1 -bitexact)
mk dec_h264_422p10.mp4 "${DH264[@]}" -pix_fmt yuv422p10le
mk dec_h264_444p.mp4 "${DH264[@]}" -pix_fmt yuv444p
mk dec_h264_rgb.mp4 "${DH264[@]}" -pix_fmt yuv444p -colorspace rgb
mk dec_h264_sar.mp4 "${DH264[@]}" -pix_fmt yuv420p -vf setsar=4/3
mk dec_h264_sar_own.mp4 "${DH264[@]}" -pix_fmt yuv420p -vf setsar=5/7
mk dec_h264_tags.mp4 "${DH264[@]}" -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -color_range tv -x264-params chromaloc=2
mk dec_h264_full.mp4 "${DH264[@]}" -pix_fmt yuvj420p -color_primaries bt709 -color_trc bt709 -colorspace bt709
mk dec_h264_novui.mp4 "${DH264[@]}" -pix_fmt yuv420p -bsf:v h264_metadata=sample_aspect_ratio=0/1
# MPEG-TS has no index: 10 s, a key frame every 2 s, for seeks that land after the key frame.
mk dec_gop2_10s.ts -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "${DX264[@]}" -g 50
# VP9 in WebM of every pixel format its decoder gives (the container names none), and one with
# its colour space and full range in the header.
for p in yuv420p yuv422p yuv440p yuv444p yuv420p10le yuv444p12le gbrp gbrp10le; do
  mk "dec_vp9_$p.webm" -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 2 -threads 1 \
    -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt "$p"
done
mk dec_vp9_bt709_full.webm -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 2 -threads 1 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -colorspace bt709 -color_range pc
# VP9 of four tile columns with segmentation (its key frame's header reads through every field
# before the tile info), and of two tile columns, error resilient.
mk dec_vp9_tiles4.webm -f lavfi -i testsrc2=size=1280x64:rate=25 -frames:v 3 -threads 1 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -tile-columns 2 -aq-mode 2
mk dec_vp9_tiles2.webm -f lavfi -i testsrc2=size=1280x64:rate=25 -frames:v 3 -threads 1 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -tile-columns 1 -error-resilient 1
