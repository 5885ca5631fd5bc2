// Per-frame cost of the converter (getScaledVideoFrame's rows: a filter graph built for every frame)
// for 1080p to 320x180, beside one reusable swscale context doing the same scale,
// and the same picture as NV12 through the GPU branch (EGL / GLES2; under Mesa's
// llvmpipe that is a CPU rasteriser too, so only the ratio is of interest).
// The GPU rows need an X display; without one they say so. The tone-mapping
// row: a 4K PQ frame against a 4K SDR one of the same picture and codec, the
// conversion to 320x180 alone and a whole thumbnail on a fresh retriever.
// Usage: filter_bench [clip] [iterations]; the clip defaults to
// $RP_MEDIA_DIR/flt_1080.mp4 (made by the test media scripts).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "convert/filter_chain.h"
#include "convert/frame_converter.h"
#include "decoder/streamdecoder.h"
#include "platform/thumbnail_log.h"
#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/libav_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

using bench::nowMs;

namespace {

kvplayer::FrameRequest box320x180() {
  kvplayer::FrameRequest r;
  r.width = 320;
  r.height = 180;
  return r;
}

// ms per conversion of the first frame of `path` to 320x180; -1 on failure.
double convertMs(const std::string& path, int n) {
  AVFrame* frame = test::decodeFirstFrame(path);
  kvplayer::StreamDecoder decoder;
  kvplayer::FrameConverter converter;
  double ms = -1;
  if (frame != nullptr && decoder.open(path.c_str(), -1) == 0) {
    int rc = 0;
    double t0 = nowMs();
    for (int i = 0; i < n && rc == 0; i++) {
      kvplayer::VideoFrameInternal out{};
      rc = converter.convert(decoder.convertSource(), box320x180(), frame, out);
      av_frame_free(&out.frame);
    }
    if (rc == 0) ms = (nowMs() - t0) / n;
  }
  av_frame_free(&frame);
  return ms;
}

// ms per 320x180 thumbnail of `path` on a fresh retriever (open, decode, convert); -1 on failure.
double thumbnailMs(const std::string& path, int n) {
  double t0 = nowMs();
  for (int i = 0; i < n; i++) {
    auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
    kvplayer::VideoFrame* f =
        r->setDataSource(path.c_str(), nullptr) == 0 ? r->getFrameAtTime(0, 0, 320, 180, 30) : nullptr;
    destroy_retriever(r);
    if (f == nullptr) return -1;
    delete[] f->mData;
    delete f;
  }
  return (nowMs() - t0) / n;
}

// The tone-mapping row: 4K SDR and PQ clips (H.264, 8 and 10 bits) made here.
void toneMapRow(int n) {
  const std::string dir = "/tmp/rp_tonemap_bench_" + std::to_string(getpid());
  const std::string sdr = dir + "/sdr4k.mp4", pq = dir + "/pq4k.mp4";
  const std::string ff =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
      "testsrc2=size=3840x2160:rate=5:duration=0.2 -c:v libx264 -preset ultrafast ";
  bool made =
      system(("mkdir -p " + dir).c_str()) == 0 &&
      system((ff + "-pix_fmt yuv420p -colorspace bt709 " + sdr).c_str()) == 0 &&
      system((ff +
              "-vf zscale=tin=709:min=709:pin=709:rin=tv:t=smpte2084:m=2020_ncl:p=2020:r=tv:npl=203,"
              "format=yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " +
              pq)
                 .c_str()) == 0;
  if (!made) {
    printf("4K tone mapping: clips could not be made\n");
  } else {
    // Five alternating rounds, the fastest of each kept: other load on the
    // machine then weighs on both sides alike.
    const int per = n / 5 > 2 ? n / 5 : 2, thumbs = n / 20 > 2 ? n / 20 : 2;
    double cs = 1e9, cp = 1e9, ts = 1e9, tp = 1e9;
    for (int round = 0; round < 5; round++) {
      cs = std::min(cs, convertMs(sdr, per));
      cp = std::min(cp, convertMs(pq, per));
      ts = std::min(ts, thumbnailMs(sdr, thumbs));
      tp = std::min(tp, thumbnailMs(pq, thumbs));
    }
    printf("4K -> 320x180, PQ tone-mapped against SDR (fastest of 5 alternating rounds)\n");
    printf("  conversion, SDR / PQ:                  %8.3f / %8.3f ms/frame, ratio %.2f\n", cs, cp, cp / cs);
    printf("  thumbnail (fresh retriever), SDR / PQ: %8.3f / %8.3f ms, ratio %.2f\n", ts, tp, tp / ts);
  }
  if (system(("rm -rf " + dir).c_str()) != 0) printf("  could not remove %s\n", dir.c_str());
}

}  // namespace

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
    kvplayer::FrameConverter converter;
    if (decoder.open(path.c_str(), -1) != 0) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      av_frame_free(&src);
      return 1;
    }
    double t0 = nowMs();
    for (int i = 0; i < n && rc == 0; i++) {
      kvplayer::VideoFrameInternal out{};
      rc = converter.convert(decoder.convertSource(), box320x180(), src, out);
      av_frame_free(&out.frame);
    }
    double graphMs = (nowMs() - t0) / n;

    // A chain made for every frame, as a single thumbnail makes one: the
    // scalers alone, and the filter graph the same picture would take.
    double freshMs[2] = {-1, -1};
    for (int graphOnly = 0; graphOnly < 2 && rc == 0; graphOnly++) {
      t0 = nowMs();
      for (int i = 0; i < n && rc == 0; i++) {
        kvplayer::FilterChain chain(decoder.convertSource(), box320x180(), -1, src, false, graphOnly == 1);
        kvplayer::VideoFrameInternal out{};
        rc = chain.run(out);
        av_frame_free(&out.frame);
      }
      freshMs[graphOnly] = (nowMs() - t0) / n;
    }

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
      int g = converter.convert(decoder.convertSource(), box320x180(), nv12, out);
      setupMs = nowMs() - t0;
      av_frame_free(&out.frame);
      if (g == 0) {
        t0 = nowMs();
        for (int i = 0; i < n && g == 0; i++) {
          kvplayer::VideoFrameInternal again{};
          g = converter.convert(decoder.convertSource(), box320x180(), nv12, again);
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
      printf("  converter, its chain kept:             %8.3f ms/frame\n", graphMs);
      printf("  a new chain each frame, scalers:       %8.3f ms/frame\n", freshMs[0]);
      printf("  a new chain each frame, filter graph:  %8.3f ms/frame\n", freshMs[1]);
      printf("  reused swscale context:                %8.3f ms/frame\n", swsMs);
      printf("  ratio kept chain / swscale:            %8.2f\n", graphMs / swsMs);
      if (gpuMs < 0) {
        printf("  GPU branch (NV12):                     unavailable (no EGL display)\n");
      } else {
        printf("  GPU branch (NV12), first call:         %8.3f ms (converter built)\n", setupMs);
        printf("  GPU branch (NV12), reused converter:   %8.3f ms/frame\n", gpuMs);
        printf("  ratio GPU / kept chain:                %8.2f\n", gpuMs / graphMs);
      }
    }
  }
  av_frame_free(&src);
  if (rc == 0) toneMapRow(n);
  return rc == 0 ? 0 : 1;
}
