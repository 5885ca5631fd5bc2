// Frame memory of the whole process: one byte budget over every decoder's
// frame cache, and one pool of recycled picture buffers for every software decoder.
//
// Budget: all registered caches (node sizes, as the queues count them) plus the
// pool's idle buffers stay within frameBudget() (314,572,800 by default; the
// system property "thumbnailer.frame.budget" sets another, read once). To store
// a frame, storeCachedFrame unmaps idle buffers first, then evicts from the
// cache used longest ago (stores and hits are uses), smallest key first; the
// storing cache is the most recent, so a lone source evicts as it always did.
// Another source's newest frame (an answer its waiter may not have taken yet)
// goes only once the storing cache is empty too. A frame larger than the whole
// budget is stored alone; the hit that hands it over takes it out (takesOversized).
// A cache keeps two answers (FrameFifoData::answer) at most, and two key frames
// of pictures' jumps (FrameFifoData::jumpKey): storing a third of either takes
// out the one of that kind of the smallest key.
//
// Threads and lifetime: all thread-safe. Locks nest budget -> a frame queue's
// mutex -> pool. Another source's frame is evicted under its queue's mutex, the
// one getFrame holds while it takes its caller's own reference, and the cache
// drops only its reference: a frame a caller holds is never freed under it.
// Unregister a cache before its queue is destroyed (then no store walks it, and
// its frames' buffers may stay in the pool).
//
// Pool: pooledGetBuffer2 (set by usePooledBuffers before the codec opens) runs on
// any codec thread. It lays a picture out as avcodec_default_get_buffer2 does
// (avcodec_align_dimensions2, line sizes widened to the codec's alignment, 16 +
// 63 bytes after each 64-byte aligned plane for SIMD over-reads and edge
// emulation), one buffer per picture, reusing an idle one of the same key
// (format, aligned size, line sizes, bytes) or mapping a new zeroed one; hardware,
// palette and bitstream formats and codecs without AV_CODEC_CAP_DR1 get FFmpeg's.
// A buffer's last unref, on any thread, returns it: idle while the budget has
// room, else unmapped. Idle buffers are unmapped when the budget needs the room
// and all of them after 2 s without frame activity; the last four idle ones stay
// until then whatever the budget says (outside it, like a decoder's own
// pictures), so a decoder whose cache is at the budget takes the buffers it just
// gave back instead of mapping new ones. A referenced buffer is never handed out.
#pragma once

#include <stdint.h>

struct AVCodecContext;
struct AVFrame;

namespace kvplayer {

struct Fifo;
struct FifoNode;

// --- budget ---
int64_t frameBudget();
// Test seam (and setFrameCacheLimit): a budget in bytes for the process.
void setFrameBudget(int64_t bytes);
void registerFrameCache(Fifo* cache);
void unregisterFrameCache(Fifo* cache);
// Inserts `node` (a frame-queue node, its size set) into `cache` after making room.
void storeCachedFrame(Fifo* cache, FifoNode* node);
// A hit on `cache`: it becomes the most recently used.
void frameCacheUsed(Fifo* cache);
// With `cache`'s mutex held, after the hit on `node` took its reference: true
// when the node is larger than the budget; it is then unlinked and freed.
bool takesOversized(Fifo* cache, FifoNode* node);
// Bytes of every registered cache now; the same with the idle pool memory the
// budget counts (beyond the four kept).
int64_t cachedFrameBytes();
int64_t budgetedFrameBytes();

// --- pool ---
int pooledGetBuffer2(AVCodecContext* ctx, AVFrame* frame, int flags);
void usePooledBuffers(AVCodecContext* ctx);
// True when the frame's picture lies in a pooled buffer.
bool isPooledFrame(const AVFrame* frame);
int64_t idleFrameBytes();  // idle bytes the budget counts
// Unmaps idle buffers until at least `bytes` are freed (or none is left); the bytes freed.
int64_t trimIdleFrameMemory(int64_t bytes);
// After a decoder closed: while the budget is nearly full, the heap's free
// memory goes back to the system (glibc's per-thread arenas keep what a closed
// decoder's threads freed).
void trimHeapIfBudgetFull();

struct FramePoolStats {
  int64_t reused;  // buffers taken from the idle ones
  int64_t mapped;  // buffers mapped new
  int64_t inUse;   // pooled buffers referenced now
  int64_t idle;    // idle buffers
  int64_t idleBytes;
};
FramePoolStats framePoolStats();
// Test seam: the idle delay in milliseconds (default 2000).
void setIdleReleaseDelayMs(int ms);

}  // namespace kvplayer
