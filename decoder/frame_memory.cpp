// The process's frame budget over the registered frame caches, and the pool of
// recycled picture buffers with its idle release.
#include "decoder/frame_memory.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "decoder/fifo.h"
#include "platform/system_properties.h"
#include "platform/thumbnail_log.h"

#if defined(__SANITIZE_ADDRESS__)
#define RP_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RP_POOL_ASAN 1
#endif
#endif
#if defined(RP_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define RP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define RP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define RP_POISON(p, n) ((void)(p), (void)(n))
#define RP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kvplayer {

namespace {

const char* const kTag = "framememory";
constexpr int64_t kDefaultBudget = 314572800;
constexpr const char* kBudgetProperty = "thumbnailer.frame.budget";
// Plane starts and the padding after each plane, as FFmpeg's own pool pads them
// (16 + STRIDE_ALIGN - 1, with the largest STRIDE_ALIGN of its builds).
constexpr size_t kPlaneAlign = 64;
constexpr size_t kPlanePadding = 16 + kPlaneAlign - 1;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- budget ---

std::atomic<int64_t> s_budget{-1};
std::once_flag s_budgetOnce;
// Cached bytes as last counted, plus the frame being stored: what a returning
// buffer is weighed against without the budget lock (never below the truth
// while a store runs, so the pool cannot keep what the budget has no room for).
std::atomic<int64_t> s_cachedBytes{0};
std::atomic<int64_t> s_lastActivityMs{0};

void noteActivity() { s_lastActivityMs.store(nowMs(), std::memory_order_relaxed); }

struct CacheEntry {
  Fifo* fifo;
  uint64_t lastUse;
  // Key of the frame stored last: the answer its waiter may be about to take.
  uint64_t newestKey;
  bool hasNewest;
};

// Key and length of a queue's head, under its mutex; false when it is empty.
bool headOf(Fifo* f, uint64_t* key, int32_t* length) {
  pthread_mutex_lock(&f->mutex);
  bool any = f->head != nullptr;
  if (any) {
    *key = f->head->flag;
    *length = f->length;
  }
  pthread_mutex_unlock(&f->mutex);
  return any;
}

class Budget {
 public:
  std::mutex mutex;
  std::vector<CacheEntry> caches;
  uint64_t clock = 0;

