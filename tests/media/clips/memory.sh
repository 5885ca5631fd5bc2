# Decoder memory: clips declaring their reference and reorder pictures in
# different ways, and bombs whose declared needs or stream counts are far larger
# than their files.
NEEDS_X264=(-c:v libx264 -threads 1 -bitexact -pix_fmt yuv420p)
# One reference, no reorder (the simplest decoder), 320x240 for two seconds.
mk needs_ref1.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "${NEEDS_X264[@]}" -preset ultrafast
mk needs_ref4_b3.mp4 -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.8 "${NEEDS_X264[@]}" \
  -preset medium -refs 4 -bf 3
# High profile with scaling matrices, interlaced coding and HRD parameters in the VUI.
mk needs_high_cqm.mkv -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.8 "${NEEDS_X264[@]}" \
  -preset fast -profile:v high -x264-params cqm=jvt:interlaced=1:ref=6:bframes=2:nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800
mk needs_annexb.h264 -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.4 "${NEEDS_X264[@]}" \
  -preset veryfast -refs 5 -bf 0
mk needs_ts.ts -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.8 "${NEEDS_X264[@]}" -preset veryfast -refs 3
mk needs_hevc.mp4 -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.8 -c:v libx265 -pix_fmt yuv420p \
  -x265-params ref=4:bframes=3:log-level=error
mk needs_hevc.mkv -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.4 -c:v libx265 -pix_fmt yuv420p \
  -x265-params ref=2:bframes=0:log-level=error
# 8192x8192 flat grey declaring 16 reference frames, 4 frames (about 200 kB; making
# it takes a second and 1.3 GB): within the size caps, its declared references 1.6 GB.
mk ref_bomb.mp4 -f lavfi -i color=c=gray:size=8192x8192:rate=5 -frames:v 4 -c:v libx264 -preset ultrafast \
  -threads 1 -bitexact -pix_fmt yuv420p -x264-params ref=16 -g 8
# 1000 video streams of three 64x48 frames each (about 1.5 MB): stream
# information for every stream would open 1000 decoders.
mk streams_one.mkv -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 3 "${NEEDS_X264[@]}" -preset ultrafast
if [ ! -s "$OUT/streams_1000.mkv" ]; then
  maps=()
  for _ in $(seq 1000); do maps+=(-map 0:v); done
  mk streams_1000.mkv -i "$OUT/streams_one.mkv" "${maps[@]}" -c copy
fi
