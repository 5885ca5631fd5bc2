# Ogg files with comments on their streams (Opus, Vorbis, FLAC, Theora with
# Vorbis), Theora at the rates only its stream header states, headers whose
# rate is none or absurd (a one-frame WMV, an AVI of 1000 ticks a second), a
# VP8 WebM, an audio file with a Matroska cover attachment, and Ogg skeletons
# (GStreamer's oggmux writes them; the skeleton first, as other muxers place
# it, needs python3 to move its page).
OGTAGS=(-metadata:s:a:0 "title=Ring Tone" -metadata:s:a:0 "artist=Some Artist" -metadata:s:a:0 "album=An Album")
OGTONE=(-f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.5)
mk ogm_opus.opus "${OGTONE[@]}" -c:a libopus -b:a 24k "${OGTAGS[@]}"
mk ogm_vorbis.ogg "${OGTONE[@]}" -c:a libvorbis -q:a 0 "${OGTAGS[@]}"
mk ogm_flac.oga "${OGTONE[@]}" -c:a flac "${OGTAGS[@]}" -f ogg
# The title on the Theora stream, the artist on the Vorbis stream.
mk ogm_theora_vorbis.ogv -f lavfi -i testsrc=size=64x48:rate=15:duration=0.5 "${OGTONE[@]}" \
  -c:v libtheora -q:v 3 -c:a libvorbis -q:a 0 -metadata:s:v:0 "title=Video Title" \
  -metadata:s:a:0 "artist=Audio Artist"
for r in 24 15 10 25 1; do
  d=0.5
  [ "$r" = 1 ] && d=3
  mk "ogm_theora_$r.ogv" -f lavfi -i "testsrc=size=64x48:rate=$r:duration=$d" -c:v libtheora -q:v 3
done
mk ogm_vp8.webm -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 -c:v libvpx -deadline realtime -threads 1
# One WMV frame: FFmpeg knows no rate (0/0, and the 1000 ticks of the clock).
mk ogm_one.wmv -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v wmv2
# An AVI whose average rate is the clock's 1000 a second; its base rate is 25.
mk ogm_ticks.avi -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 \
  -vf "setpts='(N*40+mod(N*N*17,31))/(1000*TB)'" -fps_mode passthrough -enc_time_base 1/1000 -c:v mpeg4
mk ogm_cover.jpg -f lavfi -i testsrc2=size=48x48:rate=1 -frames:v 1 -update 1 -c:v mjpeg
mk ogm_cover.mka "${OGTONE[@]}" -c:a flac -attach "$OUT/ogm_cover.jpg" -metadata:s:t mimetype=image/jpeg \
  -metadata:s:t filename=cover.jpg
if command -v gst-launch-1.0 >/dev/null && [ ! -s "$OUT/ogm_skeleton.ogv" ]; then
  gst-launch-1.0 -q oggmux name=m skeleton=true ! filesink location="$OUT/.tmp.ogm_skeleton.ogv" \
    videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48,framerate=10/1 ! theoraenc ! m. \
    audiotestsrc num-buffers=5 ! audioconvert ! vorbisenc ! m. >/dev/null 2>&1 &&
    mv "$OUT/.tmp.ogm_skeleton.ogv" "$OUT/ogm_skeleton.ogv"
fi
# The same with the skeleton's first page (fishead) moved before the others.
if [ -s "$OUT/ogm_skeleton.ogv" ] && command -v python3 >/dev/null && [ ! -s "$OUT/ogm_skeleton_first.ogv" ]; then
  python3 - "$OUT/ogm_skeleton.ogv" "$OUT/.tmp.ogm_skeleton_first.ogv" <<'PY' &&
import sys
data = open(sys.argv[1], 'rb').read()
pages, i = [], 0
while i < len(data):
    assert data[i:i + 4] == b'OggS'
    n = data[i + 26]
    size = 27 + n + sum(data[i + 27:i + 27 + n])
    pages.append(data[i:i + size])
    i += size
head = next(k for k, p in enumerate(pages) if p[27 + p[26]:].startswith(b'fishead\0'))
pages.insert(0, pages.pop(head))
open(sys.argv[2], 'wb').write(b''.join(pages))
PY
    mv "$OUT/.tmp.ogm_skeleton_first.ogv" "$OUT/ogm_skeleton_first.ogv"
fi
# Rates no header should state, written over good ones (python3 only): a Theora
# identification header stating 0/1 and 2000000/1 (its page checksum made anew),
# and an AVI stream header of 2000000000 frames a second.
ogm_rate() {  # SRC NAME KIND NUM DEN
  [ -s "$OUT/$2" ] && return 0
  command -v python3 >/dev/null || return 0
  python3 - "$1" "$OUT/.tmp.$2" "${@:3}" <<'PY' && mv "$OUT/.tmp.$2" "$OUT/$2"
import struct, sys
src, dst, kind, num, den = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
d = bytearray(open(src, 'rb').read())
def crc(b):  # the Ogg page checksum: CRC-32, polynomial 0x04C11DB7, unreflected
    c = 0
    for x in b:
        c ^= x << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
if kind == 'theora':
    i = d.find(b'\x80theora')
    struct.pack_into('>II', d, i + 22, num & 0xFFFFFFFF, den & 0xFFFFFFFF)
    p = d.rfind(b'OggS', 0, i)
    n = d[p + 26]
    end = p + 27 + n + sum(d[p + 27:p + 27 + n])
    struct.pack_into('<I', d, p + 22, 0)
    struct.pack_into('<I', d, p + 22, crc(d[p:end]))
else:  # avi: dwScale and dwRate of the first stream header
    i = d.find(b'strh')
    struct.pack_into('<II', d, i + 28, den, num)
open(dst, 'wb').write(d)
PY
}
ogm_rate "$OUT/ogm_theora_24.ogv" ogm_theora_rate0.ogv theora 0 1
ogm_rate "$OUT/ogm_theora_24.ogv" ogm_theora_ratehuge.ogv theora 2000000 1
mk ogm_mpeg4.avi -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v mpeg4
ogm_rate "$OUT/ogm_mpeg4.avi" ogm_avi_ratehuge.avi avi 2000000000 1
