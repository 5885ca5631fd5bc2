// The process-wide decoder thread: work queue, priorities, decoder choice,
// key-frame probe, the decode loop with the 100 ms frame cache, and the work
// protocol members of StreamDecoder (setFrameWork, getFrame, start, pause).
#include <errno.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/jni.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "decoder/frame_memory.h"
#include "decoder/picture_needs.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/deadline.h"
#include "platform/java_vm.h"
#include "platform/size_limits.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

// Passes in a row that bring the request no further (no later frame) before it gives up.
constexpr int kMaxPasses = 600;
constexpr int kMaxFailures = 10;
constexpr uint64_t kSlotUs = 100000;
constexpr int64_t kMaxSoftPixels = 932512;
constexpr int kMaxSoftFps = 60;
constexpr int kMaxFpsRead = 1000000;  // rates above read as this (all above the software limit)
constexpr int kMaxSoftThreads = 8;
// Decoder threads: half the processors, at least 2 so that one slow source
// never holds the others, at most 4 (each may run a multi-threaded decoder).
constexpr int kMinLanes = 2;
constexpr int kMaxLanes = 4;
// Sources whose input may stall (network, pipes) are served on lanes of their
// own, started when such work finds none idle, up to this many; one ends after
// this long without work.
constexpr int kMaxBlockingLanes = 8;
constexpr int64_t kBlockingLaneIdleUs = 5000000;
// Seeks that land after the key frame holding the target are repeated this
// many times, each going back twice as far, starting with one second.
constexpr int kMaxReseeks = 4;
constexpr int64_t kReseekStepUs = 1000000;  // more adds memory (a frame per thread) and little speed
// Packets a jump reads ahead for a later key frame, at most.
constexpr size_t kMaxReadAhead = 1200;
constexpr int64_t kMaxReadAheadBytes = 64 << 20;

// Shared by all decoders.
std::atomic<uint64_t> s_nextDecoderSerial{0};
std::atomic<WorkPostedHook> s_postedHook{nullptr};
std::atomic<WorkDoneHook> s_doneHook{nullptr};
std::atomic<DecodePassHook> s_passHook{nullptr};

// Wakes the waiter of `w`, if any. The waiter may free its mutex and condition
// as soon as the mutex is released, so nothing of them is touched afterwards.
// Never called with the work queue's lock held (a waiter holds its own mutex
// while it posts).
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

int64_t packetTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// A frame's time in stream units: its own, else FFmpeg's guess from the packets
// (MPEG program streams leave many pictures without one).
int64_t frameTime(const AVFrame* f) {
  if (f->pts != AV_NOPTS_VALUE) return f->pts;
  return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pkt_dts;
}

std::atomic<SeekHook> s_seekHook{nullptr};

// Every seek of the decoder threads, so that a test can make them fail.
int seekVideo(AVFormatContext* ctx, int index, int64_t ts, int flags) {
  SeekHook hook = s_seekHook.load();
  if (hook != nullptr && hook(ts, flags) < 0) return -1;
  return av_seek_frame(ctx, index, ts, flags);
}

// Reads packets until one of stream `index`; false on a read failure (then `pkt` is empty).
bool readVideoPacket(AVFormatContext* ctx, int index, AVPacket* pkt) {
  for (;;) {
    if (av_read_frame(ctx, pkt) < 0) return false;
    if (pkt->stream_index == index) return true;
    av_packet_unref(pkt);
  }
}

// Software decoding runs on several threads (frame threading where the codec
// has it; slice threads for the streams the open marks, VP9 of four tile
// columns or more): a request that decodes forward through a GOP is several
// times faster.
// The decoder's pictures stay within the frame budget: the references and
// reorder pictures the stream declares (picture_needs.h) and one per thread;
// large frames get fewer threads, and a stream whose pictures would not fit
// even on one thread is not opened (its requests fail). No frame above the
// cap is made. The pictures come from the process's buffer pool.
void openSoftware(AVCodecContext* ctx, int sliceThreads) {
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

// Opens the codec context of `st` with a MediaCodec or a software decoder.
void openDecoder(DecoderState* st, AVStream* stream) {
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
    openSoftware(ctx, st->sliceThreads);
  } else {
    TLOG(ANDROID_LOG_INFO, kDecoderTag, "use media codec");
    av_jni_set_java_vm(javaVm(), nullptr);
    const char* name = mediaCodecName(ctx->codec_id);
    const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (codec == nullptr) {
      openSoftware(ctx, st->sliceThreads);
    } else if (avcodec_open2(ctx, codec, nullptr) < 0) {
      pthread_mutex_lock(&st->mutex);
      avcodec_free_context(&st->m_pVideoCodecContext);
      st->m_pVideoCodecContext = newVideoCodecContext(stream);
      ctx = st->m_pVideoCodecContext;
      pthread_mutex_unlock(&st->mutex);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open mediacode codec,use soft codec");
      if (ctx) openSoftware(ctx, st->sliceThreads);
    }
  }
  st->currentPos = AV_NOPTS_VALUE;
  st->lastSlot = AV_NOPTS_VALUE;
  st->drained = false;
  st->readAhead = false;
}

