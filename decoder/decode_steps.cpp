// The steps of decoding one work item: reading (with the read-ahead of a
// jump), sending and receiving, and which frame answers the request.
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

#include "decoder/decoder_thread.h"
#include "decoder/disposable.h"
#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {
// Packets a jump reads ahead for a later key frame, at most.
constexpr size_t kMaxReadAhead = 1200;
constexpr int64_t kMaxReadAheadBytes = 64 << 20;

}  // namespace

int64_t packetTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// A frame's time in stream units: its own, else FFmpeg's guess from the packets
// (MPEG program streams leave many pictures without one).
int64_t frameTime(const AVFrame* f) {
  if (f->pts != AV_NOPTS_VALUE) return f->pts;
  return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pkt_dts;
}

// Reads packets until one of stream `index`; false on a read failure (then `pkt` is empty).
bool readVideoPacket(AVFormatContext* ctx, int index, AVPacket* pkt) {
  for (;;) {
    if (av_read_frame(ctx, pkt) < 0) return false;
    if (pkt->stream_index == index) return true;
    av_packet_unref(pkt);
  }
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
void storeFrame(FrameWork* w, AVCodecContext* ctx, AVFrame* frame, uint64_t key, Kept kept) {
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
  data->answer = kept == Kept::kAnswer;
  data->jumpKey = kept == Kept::kJumpKey;
  storeCachedFrame(w->pFrameFifo, node);
}

// Reads the next video packet (the packets read ahead first), going back when
// a seek landed too late and skipping to a key frame after a seek.
Step DecoderThread::readPacket(DecodeJob& job) {
  if (job.resend) return Step::kGoOn;
  if (job.stopReading) {
    job.readOk = false;
    return Step::kGoOn;
  }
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
// shown before another one already sent whole that is still at or before the
// time. Such pictures (B pictures, mostly) are dropped before decoding, so
// that a request deep in a group of pictures decodes only what it needs.
//
// A seek-bar step also names the times its next steps likely ask for (a
// window for the next one, the earliest time of the one after), and a step
// decoded ahead of its request a window of its own: a picture past the target
// is judged against the first of those times after it in the same way, and
// one inside a window is always decoded. The pictures sent whole are kept in
// the decoder's state since the seek, so that a step taken over, or a request
// that decodes on, judges by what its frame threads were given before it.
// What is left out is recorded there too: a later request whose picture
// could be one of them (a request after one cut short, a next step outside
// its window) seeks instead of decoding on (sameKeyFrame).
void SkippedSpans::add(int64_t pts, int64_t shownBy) {
  if (shownBy <= pts) return;
  // The spans stay ordered and apart: those the new one meets join it.
  int64_t f = pts, u = shownBy;
  int kept = 0;
  for (int i = 0; i < count; i++) {
    if (until[i] >= f && from[i] <= u) {
      f = from[i] < f ? from[i] : f;
      u = until[i] > u ? until[i] : u;
    } else {
      from[kept] = from[i];
      until[kept] = until[i];
      kept++;
    }
  }
  int at = kept;
  while (at > 0 && from[at - 1] > f) {
    from[at] = from[at - 1];
    until[at] = until[at - 1];
    at--;
  }
  from[at] = f;
  until[at] = u;
  count = kept + 1;
  if (count <= kMax) return;
  // One too many: the two earliest join. Decoding goes forward, so the latest
  // spans are the ones a next request may fall into.
  until[0] = until[1];
  for (int i = 1; i + 1 < count; i++) {
    from[i] = from[i + 1];
    until[i] = until[i + 1];
  }
  count--;
}

bool SkippedSpans::covers(int64_t t) const {
  for (int i = 0; i < count; i++)
    if (from[i] <= t && t < until[i]) return true;
  return false;
}

namespace {
void recordSkipped(DecoderState* st, int64_t pts, int64_t shownBy) { st->skipped.add(pts, shownBy); }
}  // namespace

namespace {
// The earliest time at or after `pts` that a request may still ask for: the
// target (or its window), the next step's window, the steps after it. No
// next step named: any time after the target.
int64_t askedFrom(const DecodeJob& job, int64_t pts) {
  const int64_t ownEnd = job.next == AV_NOPTS_VALUE         ? INT64_MAX
                         : job.askedUntil != AV_NOPTS_VALUE ? job.askedUntil
                                                            : job.target;
  if (pts <= ownEnd) return pts < job.target ? job.target : pts;
  const int64_t nextEnd = job.nextUntil != AV_NOPTS_VALUE ? job.nextUntil : INT64_MAX;
  if (pts <= nextEnd) return pts < job.next ? job.next : pts;
  return pts < job.later ? job.later : pts;
}
}  // namespace

bool skipsPicture(DecodeJob& job, const AVPacket* pkt) {
  if (!job.w->request.exact || pkt->pts == AV_NOPTS_VALUE) return false;
  DecoderState* st = job.st;
  const int64_t pts = pkt->pts;
  const int64_t asked = askedFrom(job, pts);
  // The earliest picture sent after it in its span: shown from then on instead.
  int64_t shownBy = AV_NOPTS_VALUE;
  const uint64_t sent = st->sentCount < DecoderState::kSentTimes ? st->sentCount : DecoderState::kSentTimes;
  for (uint64_t i = 0; i < sent && asked > pts; i++) {
    const int64_t q = st->sentTimes[i];
    if (q > pts && q <= asked && (shownBy == AV_NOPTS_VALUE || q < shownBy)) shownBy = q;
  }
  if (shownBy == AV_NOPTS_VALUE) {
    st->sentTimes[st->sentCount++ % DecoderState::kSentTimes] = pts;
    return false;
  }
  recordSkipped(st, pts, shownBy);
  return true;
}

namespace {
// Reading ends here: the decoder is drained for what it holds, and the next
// request seeks.
void endReading(DecodeJob& job) {
  job.newPacket = false;
  job.readOk = false;
  job.stopReading = true;
  job.st->drained = true;
  av_packet_unref(job.pkt);
}
}  // namespace

// The rest of a group of pictures no request needs, when the next step lies
// in the group after it: its packets are read past unsent (recorded as left
// out) up to the next group's key frame. One that starts afresh is sent, and
// the decoder goes on from it without a drain: the packets after it push the
// target's frame out and are what the next step needs. Any other key frame
// ends reading as a drain does.
Step DecoderThread::passTail(DecodeJob& job) {
  AVPacket* pkt = job.pkt;
  const int64_t pts = packetTime(pkt);
  const bool key = pkt->flags & AV_PKT_FLAG_KEY;
  // A picture of the next group without its key frame first: the groups are
  // not as the index said, and reading on could only feed the decoder half a group.
  const bool astray = !key && pts != AV_NOPTS_VALUE && pts > job.tailEnd;
  if (!astray && (!key || pts == AV_NOPTS_VALUE || pts < job.tailEnd)) {
    if (pts != AV_NOPTS_VALUE) recordSkipped(job.st, pts, job.tailEnd);
    job.newPacket = false;
    return Step::kNext;
  }
  job.skippingTail = false;
  job.drainPast = false;
  job.resumeAt = AV_NOPTS_VALUE;
  if (astray || !startsAfresh(job.ctx, pkt)) {
    endReading(job);
    return Step::kGoOn;
  }
  TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "next group decoded on, pts:%lld", static_cast<long long>(pts));
  job.st->resumedKey = pts;
  return Step::kGoOn;
}

Step DecoderThread::sendPacket(DecodeJob& job, bool* failed) {
  DecoderState* st = job.st;
  // The next group's key frame read before anything past the target (decoded
  // early for the pictures shown before it): decoding simply goes on into it.
  if (job.readOk && job.newPacket && job.resumeAt != AV_NOPTS_VALUE && !job.skippingTail &&
      (job.pkt->flags & AV_PKT_FLAG_KEY) && packetTime(job.pkt) != AV_NOPTS_VALUE &&
      packetTime(job.pkt) >= job.resumeAt) {
    job.drainPast = false;
    job.resumeAt = AV_NOPTS_VALUE;
    st->resumedKey = packetTime(job.pkt);
  }
  // Decoded after the target: no picture shown at or before it follows, and
  // the next step lies in a later group of pictures. The rest of this group
  // is left unread; the decoder is drained for the answer, and the next
  // request seeks (or, the next group following, decodes on: passTail).
  if (job.readOk && job.newPacket && job.drainPast && !job.skippingTail && job.pkt->dts != AV_NOPTS_VALUE &&
      job.pkt->dts > job.target) {
    if (job.resumeAt != AV_NOPTS_VALUE) {
      job.skippingTail = true;
      job.tailEnd = job.resumeAt;
    } else {
      endReading(job);
    }
  }
  if (job.readOk && job.newPacket && job.skippingTail && passTail(job) == Step::kNext) return Step::kNext;
  if (!job.readOk) {
    if (!job.drainSent) {
      avcodec_send_packet(job.ctx, nullptr);
      job.drainSent = true;
    }
    return Step::kGoOn;
  }
  if (job.newPacket) {
    job.newPacket = false;
    const bool skip = skipsPicture(job, job.pkt);
    // A packet whose headers say nothing refers to it is not sent at all: a
    // frame-threaded decoder would spend a thread's turn on it.
    if (skip && disposablePacket(job.ctx, job.pkt)) return Step::kGoOn;
    job.ctx->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  }
  int ret = avcodec_send_packet(job.ctx, job.pkt);
  if (ret >= 0 && (job.pkt->flags & AV_PKT_FLAG_KEY) && packetTime(job.pkt) != AV_NOPTS_VALUE)
    st->keySent = packetTime(job.pkt);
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
  if (job.w->completion != nullptr && job.w->answer == nullptr && answer != nullptr)
    job.w->answer = av_frame_clone(answer);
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
  if (copy != nullptr) storeFrame(job.w, job.ctx, copy, job.wantUs, Kept::kAnswer);
}

// Whether the request's caller takes its picture with it (the cache then only
// serves the same request again), rather than reading the cache afterwards.
namespace {
bool forPicture(const FrameRequest& rq) {
  return rq.kind == FrameKind::kSingle || rq.kind == FrameKind::kSeekBar || rq.kind == FrameKind::kTag;
}
}  // namespace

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
  const bool closest = rq.option == kClosest && job.w->completion != nullptr;
  const bool shownAt = rq.exact && !closest;
  const AVFrame* answer = nullptr;
  if (closest && job.w->answer == nullptr && st->currentPos >= job.t) {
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
  // An exact request for a picture (a single frame, a seek-bar or tag step)
  // keeps only its answer, under its time (the same request again); the
  // frames it passes go back at once. A jump keeps its key frame, which
  // answers later jumps into its group of pictures (the last two jumps'). Previews, pre-decoding and
  // snapshots read the cache afterwards: they keep every slot.
  const bool isAnswer = exact && shownAt && answer == frame;
  if (isAnswer || !rq.exact || !forPicture(rq)) {
    st->lastSlot = static_cast<int64_t>(curpos);
    TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "curpos:%lld,nTimeUs:%lld,m_currentPos:%lld",
         static_cast<long long>(curpos), static_cast<long long>(job.wantUs),
         static_cast<long long>(st->currentPos));
    const Kept kept = isAnswer ? Kept::kAnswer : !rq.exact && forPicture(rq) ? Kept::kJumpKey : Kept::kSlot;
    storeFrame(job.w, job.ctx, frame, exact ? job.wantUs : curpos, kept);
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
      job.w->answer = job.frame;
      job.frame = nullptr;
      break;
    }
    if (job.w->answer == nullptr) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Failed receive frame");
  }
  av_packet_free(&before);
  av_packet_free(&after);
  finish(job.node, &job.pkt, &job.frame);
}

}  // namespace kvplayer