  // All below with `mutex` held.
  CacheEntry* find(Fifo* f) {
    for (CacheEntry& e : caches)
      if (e.fifo == f) return &e;
    return nullptr;
  }
  int64_t sum() const {
    int64_t s = 0;
    for (const CacheEntry& e : caches) s += GetFifoSize(e.fifo);
    return s;
  }
  // Where room for a frame of `storing` comes from: the other caches, used
  // longest ago first, each down to its newest frame; then `storing` itself
  // (smallest key first, as a lone source always evicted); then the newest
  // frames of the others, in the same order. Null when every cache is empty.
  Fifo* victim(Fifo* storing) {
    std::vector<CacheEntry*> order;
    for (CacheEntry& e : caches)
      if (e.fifo != storing) order.push_back(&e);
    std::sort(order.begin(), order.end(),
              [](const CacheEntry* a, const CacheEntry* b) { return a->lastUse < b->lastUse; });
    uint64_t key = 0;
    int32_t length = 0;
    for (CacheEntry* e : order)
      if (headOf(e->fifo, &key, &length) && !(e->hasNewest && key == e->newestKey)) return e->fifo;
    if (!IsFifoEmpty(storing)) return storing;
    for (CacheEntry* e : order)
      if (!IsFifoEmpty(e->fifo)) return e->fifo;
    return nullptr;
  }
};

Budget& budget() {
  static Budget* b = new Budget;  // outlives static destruction: frames may be freed late
  return *b;
}

// Unlinks the smallest key of `f` under its mutex; the frame is released
// after the mutex (its buffers go to the pool, which may unmap them).
bool evictSmallest(Fifo* f) {
  AVFrame* frame = nullptr;
  pthread_mutex_lock(&f->mutex);
  FifoNode* n = f->head;
  if (n != nullptr) {
    auto* d = static_cast<FrameFifoData*>(n->data);
    if (d != nullptr) {
      frame = d->frame;
      d->frame = nullptr;
    }
    FreeFrameFifoNode(f, n);
  }
  pthread_mutex_unlock(&f->mutex);
  av_frame_free(&frame);
  return n != nullptr;
}

// Answers (FrameFifoData::answer) a cache keeps at most: the last exact
// requests' frames under their own times, so that the same request again is
// answered at once. The same for the key frames pictures' jumps landed on
// (FrameFifoData::jumpKey): the last ones serve later jumps into their groups
// of pictures. A strip's tiles come back from the scaled pictures its frame
// service keeps; full decoded frames for each of them would hold a frame per
// tile.
constexpr int kKeptAnswers = 2;
constexpr int kKeptJumpKeys = 2;

bool sameKind(const FrameFifoData* a, const FrameFifoData* b) {
  return a != nullptr && b != nullptr && a->answer == b->answer && a->jumpKey == b->jumpKey;
}

// Unlinks the nodes of the kind of `kept` (the one just stored, an answer or
// a jump's key frame) beyond what `f` keeps of it, smallest key first, never
// `kept`; the frames are released after the mutex.
void dropOldOfKind(Fifo* f, const FifoNode* kept) {
  const auto* kind = static_cast<const FrameFifoData*>(kept->data);
  const int keep = kind->answer ? kKeptAnswers : kKeptJumpKeys;
  std::vector<AVFrame*> frames;
  pthread_mutex_lock(&f->mutex);
  int count = 0;
  for (FifoNode* n = f->head; n != nullptr; n = n->next)
    if (sameKind(static_cast<const FrameFifoData*>(n->data), kind)) count++;
  for (FifoNode* n = f->head; n != nullptr && count > keep;) {
    FifoNode* next = n->next;
    auto* d = static_cast<FrameFifoData*>(n->data);
    if (n != kept && sameKind(d, kind)) {
      frames.push_back(d->frame);
      d->frame = nullptr;
      FreeFrameFifoNode(f, n);
      count--;
    }
    n = next;
  }
  pthread_mutex_unlock(&f->mutex);
  for (AVFrame*& frame : frames) av_frame_free(&frame);
}

// --- pool ---

// Format, aligned width and height, 4 line sizes, bytes. Types of this file
// only in the containers: their code stays out of the library's exports.
struct Key {
  std::array<int64_t, 8> v;
  bool operator<(const Key& o) const { return v < o.v; }
  bool operator==(const Key& o) const { return v == o.v; }
};

struct Layout {
  Key key;
  int linesize[4];
  size_t offset[4];
  size_t bytes;  // mapped bytes (whole pages)
};

struct PooledBuffer {
  Key key;
  uint8_t* mem;
  size_t bytes;
};

// Idle buffers a decoder's next pictures take at once: the pool keeps up to this
// many whatever the budget says, outside it like the pictures a decoder holds.
// Without them, a cache at its budget would map a new buffer for every picture
// and unmap the one it gives back (a page fault per 4 KiB of every picture).
constexpr int64_t kReserveBuffers = 4;

class Pool {
 public:
  std::mutex mutex;
  std::condition_variable wake;
  std::map<Key, std::vector<PooledBuffer*>> idle;
  std::set<PooledBuffer*> inUse;
  int64_t idleBytes = 0;  // of `idle`, which the budget counts
  int64_t idleCount = 0;
  // The last buffers given back beyond what the budget allows, up to
  // kReserveBuffers, taken before `idle`; not counted.
  std::vector<PooledBuffer*> spare;
  int64_t reused = 0;
  int64_t mapped = 0;
  std::atomic<int> delayMs{2000};
  bool threadStarted = false;

  PooledBuffer* take(const Layout& l) {
    PooledBuffer* b = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t i = 0; i < spare.size() && b == nullptr; i++) {
        if (spare[i]->key == l.key) {
          b = spare[i];
          spare.erase(spare.begin() + static_cast<long>(i));
          reused++;
          inUse.insert(b);
        }
      }
      auto it = b == nullptr ? idle.find(l.key) : idle.end();
      if (it != idle.end() && !it->second.empty()) {
        b = it->second.back();
        it->second.pop_back();
        if (it->second.empty()) idle.erase(it);
        idleBytes -= static_cast<int64_t>(b->bytes);
        idleCount--;
        reused++;
        inUse.insert(b);
      }
    }
    if (b != nullptr) {
      RP_UNPOISON(b->mem, b->bytes);
      return b;
    }
    void* m = mmap(nullptr, l.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    b = new PooledBuffer{l.key, static_cast<uint8_t*>(m), l.bytes};
    std::lock_guard<std::mutex> lock(mutex);
    mapped++;
    inUse.insert(b);
    return b;
  }