// Key-frame position at or before `ts` on the probe context; AV_NOPTS_VALUE when none.
int64_t probeKeyFrame(AVFormatContext* ctx, int index, int64_t ts, AVPacket* pkt) {
  if (static_cast<unsigned>(index) >= ctx->nb_streams) return AV_NOPTS_VALUE;
  if (seekVideo(ctx, index, ts, AVSEEK_FLAG_BACKWARD) < 0)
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
// past the target in decoding order and moves the last key packet shown at or
// before the target into `pkt`. The packets read after that one go to
// `replay`, in order, to be decoded before the demuxer is read again. A key
// packet without a time of its own (MPEG program streams) is shown at its
// decoding time plus the stream's reordering delay, measured on the packets
// read. False when `pkt` itself turns out to be shown after the target and no
// key packet read is shown before it: the seek landed too late.
//
// `limit`, when known, is the decoding time of a key packet already found to be
// shown after the target: key packets from there on do not count.
bool laterKeyFrame(AVFormatContext* ctx, int index, int64_t target, int64_t limit, AVPacket* pkt,
                   std::deque<AVPacket*>* replay) {
  auto order = [](const AVPacket* a) { return a->dts != AV_NOPTS_VALUE ? a->dts : a->pts; };
  auto beforeLimit = [&](const AVPacket* a) {
    return limit == AV_NOPTS_VALUE || order(a) == AV_NOPTS_VALUE || order(a) < limit;
  };
  if (!beforeLimit(pkt)) return false;
  if (packetTime(pkt) == AV_NOPTS_VALUE || packetTime(pkt) > target) return true;
  std::deque<AVPacket*> read;
  int64_t delay = 0, bytes = 0;
  // Packets without times could lead on to the end of the input: what is kept
  // for the decoder is bounded.
  while (read.size() < kMaxReadAhead && bytes < kMaxReadAheadBytes) {
    AVPacket* ahead = av_packet_alloc();
    if (ahead == nullptr) break;
    if (!readVideoPacket(ctx, index, ahead)) {
      av_packet_free(&ahead);
      break;
    }
    int64_t d = 0;
    if (ahead->pts != AV_NOPTS_VALUE && ahead->dts != AV_NOPTS_VALUE &&
        !__builtin_sub_overflow(ahead->pts, ahead->dts, &d) && d > delay)
      delay = d;
    bytes += ahead->size;
    read.push_back(ahead);
    // Decoding order: once a packet is decoded after the target, no key frame
    // shown at or before it follows.
    if (order(ahead) != AV_NOPTS_VALUE && (order(ahead) > target || !beforeLimit(ahead))) break;
  }
  size_t chosen = read.size();
  for (size_t i = 0; i < read.size(); i++) {
    const AVPacket* a = read[i];
    int64_t shown = a->pts;
    if (shown == AV_NOPTS_VALUE && a->dts != AV_NOPTS_VALUE && __builtin_add_overflow(a->dts, delay, &shown))
      shown = AV_NOPTS_VALUE;
    if ((a->flags & AV_PKT_FLAG_KEY) && shown != AV_NOPTS_VALUE && shown <= target &&
        (order(a) == AV_NOPTS_VALUE || order(a) <= target) && beforeLimit(a))
      chosen = i;
  }
  if (chosen == read.size()) {  // nothing later: everything read is still to come
    for (AVPacket* a : read) replay->push_back(a);
    int64_t shown = 0;
    return pkt->pts != AV_NOPTS_VALUE || pkt->dts == AV_NOPTS_VALUE ||
           __builtin_add_overflow(pkt->dts, delay, &shown) || shown <= target;
  }
  for (size_t i = 0; i < read.size(); i++) {
    if (i < chosen) {
      av_packet_free(&read[i]);
    } else if (i == chosen) {
      av_packet_unref(pkt);
      av_packet_move_ref(pkt, read[i]);
      av_packet_free(&read[i]);
    } else {
      replay->push_back(read[i]);
    }
  }
  return true;
}

// Whether a backward seek lands on the last key frame at or before its time:
// demuxers that seek by a table of every key frame (the MP4 family's sample table).
bool seeksToEveryKeyFrame(const AVFormatContext* ctx) {
  return ctx->iformat != nullptr && strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// Stores `frame` in the work's frame queue under `key`; the queue takes the frame.
// The process's frame budget makes room first (frame_memory.h): idle pool
// memory, then the smallest keys of the cache used longest ago.
void storeFrame(FrameWork* w, AVCodecContext* ctx, AVFrame* frame, uint64_t key, bool answer = false) {
  int64_t frameSize = av_image_get_buffer_size(ctx->pix_fmt, ctx->width, ctx->height, 1);
  if (frameSize < 0) frameSize = -1;
  FifoNode* node = CreateNode(sizeof(FrameFifoData), key);
  if (node == nullptr) {
    av_frame_free(&frame);
    return;
  }
  // A node counts its picture and 16 bytes, whatever its payload's size.
  int64_t nodeSize = frameSize + 16;
  node->size = nodeSize;
  FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
  data->frameSize = frameSize;
  data->frame = frame;
  data->answer = answer;
  storeCachedFrame(w->pFrameFifo, node);
}

// The work queue shared by the decoder threads. A thread serves the first item,
// in priority order, whose decoder no other thread serves and is not paused
// (destroy items and the work of a decoder being destroyed are served paused
// or not), so each decoder's work runs in order, one item at a time, while a
// slow source keeps only its own thread.
class WorkQueue {
 public:
  Fifo* fifo = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // Decoders whose codec context a thread opened, most recent last.
  std::vector<DecoderState*> open;

  // Lanes for sources whose input may stall: started, and idle among them.
  int blockingLanes = 0;
  int idleBlockingLanes = 0;

  // The next item a thread may serve, its decoder marked busy; null when none.
  // A lane for stalling input serves only such sources; the others serve the
  // rest, and destroy requests of any source (they never read). Locked.
  FifoNode* take(bool* heldBack, bool blockingLane) {
    *heldBack = false;
    pthread_mutex_lock(&fifo->mutex);
    FifoNode* found = nullptr;
    for (FifoNode* n = fifo->head; n != nullptr && found == nullptr; n = n->next) {
      FrameWork* w = static_cast<FrameWork*>(n->data);
      DecoderState* st = w->pDecoderState;
      if (st->busy) continue;
      // (Without any lane of their own, for want of threads, the others serve them too.)
      if (blockingLane ? !st->mayBlock : st->mayBlock && w->kind != WorkKind::kDestroy && blockingLanes > 0)
        continue;
      // A paused decoder's work waits; its destroy request (which drops the rest) does not.
      if (w->kind != WorkKind::kDestroy && st->paused.load()) {
        *heldBack = true;
        continue;
      }
      found = n;
    }
    pthread_mutex_unlock(&fifo->mutex);
    if (found != nullptr) {
      FrameWork* w = static_cast<FrameWork*>(found->data);
      w->taken = true;
      w->pDecoderState->busy = true;
      w->pDecoderState->deadlineUs.store(w->request.deadlineUs);
    }
    return found;
  }

  // Idle decoders whose codec may be released: all of them when `all`, else the paused ones.
  // They are marked busy so that no thread serves them meanwhile. Locked.
  std::vector<DecoderState*> takeIdle(const DecoderState* keep, bool all) {
    std::vector<DecoderState*> idle;
    for (DecoderState* st : open)
      if (st != keep && !st->busy && (all || st->paused.load())) idle.push_back(st);
    for (DecoderState* st : idle) st->busy = true;
    return idle;
  }

  void forget(DecoderState* st) {
    for (size_t i = 0; i < open.size(); i++)
      if (open[i] == st) {
        open.erase(open.begin() + static_cast<long>(i));
        break;
      }
    st->open = false;
  }
};

WorkQueue s_queue;
std::atomic<bool> s_decoderThreadCreated{false};
std::mutex s_createMutex;

// Releases the codec contexts of `idle` (taken with takeIdle), outside the lock.
void releaseCodecs(const std::vector<DecoderState*>& idle) {
  if (idle.empty()) return;
  for (DecoderState* st : idle) freeCodecContext(st);
  pthread_mutex_lock(&s_queue.mutex);
  for (DecoderState* st : idle) {
    s_queue.forget(st);
    st->busy = false;
  }
  pthread_cond_broadcast(&s_queue.cond);
  pthread_mutex_unlock(&s_queue.mutex);
}

// Ends serving a decoder's work: another thread may now take its next item.
void release(DecoderState* st) {
  pthread_mutex_lock(&s_queue.mutex);
  st->busy = false;
  pthread_cond_broadcast(&s_queue.cond);
  pthread_mutex_unlock(&s_queue.mutex);
}

// One item being decoded: what the steps of DecoderThread::decode share.
struct DecodeJob {
  FifoNode* node;
  FrameWork* w;
  DecoderState* st;
  AVCodecContext* ctx;
  AVFormatContext* fmt;
  int index;
  AVRational tb;
  int64_t t;        // the request's time, from 0 (microseconds)
  int64_t target;   // the same in stream time
  uint64_t wantUs;  // the request's time on the thread's unsigned scale
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int packets = 0, failures = 0, reseeks = 0;
  int idle = 0;                       // passes since the position last moved forward
  int64_t furthest = AV_NOPTS_VALUE;  // latest frame position of this request
  bool afterSeek = false;
  // A frame-threaded decoder returns its first frame only after one packet per
  // thread. A jump needs just the key frame, so the decoder is drained right
  // after that packet; the next request then seeks (and flushes) again.
  bool drainAfterKey = false;
  bool decodedAny = false, gotFrame = false;
  bool stored = false;  // a frame of this request was taken (kept in the frame queue or passed over)
  // At the end of the input the decoder is drained (a null packet), so the
  // frames it still holds are stored like any other.
  bool drainSent = false;
  // A decoder that still holds a frame answers a packet with EAGAIN: the frame
  // is taken first and the same packet is sent again on the next pass.
  bool resend = false;
  bool readOk = false;
  // A frame that decodes on its own came out since the last seek; frames
  // before it refer to pictures the decoder never had and are not shown.
  bool keySeen = false;
  AVFrame* fallback = nullptr;  // the first frame dropped so, the answer when nothing else comes
  // Requests for the frame shown at the time: the last frame at or before it so far.
  AVFrame* best = nullptr;
  const AVFrame* bestCached = nullptr;  // `best`'s own frame when the cache keeps it under the time
  bool seekFailed = false;              // the demuxer refused the seek to the target
  bool fromStart = false;               // decoding from the start of the input instead
  bool noReadAhead = false;
  bool newPacket = false;  // the packet read has not been sent yet
  // Exact requests: the latest time of a packet read at or before the target.
  int64_t latestBefore = AV_NOPTS_VALUE;
  int64_t landedTs = AV_NOPTS_VALUE;     // the key packet decoding started from after the seek
  int64_t landedOrder = AV_NOPTS_VALUE;  // its decoding time
  // Decoding time of a key frame a jump found shown after the time: the key
  // frame it needs comes before that.
  int64_t lateOrder = AV_NOPTS_VALUE;  // a packet marked as a key frame was none: no reading on to later ones
  std::deque<AVPacket*> replay;        // packets read ahead, decoded before the demuxer is read again

  ~DecodeJob() {
    av_frame_free(&fallback);
    av_frame_free(&best);
    dropReplay();
  }
  void dropReplay() {
    for (AVPacket* p : replay) av_packet_free(&p);
    replay.clear();
  }
};

// What a step tells the decoding loop.
enum class Step {
  kGoOn,    // go on with this pass
  kNext,    // start the next pass now
  kAnswer,  // the item is finished
  kGiveUp,  // stop decoding; the item is finished without its frame
};

// One decoder thread: takes items from the shared queue and serves them.
class DecoderThread {
 public:
  explicit DecoderThread(bool blocking) : blocking_(blocking) {}
  void run();

 private:
  void serve(FifoNode* node);
  void destroy(FifoNode* node);
  void drop(FifoNode* node);
  void finish(FifoNode* node, AVPacket** pkt, AVFrame** frame);
  // The steps of one decode item.
  bool chooseDecoder(DecodeJob& job);
  bool sameKeyFrame(DecodeJob& job);
  void afterSeekTo(DecodeJob& job);
  void seekToTarget(DecodeJob& job);
  void seekBack(DecodeJob& job);
  void seekToStart(DecodeJob& job);
  void decode(DecodeJob& job);
  Step readPacket(DecodeJob& job);
  Step sendPacket(DecodeJob& job, bool* failed);
  Step receiveFrame(DecodeJob& job, bool* failed, bool* haveFrame);
  Step takeFrame(DecodeJob& job, bool haveFrame);
  void syncFrame(DecodeJob& job);

  const bool blocking_;  // a lane for sources whose input may stall
};

// Takes the item out of the queue and releases its decoder before the waiter
// is woken: a caller that posts its next request (for this decoder or another)
// finds the decoder free. The waiter's condition outlives the wait, so it is
// still there to signal; the decoder's state is not touched after the release.
void answer(FifoNode* node, WorkOutcome outcome) {
  FrameWork w = *static_cast<FrameWork*>(node->data);
  w.pDecoderState->deadlineUs.store(0);
  FreeFifoNode(s_queue.fifo, node);
  if (outcome == kWorkFinished) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "FreeworkFifoNode");
  reportDone(w, outcome);
  release(w.pDecoderState);
  signalWork(&w);
}

void DecoderThread::finish(FifoNode* node, AVPacket** pkt, AVFrame** frame) {
  if (pkt) av_packet_free(pkt);
  if (frame) av_frame_free(frame);
  answer(node, kWorkFinished);
}

// Work of a decoder whose destructor runs: answered without decoding.
void DecoderThread::drop(FifoNode* node) { answer(node, kWorkDropped); }

void DecoderThread::destroy(FifoNode* node) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  DecoderState* st = w->pDecoderState;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "decode_destroying");
  // Taken out under the work queue's lock, so that a waiter that gives up
  // either withdraws its item first or finds it gone and waits for this answer.
  std::vector<FrameWork> dropped;
  pthread_mutex_lock(&s_queue.mutex);
  FifoNode* other;
  while ((other = GetFifoFlagNode(s_queue.fifo, w->decoderSerial)) != nullptr) {
    dropped.push_back(*static_cast<FrameWork*>(other->data));
    FreeFifoNode(s_queue.fifo, other);
  }
  pthread_mutex_unlock(&s_queue.mutex);
  for (FrameWork& ow : dropped) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "destroy pNode_tmp");
    reportDone(ow, kWorkDropped);
    signalWork(&ow);
  }
  forgetLastFrame(st);
  // Out of the queue before the decoder is released, so that no other thread
  // takes this request again; the destructor frees the state once answered,
  // so no thread refers to it after the signal.
  FrameWork request = *w;
  FreeFifoNode(s_queue.fifo, node);
  pthread_mutex_lock(&s_queue.mutex);
  s_queue.forget(st);
  st->busy = false;
  pthread_mutex_unlock(&s_queue.mutex);
  reportDone(request, kWorkFinished);
  if (request.cond) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "singal ~StreamDecoder");
  signalWork(&request);
}

