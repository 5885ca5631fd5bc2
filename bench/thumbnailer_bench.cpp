// Seek-bar strip through the video thumbnailer: 20 frames of 160x90 spread
// along a 60 s 1080p clip with a 2 s GOP, then the same strip again (served
// from the frame cache), beside a plain FFmpeg floor that seeks to the key
// frame before each time, decodes one frame and scales it with swscale. The
// first strip is also measured after one warm-up request, which opens the codec
// and runs the GOP scan (the floor opens its codec before its clock starts).
// Usage: thumbnailer_bench [clip]; the clip defaults to
// $RP_MEDIA_DIR/bench_1080_60s.mp4, made here with the ffmpeg CLI when missing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "decoder/streamdecoder.h"
#include "floor_loop.h"
#include "platform/thumbnail_log.h"
#include "tests/common/frame_requests.h"
#include "thumbnailer/video_thumbnailer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using bench::median;
using bench::nowMs;

constexpr int kFrames = 20;

int g_posted = 0;  // work items posted, counted through the decoder's test seam
void countWork(const kvplayer::FrameWork& work, uint64_t) {
  if (work.kind != kvplayer::WorkKind::kDestroy) g_posted++;
}
constexpr int64_t kDurationUs = 60000000;

int64_t stripTime(int i) { return kDurationUs * i / kFrames + kDurationUs / (2 * kFrames); }

// The floor: what decoding the strip costs at least with FFmpeg alone (one
// decoding thread, the key frame before each time). With `keep`, the floor
// also holds its frames as the frame cache does (fresh memory for each).
double floorMs(const std::string& path, bool keep) {
  bench::FloorLoop floor(path.c_str(), 1, keep);
  if (!floor.ok()) return -1;
  double t0 = nowMs();
  for (int i = 0; i < kFrames; i++)
    if (!floor.frameAt(stripTime(i), true, 160, 90)) return -1;
  return (nowMs() - t0) / kFrames;
}

// One strip through the thumbnailer; ms per frame, or -1 when a frame failed.
double stripMs(kvplayer::VideoThumbnailer& t) {
  kvplayer::image_data_struct image = {};
  double t0 = nowMs();
  bool ok = true;
  for (int i = 0; i < kFrames; i++)
    ok &= t.getSeekBarFrameAtTime(&image, test::frameAt(stripTime(i), 160, 90)) == 0;
  double ms = (nowMs() - t0) / kFrames;
  delete[] image.buffer;
  return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    const char* dir = getenv("RP_MEDIA_DIR");
    path = std::string(dir ? dir : "media") + "/bench_1080_60s.mp4";
    if (access(path.c_str(), R_OK) != 0) {
      std::string cmd =
          "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
          "testsrc2=size=1920x1080:rate=25:duration=60 "
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 '" +
          path + ".tmp.mp4' && mv '" + path + ".tmp.mp4' '" + path + "'";
      if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "cannot make %s\n", path.c_str());
        return 1;
      }
    }
  }
  log_level = 7;  // silence the engine's trace lines
  av_log_set_level(AV_LOG_QUIET);

  double floor = floorMs(path, false);
  double floorKept = floorMs(path, true);
  kvplayer::VideoThumbnailer t;
  if (floor < 0 || floorKept < 0 || t.OpenDecoder(path.c_str(), -1) != 0) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  kvplayer::setWorkPostedHook(countWork);
  double first = stripMs(t);
  int firstPosted = g_posted;
  double second = stripMs(t);
  int secondPosted = g_posted - firstPosted;
  kvplayer::setWorkPostedHook(nullptr);
  double warmed = -1;
  {
    kvplayer::VideoThumbnailer w;
    kvplayer::image_data_struct image = {};
    if (w.OpenDecoder(path.c_str(), -1) == 0 &&
        w.getSeekBarFrameAtTime(&image, test::frameAt(kDurationUs - 100000, 160, 90)) == 0)
      warmed = stripMs(w);
    delete[] image.buffer;
  }
  if (first < 0 || second < 0 || warmed < 0) {
    fprintf(stderr, "a strip frame failed\n");
    return 1;
  }
  printf("seek-bar strip, %d frames of 160x90 along 60 s of 1080p, GOP %lld us\n", kFrames,
         (long long)t.gopSize());
  printf("  decode floor (seek, decode, swscale):  %8.3f ms/frame\n", floor);
  printf("  the floor keeping its frames:          %8.3f ms/frame\n", floorKept);
  printf(
      "  first strip:                           %8.3f ms/frame  (%.2fx floor, target <= 1.3x), %d decoded\n",
      first, first / floor, firstPosted);
  printf("  first strip after a warm-up request:  %8.3f ms/frame  (%.2fx floor, %.2fx keeping floor)\n",
         warmed, warmed / floor, warmed / floorKept);
  printf(
      "  second strip (cached):                 %8.3f ms/frame  (%.1fx faster, target >= 20x), %d decoded\n",
      second, first / second, secondPosted);
  return 0;
}
