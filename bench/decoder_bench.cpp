// Cost of an exact frame request through the decoder thread (setFrameWork +
// wait + getFrame) on a 1080p H.264 clip with a 2 s GOP, beside a minimal libav
// loop doing the same work (seek to the key frame before the target, flush,
// decode forward to the target) with the decoder's own thread count, with one
// decoding thread and with FFmpeg's automatic threads; and the cost of a
// request answered from the frame cache.
// Usage: decoder_bench [clip] [repeats]; the clip defaults to
// $RP_MEDIA_DIR/dec_bench_1080p.mp4, made with the ffmpeg CLI when missing.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decoder/streamdecoder.h"
#include "platform/completion.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

using bench::median;
using bench::nowMs;

int waitRequest(kvplayer::StreamDecoder& d, uint64_t t) {
  kvplayer::FrameRequest rq;
  rq.timeUs = static_cast<int64_t>(t);
  rq.exact = true;
  kvplayer::Completion done;
  int r = d.setFrameWork(rq, 2, &done);
  if (r == 0) done.wait();
  return r;
}

// Minimal libav loop: an open demuxer and decoder reused for every request.
struct LibavLoop {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  int idx = -1;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  LibavLoop(const char* path, int threads) {
    if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0) return;
    avformat_find_stream_info(fmt, nullptr);
    idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[idx]->codecpar->codec_id);
    ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[idx]->codecpar);
    ctx->thread_count = threads;
    avcodec_open2(ctx, codec, nullptr);
  }
  ~LibavLoop() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
  // Decodes the first frame at or after `us`; true when found.
  bool frameAt(int64_t us) {
    AVStream* st = fmt->streams[idx];
    int64_t target = av_rescale_q(us, AVRational{1, 1000000}, st->time_base);
    av_seek_frame(fmt, idx, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(ctx);
    bool eof = false;
    while (!eof) {
      if (av_read_frame(fmt, pkt) < 0) {
        eof = true;
        avcodec_send_packet(ctx, nullptr);
      } else if (pkt->stream_index != idx) {
        av_packet_unref(pkt);
        continue;
      } else {
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
      }
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        bool hit = frame->pts >= target;
        av_frame_unref(frame);
        if (hit) return true;
      }
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* dir = getenv("RP_MEDIA_DIR");
  std::string path = argc > 1 ? argv[1] : std::string(dir ? dir : ".") + "/dec_bench_1080p.mp4";
  int repeats = argc > 2 ? atoi(argv[2]) : 5;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    fclose(f);
  } else {
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
        "testsrc2=size=1920x1080:rate=25:duration=6 "
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 '" +
        path + "'";
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "cannot make %s\n", path.c_str());
      return 1;
    }
  }
  log_level = 7;  // quiet
  av_log_set_level(AV_LOG_QUIET);

  const int64_t positions[] = {1000000, 2000000, 3960000};
  const int threads = kvplayer::StreamDecoder::softwareThreadCount();
  printf("%-10s %12s %13s %13s %13s %8s %13s\n", "target_us", "decoder_ms", "libav_same_ms", "libav_1thr_ms",
         "libav_auto_ms", "ratio", "cache_hit_ms");
  LibavLoop same(path.c_str(), threads);
  LibavLoop one(path.c_str(), 1);
  LibavLoop autoThreads(path.c_str(), 0);
  for (int64_t pos : positions) {
    std::vector<double> dec, ls, l1, la, hit;
    for (int r = 0; r < repeats; r++) {
      kvplayer::StreamDecoder d;
      if (d.open(path.c_str(), -1) != 0) return 1;
      waitRequest(d, 5500000);  // opens the codec; the measured request then seeks back
      double t0 = nowMs();
      waitRequest(d, pos);
      AVFrame* f = nullptr;
      int found = d.getFrame(pos, &f, false);
      double t1 = nowMs();
      av_frame_free(&f);
      double t2 = nowMs();
      d.getFrame(pos, &f, false);  // a cache hit: the frame service posts nothing
      double t3 = nowMs();
      av_frame_free(&f);
      if (found != 0) fprintf(stderr, "no frame at %lld\n", static_cast<long long>(pos));
      dec.push_back(t1 - t0);
      hit.push_back(t3 - t2);
      double t7 = nowMs();
      same.frameAt(pos);
      ls.push_back(nowMs() - t7);
      double t4 = nowMs();
      one.frameAt(pos);
      double t5 = nowMs();
      autoThreads.frameAt(pos);
      double t6 = nowMs();
      l1.push_back(t5 - t4);
      la.push_back(t6 - t5);
    }
    printf("%-10lld %12.2f %13.2f %13.2f %13.2f %8.2f %13.3f\n", static_cast<long long>(pos), median(dec),
           median(ls), median(l1), median(la), median(dec) / median(ls), median(hit));
  }
  printf("ratio = decoder / libav with the decoder's threading (%d threads; target <= 1.25)\n", threads);
  return 0;
}
