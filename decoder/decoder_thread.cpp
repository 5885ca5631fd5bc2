// A lane of the decoder pool: its loop, the start of an item (the codec, the
// key-frame probe, the seeks) and the decoding loop over the steps.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "decoder/decoder_thread.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/completion.h"
#include "platform/deadline.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {
// Passes in a row that bring the request no further (no later frame) before it gives up.
constexpr int kMaxPasses = 600;
constexpr int kMaxFailures = 10;

// Frame threads a request's decoding is worth. A jump of a single or tag
// picture decodes one key frame: one thread. An exact single, tag or snapshot
// picture less than kLongSpanFrames past its key frame is decoded no sooner on
// more than kShortSpanThreads (a phone's cores), whose start-up and pipeline
// fill then cost more than they give (1.5 s into a group: H.264, VP9 and 4K
// slower on 12 threads than on 8; large H.264 pictures on fewer, below).
// Seek-bar steps (a strip, soon followed by more), previews, pre-decoding and
// an exact picture far from its key frame decode forward through many
// pictures: as many as the decoder may have (0).
constexpr int kShortSpanThreads = 8;
constexpr int64_t kLongSpanFrames = 120;
// H.264 pictures larger than 1080p: a short span is bound by memory before
// threads (4K, 45 to 75 frames: on 6 threads as fast as on 8 or faster, 50 MB
// less; on 4 slower with B pictures). HEVC and VP9 still gain from 8.
constexpr int kLargeShortSpanThreads = 6;
constexpr int64_t kLargePixels = 1920 * 1088;

int shortSpanThreads(const AVStream* s) {
  const AVCodecParameters* p = s->codecpar;
  const bool large = static_cast<int64_t>(p->width) * p->height > kLargePixels;
  return p->codec_id == AV_CODEC_ID_H264 && large ? kLargeShortSpanThreads : kShortSpanThreads;
}

int threadCapFor(const FrameWork& w) {
  const FrameRequest& rq = w.request;
  if (!rq.exact) return rq.kind == FrameKind::kSingle || rq.kind == FrameKind::kTag ? 1 : 0;
  if (rq.kind == FrameKind::kSeekBar || rq.kind == FrameKind::kPreview || rq.kind == FrameKind::kPredecode)
    return 0;
  // The span from the key frame at or before the time, in pictures.
  AVStream* s = w.pVideoStream;
  const int shortSpan = shortSpanThreads(s);
  const AVRational rate =
      s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
  if (w.pFormatContext_Iframe == nullptr || rate.num <= 0 || rate.den <= 0) return shortSpan;
  AVPacket* scratch = av_packet_alloc();
  if (scratch == nullptr) return shortSpan;
  const int64_t target = StreamDecoder::toStreamTime(rq.timeUs < 0 ? 0 : rq.timeUs, w.pFormatContext, s);
  const int64_t key = probeKeyFrame(w.pFormatContext_Iframe, w.videoStreamIndex, target, scratch);
  av_packet_free(&scratch);
  if (key == AV_NOPTS_VALUE || target <= key) return shortSpan;
  const int64_t frames = av_rescale_q(target - key, s->time_base, av_inv_q(rate));
  return frames >= kLongSpanFrames ? 0 : shortSpan;
}

// Whether a codec opened under `openCap` (its threads `threads`) decodes on
// fewer threads than a request worth `wantCap` would have: only a cap that
// held it back counts, not the frame budget's own limit.
bool fewerThreadsThan(int openCap, int threads, int wantCap) {
  if (openCap == 0 || threads < openCap) return false;
  const int most = StreamDecoder::softwareThreadCount();
  return (wantCap == 0 ? most : std::min(wantCap, most)) > threads;
}
}  // namespace

void DecoderThread::finish(FifoNode* node, AVPacket** pkt, AVFrame** frame) {
  if (pkt) av_packet_free(pkt);
  if (frame) av_frame_free(frame);
  pool_.answer(node, kWorkFinished);
}

// Work of a decoder whose destructor runs: answered without decoding.
void DecoderThread::drop(FifoNode* node) { pool_.answer(node, kWorkDropped); }