// Makes sure the item's decoder has an open codec context: a decoder no thread
// has opened releases every idle one first (one open codec per decoder that is
// being served). False when there is none; the item is then finished.
bool DecoderThread::chooseDecoder(DecodeJob& job) {
  DecoderState* st = job.st;
  pthread_mutex_lock(&st->mutex);
  if (st->m_pVideoCodecContext == nullptr)
    st->m_pVideoCodecContext = newVideoCodecContext(job.w->pVideoStream);
  bool haveContext = st->m_pVideoCodecContext != nullptr;
  pthread_mutex_unlock(&st->mutex);
  if (!haveContext) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "m_pVideoCodecContext = NULL cancel decoder task.");
    finish(job.node, nullptr, nullptr);
    return false;
  }
  pthread_mutex_lock(&s_queue.mutex);
  bool opened = st->open;
  std::vector<DecoderState*> idle;
  if (!opened) idle = s_queue.takeIdle(st, true);
  pthread_mutex_unlock(&s_queue.mutex);
  if (!opened) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "new stream data");
    releaseCodecs(idle);
    openDecoder(st, job.w->pVideoStream);
    pthread_mutex_lock(&s_queue.mutex);
    st->open = true;
    s_queue.open.push_back(st);
    pthread_mutex_unlock(&s_queue.mutex);
  }
  job.ctx = st->m_pVideoCodecContext;
  if (job.ctx == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "m_pVideoCodecContext = NULL cancel decoder task.");
    finish(job.node, nullptr, nullptr);
    return false;
  }
  // No decoder for the stream (unknown codec, or parameters it refuses): a
  // context that was never opened cannot be flushed or fed.
  if (!avcodec_is_open(job.ctx)) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "video decoder not opened, cancel decoder task.");
    finish(job.node, nullptr, nullptr);
    return false;
  }
  return true;
}

