#!/usr/bin/env bash
# `make bench`: makes the benchmark clips once (cached in BUILD/bench-media),
# runs the suite that prints the comparison table, then any other benchmark
# programs of the build. Usage: bench/run.sh [BUILD] (default build).
# Pinned to 8 cores, as a phone has: `taskset -c 0-7 make bench` (the suite's
# thread counts and ffmpeg's follow the affinity).
set -euo pipefail
B=${1:-build}
M=$B/bench-media
mkdir -p "$M"

# mk NAME SIZE SECONDS GOP_FRAMES [HUE]: 30 fps H.264 test pattern, ultrafast;
# HUE (degrees) turns the pattern's colours so that a set of clips differs.
mk() {
  local out=$M/$1
  [ -s "$out" ] && return 0
  echo "making $out" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
    -i "testsrc2=size=$2:rate=30:duration=$3${5:+,hue=h=$5}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -g "$4" -keyint_min "$4" -sc_threshold 0 -movflags +faststart "$out.tmp.mp4"
  mv "$out.tmp.mp4" "$out"
}
# mkn NAME SECONDS GOP_FRAMES: 1080p30 with temporal noise and B frames (x264
# veryfast, crf 23), as cameras and phones write.
mkn() {
  local out=$M/$1
  [ -s "$out" ] && return 0
  echo "making $out" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$2" \
    -vf noise=alls=12:allf=t+u -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p \
    -g "$3" -keyint_min "$3" -sc_threshold 0 -movflags +faststart "$out.tmp.mp4"
  mv "$out.tmp.mp4" "$out"
}
# mkc NAME SECONDS ENCODER-OPTIONS...: 1080p30 with the same noise, a key frame
# every 2 s, encoded by the given options (HEVC, VP9, VP8).
mkc() {
  local out=$M/$1 s=$2
  [ -s "$out" ] && return 0
  shift 2
  echo "making $out" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$s" \
    -vf noise=alls=12:allf=t+u -pix_fmt yuv420p "$@" "$out.tmp.${out##*.}"
  mv "$out.tmp.${out##*.}" "$out"
}
mkn n1080_g10.mp4 32 300
mkn n1080_g2.mp4 30 60
mkc h1080_g2.mp4 10 -c:v libx265 -preset veryfast -crf 26 -tag:v hvc1 -movflags +faststart \
  -x265-params keyint=60:min-keyint=60:scenecut=0:log-level=error
# VP9 and VP8 as the web writes them: good-quality settings with alt-ref frames.
mkc v9_1080_g2.webm 10 -c:v libvpx-vp9 -deadline good -cpu-used 5 -row-mt 1 -b:v 4M -g 60 -keyint_min 60 \
  -auto-alt-ref 1 -lag-in-frames 25
mkc v8_1080_g2.webm 10 -c:v libvpx -deadline good -cpu-used 5 -threads 8 -b:v 4M -g 60 -keyint_min 60 \
  -auto-alt-ref 1 -lag-in-frames 16
mk b1080_g2.mp4 1920x1080 60 60
mk b1080_g10.mp4 1920x1080 60 300
mk b720.mp4 1280x720 60 60
mk b2160.mp4 3840x2160 4 60
# Eight sources for the memory rows (a 10 s GOP each), twenty for the gallery.
for i in 0 1 2 3 4 5 6 7; do mk "m10_$i.mp4" 1920x1080 11 300 $((i * 45)); done
for i in $(seq 0 19); do mk "$(printf gal_%02d.mp4 "$i")" 1920x1080 6 60 $((i * 18)); done

export RP_BENCH_MEDIA=$PWD/$M RP_BUILD_DIR=$PWD/$B
# Other work on the machine moves the figures: its load, before and after.
echo "$(nproc) CPUs for this run; load before:$(uptime | sed 's/.*load average//')"
"$B/bench/suite_bench"
echo "load after the table:$(uptime | sed 's/.*load average//')"

# Older single-topic benchmarks, after the table.
bash tests/media/make_media.sh "$B/media" >/dev/null
export RP_MEDIA_DIR=$PWD/$B/media
for exe in "$B"/bench/*_bench; do
  [ -x "$exe" ] || continue
  case "$(basename "$exe")" in suite_bench) continue ;; esac
  echo
  echo "== $(basename "$exe")"
  case "$(basename "$exe")" in
    thumbnailer_bench) "$exe" "$PWD/$M/b1080_g2.mp4" 2>/dev/null || true ;;
    # The GPU rows need an X display for Mesa's EGL: a private one when none is set.
    filter_bench)
      if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$exe" 2>/dev/null || true
      else
        "$exe" 2>/dev/null || true
      fi
      ;;
    *) "$exe" 2>/dev/null || true ;;
  esac
done
