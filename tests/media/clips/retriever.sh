# Clips of the retriever tests. Deterministic: fixed sources, -bitexact, one thread.
RX264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)

# 60 s of small video, for the default frame time of long sources.
mk retr_60s.mp4 -f lavfi -i testsrc2=size=160x120:rate=5:duration=60 "${RX264[@]}" -g 10
# Tags that the computed values replace or that share a code: a 1920-wide stream
# whose "width" tag says 4000, "track"/"tracknumber" and "disc"/"discnumber".
mk retr_tags.mkv -f lavfi -i testsrc2=size=1920x80:rate=5:duration=1 "${RX264[@]}" \
  -metadata width=4000 -metadata height=77 -metadata track=3/12 -metadata tracknumber=3 \
  -metadata disc=1/2 -metadata discnumber=2 -metadata artist="Some Artist" -metadata video_track=9
# Only "track" and "disc" tags.
mk retr_track_only.mkv -f lavfi -i testsrc2=size=160x120:rate=5:duration=1 "${RX264[@]}" \
  -metadata track=5/9 -metadata disc=4/4
# Exact durations: 1 MHz PCM, one sample per microsecond.
mk retr_d1234567.wav -f lavfi -i aevalsrc=0:s=1000000:d=2 -af atrim=end_sample=1234567 -c:a pcm_u8 -bitexact
mk retr_d499.wav -f lavfi -i aevalsrc=0:s=1000000:d=0.01 -af atrim=end_sample=499 -c:a pcm_u8 -bitexact
mk retr_d500.wav -f lavfi -i aevalsrc=0:s=1000000:d=0.01 -af atrim=end_sample=500 -c:a pcm_u8 -bitexact
# Video at stream 0 and 2 (320x240 and 160x120), audio at 1.
mk retr_two_video.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=500:duration=2 -f lavfi -i smptebars=size=160x120:rate=25:duration=2 \
  -map 0:v -map 1:a -map 2:v "${RX264[@]}" -g 25 -c:a aac -b:a 32k
# One video, two audio and a timecode (data) stream.
mk retr_data_stream.mp4 -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 \
  -f lavfi -i sine=frequency=500:duration=2 -f lavfi -i sine=frequency=700:duration=2 \
  -map 0:v -map 1:a -map 2:a "${RX264[@]}" -c:a aac -b:a 32k -timecode 00:00:00:00
# MP3 whose only picture stream is its cover.
mk retr_cover.png -f lavfi -i color=c=red:size=64x64 -frames:v 1 -f image2 -c:v png
mk retr_cover.mp3 -f lavfi -i sine=frequency=440:duration=2 -i "$OUT/retr_cover.png" -map 0:a -map 1:v \
  -c:a libmp3lame -b:a 64k -c:v copy -disposition:v attached_pic -id3v2_version 3 -metadata title="Cover Song"
# Live Matroska: timestamps but no known duration.
mk retr_live.mkv -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "${RX264[@]}" -g 25 -f matroska -live 1
# Moov first, for serving over HTTP.
mk retr_http.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=1000:duration=2 "${RX264[@]}" -g 25 -c:a aac -b:a 32k \
  -metadata title="Served Clip" -movflags +faststart
# 21 s at 60 fps with a single key frame, for an exact request 20 s deep.
mk retr_gop60.mp4 -f lavfi -i testsrc2=size=160x120:rate=60:duration=21 "${RX264[@]}" -g 5000 -keyint_min 5000 \
  -sc_threshold 0
# The same without its key frame: 1260 packets that decode to no frame at all.
mk retr_noframes.mp4 -i "$OUT/retr_gop60.mp4" -c:v copy -bsf:v filter_units=remove_types=5
