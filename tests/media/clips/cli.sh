# Clips for the command-line tool's tests.
# A small PNG cover and an MP3 that carries it as its attached picture (bytes copied).
mk cli_cover.png -f lavfi -i testsrc2=size=96x96:rate=1 -frames:v 1 -update 1 -c:v png
mk cli_cover.mp3 -f lavfi -i sine=frequency=660:sample_rate=44100:duration=2 -i "$OUT/cli_cover.png" \
  -map 0:a -map 1:v -c:a libmp3lame -b:a 64k -c:v copy -id3v2_version 3 -disposition:v attached_pic \
  -metadata title="Covered Song" -metadata artist="Test Artist" -metadata album="Test Album"