  // The last reference to `b` went, on any thread.
  void put(PooledBuffer* b) {
    noteActivity();
    const int64_t limit = frameBudget();
    bool keep;
    {
      // The cached bytes are read under the pool's lock: a store sets them
      // before it looks at the idle bytes, so either it sees this buffer idle
      // or this sees its frame counted.
      std::lock_guard<std::mutex> lock(mutex);
      inUse.erase(b);
      keep = idleBytes + static_cast<int64_t>(b->bytes) <= limit - s_cachedBytes.load();
      if (!keep && static_cast<int64_t>(spare.size()) < kReserveBuffers) {
        keep = true;  // spare: outside the budget
        RP_POISON(b->mem, b->bytes);
        spare.push_back(b);
        startReleaserLocked();
        wake.notify_one();
      } else if (keep) {
        RP_POISON(b->mem, b->bytes);
        idle[b->key].push_back(b);
        idleBytes += static_cast<int64_t>(b->bytes);
        idleCount++;
        startReleaserLocked();
        wake.notify_one();
      }
    }
    if (!keep) unmap(b);
  }

  static void unmap(PooledBuffer* b) {
    RP_UNPOISON(b->mem, b->bytes);
    munmap(b->mem, b->bytes);
    delete b;
  }

  // Takes idle buffers out until `bytes` are reached; with a negative count
  // all of them, the spare ones too. Locked.
  std::vector<PooledBuffer*> takeIdleLocked(int64_t bytes) {
    std::vector<PooledBuffer*> out;
    int64_t freed = 0;
    for (auto it = idle.begin(); it != idle.end() && (bytes < 0 || freed < bytes);) {
      while (!it->second.empty() && (bytes < 0 || freed < bytes)) {
        PooledBuffer* b = it->second.back();
        it->second.pop_back();
        freed += static_cast<int64_t>(b->bytes);
        out.push_back(b);
      }
      it = it->second.empty() ? idle.erase(it) : std::next(it);
    }
    idleBytes -= freed;
    idleCount -= static_cast<int64_t>(out.size());
    if (bytes < 0) {
      out.insert(out.end(), spare.begin(), spare.end());
      spare.clear();
    }
    return out;
  }

  void startReleaserLocked() {
    if (threadStarted) return;
    threadStarted = true;
    std::thread([this] { releaser(); }).detach();
  }

  // Gives every idle buffer back once the process has been idle for the delay.
  void releaser() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (idleCount == 0 && spare.empty()) {
        wake.wait(lock);
        continue;
      }
      int64_t due = s_lastActivityMs.load(std::memory_order_relaxed) + delayMs.load();
      int64_t now = nowMs();
      if (now < due) {
        wake.wait_for(lock, std::chrono::milliseconds(due - now));
        continue;
      }
      std::vector<PooledBuffer*> all = takeIdleLocked(-1);
      lock.unlock();
      int64_t bytes = 0;
      for (PooledBuffer* b : all) {
        bytes += static_cast<int64_t>(b->bytes);
        unmap(b);
      }
#if defined(__GLIBC__)
      malloc_trim(0);  // and what the freed codecs and queues left in the heap
#endif
      TLOG(ANDROID_LOG_INFO, kTag, "idle: %lld bytes of %zu frame buffers released",
           static_cast<long long>(bytes), all.size());
      lock.lock();
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // outlives static destruction: buffers may return late
  return *p;
}

void releasePooled(void* opaque, uint8_t*) { pool().put(static_cast<PooledBuffer*>(opaque)); }

