# Shapes whose fitted size is a fraction of a pixel: a 4:3 picture in 16:9
# boxes, decoded to YUV420P (the filter graph) and to NV12 (the GPU branch),
# and a 16:9 picture turned 270 degrees clockwise.
mk fit_43.mp4 -f lavfi -i testsrc2=size=640x480:rate=25:duration=0.4 -vf gblur=sigma=4 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p
mk fit_43_nv12.nut -f lavfi -i testsrc2=size=640x480:rate=25:duration=0.12 -vf gblur=sigma=4 \
  -pix_fmt nv12 -c:v rawvideo
mk fit_169.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=0.4 -vf gblur=sigma=2 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p
# The muxer stores the rotate option counter-clockwise: 90 reads as 270 clockwise.
mk fit_169_270.mp4 -i "$OUT/fit_169.mp4" -c copy -metadata:s:v:0 rotate=90
