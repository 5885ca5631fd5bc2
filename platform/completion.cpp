/*
 * Carries one answer from a serving thread to the thread waiting for it, using a mutex, a
 * condition and the `done_` flag. The waiter blocks in one of the waits, then collects the frame
 * with takeFrame. Until completion it can also move the request to other times, which the server
 * picks up through takeRetarget.
 */
#include "platform/completion.h"

#include <errno.h>
#include <time.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace kvplayer {

Completion::Completion(int64_t deadlineUs) : deadlineUs_(deadlineUs) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines are monotonic microseconds, so the condition must use the same clock; its default,
  // the wall clock, would misread them.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

Completion::~Completion() {
  av_frame_free(&frame_);
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

// Everything is written under the mutex and the signal given before it is
// released: the waiter, which may free the record once it sees `done_`, can
// only see it after this thread is finished with the record.
void Completion::complete(AVFrame* frame, int64_t answeredUs) {
  pthread_mutex_lock(&mutex_);
  // Frees a frame still held, so replacing it cannot leak; null is accepted.
  av_frame_free(&frame_);
  frame_ = frame;
  answeredUs_ = answeredUs;
  done_ = true;
  pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool Completion::waitUntilDeadline() {
  if (deadlineUs_ == 0) {
    wait();
    return true;
  }
  // Splits the microseconds: 12345678 becomes 12 s and 345678000 ns.
  timespec until;
  until.tv_sec = static_cast<time_t>(deadlineUs_ / 1000000);
  until.tv_nsec = static_cast<long>(deadlineUs_ % 1000000) * 1000;
  pthread_mutex_lock(&mutex_);
  // The loop absorbs spurious wake-ups. `done_` is read again afterwards, so a completion that
  // arrives just as the time runs out still counts.
  while (!done_ && pthread_cond_timedwait(&cond_, &mutex_, &until) != ETIMEDOUT) {
  }
  bool done = done_;
  pthread_mutex_unlock(&mutex_);
  return done;
}

void Completion::wait() {
  pthread_mutex_lock(&mutex_);
  while (!done_) pthread_cond_wait(&cond_, &mutex_);
  pthread_mutex_unlock(&mutex_);
}

bool Completion::done() {
  pthread_mutex_lock(&mutex_);
  bool d = done_;
  pthread_mutex_unlock(&mutex_);
  return d;
}

int64_t Completion::answeredUs() {
  pthread_mutex_lock(&mutex_);
  int64_t t = answeredUs_;
  pthread_mutex_unlock(&mutex_);
  return t;
}

bool Completion::retarget(const FrameRequest& to) {
  pthread_mutex_lock(&mutex_);
  // The mutex orders this against complete(): new times are stored only while no answer exists.
  // The server may still complete before taking them, which answeredUs() reveals.
  const bool open = !done_;
  if (open) {
    retarget_ = to;
    retargeted_.store(true);
  }
  pthread_mutex_unlock(&mutex_);
  return open;
}

bool Completion::takeRetarget(FrameRequest* request) {
  // Lets the server poll at each step without locking; times set just after this check are found
  // at the next one.
  if (!retargeted_.load()) return false;
  pthread_mutex_lock(&mutex_);
  const bool taken = retargeted_.exchange(false);
  if (taken) {
    // Only the time fields are replaced; the rest of the server's request stays as it was.
    request->timeUs = retarget_.timeUs;
    request->nextUs = retarget_.nextUs;
    request->nextUntilUs = retarget_.nextUntilUs;
    request->laterUs = retarget_.laterUs;
    request->askedUntilUs = retarget_.askedUntilUs;
  }
  pthread_mutex_unlock(&mutex_);
  return taken;
}

AVFrame* Completion::takeFrame() {
  pthread_mutex_lock(&mutex_);
  AVFrame* f = frame_;
  // Clearing the field passes ownership to the caller, so the destructor will not free the frame
  // and a second call gets null.
  frame_ = nullptr;
  pthread_mutex_unlock(&mutex_);
  return f;
}

}  // namespace kvplayer
