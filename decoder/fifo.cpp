/*
 * Keeps linked queues sorted by an unsigned key and lends out their nodes. A node is built with
 * CreateNode, filled by its caller and handed to InsertFifoNode; look-ups then return it in place,
 * still linked. The free and destroy calls share unlinkAndFree, which keeps the links and the
 * length and size totals in step. A queue's mutex is held for one call at a time, so a look-up
 * followed by a free is two separate steps to other threads.
 */
#include "decoder/fifo.h"

#include <cstdlib>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

#include "decoder/frame_work.h"
#include "platform/thumbnail_log.h"

namespace {

const char* const kTag = "workqueue";

// Window after the target in which a key still answers a look-up (110 ms).
constexpr uint64_t kFindWindowUs = 110000;
// Largest distance below the target that the nearest rule accepts.
constexpr uint64_t kNearestLimitUs = 0xFFFFFF;

// Scoped hold on a queue's mutex: the look-ups return from inside their loops, and the destructor
// unlocks on each of those paths.
class FifoLock {
 public:
  explicit FifoLock(Fifo* f) : m_(&f->mutex) { pthread_mutex_lock(m_); }
  ~FifoLock() { pthread_mutex_unlock(m_); }
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

// Unlinks `node` and frees it with its payload; the queue's mutex is held.
void unlinkAndFree(Fifo* fifo, FifoNode* node, bool freeFrame) {
  // The node must be linked in this very queue. One without neighbours is taken for the sole
  // element, so head and tail both become null.
  if (node->prev)
    node->prev->next = node->next;
  else
    fifo->head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    fifo->tail = node->prev;
  fifo->length -= 1;
  // Subtracts the size the node has now, so it must not change between insertion and release or
  // the total drifts.
  fifo->size -= node->size;
  // The frame goes before the payload because the pointer to it is stored there. A null frame is
  // fine: av_frame_free ignores it.
  if (freeFrame && node->data) {
    auto* d = static_cast<kvplayer::FrameFifoData*>(node->data);
    av_frame_free(&d->frame);
  }
  free(node->data);
  delete node;
}

int destroy(Fifo* fifo, bool frames) {
  if (fifo == nullptr) return -1;
  {
    // The inner scope ends the lock before the mutex is destroyed and the queue holding it is
    // deleted.
    FifoLock lock(fifo);
    while (fifo->head) unlinkAndFree(fifo, fifo->head, frames);
    // Draining subtracts what the insertions added, so a remainder means the totals and the nodes
    // disagreed. It is only logged; the queue is still deleted.
    if (fifo->length != 0 || fifo->size != 0)
      TLOG(ANDROID_LOG_ERROR, kTag, "fifo:%p, ERROR in DestroyFifo!", fifo);
  }
  pthread_mutex_destroy(&fifo->mutex);
  delete fifo;
  return 0;
}

}  // namespace

namespace kvplayer {

void ResetFifo(Fifo* fifo) {
  if (fifo == nullptr) return;
  FifoLock lock(fifo);
  fifo->head = nullptr;
  fifo->tail = nullptr;
  fifo->length = 0;
}

}  // namespace kvplayer

extern "C" {

Fifo* CreateFifo() {
  Fifo* f = new (std::nothrow) Fifo;
  if (f == nullptr) return nullptr;
  f->head = nullptr;
  f->tail = nullptr;
  f->length = 0;
  f->size = 0;
  pthread_mutex_init(&f->mutex, nullptr);
  return f;
}

FifoNode* CreateNode(int64_t size, uint64_t flag) {
  FifoNode* n = new (std::nothrow) FifoNode;
  if (n == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "malloc failed");
    return nullptr;
  }
  n->next = nullptr;
  n->prev = nullptr;
  n->flag = flag;
  n->size = size;
  // Zeroed memory lets a payload that was never filled be released, since its frame pointer reads
  // as null. A size of 0 or less gives a valid node without payload.
  n->data = size > 0 ? calloc(1, static_cast<size_t>(size)) : nullptr;
  if (n->data == nullptr && size > 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "malloc failed");
    delete n;
    return nullptr;
  }
  return n;
}

