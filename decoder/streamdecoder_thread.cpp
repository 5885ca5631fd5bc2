// The process-wide decoder thread: work queue, priorities, decoder choice,
// key-frame probe, the decode loop with the 100 ms frame cache, and the work
// protocol members of StreamDecoder (setFrameWork, getFrame, start, pause).
#include <jni.h>
#include <string.h>

#include <atomic>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/jni.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/thumbnail_log.h"

// The Java VM, saved by the JNI module at library load; weak so the library
// links (and decodes in software) without it.
extern "C" JavaVM* myVm __attribute__((weak));

namespace kvplayer {

namespace {

constexpr int kMaxPasses = 600;
constexpr int kMaxFailures = 10;
constexpr uint64_t kSlotUs = 100000;
constexpr int64_t kMaxSoftPixels = 932512;
constexpr int kMaxSoftFps = 60;
constexpr int kMaxFpsRead = 1000000;  // rates above read as this (all above the software limit)
constexpr int kMaxSoftThreads = 8;
// Seeks that land after the key frame holding the target are repeated this
// many times, each going back twice as far, starting with one second.
constexpr int kMaxReseeks = 4;
constexpr int64_t kReseekStepUs = 1000000;  // more adds memory (a frame per thread) and little speed
const AVRational kMicros = {1, 1000000};

// Shared by all decoders.
std::atomic<uint64_t> s_nextDecoderSerial{0};
std::atomic<bool> s_decoder_pause{false};
std::atomic<bool> s_decoderThreadCreated{false};
std::mutex s_createMutex;
Fifo* s_workFifo = nullptr;
pthread_mutex_t s_workMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_workCond = PTHREAD_COND_INITIALIZER;
std::atomic<bool> s_threadWaiting{false};
pthread_t s_decoderThread;

std::atomic<WorkPostedHook> s_postedHook{nullptr};
std::atomic<WorkDoneHook> s_doneHook{nullptr};
std::atomic<DecodePassHook> s_passHook{nullptr};
std::atomic<int64_t> s_frameCacheLimit{314572800};

// Decoder thread only.
int64_t m_currentPos = AV_NOPTS_VALUE;
int64_t s_lastCurPos = AV_NOPTS_VALUE;
bool s_drained = false;    // the open decoder was drained after a key frame
bool s_readAhead = false;  // packets after the last key frame decoded were skipped
DecoderState* s_lastState = nullptr;

void signalIfWaiting() {
  if (s_threadWaiting.load()) {
    pthread_mutex_lock(&s_workMutex);
    pthread_cond_signal(&s_workCond);
    pthread_mutex_unlock(&s_workMutex);
  }
}

// Wakes the waiter of `w`, if any. The waiter may free its mutex and condition
// as soon as the mutex is released, so nothing of them is touched afterwards.
void signalWork(FrameWork* w) {
  if (w->cond == nullptr) return;
  pthread_mutex_lock(w->mutex);
  if (w->done) *w->done = true;
  pthread_cond_signal(w->cond);
  pthread_mutex_unlock(w->mutex);
}

void reportDone(const FrameWork& w, WorkOutcome outcome) {
  WorkDoneHook hook = s_doneHook.load();
  if (hook) hook(w, outcome);
}

void freeCodecContext(DecoderState* st) {
  pthread_mutex_lock(&st->mutex);
  avcodec_free_context(&st->m_pVideoCodecContext);
  pthread_mutex_unlock(&st->mutex);
}

int64_t packetTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// Reads packets until one of stream `index`; false on a read failure (then `pkt` is empty).
bool readVideoPacket(AVFormatContext* ctx, int index, AVPacket* pkt) {
  for (;;) {
    if (av_read_frame(ctx, pkt) < 0) return false;
    if (pkt->stream_index == index) return true;
    av_packet_unref(pkt);
  }
}

// Software decoding runs on several threads (frame threading where the codec
// has it): a request that decodes forward through a GOP is several times faster.
void openSoftware(AVCodecContext* ctx) {
  const AVCodec* codec = avcodec_find_decoder(ctx->codec_id);
  ctx->thread_count = StreamDecoder::softwareThreadCount();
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

// Opens the codec context of `st` with a MediaCodec or a software decoder.
void openDecoder(DecoderState* st, AVStream* stream) {
  AVCodecContext* ctx = st->m_pVideoCodecContext;
  int fps = 61;
  if (stream->avg_frame_rate.den >= 1) {
    // Damaged headers claim any rate: one beyond an int would make the cast undefined.
    float rate = static_cast<float>(stream->avg_frame_rate.num) / stream->avg_frame_rate.den;
    fps = rate >= static_cast<float>(kMaxFpsRead) ? kMaxFpsRead : rate <= 0.0f ? 0 : static_cast<int>(rate);
  }
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "video fps: %d", fps);

  bool tenBit = ctx->pix_fmt == AV_PIX_FMT_YUV420P10LE;
  if (tenBit) TLOG(ANDROID_LOG_INFO, kDecoderTag, "video pixel format:AV_PIX_FMT_YUV420P10L");
  if (tenBit || (fps <= kMaxSoftFps && static_cast<int64_t>(ctx->width) * ctx->height <= kMaxSoftPixels)) {
    TLOG(ANDROID_LOG_INFO, kDecoderTag, "use soft codec");
    openSoftware(ctx);
  } else {
    TLOG(ANDROID_LOG_INFO, kDecoderTag, "use media codec");
    av_jni_set_java_vm(&myVm != nullptr ? myVm : nullptr, nullptr);
    const char* name = mediaCodecName(ctx->codec_id);
    const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (codec == nullptr) {
      openSoftware(ctx);
    } else if (avcodec_open2(ctx, codec, nullptr) < 0) {
      pthread_mutex_lock(&st->mutex);
      avcodec_free_context(&st->m_pVideoCodecContext);
      st->m_pVideoCodecContext = newVideoCodecContext(stream);
      ctx = st->m_pVideoCodecContext;
      pthread_mutex_unlock(&st->mutex);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open mediacode codec,use soft codec");
      if (ctx) openSoftware(ctx);
    }
  }
  m_currentPos = AV_NOPTS_VALUE;
  s_lastCurPos = AV_NOPTS_VALUE;
  s_drained = false;
  s_readAhead = false;
}

// Key-frame position at or before `ts` on the probe context; AV_NOPTS_VALUE when none.
int64_t probeKeyFrame(AVFormatContext* ctx, int index, int64_t ts, AVPacket* pkt) {
  if (static_cast<unsigned>(index) >= ctx->nb_streams) return AV_NOPTS_VALUE;
  if (av_seek_frame(ctx, index, ts, AVSEEK_FLAG_BACKWARD) < 0)
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
  int64_t k = AV_NOPTS_VALUE;
  while (readVideoPacket(ctx, index, pkt)) {
    bool key = pkt->flags & AV_PKT_FLAG_KEY;
    if (key) k = packetTime(pkt);
    av_packet_unref(pkt);
    if (key) break;
  }
  return k;
}

// With `pkt` a key packet at or before `target`, reads on while packets are not
// past the target and moves the last key packet found there into `pkt`. True
// when one was found (the demuxer then stands after it, not at the packet
// following `pkt`).
bool laterKeyFrame(AVFormatContext* ctx, int index, int64_t target, AVPacket* pkt) {
  if (packetTime(pkt) == AV_NOPTS_VALUE || packetTime(pkt) > target) return false;
  AVPacket* ahead = av_packet_alloc();
  if (ahead == nullptr) return false;
  bool found = false;
  while (readVideoPacket(ctx, index, ahead)) {
    // Decoding order: once a packet is decoded after the target, no key frame
    // shown at or before it follows.
    int64_t order = ahead->dts != AV_NOPTS_VALUE ? ahead->dts : ahead->pts;
    if (order != AV_NOPTS_VALUE && order > target) break;
    if ((ahead->flags & AV_PKT_FLAG_KEY) && ahead->pts != AV_NOPTS_VALUE && ahead->pts <= target) {
      av_packet_unref(pkt);
      av_packet_move_ref(pkt, ahead);
      found = true;
    }
    av_packet_unref(ahead);
  }
  av_packet_free(&ahead);
  return found;
}

// Stores `frame` in the work's frame queue under `key`; the queue takes the frame.
// Frames with the smallest keys are evicted first so the queue stays within its limit.
void storeFrame(FrameWork* w, AVCodecContext* ctx, AVFrame* frame, uint64_t key) {
  int64_t frameSize = av_image_get_buffer_size(ctx->pix_fmt, ctx->width, ctx->height, 1);
  if (frameSize < 0) frameSize = -1;
  FifoNode* node = CreateNode(sizeof(FrameFifoData), key);
  if (node == nullptr) {
    av_frame_free(&frame);
    return;
  }
  int64_t nodeSize = frameSize + static_cast<int64_t>(sizeof(FrameFifoData));
  node->size = nodeSize;
  FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
  data->frameSize = frameSize;
  data->frame = frame;
  int64_t limit = s_frameCacheLimit.load();
  while (!IsFifoEmpty(w->pFrameFifo) && GetFifoSize(w->pFrameFifo) + nodeSize > limit)
    FreeFrameFifoNode(w->pFrameFifo, GetFifoHeadNode(w->pFrameFifo));
  InsertFifoNode(w->pFrameFifo, node);
}

void finishWork(FifoNode* node, AVPacket** pkt, AVFrame** frame) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  if (pkt) av_packet_free(pkt);
  if (frame) av_frame_free(frame);
  reportDone(*w, kWorkFinished);
  signalWork(w);
  FreeFifoNode(s_workFifo, node);
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "FreeworkFifoNode");
}

