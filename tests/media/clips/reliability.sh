# Clips for the reliability tests: 4K frames for the frame-cache bound, and a
# few more small clips so the stress threads work on different sources.
mk rel_4k.mp4 -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.4 \
  -c:v libx264 -preset ultrafast -threads 1 -bitexact -pix_fmt yuv420p -g 10
mk rel_mpeg4.avi -f lavfi -i testsrc=size=352x288:rate=25:duration=3 \
  -c:v mpeg4 -threads 1 -bitexact -g 25 -q:v 5
mk rel_rot90.mp4 -f lavfi -i testsrc2=size=240x160:rate=25:duration=3 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -g 25 \
  -metadata:s:v:0 rotate=90
# A minute of small frames with the index first, for reads that stall mid-file.
mk rel_long_faststart.mp4 -f lavfi -i testsrc2=size=160x120:rate=10:duration=60 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -g 10 -keyint_min 10 \
  -sc_threshold 0 -movflags +faststart
