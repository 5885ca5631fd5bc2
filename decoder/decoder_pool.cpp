#include "decoder/decoder_pool.h"

#include <errno.h>
#include <string.h>
#include <time.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}

#include "decoder/decoder_thread.h"
#include "decoder/fifo.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/completion.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

// Lanes for every source: half the processors, at least 2 so that one slow
// source never holds the others, at most 4 (each may run a multi-threaded decoder).
constexpr int kMinLanes = 2;
constexpr int kMaxLanes = 4;
// Lanes for sources whose input may stall, at most; one ends after this long without work.
constexpr int kMaxBlockingLanes = 8;
constexpr int64_t kBlockingLaneIdleUs = 5000000;

}  // namespace

DecoderPool& DecoderPool::process() {
  static DecoderPool* pool = new DecoderPool;
  return *pool;
}

int DecoderPool::laneCount() {
  int n = av_cpu_count() / 2;
  return n < kMinLanes ? kMinLanes : (n > kMaxLanes ? kMaxLanes : n);
}

void* DecoderPool::laneMain(void* blocking) {
  DecoderThread lane(process(), blocking != nullptr);
  lane.run();
  return nullptr;
}

bool DecoderPool::startLaneLocked(bool blocking) {
  static int marker;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, laneMain, blocking ? &marker : nullptr) != 0) return false;
  lanes_.push_back(Lane{thread});
  if (blocking) blockingLanes_++;
  return true;
}

void DecoderPool::reapEnded() {
  std::vector<Lane> ended;
  pthread_mutex_lock(&mutex_);
  ended.swap(ended_);
  pthread_mutex_unlock(&mutex_);
  for (const Lane& l : ended) pthread_join(l.thread, nullptr);
}

bool DecoderPool::attach() {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  if (attached_ > 0) {
    attached_++;
    return true;
  }
  reapEnded();
  if (fifo_ == nullptr) fifo_ = CreateFifo();
  if (fifo_ == nullptr) return false;
  TLOG(ANDROID_LOG_WARN, kDecoderTag, "create decoder_thread");
  pthread_mutex_lock(&mutex_);
  int started = 0;
  for (int i = 0; i < laneCount(); i++)
    if (startLaneLocked(false)) started++;
  pthread_mutex_unlock(&mutex_);
  if (started == 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "create decoder_thread failed");
    return false;
  }
  attached_ = 1;
  return true;
}

void DecoderPool::detach() {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  if (attached_ == 0 || --attached_ > 0) return;
  // The last decoder has left, its work answered: every lane ends.
  std::vector<Lane> lanes;
  pthread_mutex_lock(&mutex_);
  stopping_ = true;
  lanes.swap(lanes_);
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  for (const Lane& l : lanes) pthread_join(l.thread, nullptr);
  reapEnded();
  pthread_mutex_lock(&mutex_);
  stopping_ = false;
  blockingLanes_ = 0;
  idleBlockingLanes_ = 0;
  pthread_mutex_unlock(&mutex_);
}

int DecoderPool::post(const FrameWork& work, uint64_t priority) {
  if (fifo_ == nullptr) return -1;
  FifoNode* node = CreateNode(sizeof(FrameWork), priority);
  if (node == nullptr) return -1;
  memcpy(node->data, &work, sizeof(FrameWork));
  reportPosted(work, priority);
  // Inserted before the lock is taken (the queue logs); a lane about to sleep
  // holds the lock until it waits, so the broadcast still reaches it.
  InsertFifoNode(fifo_, node);
  pthread_mutex_lock(&mutex_);
  // Work of a source that may stall finds an idle lane of its own, or starts one.
  if (work.pDecoderState->mayBlock && work.kind != WorkKind::kDestroy && idleBlockingLanes_ == 0 &&
      blockingLanes_ < kMaxBlockingLanes && !stopping_)
    startLaneLocked(true);
  pthread_cond_broadcast(&cond_);
  bool reap = !ended_.empty();
  pthread_mutex_unlock(&mutex_);
  if (reap) reapEnded();
  return 0;
}

int DecoderPool::withdraw(const Completion* completion) {
  if (completion == nullptr || fifo_ == nullptr) return -1;
  // Under the lock no lane takes an item, and a destroy request takes its
  // decoder's items out under it too.
  pthread_mutex_lock(&mutex_);
  FifoNode* found = nullptr;
  pthread_mutex_lock(&fifo_->mutex);
  for (FifoNode* n = fifo_->head; n != nullptr && found == nullptr; n = n->next) {
    const FrameWork* w = static_cast<const FrameWork*>(n->data);
    if (w->completion == completion && !w->taken) found = n;
  }
  pthread_mutex_unlock(&fifo_->mutex);
  if (found != nullptr) FreeFifoNode(fifo_, found);
  pthread_mutex_unlock(&mutex_);
  return found != nullptr ? 0 : -1;
}

