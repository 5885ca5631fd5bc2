// Completion: how one posted request comes back to the thread that waits for it.
//
// The waiter makes one per request (on its stack), with the request's
// deadline, hands it to the request and waits. The thread that serves the
// request calls complete() exactly once, with the request's frame (a new
// reference) or null, and touches nothing of the record afterwards: the waiter
// may destroy it as soon as a wait returns true. A waiter whose wait ends at
// the deadline first makes sure nobody will complete it (the request is
// withdrawn unserved) or waits for the completion before the record goes.
//
// A waiter that no longer wants the answer may cancel(): the serving thread
// then stops at its next step and completes without an answer. One that wants
// the answer for a later time instead may retarget() the request while it is
// not completed; the serving thread takes the new time at its next step, and
// answeredUs() tells which time the answer is for.
//
// Threads: complete() on any one thread, the waits, cancel() and takeFrame()
// on the waiter's; cancelled() anywhere. Ownership: a frame not taken is freed
// with the record.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "platform/frame_request.h"

struct AVFrame;

namespace kvplayer {

class Completion {
 public:
  // `deadlineUs`: monotonic microseconds (platform/deadline.h); 0 waits without one.
  explicit Completion(int64_t deadlineUs = 0);
  ~Completion();
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  int64_t deadlineUs() const { return deadlineUs_; }

  // The serving thread: the answer (owned by the record from now on) for the
  // request's time `answeredUs`, then the wake-up.
  void complete(AVFrame* frame, int64_t answeredUs = -1);
  int64_t answeredUs();

  // True once completed; false when the deadline passed first.
  bool waitUntilDeadline();
  // Waits for the completion, however long it takes.
  void wait();
  // Whether it is completed, without waiting.
  bool done();
  // The answer (a reference the caller frees), or null; once.
  AVFrame* takeFrame();
  // The answer is no longer wanted: serving stops early.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // The waiter: the request moves on to the times of `to` (its own and the
  // later steps' it names); false when it is completed already.
  bool retarget(const FrameRequest& to);
  // The serving thread: new times not taken yet, once, set on `request`.
  bool takeRetarget(FrameRequest* request);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool done_ = false;
  AVFrame* frame_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> retargeted_{false};
  FrameRequest retarget_;
  int64_t answeredUs_ = -1;
  const int64_t deadlineUs_;
};

}  // namespace kvplayer
