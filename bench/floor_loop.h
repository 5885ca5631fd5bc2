// The decode floor: a plain libav loop with the file opened once. Per target it
// seeks to the key frame before the time, flushes, decodes forward (to the
// first frame in key-frame mode, to the frame at the time otherwise) and scales
// that frame to BGRA with a cached swscale context. `threads` is the decoder's
// thread count (0: FFmpeg's automatic choice). With `keepFrames`, the loop also
// holds a reference to the first frame of every 100 ms slot it decodes, up to
// 300 MiB, as a frame cache does: the decoder's buffer pool cannot hand those
// buffers out again, so each kept frame is decoded into fresh memory.
#pragma once

#include <stdint.h>

#include <deque>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace bench {

class FloorLoop {
 public:
  FloorLoop(const char* path, int threads, bool keepFrames = false) : mThreads(threads), mKeep(keepFrames) {
    if (avformat_open_input(&mFmt, path, nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(mFmt, nullptr) < 0) return;
    mIndex = av_find_best_stream(mFmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (mIndex < 0) return;
    openCodec();
    mPkt = av_packet_alloc();
    mFrame = av_frame_alloc();
    mDst = av_frame_alloc();
  }
  ~FloorLoop() {
    dropKept();
    sws_freeContext(mSws);
    av_frame_free(&mDst);
    av_frame_free(&mFrame);
    av_packet_free(&mPkt);
    avcodec_free_context(&mCtx);
    avformat_close_input(&mFmt);
  }
  FloorLoop(const FloorLoop&) = delete;
  FloorLoop& operator=(const FloorLoop&) = delete;

  bool ok() const { return mCtx != nullptr; }

  // One picture for `us` scaled to w x h; false when no frame was decoded.
  bool frameAt(int64_t us, bool keyFrameOnly, int w, int h) {
    if (!ok()) return false;
    AVStream* st = mFmt->streams[mIndex];
    int64_t target = av_rescale_q(us, AVRational{1, 1000000}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    av_seek_frame(mFmt, mIndex, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(mCtx);
    bool eof = false;
    for (;;) {
      if (!eof) {
        if (av_read_frame(mFmt, mPkt) < 0) {
          eof = true;
          avcodec_send_packet(mCtx, nullptr);
        } else if (mPkt->stream_index != mIndex) {
          av_packet_unref(mPkt);
          continue;
        } else {
          avcodec_send_packet(mCtx, mPkt);
          av_packet_unref(mPkt);
        }
      }
      int r;
      while ((r = avcodec_receive_frame(mCtx, mFrame)) >= 0) {
        if (mKeep) keep();
        if (keyFrameOnly || mFrame->pts >= target) return scale(w, h);
        av_frame_unref(mFrame);
      }
      if (eof) return false;
    }
  }

  // Starts as a newly opened source does: no kept frames, and a new decoder
  // whose buffer pool is empty.
  void startOver() {
    dropKept();
    avcodec_free_context(&mCtx);
    if (mFmt && mIndex >= 0) openCodec();
  }

 private:
  void openCodec() {
    const AVCodec* codec = avcodec_find_decoder(mFmt->streams[mIndex]->codecpar->codec_id);
    mCtx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(mCtx, mFmt->streams[mIndex]->codecpar);
    mCtx->thread_count = mThreads;
    if (avcodec_open2(mCtx, codec, nullptr) < 0) avcodec_free_context(&mCtx);
  }

  void dropKept() {
    for (AVFrame*& f : mKept) av_frame_free(&f);
    mKept.clear();
    mSlots.clear();
    mKeptBytes = 0;
  }

  void keep() {
    AVStream* st = mFmt->streams[mIndex];
    int64_t slot = av_rescale_q(mFrame->best_effort_timestamp, st->time_base, AVRational{1, 10});
    if (!mSlots.insert(slot).second) return;
    mKept.push_back(av_frame_clone(mFrame));
    mKeptBytes += av_image_get_buffer_size(static_cast<AVPixelFormat>(mFrame->format), mFrame->width,
                                           mFrame->height, 1);
    while (mKeptBytes > kKeepLimit && !mKept.empty()) {
      AVFrame* old = mKept.front();
      mKept.pop_front();
      mKeptBytes -=
          av_image_get_buffer_size(static_cast<AVPixelFormat>(old->format), old->width, old->height, 1);
      av_frame_free(&old);
    }
  }

  bool scale(int w, int h) {
    if (mDst->width != w || mDst->height != h) {
      av_frame_unref(mDst);
      mDst->format = AV_PIX_FMT_BGRA;
      mDst->width = w;
      mDst->height = h;
      av_frame_get_buffer(mDst, 0);
    }
    mSws =
        sws_getCachedContext(mSws, mFrame->width, mFrame->height, static_cast<AVPixelFormat>(mFrame->format),
                             w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(mSws, mFrame->data, mFrame->linesize, 0, mFrame->height, mDst->data, mDst->linesize);
    av_frame_unref(mFrame);
    return true;
  }

  AVFormatContext* mFmt = nullptr;
  AVCodecContext* mCtx = nullptr;
  int mIndex = -1;
  AVPacket* mPkt = nullptr;
  AVFrame* mFrame = nullptr;
  AVFrame* mDst = nullptr;
  SwsContext* mSws = nullptr;
  static constexpr int64_t kKeepLimit = 300LL << 20;
  int mThreads = 0;
  bool mKeep = false;
  std::set<int64_t> mSlots;
  std::deque<AVFrame*> mKept;
  int64_t mKeptBytes = 0;
};

}  // namespace bench