// The key-frame probe: an exact request ahead of the decoder's position, in the
// same group of pictures, is decoded forward without a seek.
bool DecoderThread::sameKeyFrame(DecodeJob& job) {
  DecoderState* st = job.st;
  if (!job.w->request.exact || st->drained || st->readAhead || st->currentPos == AV_NOPTS_VALUE ||
      job.t < st->currentPos)
    return false;
  if (job.w->pFormatContext_Iframe == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "pFormatContext_Iframe is NULL");
    return false;
  }
  int64_t k1 =
      probeKeyFrame(job.w->pFormatContext_Iframe, job.index,
                    StreamDecoder::toStreamTime(st->currentPos, job.fmt, job.w->pVideoStream), job.pkt);
  int64_t k2 = probeKeyFrame(job.w->pFormatContext_Iframe, job.index, job.target, job.pkt);
  if (k1 == k2) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "one Iframe");
    return true;
  }
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "diff Iframe,%lld,%lld", static_cast<long long>(k1),
       static_cast<long long>(k2));
  return false;
}

// Everything decoded or read ahead before a seek is forgotten with it.
void DecoderThread::afterSeekTo(DecodeJob& job) {
  avcodec_flush_buffers(job.ctx);
  forgetLastFrame(job.st);
  job.st->drained = false;
  job.dropReplay();
  job.afterSeek = true;
  job.decodedAny = false;
  job.keySeen = false;
  job.drainSent = false;
  job.resend = false;
  job.latestBefore = AV_NOPTS_VALUE;
}

void DecoderThread::seekToTarget(DecodeJob& job) {
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek");
  if (seekVideo(job.fmt, job.index, job.target, AVSEEK_FLAG_BACKWARD) < 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
    job.seekFailed = true;
  }
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek ok");
  afterSeekTo(job);
  job.st->readAhead = false;
}

// Goes back further than the last seek: it landed after the key frame that
// holds the target (demuxers without an index), or on a packet marked as a
// key frame that is none.
void DecoderThread::seekBack(DecodeJob& job) {
  int64_t back = av_rescale_q(kReseekStepUs << job.reseeks, kMicros, job.tb);
  job.reseeks++;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek again, %d", job.reseeks);
  if (seekVideo(job.fmt, job.index, job.target - back, AVSEEK_FLAG_BACKWARD) < 0)
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
  afterSeekTo(job);
}

// The demuxer cannot seek to the time, or its seeks land nowhere: decode
// forward from the start of the input instead (within the request's deadline).
void DecoderThread::seekToStart(DecodeJob& job) {
  job.fromStart = true;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "seek failed, decoding from the start");
  const int64_t first = job.w->pVideoStream->start_time;
  if (seekVideo(job.fmt, job.index, first != AV_NOPTS_VALUE ? first : INT64_MIN / 2, AVSEEK_FLAG_BACKWARD) <
          0 &&
      seekVideo(job.fmt, -1, 0, AVSEEK_FLAG_BYTE) < 0 && job.fmt->pb != nullptr)
    avio_seek(job.fmt->pb, 0, SEEK_SET);
  afterSeekTo(job);
}

// Reads the next video packet (the packets read ahead first), going back when
// a seek landed too late and skipping to a key frame after a seek.
Step DecoderThread::readPacket(DecodeJob& job) {
  if (job.resend) return Step::kGoOn;
  AVPacket* pkt = job.pkt;
  av_packet_unref(pkt);
  if (!job.replay.empty()) {
    AVPacket* next = job.replay.front();
    job.replay.pop_front();
    av_packet_move_ref(pkt, next);
    av_packet_free(&next);
    job.readOk = true;
    job.newPacket = true;
    return Step::kGoOn;
  }
  job.readOk = readVideoPacket(job.fmt, job.index, pkt);
  job.newPacket = job.readOk;
  // Demuxers without an index (MPEG-TS, for one) can land after the start
  // of the key frame that holds the target: the first key frame read is
  // then a later one, or none is left. Go back further and decode forward.
  bool overshot = job.readOk && (pkt->flags & AV_PKT_FLAG_KEY) && packetTime(pkt) != AV_NOPTS_VALUE &&
                  packetTime(pkt) > job.target;
  // Only the end of the input means "landed too late"; a read error (a
  // network timeout, say) would just repeat on every seek.
  bool ended = !job.readOk && !(job.fmt->pb && job.fmt->pb->error < 0);
  // Nothing comes before the stream's first key frame (video that starts
  // after the container does): going back cannot help.
  const int64_t first = job.w->pVideoStream->start_time;
  if (overshot && first != AV_NOPTS_VALUE && packetTime(pkt) <= first) overshot = false;
  if (job.afterSeek && !job.decodedAny && !job.fromStart && (job.seekFailed || overshot || ended)) {
    if (job.seekFailed || job.reseeks >= kMaxReseeks) {
      // Only once the input has nothing left to give from here.
      if (job.seekFailed || ended) {
        seekToStart(job);
        return Step::kNext;
      }
    } else {
      seekBack(job);
      return Step::kNext;
    }
  }
  if (job.readOk && job.afterSeek && !job.decodedAny && !(pkt->flags & AV_PKT_FLAG_KEY)) {
    TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "First frame not I frame after seek!");
    return Step::kNext;
  }
  // Some demuxers (ASF, MPEG-PS) land on a key frame earlier than the last
  // one at or before the target: a jump reads on to that one. The MP4 family
  // seeks by its sample table, which lists every key frame, so it lands on
  // that one already (reading on would demultiplex up to a whole GOP).
  if (job.readOk && job.afterSeek && !job.decodedAny && !job.w->request.exact && !job.noReadAhead &&
      !seeksToEveryKeyFrame(job.fmt)) {
    job.st->readAhead = true;
    if (!laterKeyFrame(job.fmt, job.index, job.target, job.lateOrder, pkt, &job.replay) && !job.fromStart &&
        job.reseeks < kMaxReseeks) {
      seekBack(job);
      return Step::kNext;
    }
  }
  if (job.readOk && job.afterSeek && !job.decodedAny) {
    job.landedTs = packetTime(pkt);
    job.landedOrder = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  }
  return Step::kGoOn;
}

// Whether the decoder may leave out the picture of `pkt` if no other picture
// refers to it (AVDISCARD_NONREF): an exact request needs the last picture at
// or before its time, and (option 3) the first one after it, never a picture
// shown before another one already read that is still at or before the time.
// Such pictures (B pictures, mostly) are dropped before decoding, so that a
// request deep in a group of pictures decodes only what it needs.
bool skipsPicture(DecodeJob& job, const AVPacket* pkt) {
  if (!job.w->request.exact || pkt->pts == AV_NOPTS_VALUE) return false;
  bool skip = job.latestBefore != AV_NOPTS_VALUE && pkt->pts < job.latestBefore;
  if (pkt->pts <= job.target && (job.latestBefore == AV_NOPTS_VALUE || pkt->pts > job.latestBefore))
    job.latestBefore = pkt->pts;
  return skip;
}