// The picture layout of avcodec_default_get_buffer2 for `frame`; false when
// the format has none we can pool.
bool layoutOf(AVCodecContext* ctx, const AVFrame* frame, Layout* l) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (desc == nullptr ||
      (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return false;
  if (frame->width <= 0 || frame->height <= 0) return false;
  int w = frame->width, h = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {0};
  avcodec_align_dimensions2(ctx, &w, &h, align);
  int linesize[4];
  bool unaligned;
  int tries = 0;
  do {
    // One width for all planes (never plane by plane: decoders rely on the
    // planes' ratios), widened until every plane meets its alignment.
    if (av_image_fill_linesizes(linesize, fmt, w) < 0) return false;
    w += w & ~(w - 1);
    unaligned = false;
    for (int i = 0; i < 4; i++)
      if (align[i] > 0 && linesize[i] % align[i] != 0) unaligned = true;
  } while (unaligned && ++tries < 32);
  if (unaligned) return false;
  ptrdiff_t ls[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
  size_t sizes[4] = {0, 0, 0, 0};
  if (av_image_fill_plane_sizes(sizes, fmt, h, ls) < 0) return false;
  size_t at = 0;
  for (int i = 0; i < 4; i++) {
    l->linesize[i] = sizes[i] ? linesize[i] : 0;
    l->offset[i] = at;
    if (sizes[i] == 0) continue;
    if (sizes[i] > (SIZE_MAX >> 2)) return false;
    at += (sizes[i] + kPlanePadding + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign;
  }
  if (at == 0) return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  l->bytes = (at + page - 1) / page * page;
  const int64_t key[8] = {fmt,
                          w,
                          h,
                          l->linesize[0],
                          l->linesize[1],
                          l->linesize[2],
                          l->linesize[3],
                          static_cast<int64_t>(l->bytes)};
  std::copy(key, key + 8, l->key.v.begin());
  return true;
}

}  // namespace

int64_t frameBudget() {
  std::call_once(s_budgetOnce, [] {
    char value[PROP_VALUE_MAX] = {0};
    int64_t b = kDefaultBudget;
    if (__system_property_get(kBudgetProperty, value) > 0) {
      char* end = nullptr;
      long long v = strtoll(value, &end, 10);
      if (end != value && *end == '\0' && v > 0) b = v;
    }
    int64_t unset = -1;
    s_budget.compare_exchange_strong(unset, b);
  });
  return s_budget.load();
}

void setFrameBudget(int64_t bytes) {
  frameBudget();
  s_budget.store(bytes);
  trimIdleFrameMemory(idleFrameBytes() + s_cachedBytes.load() - bytes);
}

void registerFrameCache(Fifo* cache) {
  if (cache == nullptr) return;
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.find(cache) == nullptr) b.caches.push_back(CacheEntry{cache, ++b.clock, 0, false});
}

void unregisterFrameCache(Fifo* cache) {
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  for (size_t i = 0; i < b.caches.size(); i++)
    if (b.caches[i].fifo == cache) {
      b.caches.erase(b.caches.begin() + static_cast<long>(i));
      break;
    }
  // Counted without it, so that its frames, freed next, may return to the pool.
  s_cachedBytes.store(b.sum());
}

namespace {
bool storeLocked(Budget& b, Fifo* cache, FifoNode* node, int64_t need, uint64_t key);

// What closed decoders' threads left free in the heap's per-thread arenas goes
// back to the system (the next decoder's threads do not reuse those arenas).
// A trim walks the whole heap (a few milliseconds), so it runs only while the
// frame budget is (nearly) full, and from the store path at most once a second.
void trimHeap(bool rateLimited) {
#if defined(__GLIBC__)
  static std::atomic<int64_t> s_lastTrimMs{0};
  const int64_t now = nowMs();
  int64_t last = s_lastTrimMs.load(std::memory_order_relaxed);
  if (rateLimited && now - last < 1000) return;
  s_lastTrimMs.store(now, std::memory_order_relaxed);
  malloc_trim(0);
#else
  (void)rateLimited;
#endif
}
}  // namespace

void trimHeapIfBudgetFull() {
  if (budgetedFrameBytes() >= frameBudget() / 10 * 9) trimHeap(false);
}

void storeCachedFrame(Fifo* cache, FifoNode* node) {
  Budget& b = budget();
  const int64_t need = node->size;
  const uint64_t key = node->flag;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    full = storeLocked(b, cache, node, need, key);
  }
  if (full) trimHeap(true);
}

