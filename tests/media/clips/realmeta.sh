# Clips shaped as phones, taggers and muxers write them: portrait and anamorphic
# video, covers in audio and video files, track languages, QuickTime location
# keys and codec profiles. Clips made by other tools (mkvmerge, python3 for
# patched boxes) come with scripts/install-deps.sh; a clip missing fails its test.
RMX264=(-c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p)

# A phone clip before its display matrix: 1280x720, 10 frames, softened so that
# small pictures of it compare well whatever scaler made them.
mk rmeta_720.mp4 -f lavfi -i testsrc2=size=1280x720:rate=25:duration=0.4 -vf gblur=sigma=8 "${RMX264[@]}"
# Portrait: the muxer stores the rotate option counter-clockwise, so -90 reads as 90 clockwise.
mk rmeta_portrait90.mp4 -i "$OUT/rmeta_720.mp4" -c copy -metadata:s:v:0 rotate=-90
mk rmeta_portrait270.mp4 -i "$OUT/rmeta_720.mp4" -c copy -metadata:s:v:0 rotate=90
# A 4K phone clip held upright, two frames.
mk rmeta_4k.mp4 -f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 2 "${RMX264[@]}"
mk rmeta_portrait4k.mp4 -i "$OUT/rmeta_4k.mp4" -c copy -metadata:s:v:0 rotate=-90
# Anamorphic PAL 16:9: 720x576 with square-pixel width 1024; and the same turned.
mk rmeta_anamorphic.mp4 -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.4 -vf gblur=sigma=4,setsar=64/45 \
  "${RMX264[@]}"
mk rmeta_anamorphic90.mp4 -i "$OUT/rmeta_anamorphic.mp4" -c copy -metadata:s:v:0 rotate=-90
# Absurd sample aspect ratios (Matroska keeps them): 1000:1, and 1:1000 (display width 0).
mk rmeta_sar_wide.mkv -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 -vf setsar=1000/1:max=1000 \
  "${RMX264[@]}"
mk rmeta_sar_narrow.mkv -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 -vf setsar=1/1000:max=1000 \
  "${RMX264[@]}"
# Display matrices that flip rather than turn: a mirror (a = -1) and a transposition (b = c = 1).
rmeta_matrix() {  # SRC NAME a b c d, in 16.16 fixed point
  [ -s "$OUT/$2" ] && return 0
  command -v python3 >/dev/null || return 0
  python3 - "$1" "$OUT/.tmp.$2" "${@:3}" <<'EOF' && mv "$OUT/.tmp.$2" "$OUT/$2"
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
a, b, c, d = (int(v) for v in sys.argv[3:7])
data = bytearray(open(src, 'rb').read())
i = data.find(b'tkhd')  # the only track's header, version 0
assert i > 0 and data[i + 4] == 0
struct.pack_into('>9i', data, i + 44, a, b, 0, c, d, 0, 0, 0, 1 << 30)
open(dst, 'wb').write(data)
EOF
}
rmeta_matrix "$OUT/rmeta_720.mp4" rmeta_mirror.mp4 -65536 0 0 65536
rmeta_matrix "$OUT/rmeta_720.mp4" rmeta_transpose.mp4 0 65536 65536 0

# Covers: a JPEG, a PNG, and a second JPEG standing for another picture.
mk rmeta_cover.jpg -f lavfi -i testsrc2=size=96x96:rate=1 -frames:v 1 -update 1 -c:v mjpeg
mk rmeta_cover.png -f lavfi -i testsrc=size=80x80:rate=1 -frames:v 1 -update 1 -c:v png
mk rmeta_other.jpg -f lavfi -i smptebars=size=48x48:rate=1 -frames:v 1 -update 1 -c:v mjpeg
RMTONE=(-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1)
mk rmeta_cover.m4a "${RMTONE[@]}" -i "$OUT/rmeta_cover.jpg" -map 0 -map 1 -c:a aac -b:a 64k -c:v copy \
  -disposition:v attached_pic
mk rmeta_cover.flac "${RMTONE[@]}" -i "$OUT/rmeta_cover.png" -map 0 -map 1 -c:a flac -c:v copy \
  -disposition:v attached_pic
mk rmeta_cover.mp3 "${RMTONE[@]}" -i "$OUT/rmeta_cover.jpg" -map 0 -map 1 -c:a libmp3lame -b:a 64k -c:v copy \
  -id3v2_version 3 -disposition:v attached_pic
# Two ID3 pictures: another one first, the front cover second.
mk rmeta_covers.mp3 "${RMTONE[@]}" -i "$OUT/rmeta_other.jpg" -i "$OUT/rmeta_cover.jpg" -map 0 -map 1 -map 2 \
  -c:a libmp3lame -b:a 64k -c:v copy -id3v2_version 3 -disposition:v attached_pic \
  -metadata:s:v:0 comment=Other -metadata:s:v:1 "comment=Cover (front)"
# Video with a cover: MP4 covr, and a Matroska attachment written by FFmpeg.
mk rmeta_cover.mp4 -i "$OUT/small_h264.mp4" -i "$OUT/rmeta_cover.jpg" -map 0 -map 1 -c copy \
  -disposition:v:1 attached_pic
mk rmeta_cover_ff.mkv -i "$OUT/small_h264.mp4" -attach "$OUT/rmeta_cover.jpg" -metadata:s:t mimetype=image/jpeg \
  -metadata:s:t filename=cover.jpg -c copy