Step DecoderThread::sendPacket(DecodeJob& job, bool* failed) {
  DecoderState* st = job.st;
  if (!job.readOk) {
    if (!job.drainSent) {
      avcodec_send_packet(job.ctx, nullptr);
      job.drainSent = true;
    }
    return Step::kGoOn;
  }
  if (job.newPacket) {
    job.newPacket = false;
    job.ctx->skip_frame = skipsPicture(job, job.pkt) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  }
  int ret = avcodec_send_packet(job.ctx, job.pkt);
  if (ret == AVERROR(EAGAIN)) {
    job.resend = true;
  } else if (ret >= 0 && job.drainAfterKey && !st->drained) {
    avcodec_send_packet(job.ctx, nullptr);
    st->drained = true;
  } else if (ret == AVERROR_EOF && st->drained) {
    // The key frame was not the answer (its slot is already stored): decode
    // from the key frame again, this time without draining.
    seekVideo(job.fmt, job.index, job.target, AVSEEK_FLAG_BACKWARD);
    afterSeekTo(job);
    job.drainAfterKey = false;
    return Step::kNext;
  } else if (ret < 0) {
    char err[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(ret, err, sizeof(err));
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed avcodec_send_packet : %s", err);
    *failed = true;
  }
  return Step::kGoOn;
}

Step DecoderThread::receiveFrame(DecodeJob& job, bool* failed, bool* haveFrame) {
  if (*failed) return Step::kGoOn;
  if (job.readOk) job.failures = 0;
  int ret = avcodec_receive_frame(job.ctx, job.frame);
  if (ret >= 0) {
    *haveFrame = true;
  } else if (ret == AVERROR_EOF && job.st->drained && job.readOk) {
    // The key packet gave no picture: start over at the next key frame.
    // The demuxer stands where it is: what was read ahead is still to come.
    std::deque<AVPacket*> replay;
    replay.swap(job.replay);
    afterSeekTo(job);
    job.replay.swap(replay);
    return Step::kNext;
  } else if (!job.readOk) {
    *failed = true;  // end of input and nothing left in the decoder
  } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    char err[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(ret, err, sizeof(err));
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed avcodec_receive_frame: %s", err);
  }
  return Step::kGoOn;
}

// Hands the waiter its own reference to `answer`, once per request.
void deliver(DecodeJob& job, const AVFrame* answer) {
  if (job.w->result != nullptr && *job.w->result == nullptr && answer != nullptr)
    *job.w->result = av_frame_clone(answer);
}

// Keeps the frame shown at a request's time under that time, so that the same
// request again is answered from the cache: the node that holds it under the
// time already is marked, else a new reference is stored.
void keepAnswer(DecodeJob& job, const AVFrame* answer) {
  if (answer == nullptr) return;
  if (answer == job.best && job.bestCached != nullptr) {
    Fifo* cache = job.w->pFrameFifo;
    bool marked = false;
    pthread_mutex_lock(&cache->mutex);
    for (FifoNode* n = cache->head; n != nullptr && !marked; n = n->next) {
      FrameFifoData* data = static_cast<FrameFifoData*>(n->data);
      if (n->flag == job.wantUs && data != nullptr && data->frame == job.bestCached)
        marked = data->answer = true;
    }
    pthread_mutex_unlock(&cache->mutex);
    if (marked) return;
  }
  AVFrame* copy = av_frame_clone(answer);
  if (copy != nullptr) storeFrame(job.w, job.ctx, copy, job.wantUs, true);
}

// Follows the position and stores a new frame in the cache under its 100 ms
// slot (or the request's time when it answers it); kAnswer once the request is.
// Which frame answers: a jump, the first frame that decodes on its own; option
// 3, the frame nearest the time; any other exact request, the frame shown at
// the time: the last one at or before it, the first one when the time comes
// before every frame (and, past the last frame, the last one: see decode).
Step DecoderThread::takeFrame(DecodeJob& job, bool haveFrame) {
  DecoderState* st = job.st;
  AVPacket* pkt = job.pkt;
  if (!haveFrame) {
    st->currentPos = StreamDecoder::getTime(job.readOk ? packetTime(pkt) : AV_NOPTS_VALUE, job.w);
    TLOG(ANDROID_LOG_DEBUG, kDecoderTag,
         "index:%d, packet.dts:%lld, packet.pts:%lld, pos:%lld, keyFrame:%d, gotFrame:%d", pkt->stream_index,
         static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts),
         static_cast<long long>(st->currentPos), (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0, 0);
    job.gotFrame = false;
    return Step::kGoOn;
  }
  AVFrame* frame = job.frame;
  if (!job.readOk) job.failures = 0;
  if (!job.keySeen) {
    if (!StreamDecoder::decodesAlone(frame)) {
      TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "frame.pts:%lld refers to pictures not decoded, not shown",
           static_cast<long long>(frameTime(frame)));
      if (job.fallback == nullptr) job.fallback = av_frame_clone(frame);
      job.gotFrame = true;
      // A frame shown before the key frame the seek landed on (an open group
      // of pictures) is just passed over. One at or after it means that the
      // packet marked as a key frame was none: go back further.
      const int64_t ft = frameTime(frame);
      bool leading = ft != AV_NOPTS_VALUE && job.landedTs != AV_NOPTS_VALUE && ft < job.landedTs;
      if (!leading && job.afterSeek && !job.stored && !job.fromStart && job.reseeks < kMaxReseeks) {
        job.noReadAhead = true;
        seekBack(job);
        return Step::kNext;
      }
      return Step::kGoOn;
    }
    job.keySeen = true;
  }
  st->currentPos = StreamDecoder::getTime(frameTime(frame), job.w);
  TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "index:%d, frame.pts:%lld, pos:%lld", job.index,
       static_cast<long long>(frame->pts), static_cast<long long>(st->currentPos));
  uint64_t p = static_cast<uint64_t>(st->currentPos) + kSlotUs / 2;
  uint64_t curpos = p - p % kSlotUs;
  // Positions count from 1 at the start of the media: a frame at exactly the
  // request's time has the time plus one.
  bool exact = static_cast<uint64_t>(st->currentPos) == job.wantUs ||
               static_cast<uint64_t>(st->currentPos) - 1 == job.wantUs || curpos == job.wantUs;
  // The first frame after a seek that already lies past the request (a time
  // before the first video frame) answers it: keep it under the request's time.
  if (job.afterSeek && !job.stored && st->currentPos > job.w->request.timeUs) exact = true;
  const FrameRequest& rq = job.w->request;
  const bool closest = rq.option == kClosest && job.w->result != nullptr;
  const bool shownAt = rq.exact && !closest;
  const AVFrame* answer = nullptr;
  if (closest && *job.w->result == nullptr && st->currentPos >= job.t) {
    // Option 3: the first frame at or after the time, or the one decoded
    // before it when that is nearer (the earlier on a tie).
    bool previous = st->lastFrame != nullptr && st->lastFramePos != AV_NOPTS_VALUE &&
                    job.t - st->lastFramePos <= st->currentPos - job.t;
    answer = previous ? st->lastFrame : frame;
  } else if (shownAt) {
    // Positions count from 1 at the start of the media.
    const int64_t shown = st->currentPos == AV_NOPTS_VALUE ? INT64_MIN : st->currentPos - 1;
    if (shown <= job.t) {
      av_frame_free(&job.best);
      job.best = av_frame_clone(frame);
      job.bestCached = nullptr;
      if (shown == job.t) answer = frame;
    } else {
      answer = job.best ? job.best : frame;
      // The frame after the answer is kept under its slot only.
      if (job.best) exact = false;
    }
  } else if (!rq.exact) {
    // A demuxer without a full index may land on a key frame whose packet is
    // decoded before the time but shown after it (no time of its own, and
    // reordered pictures): the key frame before it answers.
    const int64_t first = job.w->pVideoStream->start_time;
    const int64_t ft = frameTime(frame);
    const bool firstFrame = first == AV_NOPTS_VALUE || (ft != AV_NOPTS_VALUE && ft <= first);
    if (st->currentPos != AV_NOPTS_VALUE && st->currentPos - 1 > job.t && !firstFrame &&
        job.landedOrder != AV_NOPTS_VALUE && !seeksToEveryKeyFrame(job.fmt) && !job.fromStart &&
        job.reseeks < kMaxReseeks) {
      job.lateOrder = job.landedOrder;
      seekBack(job);
      return Step::kNext;
    }
    answer = frame;
  }
  if (answer != nullptr) {
    deliver(job, answer);
    if (shownAt && !(exact && answer == frame)) keepAnswer(job, answer);
  }
  const bool answered = answer != nullptr;
  av_frame_free(&st->lastFrame);
  st->lastFrame = av_frame_clone(frame);
  st->lastFramePos = st->currentPos;
  if (curpos == static_cast<uint64_t>(st->lastSlot) && !exact) {
    job.gotFrame = true;
    job.failures = 0;
    return answered ? Step::kAnswer : Step::kGoOn;
  }
  // An exact request whose waiter takes its answer with it keeps only its
  // answer, under its time (the same request again); the frames it passes go
  // back at once. A jump keeps its key frame, which answers later jumps into
  // its group of pictures. Previews, pre-decoding and snapshots read the cache
  // afterwards: they keep every slot.
  const bool isAnswer = exact && shownAt && answer == frame;
  if (isAnswer || job.w->result == nullptr || !rq.exact) {
    st->lastSlot = static_cast<int64_t>(curpos);
    TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "curpos:%lld,nTimeUs:%lld,m_currentPos:%lld",
         static_cast<long long>(curpos), static_cast<long long>(job.wantUs),
         static_cast<long long>(st->currentPos));
    storeFrame(job.w, job.ctx, frame, exact ? job.wantUs : curpos, isAnswer);
    if (exact && job.best != nullptr && job.best->data[0] == frame->data[0]) job.bestCached = frame;
    job.frame = nullptr;
  }
  job.stored = true;
  if (answered || !rq.exact) return Step::kAnswer;
  if (job.frame == nullptr) job.frame = av_frame_alloc();
  if (job.frame == nullptr) return Step::kAnswer;
  job.gotFrame = true;
  job.failures = 0;
  return Step::kGoOn;
}