void DecoderThread::destroy(FifoNode* node) {
  FrameWork* w = static_cast<FrameWork*>(node->data);
  DecoderState* st = w->pDecoderState;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "decode_destroying");
  pool_.dropWorkOf(*w);
  forgetLastFrame(st);
  // Out of the queue before the decoder is released, so that no other thread
  // takes this request again; the destructor frees the state once completed,
  // so no thread refers to it afterwards.
  FrameWork request = *w;
  pool_.freeNode(node);
  pthread_mutex_lock(&pool_.mutex_);
  pool_.forget(st);
  st->busy = false;
  pthread_mutex_unlock(&pool_.mutex_);
  reportDone(request, kWorkFinished);
  if (request.completion) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "singal ~StreamDecoder");
  completeWork(request);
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
  pthread_mutex_lock(&pool_.mutex_);
  bool opened = st->open;
  std::vector<DecoderState*> idle;
  if (!opened) idle = pool_.takeIdle(st, true);
  pthread_mutex_unlock(&pool_.mutex_);
  if (!opened) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "new stream data");
    pool_.releaseCodecs(idle);
    // A single picture or a tag picture that jumps decodes one key frame:
    // frame threads would only slow the open. Seek-bar steps and previews
    // that jump are soon followed by exact ones.
    openDecoder(st, job.w->pVideoStream, threadCapFor(*job.w));
    pthread_mutex_lock(&pool_.mutex_);
    pool_.opened(st);
    pthread_mutex_unlock(&pool_.mutex_);
  } else if (job.w->request.exact && st->m_pVideoCodecContext != nullptr &&
             fewerThreadsThan(st->threadCap, st->m_pVideoCodecContext->thread_count, 0)) {
    // Opened on fewer threads than the processors allow (for jumps, or a
    // short span): a request that decodes forward on more opens it again, and
    // seeks afresh. Only then is the request's span looked up.
    const int cap = threadCapFor(*job.w);
    if (fewerThreadsThan(st->threadCap, st->m_pVideoCodecContext->thread_count, cap)) {
      freeCodecContext(st);
      pthread_mutex_lock(&st->mutex);
      st->m_pVideoCodecContext = newVideoCodecContext(job.w->pVideoStream);
      pthread_mutex_unlock(&st->mutex);
      if (st->m_pVideoCodecContext != nullptr) openDecoder(st, job.w->pVideoStream, cap);
    }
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
  // The last frame decoded answers a time it is shown at itself (positions count from 1).
  const bool atLastFrame = st->lastFrame != nullptr && st->currentPos != AV_NOPTS_VALUE &&
                           st->lastFramePos == st->currentPos && job.t == st->currentPos - 1;
  if (!job.w->request.exact || st->drained || st->readAhead || st->currentPos == AV_NOPTS_VALUE ||
      (job.t < st->currentPos && !atLastFrame))
    return false;
  // A picture left out for an earlier step's next time may be this one's.
  if (st->skipped.covers(job.target)) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "picture left out, seek again");
    return false;
  }
  if (job.w->pFormatContext_Iframe == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "pFormatContext_Iframe is NULL");
    return false;
  }
  int64_t k1 =
      probeKeyFrame(job.w->pFormatContext_Iframe, job.index,
                    StreamDecoder::toStreamTime(st->currentPos, job.fmt, job.w->pVideoStream), job.pkt);
  // Fed on into a later group than its output shows yet: the request is in it or after it.
  if (st->resumedKey != AV_NOPTS_VALUE && (k1 == AV_NOPTS_VALUE || st->resumedKey > k1)) k1 = st->resumedKey;
  int64_t k2 = probeKeyFrame(job.w->pFormatContext_Iframe, job.index, job.target, job.pkt);
  job.keyHere = k2;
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
  // Nothing is decoded from the new place yet: a request that stops here
  // leaves no position a later one could decode on from.
  job.st->currentPos = AV_NOPTS_VALUE;
  job.st->skipped.clear();
  job.st->resumedKey = AV_NOPTS_VALUE;
  job.st->keySent = AV_NOPTS_VALUE;
  job.skippingTail = false;
  job.dropReplay();
  job.afterSeek = true;
  job.decodedAny = false;
  job.keySeen = false;
  job.drainSent = false;
  job.resend = false;
  job.st->sentCount = 0;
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

