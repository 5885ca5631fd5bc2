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
// Threads: complete() on any one thread, the waits and takeFrame() on the
// waiter's. Ownership: a frame not taken is freed with the record.
#pragma once

#include <pthread.h>
#include <stdint.h>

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

  // The serving thread: the answer (owned by the record from now on), then the wake-up.
  void complete(AVFrame* frame);

  // True once completed; false when the deadline passed first.
  bool waitUntilDeadline();
  // Waits for the completion, however long it takes.
  void wait();
  // Whether it is completed, without waiting.
  bool done();
  // The answer (a reference the caller frees), or null; once.
  AVFrame* takeFrame();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool done_ = false;
  AVFrame* frame_ = nullptr;
  const int64_t deadlineUs_;
};

}  // namespace kvplayer
