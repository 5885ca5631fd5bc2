# The host class under the platform's contract: frames identified by FFmpeg's own decode.
PX264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)
# 160x90, 25 fps, 10 s, a key frame every 2 s (frames 0, 50, 100, 150, 200); every frame differs.
mk plat_gop2s.mp4 -f lavfi -i testsrc=size=160x90:rate=25:duration=10 "${PX264[@]}" -g 50 -keyint_min 50 \
  -sc_threshold 0
# Variable rate in milliseconds: 40 frames of 40 ms, then 60 of 80 to 120 ms; B-frames, so
# packets come out of display order.
mk plat_vfr.mkv -f lavfi -i testsrc=size=160x90:rate=25:duration=4 \
  -vf "settb=1/1000,setpts='if(lt(N,40),N*40,1600+(N-40)*100+mod(N,3)*20)'" -fps_mode passthrough \
  -enc_time_base 1:1000 "${PX264[@]}" -g 30
# The "author" tag (Matroska keeps it as a container tag).
mk plat_author.mkv -f lavfi -i testsrc=size=64x36:rate=5:duration=1 "${PX264[@]}" -metadata author="An Author"
