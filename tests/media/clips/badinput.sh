# Damaged and hostile inputs made from good clips, for the bad-input table.
mk bad_src_faststart.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=500:sample_rate=44100:duration=4 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k \
  -movflags +faststart -shortest
mk bad_one_packet.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -frames:v 1 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p

python3 - "$OUT" <<'PY'
import os, random, sys
out = sys.argv[1]
def write(name, data):
    p = os.path.join(out, name)
    if not os.path.exists(p):
        with open(p + ".tmp", "wb") as f:
            f.write(data)
        os.replace(p + ".tmp", p)
src_end = open(os.path.join(out, "small_h264.mp4"), "rb").read()      # index at the end
src_fast = open(os.path.join(out, "bad_src_faststart.mp4"), "rb").read()  # index first
for pct in (1, 10, 50):
    write("bad_cut%d.mp4" % pct, src_fast[: len(src_fast) * pct // 100])
moov = src_end.rfind(b"moov")
write("bad_cut_before_index.mp4", src_end[: max(0, moov - 8)])
rng = random.Random(1234)
hdr = bytearray(src_fast)
for i in range(16, min(len(hdr), 2048), 7):
    hdr[i] ^= 0xFF
write("bad_flip_header.mp4", bytes(hdr))
pk = bytearray(src_fast)
for _ in range(400):
    i = rng.randrange(len(pk) // 4, len(pk))
    pk[i] ^= 1 << rng.randrange(8)
write("bad_flip_packets.mp4", bytes(pk))
write("bad_zero.mp4", b"")
write("bad_random.mp4", bytes(rng.randrange(256) for _ in range(64 * 1024)))
# A raw 4:2:0 stream whose header claims 65535 x 65535 and carries almost nothing.
write("bad_huge.y4m", b"YUV4MPEG2 W65535 H65535 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + bytes(4096))
# Faststart file cut so that the index points past the end.
write("bad_index_past_end.mp4", src_fast[: len(src_fast) * 3 // 4])
# Found by the fuzzer: 22 zero bytes after the first "dinf" of the one-packet clip leave a
# video stream whose decoder cannot be opened (flushing it crashed).
one = open(os.path.join(out, "bad_one_packet.mp4"), "rb").read()
at = one.find(b"dinf") + 4
write("bad_unopenable_codec.mp4", one[:at] + bytes(22) + one[at:])
# Neither video nor audio: every request opens it again (found by the fuzzer: each open leaked).
write("bad_subtitle_only.srt", b"1\n00:00:00,000 --> 00:00:01,000\nhello\n\n")
PY
mkdir -p "$OUT/bad_directory.mp4"
[ -p "$OUT/bad_fifo.mp4" ] || mkfifo "$OUT/bad_fifo.mp4"
# An AVI whose header claims 2147483647 frames a second (found by the fuzzer: the
# rate did not fit the integer it was cast to).
mk bad_src.avi -f lavfi -i testsrc2=size=32x32:rate=5 -frames:v 2 -c:v mpeg4
python3 - "$OUT" <<'PY'
import os, struct, sys
out = sys.argv[1]
p = os.path.join(out, "bad_fps_overflow.avi")
if not os.path.exists(p):
    d = bytearray(open(os.path.join(out, "bad_src.avi"), "rb").read())
    at = d.find(b"strh") + 8  # the stream header after its tag and size: fccType "vids" first
    assert d[at : at + 4] == b"vids"
    d[at + 20 : at + 28] = struct.pack("<II", 1, 2147483647)  # dwScale, dwRate
    with open(p + ".tmp", "wb") as f:
        f.write(d)
    os.replace(p + ".tmp", p)
PY
# Live Matroska (no duration) whose time stamps start at 1000 s.
mk bad_live_start.mkv -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 \
  -c:v libx264 -preset veryfast -threads 1 -bitexact -pix_fmt yuv420p -g 25 \
  -output_ts_offset 1000 -f matroska -live 1
