// DecoderPool: the process's decoder threads and the one work queue they serve.
//
// Lanes: half the processors (2 to 4) for every source, and for sources whose
// input may stall (DecoderState::mayBlock) lanes of their own, started on
// demand up to 8 and ended after 5 s without work, so that any number of
// trickling sources leaves the lanes of local files free. Each decoder's work
// runs in priority order on one lane at a time; different decoders' work side
// by side. A paused decoder's work waits (its destroy request does not).
//
// Lifetime: a decoder joins the pool when it opens (attach) and leaves at its
// end (detach), after its destroy request was answered. The lanes run while
// any decoder is attached: the first attach starts them, the last detach stops
// and joins them, so a process without decoders runs no decoder thread. A
// decoder's own lifetime is its DecoderState::life: kLive, then kEnding from
// the moment its destructor starts (its work is then dropped, its reads give up).
//
// Threads: every member may be called from any thread. Ownership: the pool
// owns its queue's nodes (copies of the posted items); the items point to
// their decoder's state and completion, which outlive them.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include "decoder/frame_work.h"

namespace kvplayer {

class Completion;
struct Fifo;
struct FifoNode;

class DecoderPool {
 public:
  // The process's pool (never destroyed: lanes may still serve decoders that
  // outlive static destruction).
  static DecoderPool& process();

  // Joins or leaves the pool; false when no lane could start (work is then refused).
  bool attach();
  void detach();
  // Lanes for every source a process runs while decoders are attached.
  static int laneCount();

  // Queues a copy of `work` at `priority` (0 first); 0 queued, -1 not (no lane, no memory).
  int post(const FrameWork& work, uint64_t priority);
  // Takes the item posted with `completion` out of the queue unanswered if no
  // lane took it yet: 0. -1 when it is being served or answered (the
  // completion will come).
  int withdraw(const Completion* completion);
  // Holds (pause) or serves again the queued work of one decoder.
  void pause(DecoderState* state, bool pause);

 private:
  friend class DecoderThread;
  DecoderPool() = default;

  // --- for the lanes (DecoderThread) ---
  // The next item a lane may serve, its decoder marked busy; null when none.
  // A lane for stalling input serves only such sources; the others serve the
  // rest, and destroy requests of any source (they never read). Under `mutex`.
  FifoNode* take(bool* heldBack, bool blockingLane);
  // Idle decoders whose codec may be released: all of them when `all`, else
  // the paused ones, marked busy meanwhile. Under `mutex`.
  std::vector<DecoderState*> takeIdle(const DecoderState* keep, bool all);
  // Releases the codec contexts of `idle` (from takeIdle); takes `mutex`.
  void releaseCodecs(const std::vector<DecoderState*>& idle);
  // A decoder's codec was opened (newest last) or is gone. Under `mutex`.
  void opened(DecoderState* st);
  void forget(DecoderState* st);
  // Ends serving a decoder's work: another lane may now take its next item.
  void release(DecoderState* st);
  // Takes `node` out of the queue, releases its decoder and completes the item.
  void answer(FifoNode* node, WorkOutcome outcome);
  // Destroy request: drops (and completes) every other item of its decoder.
  void dropWorkOf(const FrameWork& destroy);
  // Frees a node already out of the queue's order (taken by a lane).
  void freeNode(FifoNode* node);
  // A lane for stalling input ends after a while without work; false when it must end now.
  bool waitIdleBlocking();
  bool stopping() const { return stopping_; }

  static void* laneMain(void* blocking);
  // Starts a lane (joinable); under `mutex`. False when the thread cannot start.
  bool startLaneLocked(bool blocking);
  // Joins the blocking lanes that ended on their own. Under lifeMutex_.
  void reapEnded();

  // A lane's thread (a type of ours, so that the containers' code stays inside the library).
  struct Lane {
    pthread_t thread;
  };

  Fifo* fifo_ = nullptr;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;  // the lanes' state and the queue's order
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
  std::vector<DecoderState*> open_;  // decoders whose codec context a lane opened, most recent last
  std::vector<Lane> lanes_;          // running lanes (blocking ones included)
  std::vector<Lane> ended_;          // blocking lanes that ended on their own, to join
  int blockingLanes_ = 0;
  int idleBlockingLanes_ = 0;
  bool stopping_ = false;  // the last decoder left: lanes end once the queue is empty

  std::mutex lifeMutex_;  // attach and detach, one at a time
  int attached_ = 0;
};

// Completes `w` (once): its answer (if any) goes to the waiter's completion.
void completeWork(FrameWork& w);

}  // namespace kvplayer