# mkvmerge's cover attachments: a small cover first, then cover.jpg.
if command -v mkvmerge >/dev/null && [ ! -s "$OUT/rmeta_cover_mm.mkv" ]; then
  mkvmerge -q -o "$OUT/.tmp.rmeta_cover_mm.mkv" \
    --attachment-name small_cover.jpg --attachment-mime-type image/jpeg --attach-file "$OUT/rmeta_other.jpg" \
    --attachment-name cover.jpg --attachment-mime-type image/jpeg --attach-file "$OUT/rmeta_cover.jpg" \
    "$OUT/small_h264.mp4"
  mv "$OUT/.tmp.rmeta_cover_mm.mkv" "$OUT/rmeta_cover_mm.mkv"
fi
# Bad covers: bytes that are no picture labelled cover.jpg (alone, and before a good PNG) ...
[ -s "$OUT/rmeta_junk.jpg" ] || { head -c 3000 /dev/zero | tr '\0' 'x' >"$OUT/.tmp.rmeta_junk.jpg" &&
  mv "$OUT/.tmp.rmeta_junk.jpg" "$OUT/rmeta_junk.jpg"; }
mk rmeta_cover_junk.mka "${RMTONE[@]}" -c:a flac -attach "$OUT/rmeta_junk.jpg" \
  -metadata:s:t mimetype=image/jpeg -metadata:s:t filename=cover.jpg
mk rmeta_cover_junk2.mka "${RMTONE[@]}" -c:a flac -attach "$OUT/rmeta_junk.jpg" -attach "$OUT/rmeta_cover.png" \
  -metadata:s:t:0 mimetype=image/jpeg -metadata:s:t:0 filename=junk.jpg \
  -metadata:s:t:1 mimetype=image/png -metadata:s:t:1 filename=back.png
# ... and an M4A whose covr item holds no bytes.
if command -v python3 >/dev/null && [ ! -s "$OUT/rmeta_cover_empty.m4a" ]; then
  python3 - "$OUT/rmeta_cover.m4a" "$OUT/.tmp.rmeta_cover_empty.m4a" <<'EOF'
import struct, sys
# Empties the covr data box; moov follows the media data, so no chunk offset moves.
data = bytearray(open(sys.argv[1], 'rb').read())
boxes = {b'moov', b'udta', b'meta', b'ilst', b'covr'}
def find(start, end, path):
    i = start
    while i + 8 <= end:
        size, kind = struct.unpack_from('>I', data, i)[0], bytes(data[i + 4:i + 8])
        if kind == b'data' and path and path[-1][1] == b'covr':
            return path + [(i, kind)]
        if kind in boxes:
            found = find(i + 8 + (4 if kind == b'meta' else 0), i + size, path + [(i, kind)])
            if found:
                return found
        i += size
    return None
path = find(0, len(data), [])
at = path[-1][0]
cut = struct.unpack_from('>I', data, at)[0] - 16
del data[at + 16:at + 16 + cut]
for box, _ in path:
    struct.pack_into('>I', data, box, struct.unpack_from('>I', data, box)[0] - cut)
open(sys.argv[2], 'wb').write(data)
EOF
  mv "$OUT/.tmp.rmeta_cover_empty.m4a" "$OUT/rmeta_cover_empty.m4a"
fi

# Track languages: two audio tracks tagged by FFmpeg, and by mkvmerge.
mk rmeta_lang_ff.mkv -i "$OUT/small_h264.mp4" -i "$OUT/small_h264.mp4" -map 0:v -map 0:a -map 1:a -c copy \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger
if command -v mkvmerge >/dev/null && [ ! -s "$OUT/rmeta_lang_mm.mkv" ]; then
  mkvmerge -q -o "$OUT/.tmp.rmeta_lang_mm.mkv" --language 1:eng "$OUT/small_h264.mp4" \
    -D --language 1:fre "$OUT/small_h264.mp4"
  mv "$OUT/.tmp.rmeta_lang_mm.mkv" "$OUT/rmeta_lang_mm.mkv"
fi

# QuickTime location keys as iPhones write them, alone and beside a location tag.
RMSMALL=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.2 "${RMX264[@]}")
mk rmeta_iso6709.mov "${RMSMALL[@]}" -movflags use_metadata_tags \
  -metadata com.apple.quicktime.location.ISO6709=+35.6895+139.6917+040.000/
mk rmeta_iso6709_both.mov "${RMSMALL[@]}" -movflags use_metadata_tags -metadata location=+48.8577+002.2950/ \
  -metadata com.apple.quicktime.location.ISO6709=+35.6895+139.6917+040.000/

# Profiles of codecs Debian's FFmpeg encodes, two tiny frames each.
RMTINY=(-f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 2 -threads 1)
RMENCODERS=$(ffmpeg -hide_banner -encoders 2>/dev/null)
rmeta_has() { [[ $RMENCODERS == *" $1 "* ]]; }
if rmeta_has libaom-av1; then
  for p in yuv420p yuv444p yuv422p; do
    mk "rmeta_av1_$p.mkv" "${RMTINY[@]}" -c:v libaom-av1 -cpu-used 8 -pix_fmt "$p"
  done
fi
if rmeta_has libvpx-vp9; then
  for p in yuv420p yuv444p; do
    mk "rmeta_vp9_$p.webm" "${RMTINY[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt "$p"
  done
fi
mk rmeta_prores_hq.mov "${RMTINY[@]}" -c:v prores_ks -profile:v 3
mk rmeta_prores_4444.mov "${RMTINY[@]}" -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le
mk rmeta_dnxhr_lb.mov -f lavfi -i testsrc2=size=256x144:rate=25 -frames:v 2 -threads 1 -c:v dnxhd \
  -profile:v dnxhr_lb -pix_fmt yuv422p
rmeta_has libx265 && mk rmeta_hevc.mp4 "${RMTINY[@]}" -c:v libx265 -x265-params log-level=none
mk rmeta_mjpeg.avi "${RMTINY[@]}" -c:v mjpeg
mk rmeta_aac.latm -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -c:a aac -f latm