// Options 1 and 2: reads the key packets around the time without decoding them,
// then decodes the one the option names: the first at or after the time (the
// last key frame when none follows), or the nearer of that and the last one at
// or before it, the earlier on a tie. The answer goes to the waiter only: the
// frame cache keeps the frames of previous-sync and exact requests.
void DecoderThread::syncFrame(DecodeJob& job) {
  DecoderState* st = job.st;
  AVPacket* before = av_packet_alloc();
  AVPacket* after = av_packet_alloc();
  bool haveBefore = false, haveAfter = false;
  if (before != nullptr && after != nullptr) {
    seekToTarget(job);
    const int64_t first = job.w->pVideoStream->start_time;
    for (int back = 0;; back++) {
      bool firstKey = true, atStart = false;
      while (readVideoPacket(job.fmt, job.index, job.pkt)) {
        const int64_t pt = packetTime(job.pkt);
        if ((job.pkt->flags & AV_PKT_FLAG_KEY) && pt != AV_NOPTS_VALUE) {
          if (firstKey && (first == AV_NOPTS_VALUE || pt <= first)) atStart = true;
          firstKey = false;
          if (pt <= job.target) {
            av_packet_unref(before);
            av_packet_move_ref(before, job.pkt);
            haveBefore = true;
          } else {
            av_packet_move_ref(after, job.pkt);
            haveAfter = true;
            break;
          }
        }
        av_packet_unref(job.pkt);
      }
      // A seek that landed after the key frame holding the time (demuxers
      // without an index) goes back further, as decoding does.
      if (haveBefore || atStart || back >= kMaxReseeks) break;
      av_packet_unref(after);
      haveAfter = false;
      int64_t step = av_rescale_q(kReseekStepUs << back, kMicros, job.tb);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "need_seek again, %d", back + 1);
      if (seekVideo(job.fmt, job.index, job.target - step, AVSEEK_FLAG_BACKWARD) < 0)
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
    }
  }
  AVPacket* chosen = nullptr;
  if (job.w->request.option == kNextSync) {
    bool onTime = haveBefore && packetTime(before) == job.target;
    chosen = onTime ? before : haveAfter ? after : haveBefore ? before : nullptr;
  } else if (haveBefore && haveAfter) {
    chosen = job.target - packetTime(before) <= packetTime(after) - job.target ? before : after;
  } else {
    chosen = haveBefore ? before : haveAfter ? after : nullptr;
  }
  if (chosen != nullptr) {
    avcodec_flush_buffers(job.ctx);
    forgetLastFrame(st);
    int ret = avcodec_send_packet(job.ctx, chosen);
    avcodec_send_packet(job.ctx, nullptr);
    st->drained = true;  // the next request seeks and flushes
    while (ret >= 0) {
      ret = avcodec_receive_frame(job.ctx, job.frame);
      if (ret < 0) break;
      st->currentPos = StreamDecoder::getTime(
          job.frame->pts != AV_NOPTS_VALUE ? job.frame->pts : job.frame->pkt_dts, job.w);
      *job.w->result = job.frame;
      job.frame = nullptr;
      break;
    }
    if (*job.w->result == nullptr) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed receive frame");
  }
  av_packet_free(&before);
  av_packet_free(&after);
  finish(job.node, &job.pkt, &job.frame);
}