int InsertFifoNode(Fifo* fifo, FifoNode* node) {
  if (fifo == nullptr || node == nullptr) return 0;
  int32_t length;
  // Read before the node is shared: once inserted another thread may take and free it.
  const uint64_t flag = node->flag;
  {
    FifoLock lock(fifo);
    // Only a warning, the node is still inserted. The length is the one before insertion, so it
    // first appears with 301 nodes queued.
    if (fifo->length > 300)
      TLOG(ANDROID_LOG_WARN, kTag, "fifo:%p, InsertFifoNode: data fifo too long(%d)", fifo, fifo->length);
    if (fifo->head == nullptr) {
      node->next = node->prev = nullptr;
      fifo->head = fifo->tail = node;
    } else if (node->flag < fifo->head->flag) {
      node->prev = nullptr;
      node->next = fifo->head;
      fifo->head->prev = node;
      fifo->head = node;
    } else {
      // The key is not below the head's here, so the new node goes somewhere after the head.
      // Passing equal keys keeps arrival order: 20 inserted into 10, 20, 30 stops at the 20 and
      // lands before 30.
      FifoNode* at = fifo->head;
      while (at->next && at->next->flag <= node->flag) at = at->next;
      node->prev = at;
      node->next = at->next;
      if (at->next)
        at->next->prev = node;
      else
        fifo->tail = node;
      at->next = node;
    }
    fifo->size += node->size;
    fifo->length += 1;
    length = fifo->length;
  }
  TLOG(ANDROID_LOG_DEBUG, kTag, "fifo:%p, InsertFifoNode: flag:%lld, length:%d", fifo,
       static_cast<long long>(flag), length);
  return 0;
}

int32_t GetFifoLength(Fifo* fifo) {
  if (fifo == nullptr) return -1;
  FifoLock lock(fifo);
  return fifo->length;
}

int64_t GetFifoSize(Fifo* fifo) {
  if (fifo == nullptr) return -1;
  FifoLock lock(fifo);
  return fifo->size;
}

int IsFifoEmpty(Fifo* fifo) {
  if (fifo == nullptr) return 1;
  FifoLock lock(fifo);
  return fifo->head == nullptr ? 1 : 0;
}

FifoNode* GetFifoHeadNode(Fifo* fifo) {
  if (fifo == nullptr) return nullptr;
  FifoLock lock(fifo);
  return fifo->head;
}

FifoNode* FindFifoNode(Fifo* fifo, uint64_t flag, int nearest) {
  if (fifo == nullptr) {
    TLOG(ANDROID_LOG_WARN, kTag, "fifo:%p, datafifo is empty", fifo);
    return nullptr;
  }
  FifoLock lock(fifo);
  if (fifo->head == nullptr) {
    TLOG(ANDROID_LOG_WARN, kTag, "fifo:%p, datafifo is empty", fifo);
    return nullptr;
  }
  FifoNode* best = fifo->head;
  uint64_t bestDiff = kNearestLimitUs;
  for (FifoNode* n = fifo->head; n; n = n->next) {
    if (n->flag == flag) return n;
    // Ascending order makes this the first key past the target. It wins over a closer earlier one:
    // for target 100000 with keys 95000 and 200000, the result is 200000 even when nearest is 1.
    if (flag < n->flag && n->flag < flag + kFindWindowUs) return n;
    if (nearest == 1 && n->flag <= flag) {
      uint64_t diff = flag - n->flag;
      // The strict comparison keeps the oldest of equal keys, and leaves the head as the answer
      // when no distance is under the limit.
      if (diff < bestDiff) {
        bestDiff = diff;
        best = n;
      }
    }
  }
  if (nearest == 0) return nullptr;
  // A nearest value other than 0 or 1 falls back to the head, the smallest key.
  return nearest == 1 ? best : fifo->head;
}

FifoNode* GetFifoFlagNode(Fifo* fifo, uint64_t flag) {
  if (fifo == nullptr) {
    TLOG(ANDROID_LOG_WARN, kTag, "fifo:%p, datafifo is empty", fifo);
    return nullptr;
  }
  FifoLock lock(fifo);
  if (fifo->head == nullptr) {
    TLOG(ANDROID_LOG_WARN, kTag, "fifo:%p, datafifo is empty", fifo);
    return nullptr;
  }
  // Here flag is matched against the serial in the payload, not the node's key, so the queue must
  // hold FrameWork payloads. The walk follows key order, so the match with the smallest key comes
  // first.
  for (FifoNode* n = fifo->head; n; n = n->next) {
    auto* w = static_cast<kvplayer::FrameWork*>(n->data);
    if (w && w->decoderSerial == flag && w->kind != kvplayer::WorkKind::kDestroy) return n;
  }
  return nullptr;
}

int FreeFifoNode(Fifo* fifo, FifoNode* node) {
  if (fifo == nullptr || node == nullptr) return 0;
  FifoLock lock(fifo);
  // An AVFrame in the payload is not released here; whoever still needs it must have taken the
  // pointer before.
  unlinkAndFree(fifo, node, false);
  return 0;
}

int FreeFrameFifoNode(Fifo* fifo, FifoNode* node) {
  if (fifo == nullptr || node == nullptr) return 0;
  FifoLock lock(fifo);
  unlinkAndFree(fifo, node, true);
  return 0;
}

int DestroyFifo(Fifo* fifo) { return destroy(fifo, false); }

int DestroyFrameFifo(Fifo* fifo) { return destroy(fifo, true); }

}  // extern "C"