// The waiter moved the request on to a later time (a seek-bar step decoded
// ahead, taken over by its step's own request): decoding goes on to that one.
void DecoderThread::moveOn(DecodeJob& job) {
  FrameRequest to = job.w->request;
  if (job.w->completion == nullptr || !job.w->completion->takeRetarget(&to) || to.timeUs <= job.t) return;
  job.w->request = to;
  job.t = to.timeUs;
  job.wantUs = static_cast<uint64_t>(to.timeUs);
  askedTimes(job);
  job.keyHere = AV_NOPTS_VALUE;
  judgeNext(job);
}

// The request's time and the later steps' it names, in stream time, each
// after the one before (a time out of order is dropped, and what follows it
// with it): the target, the end of a window around it, the next step's
// earliest and latest times, and the step after that.
void DecoderThread::askedTimes(DecodeJob& job) {
  const FrameRequest& rq = job.w->request;
  auto stream = [&](int64_t us) { return StreamDecoder::toStreamTime(us, job.fmt, job.w->pVideoStream); };
  job.target = stream(job.t);
  job.askedUntil = job.next = job.nextUntil = job.later = AV_NOPTS_VALUE;
  if (rq.nextUs <= job.t || rq.option == kClosest) return;
  job.next = stream(rq.nextUs);
  if (rq.askedUntilUs > job.t && rq.askedUntilUs < rq.nextUs) job.askedUntil = stream(rq.askedUntilUs);
  if (rq.nextUntilUs >= rq.nextUs && rq.laterUs > rq.nextUntilUs) {
    job.nextUntil = stream(rq.nextUntilUs);
    job.later = stream(rq.laterUs);
  }
}

// Whether the next time lies in a later group of pictures than the target
// (both key frames looked up on the probe context).
void DecoderThread::judgeNext(DecodeJob& job) {
  job.drainPast = false;
  job.resumeAt = AV_NOPTS_VALUE;
  AVFormatContext* probe = job.w->pFormatContext_Iframe;
  // A step decoded ahead reads on: its own request's picture may lie anywhere up to askedUntil.
  if (job.next == AV_NOPTS_VALUE || job.askedUntil != AV_NOPTS_VALUE || probe == nullptr) return;
  // A packet of its own: the job's may still wait to be sent again.
  AVPacket* scratch = av_packet_alloc();
  if (scratch == nullptr) return;
  if (job.keyHere == AV_NOPTS_VALUE) job.keyHere = probeKeyFrame(probe, job.index, job.target, scratch);
  const int64_t keyNext = probeKeyFrame(probe, job.index, job.next, scratch);
  job.drainPast = job.keyHere != AV_NOPTS_VALUE && keyNext != AV_NOPTS_VALUE && keyNext > job.keyHere;
  // No key frame between the two: the next group is the one after this.
  if (job.drainPast && job.w->request.exact &&
      probeKeyFrame(probe, job.index, keyNext - 1, scratch) == job.keyHere)
    job.resumeAt = keyNext;
  av_packet_free(&scratch);
  // The next group's key frame already went in (a step taken over late, or
  // fed on by the step before): the rest of this group was sent with it,
  // and decoding simply goes on, as when it is read before anything past
  // the target.
  if (job.resumeAt != AV_NOPTS_VALUE && job.st->keySent != AV_NOPTS_VALUE &&
      job.st->keySent >= job.resumeAt) {
    job.drainPast = false;
    job.resumeAt = AV_NOPTS_VALUE;
    if (job.st->keySent > job.st->resumedKey) job.st->resumedKey = job.st->keySent;
  }
}

