// Ordered, doubly linked queues with a flat function interface.
//
// Each insertion keeps the nodes sorted by the unsigned key `flag`; equal keys
// keep their order of arrival. One queue per stream decoder holds decoded
// frames keyed by time in microseconds (payload FrameFifoData); one shared
// queue holds the decoder thread's work keyed by priority (payload FrameWork).
//
// Ownership: a queue owns the nodes inserted into it, a node owns its payload,
// and a frame-queue node also owns the AVFrame in its payload. Look-ups borrow:
// a node returned stays valid until one of the free or destroy functions frees
// it. Every walk or change of a queue is serialised by the queue's own mutex;
// destroy a queue only when no other thread can reach it.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "platform/export.h"

struct AVFrame;

namespace kvplayer {

struct FifoNode {
  FifoNode* next;
  FifoNode* prev;
  uint64_t flag;
  int64_t size;
  void* data;
};

struct Fifo {
  FifoNode* head;
  FifoNode* tail;
  int32_t length;
  int64_t size;
  pthread_mutex_t mutex;
};

// Payload of a frame-queue node (payload length 16; node size frameSize + 16).
struct FrameFifoData {
  int64_t frameSize;  // picture size in bytes, -1 when unknown
  AVFrame* frame;     // owned by the node
  // The frame shown at the node's key, which is the time an exact request
  // asked for (not a 100 ms slot). Payloads start zeroed.
  bool answer;
  // The key frame a picture's jump landed on, kept for later jumps into its
  // group of pictures.
  bool jumpKey;
};

// Forgets every node without freeing it; size and mutex are left as they are.
RP_EXPORT void ResetFifo(Fifo* fifo);

}  // namespace kvplayer

using kvplayer::Fifo;
using kvplayer::FifoNode;

extern "C" {

RP_EXPORT Fifo* CreateFifo();
// New unlinked node with a payload of `size` bytes; null (and "malloc failed") when it cannot be allocated.
RP_EXPORT FifoNode* CreateNode(int64_t size, uint64_t flag);
// Inserts in key order; always 0.
RP_EXPORT int InsertFifoNode(Fifo* fifo, FifoNode* node);
RP_EXPORT int32_t GetFifoLength(Fifo* fifo);  // -1 for a null queue
RP_EXPORT int64_t GetFifoSize(Fifo* fifo);    // -1 for a null queue
RP_EXPORT int IsFifoEmpty(Fifo* fifo);        // 1 for a null or empty queue
RP_EXPORT FifoNode* GetFifoHeadNode(Fifo* fifo);
// Exact key, else the first key in (flag, flag + 110000), else with nearest = 1
// the closest key at or below flag (within 0xFFFFFF, else the head); null otherwise.
RP_EXPORT FifoNode* FindFifoNode(Fifo* fifo, uint64_t flag, int nearest);
// First work item of decoder `flag` that is not a destroy request.
RP_EXPORT FifoNode* GetFifoFlagNode(Fifo* fifo, uint64_t flag);
RP_EXPORT int FreeFifoNode(Fifo* fifo, FifoNode* node);
RP_EXPORT int FreeFrameFifoNode(Fifo* fifo, FifoNode* node);
RP_EXPORT int DestroyFifo(Fifo* fifo);
RP_EXPORT int DestroyFrameFifo(Fifo* fifo);

}  // extern "C"
