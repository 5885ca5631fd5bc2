# Clips of the filter-graph tests: a 1080p clip, a guessed 4:3 sample aspect
# ratio, rotated copies, an interlaced clip, a full-range clip and raw NV12.
FLT_X264=(-c:v libx264 -preset veryfast -threads 1 -bitexact)

mk flt_1080.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 "${FLT_X264[@]}" -pix_fmt yuv420p
mk flt_sar43.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.04 -vf setsar=4/3 \
  "${FLT_X264[@]}" -pix_fmt yuv420p
mk flt_base.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 "${FLT_X264[@]}" -pix_fmt yuv420p
for r in 90 -90 180; do
  mk "flt_rot$r.mp4" -i "$OUT/flt_base.mp4" -c copy -metadata:s:v:0 rotate=$r
done
mk flt_interlaced.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 "${FLT_X264[@]}" \
  -pix_fmt yuv420p -flags +ildct+ilme -x264opts interlaced=1
mk flt_yuvj.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 "${FLT_X264[@]}" -pix_fmt yuvj420p
mk flt_nv12.nut -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.08 -pix_fmt nv12 -c:v rawvideo
# Pictures the scaler splits between its threads: an odd size (raw 4:2:0),
# 10-bit 4:2:2, and one of more than 4 megapixels.
mk flt_odd_large.nut -f lavfi -i testsrc2=size=1283x723:rate=25:duration=0.04 -pix_fmt yuv420p -c:v rawvideo
mk flt_422p10.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.04 "${FLT_X264[@]}" \
  -pix_fmt yuv422p10le
mk flt_4mp.mp4 -f lavfi -i testsrc2=size=2560x1600:rate=25:duration=0.04 "${FLT_X264[@]}" -pix_fmt yuv420p
# Formats the scaler reads besides YUV: grey, packed RGB, a palette, and 10-bit 4:2:0.
for f in gray rgb24 pal8 yuv420p10le; do
  mk "flt_$f.nut" -f lavfi -i testsrc2=size=640x360:rate=25:duration=0.04 -pix_fmt "$f" -c:v rawvideo
done
