// Seek-bar strip through the video thumbnailer: 20 frames of 160x90 spread
// along a 60 s 1080p clip with a 2 s GOP, then the same strip again (served
// from the frame cache), beside a plain FFmpeg floor that seeks to the key
// frame before each time, decodes one frame and scales it with swscale.
// Usage: thumbnailer_bench [clip]; the clip defaults to
// $RP_MEDIA_DIR/bench_1080_60s.mp4, made here with the ffmpeg CLI when missing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "decoder/streamdecoder.h"
#include "thumbnailer/thumbnail_log.h"
#include "thumbnailer/video_thumbnailer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

using bench::median;
using bench::nowMs;

constexpr int kFrames = 20;

int g_posted = 0;  // work items posted, counted through the decoder's test seam
void countWork(const kvplayer::FrameWork& work, uint64_t) {
  if (work.timeUs != kvplayer::kDestroyTimeUs) g_posted++;
}
constexpr int64_t kDurationUs = 60000000;

int64_t stripTime(int i) { return kDurationUs * i / kFrames + kDurationUs / (2 * kFrames); }

// The floor: what decoding the strip costs at least with FFmpeg alone.
double floorMs(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  double ms = -1;
  int idx = -1;
  AVCodecContext* cc = nullptr;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
      (idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
    AVStream* st = fmt->streams[idx];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    cc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(cc, st->codecpar);
    if (avcodec_open2(cc, codec, nullptr) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      AVFrame* dst = av_frame_alloc();
      dst->format = AV_PIX_FMT_BGRA;
      dst->width = 160;
      dst->height = 90;
      av_frame_get_buffer(dst, 0);
      SwsContext* sws = nullptr;
      double t0 = nowMs();
      for (int i = 0; i < kFrames; i++) {
        int64_t ts = av_rescale_q(stripTime(i), AVRational{1, 1000000}, st->time_base);
        av_seek_frame(fmt, idx, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(cc);
        bool got = false;
        while (!got && av_read_frame(fmt, pkt) >= 0) {
          if (pkt->stream_index == idx && avcodec_send_packet(cc, pkt) >= 0)
            got = avcodec_receive_frame(cc, frame) >= 0;
          av_packet_unref(pkt);
        }
        if (!got) continue;
        sws =
            sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 160, 90, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst->data, dst->linesize);
        av_frame_unref(frame);
      }
      ms = (nowMs() - t0) / kFrames;
      sws_freeContext(sws);
      av_frame_free(&dst);
      av_frame_free(&frame);
      av_packet_free(&pkt);
    }
  }
  avcodec_free_context(&cc);
  avformat_close_input(&fmt);
  return ms;
}

// One strip through the thumbnailer; ms per frame, or -1 when a frame failed.
double stripMs(kvplayer::VideoThumbnailer& t) {
  kvplayer::image_data_struct image = {};
  double t0 = nowMs();
  bool ok = true;
  for (int i = 0; i < kFrames; i++) ok &= t.getSeekBarFrameAtTime(&image, stripTime(i), 160, 90) == 0;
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

  double floor = floorMs(path);
  kvplayer::VideoThumbnailer t;
  if (floor < 0 || t.OpenDecoder(path.c_str(), -1) != 0) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  kvplayer::setWorkPostedHook(countWork);
  double first = stripMs(t);
  int firstPosted = g_posted;
  double second = stripMs(t);
  int secondPosted = g_posted - firstPosted;
  kvplayer::setWorkPostedHook(nullptr);
  if (first < 0 || second < 0) {
    fprintf(stderr, "a strip frame failed\n");
    return 1;
  }
  printf("seek-bar strip, %d frames of 160x90 along 60 s of 1080p, GOP %lld us\n", kFrames,
         (long long)t.gopSize());
  printf("  decode floor (seek, decode, swscale):  %8.3f ms/frame\n", floor);
  printf(
      "  first strip:                           %8.3f ms/frame  (%.2fx floor, target <= 1.3x), %d decoded\n",
      first, first / floor, firstPosted);
  printf(
      "  second strip (cached):                 %8.3f ms/frame  (%.1fx faster, target >= 20x), %d decoded\n",
      second, first / second, secondPosted);
  return 0;
}
