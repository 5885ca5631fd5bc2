// Records shared between stream decoders and the decoder threads.
//
// DecoderState: one decoder's side of the decoding: its codec context (created
// and freed only under `mutex`, by a decoder thread and by the decoder's
// destructor), its pause flag, and what the decoder threads keep about it.
// FrameWork: one item for the decoder threads (its kind, the caller's
// FrameRequest and the decoder's contexts), the payload of a work-queue node
// whose key is the priority (0 destroy, 1 preview / snapshot / pre-decoding,
// 2 single frame). The waiter owns the item's Completion (platform/completion.h);
// the lane serving the item completes it exactly once, handing over the
// item's answer.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "platform/frame_request.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace kvplayer {

class Completion;
struct Fifo;

// Pictures left out of decoding (stream time): one left out at `pts` because a
// picture shown by `shownBy` came first may be the picture shown at a time in
// [pts, shownBy), so a request for such a time seeks again. A few spans,
// joined where they meet; past the count the two earliest are joined (a span
// too wide costs a seek, never a wrong picture).
struct SkippedSpans {
  static constexpr int kMax = 8;
  void clear() { count = 0; }
  void add(int64_t pts, int64_t shownBy);
  bool covers(int64_t t) const;
  int count = 0;
  int64_t from[kMax + 1];
  int64_t until[kMax + 1];
};

// Where a decoder stands for the decoder threads.
enum class DecoderLife : uint8_t {
  kLive,    // its work is served
  kEnding,  // its destructor started: its work is dropped and its reads give up
};

struct DecoderState {
  AVCodecContext* m_pVideoCodecContext = nullptr;
  // Written by the decoder's owner, read by the decoder threads and the demuxer's interrupt callback.
  std::atomic<DecoderLife> life{DecoderLife::kLive};
  pthread_mutex_t mutex;
  // Set by the owner: the decoder's queued work waits and its codec is released.
  std::atomic<bool> paused{false};
  // Set at open: the input may stall for long (network, pipes). Such decoders'
  // work runs on lanes of its own, so that stalled input never holds the lanes
  // of local files.
  bool mayBlock = false;
  // Set at open: decode on slice threads, at most this many (a VP9 stream's
  // tile columns), instead of frame threads; 0 for frame threads.
  int sliceThreads = 0;

  // The cap on frame threads the open codec was opened with (0: none): one
  // for a jump, which decodes one key frame; fewer for a short exact span. A
  // request that would decode on more opens it again.
  int threadCap = 0;

  // Decoder threads only, under the work queue's lock.
  bool busy = false;  // a decoder thread serves this decoder's work now
  bool open = false;  // a decoder thread opened the codec context
  // Where the open codec stands; only the decoder thread serving it touches these.
  int64_t currentPos = INT64_MIN;  // microseconds of the last packet or frame seen (INT64_MIN: none)
  int64_t lastSlot = INT64_MIN;    // cache slot of the last frame stored
  bool drained = false;            // drained after a key frame
  bool readAhead = false;          // packets after the last key frame decoded were skipped
  AVFrame* lastFrame = nullptr;    // the last frame decoded since the last seek (a reference)
  int64_t lastFramePos = INT64_MIN;
  // Pictures left out since the last seek for a seek-bar step's next time.
  SkippedSpans skipped;
  // Times (stream time) of the last pictures sent since the last seek to be
  // decoded whatever they are (a ring): a picture shown before one of them,
  // with no time a request may ask for in between, is not needed.
  static constexpr int kSentTimes = 32;
  int64_t sentTimes[kSentTimes];
  uint64_t sentCount = 0;
  // Key frame (stream time) of the group a seek-bar step fed the decoder on
  // into: its input stands in that group while its output may still lie in
  // the one before (INT64_MIN: none).
  int64_t resumedKey = INT64_MIN;
  // Time (stream time) of the last key packet sent since the last seek: a
  // step taken over after the next group's key frame went in decodes on.
  int64_t keySent = INT64_MIN;
  // Deadline (monotonic microseconds, 0 none) of the item a decoder thread
  // serves now: its reads give up (the demuxer's interrupt callback) and its
  // decoding stops once it passes.
  std::atomic<int64_t> deadlineUs{0};
};

// Frame options of a request (FrameRequest::option).
enum FrameOption {
  kPreviousSync = 0,  // the key frame at or before the time
  kNextSync = 1,      // the key frame at or after it (the last key frame past the last one)
  kClosestSync = 2,   // the nearer of the two, the earlier on a tie
  kClosest = 3,       // the frame nearest the time, decoded forward (the last frame past the end)
};

enum class WorkKind : uint8_t {
  kDecode,   // decode the frame of `request` into the decoder's frame queue
  kDestroy,  // the decoder ends: drop its other work, then answer
};

struct FrameWork {
  WorkKind kind;
  int32_t videoStreamIndex;
  AVStream* pVideoStream;
  AVFormatContext* pFormatContext;
  AVFormatContext* pFormatContext_Iframe;
  Fifo* pFrameFifo;
  // What is asked: the time (compared unsigned on the thread) and whether it must be exact.
  FrameRequest request;
  uint64_t decoderSerial;
  DecoderState* pDecoderState;
  // The waiter's record, completed once the item is done; null for fire-and-forget work.
  Completion* completion;
  // Set under the work queue's lock when a decoder thread takes the item; an
  // item not taken yet may be withdrawn by its waiter (withdrawFrameWork).
  bool taken;
  // The request's answer found so far (a reference the item owns until it is
  // completed): a jump's first frame that decodes on its own, option 1 to 3's
  // frame, or the frame shown at the time.
  AVFrame* answer;
};

// How an item ended, for the test seams.
enum WorkOutcome { kWorkFinished = 0, kWorkDropped = 1 };

}  // namespace kvplayer