// Decodes until the request's frame is stored, the source is paused or
// destroyed, or the bounds on passes and failures are reached.
void DecoderThread::decode(DecodeJob& job) {
  for (;;) {
    if (job.st->paused.load()) {
      finish(job.node, &job.pkt, &job.frame);
      return;
    }
    if (loadStatus(job.st) == 2) {
      // The destroy request answers the item.
      av_packet_free(&job.pkt);
      av_frame_free(&job.frame);
      release(job.st);
      return;
    }
    DecodePassHook passHook = s_passHook.load();
    if (passHook) passHook(*job.w, job.packets);
    // The waiter gave up at the request's deadline: decoding on serves nobody.
    if (job.w->request.deadlineUs != 0 && monotonicUs() >= job.w->request.deadlineUs) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "request past its deadline, decoding stopped");
      break;
    }

    if (readPacket(job) == Step::kNext) continue;
    job.resend = false;
    av_frame_unref(job.frame);
    bool failed = false, haveFrame = false;
    if (sendPacket(job, &failed) == Step::kNext) continue;
    if (receiveFrame(job, &failed, &haveFrame) == Step::kNext) continue;
    if (failed) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed receive frame");
      if (job.failures == kMaxFailures - 1) break;
      job.failures++;
    }
    Step step = takeFrame(job, haveFrame);
    if (step == Step::kAnswer) {
      finish(job.node, &job.pkt, &job.frame);
      return;
    }
    if (step == Step::kNext) continue;
    job.packets++;
    job.decodedAny = true;
    // A long group of pictures is decoded to its end while the frames advance;
    // a stream that stops advancing gives up after kMaxPasses passes.
    if (haveFrame && job.st->currentPos != AV_NOPTS_VALUE &&
        (job.furthest == AV_NOPTS_VALUE || job.st->currentPos > job.furthest)) {
      job.furthest = job.st->currentPos;
      job.idle = 0;
    } else if (++job.idle >= kMaxPasses) {
      break;
    }
  }
  if (!job.gotFrame) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed, count:%d", job.packets);
  // Past the last frame the last one answers an exact request. When every
  // frame referred to pictures never decoded, the first of them is still a
  // picture of the time.
  const FrameRequest& rq = job.w->request;
  const AVFrame* last = nullptr;
  if (rq.exact) last = rq.option != kClosest && job.best != nullptr ? job.best : job.st->lastFrame;
  if (last == nullptr) last = job.fallback;
  if (last != nullptr && (job.w->result == nullptr || *job.w->result == nullptr)) {
    deliver(job, last);
    if (rq.exact && rq.option != kClosest) keepAnswer(job, last);
  }
  finish(job.node, &job.pkt, &job.frame);
}

// Decodes for the work item at `node` until its time is reached; finishes it
// unless its decoder started to be destroyed (the destroy request drops it).
void DecoderThread::serve(FifoNode* node) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  DecodeJob job;
  job.node = node;
  job.w = w;
  job.st = w->pDecoderState;
  if (!chooseDecoder(job)) return;

  job.ctx->skip_frame = AVDISCARD_DEFAULT;
  if (!w->request.exact) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "fastframe");
  job.fmt = w->pFormatContext;
  job.index = w->videoStreamIndex;
  job.tb = w->pVideoStream->time_base;
  // The request and the position count from the start of the media; target is in stream time.
  job.wantUs = static_cast<uint64_t>(w->request.timeUs);
  job.t = w->request.timeUs < 0 ? 0 : w->request.timeUs;
  job.target = StreamDecoder::toStreamTime(job.t, job.fmt, w->pVideoStream);
  job.pkt = av_packet_alloc();
  job.frame = av_frame_alloc();
  if (job.pkt == nullptr || job.frame == nullptr) {
    finish(node, &job.pkt, &job.frame);
    return;
  }
  if ((w->request.option == kNextSync || w->request.option == kClosestSync) && w->result != nullptr) {
    syncFrame(job);
    return;
  }
  if (!sameKeyFrame(job)) {
    seekToTarget(job);
  } else {
    // Decoding goes on from the last frame decoded: it may be the one shown at the time.
    job.keySeen = true;
    if (job.st->lastFrame != nullptr && job.st->lastFramePos != AV_NOPTS_VALUE &&
        job.st->lastFramePos - 1 <= job.t)
      job.best = av_frame_clone(job.st->lastFrame);
  }
  job.drainAfterKey = !w->request.exact && (job.ctx->active_thread_type & FF_THREAD_FRAME);
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "timestamp:%lld, nTimeUs:%lld, start_time:%lld,m_currentPos:%lld",
       static_cast<long long>(job.target), static_cast<long long>(job.wantUs),
       static_cast<long long>(job.fmt->start_time), static_cast<long long>(job.st->currentPos));
  decode(job);
}

void DecoderThread::run() {
  bool announced = false;  // "work IsFifoEmpty" logged since the last wait
  pthread_mutex_lock(&s_queue.mutex);
  for (;;) {
    // A paused decoder gives its codec back while it waits.
    std::vector<DecoderState*> paused = s_queue.takeIdle(nullptr, false);
    if (!paused.empty()) {
      pthread_mutex_unlock(&s_queue.mutex);
      releaseCodecs(paused);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "s_decoder_pause");
      pthread_mutex_lock(&s_queue.mutex);
      continue;
    }
    bool heldBack = false;
    FifoNode* node = s_queue.take(&heldBack, blocking_);
    if (node == nullptr && blocking_ && announced) {
      // A lane for stalling input ends after a while without work.
      timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += kBlockingLaneIdleUs / 1000000;
      s_queue.idleBlockingLanes++;
      int r = pthread_cond_timedwait(&s_queue.cond, &s_queue.mutex, &until);
      s_queue.idleBlockingLanes--;
      if (r == ETIMEDOUT) {
        node = s_queue.take(&heldBack, blocking_);
        if (node == nullptr) {
          s_queue.blockingLanes--;
          pthread_mutex_unlock(&s_queue.mutex);
          return;
        }
      } else {
        announced = false;
        continue;
      }
    }
    if (node == nullptr) {
      // Logged without the lock (a log sink may be slow), then the queue is
      // looked at again, so that no item posted meanwhile is slept past.
      if (!announced) {
        announced = true;
        pthread_mutex_unlock(&s_queue.mutex);
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work IsFifoEmpty");
        if (heldBack) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "s_decoder_pause");
        pthread_mutex_lock(&s_queue.mutex);
        continue;
      }
      announced = false;
      pthread_cond_wait(&s_queue.cond, &s_queue.mutex);
      continue;
    }
    announced = false;
    pthread_mutex_unlock(&s_queue.mutex);
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work Fifo not Empty");
    FrameWork* w = static_cast<FrameWork*>(node->data);
    if (w->kind == WorkKind::kDestroy)
      destroy(node);
    else if (loadStatus(w->pDecoderState) == 2)
      drop(node);
    else
      serve(node);
    pthread_mutex_lock(&s_queue.mutex);
  }
}

void* decoderThreadMain(void* blocking) {
  DecoderThread thread(blocking != nullptr);
  thread.run();
  return nullptr;
}

// Starts a lane for stalling input when work of such a source finds none idle. Locked.
void addBlockingLaneLocked() {
  if (s_queue.idleBlockingLanes > 0 || s_queue.blockingLanes >= kMaxBlockingLanes) return;
  pthread_t thread;
  static int marker;
  if (pthread_create(&thread, nullptr, decoderThreadMain, &marker) != 0) return;
  pthread_detach(thread);
  s_queue.blockingLanes++;
}

}  // namespace

int StreamDecoder::softwareThreadCount() {
  int cpus = av_cpu_count();
  return cpus < 1 ? 1 : (cpus < kMaxSoftThreads ? cpus : kMaxSoftThreads);
}

int StreamDecoder::softwareThreadCount(int64_t frameBytes, int64_t budget, int held) {
  return threadsWithin(frameBytes, budget, held, softwareThreadCount());
}