void handleDestroy(FifoNode* node) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "decode_destroying");
  FifoNode* other;
  while ((other = GetFifoFlagNode(s_workFifo, w->decoderSerial)) != nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "destroy pNode_tmp");
    FrameWork* ow = static_cast<FrameWork*>(other->data);
    reportDone(*ow, kWorkDropped);
    signalWork(ow);
    FreeFifoNode(s_workFifo, other);
  }
  if (s_lastState == w->pDecoderState) s_lastState = nullptr;
  reportDone(*w, kWorkFinished);
  if (w->cond) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "singal ~StreamDecoder");
  signalWork(w);
  FreeFifoNode(s_workFifo, node);
}

// Decodes for the work item at `node` until its time is reached; finishes it
// unless its decoder started to be destroyed (the destroy request drops it).
void processWork(FifoNode* node) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  DecoderState* st = w->pDecoderState;

  pthread_mutex_lock(&st->mutex);
  if (st->m_pVideoCodecContext == nullptr) st->m_pVideoCodecContext = newVideoCodecContext(w->pVideoStream);
  bool haveContext = st->m_pVideoCodecContext != nullptr;
  pthread_mutex_unlock(&st->mutex);
  if (!haveContext) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "m_pVideoCodecContext = NULL cancel decoder task.");
    finishWork(node, nullptr, nullptr);
    return;
  }
  if (st != s_lastState) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "new stream data");
    if (s_lastState) freeCodecContext(s_lastState);
    openDecoder(st, w->pVideoStream);
    s_lastState = st;
  }
  AVCodecContext* ctx = st->m_pVideoCodecContext;
  if (ctx == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "m_pVideoCodecContext = NULL cancel decoder task.");
    finishWork(node, nullptr, nullptr);
    return;
  }
  // No decoder for the stream (unknown codec, or parameters it refuses): a
  // context that was never opened cannot be flushed or fed.
  if (!avcodec_is_open(ctx)) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "video decoder not opened, cancel decoder task.");
    finishWork(node, nullptr, nullptr);
    return;
  }

  if (!w->request.exact) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "fastframe");
  // The requested time on the thread's unsigned scale.
  const uint64_t wantUs = static_cast<uint64_t>(w->request.timeUs);
  AVFormatContext* fmt = w->pFormatContext;
  const int index = w->videoStreamIndex;
  const AVRational tb = w->pVideoStream->time_base;
  // The request and m_currentPos count from the start of the media; target is in stream time.
  const int64_t t = w->request.timeUs < 0 ? 0 : w->request.timeUs;
  const int64_t target = StreamDecoder::toStreamTime(t, fmt, w->pVideoStream);

  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (pkt == nullptr || frame == nullptr) {
    finishWork(node, &pkt, &frame);
    return;
  }

  bool seek = true;
  if (w->request.exact && !s_drained && !s_readAhead && m_currentPos != AV_NOPTS_VALUE && t >= m_currentPos) {
    if (w->pFormatContext_Iframe == nullptr) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "pFormatContext_Iframe is NULL");
    } else {
      int64_t k1 = probeKeyFrame(w->pFormatContext_Iframe, index,
                                 StreamDecoder::toStreamTime(m_currentPos, fmt, w->pVideoStream), pkt);
      int64_t k2 = probeKeyFrame(w->pFormatContext_Iframe, index, target, pkt);
      if (k1 == k2) {
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "one Iframe");
        seek = false;
      } else {
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "diff Iframe,%lld,%lld", static_cast<long long>(k1),
             static_cast<long long>(k2));
      }
    }
  }
  bool afterSeek = false;
  if (seek) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek");
    if (av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD) < 0)
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek ok");
    avcodec_flush_buffers(ctx);
    s_drained = false;
    s_readAhead = false;
    afterSeek = true;
  }
  // A frame-threaded decoder returns its first frame only after one packet per
  // thread. A jump needs just the key frame, so the decoder is drained right
  // after that packet; the next request then seeks (and flushes) again.
  bool drainAfterKey = !w->request.exact && (ctx->active_thread_type & FF_THREAD_FRAME);

  TLOG(ANDROID_LOG_INFO, kDecoderTag, "timestamp:%lld, nTimeUs:%lld, start_time:%lld,m_currentPos:%lld",
       static_cast<long long>(target), static_cast<long long>(wantUs),
       static_cast<long long>(fmt->start_time), static_cast<long long>(m_currentPos));

  int packets = 0, failures = 0;
  bool decodedAny = false, gotFrame = false;
  bool stored = false;  // a frame of this request is in the frame queue
  // At the end of the input the decoder is drained (a null packet), so the
  // frames it still holds are stored like any other.
  bool drainSent = false;
  // A decoder that still holds a frame answers a packet with EAGAIN: the frame
  // is taken first and the same packet is sent again on the next pass.
  bool resend = false;
  bool readOk = false;
  int reseeks = 0;
  char err[1024];
  for (;;) {
    if (s_decoder_pause.load()) {
      finishWork(node, &pkt, &frame);
      return;
    }
    if (loadStatus(st) == 2) {
      av_packet_free(&pkt);
      av_frame_free(&frame);
      return;
    }
    DecodePassHook passHook = s_passHook.load();
    if (passHook) passHook(*w, packets);

    if (!resend) {
      av_packet_unref(pkt);
      readOk = readVideoPacket(fmt, index, pkt);
      // Demuxers without an index (MPEG-TS, for one) can land after the start
      // of the key frame that holds the target: the first key frame read is
      // then a later one, or none is left. Go back further and decode forward.
      bool overshot = readOk && (pkt->flags & AV_PKT_FLAG_KEY) && packetTime(pkt) != AV_NOPTS_VALUE &&
                      packetTime(pkt) > target;
      // Only the end of the input means "landed too late"; a read error (a
      // network timeout, say) would just repeat on every seek.
      bool ended = !readOk && !(fmt->pb && fmt->pb->error < 0);
      // Nothing comes before the stream's first key frame (video that starts
      // after the container does): going back cannot help.
      const int64_t first = w->pVideoStream->start_time;
      if (overshot && first != AV_NOPTS_VALUE && packetTime(pkt) <= first) overshot = false;
      if (afterSeek && !decodedAny && reseeks < kMaxReseeks && (overshot || ended)) {
        int64_t back = av_rescale_q(kReseekStepUs << reseeks, kMicros, tb);
        reseeks++;
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek again, %d", reseeks);
        if (av_seek_frame(fmt, index, target - back, AVSEEK_FLAG_BACKWARD) < 0)
          TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
        avcodec_flush_buffers(ctx);
        s_drained = false;
        continue;
      }
      if (readOk && afterSeek && !decodedAny && !(pkt->flags & AV_PKT_FLAG_KEY)) {
        TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "First frame not I frame after seek!");
        continue;
      }
      // Some demuxers (ASF, MPEG-PS) land on a key frame earlier than the last
      // one at or before the target: a jump reads on to that one.
      if (readOk && afterSeek && !decodedAny && !w->request.exact && laterKeyFrame(fmt, index, target, pkt))
        s_readAhead = true;
    }
    resend = false;

    av_frame_unref(frame);
    bool failed = false;
    int ret;
    if (readOk) {
      ret = avcodec_send_packet(ctx, pkt);
      if (ret == AVERROR(EAGAIN)) {
        resend = true;
      } else if (ret >= 0 && drainAfterKey && !s_drained) {
        avcodec_send_packet(ctx, nullptr);
        s_drained = true;
      } else if (ret == AVERROR_EOF && s_drained) {
        // The key frame was not the answer (its slot is already stored): decode
        // from the key frame again, this time without draining.
        av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx);
        s_drained = false;
        drainAfterKey = false;
        decodedAny = false;
        afterSeek = true;
        continue;
      } else if (ret < 0) {
        av_strerror(ret, err, sizeof(err));
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed avcodec_send_packet : %s", err);
        failed = true;
      }
    } else if (!drainSent) {
      avcodec_send_packet(ctx, nullptr);
      drainSent = true;
    }
    bool haveFrame = false;
    if (!failed) {
      if (readOk) failures = 0;
      ret = avcodec_receive_frame(ctx, frame);
      if (ret >= 0) {
        haveFrame = true;
      } else if (ret == AVERROR_EOF && s_drained && readOk) {
        // The key packet gave no picture: start over at the next key frame.
        avcodec_flush_buffers(ctx);
        s_drained = false;
        decodedAny = false;
        afterSeek = true;
        continue;
      } else if (!readOk) {
        failed = true;  // end of input and nothing left in the decoder
      } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        av_strerror(ret, err, sizeof(err));
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed avcodec_receive_frame: %s", err);
      }
    }

    if (failed) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed receive frame");
      if (failures == kMaxFailures - 1) break;
      failures++;
    }

    if (!haveFrame) {
      m_currentPos = StreamDecoder::getTime(readOk ? packetTime(pkt) : AV_NOPTS_VALUE, w);
      TLOG(ANDROID_LOG_DEBUG, kDecoderTag,
           "index:%d, packet.dts:%lld, packet.pts:%lld, pos:%lld, keyFrame:%d, gotFrame:%d",
           pkt->stream_index, static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts),
           static_cast<long long>(m_currentPos), (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0, 0);
      gotFrame = false;
    } else {
      if (!readOk) failures = 0;
      m_currentPos = StreamDecoder::getTime(frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts, w);
      TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "index:%d, frame.pts:%lld, pos:%lld", index,
           static_cast<long long>(frame->pts), static_cast<long long>(m_currentPos));
      uint64_t p = static_cast<uint64_t>(m_currentPos) + kSlotUs / 2;
      uint64_t curpos = p - p % kSlotUs;
      bool exact = static_cast<uint64_t>(m_currentPos) == wantUs || curpos == wantUs;
      // The first frame after a seek that already lies past the request (a time
      // before the first video frame) answers it: keep it under the request's time.
      if (afterSeek && !stored && m_currentPos > w->request.timeUs) exact = true;
      if (curpos == static_cast<uint64_t>(s_lastCurPos) && !exact) {
        gotFrame = true;
        failures = 0;
      } else {
        s_lastCurPos = static_cast<int64_t>(curpos);
        TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "curpos:%lld,nTimeUs:%lld,m_currentPos:%lld",
             static_cast<long long>(curpos), static_cast<long long>(wantUs),
             static_cast<long long>(m_currentPos));
        storeFrame(w, ctx, frame, exact ? wantUs : curpos);
        stored = true;
        frame = nullptr;
        if (static_cast<int64_t>(curpos) >= w->request.timeUs || !w->request.exact ||
            static_cast<uint64_t>(m_currentPos) >= wantUs) {
          finishWork(node, &pkt, &frame);
          return;
        }
        frame = av_frame_alloc();
        if (frame == nullptr) {
          finishWork(node, &pkt, &frame);
          return;
        }
        gotFrame = true;
        failures = 0;
      }
    }

    packets++;
    decodedAny = true;
    if (packets >= kMaxPasses) break;
  }
  if (!gotFrame) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed, count:%d", packets);
  finishWork(node, &pkt, &frame);
}

