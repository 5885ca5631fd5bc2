# Size bombs: small files whose frames are huge. Flat grey compresses to almost nothing.
# Making them takes a few seconds and up to 3 GB (the encoder's frames of the larger one).
SIZE_X264=(-c:v libx264 -preset ultrafast -threads 1 -bitexact -pix_fmt yuv420p)
# 8192x8192, 10 frames (about 200 kB): at the decoded frame cap.
mk size_8192.mp4 -f lavfi -i color=c=gray:size=8192x8192:rate=5 -frames:v 10 "${SIZE_X264[@]}" -g 10
# 16000x16000, 2 frames (about 750 kB): above the decoded frame cap.
mk size_16000.mp4 -f lavfi -i color=c=gray:size=16000x16000:rate=5 -frames:v 2 "${SIZE_X264[@]}" -g 2
# A small clip, asked for a huge box.
mk size_160x90.mp4 -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "${SIZE_X264[@]}" -g 25