int decoderThreadCount() {
  int n = av_cpu_count() / 2;
  return n < kMinLanes ? kMinLanes : (n > kMaxLanes ? kMaxLanes : n);
}

uint64_t takeDecoderSerial() { return s_nextDecoderSerial.fetch_add(1); }

void ensureDecoderThread() {
  if (s_decoderThreadCreated.load()) return;
  std::lock_guard<std::mutex> lock(s_createMutex);
  if (s_decoderThreadCreated.load()) return;
  if (s_queue.fifo == nullptr) s_queue.fifo = CreateFifo();
  if (s_queue.fifo == nullptr) return;
  TLOG(ANDROID_LOG_WARN, kDecoderTag, "create decoder_thread");
  int started = 0;
  for (int i = 0; i < decoderThreadCount(); i++) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, decoderThreadMain, nullptr) != 0) break;
    pthread_detach(thread);
    started++;
  }
  if (started == 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "create decoder_thread failed");
    return;
  }
  s_decoderThreadCreated.store(true);
}

bool decoderThreadCreated() { return s_decoderThreadCreated.load(); }

void pauseWork(DecoderState* state, bool pause) {
  state->paused.store(pause);
  if (!s_decoderThreadCreated.load()) return;
  pthread_mutex_lock(&s_queue.mutex);
  pthread_cond_broadcast(&s_queue.cond);
  pthread_mutex_unlock(&s_queue.mutex);
}

int postWork(const FrameWork& work, uint64_t priority) {
  if (!s_decoderThreadCreated.load()) return -1;
  FifoNode* node = CreateNode(sizeof(FrameWork), priority);
  if (node == nullptr) return -1;
  memcpy(node->data, &work, sizeof(FrameWork));
  WorkPostedHook hook = s_postedHook.load();
  if (hook) hook(work, priority);
  // Inserted before the lock is taken (the queue logs); a thread about to
  // sleep holds the lock until it waits, so the broadcast still reaches it.
  InsertFifoNode(s_queue.fifo, node);
  pthread_mutex_lock(&s_queue.mutex);
  if (work.pDecoderState->mayBlock && work.kind != WorkKind::kDestroy) addBlockingLaneLocked();
  pthread_cond_broadcast(&s_queue.cond);
  pthread_mutex_unlock(&s_queue.mutex);
  return 0;
}

void setWorkPostedHook(WorkPostedHook hook) { s_postedHook.store(hook); }
void setSeekHook(SeekHook hook) { s_seekHook.store(hook); }
void setWorkDoneHook(WorkDoneHook hook) { s_doneHook.store(hook); }
void setDecodePassHook(DecodePassHook hook) { s_passHook.store(hook); }
void setFrameCacheLimit(int64_t bytes) { setFrameBudget(bytes); }
int64_t frameCacheLimit() { return frameBudget(); }

int StreamDecoder::setFrameWork(uint64_t timeUs, uint64_t priority, pthread_cond_t* cond,
                                pthread_mutex_t* mutex, bool fastFrame, bool* done) {
  FrameRequest request;
  request.timeUs = static_cast<int64_t>(timeUs);
  request.exact = !fastFrame;
  return setFrameWork(request, priority, cond, mutex, done);
}

int StreamDecoder::setFrameWork(const FrameRequest& request, uint64_t priority, pthread_cond_t* cond,
                                pthread_mutex_t* mutex, bool* done, AVFrame** result) {
  // Only an opened decoder has frames to decode.
  if (m_pFormatContext == nullptr || m_pVideoStream == nullptr) return -1;
  return postItem(WorkKind::kDecode, request, priority, cond, mutex, done, result);
}

int StreamDecoder::postItem(WorkKind kind, const FrameRequest& request, uint64_t priority,
                            pthread_cond_t* cond, pthread_mutex_t* mutex, bool* done, AVFrame** result) {
  FrameWork w{};
  w.kind = kind;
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
  w.result = cond ? result : nullptr;
  if (cond != nullptr && mutex == nullptr) return -1;
  return postWork(w, priority);
}

int StreamDecoder::getFrame(uint64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key) {
  if (m_FrameFifo == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "getFrame m_FrameFifo is NULL");
    return -1;
  }
  if (frame == nullptr) return -1;
  // Any decoder thread may evict the node at any time (the budget is the
  // process's): take the caller's own reference while the queue is locked (its
  // mutex is recursive). A frame larger than the whole budget leaves the cache
  // once handed over.
  int ret = -1;
  pthread_mutex_lock(&m_FrameFifo->mutex);
  FifoNode* node = FindFifoNode(m_FrameFifo, timeUs, nearest ? 1 : 0);
  if (node != nullptr) {
    FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
    AVFrame* copy = data && data->frame ? av_frame_clone(data->frame) : nullptr;
    if (copy != nullptr) {
      *frame = copy;
      if (key) *key = node->flag;
      takesOversized(m_FrameFifo, node);
      ret = 0;
    }
  }
  pthread_mutex_unlock(&m_FrameFifo->mutex);
  if (ret == 0) frameCacheUsed(m_FrameFifo);
  return ret;
}

int StreamDecoder::getAnswer(uint64_t timeUs, AVFrame** frame) {
  if (m_FrameFifo == nullptr || frame == nullptr) return -1;
  int ret = -1;
  pthread_mutex_lock(&m_FrameFifo->mutex);
  for (FifoNode* n = m_FrameFifo->head; n != nullptr && ret != 0; n = n->next) {
    const FrameFifoData* data = static_cast<const FrameFifoData*>(n->data);
    if (n->flag != timeUs || data == nullptr || !data->answer || data->frame == nullptr) continue;
    *frame = av_frame_clone(data->frame);
    if (*frame != nullptr) {
      takesOversized(m_FrameFifo, n);
      ret = 0;
    }
  }
  pthread_mutex_unlock(&m_FrameFifo->mutex);
  if (ret == 0) frameCacheUsed(m_FrameFifo);
  return ret;
}

bool StreamDecoder::decodesAlone(const AVFrame* frame) {
  return frame != nullptr && (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I);
}

void StreamDecoder::startDecoder() { pauseWork(m_pDecoderState, false); }

void StreamDecoder::pauseDecoder() { pauseWork(m_pDecoderState, true); }

int StreamDecoder::withdrawFrameWork(const pthread_cond_t* cond) {
  if (cond == nullptr || !s_decoderThreadCreated.load()) return -1;
  // Under the work queue's lock no thread takes an item, and the destroy
  // request takes its decoder's items out under it too.
  pthread_mutex_lock(&s_queue.mutex);
  FifoNode* found = nullptr;
  pthread_mutex_lock(&s_queue.fifo->mutex);
  for (FifoNode* n = s_queue.fifo->head; n != nullptr && found == nullptr; n = n->next) {
    const FrameWork* w = static_cast<const FrameWork*>(n->data);
    if (w->cond == cond && !w->taken) found = n;
  }
  pthread_mutex_unlock(&s_queue.fifo->mutex);
  if (found != nullptr) FreeFifoNode(s_queue.fifo, found);
  pthread_mutex_unlock(&s_queue.mutex);
  return found != nullptr ? 0 : -1;
}

}  // namespace kvplayer