void sleepThread() {
  bool paused = s_decoder_pause.load();
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work IsFifoEmpty");
  if (paused) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "s_decoder_pause");
  s_threadWaiting.store(true);
  pthread_mutex_lock(&s_workMutex);
  if (s_decoder_pause.load() || IsFifoEmpty(s_workFifo)) pthread_cond_wait(&s_workCond, &s_workMutex);
  pthread_mutex_unlock(&s_workMutex);
}

void* decoder_thread(void*) {
  for (;;) {
    if (s_decoder_pause.load()) {
      if (s_lastState) {
        freeCodecContext(s_lastState);
        s_lastState = nullptr;
      }
      sleepThread();
      continue;
    }
    if (IsFifoEmpty(s_workFifo)) {
      sleepThread();
      continue;
    }
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work Fifo not Empty");
    s_threadWaiting.store(false);
    FifoNode* node = GetFifoHeadNode(s_workFifo);
    if (node == nullptr) continue;
    FrameWork* w = static_cast<FrameWork*>(node->data);
    if (loadStatus(w->pDecoderState) == 2) {
      if (w->request.timeUs == kDestroyTimeUs) {
        handleDestroy(node);
      } else {
        // Work of a decoder whose destructor runs: drop it without decoding.
        reportDone(*w, kWorkDropped);
        signalWork(w);
        FreeFifoNode(s_workFifo, node);
      }
      continue;
    }
    processWork(node);
  }
  return nullptr;
}

}  // namespace