void DecoderPool::pause(DecoderState* state, bool pause) {
  // Set under the lock a lane takes work under, so that one look through the
  // queue sees one state: else, started meanwhile, the decoder's work behind
  // the items already passed over could be taken before them.
  pthread_mutex_lock(&mutex_);
  state->paused.store(pause);
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

FifoNode* DecoderPool::take(bool* heldBack, bool blockingLane) {
  *heldBack = false;
  pthread_mutex_lock(&fifo_->mutex);
  FifoNode* found = nullptr;
  for (FifoNode* n = fifo_->head; n != nullptr && found == nullptr; n = n->next) {
    FrameWork* w = static_cast<FrameWork*>(n->data);
    DecoderState* st = w->pDecoderState;
    if (st->busy) continue;
    // (Without any lane of their own, for want of threads, the others serve them too.)
    if (blockingLane ? !st->mayBlock : st->mayBlock && w->kind != WorkKind::kDestroy && blockingLanes_ > 0)
      continue;
    // A paused decoder's work waits; its destroy request (which drops the rest) does not.
    if (w->kind != WorkKind::kDestroy && st->paused.load()) {
      *heldBack = true;
      continue;
    }
    found = n;
  }
  pthread_mutex_unlock(&fifo_->mutex);
  if (found != nullptr) {
    FrameWork* w = static_cast<FrameWork*>(found->data);
    w->taken = true;
    w->pDecoderState->busy = true;
    w->pDecoderState->deadlineUs.store(w->request.deadlineUs);
  }
  return found;
}

std::vector<DecoderState*> DecoderPool::takeIdle(const DecoderState* keep, bool all) {
  std::vector<DecoderState*> idle;
  for (DecoderState* st : open_)
    if (st != keep && !st->busy && (all || st->paused.load())) idle.push_back(st);
  for (DecoderState* st : idle) st->busy = true;
  return idle;
}

void DecoderPool::releaseCodecs(const std::vector<DecoderState*>& idle) {
  if (idle.empty()) return;
  for (DecoderState* st : idle) freeCodecContext(st);
  pthread_mutex_lock(&mutex_);
  for (DecoderState* st : idle) {
    forget(st);
    st->busy = false;
  }
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void DecoderPool::opened(DecoderState* st) {
  st->open = true;
  open_.push_back(st);
}

void DecoderPool::forget(DecoderState* st) {
  for (size_t i = 0; i < open_.size(); i++)
    if (open_[i] == st) {
      open_.erase(open_.begin() + static_cast<long>(i));
      break;
    }
  st->open = false;
}

void DecoderPool::release(DecoderState* st) {
  pthread_mutex_lock(&mutex_);
  st->busy = false;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

// Takes the item out of the queue and releases its decoder before the waiter
// is woken: a caller that posts its next request (for this decoder or another)
// finds the decoder free. The decoder's state is not touched after the release.
void DecoderPool::answer(FifoNode* node, WorkOutcome outcome) {
  FrameWork w = *static_cast<FrameWork*>(node->data);
  w.pDecoderState->deadlineUs.store(0);
  FreeFifoNode(fifo_, node);
  if (outcome == kWorkFinished) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "FreeworkFifoNode");
  reportDone(w, outcome);
  release(w.pDecoderState);
  completeWork(w);
}

void DecoderPool::dropWorkOf(const FrameWork& destroy) {
  // Taken out under the lock, so that a waiter that gives up either withdraws
  // its item first or finds it gone and waits for this answer.
  std::vector<FrameWork> dropped;
  pthread_mutex_lock(&mutex_);
  FifoNode* other;
  while ((other = GetFifoFlagNode(fifo_, destroy.decoderSerial)) != nullptr) {
    dropped.push_back(*static_cast<FrameWork*>(other->data));
    FreeFifoNode(fifo_, other);
  }
  pthread_mutex_unlock(&mutex_);
  for (FrameWork& w : dropped) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "destroy pNode_tmp");
    reportDone(w, kWorkDropped);
    completeWork(w);
  }
}

void DecoderPool::freeNode(FifoNode* node) { FreeFifoNode(fifo_, node); }

bool DecoderPool::waitIdleBlocking() {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += kBlockingLaneIdleUs / 1000000;
  idleBlockingLanes_++;
  int r = pthread_cond_timedwait(&cond_, &mutex_, &until);
  idleBlockingLanes_--;
  return r != ETIMEDOUT;
}

void completeWork(FrameWork& w) {
  AVFrame* answer = w.answer;
  w.answer = nullptr;
  if (w.completion != nullptr)
    w.completion->complete(answer, w.request.timeUs);
  else
    av_frame_free(&answer);
}

}  // namespace kvplayer
