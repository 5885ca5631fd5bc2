// Per-frame cost of getScaledVideoFrame (a filter graph built for every frame)
// for 1080p to 320x180, beside one reusable swscale context doing the same scale,
// and the same picture as NV12 through the GPU branch (EGL / GLES2; under Mesa's
// llvmpipe that is a CPU rasteriser too, so only the ratio is of interest).
// The GPU rows need an X display; without one they say so.
// Usage: filter_bench [clip] [iterations]; the clip defaults to
// $RP_MEDIA_DIR/flt_1080.mp4 (made by the test media scripts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "decoder/streamdecoder.h"
#include "platform/thumbnail_log.h"
#include "tests/common/libav_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

using bench::nowMs;

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    const char* dir = getenv("RP_MEDIA_DIR");
    path = std::string(dir ? dir : "media") + "/flt_1080.mp4";
  }
  const int n = argc > 2 ? atoi(argv[2]) : 100;
  log_level = 7;  // silence the engine's trace lines
  av_log_set_level(AV_LOG_QUIET);

  AVFrame* src = test::decodeFirstFrame(path);
  if (src == nullptr) {
    fprintf(stderr, "cannot decode %s\n", path.c_str());
    return 1;
  }
  int rc = 0;
  {
    kvplayer::StreamDecoder decoder;
    if (decoder.open(path.c_str(), -1) != 0) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      av_frame_free(&src);
      return 1;
    }
    double t0 = nowMs();
    for (int i = 0; i < n && rc == 0; i++) {
      kvplayer::VideoFrameInternal out{};
      rc = decoder.getScaledVideoFrame(320, 180, 0, out, src);
      av_frame_free(&out.frame);
    }
    double graphMs = (nowMs() - t0) / n;

    SwsContext* sws = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), 320,
                                     180, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame* dst = av_frame_alloc();
    dst->format = AV_PIX_FMT_BGRA;
    dst->width = 320;
    dst->height = 180;
    av_frame_get_buffer(dst, 0);
    t0 = nowMs();
    for (int i = 0; i < n; i++)
      sws_scale(sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    double swsMs = (nowMs() - t0) / n;
    sws_freeContext(sws);
    av_frame_free(&dst);

    // The same pixels as NV12 (the interleaving is lossless), through the GPU
    // branch: the first call builds the converter, the others reuse it.
    AVFrame* nv12 = av_frame_alloc();
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = src->width;
    nv12->height = src->height;
    av_frame_get_buffer(nv12, 0);
    av_frame_copy_props(nv12, src);
    SwsContext* toNv12 =
        sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), src->width,
                       src->height, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    sws_scale(toNv12, src->data, src->linesize, 0, src->height, nv12->data, nv12->linesize);
    sws_freeContext(toNv12);
    double setupMs = -1, gpuMs = -1;
    {
      kvplayer::VideoFrameInternal out{};
      t0 = nowMs();
      int g = decoder.getScaledVideoFrame(320, 180, 0, out, nv12);
      setupMs = nowMs() - t0;
      av_frame_free(&out.frame);
      if (g == 0) {
        t0 = nowMs();
        for (int i = 0; i < n && g == 0; i++) {
          kvplayer::VideoFrameInternal again{};
          g = decoder.getScaledVideoFrame(320, 180, 0, again, nv12);
          av_frame_free(&again.frame);
        }
        if (g == 0) gpuMs = (nowMs() - t0) / n;
      }
    }
    av_frame_free(&nv12);

    if (rc != 0) {
      fprintf(stderr, "getScaledVideoFrame failed\n");
    } else {
      printf("1080p -> 320x180, %d frames\n", n);
      printf("  getScaledVideoFrame (graph per frame): %8.3f ms/frame\n", graphMs);
      printf("  reused swscale context:                %8.3f ms/frame\n", swsMs);
      printf("  ratio graph / swscale:                 %8.2f\n", graphMs / swsMs);
      if (gpuMs < 0) {
        printf("  GPU branch (NV12):                     unavailable (no EGL display)\n");
      } else {
        printf("  GPU branch (NV12), first call:         %8.3f ms (converter built)\n", setupMs);
        printf("  GPU branch (NV12), reused converter:   %8.3f ms/frame\n", gpuMs);
        printf("  ratio GPU / graph:                     %8.2f\n", gpuMs / graphMs);
      }
    }
  }
  av_frame_free(&src);
  return rc == 0 ? 0 : 1;
}
