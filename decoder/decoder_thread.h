// Internal to the decoder threads' files: one lane of the decoder pool
// (DecoderThread), the record one work item's decoding shares between its
// steps (DecodeJob), and the helpers of those steps.
//
// decoder_thread.cpp: a lane's loop, the item's start (codec, seek) and the
// decoding loop; decode_steps.cpp: reading, sending, receiving and which frame
// answers; codec_open.cpp: opening a codec context for a stream.
//
// Threads: everything here runs on the lane serving the item, which alone
// touches the item's decoder (DecoderState::busy) while it serves it.
#pragma once

#include <stdint.h>

#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decoder/decoder_pool.h"
#include "decoder/fifo.h"
#include "decoder/frame_work.h"

namespace kvplayer {

// Seeks that land after the key frame holding the target are repeated this
// many times, each going back twice as far, starting with one second.
constexpr int kMaxReseeks = 4;
constexpr int64_t kReseekStepUs = 1000000;  // more adds memory (a frame per thread) and little speed
// The frame cache's slots.
constexpr uint64_t kSlotUs = 100000;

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
  // A seek-bar step's later steps (stream time, AV_NOPTS_VALUE: none): the
  // next one's earliest likely time and its latest (none: any from `next`
  // on), and the time the one after it comes no earlier than (with
  // `nextUntil`). A step decoded ahead of its own request has a window of
  // its own, up to `askedUntil`: that request likely asks for a time in it.
  int64_t next = AV_NOPTS_VALUE;
  int64_t nextUntil = AV_NOPTS_VALUE;
  int64_t later = AV_NOPTS_VALUE;
  int64_t askedUntil = AV_NOPTS_VALUE;
  // The key frame at or before the target (stream time), once looked up.
  int64_t keyHere = AV_NOPTS_VALUE;
  // The next time lies in a later group of pictures: once a packet decoded
  // after the target is read, nothing this request or the next needs
  // follows, so reading stops and the decoder is drained.
  bool drainPast = false;
  // ...unless the next group follows this one: its key frame, when it starts
  // afresh, is then decoded on from without a drain or a seek, and the rest of
  // this group (skippingTail) is read past unsent.
  int64_t resumeAt = AV_NOPTS_VALUE;
  bool skippingTail = false;
  int64_t tailEnd = AV_NOPTS_VALUE;  // the key frame the tail being left out ends at
  bool stopReading = false;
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

// One lane of the pool: takes items from the pool's queue and serves them.
class DecoderThread {
 public:
  DecoderThread(DecoderPool& pool, bool blocking) : pool_(pool), blocking_(blocking) {}
  void run();

 private:
  // Leaves the pool's lanes (a blocking lane idle for long); under the pool's mutex.
  void leaveLocked();
  void serve(FifoNode* node);
  void destroy(FifoNode* node);
  void drop(FifoNode* node);
  void finish(FifoNode* node, AVPacket** pkt, AVFrame** frame);
  // The steps of one decode item.
  bool chooseDecoder(DecodeJob& job);
  bool sameKeyFrame(DecodeJob& job);
  void moveOn(DecodeJob& job);
  void askedTimes(DecodeJob& job);
  void judgeNext(DecodeJob& job);
  Step passTail(DecodeJob& job);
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

  DecoderPool& pool_;
  const bool blocking_;  // a lane for sources whose input may stall
};

// --- helpers of the steps ---
int64_t packetTime(const AVPacket* p);
// A frame's time in stream units: its own, else FFmpeg's guess from the packets
// (MPEG program streams leave many pictures without one).
int64_t frameTime(const AVFrame* f);
// Reads packets until one of stream `index`; false on a read failure (then `pkt` is empty).
bool readVideoPacket(AVFormatContext* ctx, int index, AVPacket* pkt);
// Forgets the last frame decoded (after a seek it is no neighbour of the next one).
void forgetLastFrame(DecoderState* st);
// Frees the decoder's codec context (under its mutex) and its last frame.
void freeCodecContext(DecoderState* st);
// Opens the codec context of `st` with a MediaCodec or a software decoder, a
// software one on at most `threadCap` threads (0: no cap of its own).
void openDecoder(DecoderState* st, AVStream* stream, int threadCap);
// Key-frame position at or before `ts` on the probe context; AV_NOPTS_VALUE when none.
int64_t probeKeyFrame(AVFormatContext* ctx, int index, int64_t ts, AVPacket* pkt);
// What a stored frame is to the cache: a 100 ms slot, the answer under an exact
// request's time, or the key frame a picture's jump landed on (a cache keeps the
// last two of each of those, frame_memory.cpp).
enum class Kept { kSlot, kAnswer, kJumpKey };
// Stores `frame` in the work's frame queue under `key`; the queue takes the frame.
void storeFrame(FrameWork* w, AVCodecContext* ctx, AVFrame* frame, uint64_t key, Kept kept = Kept::kSlot);
// Hands the item its answer, once per request (the waiter's completion carries it).
void deliver(DecodeJob& job, const AVFrame* answer);
// Keeps the frame shown at a request's time under that time in the frame cache.
void keepAnswer(DecodeJob& job, const AVFrame* answer);

}  // namespace kvplayer
