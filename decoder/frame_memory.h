// Frame memory of the whole process: one byte budget shared by every decoder's
// frame cache, and one pool of recycled picture buffers shared by every
// software decoder.
//
// Budget: the bytes of all registered frame caches (node sizes, as the queues
// count them) plus the pool's idle buffers stay within frameBudget() (default
// 314,572,800; the system property "thumbnailer.frame.budget" sets another,
// read once). storeCachedFrame makes room for a new frame by giving idle pool
// memory back first, then evicting from the cache used longest ago (stores and
// hits count as use), its smallest key first; the storing cache is the most
// recent, so one source alone evicts exactly as it always did. Another
// source's newest frame (the answer its waiter may not have taken yet) goes
// only after the storing cache is empty too. A frame larger
// than the whole budget empties every cache and is stored alone; the hit that
// hands it to its caller takes it out (takesOversized), so the caches are back
// within the budget once it is delivered.
//
// Threads and lifetime: every function is thread-safe. Locks nest budget ->
// a frame queue's mutex -> pool; nothing here is called with a frame queue's
// mutex held except takesOversized and frameBudget (no lock). Eviction of
// another source's frame takes that queue's mutex, as getFrame does while it
// takes its own reference, so a caller's frame is never freed under it: the
// cache drops only its own reference (av_frame_free), the picture lives on
// with the caller's. A cache is registered for the lifetime of its queue:
// unregister it before destroying the queue; the budget lock then guarantees
// no store of another source still walks it.
//
// Pool: pooledGetBuffer2 is an AVCodecContext::get_buffer2 (set by
// usePooledBuffers before the codec opens) called from any codec thread. It
// lays the picture out as avcodec_default_get_buffer2 does (dimensions from
// avcodec_align_dimensions2, line sizes widened until every plane meets the
// codec's line alignment, 16 + 63 bytes of padding after each plane for
// SIMD over-reads and edge emulation, planes 64-byte aligned) in one buffer
// per picture, and takes an idle buffer of the same layout key (format,
// aligned size, line sizes, bytes) or maps a new, zeroed one. Hardware,
// palette and bitstream formats and codecs without AV_CODEC_CAP_DR1 get the
// default allocator. A buffer returns to the pool when its last reference goes,
// on whatever thread: kept idle while the budget has room, else unmapped. Idle
// buffers are unmapped whenever the budget needs the room, and all of them once
// the process made no frame activity (buffer taken or returned, frame stored or
// hit) for the idle delay (2 s). Buffers are never handed out while referenced.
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
// Bytes of every registered cache now; the same with the idle pool memory.
int64_t cachedFrameBytes();
int64_t budgetedFrameBytes();

// --- pool ---
int pooledGetBuffer2(AVCodecContext* ctx, AVFrame* frame, int flags);
void usePooledBuffers(AVCodecContext* ctx);
// True when the frame's picture lies in a pooled buffer.
bool isPooledFrame(const AVFrame* frame);
int64_t idleFrameBytes();
// Unmaps idle buffers until at least `bytes` are freed (or none is left); the bytes freed.
int64_t trimIdleFrameMemory(int64_t bytes);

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