int StreamDecoder::softwareThreadCount() {
  int cpus = av_cpu_count();
  return cpus < 1 ? 1 : (cpus < kMaxSoftThreads ? cpus : kMaxSoftThreads);
}

uint64_t takeDecoderSerial() { return s_nextDecoderSerial.fetch_add(1); }

void ensureDecoderThread() {
  if (s_decoderThreadCreated.load()) return;
  std::lock_guard<std::mutex> lock(s_createMutex);
  if (s_decoderThreadCreated.load()) return;
  if (s_workFifo == nullptr) s_workFifo = CreateFifo();
  TLOG(ANDROID_LOG_WARN, kDecoderTag, "create decoder_thread");
  if (pthread_create(&s_decoderThread, nullptr, decoder_thread, nullptr) != 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "create decoder_thread failed");
    return;
  }
  pthread_detach(s_decoderThread);
  s_decoderThreadCreated.store(true);
}

bool decoderThreadCreated() { return s_decoderThreadCreated.load(); }

void wakeDecoderThread() {
  s_decoder_pause.store(false);
  signalIfWaiting();
}

int postWork(const FrameWork& work, uint64_t priority) {
  if (!s_decoderThreadCreated.load()) return -1;
  FifoNode* node = CreateNode(sizeof(FrameWork), priority);
  if (node == nullptr) return -1;
  memcpy(node->data, &work, sizeof(FrameWork));
  WorkPostedHook hook = s_postedHook.load();
  if (hook) hook(work, priority);
  InsertFifoNode(s_workFifo, node);
  signalIfWaiting();
  return 0;
}

