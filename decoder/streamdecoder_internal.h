// Internal to the stream decoder's files: shared constants and helpers, and the
// test seams around the decoder threads (decoder_pool.h, decoder_thread.h).
//
// The seams are for tests only: hooks run on a decoder thread (the posted hook
// on the posting thread) and must not block for long or call back into the
// decoder.
#pragma once

#include <stdint.h>

#include "decoder/frame_work.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace kvplayer {

constexpr const char* kDecoderTag = "streamdecoder";
// The time base of every time crossing the decoder's interface.
constexpr AVRational kMicros = {1, 1000000};

// Next decoder serial, taken atomically.
uint64_t takeDecoderSerial();
// The GOP size getGopSize reports from `n` key-frame intervals: their mean, without one
// smallest and one largest when there are more than three; truncated toward zero and
// exact for any int64_t values.
int64_t gopMean(const int64_t* intervals, int n);
// Codec context filled from the stream's parameters (never opened); null on failure.
AVCodecContext* newVideoCodecContext(AVStream* stream);

// --- test seams ---
// Called by DecoderPool::post on the posting thread with every item it queues.
void reportPosted(const FrameWork& work, uint64_t priority);
// Called on the decoder thread when an item is finished or dropped, before its waiter is woken.
using WorkDoneHook = void (*)(const FrameWork& work, WorkOutcome outcome);
void setWorkDoneHook(WorkDoneHook hook);
void reportDone(const FrameWork& work, WorkOutcome outcome);
// Called on the decoder thread at the start of every decoding pass (0, 1, ...).
using DecodePassHook = void (*)(const FrameWork& work, int pass);
void setDecodePassHook(DecodePassHook hook);
void reportPass(const FrameWork& work, int pass);
// Called before every seek of the decoder threads with its target and flags; a
// negative result makes the seek fail.
using SeekHook = int (*)(int64_t ts, int flags);
void setSeekHook(SeekHook hook);
// Every seek of the decoder threads: av_seek_frame unless the seek hook refuses it.
int seekVideo(AVFormatContext* ctx, int index, int64_t ts, int flags);
// The process's frame budget over every frame queue (frame_memory.h; default 314,572,800).
void setFrameCacheLimit(int64_t bytes);
int64_t frameCacheLimit();

}  // namespace kvplayer