// Decodes until the request's frame is stored, the source is paused or
// destroyed, or the bounds on passes and failures are reached.
void DecoderThread::decode(DecodeJob& job) {
  for (;;) {
    if (job.st->paused.load()) {
      finish(job.node, &job.pkt, &job.frame);
      return;
    }
    if (job.st->life.load() == DecoderLife::kEnding) {
      // The destroy request answers the item.
      av_packet_free(&job.pkt);
      av_frame_free(&job.frame);
      pool_.release(job.st);
      return;
    }
    reportPass(*job.w, job.packets);
    // The waiter gave up at the request's deadline, or no longer wants the
    // answer: decoding on serves nobody, and what was found so far is no
    // answer to keep.
    const bool late = job.w->request.deadlineUs != 0 && monotonicUs() >= job.w->request.deadlineUs;
    if (late || (job.w->completion != nullptr && job.w->completion->cancelled())) {
      if (late) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "request past its deadline, decoding stopped");
      finish(job.node, &job.pkt, &job.frame);
      return;
    }

    moveOn(job);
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
  if (last != nullptr && (job.w->completion == nullptr || job.w->answer == nullptr)) {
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
  askedTimes(job);
  job.pkt = av_packet_alloc();
  job.frame = av_frame_alloc();
  if (job.pkt == nullptr || job.frame == nullptr) {
    finish(node, &job.pkt, &job.frame);
    return;
  }
  if ((w->request.option == kNextSync || w->request.option == kClosestSync) && w->completion != nullptr) {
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
  // One thread holds back reordered pictures too: a jump always drains after its key frame.
  job.drainAfterKey = !w->request.exact;
  judgeNext(job);
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "timestamp:%lld, nTimeUs:%lld, start_time:%lld,m_currentPos:%lld",
       static_cast<long long>(job.target), static_cast<long long>(job.wantUs),
       static_cast<long long>(job.fmt->start_time), static_cast<long long>(job.st->currentPos));
  decode(job);
}

void DecoderThread::run() {
  bool announced = false;      // "work IsFifoEmpty" logged since the last wait
  bool announcedHeld = false;  // and with it "s_decoder_pause"
  pthread_mutex_lock(&pool_.mutex_);
  for (;;) {
    // A paused decoder gives its codec back while it waits.
    std::vector<DecoderState*> paused = pool_.takeIdle(nullptr, false);
    if (!paused.empty()) {
      pthread_mutex_unlock(&pool_.mutex_);
      pool_.releaseCodecs(paused);
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "s_decoder_pause");
      pthread_mutex_lock(&pool_.mutex_);
      continue;
    }
    bool heldBack = false;
    FifoNode* node = pool_.take(&heldBack, blocking_);
    if (node == nullptr && pool_.stopping()) {
      // The last decoder left the pool.
      pthread_mutex_unlock(&pool_.mutex_);
      return;
    }
    if (node == nullptr && blocking_ && announced && heldBack == announcedHeld) {
      // A lane for stalling input ends after a while without work.
      if (!pool_.waitIdleBlocking()) {
        node = pool_.take(&heldBack, blocking_);
        if (node == nullptr) {
          leaveLocked();
          pthread_mutex_unlock(&pool_.mutex_);
          return;
        }
      } else {
        announced = false;
        continue;
      }
    }
    if (node == nullptr) {
      // Logged without the lock (a log sink may be slow), then the queue is
      // looked at again, so that no item posted meanwhile is slept past; a
      // paused decoder's work found only then is announced before the sleep.
      if (!announced || heldBack != announcedHeld) {
        announced = true;
        announcedHeld = heldBack;
        pthread_mutex_unlock(&pool_.mutex_);
        TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work IsFifoEmpty");
        if (heldBack) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "s_decoder_pause");
        pthread_mutex_lock(&pool_.mutex_);
        continue;
      }
      announced = false;
      pthread_cond_wait(&pool_.cond_, &pool_.mutex_);
      continue;
    }
    announced = false;
    pthread_mutex_unlock(&pool_.mutex_);
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "work Fifo not Empty");
    FrameWork* w = static_cast<FrameWork*>(node->data);
    if (w->kind == WorkKind::kDestroy)
      destroy(node);
    else if (w->pDecoderState->life.load() == DecoderLife::kEnding)
      drop(node);
    else
      serve(node);
    pthread_mutex_lock(&pool_.mutex_);
  }
}

void DecoderThread::leaveLocked() {
  pool_.blockingLanes_--;
  const pthread_t self = pthread_self();
  for (size_t i = 0; i < pool_.lanes_.size(); i++)
    if (pthread_equal(pool_.lanes_[i].thread, self)) {
      // Joined by whoever next starts or stops lanes.
      pool_.lanes_.erase(pool_.lanes_.begin() + static_cast<long>(i));
      pool_.ended_.push_back(DecoderPool::Lane{self});
      return;
    }
  // Not listed: the pool is stopping and joins it with the others.
}

}  // namespace kvplayer