void setWorkPostedHook(WorkPostedHook hook) { s_postedHook.store(hook); }
void setWorkDoneHook(WorkDoneHook hook) { s_doneHook.store(hook); }
void setDecodePassHook(DecodePassHook hook) { s_passHook.store(hook); }
void setFrameCacheLimit(int64_t bytes) { s_frameCacheLimit.store(bytes); }
int64_t frameCacheLimit() { return s_frameCacheLimit.load(); }

int StreamDecoder::setFrameWork(uint64_t timeUs, uint64_t priority, pthread_cond_t* cond,
                                pthread_mutex_t* mutex, bool fastFrame, bool* done) {
  FrameRequest request;
  request.timeUs = static_cast<int64_t>(timeUs);
  request.exact = !fastFrame;
  return setFrameWork(request, priority, cond, mutex, done);
}

int StreamDecoder::setFrameWork(const FrameRequest& request, uint64_t priority, pthread_cond_t* cond,
                                pthread_mutex_t* mutex, bool* done) {
  FrameWork w{};
  w.videoStreamIndex = m_videoStreamIndex;
  w.pVideoStream = m_pVideoStream;
  w.pFormatContext = m_pFormatContext;
  w.pFormatContext_Iframe = m_pFormatContext_Iframe;
  w.pFrameFifo = m_FrameFifo;
  w.request = request;
  w.decoderSerial = m_decoderSerial;
  w.pDecoderState = m_pDecoderState;
  w.cond = cond;
  w.mutex = cond ? mutex : nullptr;
  w.done = cond ? done : nullptr;
  if (cond != nullptr && mutex == nullptr) return -1;
  // Only an opened decoder has frames to decode; a destroy request needs none.
  if (request.timeUs != kDestroyTimeUs && (m_pFormatContext == nullptr || m_pVideoStream == nullptr))
    return -1;
  return postWork(w, priority);
}

int StreamDecoder::getFrame(uint64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key) {
  if (m_FrameFifo == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "getFrame m_FrameFifo is NULL");
    return -1;
  }
  if (frame == nullptr) return -1;
  // The decoder thread may evict the node at any time: take the caller's own
  // reference while the queue is locked (its mutex is recursive).
  int ret = -1;
  pthread_mutex_lock(&m_FrameFifo->mutex);
  FifoNode* node = FindFifoNode(m_FrameFifo, timeUs, nearest ? 1 : 0);
  if (node != nullptr) {
    FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
    AVFrame* copy = data && data->frame ? av_frame_clone(data->frame) : nullptr;
    if (copy != nullptr) {
      *frame = copy;
      if (key) *key = node->flag;
      ret = 0;
    }
  }
  pthread_mutex_unlock(&m_FrameFifo->mutex);
  return ret;
}

void StreamDecoder::startDecoder() { wakeDecoderThread(); }

void StreamDecoder::pauseDecoder() { s_decoder_pause.store(true); }

}  // namespace kvplayer
