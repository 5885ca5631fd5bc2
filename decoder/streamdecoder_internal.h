// Internal to the stream decoder's files: the process-wide decoder threads and
// the test seams around them.
//
// The decoder threads (DecoderThread), their shared work queue and the serial
// counter live in streamdecoder_thread.cpp. ensureDecoderThread starts the
// threads once per process (thread-safe); postWork queues a copy of a work item
// and wakes them. Each decoder's work is served in priority order by one thread
// at a time; different decoders' work runs side by side, so a slow source holds
// only its own thread. The seams are for tests only: hooks run on a decoder
// thread and must not block for long or call back into the decoder.
#pragma once

#include <stdint.h>

#include "decoder/frame_work.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVStream;

namespace kvplayer {

constexpr const char* kDecoderTag = "streamdecoder";
// The time base of every time crossing the decoder's interface.
constexpr AVRational kMicros = {1, 1000000};

// Next decoder serial, taken atomically.
uint64_t takeDecoderSerial();
// Creates the work queue and starts the decoder threads on the first call of the process.
void ensureDecoderThread();
bool decoderThreadCreated();
// Number of decoder threads a process runs.
int decoderThreadCount();
// Holds (pause) or serves again the queued work of one decoder, and wakes the threads.
void pauseWork(DecoderState* state, bool pause);
// Queues `work` at `priority`; 0 queued, -1 not (no thread, or no memory).
int postWork(const FrameWork& work, uint64_t priority);
// The GOP size getGopSize reports from `n` key-frame intervals: their mean, without one
// smallest and one largest when there are more than three; truncated toward zero and
// exact for any int64_t values.
int64_t gopMean(const int64_t* intervals, int n);
// Codec context filled from the stream's parameters (never opened); null on failure.
AVCodecContext* newVideoCodecContext(AVStream* stream);

// DecoderState::status is written by a decoder's owner and read by the thread.
inline int32_t loadStatus(DecoderState* s) { return __atomic_load_n(&s->status, __ATOMIC_ACQUIRE); }
inline void storeStatus(DecoderState* s, int32_t v) { __atomic_store_n(&s->status, v, __ATOMIC_RELEASE); }

// --- test seams ---
enum WorkOutcome { kWorkFinished = 0, kWorkDropped = 1 };
// Called on the decoder thread when an item is finished or dropped, before its waiter is woken.
using WorkDoneHook = void (*)(const FrameWork& work, WorkOutcome outcome);
void setWorkDoneHook(WorkDoneHook hook);
// Called on the decoder thread at the start of every decoding pass (0, 1, ...).
using DecodePassHook = void (*)(const FrameWork& work, int pass);
void setDecodePassHook(DecodePassHook hook);
// Called before every seek of the decoder threads with its target and flags; a
// negative result makes the seek fail.
using SeekHook = int (*)(int64_t ts, int flags);
void setSeekHook(SeekHook hook);
// The process's frame budget over every frame queue (frame_memory.h; default 314,572,800).
void setFrameCacheLimit(int64_t bytes);
int64_t frameCacheLimit();

}  // namespace kvplayer
