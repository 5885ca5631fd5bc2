# Clips of the frame-service tests. Deterministic: fixed sources, -bitexact, one thread.
THUMB_X264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)

# 60 s, 320x180, 25 fps, key frame every 2 s (50 frames), video only.
mk thumb60s.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=60 \
  "${THUMB_X264[@]}" -g 50 -keyint_min 50 -sc_threshold 0
# 0.5 s, 320x180, 20 fps (10 frames), video only.
mk thumb_half.mp4 -f lavfi -i testsrc2=size=320x180:rate=20:duration=0.5 \
  "${THUMB_X264[@]}" -g 10 -keyint_min 10 -sc_threshold 0
# Raw H.264 elementary stream: no container, no duration.
mk thumb_raw.h264 -f lavfi -i testsrc2=size=320x180:rate=25:duration=3 \
  "${THUMB_X264[@]}" -g 25 -keyint_min 25 -sc_threshold 0 -f h264
