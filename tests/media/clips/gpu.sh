# GPU path: rawvideo NV12 (decodes to NV12 frames) and YUV422P clips, softened so
# that sampling filters hardly matter when pictures are compared.
SRC_SOFT=testsrc2=size=320x240:rate=5:duration=0.4,gblur=sigma=2
mk gpu_nv12_bt601.mkv -f lavfi -i "$SRC_SOFT" -pix_fmt nv12 -c:v rawvideo -colorspace bt470bg
mk gpu_nv12_bt709.mkv -f lavfi -i "$SRC_SOFT" -pix_fmt nv12 -c:v rawvideo -colorspace bt709
mk gpu_nv12_1080.nut -f lavfi -i testsrc2=size=1920x1080:rate=5:duration=0.2,gblur=sigma=2 \
  -pix_fmt nv12 -c:v rawvideo
mk gpu_yuv422p.mkv -f lavfi -i "$SRC_SOFT" -pix_fmt yuv422p -c:v rawvideo
