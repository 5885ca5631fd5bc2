// Opening a codec context for a stream: MediaCodec where it pays, else a
// software decoder on as many threads as the frame budget allows.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

extern "C" {
#include <libavcodec/jni.h>
#include <libavutil/cpu.h>
}

#include "decoder/decoder_thread.h"
#include "decoder/frame_memory.h"
#include "decoder/picture_needs.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/java_vm.h"
#include "platform/size_limits.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {
constexpr int64_t kMaxSoftPixels = 932512;
constexpr int kMaxSoftFps = 60;
constexpr int kMaxFpsRead = 1000000;  // rates above read as this (all above the software limit)
// Frame threads past 12 decode 1080p no faster here (12 and 16 measured the
// same) and each holds a context and a picture more.
constexpr int kMaxSoftThreads = 12;
// Software decoding runs on several threads (frame threading where the codec
// has it; slice threads for the streams the open marks, VP9 of four tile
// columns or more): a request that decodes forward through a GOP is several
// times faster.
// The decoder's pictures stay within the frame budget: the references and
// reorder pictures the stream declares (picture_needs.h) and one per thread;
// large frames get fewer threads, and a stream whose pictures would not fit
// even on one thread is not opened (its requests fail). No frame above the
// cap is made. The pictures come from the process's buffer pool.
void openSoftware(AVCodecContext* ctx, int sliceThreads, int threadCap) {
  const AVCodec* codec = avcodec_find_decoder(ctx->codec_id);
  int64_t frameBytes = av_image_get_buffer_size(ctx->pix_fmt, ctx->width, ctx->height, 1);
  if (frameBytes < 0) frameBytes = static_cast<int64_t>(ctx->width > 0 ? ctx->width : 0) * ctx->height * 3;
  const PictureNeeds needs = pictureNeeds(ctx);
  ctx->thread_count = StreamDecoder::softwareThreadCount(frameBytes, frameCacheLimit(), needs.held());
  if (ctx->thread_count < 1) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag,
         "frames refused: %dx%d pictures with %d references and %d reorder pictures%s pass the frame budget",
         ctx->width, ctx->height, needs.refs, needs.delay, needs.declared ? "" : " (undeclared)");
    return;
  }
  if (sliceThreads > 0) {
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = ctx->thread_count < sliceThreads ? ctx->thread_count : sliceThreads;
  } else if (threadCap > 0 && ctx->thread_count > threadCap) {
    ctx->thread_count = threadCap;
  }
  ctx->max_pixels = kMaxFramePixels;
  usePooledBuffers(ctx);
  avcodec_open2(ctx, codec, nullptr);
}

const char* mediaCodecName(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264:
      return "h264_mediacodec";
    case AV_CODEC_ID_HEVC:
      return "hevc_mediacodec";
    case AV_CODEC_ID_MPEG4:
      return "mpeg4_mediacodec";
    case AV_CODEC_ID_VP8:
      return "vp8_mediacodec";
    case AV_CODEC_ID_VP9:
      return "vp9_mediacodec";
    default:
      return nullptr;
  }
}

}  // namespace

// Opens the codec context of `st` with a MediaCodec or a software decoder, a
// software one on at most `threadCap` threads (0: as many as it may have).
void openDecoder(DecoderState* st, AVStream* stream, int threadCap) {
  AVCodecContext* ctx = st->m_pVideoCodecContext;
  int fps = 61;
  // Ogg Theora has no average rate; its header's rate is the stream's.
  AVRational r = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                  : stream->r_frame_rate;
  if (r.num > 0 && r.den >= 1) {
    // Damaged headers claim any rate: one beyond an int would make the cast undefined.
    float rate = static_cast<float>(r.num) / r.den;
    fps = rate >= static_cast<float>(kMaxFpsRead) ? kMaxFpsRead : rate <= 0.0f ? 0 : static_cast<int>(rate);
  }
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "video fps: %d", fps);

  bool tenBit = ctx->pix_fmt == AV_PIX_FMT_YUV420P10LE;
  if (tenBit) TLOG(ANDROID_LOG_INFO, kDecoderTag, "video pixel format:AV_PIX_FMT_YUV420P10L");
  if (tenBit || (fps <= kMaxSoftFps && static_cast<int64_t>(ctx->width) * ctx->height <= kMaxSoftPixels)) {
    TLOG(ANDROID_LOG_INFO, kDecoderTag, "use soft codec");
    openSoftware(ctx, st->sliceThreads, threadCap);
  } else {
    TLOG(ANDROID_LOG_INFO, kDecoderTag, "use media codec");
    av_jni_set_java_vm(javaVm(), nullptr);
    const char* name = mediaCodecName(ctx->codec_id);
    const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (codec == nullptr) {
      openSoftware(ctx, st->sliceThreads, threadCap);
    } else if (avcodec_open2(ctx, codec, nullptr) < 0) {
      pthread_mutex_lock(&st->mutex);
      avcodec_free_context(&st->m_pVideoCodecContext);
      st->m_pVideoCodecContext = newVideoCodecContext(stream);
      ctx = st->m_pVideoCodecContext;
      pthread_mutex_unlock(&st->mutex);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open mediacode codec,use soft codec");
      if (ctx) openSoftware(ctx, st->sliceThreads, threadCap);
    }
  }
  st->currentPos = AV_NOPTS_VALUE;
  st->lastSlot = AV_NOPTS_VALUE;
  st->drained = false;
  st->readAhead = false;
  st->skipped.clear();
  st->sentCount = 0;
  st->resumedKey = INT64_MIN;
  st->keySent = INT64_MIN;
  st->threadCap = st->sliceThreads == 0 ? threadCap : 0;
}

// Forgets the last frame decoded (after a seek it is no neighbour of the next one).
void forgetLastFrame(DecoderState* st) {
  av_frame_free(&st->lastFrame);
  st->lastFramePos = AV_NOPTS_VALUE;
}

void freeCodecContext(DecoderState* st) {
  forgetLastFrame(st);
  pthread_mutex_lock(&st->mutex);
  const bool had = st->m_pVideoCodecContext != nullptr;
  avcodec_free_context(&st->m_pVideoCodecContext);
  pthread_mutex_unlock(&st->mutex);
  if (had) trimHeapIfBudgetFull();
}

int StreamDecoder::softwareThreadCount() {
  int cpus = av_cpu_count();
  return cpus < 1 ? 1 : (cpus < kMaxSoftThreads ? cpus : kMaxSoftThreads);
}

int StreamDecoder::softwareThreadCount(int64_t frameBytes, int64_t budget, int held) {
  return threadsWithin(frameBytes, budget, held, softwareThreadCount());
}

}  // namespace kvplayer