namespace {
// storeCachedFrame under the budget's lock; true when frames had to be evicted.
bool storeLocked(Budget& b, Fifo* cache, FifoNode* node, int64_t need, uint64_t key) {
  bool evicted = false;
  noteActivity();
  CacheEntry* own = b.find(cache);
  if (own != nullptr) own->lastUse = ++b.clock;
  const int64_t limit = frameBudget();
  for (;;) {
    // An unregistered queue (none in the library) counts itself.
    int64_t cached = b.sum() + (own == nullptr ? GetFifoSize(cache) : 0);
    s_cachedBytes.store(cached + need);
    int64_t over = cached + idleFrameBytes() + need - limit;
    if (over <= 0) break;
    if (trimIdleFrameMemory(over) > 0) continue;
    Fifo* victim = b.victim(cache);
    if (victim == nullptr || !evictSmallest(victim)) break;
    evicted = true;
  }
  InsertFifoNode(cache, node);
  const auto* stored = static_cast<const FrameFifoData*>(node->data);
  if (stored != nullptr && (stored->answer || stored->jumpKey)) dropOldOfKind(cache, node);
  if (own != nullptr) {
    own->newestKey = key;
    own->hasNewest = true;
  }
  s_cachedBytes.store(b.sum());
  return evicted;
}
}  // namespace

void frameCacheUsed(Fifo* cache) {
  noteActivity();
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (CacheEntry* e = b.find(cache)) e->lastUse = ++b.clock;
  s_cachedBytes.store(b.sum());
}

bool takesOversized(Fifo* cache, FifoNode* node) {
  if (node->size <= frameBudget()) return false;
  auto* d = static_cast<FrameFifoData*>(node->data);
  AVFrame* frame = d != nullptr ? d->frame : nullptr;
  if (d != nullptr) d->frame = nullptr;
  FreeFrameFifoNode(cache, node);
  // The caller holds its own reference: this drops only the cache's.
  av_frame_free(&frame);
  return true;
}

int64_t cachedFrameBytes() {
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.sum();
}

int64_t budgetedFrameBytes() {
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.sum() + idleFrameBytes();
}

int pooledGetBuffer2(AVCodecContext* ctx, AVFrame* frame, int flags) {
  Layout l;
  if (ctx->codec == nullptr || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1) ||
      ctx->hw_frames_ctx != nullptr || ctx->codec_type != AVMEDIA_TYPE_VIDEO || !layoutOf(ctx, frame, &l))
    return avcodec_default_get_buffer2(ctx, frame, flags);
  noteActivity();
  PooledBuffer* pb = pool().take(l);
  if (pb == nullptr) return AVERROR(ENOMEM);
  frame->buf[0] = av_buffer_create(pb->mem, pb->bytes, releasePooled, pb, 0);
  if (frame->buf[0] == nullptr) {
    releasePooled(pb, pb->mem);
    return AVERROR(ENOMEM);
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
    bool plane = i < 4 && l.linesize[i] != 0;
    frame->data[i] = plane ? pb->mem + l.offset[i] : nullptr;
    frame->linesize[i] = plane ? l.linesize[i] : 0;
  }
  frame->extended_data = frame->data;
  return 0;
}

void usePooledBuffers(AVCodecContext* ctx) {
  ctx->get_buffer2 = pooledGetBuffer2;
#if FF_API_THREAD_SAFE_CALLBACKS
  // FFmpeg 5 calls get_buffer2 from its frame threads in any case; the flag
  // only tells it that this one is made for that (no warning at open).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

bool isPooledFrame(const AVFrame* frame) {
  if (frame == nullptr || frame->buf[0] == nullptr) return false;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Compared as a value only: a buffer of someone else's has another opaque.
  auto* b = static_cast<PooledBuffer*>(av_buffer_get_opaque(frame->buf[0]));
  return p.inUse.count(b) != 0 && b->mem == frame->buf[0]->data;
}

int64_t idleFrameBytes() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.idleBytes;
}

int64_t trimIdleFrameMemory(int64_t bytes) {
  if (bytes <= 0) return 0;
  Pool& p = pool();
  std::vector<PooledBuffer*> out;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    out = p.takeIdleLocked(bytes);
  }
  int64_t freed = 0;
  for (PooledBuffer* b : out) {
    freed += static_cast<int64_t>(b->bytes);
    Pool::unmap(b);
  }
  return freed;
}

FramePoolStats framePoolStats() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  int64_t spareBytes = 0;
  for (const PooledBuffer* b : p.spare) spareBytes += static_cast<int64_t>(b->bytes);
  return FramePoolStats{p.reused, p.mapped, static_cast<int64_t>(p.inUse.size()),
                        p.idleCount + static_cast<int64_t>(p.spare.size()), p.idleBytes + spareBytes};
}

void setIdleReleaseDelayMs(int ms) {
  Pool& p = pool();
  p.delayMs.store(ms);
  std::lock_guard<std::mutex> lock(p.mutex);
  p.wake.notify_all();
}

}  // namespace kvplayer
