# Clips shared by many tests. Deterministic: fixed sources, -bitexact, one thread.
X264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)

# 320x240, 25 fps, 4 s, key frame every 2 s (50 frames), with a 1 kHz tone.
mk small_h264.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=4 \
  "${X264[@]}" -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 64k \
  -metadata title="Small Clip" -map_metadata -1 -metadata title="Small Clip" -shortest
# Video only, 640x360, 25 fps, 8 s, GOP 2 s.
mk video8s.mp4 -f lavfi -i testsrc2=size=640x360:rate=25:duration=8 \
  "${X264[@]}" -g 50 -keyint_min 50 -sc_threshold 0
# Audio only.
mk audio_only.m4a -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a aac -b:a 128k
